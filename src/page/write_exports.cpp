// The exported functions that write device memory: VXWritePacket,
// VXProgramByte and VXProgramBlock. Each dispatches through the driver slot
// as the other exports do (the sub-driver's entry or the library's
// fallback), then drops the page cache's entries of every page the call may
// have changed on the current device, whatever its result: a call that
// failed half-way may have changed them too. They live here, above the
// dispatch layer, because the page cache does.
#include "api/family.h"
#include "api/slots.h"
#include "brellin.h"
#include "mem/transaction.h"  // the packet layout: PacketPages, kPageBytes
#include "page/page_cache.h"

using namespace brellin;
using mem::kPageBytes;

namespace {

constexpr int16_t kSelectorData = 0;  // VXProgramByte: data memory; any other value status memory

// The device the call wrote to; when its ROM number cannot be read, no entry
// can be told apart, and the whole cache goes.
bool CurrentDevice(int32_t handle, void *state, uint8_t *rom) {
    if (ReadCurrentRom(handle, state, rom)) return true;
    PageCacheReset();
    return false;
}

// Data memory from address on, length bytes (a range the call may have
// written; one it cannot have is no range at all, and everything of the
// device goes).
void DropDataBytes(int32_t handle, void *state, int address, int length) {
    uint8_t rom[kRomSize];
    if (!CurrentDevice(handle, state, rom)) return;
    if (address < 0 || length < 1) {
        PageCacheInvalidateDevice(rom);
        return;
    }
    PageCacheInvalidatePages(rom, address / kPageBytes, (address + length - 1) / kPageBytes);
}

// Status memory holds the redirection bytes and the page-use bits: a change
// there can redirect any page, so every entry of the device goes.
void DropDevice(int32_t handle, void *state) {
    uint8_t rom[kRomSize];
    if (CurrentDevice(handle, state, rom)) PageCacheInvalidateDevice(rom);
}

}  // namespace

extern "C" {

int16_t VXWritePacket(int32_t h, void *state, int16_t page, uint8_t *data, int16_t length) {
    int16_t r = SlotCall<kSlot_VXWritePacket>(h, int16_t(BR_NO_DRIVER), h, state, page, data, length);
    if (page < 0 || length < 0) DropDataBytes(h, state, -1, 0);
    else DropDataBytes(h, state, page * kPageBytes, mem::PacketPages(length) * kPageBytes);
    return r;
}

int16_t VXProgramByte(int32_t h, void *state, int16_t value, int16_t address, int16_t selector, int16_t *bits_per_pass,
                      int16_t accept_zeros) {
    int16_t r = SlotCall<kSlot_VXProgramByte>(h, int16_t(BR_NO_DRIVER), h, state, value, address, selector,
                                              bits_per_pass, accept_zeros);
    if (selector == kSelectorData) DropDataBytes(h, state, address, 1);
    else DropDevice(h, state);
    return r;
}

int16_t VXProgramBlock(int32_t h, void *state, uint8_t *data, int16_t length, int16_t address, int16_t *bits_per_pass) {
    int16_t r = SlotCall<kSlot_VXProgramBlock>(h, int16_t(BR_NO_DRIVER), h, state, data, length, address,
                                               bits_per_pass);
    DropDataBytes(h, state, address, length);
    return r;
}

}  // extern "C"
