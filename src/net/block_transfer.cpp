// Block transfer over the touch primitives: the bytes of a transaction are
// sent in order, each replaced by the byte read back in the same slots.
#include "api/call_context.h"
#include "api/slots.h"
#include "api/status.h"
#include "brellin.h"
#include "net/fallbacks.h"
#include "net/rom_commands.h"

namespace brellin {

int16_t BlockStream(CallContext &c, uint8_t *buffer, int16_t length) {
    if (length > BRELLIN_BLOCK_MAX) return kTransferTooLong;
    if (!SessionValid(c)) return kSessionNotValid;
    if (!PortReady(c)) return kPortNotReady;
    if (length < 1) return length;
    if (!buffer) return kNotAllowed;  // a null buffer is never read or written
    for (int i = 0; i < length; ++i)
        buffer[i] = uint8_t(SlotCall<kSlot_VXTouchByte>(c.handle, int16_t(0), c.handle, buffer[i]) & 0xFF);
    return length;
}

int16_t BlockStreamEntry(CallContext &c, uint8_t *buffer, int16_t length) {
    return EntryForCall<kSlot_VXBlockStream>(c, kNoOptionalEntry, fallback::VXBlockStream, BlockStream, buffer,
                                             length);
}

int16_t BlockIO(CallContext &c, uint8_t *buffer, int16_t length) {
    if (length > BRELLIN_BLOCK_MAX) return kTransferTooLong;
    auto reset = SlotEntry<kSlot_VXTouchReset>(c.handle);
    if (!reset) return kNoEntry;
    int16_t r = reset(c.handle);
    if (r == net::kResetFailure) return kAdapterFailed;
    if (r < 0) return r;
    if (!net::DeviceAnswered(r)) return kNoPresence;
    return BlockStreamEntry(c, buffer, length);
}

int16_t BlockIOEntry(CallContext &c, uint8_t *buffer, int16_t length) {
    return EntryForCall<kSlot_VXBlockIO>(c, kNoEntry, fallback::VXBlockIO, BlockIO, buffer, length);
}

namespace fallback {

int16_t VXBlockStream(int32_t handle, uint8_t *buffer, int16_t length) {
    CallContext c = NewCall(handle, nullptr);
    return BlockStream(c, buffer, length);
}

int16_t VXBlockIO(int32_t handle, uint8_t *buffer, int16_t length) {
    CallContext c = NewCall(handle, nullptr);
    return BlockIO(c, buffer, length);
}

}  // namespace fallback
}  // namespace brellin
