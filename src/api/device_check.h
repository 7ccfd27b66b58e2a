// The device check that precedes every file, job and page access, and the
// packet functions' reads and writes: may the current device be read or
// written, given its memory type and the open program job.
#ifndef BRELLIN_API_DEVICE_CHECK_H
#define BRELLIN_API_DEVICE_CHECK_H

#include "api/call_context.h"

#include <cstdint>

namespace brellin {

constexpr uint8_t kCheckWrite = 0;
constexpr uint8_t kCheckRead = 1;

// Decides whether the call's current device may be read (mode 1) or
// written (mode 0). spec_out receives GetFamilySpec's attributes (6 bytes:
// out[1..5]). Returns 1, -17 (port), -2 (device), -21 (EPROM without a job
// for this device) or -200 (no port record). Closes the program job when the
// device is not an EPROM device or the job belongs to another device.
int16_t CheckDevice(CallContext &c, uint8_t mode, uint8_t *spec_out);
// The same for a call of its own (a fresh context).
int16_t CheckDevice(int32_t handle, void *state, uint8_t mode, uint8_t *spec_out);

}  // namespace brellin

#endif
