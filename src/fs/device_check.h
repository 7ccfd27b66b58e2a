// The device check that precedes every file, job and page access.
#ifndef BRELLIN_FS_DEVICE_CHECK_H
#define BRELLIN_FS_DEVICE_CHECK_H

#include <cstdint>

namespace brellin {

constexpr uint8_t kCheckWrite = 0;
constexpr uint8_t kCheckRead = 1;

// Decides whether the session's current device may be read (mode 1) or
// written (mode 0). spec_out receives GetFamilySpec's attributes (6 bytes:
// out[1..5]). Returns 1, -17 (port), -2 (device), -21 (EPROM without a job
// for this device) or -200 (no port record). Closes the program job when the
// device is not an EPROM device or the job belongs to another device.
int16_t CheckDevice(int32_t handle, void *state, uint8_t mode, uint8_t *spec_out);

}  // namespace brellin

#endif
