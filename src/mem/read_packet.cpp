// Packet read: the packet that begins at a page of the current device, read
// page by page, each page in one transfer, checked first by the device's own
// echo and CRCs and then by the packet CRC.
#include "api/crc.h"
#include "api/device_check.h"
#include "api/family.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "mem/fallbacks.h"
#include "mem/transaction.h"

namespace brellin {
namespace {

using namespace mem;

// How the pages of a memory type stream when read as a packet.
struct ReadLayout {
    uint8_t command;
    bool two_address_bytes;
    int header_clock_in;  // type 2: the device's CRC-8 of command and address
    int page_clock_in;    // bytes clocked in per page
    int page_offset;      // where the 32 page bytes start within them
};

// Types 3 and 4 frame every page: redirection byte, its CRC-16, the page,
// the page's CRC-16.
constexpr int kFramedRedirection = 0;
constexpr int kFramedPage = 3;
constexpr int kFramedPageBytes = 1 + kCrc16Bytes + kPageBytes + kCrc16Bytes;
// What the header CRC of a first page covers: command, address and, on types
// 3 and 4, the redirection byte and its CRC.
constexpr int kFramedHeaderBytes = kCommandBytes + kFramedPage;

bool ReadLayoutOf(int type, ReadLayout *layout) {
    switch (type) {
    case kMemNvram:
    case kMemNvramCounters:
    case kMemEeprom:
    case kMemLogger:
    case kMemAuthentication:
        *layout = {kReadMemory, true, 0, kPageBytes, 0};
        return true;
    case kMemEprom:
        *layout = {kReadMemory, true, 1, kPageBytes, 0};
        return true;
    case kMemEpromStatusBitmap:
    case kMemEpromSwitch:
        *layout = {kReadPageCrc16, true, 0, kFramedPageBytes, kFramedPage};
        return true;
    case kMemEepromSinglePage:
        *layout = {kReadMemory, false, 0, kPageBytes, 0};
        return true;
    default:
        return false;
    }
}

bool IsFramed(int type) { return type == kMemEpromStatusBitmap || type == kMemEpromSwitch; }


// One packet read in progress. The running CRCs are kept here and go to the
// port record when the read ends, as it holds them after each step.
struct PacketRead {
    CallContext *call;
    uint8_t *record;
    uint8_t *buffer;
    int max_length;
    int type;
    ReadLayout layout;
    int length;  // -1 until the first page gave it
    int taken;   // packet bytes (data and CRC) taken so far
    uint16_t crc16;  // the packet CRC, or the last page check's
    uint8_t crc8;    // type 2: the check of the first page's header
    bool crc16_used;
    bool crc8_used;
};

// A device check in the running CRC-16: seeded and run over the bytes.
bool Crc16Checks(PacketRead &r, uint16_t seed, const uint8_t *bytes, int count) {
    r.crc16 = Crc16(bytes, count, seed);
    r.crc16_used = true;
    return Crc16Residue(r.crc16);
}

void StoreRunningCrcs(const PacketRead &r) {
    if (r.crc8_used) StoreCrc8(r.record, r.crc8);
    if (r.crc16_used) StoreCrc16(r.record, r.crc16);
}

// A redirected page: its replacement goes to buffer byte 0 (when the buffer
// has room for one byte) and the read stops with -10.
int16_t ReportRedirection(PacketRead &r, uint8_t redirection, int page) {
    if (r.max_length >= 1) r.buffer[0] = uint8_t(~redirection);
    r.record[sb::kLastPacketPage] = uint8_t(page);
    return kPageRedirected;
}

// Type 2 keeps the redirection bytes of its pages in status page 0.
int16_t CheckStatusRedirection(PacketRead &r, int page) {
    uint8_t status[kExtendedReadMax] = {0};
    int16_t got = ExtendedReadPageEntry(*r.call, kNoEntry, 0, status, 1);
    if (got <= 0) return got;
    int index = page + 1;
    if (index < kStatusPageBytes && status[index] != kNotRedirected) {
        if (r.max_length >= 1) r.buffer[0] = uint8_t(~status[index]);
        return kPageRedirected;
    }
    return BR_OK;
}

void AppendCommand(Transaction &t, const ReadLayout &layout, int page) {
    Append(t, layout.command);
    Append(t, PageAddressLow(page));
    if (layout.two_address_bytes) Append(t, PageAddressHigh(page));
    AppendClockIn(t, layout.header_clock_in);
}

bool EchoMatches(const uint8_t *at, int page) {
    return at[0] == PageAddressLow(page) && at[1] == PageAddressHigh(page);
}

// Checks of the first page of a fresh read; command_at is where the command
// byte stands in the transaction, page_at where the clocked-in page begins.
int16_t CheckFirstPage(PacketRead &r, const Transaction &t, int command_at, int page_at, int page) {
    const uint8_t *b = t.bytes;
    uint8_t header[kFramedHeaderBytes] = {r.layout.command, PageAddressLow(page), PageAddressHigh(page)};
    switch (r.type) {
    case kMemEprom:
        header[kCommandBytes] = b[command_at + kCommandBytes];  // the device's CRC-8
        r.crc8 = Crc8(header, kCommandBytes + 1, 0);
        r.crc8_used = true;
        if (r.crc8 != 0) return kCrcOrEchoWrong;
        if (!EchoMatches(b + command_at + 1, page)) return kCrcOrEchoWrong;
        return BR_OK;
    case kMemEpromStatusBitmap:
    case kMemEpromSwitch: {
        for (int i = 0; i < kFramedPage; ++i) header[kCommandBytes + i] = b[page_at + kFramedRedirection + i];
        if (!Crc16Checks(r, 0, header, kFramedHeaderBytes)) return kCrcOrEchoWrong;
        if (!EchoMatches(b + command_at + 1, page)) return kCrcOrEchoWrong;
        if (!Crc16Checks(r, 0, b + page_at + kFramedPage, kPageBytes + kCrc16Bytes)) return kCrcOrEchoWrong;
        uint8_t redirection = b[page_at + kFramedRedirection];
        if (redirection != kNotRedirected) return ReportRedirection(r, redirection, page);
        return BR_OK;
    }
    case kMemEepromSinglePage:
        return BR_OK;
    default:
        return EchoMatches(b + command_at + 1, page) ? BR_OK : kCrcOrEchoWrong;
    }
}

// Checks of a page streamed without a command (types 3 and 4 only). They
// leave the running CRC-16 carrying the packet CRC as it was.
int16_t CheckLaterPage(PacketRead &r, const Transaction &t, int page_at, int page) {
    if (!IsFramed(r.type)) return BR_OK;
    const uint8_t *b = t.bytes + page_at;
    if (!Crc16Residue(Crc16(b + kFramedRedirection, kFramedPage, 0))) return kCrcOrEchoWrong;
    if (b[kFramedRedirection] != kNotRedirected) return ReportRedirection(r, b[kFramedRedirection], page);
    if (!Crc16Residue(Crc16(b + kFramedPage, kPageBytes + kCrc16Bytes, 0))) return kCrcOrEchoWrong;
    return BR_OK;
}

// The first page starts the packet CRC with the page number and gives the
// length; returns the index of the first data byte, or a code (negative).
int TakeLength(PacketRead &r, const uint8_t *page_bytes, int page) {
    int at = 0;
    uint8_t first = page_bytes[at++];
    r.crc16 = Crc16Update(uint16_t(page), first);
    r.crc16_used = true;
    r.length = first;
    if (first == kLongLengthMark) {
        uint8_t second = page_bytes[at++];
        r.crc16 = Crc16Update(r.crc16, second);
        r.length = kLongLengthFrom + second;
    }
    if (r.length > kPacketMaxLength) return kTooLarge;
    if (r.length > r.max_length) return kPacketTooLong;
    return at;
}

// Runs the page's remaining bytes through the packet CRC, copying the data
// bytes; stops at the end of the page or of the packet.
void TakePageBytes(PacketRead &r, const uint8_t *page_bytes, int at) {
    int packet_bytes = r.length + kPacketCrcBytes;
    uint16_t crc = r.crc16;
    for (; at < kPageBytes && r.taken < packet_bytes; ++at) {
        crc = Crc16Update(crc, page_bytes[at]);
        if (r.taken < r.length) r.buffer[r.taken] = page_bytes[at];
        ++r.taken;
    }
    r.crc16 = crc;
}

// The pages of the packet from page on, each in one transfer: t holds the
// first page's selection and command (command_at >= 0) or nothing (the
// device streams on from the previous packet).
int16_t ReadPages(PacketRead &r, Transaction &t, int command_at, int page, int highest) {
    CallContext &c = *r.call;
    uint8_t *record = r.record;
    int current = page;
    for (;;) {
        int page_at = t.count;
        AppendClockIn(t, r.layout.page_clock_in);
        if (Transfer(c, t) < 0) return kTransferFailed;

        int16_t checked = command_at >= 0 ? CheckFirstPage(r, t, command_at, page_at, current)
                                          : CheckLaterPage(r, t, page_at, current);
        if (checked != BR_OK) return checked;
        // While a read of a type other than 3 and 4 is under way, none: a read
        // that fails there never allows a continuation.
        record[sb::kLastPacketPage] = IsFramed(r.type) ? uint8_t(current) : sb::kNoStreamPage;

        const uint8_t *page_bytes = t.bytes + page_at + r.layout.page_offset;
        int at = 0;
        if (r.length < 0) {
            at = TakeLength(r, page_bytes, current);
            if (at < 0) return int16_t(at);
        }
        TakePageBytes(r, page_bytes, at);
        if (r.taken == r.length + kPacketCrcBytes) {
            if (!Crc16Residue(r.crc16)) return kPacketCrcWrong;
            record[sb::kLastPacketPage] = uint8_t(current);
            return int16_t(r.length);
        }

        // The device streams the next page on without a new command.
        if (++current > highest) return kTooLarge;
        Clear(t);
        command_at = -1;
    }
}

}  // namespace

int16_t ReadPacket(CallContext &c, int16_t page, uint8_t *buffer, int16_t max_length) {
    int16_t begun = BeginCall(c, true);
    if (begun != BR_OK) return begun;
    if (!buffer) return kNotAllowed;
    uint8_t *record = c.record;

    uint8_t attributes[fam::kSize] = {0};
    if (CheckDevice(c, kCheckRead, attributes) != BR_OK) return kNoRom;
    uint8_t rom[kRomBytes];
    if (!CurrentRom(c, rom)) return kNoRom;
    int highest = attributes[fam::kHighestPage];
    if (page < 0 || page > highest) return kPageOutOfRange;

    PacketRead r = {&c, record, buffer, max_length, attributes[fam::kMemoryType], {}, -1, 0, 0, 0, false, false};
    // A type without packet pages (9) is refused only once the device is
    // selected, as every read selects it: under automatic overdrive that
    // selection also leaves the bus at overdrive.
    bool readable = ReadLayoutOf(r.type, &r.layout);

    // Inside a chain read the device is still streaming from the previous
    // packet's last page, so the next page comes without any command.
    bool continued = r.type != kMemEprom && record[sb::kLastPacketPage] == page - 1 && record[sb::kFollowOn] != 0;

    Transaction t;
    Clear(t);
    int command_at = -1;
    if (!continued) {
        if (r.type == kMemEprom) {
            int16_t status = CheckStatusRedirection(r, page);
            if (status != BR_OK) return status;
        }
        if (OpenSelected(c, attributes[fam::kOverdrive] != 0, rom, t) != BR_OK) return kNotSelected;
        command_at = t.count;
        AppendCommand(t, r.layout, page);
    }
    if (!readable) return kNoRom;  // before any byte of the read itself

    int16_t result = ReadPages(r, t, command_at, page, highest);
    StoreRunningCrcs(r);
    return result;
}

int16_t ReadPacketEntry(CallContext &c, int16_t substitute, int16_t page, uint8_t *buffer, int16_t max_length) {
    return EntryForCall<kSlot_VXReadPacket>(c, substitute, fallback::VXReadPacket, ReadPacket, page, buffer,
                                                 max_length);
}

namespace fallback {

int16_t VXReadPacket(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t max_length) {
    CallContext c = NewCall(handle, state);
    return ReadPacket(c, page, buffer, max_length);
}

}  // namespace fallback
}  // namespace brellin
