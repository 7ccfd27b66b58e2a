// The device check: port record, port check, the family's memory type and
// the program job, in that order.
#include "api/device_check.h"

#include "api/family.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"

#include <cstring>

namespace brellin {

// Reads the current device's memory type through FamilySpec, then grants or refuses access; EPROM
// writes also need an open program job that matches the device's ROM number.
int16_t CheckDevice(CallContext &c, uint8_t mode, uint8_t *spec_out) {
    if (!PortRecord(c)) return kNoPortRecord;
    if (!PortReady(c)) return kDriverFailed;
    uint8_t attributes[fam::kSize] = {0};
    if (FamilySpec(c, attributes) != 1) return kNoDevice;
    if (spec_out) std::memcpy(spec_out + 1, attributes + 1, fam::kSize - 1);
    uint8_t rom[kRomSize];
    // FamilySpec has just read the ROM number into the context, so this only copies it.
    if (!CurrentRom(c, rom)) return kNoDevice;

    uint8_t *s = StateBytes(c.state);
    int type = attributes[fam::kMemoryType];
    // This comes before the mode is looked at, so even a read check on a non-EPROM device ends an
    // open job.
    if (!IsEpromType(type)) CloseJob(s);

    if (mode == kCheckRead) return type != kMemNone ? BR_OK : kNoDevice;
    if (mode != kCheckWrite) return kNoDevice;
    if (IsRewritableType(type)) return BR_OK;
    if (!IsEpromType(type)) return kNoDevice;
    if (!JobIsOpen(s)) return BR_NO_JOB;
    if (JobIsFor(s, rom)) return BR_OK;
    CloseJob(s);
    return BR_NO_JOB;
}

int16_t CheckDevice(int32_t handle, void *state, uint8_t mode, uint8_t *spec_out) {
    CallContext c = NewCall(handle, state);
    return CheckDevice(c, mode, spec_out);
}

}  // namespace brellin
