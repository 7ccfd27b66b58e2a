// The page bitmap: where it lives on each kind of device, and the changes
// EPROM devices allow.
//
// Bitmap places:
//  directly writable, at most 33 pages   bytes 3-6 of the root control entry
//  directly writable, more than 33 pages bitmap file from page F (root byte 5):
//                                        one page (B bytes + continuation 0)
//                                        below 224, else two (28 bytes +
//                                        next page, then the rest + 0)
//  memory type 3                         status pages F.. : complement of the
//                                        status bytes, 8 bitmap bytes a page
//  memory types 2 and 4                  complement of the high nibble of
//                                        status page 0's first byte
//  any EPROM device with an open job     the job's working bitmap
#include "api/family.h"
#include "api/status.h"
#include "brellin.h"
#include "fs/fs_internal.h"
#include "fs/fs_services.h"

#include <cstring>

namespace brellin {
namespace fs {
namespace {

constexpr int kStatusNibbleShift = 4;     // types 2/4: page-use bits 4-7
constexpr uint8_t kNibbleMask = 0x0F;

// Bytes of the bitmap the root control entry can carry (pages 0-31).
int BytesInEntry(int highest_page) {
    int b = BitmapBytes(highest_page);
    return b < ctl::kBitmapBytesInEntry ? b : ctl::kBitmapBytesInEntry;
}

// Reads the root page and checks its control entry.
int16_t ReadRoot(CallContext &c, Packet *root) {
    int16_t r = ReadPagePacket(c, kRootPage, root);
    if (r < 0) return r;
    if (!BeginsControlEntry(*root) || root->length < kRecordSize) return kBadStructure;
    return BR_OK;
}

// The bitmap file's first page as the root names it; it must lie on the
// device and not be the root itself.
int16_t BitmapFilePage(const Packet &root, const DeviceFacts &f) {
    int page = root.data[ctl::kBitmapAreaPage];
    if (page == kRootPage || page > f.highest_page) return kBadStructure;
    return int16_t(page);
}

// The follow-on page named by a bitmap file's first page.
int16_t SecondBitmapPage(const Packet &first, const DeviceFacts &f) {
    int page = Continuation(first);
    if (page == kRootPage || page > f.highest_page) return kBadStructure;
    return int16_t(page);
}

int16_t ReadEntryBitmap(const Packet &root, const DeviceFacts &f, uint8_t *out) {
    if (f.highest_page > kBitmapInEntryMaxPage) return kBadStructure;
    std::memset(out, 0, size_t(root.length));
    int n = BytesInEntry(f.highest_page);
    std::memcpy(out, root.data + ctl::kBitmap, size_t(n));
    // Page 32 has no bit in the entry: report it used so that it is never
    // given out.
    if (BitmapBytes(f.highest_page) > n) out[n] = 0xFF;
    return BR_OK;
}

int16_t ReadBitmapFile(CallContext &c, const Packet &root, const DeviceFacts &f, uint8_t *out) {
    int16_t first = BitmapFilePage(root, f);
    if (first < 0) return first;
    int bytes = BitmapBytes(f.highest_page);
    Packet p;
    int16_t r = ReadPagePacket(c, first, &p);
    if (r < 0) return r;
    if (!TwoPageBitmapFile(f.highest_page)) {
        if (p.length - 1 != bytes || Continuation(p) != 0) return kBadStructure;
        std::memcpy(out, p.data, size_t(bytes));
        return BR_OK;
    }
    if (p.length != kPacketMax || Continuation(p) == 0) return kBadStructure;
    int16_t second = SecondBitmapPage(p, f);
    if (second < 0) return second;
    std::memcpy(out, p.data, kContentPerPage);
    Packet q;
    r = ReadPagePacket(c, second, &q);
    if (r < 0) return r;
    if (q.length + kContentPerPage - 1 != bytes || Continuation(q) != 0) return kBadStructure;
    std::memcpy(out + kContentPerPage, q.data, size_t(q.length - 1));
    return BR_OK;
}

// The open job's bitmap stands for the device's only when the job is this
// device's: a listing of another EPROM device must not show the job's pages.
bool JobCoversDevice(CallContext &c) {
    uint8_t rom[8];
    return JobIsOpen(c.state) && CurrentRom(c, rom) && JobIsFor(c.state, rom);
}

int16_t ReadStatusBitmap(CallContext &c, const DeviceFacts &f, uint8_t *out) {
    const uint8_t *s = StateBytes(c.state);
    int bytes = BitmapBytes(f.highest_page);
    if (JobCoversDevice(c)) {
        std::memcpy(out, s + sb::kJobBitmap, size_t(bytes));
        return BR_OK;
    }
    int pages = (bytes + kStatusPageBytes - 1) / kStatusPageBytes;
    for (int k = 0; k < pages; ++k) {
        uint8_t status[kStatusPageBytes];
        int16_t r = ReadStatusPage(c, f.bitmap_page + k, status);
        if (r < 0) return r;
        // Bytes up to B itself are taken, as the device's layout has always
        // been read; the buffer is 32 bytes, so 8k + j stays inside it.
        for (int j = 0; j < kStatusPageBytes && j <= bytes; ++j) {
            int at = kStatusPageBytes * k + j;
            if (at < kBitmapSize) out[at] = uint8_t(~status[j]);
        }
    }
    return BR_OK;
}

int16_t ReadNibbleBitmap(CallContext &c, uint8_t *out) {
    const uint8_t *s = StateBytes(c.state);
    if (JobCoversDevice(c)) {
        out[0] = s[sb::kJobBitmap];
        return BR_OK;
    }
    uint8_t status[kStatusPageBytes];
    int16_t r = ReadStatusPage(c, 0, status);
    if (r < 0) return r;
    out[0] = uint8_t(~(status[0] >> kStatusNibbleShift) & kNibbleMask);
    return BR_OK;
}

int16_t WriteEntryBitmap(CallContext &c, Packet &root, const DeviceFacts &f,
                         const uint8_t *bitmap) {
    if (f.highest_page > kBitmapInEntryMaxPage) return kBadStructure;
    std::memset(root.data + ctl::kBitmap, 0, ctl::kBitmapBytesInEntry);
    std::memcpy(root.data + ctl::kBitmap, bitmap, size_t(BytesInEntry(f.highest_page)));
    return WritePagePacket(c, kRootPage, root);
}

int16_t WriteBitmapFile(CallContext &c, const Packet &root, const DeviceFacts &f,
                        const uint8_t *bitmap) {
    int16_t target = BitmapFilePage(root, f);
    if (target < 0) return target;
    int bytes = BitmapBytes(f.highest_page);
    Packet out;
    if (!TwoPageBitmapFile(f.highest_page)) {
        std::memcpy(out.data, bitmap, size_t(bytes));
        out.data[bytes] = 0;
        out.length = bytes + 1;
        return WritePagePacket(c, target, out);
    }
    Packet first;
    int16_t r = ReadPagePacket(c, target, &first);
    if (r < 0) return r;
    if (first.length != kPacketMax) return kBadStructure;
    int16_t second = SecondBitmapPage(first, f);
    if (second < 0) return second;
    // The first page is rewritten only when its bytes change.
    if (std::memcmp(first.data, bitmap, kContentPerPage) != 0) {
        std::memcpy(first.data, bitmap, kContentPerPage);
        r = WritePagePacket(c, target, first);
        if (r < 0) return r;
    }
    int rest = bytes - kContentPerPage;
    std::memcpy(out.data, bitmap + kContentPerPage, size_t(rest));
    out.data[rest] = 0;
    out.length = rest + 1;
    return WritePagePacket(c, second, out);
}

// EPROM devices: the bitmap goes into the job; a page whose bit is now clear
// loses any write the job still holds for it.
int16_t WriteJobBitmap(void *state, const DeviceFacts &f, const uint8_t *bitmap) {
    uint8_t *s = StateBytes(state);
    if (!JobIsOpen(s)) return BR_NO_JOB;
    int bytes = BitmapBytes(f.highest_page);
    for (int b = 0; b < bytes; ++b) {
        s[sb::kJobBitmap + b] = bitmap[b];
        for (int j = 0; j < 8; ++j) {
            if (!((bitmap[b] >> j) & 1)) JobPageRecord(state, 8 * b + j)[jp::kStatus] = jp::kNotInJob;
        }
    }
    return BR_OK;
}

}  // namespace

int16_t ReadStatusPage(CallContext &c, int page, uint8_t *status) {
    uint8_t buffer[kPacketMax] = {0};
    uint8_t number = uint8_t(page);
    int16_t r = PageReadRetry(c, buffer, kSpaceStatus, &number);
    if (r < 0) return r;
    // Anything but a whole status page would leave bytes unread.
    if (r != kStatusPageBytes) return kBadStructure;
    std::memcpy(status, buffer, kStatusPageBytes);
    return BR_OK;
}

int16_t ReadBitmap(CallContext &c, uint8_t *bitmap) {
    if (!PortRecord(c)) return kNoPortRecord;
    DeviceFacts f;
    if (!GetDeviceFacts(c, &f)) return kNoDevice;
    if (IsRewritableType(f.memory_type)) {
        Packet root;
        int16_t r = ReadRoot(c, &root);
        if (r < 0) return r;
        if (root.data[ctl::kFlags] & ctl::kBitmapInEntry) return ReadEntryBitmap(root, f, bitmap);
        return ReadBitmapFile(c, root, f, bitmap);
    }
    if (f.memory_type == kMemEpromStatusBitmap) return ReadStatusBitmap(c, f, bitmap);
    if (f.memory_type == kMemEprom || f.memory_type == kMemEpromSwitch) return ReadNibbleBitmap(c, bitmap);
    return kNoDevice;
}

int16_t WriteBitmap(CallContext &c, const uint8_t *bitmap) {
    if (!PortRecord(c)) return kNoPortRecord;
    DeviceFacts f;
    if (!GetDeviceFacts(c, &f)) return kNoDevice;
    // Single-page devices (type 5) are directly writable like the others.
    if (IsRewritableType(f.memory_type)) {
        Packet root;
        int16_t r = ReadRoot(c, &root);
        if (r < 0) return r;
        if (root.data[ctl::kFlags] & ctl::kBitmapInEntry) return WriteEntryBitmap(c, root, f, bitmap);
        return WriteBitmapFile(c, root, f, bitmap);
    }
    if (IsEpromType(f.memory_type)) return WriteJobBitmap(c.state, f, bitmap);
    return kNoDevice;
}

int16_t MarkPage(CallContext &c, uint8_t page, uint8_t used, uint8_t *bitmap) {
    if (!PortRecord(c)) return kNoPortRecord;
    DeviceFacts f;
    if (!GetDeviceFacts(c, &f)) return kNoDevice;
    if (page > f.highest_page) return BR_NONE;
    if (used) {
        SetBit(bitmap, page);
        return BR_OK;
    }
    const uint8_t clear = uint8_t(~(1 << (page & 7)));
    if (!IsEpromType(f.memory_type)) {
        bitmap[page >> 3] &= clear;
        return BR_OK;
    }
    // A programmed EPROM page stays used; only a write the job still holds
    // can be taken back.
    uint8_t *record = JobPageRecord(c.state, page);
    if (JobIsOpen(c.state) && PendingOrdinaryWrite(record[jp::kStatus])) {
        bitmap[page >> 3] &= clear;
        record[jp::kStatus] = jp::kNotInJob;
    }
    return BR_OK;
}

int16_t FreeBytes(CallContext &c, const uint8_t *bitmap) {
    if (!PortRecord(c)) return kNoPortRecord;
    DeviceFacts f;
    if (!GetDeviceFacts(c, &f)) return kNoDevice;
    int free_pages = 0;
    for (int p = 0; p <= f.highest_page; ++p) {
        if (!BitUsed(bitmap, p)) ++free_pages;
    }
    return int16_t(kContentPerPage * free_pages);
}

}  // namespace fs
}  // namespace brellin
