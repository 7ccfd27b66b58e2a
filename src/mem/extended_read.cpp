// Extended page read: one whole page of the current device as raw bytes, with
// what the device reports about it, every byte checked by the device's CRC.
#include "api/crc.h"
#include "api/device_check.h"
#include "api/family.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "mem/fallbacks.h"
#include "mem/transaction.h"

#include <cstring>

namespace brellin {
namespace {

using namespace mem;

// How the device protects what it sends.
enum class Protection {
    kCrc8Split,   // CRC-8 of command and address, then CRC-8 of the bytes (type 2)
    kCrc16Split,  // CRC-16 of command, address and redirection byte, then of the page (types 3, 4)
    kCrc16Whole,  // one CRC-16 over command, address, bytes
};

// The read of one space of one memory type.
//  header: command and two address bytes, then (kCrc8Split) the device's CRC-8
//  of them, or (redirection) the redirection byte and its CRC-16; then the
//  body bytes, their CRC (1 or 2 bytes) and bytes clocked in but not used.
struct ExtendedRead {
    uint8_t command;
    uint8_t address[kCommandBytes - 1];
    Protection protection;
    bool redirection;  // types 3, 4 data: the page's redirection byte leads
    bool echo;         // the device echoes the address
    int body;          // bytes handed out
    int trailing;      // bytes clocked in after the CRC and not used
};

constexpr int kRedirectionFrame = 3;  // redirection byte and its CRC-16

int CrcBytes(Protection p) { return p == Protection::kCrc8Split ? 1 : kCrc16Bytes; }
int HeaderClockIn(const ExtendedRead &x) {
    if (x.protection == Protection::kCrc8Split) return 1;
    return x.redirection ? kRedirectionFrame : 0;
}

// The read for the memory type and space; false when the device has no such
// read.
bool ExtendedReadOf(int32_t handle, int type, bool status, int page, ExtendedRead *x) {
    uint8_t a0 = PageAddressLow(page), a1 = PageAddressHigh(page);
    uint8_t s0 = StatusAddressLow(page), s1 = StatusAddressHigh(page);
    if (status) {
        // Only the EPROM kinds have a status memory.
        if (!IsEpromType(type)) return false;
        Protection p = type == kMemEprom ? Protection::kCrc8Split : Protection::kCrc16Whole;
        *x = {kReadStatus, {s0, s1}, p, false, true, kStatusPageBytes, 0};
        return true;
    }
    switch (type) {
    case kMemEprom:
        *x = {kReadPageCrc8, {a0, a1}, Protection::kCrc8Split, false, true, kPageBytes, 0};
        return true;
    case kMemEpromStatusBitmap:
    case kMemEpromSwitch:
        *x = {kReadPageCrc16, {a0, a1}, Protection::kCrc16Split, true, true, kPageBytes, 0};
        return true;
    case kMemNvramCounters:
        *x = {kReadPageCrc16, {a0, a1}, Protection::kCrc16Whole, false, false, kCounterPageBytes, 0};
        return true;
    case kMemAuthentication: {
        int trailing = BusSpeed(handle) == net::kSpeedNormal ? kTrailingNormal : kTrailingOverdrive;
        *x = {kReadPageCrc16, {a0, a1}, Protection::kCrc16Whole, false, false, kCounterPageBytes, trailing};
        return true;
    }
    case kMemLogger:
        *x = {kReadPageCrc16, {a0, a1}, Protection::kCrc16Whole, false, false, kPageBytes, 0};
        return true;
    case kMemConverter:
        *x = {kReadRegisters, {uint8_t((page * kStatusPageBytes) & 0xFF), 0}, Protection::kCrc16Whole, false, false,
              kStatusPageBytes, 0};
        return true;
    default:
        return false;
    }
}

// The highest page the read accepts.
int PageBound(const uint8_t *attributes, int type, int16_t selector) {
    constexpr int kLoggerPages = 255;  // type 8 reads its whole memory, also beyond the data pages
    if (type == kMemLogger) return kLoggerPages;
    return selector == 1 ? attributes[fam::kHighestStatus] : attributes[fam::kHighestPage];
}

// The device's checks, in order: the header's CRC (split protection) or the
// CRC over everything, the address echo, then the body's CRC. The checks run
// in the port record's running CRC (CRC-8 for type 2, else CRC-16), which
// holds the last check's value afterwards.
int16_t CheckDeviceCrcs(const ExtendedRead &x, const uint8_t *b, uint16_t *crc) {
    // b: command and address as received, then the header clock-in.
    const uint8_t sent[kCommandBytes] = {x.command, x.address[0], x.address[1]};
    int header_in = HeaderClockIn(x);
    const uint8_t *body = b + kCommandBytes + header_in;
    int body_and_crc = x.body + CrcBytes(x.protection);

    if (x.protection == Protection::kCrc8Split) {
        *crc = Crc8(b + kCommandBytes, 1, Crc8(sent, kCommandBytes, 0));
        if (*crc != 0) return kCrcOrEchoWrong;
    } else {
        int covered = x.protection == Protection::kCrc16Split ? header_in : header_in + body_and_crc;
        *crc = Crc16(b + kCommandBytes, covered, Crc16(sent, kCommandBytes, 0));
        if (!Crc16Residue(*crc)) return kCrcOrEchoWrong;
    }
    if (x.echo && (b[1] != x.address[0] || b[2] != x.address[1])) return kCrcOrEchoWrong;
    if (x.protection == Protection::kCrc8Split) {
        *crc = Crc8(body, body_and_crc, 0);
        if (*crc != 0) return kCrcOrEchoWrong;
    }
    if (x.protection == Protection::kCrc16Split) {
        *crc = Crc16(body, body_and_crc, 0);
        if (!Crc16Residue(*crc)) return kCrcOrEchoWrong;
    }
    return BR_OK;
}

int16_t CheckExtendedRead(uint8_t *record, const ExtendedRead &x, const uint8_t *b) {
    uint16_t crc = 0;
    int16_t r = CheckDeviceCrcs(x, b, &crc);
    if (x.protection == Protection::kCrc8Split) StoreCrc8(record, uint8_t(crc));
    else StoreCrc16(record, crc);
    return r;
}

}  // namespace

int16_t ExtendedReadPage(CallContext &c, int16_t page, uint8_t *buffer, int16_t selector) {
    int16_t begun = BeginCall(c, true);
    if (begun != BR_OK) return begun;
    if (!buffer) return kNotAllowed;

    uint8_t attributes[fam::kSize] = {0};
    if (FamilySpec(c, attributes) != BR_OK) return kNoRom;
    uint8_t rom[kRomBytes];
    if (!CurrentRom(c, rom)) return kNoRom;
    uint8_t checked[fam::kSize] = {0};
    if (CheckDevice(c, kCheckRead, checked) != BR_OK) return kNoRom;

    int type = attributes[fam::kMemoryType];
    bool readable = type == kMemEprom || type == kMemEpromStatusBitmap || type == kMemEpromSwitch ||
                    type == kMemNvramCounters || type == kMemLogger || type == kMemConverter ||
                    type == kMemAuthentication;
    if (!readable) return kNoRom;
    if (page < 0 || page > PageBound(attributes, type, selector)) return kPageOutOfRange;

    Transaction t;
    if (OpenSelected(c, attributes[fam::kOverdrive] != 0, rom, t) != BR_OK) return kNotSelected;
    ExtendedRead x;
    if (!ExtendedReadOf(c.handle, type, selector != 0, page, &x)) return kNoRom;
    int command_at = t.count;
    Append(t, x.command);
    AppendBytes(t, x.address, kCommandBytes - 1);
    AppendClockIn(t, HeaderClockIn(x) + x.body + CrcBytes(x.protection) + x.trailing);
    int16_t sent = Transfer(c, t);
    if (sent < 0) return sent;

    const uint8_t *b = t.bytes + command_at;
    int16_t ok = CheckExtendedRead(c.record, x, b);
    if (ok != BR_OK) return ok;
    std::memcpy(buffer, b + kCommandBytes + HeaderClockIn(x), size_t(x.body));
    if (selector == 0 && IsEpromType(type)) buffer[kRedirectionReport] = x.redirection ? uint8_t(~b[kCommandBytes]) : 0;
    return int16_t(x.body);
}

int16_t ExtendedReadPageEntry(CallContext &c, int16_t substitute, int16_t page, uint8_t *buffer, int16_t selector) {
    return EntryForCall<kSlot_VXExtendedReadPage>(c, substitute, fallback::VXExtendedReadPage, ExtendedReadPage,
                                                       page, buffer, selector);
}

namespace fallback {

int16_t VXExtendedReadPage(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t selector) {
    CallContext c = NewCall(handle, state);
    return ExtendedReadPage(c, page, buffer, selector);
}

}  // namespace fallback
}  // namespace brellin
