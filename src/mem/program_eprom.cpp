// EPROM programming: a byte is programmed in passes, each sending the bits to
// clear (at most the caller's bits per pass), checked by the device's CRC,
// then a programming pulse and a read-back of what the device now holds.
#include "api/call_context.h"
#include "api/crc.h"
#include "api/family.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "mem/fallbacks.h"
#include "mem/memory_access.h"
#include "mem/transaction.h"

#include <cstring>

namespace brellin {
namespace {

using namespace mem;

constexpr int kBlockMaxLength = 4095;
constexpr int kWidestPass = 8;   // a whole byte in one pass
constexpr int kNarrowestPass = 2;

bool IsPassWidth(int16_t n) { return n == 2 || n == 4 || n == 8; }

// Passes allowed at one width before the byte counts as failed.
int PassLimit(int width) { return kWidestPass / width + 2; }

// One byte being programmed.
struct ByteProgram {
    CallContext *call;
    uint8_t *record;
    uint8_t rom[kRomBytes];
    int type;
    bool overdrive_capable;
    uint8_t value;
    int address;
    bool status_memory;
    bool accept_zeros;
};

// Clears in image up to width bits that the value has at 0, lowest first.
// -11 when the device holds a 0 where the value needs a 1 (unless zeros
// are accepted); otherwise the number of bits cleared.
int ChooseBits(const ByteProgram &p, uint8_t *image, int width) {
    int cleared = 0;
    for (int bit = 0; bit < 8 && cleared < width; ++bit) {
        uint8_t mask = uint8_t(1u << bit);
        bool want_one = (p.value & mask) != 0;
        bool holds_one = (*image & mask) != 0;
        if (!want_one && holds_one) {
            *image = uint8_t(*image & ~mask);
            ++cleared;
        } else if (want_one && !holds_one && !p.accept_zeros) {
            return kBitAlreadyZero;
        }
    }
    return cleared;
}

// Sends one pass's byte and checks the device's CRC of what it heard (and,
// with a new command, the echo of command and address). The check runs in
// the port record's running CRC (CRC-8 for type 2, else CRC-16), which
// holds it afterwards.
int16_t CheckedPass(ByteProgram &p, uint8_t image, bool new_command, uint16_t *crc, bool *seeded);

int16_t SendPass(ByteProgram &p, uint8_t image, bool new_command) {
    uint16_t crc = 0;
    bool seeded = false;
    int16_t r = CheckedPass(p, image, new_command, &crc, &seeded);
    if (seeded) {
        if (p.type != kMemEprom) StoreCrc16(p.record, crc);
        else StoreCrc8(p.record, uint8_t(crc));
    }
    return r;
}

int16_t CheckedPass(ByteProgram &p, uint8_t image, bool new_command, uint16_t *crc, bool *seeded) {
    Transaction t;
    Clear(t);
    int command_at = 0;
    if (new_command && OpenSelected(*p.call, p.overdrive_capable, p.rom, t) != BR_OK) return kNotSelected;
    bool crc16 = p.type != kMemEprom;
    uint8_t low = uint8_t(p.address & 0xFF), high = uint8_t((p.address >> 8) & 0xFF);
    // A running write is checked from the address the device moved on to.
    *crc = crc16 ? (new_command ? 0 : uint16_t(p.address)) : (new_command ? 0 : low);
    *seeded = true;
    int sent_from = t.count;
    if (new_command) {
        command_at = t.count;
        Append(t, p.status_memory ? kWriteEpromStatus : kWriteEprom);
        Append(t, low);
        Append(t, high);
    }
    Append(t, image);
    int crc_at = t.count;
    int crc_bytes = crc16 ? kCrc16Bytes : 1;
    AppendClockIn(t, crc_bytes);
    if (crc16) *crc = Crc16(t.bytes + sent_from, crc_at - sent_from, *crc);
    else *crc = Crc8(t.bytes + sent_from, crc_at - sent_from, uint8_t(*crc));

    int16_t sent = Transfer(*p.call, t);
    if (sent < 0) return sent;

    if (crc16) *crc = Crc16(t.bytes + crc_at, kCrc16Bytes, *crc);
    else *crc = Crc8(t.bytes + crc_at, 1, uint8_t(*crc));
    bool crc_ok = crc16 ? Crc16Residue(*crc) : *crc == 0;
    if (!crc_ok) return kCrcOrEchoWrong;
    if (new_command) {
        const uint8_t *b = t.bytes + command_at;
        uint8_t command = p.status_memory ? kWriteEpromStatus : kWriteEprom;
        if (b[0] != command || b[1] != low || b[2] != high) return kCrcOrEchoWrong;
    }
    return BR_OK;
}

// The programming pulse, then what the device holds now.
int16_t PulseAndReadBack(const ByteProgram &p, uint8_t *read_back) {
    int32_t handle = p.call->handle;
    int16_t pulse = SlotCall<kSlot_VXProgramPulse>(handle, kNoOptionalEntry, handle);
    if (pulse < 0) return pulse;
    int16_t got = SlotCall<kSlot_VXTouchByte>(handle, kNoEntry, handle, kReadSlot);
    if (got < 0) return got;
    *read_back = uint8_t(got & 0xFF);
    return BR_OK;
}

// The device, family and port record of a programming call.
int16_t IdentifyEprom(CallContext &c, uint8_t *attributes) {
    std::memset(attributes, 0, fam::kSize);
    if (FamilySpec(c, attributes) != BR_OK) return kNoRom;
    if (!IsEpromType(attributes[fam::kMemoryType])) return kNoRom;
    return BR_OK;
}

int MemoryEnd(const uint8_t *attributes) { return (attributes[fam::kHighestPage] + 1) * kPageBytes; }

// Type 2 verification of a byte programmed to 0: the page that holds it is
// read back. A status byte is looked for in the status page that holds it.
int16_t VerifyZeroByte(CallContext &c, int address, int16_t selector) {
    int page_bytes = selector != 0 ? kStatusPageBytes : kPageBytes;
    uint8_t page[kExtendedReadMax + 1];
    std::memset(page, 0xFF, sizeof page);
    int16_t got = ExtendedReadPageEntry(c, kNoEntry, int16_t(address / page_bytes), page, selector);
    if (got <= 0) return got;
    int index = address % page_bytes;
    if (index >= got || page[index] != 0) return kVerifyFailed;
    return BR_OK;
}

// Type 2 verification of a block whose bytes after the first are all 0:
// every page whose last byte the block covers is read back and compared.
int16_t VerifyBlock(CallContext &c, const uint8_t *data, int length, int address) {
    if (!SlotEntry<kSlot_VXExtendedReadPage>(c.handle)) return kVerifyFailed;
    for (int p = address / kPageBytes; p < (address + length) / kPageBytes; ++p) {
        uint8_t page[kExtendedReadMax + 1];
        std::memset(page, 0xFF, sizeof page);
        if (ExtendedReadPageEntry(c, kVerifyFailed, int16_t(p), page, 0) < 0) return kVerifyFailed;
        int from = p == address / kPageBytes ? address % kPageBytes : 0;
        for (int o = from; o < kPageBytes; ++o)
            if (page[o] != data[p * kPageBytes + o - address]) return kVerifyFailed;
    }
    return BR_OK;
}

}  // namespace

int16_t ProgramEpromByte(CallContext &c, int16_t value, int16_t address, int16_t selector, int16_t *bits_per_pass,
                         int16_t accept_zeros, int16_t new_command) {
    if (!SessionValid(c)) return kNoRom;
    ByteProgram p;
    p.call = &c;
    p.record = PortRecord(c);
    if (!p.record) return kNoPortRecord;
    if (!bits_per_pass) return kNotAllowed;
    if (!CurrentRom(c, p.rom)) return kNoRom;
    const FamilyRecord &family = *c.family;
    if (family.defined == 0) return kNoRom;
    p.type = family.memory_type;
    p.overdrive_capable = family.overdrive != 0;
    if (new_command && !CurrentRom(c, p.rom)) return kNoRom;
    p.value = uint8_t(value & 0xFF);
    p.address = uint16_t(address);
    p.status_memory = selector != 0;
    p.accept_zeros = accept_zeros != 0;
    // The width decides the arithmetic below; only 2, 4 and 8 are widths.
    if (!IsPassWidth(*bits_per_pass)) *bits_per_pass = kNarrowestPass;

    uint8_t image = 0xFF;
    int passes = 0;
    int counter = 0;
    for (;;) {
        int width = *bits_per_pass;
        // A narrower pass cannot continue a running write: each one is addressed anew.
        bool addressed = new_command != 0 || width < kWidestPass;
        int cleared = ChooseBits(p, &image, width);
        if (cleared < 0) return int16_t(cleared);
        if (cleared == 0 && passes > 0) return BR_OK;

        int16_t sent = SendPass(p, image, addressed);
        if (sent != BR_OK) return sent;
        uint8_t read_back = 0;
        int16_t pulsed = PulseAndReadBack(p, &read_back);
        if (pulsed != BR_OK) return pulsed;

        // A bit the pulse left at 1: fewer bits at a time from now on, also
        // for the caller's following bytes.
        if ((read_back & ~image & 0xFF) != 0 && width != kNarrowestPass) {
            *bits_per_pass = int16_t(width / 2);
            counter = 0;
        }
        if (counter > PassLimit(*bits_per_pass)) return kTooManyPasses;
        ++counter;
        ++passes;
        image = read_back;
    }
}

int16_t ProgramByte(CallContext &c, int16_t value, int16_t address, int16_t selector, int16_t *bits_per_pass,
                    int16_t accept_zeros) {
    int16_t begun = BeginCall(c, true);
    if (begun != BR_OK) return begun;
    uint8_t attributes[fam::kSize];
    int16_t known = IdentifyEprom(c, attributes);
    if (known != BR_OK) return known;
    if (address < 0 || address >= MemoryEnd(attributes)) return kBeyondMemory;
    if (!bits_per_pass) return kNotAllowed;
    if (!IsPassWidth(*bits_per_pass)) *bits_per_pass = kNarrowestPass;

    int16_t r = ProgramEpromByte(c, value, address, selector, bits_per_pass, accept_zeros, 1);
    if (r == BR_OK && (value & 0xFF) == 0 && attributes[fam::kMemoryType] == kMemEprom)
        return VerifyZeroByte(c, address, selector);
    return r;
}

int16_t ProgramBlock(CallContext &c, uint8_t *data, int16_t length, int16_t address, int16_t *bits_per_pass) {
    if (length > kBlockMaxLength) return kTransferTooLong;
    if (length < 1) return kNotAllowed;
    int16_t begun = BeginCall(c, true);
    if (begun != BR_OK) return begun;
    if (!data || !bits_per_pass) return kNotAllowed;
    uint8_t attributes[fam::kSize];
    int16_t known = IdentifyEprom(c, attributes);
    if (known != BR_OK) return known;
    if (address < 0 || address + length > MemoryEnd(attributes)) return kBeyondMemory;
    uint8_t rom[kRomBytes];
    if (!CurrentRom(c, rom)) return kNoRom;
    if (!IsPassWidth(*bits_per_pass)) *bits_per_pass = kNarrowestPass;

    int16_t r = ProgramEpromByte(c, data[0], address, 0, bits_per_pass, 0, 1);
    if (r != BR_OK) return r;
    bool rest_zero = true;
    for (int i = 1; i < length; ++i) {
        // The device moved on to the next address after confirming the last byte.
        r = ProgramEpromByte(c, data[i], int16_t(address + i), 0, bits_per_pass, 0, 0);
        if (r != BR_OK) return r;
        if (data[i] != 0) rest_zero = false;
    }
    if (!rest_zero || attributes[fam::kMemoryType] != kMemEprom) return length;
    int16_t verified = VerifyBlock(c, data, length, address);
    return verified != BR_OK ? verified : length;
}

int16_t ProgramByteEntry(CallContext &c, int16_t substitute, int16_t value, int16_t address, int16_t selector,
                         int16_t *bits_per_pass, int16_t accept_zeros) {
    return EntryForCall<kSlot_VXProgramByte>(c, substitute, fallback::VXProgramByte, ProgramByte, value, address,
                                                  selector, bits_per_pass, accept_zeros);
}

int16_t ProgramBlockEntry(CallContext &c, int16_t substitute, uint8_t *data, int16_t length, int16_t address,
                          int16_t *bits_per_pass) {
    return EntryForCall<kSlot_VXProgramBlock>(c, substitute, fallback::VXProgramBlock, ProgramBlock, data,
                                                   length, address, bits_per_pass);
}

namespace fallback {

int16_t VXProgramByte(int32_t handle, void *state, int16_t value, int16_t address, int16_t selector,
                      int16_t *bits_per_pass, int16_t accept_zeros) {
    CallContext c = NewCall(handle, state);
    return ProgramByte(c, value, address, selector, bits_per_pass, accept_zeros);
}

int16_t VXProgramBlock(int32_t handle, void *state, uint8_t *data, int16_t length, int16_t address,
                       int16_t *bits_per_pass) {
    CallContext c = NewCall(handle, state);
    return ProgramBlock(c, data, length, address, bits_per_pass);
}

}  // namespace fallback
}  // namespace brellin
