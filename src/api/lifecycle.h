// Process attach and detach: the library's start and end in a process.
#ifndef BRELLIN_API_LIFECYCLE_H
#define BRELLIN_API_LIFECYCLE_H

namespace brellin {

// Clears the loaded flags of all port types, then opens the debug log.
void ProcessAttach();
// Releases every loaded sub-driver (no entry is called), then closes the log.
void ProcessDetach();

}  // namespace brellin

#endif
