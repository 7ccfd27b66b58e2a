// Reading and writing page chains, resumably: the position of a chain read
// and of a chain write lives in the port record, so a call that stopped on a
// failed page carries on from that page.
#include "api/family.h"
#include "api/status.h"
#include "brellin.h"
#include "fs/fs_internal.h"
#include "fs/fs_services.h"
#include "page/page_io.h"

#include <cstring>

namespace brellin {
namespace fs {
namespace {

constexpr uint8_t kChainAttempts = 3;  // failures in a row allowed per page

bool ReadFailureIsFinal(int16_t r) { return r == BR_PORT_NOT_READY || r == BR_DRIVER || r == BR_NO_SESSION; }

// After a page read failed: one attempt fewer; the position still names the
// page, so the next call without restart reads it again.
int16_t CountFailedAttempt(uint8_t *record) {
    uint8_t left = record[sb::kReadAttemptsLeft];
    if (left > 0) --left;
    record[sb::kReadAttemptsLeft] = left;
    return left > 0 ? kChainRetry : kPageUnreadable;
}

// Frees a page of the chain being read in the caller's bitmap where the
// device allows it.
void FreeChainPage(CallContext &c, const DeviceFacts &f, uint8_t page, uint8_t *bitmap,
                   bool free_pending) {
    if (IsRewritableType(f.memory_type)) {
        MarkPage(c, page, 0, bitmap);
        return;
    }
    if (free_pending && JobIsOpen(c.state) &&
        PendingOrdinaryWrite(JobPageRecord(c.state, page)[jp::kStatus])) {
        MarkPage(c, page, 0, bitmap);
    }
}

int16_t FinishRead(uint8_t *record, int16_t result) {
    record[sb::kFollowOn] = 0;
    return result;
}

}  // namespace

int16_t ReadChain(CallContext &c, uint8_t *buffer, uint8_t start_page, bool restart,
                  uint16_t length, uint8_t *bitmap, bool free_pending) {
    uint8_t *record = PortRecord(c);
    if (!record) return kNoPortRecord;
    DeviceFacts f;
    if (!GetDeviceFacts(c, &f)) return kNoDevice;
    if (restart) {
        Put16(record + sb::kBytesRead, 0);
        record[sb::kChainReadPosition] = start_page;
        record[sb::kReadAttemptsLeft] = kChainAttempts;
    }
    const bool copying = length != kChainNoCopy;
    // No chain on the device can hold more content than all its pages; a
    // chain that goes on longer loops.
    const int content_limit = (f.highest_page + 1) * kContentPerPage;
    for (int reads = 0; reads <= f.highest_page; ++reads) {
        if (record[sb::kChainReadPosition] > f.highest_page) return FinishRead(record, kBadStructure);
        uint8_t packet[kPacketMax] = {0};
        record[sb::kFollowOn] = reads > 0 ? 1 : 0;
        int16_t r = PageRead(c, packet, kSpaceData, record + sb::kChainReadPosition);
        if (ReadFailureIsFinal(r)) return FinishRead(record, r);
        if (r < 1 || r > kPacketMax) return FinishRead(record, CountFailedAttempt(record));
        record[sb::kReadAttemptsLeft] = kChainAttempts;
        int delivered = Get16(record + sb::kBytesRead);
        int content = r - 1;
        if (delivered + content > content_limit) return FinishRead(record, kBadStructure);
        if (copying) {
            if (delivered + content > length) return FinishRead(record, kTooLarge);
            if (content > 0) std::memcpy(buffer + delivered, packet, size_t(content));
        }
        delivered += content;
        Put16(record + sb::kBytesRead, uint16_t(delivered));
        FreeChainPage(c, f, record[sb::kChainReadPosition], bitmap, free_pending);
        uint8_t next = packet[r - 1];
        if (next == 0) return FinishRead(record, int16_t(delivered));
        record[sb::kChainReadPosition] = next;
    }
    return FinishRead(record, kBadStructure);
}

int16_t ReadChainRetrying(CallContext &c, uint8_t *buffer, uint8_t start_page, uint16_t length,
                          uint8_t *bitmap, bool free_pending) {
    int16_t r = ReadChain(c, buffer, start_page, true, length, bitmap, free_pending);
    // Every further call follows a failed read, and a page fails at most
    // twice before its third failure ends the read: a chain of at most 256
    // pages never needs more calls than these. Without the bound, a chain
    // that loops through empty pages on a bus that fails now and then could
    // be walked for ever, each call starting its own page count afresh.
    constexpr int kCallsMax = kPageCountMax * kChainAttempts;
    for (int calls = 1; r == kChainRetry; ++calls) {
        if (calls > kCallsMax) return kBadStructure;
        r = ReadChain(c, buffer, start_page, false, length, bitmap, free_pending);
    }
    return r;
}

int16_t WriteChain(CallContext &c, const uint8_t *data, int16_t length, bool restart,
                   uint8_t *bitmap) {
    uint8_t *record = PortRecord(c);
    if (!record) return kNoPortRecord;
    DeviceFacts f;
    if (!GetDeviceFacts(c, &f)) return kNoDevice;
    if (length < 0) return kNotAllowed;
    if (restart) record[sb::kChainWritePosition] = 0;
    const int pages = ChainPages(length);
    if (pages > kPageCountMax) return kNoSpace;
    while (record[sb::kChainWritePosition] < pages) {
        int k = record[sb::kChainWritePosition];
        int offset = kContentPerPage * k;
        int size = length - offset < kContentPerPage ? length - offset : kContentPerPage;
        bool last = k == pages - 1;
        int page = LowestFreePage(bitmap, f.highest_page);
        if (page < 0) return kNoSpace;
        int next = last ? 0 : LowestFreePage(bitmap, f.highest_page, page + 1);
        if (next < 0) return kNoSpace;
        uint8_t packet[kPacketMax];
        if (size > 0) std::memcpy(packet, data + offset, size_t(size));
        packet[size] = uint8_t(next);
        int16_t r = PageWrite(c, packet, int16_t(page), int16_t(size + 1));
        if (r != BR_OK) return r;
        MarkPage(c, uint8_t(page), 1, bitmap);
        record[sb::kChainWritePosition] = uint8_t(k + 1);
    }
    return BR_OK;
}

}  // namespace fs
}  // namespace brellin
