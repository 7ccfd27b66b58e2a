// Packet write to scratchpad devices: the packet stream is cut into pieces of
// up to 32 bytes, one per page; each piece is written into the device's
// scratchpad, checked, and committed to its page with the copy command.
#include "api/crc.h"
#include "api/device_check.h"
#include "api/family.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "mem/fallbacks.h"
#include "mem/memory_access.h"
#include "mem/transaction.h"
#include "net/fallbacks.h"
#include "platform/platform.h"

#include <cstring>

namespace brellin {
namespace {

using namespace mem;

// Types 7, 8 and 10 always fill and commit the whole scratchpad and answer a
// scratchpad write with their own CRC-16.
bool FillsScratchpad(int type) {
    return type == kMemEeprom || type == kMemLogger || type == kMemAuthentication;
}

constexpr uint8_t kWholeScratchpad = kPageBytes - 1;  // ending offset of a full copy
constexpr uint32_t kEepromCopyHoldMs = 5;             // type 7: line held while the page is written
constexpr uint32_t kSinglePageCopyHoldMs = 15;        // type 5
constexpr int kPrepareAnswerNormal = 4;               // type 10: bytes clocked in after the preparation
constexpr int kPrepareAnswerOverdrive = 8;
constexpr int kCopyAnswerLong = 4;                    // types 8, 10: bytes clocked in after a copy
constexpr int kTargetAndEnding = 3;                   // read-back: target address (2) and ending offset

// A completion or preparation answer: the device drives alternating bits.
bool AlternatingNibble(uint8_t byte) {
    uint8_t high = byte >> 4;
    return high == 0x5 || high == 0xA;
}

// What WriteScratchpad and CopyScratchpad need to know about the device.
struct Device {
    uint8_t attributes[fam::kSize];
    uint8_t rom[kRomBytes];
    int type;
};

int16_t IdentifyDevice(CallContext &c, Device *d) {
    std::memset(d->attributes, 0, sizeof d->attributes);
    if (FamilySpec(c, d->attributes) != BR_OK) return kNoRom;
    if (!CurrentRom(c, d->rom)) return kNoRom;
    d->type = d->attributes[fam::kMemoryType];
    return BR_OK;
}

// Type 10 is prepared for a scratchpad write by a command of its own, sent
// to the device selected through VXAccess.
int16_t PrepareAuthenticationWrite(CallContext &c) {
    if (AccessEntry(c) != 1) return kNotSelected;
    int answer = BusSpeed(c.handle) == net::kSpeedNormal ? kPrepareAnswerNormal : kPrepareAnswerOverdrive;
    Transaction t;
    Clear(t);
    Append(t, kPrepareWrite);
    AppendClockIn(t, answer);
    if (Transfer(c, t) != t.count) return kTransferFailed;
    if (!AlternatingNibble(t.bytes[t.count - 1])) return kVerifyFailed;
    return BR_OK;
}

// Types 1, 5 and 6 have no CRC of their own: the scratchpad is read back with
// its target address and ending offset and compared.
int16_t ReadBackScratchpad(CallContext &c, const Device &d, const uint8_t *bytes, uint8_t page, int n) {
    Transaction t;
    OpenMatched(t, d.rom);
    Append(t, kReadScratchpad);
    int answer_at = t.count;
    bool single_page = d.type == kMemEepromSinglePage;
    if (single_page)
        Append(t, PageAddressLow(page));
    else
        AppendClockIn(t, kTargetAndEnding);
    int data_at = t.count;
    AppendClockIn(t, n);
    int16_t sent = Transfer(c, t);
    if (sent < 0) return sent;
    const uint8_t *b = t.bytes;
    if (b[answer_at] != PageAddressLow(page)) return kVerifyFailed;
    if (!single_page && (b[answer_at + 1] != PageAddressHigh(page) || b[answer_at + 2] != uint8_t(n - 1)))
        return kVerifyFailed;
    if (std::memcmp(b + data_at, bytes, size_t(n)) != 0) return kVerifyFailed;
    return BR_OK;
}

// Holds the line at level 1 while the device writes its page.
void HoldLine(int32_t handle, uint32_t milliseconds) {
    SlotCall<kSlot_VXMoxenLevel>(handle, kNoOptionalEntry, handle, int16_t(0), int16_t(1), int16_t(0));
    platform::SleepMs(milliseconds);
    SlotCall<kSlot_VXMoxenLevel>(handle, kNoOptionalEntry, handle, int16_t(0), int16_t(0), int16_t(0));
}

// Type 5: what the scratchpad holds, read before the copy; the page must
// equal it afterwards.
int16_t ReadSinglePageImage(CallContext &c, const Device &d, uint8_t page, uint8_t image[kPageBytes]) {
    Transaction t;
    OpenMatched(t, d.rom);
    Append(t, kReadScratchpad);
    int answer_at = t.count;
    Append(t, PageAddressLow(page));
    AppendClockIn(t, kPageBytes);
    int16_t sent = Transfer(c, t);
    if (sent < 0) return sent;
    if (t.bytes[answer_at] != PageAddressLow(page)) return kCrcOrEchoWrong;
    std::memcpy(image, t.bytes + answer_at + 1, kPageBytes);
    return BR_OK;
}

// Type 5 copy: the confirmation is echoed, the line is held while the page
// is written, and the page is read back and compared with the image.
int16_t FinishSinglePageCopy(CallContext &c, const Device &d, const Transaction &copy, int answer_at, uint8_t page,
                             const uint8_t image[kPageBytes]) {
    if (copy.bytes[answer_at] != kCopyConfirm) return kVerifyFailed;
    HoldLine(c.handle, kSinglePageCopyHoldMs);
    Transaction t;
    OpenMatched(t, d.rom);
    Append(t, kReadMemory);
    Append(t, PageAddressLow(page));
    int data_at = t.count;
    AppendClockIn(t, kPageBytes);
    if (Transfer(c, t) < 0) return kCrcOrEchoWrong;
    if (std::memcmp(t.bytes + data_at, image, kPageBytes) != 0) return kCrcOrEchoWrong;
    return BR_OK;
}

// The completion answer in the last byte of the copy transaction.
int16_t CheckCompletion(int type, uint8_t last) {
    if (type == kMemNvram) return (last >> 4) == 0 ? BR_OK : kCrcOrEchoWrong;
    if (type == kMemNvramCounters || FillsScratchpad(type)) return AlternatingNibble(last) ? BR_OK : kCrcOrEchoWrong;
    return kCrcOrEchoWrong;
}

// The packet stream cut into pieces of one page each. The packet CRC is the
// port record's running CRC-16, stored there before each piece is written
// (WriteScratchpad gives it back unchanged).
struct PacketPieces {
    const uint8_t *data;
    int length;
    int taken;        // data bytes in pieces so far
    int crc_written;  // CRC bytes in pieces so far (0-2)
    uint16_t running;  // the packet CRC over what is in pieces so far
    uint16_t crc;     // the CRC of length and data, once all data is taken
    uint8_t piece[kPageBytes];
    int n;            // bytes in the current piece
};

void PutInPiece(PacketPieces &p, uint8_t byte, bool through_crc) {
    p.piece[p.n] = byte;
    if (through_crc) p.running = Crc16Update(p.running, byte);
    ++p.n;
}

// The first piece begins with the length, one byte or 0xFF and L - 255; the
// CRC starts from the page number.
void StartPacket(PacketPieces &p, int page) {
    p.running = uint16_t(page);
    if (p.length < kLongLengthFrom) {
        PutInPiece(p, uint8_t(p.length), true);
    } else {
        PutInPiece(p, kLongLengthMark, true);
        PutInPiece(p, uint8_t(p.length - kLongLengthFrom), true);
    }
}

// Data bytes as far as they fit, then the one's complement of the CRC, low
// byte first; a CRC byte that does not fit opens the next piece.
void FillPiece(PacketPieces &p) {
    while (p.taken < p.length && p.n < kPageBytes) PutInPiece(p, p.data[p.taken++], true);
    if (p.taken < p.length) return;
    if (p.crc_written == 0) p.crc = p.running;
    while (p.crc_written < kPacketCrcBytes && p.n < kPageBytes) {
        uint8_t byte = p.crc_written == 0 ? uint8_t(~p.crc) : uint8_t(~(p.crc >> 8));
        PutInPiece(p, byte, false);
        ++p.crc_written;
    }
}

}  // namespace

int16_t WriteScratchpad(CallContext &c, const uint8_t *bytes, uint8_t page, uint8_t n) {
    uint8_t *record = PortRecord(c);
    if (!record) return kNoPortRecord;
    if (n < 1 || n > kPageBytes) return kNotAllowed;

    Device d;
    int16_t known = IdentifyDevice(c, &d);
    if (known != BR_OK) return known;
    if (d.type == kMemAuthentication) {
        int16_t prepared = PrepareAuthenticationWrite(c);
        if (prepared != BR_OK) return prepared;
    }

    Transaction t;
    if (OpenSelected(c, d.attributes[fam::kOverdrive] != 0, d.rom, t) != BR_OK) return kNotSelected;
    int command_at = t.count;
    Append(t, kWriteScratchpad);
    Append(t, PageAddressLow(page));
    if (d.type != kMemEepromSinglePage) Append(t, PageAddressHigh(page));
    AppendBytes(t, bytes, n);
    bool device_crc = FillsScratchpad(d.type);
    // Types 7, 8, 10: the rest of the scratchpad, then the device's CRC-16
    // of all it heard, checked in the port record's running CRC-16 from 0
    // over the bytes sent; the record keeps the check when it fails. A
    // write that succeeds leaves the running CRC-16 as it was.
    uint16_t crc = 0;
    if (device_crc) {
        AppendClockIn(t, kPageBytes - n + kCrc16Bytes);
        crc = Crc16(t.bytes + command_at, t.count - kCrc16Bytes - command_at, 0);
    }
    int16_t sent = Transfer(c, t);
    if (sent < 0) {
        if (device_crc) StoreCrc16(record, crc);
        return sent;
    }

    if (device_crc) {
        const uint8_t *b = t.bytes;
        crc = Crc16(b + t.count - kCrc16Bytes, kCrc16Bytes, crc);
        bool echo_ok = b[command_at] == kWriteScratchpad && b[command_at + 1] == PageAddressLow(page) &&
                       b[command_at + 2] == PageAddressHigh(page);
        if (!Crc16Residue(crc) || !echo_ok) {
            StoreCrc16(record, crc);
            return kCrcOrEchoWrong;
        }
    } else {
        int16_t same = ReadBackScratchpad(c, d, bytes, page, n);
        if (same != BR_OK) return same;
    }
    return BR_OK;
}

int16_t CopyScratchpad(CallContext &c, uint8_t page, uint8_t n) {
    if (!PortRecord(c)) return kNoPortRecord;
    if (n < 1 || n > kPageBytes) return kNotAllowed;
    Device d;
    int16_t known = IdentifyDevice(c, &d);
    if (known != BR_OK) return known;

    uint8_t image[kPageBytes];
    if (d.type == kMemEepromSinglePage) {
        int16_t read = ReadSinglePageImage(c, d, page, image);
        if (read != BR_OK) return read;
    }

    Transaction t;
    OpenMatched(t, d.rom);
    Append(t, d.type == kMemNvramCounters ? kCopyScratchpadCounting : kCopyScratchpad);
    int answer_at = t.count;
    uint8_t ending = uint8_t(n - 1);
    if (d.type == kMemEepromSinglePage) {
        Append(t, kCopyConfirm);
    } else {
        if (FillsScratchpad(d.type)) ending = kWholeScratchpad;
        Append(t, PageAddressLow(page));
        Append(t, PageAddressHigh(page));
        Append(t, ending);
        if (d.type == kMemLogger || d.type == kMemAuthentication)
            AppendClockIn(t, kCopyAnswerLong);
        else if (d.type != kMemEeprom)
            AppendClockIn(t, 1);
    }
    int16_t sent = Transfer(c, t);
    if (sent < 0) return sent;

    uint8_t last = t.bytes[t.count - 1];
    if (d.type == kMemEeprom) {
        // Type 7 writes its page while the line is held, then answers.
        HoldLine(c.handle, kEepromCopyHoldMs);
        last = uint8_t(SlotCall<kSlot_VXTouchByte>(c.handle, kNoEntry, c.handle, kReadSlot) & 0xFF);
    }
    if (d.type == kMemEepromSinglePage) return FinishSinglePageCopy(c, d, t, answer_at, page, image);

    const uint8_t *b = t.bytes;
    if (b[answer_at] != PageAddressLow(page) || b[answer_at + 1] != PageAddressHigh(page) ||
        b[answer_at + 2] != ending)
        return kVerifyFailed;
    return CheckCompletion(d.type, last);
}

int16_t WritePacket(CallContext &c, int16_t page, uint8_t *data, int16_t length) {
    int16_t begun = BeginCall(c, true);
    if (begun != BR_OK) return begun;
    uint8_t attributes[fam::kSize] = {0};
    if (CheckDevice(c, kCheckWrite, attributes) != BR_OK) return kNoRom;
    // EPROM devices pass the write check while their program job is open, but
    // they have no scratchpad: their writes go through the job.
    if (!IsRewritableType(attributes[fam::kMemoryType])) return kNoRom;

    if (length < 0 || (length > 0 && !data)) return kNotAllowed;
    int highest = attributes[fam::kHighestPage];
    if (page < 0 || page + PacketPages(length) - 1 > highest) return kBeyondMemory;
    if (length > kPacketMaxLength) return kTransferTooLong;  // no reader would accept it

    PacketPieces packet = {data, length, 0, 0, 0, 0, {}, 0};
    StartPacket(packet, page);
    for (int current = page;; ++current) {
        FillPiece(packet);
        StoreCrc16(c.record, packet.running);
        int16_t written = WriteScratchpad(c, packet.piece, uint8_t(current), uint8_t(packet.n));
        if (written != BR_OK) return written;
        int16_t copied = CopyScratchpad(c, uint8_t(current), uint8_t(packet.n));
        if (copied != BR_OK) return copied;
        if (packet.crc_written == kPacketCrcBytes) return length;
        packet.n = 0;
    }
}

int16_t WritePacketEntry(CallContext &c, int16_t substitute, int16_t page, uint8_t *data, int16_t length) {
    return EntryForCall<kSlot_VXWritePacket>(c, substitute, fallback::VXWritePacket, WritePacket, page, data,
                                                  length);
}

namespace fallback {

int16_t VXWritePacket(int32_t handle, void *state, int16_t page, uint8_t *data, int16_t length) {
    CallContext c = NewCall(handle, state);
    return WritePacket(c, page, data, length);
}

}  // namespace fallback
}  // namespace brellin
