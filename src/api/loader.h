// Sub-driver loading: fills a port type's driver slot from its sub-driver.
#ifndef BRELLIN_API_LOADER_H
#define BRELLIN_API_LOADER_H

namespace brellin {

// Loads the port type's sub-driver and fills its slot; returns 1 and sets the
// loaded flag when every required entry is there, 0 otherwise.
int LoadDriver(int port_type);

// Runs LoadDriver when the port type is not loaded yet; true when loaded.
bool EnsureLoaded(int port_type);

}  // namespace brellin

#endif
