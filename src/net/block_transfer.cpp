// Block transfer over the touch primitives: the bytes of a transaction are
// sent in order, each replaced by the byte read back in the same slots.
#include "api/slots.h"
#include "api/state_buffer.h"
#include "net/fallbacks.h"

namespace brellin::fallback {

int16_t VXBlockStream(int32_t handle, uint8_t *buffer, int16_t length) {
    if (length > BRELLIN_BLOCK_MAX) return BR_NOT_IN_USE;
    if (!SessionValid(handle)) return BR_NO_SESSION;
    if (!PortReady(handle)) return BR_PORT_NOT_READY;
    if (length < 1) return length;
    if (!buffer) return BR_NOT_ALLOWED;  // a null buffer is never read or written
    for (int i = 0; i < length; ++i)
        buffer[i] = uint8_t(SlotCall<kSlot_VXTouchByte>(handle, int16_t(0), handle, buffer[i]) & 0xFF);
    return length;
}

int16_t VXBlockIO(int32_t handle, uint8_t *buffer, int16_t length) {
    if (length > BRELLIN_BLOCK_MAX) return BR_NOT_IN_USE;
    auto reset = SlotEntry<kSlot_VXTouchReset>(handle);
    if (!reset) return BR_NO_DRIVER;
    int16_t r = reset(handle);
    if (r == 4) return BR_PORT_NOT_READY;
    if (r < 0) return r;
    if (r != 1 && r != 2) return BR_EXISTS;
    return SlotCall<kSlot_VXBlockStream>(handle, int16_t(BR_BAD_STRUCTURE), handle, buffer, length);
}

}  // namespace brellin::fallback
