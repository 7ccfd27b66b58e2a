// The network layer's implementations of driver slot entries, stored in the
// slot when a sub-driver does not export them. Each keeps the contract of
// the entry of the same name (Search is the library's VXSearch).
#ifndef BRELLIN_NET_FALLBACKS_H
#define BRELLIN_NET_FALLBACKS_H

#include <cstdint>

namespace brellin::fallback {

// Block transfer.
int16_t VXBlockStream(int32_t handle, uint8_t *buffer, int16_t length);
int16_t VXBlockIO(int32_t handle, uint8_t *buffer, int16_t length);

// Device search.
int16_t Search(int32_t handle, void *state, int16_t restart, int16_t reset, int16_t command);
int16_t VXFirst(int32_t handle, void *state);
int16_t VXNext(int32_t handle, void *state);
int16_t VXFirstAlarm(int32_t handle, void *state);
int16_t VXNextAlarm(int32_t handle, void *state);
int16_t VXFamilySearchSetup(int32_t handle, void *state, int16_t family);
int16_t VXSkipFamily(int32_t handle, void *state);

// Selection, overdrive and ROM number.
int16_t VXRom(int32_t handle, void *state, int16_t *rom);
int16_t VXAccess(int32_t handle, void *state);
int16_t VXOverAccess(int32_t handle, void *state);
int16_t VXStrongAccess(int32_t handle, void *state);
int16_t VXStrongAlarmAccess(int32_t handle, void *state);
int16_t VXAutoOverDrive(int32_t handle, void *state, int16_t mode);

}  // namespace brellin::fallback

#endif
