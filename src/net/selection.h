// Routines of the network layer that other layers call directly (not
// through the driver slot).
#ifndef BRELLIN_NET_SELECTION_H
#define BRELLIN_NET_SELECTION_H

#include <cstdint>

namespace brellin {

// Sets the port record's file listing position to 0: a new search or a new
// current device starts the directory listing over.
void ResetListPosition(uint8_t *record);

// The bus speed as VXMoxenCom(handle, 1, 0) reports it: 0 normal, 1
// overdrive; -3 when the port type has no VXMoxenCom entry.
int16_t BusSpeed(int32_t handle);

}  // namespace brellin

#endif
