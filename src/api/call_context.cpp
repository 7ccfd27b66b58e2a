// The call context: each check and the ROM read made once per call.
#include "api/call_context.h"

#include "api/family.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"

namespace brellin {

// Each helper asks a question through the driver slot and stores the answer in the context, so
// nested layers can repeat BeginCall without asking the sub-driver again. A separate looked_up
// flag lets a null record be remembered too.
uint8_t *PortRecord(CallContext &c) {
    if (!c.looked_up) {
        c.record = PortRecordLookup(c.handle, c.state);
        c.looked_up = true;
    }
    return c.record;
}

bool SessionValid(CallContext &c) {
    if (!c.session_valid)
        c.session_valid = SlotCall<kSlot_VXValidSession>(c.handle, int16_t(0), c.handle) == 1;
    return c.session_valid;
}

bool PortReady(CallContext &c) {
    if (!c.port_ready) c.port_ready = SlotCall<kSlot_VXPortSetup>(c.handle, int16_t(0), c.handle) == 1;
    return c.port_ready;
}

int16_t BeginCall(CallContext &c, bool bus) {
    if (!PortRecord(c)) return kNoPortRecord;
    if (!SessionValid(c)) return kSessionNotValid;
    if (bus && !PortReady(c)) return kPortNotReady;
    return BR_OK;
}

bool ReadRomThroughSlot(CallContext &c) {
    int16_t words[kRomSize] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Word 0 goes in as zero, which asks for a read. Any answer but 1 leaves the context's rom,
    // family and rom_known as they were.
    if (SlotCall<kSlot_VXRom>(c.handle, kNoEntry, c.handle, c.state, words) != 1) return false;
    for (int i = 0; i < kRomSize; ++i) c.rom[i] = uint8_t(words[i] & 0xFF);
    c.family = &FamilyOf(c.rom[0]);
    c.rom_known = true;
    return true;
}

}  // namespace brellin
