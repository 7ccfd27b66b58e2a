// PageRead, PageWrite, PageReadRaw and JobPutByte: a device page from the
// open job's copy, the page cache or the slot's packet entries, with the
// results the file system and the job work with.
#include "page/page_io.h"

#include "api/call_context.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "mem/fallbacks.h"
#include "mem/transaction.h"  // the packet layout: PacketPages
#include "page/job_page.h"
#include "page/page_cache.h"

#include <cstring>

namespace brellin {
namespace {

constexpr int kRedirectionsMax = 256;  // a longer chain (or a cycle) is refused
constexpr int kRawReadCalls = 4;       // extended reads tried while they answer -4
constexpr int kHighestPage = 255;      // page numbers are bytes on every device
constexpr int kRawImageSize = 32;      // a page image as PageReadRaw hands it out
// JobPutByte copies page bytes 1-29 from the image, so the read must deliver
// at least bytes 0-29.
constexpr int kImageBytesNeeded = jp::kPageByteBase + jp::kDataSize;
constexpr int16_t kSelectorDataPage = 0;
constexpr int16_t kSelectorStatusPage = 1;
constexpr uint8_t kUnprogrammed = 0xFF;
static_assert(kPacketMax == kCacheDataMax && kPacketMax == jp::kDataSize, "one packet size everywhere");
static_assert(kRawPageMax >= kImageBytesNeeded, "the image buffer holds what JobPutByte copies");

bool PageInRange(int16_t page) { return page >= 0 && page <= kHighestPage; }
uint8_t JobStatus(const uint8_t *record) { return record[jp::kStatus] & jp::kStatusMask; }

// --- result mappings for the file system ----------------------------------------

// The entries' codes are matched as codes: a sub-driver's entry gives them
// with the meanings of its contract.
int16_t MapReadFailure(int16_t r) {
    switch (r) {
    case BR_NO_SESSION: return r;
    case BR_EXISTS: return kDeviceCheckFailed;  // device CRC or echo wrong
    case BR_TOO_LARGE:
    case BR_NO_HANDLE:
    case BR_NO_SPACE: return kPageUnreadable;  // retried by the callers
    default: return kDriverFault;
    }
}

int16_t MapWriteFailure(int16_t r) {
    switch (r) {
    case BR_EXISTS: return kDeviceCheckFailed;
    case BR_NO_SESSION: return r;
    case BR_TOO_LARGE: return kWritesFailing;  // retried by the callers
    default: return kDriverFault;
    }
}

int16_t MapRawFailure(int16_t r) {
    switch (r) {
    case BR_NO_SESSION: return r;
    case BR_NO_ROM: return kRomUnreadable;
    case BR_EXISTS: return kDeviceCheckFailed;
    default: return kDriverFault;
    }
}

// --- PageRead ----------------------------------------------------------------------

int16_t CopyJobPacket(const uint8_t *record, uint8_t *buffer) {
    uint8_t length = record[jp::kLength];
    // The record is the caller's memory; a length the record cannot hold
    // means it is damaged, and must not drive the copy.
    if (length > jp::kDataSize) return kBadStructure;
    std::memcpy(buffer, record + jp::kData, length);
    return length;
}

// A result the device entry gave for a page, final for PageRead: cached and
// returned when it is a byte count, mapped when it is a failure.
int16_t FinishDeviceRead(const uint8_t *rom, uint8_t page, uint8_t space, const uint8_t *buffer, int16_t r) {
    if (r < 0) return MapReadFailure(r);
    // More than a packet's worth was never asked for; such an answer cannot
    // be handed on to a 29-byte buffer nor kept in the cache.
    if (r > kPacketMax) return kDriverFault;
    PageCacheStore(rom, page, buffer, uint8_t(uint8_t(r) | space));
    return r;
}

int16_t ReadStatusFromDevice(CallContext &c, const uint8_t *rom, uint8_t page, uint8_t *buffer) {
    if (!SlotEntry<kSlot_VXExtendedReadPage>(c.handle)) return kDriverFailed;
    int16_t r = ExtendedReadPageEntry(c, kDriverFailed, page, buffer, kSelectorStatusPage);
    return FinishDeviceRead(rom, page, kSpaceStatus, buffer, r);
}

int16_t ReadDataPacket(CallContext &c, const uint8_t *rom, uint8_t page, uint8_t *buffer, bool *redirected) {
    if (!SlotEntry<kSlot_VXReadPacket>(c.handle)) return kDriverFailed;
    int16_t r = ReadPacketEntry(c, kDriverFailed, page, buffer, kPacketMax);
    if (r == kPageRedirected) {  // buffer byte 0 names the new page
        PageCacheStore(rom, page, buffer, kCacheRedirectFlags);
        *redirected = true;
        return 0;
    }
    return FinishDeviceRead(rom, page, kSpaceData, buffer, r);
}

// A page answered without the bus: whatever device streams on the bus (one
// read before, perhaps another one) does not stream the page after this
// one, so the packet read must address the device afresh for it.
void EndReadStream(uint8_t *port_record) { port_record[sb::kLastPacketPage] = sb::kNoStreamPage; }

// One page of the walk: the job's copy, the cache or the device. Either
// returns the final result, or sets *redirected with the new page in
// buffer byte 0.
int16_t ReadOnePage(CallContext &c, const uint8_t *rom, uint8_t space, bool consult_job, uint8_t page,
                    uint8_t *buffer, bool *redirected) {
    uint8_t *port_record = c.record;
    if (consult_job) {
        const uint8_t *record = JobPageRecord(c.state, page);
        // A new packet, or a packet to be written in place (an add-only
        // page completed by its termination); exactly these statuses: a
        // record with the keep flag is not the page's content.
        uint8_t status = record[jp::kStatus];
        if (status == jp::kNewPacket || status == jp::kWrittenInPlace) {
            EndReadStream(port_record);
            return CopyJobPacket(record, buffer);
        }
    }
    uint8_t flags = 0;
    if (PageCacheLookup(rom, page, space, buffer, &flags) != kCacheNone) {
        EndReadStream(port_record);
        if (flags & kCacheRedirected) {
            *redirected = true;
            return 0;
        }
        return flags & kCacheLengthMask;
    }
    if (space == kSpaceStatus) return ReadStatusFromDevice(c, rom, page, buffer);
    return ReadDataPacket(c, rom, page, buffer, redirected);
}

// --- PageWrite ---------------------------------------------------------------------

int16_t RecordInJob(void *state, const uint8_t *rom, int16_t page, const uint8_t *data, int16_t length) {
    // A job page record holds one page's packet; a longer one cannot be
    // recorded, and cutting it would lose data silently.
    if (length > jp::kDataSize) return kTooLarge;
    uint8_t *record = JobPageRecord(state, page);
    record[jp::kStatus] = jp::kNewPacket;
    record[jp::kLength] = uint8_t(length);
    std::memcpy(record + jp::kData, data, size_t(length));
    // Later reads must see the job's copy, and after the job the device.
    PageCacheInvalidate(rom, uint8_t(page));
    return BR_OK;
}

// Drops the cached packets of every page a packet of length bytes written
// from page on covers: one page up to 29 bytes, more for the longer packets
// the slot's write lays over the following pages.
void InvalidateSpan(const uint8_t *rom, int16_t page, int16_t length) {
    PageCacheInvalidatePages(rom, page, page + mem::PacketPages(length) - 1);
}

int16_t WriteToDevice(CallContext &c, const uint8_t *rom, int16_t page, const uint8_t *data, int16_t length) {
    // The packet entries take a non-const buffer; a write only reads it.
    int16_t r = WritePacketEntry(c, kNoEntry, page, const_cast<uint8_t *>(data), length);
    if (r == length && length <= kCacheDataMax) {
        PageCacheStore(rom, uint8_t(page), data, uint8_t(length));
        return BR_OK;
    }
    // A longer packet cannot be kept; and a write that failed late (after
    // the copy, say) may have changed the pages: their cached packets can no
    // longer be trusted.
    InvalidateSpan(rom, page, length);
    return r == length ? int16_t(BR_OK) : MapWriteFailure(r);
}

// --- PageReadRaw and JobPutByte ---------------------------------------------------------

// The extended read of a data page, called again while it answers -4, at
// most kRawReadCalls calls in all. *missing is set when the entry cannot be
// called; otherwise the last answer is returned (-4 after the last retry).
int16_t ExtendedReadWithRetries(CallContext &c, int16_t page, uint8_t *buffer, bool *missing) {
    int16_t r = BR_TOO_LARGE;
    for (int call = 0; call < kRawReadCalls && r == BR_TOO_LARGE; ++call) {
        if (!SlotEntry<kSlot_VXExtendedReadPage>(c.handle)) {
            *missing = true;
            return kDriverFailed;
        }
        r = ExtendedReadPageEntry(c, kDriverFailed, page, buffer, kSelectorDataPage);
    }
    return r;
}

// The job's copy as a page image: the length byte and the CRC bytes read
// as unprogrammed.
void CopyJobImage(const uint8_t *record, uint8_t *buffer) {
    std::memset(buffer, kUnprogrammed, kRawImageSize);
    std::memcpy(buffer + 1, record + jp::kData, jp::kDataSize);
}

int16_t EnterPageIntoJob(CallContext &c, int16_t page, uint8_t *record) {
    uint8_t image[kRawPageMax];
    bool missing = false;
    int16_t r = ExtendedReadWithRetries(c, page, image, &missing);
    // Too short an answer would leave part of the copy unread.
    if (missing || r < kImageBytesNeeded) return kDeviceCheckFailed;
    std::memcpy(record + jp::kData, image + 1, jp::kDataSize);  // page bytes 1-29
    std::memset(record + jp::kChanged, 0, jp::kChangedSize);
    return BR_OK;
}

}  // namespace

int16_t PageRead(CallContext &c, uint8_t *buffer, uint8_t space, uint8_t *page) {
    if (!c.state || !buffer || !page) return kNoState;
    if (!PortRecord(c)) return kNoPortRecord;
    uint8_t rom[kRomSize];
    if (!CurrentRom(c, rom)) return kRomUnreadable;
    space = space ? kSpaceStatus : kSpaceData;
    // The job's copies are its own device's pages, never another's.
    bool consult_job = JobIsFor(c.state, rom) && space == kSpaceData;
    for (int redirections = 0;;) {
        bool redirected = false;
        int16_t r = ReadOnePage(c, rom, space, consult_job, *page, buffer, &redirected);
        if (!redirected) return r;
        *page = buffer[0];
        if (++redirections > kRedirectionsMax) return kTooManyRedirections;
    }
}

int16_t PageWrite(CallContext &c, const uint8_t *data, int16_t page, int16_t length) {
    if (!PortRecord(c)) return kNoPortRecord;
    if (!data) return kNoState;
    // A page beyond a byte must never be cut to another page's record or key.
    if (!PageInRange(page)) return kBeyondMemory;
    if (length < 0) return kTooLarge;
    uint8_t rom[kRomSize];
    if (!CurrentRom(c, rom)) return kRomUnreadable;
    if (JobIsOpen(c.state)) return RecordInJob(c.state, rom, page, data, length);
    return WriteToDevice(c, rom, page, data, length);
}

int16_t PageReadRaw(CallContext &c, uint8_t *buffer, int16_t page) {
    if (!c.state || !buffer) return kNoState;
    if (JobIsOpen(c.state) && PageInRange(page)) {
        const uint8_t *record = JobPageRecord(c.state, page);
        // The keep flag counts; the record is the page of the job's device only.
        uint8_t rom[kRomSize];
        if (record[jp::kStatus] != jp::kNotInJob && CurrentRom(c, rom) && JobIsFor(c.state, rom)) {
            CopyJobImage(record, buffer);
            return kRawImageSize;
        }
    }
    bool missing = false;
    int16_t r = ExtendedReadWithRetries(c, page, buffer, &missing);
    if (missing) return kDriverFailed;
    if (r == BR_TOO_LARGE) return kPageUnreadable;
    if (r > 0) return r;
    return MapRawFailure(r);
}

int16_t JobPutByte(CallContext &c, int16_t page, int16_t offset, uint8_t value, uint16_t mode) {
    void *state = c.state;
    if (!state) return kNoState;
    if (StateBytes(state)[sb::kJobActive] == 0) return BR_NO_JOB;
    if (!PageInRange(page)) return kBeyondMemory;
    // Offset 0 is the length byte and 30 on would reach the changed-byte
    // bits: only the packet bytes may be changed.
    if (offset < jp::kFirstPutOffset || offset > jp::kLastPutOffset) return kNotAllowed;
    uint8_t *record = JobPageRecord(state, page);
    if (JobStatus(record) == jp::kNotInJob) {
        int16_t r = EnterPageIntoJob(c, page, record);
        if (r != BR_OK) return r;
    }
    if (JobStatus(record) != jp::kChangedBytes && JobStatus(record) != jp::kWrittenInPlace)
        record[jp::kStatus] = jp::kChangedBytes;  // also clears the keep flag
    record[jp::kChanged + offset / 8] |= uint8_t(1u << (offset % 8));
    uint8_t &byte = record[jp::kPageByteBase + offset];
    byte = mode == 0 ? value : uint8_t(byte & value);
    return BR_OK;
}

int16_t PageRead(int32_t handle, void *state, uint8_t *buffer, uint8_t space, uint8_t *page) {
    CallContext c = NewCall(handle, state);
    return PageRead(c, buffer, space, page);
}

int16_t PageWrite(int32_t handle, void *state, const uint8_t *data, int16_t page, int16_t length) {
    CallContext c = NewCall(handle, state);
    return PageWrite(c, data, page, length);
}

int16_t PageReadRaw(int32_t handle, void *state, uint8_t *buffer, int16_t page) {
    CallContext c = NewCall(handle, state);
    return PageReadRaw(c, buffer, page);
}

int16_t JobPutByte(int32_t handle, void *state, int16_t page, int16_t offset, uint8_t value, uint16_t mode) {
    CallContext c = NewCall(handle, state);
    return JobPutByte(c, page, offset, value, mode);
}

}  // namespace brellin
