// Creating and writing files.
//
// A file becomes part of the structure only with the last device write:
//  1. the data pages, in chain order, into free pages;
//  2. a new directory page holding the entry, when the last one is full;
//  3. the page bitmap (unless it travels inside the root page);
//  4. the directory page that now holds the entry or names the new page.
// An interruption can leave pages marked used that nothing reaches, never a
// directory naming a page the bitmap shows free.
#include "api/family.h"
#include "brellin.h"
#include "api/device_check.h"
#include "api/status.h"
#include "fs/fs_internal.h"
#include "fs/fs_services.h"
#include "page/page_io.h"

#include <cstring>

using namespace brellin;
using namespace brellin::fs;

namespace {

constexpr int kMinLastPages = 3;   // extensions 101/102: at least the last 3 pages
constexpr int kLastPagesDivisor = 4;

bool LastPagesFile(uint8_t extension) { return extension == kExtLastPages6 || extension == kExtLastPages10; }

int16_t FreeRecord(uint8_t *rec, int16_t result) {
    rec[ofr::kName] = 0;
    return result;
}

// Extensions 101/102: one page among the last max(3, pages / 4) pages, not
// one that another file being created already holds.
int16_t PlaceLastPagesFile(CallContext &c, uint8_t *record, uint8_t *rec, int highest,
                           uint8_t *bitmap, uint8_t *entry, uint16_t *size_limit) {
    int last = (highest + 1) / kLastPagesDivisor;
    if (last < kMinLastPages) last = kMinLastPages;
    for (int p = 0; p <= highest - last; ++p) SetBit(bitmap, p);
    for (int h = 0; h < kFileHandles; ++h) {
        const uint8_t *other = OpenFileRecord(record, h);
        if (other == rec || other[ofr::kName] == 0) continue;
        if (LastPagesFile(other[ofr::kExtension] & kExtensionMask)) SetBit(bitmap, other[ofr::kStartPage]);
    }
    int16_t free_bytes = FreeBytes(c, bitmap);
    if (free_bytes < 0) return FreeRecord(rec, free_bytes);
    if (free_bytes < kContentPerPage) return FreeRecord(rec, kNoSpace);
    int page = LowestFreePage(bitmap, highest);
    if (page < 0) return FreeRecord(rec, kNoSpace);
    rec[ofr::kStartPage] = uint8_t(page);
    entry[fe::kStartPage] = uint8_t(page);
    uint8_t image[kRawPageMax] = {0};
    int16_t r = PageReadRaw(c, image, int16_t(page));
    if (r < 0) return FreeRecord(rec, r);
    std::memcpy(entry + fe::kExtraBytes, image + raw::kExtra, fe::kExtraSize);
    if (size_limit) *size_limit = kContentPerPage;
    return BR_OK;
}

int16_t CreateFile(CallContext &c, uint8_t *record, uint16_t *size_limit, uint8_t *entry) {
    uint8_t attributes[fam::kSize] = {0};
    int16_t r = CheckDevice(c, kCheckWrite, attributes);
    if (r != BR_OK) return r;
    if (!entry || !CheckFileName(entry + fe::kName)) return kBadName;
    uint8_t extension = entry[fe::kExtension];
    if (extension > kExtCreateMax) return kBadName;
    r = ExtensionAllowed(extension, attributes[fam::kMemoryType]);
    if (r != BR_OK) return r;
    if (OpenRecordHolding(record, entry + fe::kName, extension) >= 0) return kNameExists;
    int16_t h = FindFreeHandle(c);
    if (h < 0) return h;
    uint8_t *rec = OpenFileRecord(record, h);
    std::memset(rec, 0, ofr::kSize);
    std::memcpy(rec + ofr::kName, entry + fe::kName, kNameSize);
    rec[ofr::kExtension] = extension;
    r = FindDirEntry(c, uint8_t(CurrentDirPage(c)), rec);
    if (r >= 0) return FreeRecord(rec, kNameExists);
    if (r != kNotFound) return FreeRecord(rec, r);
    // The search leaves the record's facts as they were: a new file.
    rec[ofr::kStartPage] = 0;
    rec[ofr::kPageCount] = 0;
    rec[ofr::kAttribute] = kAttrNone;
    rec[ofr::kMode] = ofr::kModeWrite;
    uint8_t bitmap[kBitmapSize] = {0};
    r = ReadBitmap(c, bitmap);
    if (r < 0) return FreeRecord(rec, r);
    if (LastPagesFile(extension)) {
        r = PlaceLastPagesFile(c, record, rec, attributes[fam::kHighestPage], bitmap, entry, size_limit);
        return r < 0 ? r : h;
    }
    int16_t free_bytes = FreeBytes(c, bitmap);
    if (free_bytes < 0) return FreeRecord(rec, free_bytes);
    // 28 bytes are held back for a directory page the entry may need.
    if (size_limit) *size_limit = uint16_t(free_bytes > kContentPerPage ? free_bytes - kContentPerPage : free_bytes);
    return h;
}

// The record handle names for a write, or the code that refuses it.
int16_t WritableRecord(uint8_t *record, int16_t file, uint8_t **rec) {
    bool directory = record[sb::kDirFlag] == 1;
    if (file < 0 || file >= kFileHandles) {
        if (!(directory && file == kDirectoryHandle)) return BR_BAD_HANDLE;
    }
    *rec = OpenFileRecord(record, file);
    if ((*rec)[ofr::kName] == 0) return kHandleNotInUse;
    if ((*rec)[ofr::kMode] == ofr::kModeRead) return BR_READ_HANDLE;
    if (((*rec)[ofr::kExtension] & kExtensionMask) == kExtAddOnly) return kAddOnlyMisused;
    return BR_OK;
}

// Writes the content: a chain in the lowest free pages, or the one page of
// a 101/102 file.
int16_t WriteContent(CallContext &c, uint8_t *rec, const uint8_t *data, int16_t length,
                     int highest, uint8_t *bitmap) {
    if (LastPagesFile(rec[ofr::kExtension])) {
        uint8_t packet[kPacketMax];
        if (length > 0) std::memcpy(packet, data, size_t(length));
        packet[length] = 0;
        int16_t r = PageWrite(c, packet, rec[ofr::kStartPage], int16_t(length + 1));
        if (r < 0) return r;
        return MarkPage(c, rec[ofr::kStartPage], 1, bitmap) < 0 ? kNoDevice : BR_OK;
    }
    int start = LowestFreePage(bitmap, highest);
    if (start < 0) return kNoSpace;
    rec[ofr::kStartPage] = uint8_t(start);
    int16_t r = WriteChain(c, data, length, true, bitmap);
    for (int call = 1; r == kWritesFailing && call < kWriteAttempts; ++call)
        r = WriteChain(c, data, length, false, bitmap);
    return r;
}

// Puts the entry into the directory page dir (packet p): appended before the
// continuation byte, or in a new page that the full page then names.
int16_t PlaceEntry(CallContext &c, const uint8_t *rec, int highest, uint8_t *bitmap, Packet *p) {
    uint8_t entry[kRecordSize];
    std::memcpy(entry, rec, kRecordSize);
    if (p->length == kPacketMax) {
        int page = LowestFreePage(bitmap, highest);
        if (page < 0) return kNoSpace;
        Packet fresh;
        std::memcpy(fresh.data, entry, kRecordSize);
        fresh.data[kRecordSize] = 0;
        fresh.length = kRecordSize + 1;
        int16_t r = WritePagePacket(c, page, fresh);
        if (r < 0) return r;
        MarkPage(c, uint8_t(page), 1, bitmap);
        p->data[p->length - 1] = uint8_t(page);
        return BR_OK;
    }
    uint8_t continuation = Continuation(*p);
    std::memcpy(p->data + p->length - 1, entry, kRecordSize);
    p->length += kRecordSize;
    p->data[p->length - 1] = continuation;
    return BR_OK;
}

// The bitmap travels inside the root page when the root carries it, so the
// entry and the bitmap land in one write. Only directly writable devices
// keep their bitmap there: on EPROM kinds it is the job's (or the status
// memory's) whatever the root's flag says, and must be written there.
bool BitmapTravelsInRoot(int dir_page, const Packet &p, int memory_type) {
    return dir_page == kRootPage && (p.data[ctl::kFlags] & ctl::kBitmapInEntry) && IsRewritableType(memory_type);
}

void PutBitmapInRoot(Packet *root, const uint8_t *bitmap, int highest) {
    int bytes = BitmapBytes(highest);
    if (bytes > ctl::kBitmapBytesInEntry) bytes = ctl::kBitmapBytesInEntry;
    std::memset(root->data + ctl::kBitmap, 0, ctl::kBitmapBytesInEntry);
    std::memcpy(root->data + ctl::kBitmap, bitmap, size_t(bytes));
}

int16_t WriteFile(CallContext &c, uint8_t *record, int16_t file, const uint8_t *data,
                  int16_t length) {
    uint8_t attributes[fam::kSize] = {0};
    int16_t r = CheckDevice(c, kCheckWrite, attributes);
    if (r != BR_OK) return r;
    uint8_t *rec = nullptr;
    r = WritableRecord(record, file, &rec);
    if (r != BR_OK) return r;
    // A length is 0 up to the free space.
    if (length < 0 || (length > 0 && !data)) return kNotAllowed;
    const int highest = attributes[fam::kHighestPage];
    uint8_t bitmap[kBitmapSize] = {0};
    r = ReadBitmap(c, bitmap);
    if (r < 0) return r;
    if (LastPagesFile(rec[ofr::kExtension])) {
        if (length > kContentPerPage || BitUsed(bitmap, rec[ofr::kStartPage])) return kNoSpace;
    }
    int16_t free_bytes = FreeBytes(c, bitmap);
    if (free_bytes < 0) return free_bytes;
    if (free_bytes == 0 || length > free_bytes) return kNoSpace;
    uint8_t scratch[fe::kSize] = {0};
    int16_t dir_page = GetDirEntry(c, -1, scratch);
    if (dir_page < 0) return dir_page;
    Packet dir;
    r = ReadPagePacket(c, dir_page, &dir);
    if (r < 0) return r;
    // Only a page of whole records can take one more.
    if (!WholeRecords(dir.length)) return kBadStructure;
    if (dir.length == kPacketMax && (free_bytes - kContentPerPage <= 0 || free_bytes - kContentPerPage < length))
        return kNoSpace;
    r = WriteContent(c, rec, data, length, highest, bitmap);
    if (r != BR_OK) return r;
    rec[ofr::kPageCount] = record[sb::kDirFlag] == 1 ? 0 : uint8_t(ChainPages(length));
    rec[ofr::kAttribute] = kAttrNone;
    r = PlaceEntry(c, rec, highest, bitmap, &dir);
    if (r < 0) return r;
    if (BitmapTravelsInRoot(dir_page, dir, attributes[fam::kMemoryType])) {
        PutBitmapInRoot(&dir, bitmap, highest);
    } else {
        r = WriteBitmap(c, bitmap);
        if (r < 0) return r;
    }
    r = WritePagePacket(c, dir_page, dir);
    if (r < 0) return r;
    rec[ofr::kName] = 0;
    return length;
}

}  // namespace

namespace brellin {
namespace fs {

int16_t WriteFileCall(CallContext &c, int16_t file, const uint8_t *data, int16_t length) {
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    return WriteFile(c, c.record, file, data, length);
}

}  // namespace fs
}  // namespace brellin

extern "C" {

int16_t VXCreateFile(int32_t handle, void *state, uint16_t *size_limit, VXFileEntry *entry) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    return CreateFile(c, c.record, size_limit, reinterpret_cast<uint8_t *>(entry));
}

int16_t VXWriteFile(int32_t handle, void *state, int16_t file, const uint8_t *data, int16_t length) {
    CallContext c = NewCall(handle, state);
    return WriteFileCall(c, file, data, length);
}

}  // extern "C"
