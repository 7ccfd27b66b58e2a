// The exported functions that write device memory: VXWritePacket,
// VXProgramByte and VXProgramBlock. Each dispatches through the driver slot
// as the other exports do (the sub-driver's entry or the library's
// fallback), then drops the page cache's entries of every page the call may
// have changed on the current device, whatever its result: a call that
// failed half-way may have changed them too. They live here, above the
// dispatch layer, because the page cache does.
#include "api/call_context.h"
#include "api/slots.h"
#include "api/status.h"
#include "brellin.h"
#include "mem/fallbacks.h"
#include "mem/transaction.h"  // the packet layout: PacketPages, kPageBytes
#include "page/page_cache.h"

using namespace brellin;
using mem::kPageBytes;

namespace {

constexpr int16_t kSelectorData = 0;  // VXProgramByte: data memory; any other value status memory

// The device the call wrote to; when its ROM number cannot be read, no entry
// can be told apart, and the whole cache goes.
bool CurrentDevice(CallContext &c, uint8_t *rom) {
    if (CurrentRom(c, rom)) return true;
    PageCacheReset();
    return false;
}

// Data memory from address on, length bytes (a range the call may have
// written; one it cannot have is no range at all, and everything of the
// device goes).
void DropDataBytes(CallContext &c, int address, int length) {
    uint8_t rom[kRomSize];
    if (!CurrentDevice(c, rom)) return;
    if (address < 0 || length < 1) {
        PageCacheInvalidateDevice(rom);
        return;
    }
    PageCacheInvalidatePages(rom, address / kPageBytes, (address + length - 1) / kPageBytes);
}

// Status memory holds the redirection bytes and the page-use bits: a change
// there can redirect any page, so every entry of the device goes.
void DropDevice(CallContext &c) {
    uint8_t rom[kRomSize];
    if (CurrentDevice(c, rom)) PageCacheInvalidateDevice(rom);
}

}  // namespace

// Each export makes one context for the call. The library's own fallback,
// when it is the slot's entry, begins on it with every check of its own (the
// context is fresh), and the ROM number it read names the device whose
// pages go.
extern "C" {

int16_t VXWritePacket(int32_t h, void *state, int16_t page, uint8_t *data, int16_t length) {
    CallContext c = NewCall(h, state);
    int16_t r = WritePacketEntry(c, kNoEntry, page, data, length);
    if (page < 0 || length < 0) DropDataBytes(c, -1, 0);
    else DropDataBytes(c, page * kPageBytes, mem::PacketPages(length) * kPageBytes);
    return r;
}

int16_t VXProgramByte(int32_t h, void *state, int16_t value, int16_t address, int16_t selector, int16_t *bits_per_pass,
                      int16_t accept_zeros) {
    CallContext c = NewCall(h, state);
    int16_t r = ProgramByteEntry(c, kNoEntry, value, address, selector, bits_per_pass, accept_zeros);
    if (selector == kSelectorData) DropDataBytes(c, address, 1);
    else DropDevice(c);
    return r;
}

int16_t VXProgramBlock(int32_t h, void *state, uint8_t *data, int16_t length, int16_t address, int16_t *bits_per_pass) {
    CallContext c = NewCall(h, state);
    int16_t r = ProgramBlockEntry(c, kNoEntry, data, length, address, bits_per_pass);
    DropDataBytes(c, address, length);
    return r;
}

}  // extern "C"
