// Laying down an empty file system, and making and removing directories.
#include "api/family.h"
#include "brellin.h"
#include "api/device_check.h"
#include "api/status.h"
#include "fs/fs_internal.h"
#include "fs/fs_services.h"

#include <cstring>

using namespace brellin;
using namespace brellin::fs;

namespace {

constexpr uint8_t kModeMake = 0;
constexpr uint8_t kModeRemove = 1;

// The root of a device that keeps the bitmap in its control entry: only
// page 0 in use.
constexpr uint8_t kSmallRoot[] = {ctl::kMarker0, ctl::kMarker1, ctl::kBitmapInEntry, 0x01, 0x00, 0x00, 0x00, 0x00};

int16_t WriteBytes(CallContext &c, int page, const uint8_t *data, int length) {
    return PageWriteRetry(c, data, page, length);
}

// The bitmap file of a newly formatted device: pages 0, F and (for two
// pages) F + 1 in use.
int16_t WriteNewBitmapFile(CallContext &c, int highest, int first, int pages, const uint8_t *bitmap) {
    int bytes = BitmapBytes(highest);
    uint8_t packet[kPacketMax] = {0};
    if (pages == 1) {
        std::memcpy(packet, bitmap, size_t(bytes));
        packet[bytes] = 0;
        return WriteBytes(c, first, packet, bytes + 1);
    }
    std::memcpy(packet, bitmap, kContentPerPage);
    packet[kContentPerPage] = uint8_t(first + 1);
    int16_t r = WriteBytes(c, first, packet, kPacketMax);
    if (r != BR_OK) return r;
    int rest = bytes - kContentPerPage;
    std::memset(packet, 0, sizeof packet);
    std::memcpy(packet, bitmap + kContentPerPage, size_t(rest));
    packet[rest] = 0;
    // A failed second page would leave a root naming a broken bitmap: the
    // format stops here, the root still empty.
    return WriteBytes(c, first + 1, packet, rest + 1);
}

// EPROM devices: only pages whose writes the job still holds can become
// free again; page 0 stays used.
void ReleaseJobPages(CallContext &c, uint8_t *bitmap) {
    ReadBitmap(c, bitmap);
    for (int p = 0; p < kPageCountMax; ++p) MarkPage(c, uint8_t(p), 0, bitmap);
    MarkPage(c, kRootPage, 1, bitmap);
    WriteBitmap(c, bitmap);
}

int16_t Format(CallContext &c, uint8_t *record) {
    uint8_t attributes[fam::kSize] = {0};
    int16_t r = CheckDevice(c, kCheckWrite, attributes);
    if (r != BR_OK) return r;
    record[sb::kDirDepth] = 0;
    const int highest = attributes[fam::kHighestPage];
    const int type = attributes[fam::kMemoryType];
    const int first = attributes[fam::kBitmapPage];
    const bool rewritable = IsRewritableType(type);
    if (rewritable && highest <= kBitmapInEntryMaxPage)
        return WriteBytes(c, kRootPage, kSmallRoot, sizeof kSmallRoot);

    int bytes = BitmapBytes(highest);
    // Pages of the bitmap area: the bitmap file's, or the status pages'.
    int pages = rewritable ? (TwoPageBitmapFile(highest) ? 2 : 1)
                           : (bytes + kStatusPageBytes - 1) / kStatusPageBytes;
    // The root control entry naming the bitmap area, and a continuation 0.
    uint8_t root[kRecordSize + 1] = {ctl::kMarker0, ctl::kMarker1};
    root[ctl::kBitmapAreaPage] = uint8_t(first);
    root[ctl::kBitmapAreaPages] = uint8_t(pages);
    // Local bitmap: 32 bytes and room to spare, cleared.
    uint8_t bitmap[kBitmapSize + 2] = {0};
    SetBit(bitmap, kRootPage);
    if (rewritable) {
        for (int k = 0; k < pages; ++k) SetBit(bitmap, first + k);
    }
    // Until the last write the device has no valid root: an interruption
    // leaves a device that reports -3 until formatted again, never a root
    // naming a half-written bitmap.
    r = WriteBytes(c, kRootPage, root, 0);
    if (r != BR_OK) return r;
    if (rewritable) {
        r = WriteNewBitmapFile(c, highest, first, pages, bitmap);
        if (r != BR_OK) return r;
    } else {
        ReleaseJobPages(c, bitmap);
    }
    return WriteBytes(c, kRootPage, root, sizeof root);
}

void FillDirectoryRecord(uint8_t *rec, const uint8_t *name) {
    std::memset(rec, 0, ofr::kSize);
    std::memcpy(rec + ofr::kName, name, kNameSize);
    rec[ofr::kExtension] = kExtSubdirectory;
    rec[ofr::kMode] = ofr::kModeWrite;
}

int16_t MakeDirectory(CallContext &c, uint8_t *record, int first_page, const uint8_t *name) {
    int depth = record[sb::kDirDepth];
    if (depth >= kMaxDepth) return BR_TOO_DEEP;
    uint8_t *rec = OpenFileRecord(record, kDirectoryHandle);
    FillDirectoryRecord(rec, name);
    if (FindDirEntry(c, uint8_t(first_page), rec) >= 0) return kNameExists;
    // The search fills facts only on a match; the new directory starts blank.
    FillDirectoryRecord(rec, name);
    uint8_t control[kRecordSize] = {ctl::kMarker0, ctl::kMarker1};
    if (depth > 0) {
        const uint8_t *level = PathLevel(record, depth - 1);
        std::memcpy(control + ctl::kParentName, level + lvl::kName, kNameSize);
        control[ctl::kParentPage] = level[lvl::kFirstPage];
    } else {
        std::memcpy(control + ctl::kParentName, kRootName, kNameSize);
        control[ctl::kParentPage] = kRootPage;
    }
    record[sb::kDirFlag] = 1;
    int16_t r = WriteFileCall(c, kDirectoryHandle, control, kRecordSize);
    record[sb::kDirFlag] = 0;
    return r < 0 ? r : BR_OK;
}

int16_t RemoveDirectory(CallContext &c, uint8_t *record, int first_page, const uint8_t *name) {
    uint8_t *rec = OpenFileRecord(record, kDirectoryHandle);
    FillDirectoryRecord(rec, name);
    int16_t r = FindDirEntry(c, uint8_t(first_page), rec);
    if (r < 0) return r;
    Packet p;
    r = ReadPagePacket(c, rec[ofr::kStartPage], &p);
    if (r < 0) return r;
    // Empty: the control entry alone, and no further page.
    if (p.length != kRecordSize + 1 || Continuation(p) != 0) return BR_DIR_NOT_EMPTY;
    record[sb::kDirFlag] = 1;
    r = DeleteEntry(c, rec);
    record[sb::kDirFlag] = 0;
    return r < 0 ? r : BR_OK;
}

}  // namespace

extern "C" {

int16_t VXFormat(int32_t handle, void *state) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    return Format(c, c.record);
}

int16_t VXDirectoryMR(int32_t handle, void *state, uint16_t mode, uint8_t *name) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    if (!PortReady(c)) return kDriverFailed;
    if (!name || !CheckFileName(name)) return kBadName;
    int16_t first_page = CurrentDirPage(c);
    if (first_page < 0) return first_page;
    if (mode == kModeMake) return MakeDirectory(c, c.record, first_page, name);
    if (mode == kModeRemove) return RemoveDirectory(c, c.record, first_page, name);
    return kNotAllowed;
}

}  // extern "C"
