// Deleting, renaming and the attribute flag: changes of an existing entry
// in place. A deletion writes the directory page before the bitmap, so an
// interruption leaves freed pages marked used, never a directory naming a
// page marked free.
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

// The entry's record lies wholly inside the packet, before its
// continuation byte.
bool EntryInside(const Packet &p, int offset) { return offset + kRecordSize < p.length; }

// Add-only files still open for adding: the job drops the page writes it
// holds for them, and pages not programmed before the job become free.
int16_t FreeAddOnlyPages(CallContext &c, int start_page, int highest, uint8_t *bitmap) {
    uint8_t *s = StateBytes(c.state);
    int page = start_page;
    for (int walked = 0; walked < kPageCountMax; ++walked) {
        uint8_t image[kRawPageMax] = {0};
        int16_t r = PageReadRaw(c, image, int16_t(page));
        if (r < 0) return r;
        uint8_t *job_record = JobPageRecord(c.state, page);
        if (JobIsOpen(s) && PendingAddOnlyWrite(job_record[jp::kStatus])) {
            job_record[jp::kStatus] = jp::kNotInJob;
            if (!BitUsed(s + sb::kJobOriginalBitmap, page)) bitmap[page >> 3] &= uint8_t(~(1 << (page & 7)));
        }
        int next = image[raw::kNext];
        // Page 0 is never a next page, and nothing lies beyond the device.
        if (next == raw::kUnwritten || next == 0 || next > highest) return BR_OK;
        page = next;
    }
    return BR_OK;
}

// An add-only file still open for adding, or terminated in the open job:
// its pages are the device's raw pages and what the job holds for them.
bool AddOnlyPages(void *state, const uint8_t *rec) {
    if (rec[ofr::kExtension] != kExtAddOnly) return false;
    if (rec[ofr::kPageCount] == 0) return true;
    return JobIsOpen(state) && JobPageRecord(state, rec[ofr::kStartPage])[jp::kStatus] == jp::kWrittenInPlace;
}

// Frees the pages of the file the record describes in bitmap.
int16_t FreeFilePages(CallContext &c, const uint8_t *rec, int highest, uint8_t *bitmap) {
    if (AddOnlyPages(c.state, rec)) return FreeAddOnlyPages(c, rec[ofr::kStartPage], highest, bitmap);
    int16_t r = ReadChainRetrying(c, nullptr, rec[ofr::kStartPage], kChainNoCopy, bitmap, true);
    return r < 0 ? r : BR_OK;
}

// Takes the entry out of its directory page: the records after it move
// down, or a further page holding only this entry leaves the chain.
int16_t RemoveEntry(CallContext &c, const uint8_t *rec, uint8_t *bitmap) {
    int page = rec[ofr::kDirPage];
    int offset = rec[ofr::kDirOffset];
    Packet p;
    int16_t r = ReadPagePacket(c, page, &p);
    if (r < 0) return r;
    if (!WholeRecords(p.length) || !EntryInside(p, offset)) return kBadStructure;
    if (p.length / kRecordSize == 1 && page != rec[ofr::kPrevPage]) {
        uint8_t continuation = Continuation(p);
        int previous = rec[ofr::kPrevPage];
        Packet before;
        r = ReadPagePacket(c, previous, &before);
        if (r < 0) return r;
        if (before.length == 0) return kBadStructure;
        before.data[before.length - 1] = continuation;
        MarkPage(c, uint8_t(page), 0, bitmap);
        return WritePagePacket(c, previous, before);
    }
    std::memmove(p.data + offset, p.data + offset + kRecordSize, size_t(p.length - offset - kRecordSize));
    p.length -= kRecordSize;
    return WritePagePacket(c, page, p);
}

// Reads the directory page holding the record's entry and checks that the
// recorded place still holds that file.
bool PlaceHolds(const Packet &p, int offset, const uint8_t *rec) {
    if (!EntryInside(p, offset)) return false;
    const uint8_t *stored = p.data + offset;
    for (int i = 0; i < kNameSize; ++i) {
        if (Upper(stored[dirent::kName + i]) != rec[ofr::kName + i]) return false;
    }
    return (stored[dirent::kExtension] & kExtensionMask) == (rec[ofr::kExtension] & kExtensionMask) &&
           stored[dirent::kStartPage] == rec[ofr::kStartPage];
}

// The entry of an opened file: at its recorded place when that still holds
// it, else found again in the current directory; -6 when it is gone.
int16_t LocateOpenedEntry(CallContext &c, uint8_t *rec, Packet *p) {
    int16_t r = ReadPagePacket(c, rec[ofr::kDirPage], p);
    if (r < 0) return r;
    if (PlaceHolds(*p, rec[ofr::kDirOffset], rec)) return BR_OK;
    uint8_t again[ofr::kSize];
    std::memcpy(again, rec, ofr::kSize);
    r = FindDirEntry(c, uint8_t(CurrentDirPage(c)), again);
    if (r < 0) return r;
    if (again[ofr::kStartPage] != rec[ofr::kStartPage]) return kNotFound;
    rec[ofr::kDirPage] = again[ofr::kDirPage];
    rec[ofr::kDirOffset] = again[ofr::kDirOffset];
    rec[ofr::kPrevPage] = again[ofr::kPrevPage];
    r = ReadPagePacket(c, rec[ofr::kDirPage], p);
    if (r < 0) return r;
    return PlaceHolds(*p, rec[ofr::kDirOffset], rec) ? BR_OK : kNotFound;
}

// The file's other handles hold it under its old name: they take the new
// one, so that they go with it when it is deleted under that name.
void RenameOtherRecords(uint8_t *record, const uint8_t *renamed, const uint8_t *name, uint8_t extension) {
    for (int h = 0; h < kFileHandles; ++h) {
        uint8_t *other = OpenFileRecord(record, h);
        if (other == renamed || other[ofr::kName] == 0 || other[ofr::kMode] != ofr::kModeRead) continue;
        if (std::memcmp(other + ofr::kName, renamed + ofr::kName, kNameSize) != 0) continue;
        if ((other[ofr::kExtension] & kExtensionMask) != (renamed[ofr::kExtension] & kExtensionMask)) continue;
        if (other[ofr::kStartPage] != renamed[ofr::kStartPage]) continue;
        std::memcpy(other + ofr::kName, name, kNameSize);
        other[ofr::kExtension] = extension;
    }
}

int16_t RenameFile(CallContext &c, uint8_t *record, uint16_t file, uint8_t *entry) {
    if (file >= kFileHandles) return BR_BAD_HANDLE;
    if (!entry || !CheckFileName(entry + fe::kName)) return kBadName;
    uint8_t *rec = OpenFileRecord(record, file);
    uint8_t extension = entry[fe::kExtension];
    if (extension > kExtRenameMax) return kBadName;
    // A file cannot become, or stop being, an add-only file.
    if ((extension == kExtAddOnly) != ((rec[ofr::kExtension] & kExtensionMask) == kExtAddOnly)) return kBadName;
    if (rec[ofr::kName] == 0) return kHandleNotInUse;
    if (rec[ofr::kMode] == ofr::kModeWrite) return kNotFound;
    uint8_t probe[ofr::kSize] = {0};
    std::memcpy(probe + ofr::kName, entry + fe::kName, kNameSize);
    probe[ofr::kExtension] = extension;
    int16_t r = FindDirEntry(c, uint8_t(CurrentDirPage(c)), probe);
    if (r >= 0) {
        rec[ofr::kName] = 0;
        return kNameExists;
    }
    if (r != kNotFound) return r;
    Packet p;
    r = LocateOpenedEntry(c, rec, &p);
    if (r < 0) return r;
    uint8_t *stored = p.data + rec[ofr::kDirOffset];
    std::memcpy(stored + dirent::kName, entry + fe::kName, kNameSize);
    // The attribute the entry has now: it may have changed since the open.
    stored[dirent::kExtension] = uint8_t(extension | (stored[dirent::kExtension] & kAttributeFlag));
    r = WritePagePacket(c, rec[ofr::kDirPage], p);
    if (r < 0) return r;
    RenameOtherRecords(record, rec, entry + fe::kName, extension);
    rec[ofr::kName] = 0;
    return BR_OK;
}

int16_t SetAttribute(CallContext &c, uint16_t attribute, uint8_t *entry) {
    if (!entry || !CheckFileName(entry + fe::kName)) return kBadName;
    bool directory = (entry[fe::kExtension] & kExtensionMask) == kExtSubdirectory;
    uint16_t allowed = directory ? kAttrDirectory : kAttrReadOnly;
    if (attribute != kAttrNone && attribute != allowed) return kNotAllowed;
    uint8_t probe[ofr::kSize] = {0};
    std::memcpy(probe + ofr::kName, entry + fe::kName, kNameSize);
    probe[ofr::kExtension] = entry[fe::kExtension];
    int16_t r = FindDirEntry(c, uint8_t(CurrentDirPage(c)), probe);
    if (r < 0) return r;
    if (probe[ofr::kAttribute] == attribute) return BR_OK;
    Packet p;
    r = ReadPagePacket(c, probe[ofr::kDirPage], &p);
    if (r < 0) return r;
    int offset = probe[ofr::kDirOffset];
    if (!PlaceHolds(p, offset, probe)) return kBadStructure;
    uint8_t &stored = p.data[offset + dirent::kExtension];
    stored = attribute != kAttrNone ? uint8_t(stored | kAttributeFlag) : uint8_t(stored & kExtensionMask);
    return WritePagePacket(c, probe[ofr::kDirPage], p);
}

}  // namespace

namespace brellin {
namespace fs {

int16_t DeleteEntry(CallContext &c, uint8_t *entry) {
    uint8_t *record = PortRecord(c);
    if (!record) return kNoPortRecord;
    uint8_t attributes[fam::kSize] = {0};
    int16_t r = CheckDevice(c, kCheckWrite, attributes);
    if (r != BR_OK) return r;
    if (!entry || !CheckFileName(entry + fe::kName)) return kBadName;
    uint8_t extension = entry[fe::kExtension] & kExtensionMask;
    if (extension == kExtSubdirectory && record[sb::kDirFlag] != 1) return kNotAFile;
    if (extension == kExtAddOnly && !IsEpromType(attributes[fam::kMemoryType])) return kNoDevice;
    uint8_t rec[ofr::kSize] = {0};
    std::memcpy(rec + ofr::kName, entry + fe::kName, kNameSize);
    rec[ofr::kExtension] = extension;
    r = FindDirEntry(c, uint8_t(CurrentDirPage(c)), rec);
    if (r < 0) return r;
    if (extension != kExtSubdirectory && rec[ofr::kAttribute] == kAttrReadOnly) return BR_READ_ONLY;
    // Every handle of the file goes: its pages are about to be given out.
    CloseRecordsHolding(record, rec + ofr::kName, extension);
    const int highest = attributes[fam::kHighestPage];
    uint8_t bitmap[kBitmapSize] = {0};
    r = ReadBitmap(c, bitmap);
    if (r < 0) return r;
    r = FreeFilePages(c, rec, highest, bitmap);
    if (r < 0) return r;
    r = RemoveEntry(c, rec, bitmap);
    if (r < 0) return r;
    return WriteBitmap(c, bitmap);
}

}  // namespace fs
}  // namespace brellin

extern "C" {

int16_t VXDeleteFile(int32_t handle, void *state, VXFileEntry *entry) {
    if (!state) return kNoState;
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    return DeleteEntry(c, reinterpret_cast<uint8_t *>(entry));
}

int16_t VXReNameFile(int32_t handle, void *state, uint16_t file, VXFileEntry *new_name) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    r = CheckDevice(c, kCheckWrite, nullptr);
    if (r != BR_OK) return r;
    return RenameFile(c, c.record, file, reinterpret_cast<uint8_t *>(new_name));
}

int16_t VXAttribute(int32_t handle, void *state, uint16_t attribute, VXFileEntry *entry) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    r = CheckDevice(c, kCheckWrite, nullptr);
    if (r != BR_OK) return r;
    return SetAttribute(c, attribute, reinterpret_cast<uint8_t *>(entry));
}

}  // extern "C"
