// Add-only files (extension 100) on EPROM devices: files that grow in place.
// While open for adding, their pages are raw pages (fs::raw in
// fs/fs_format.h): data in bytes 1-28, the next page in byte 29, 0xFF where
// nothing is programmed yet. New data goes into the unprogrammed bytes and
// into new pages linked to the end, all through the open program job; when
// the file is terminated every page is completed into an ordinary packet.
#include "api/family.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "brellin.h"
#include "api/device_check.h"
#include "api/status.h"
#include "fs/fs_format.h"
#include "fs/fs_services.h"
#include "mem/fallbacks.h"
#include "job/job_internal.h"
#include "page/job_page.h"
#include "page/page_io.h"

#include <cstring>

using namespace brellin;
using namespace brellin::fs;

namespace {

constexpr uint16_t kAppend = BRELLIN_ADD_APPEND;    // operation: after the end of the data
constexpr uint16_t kAtOffset = BRELLIN_ADD_OFFSET;  // operation: at a data offset
constexpr uint16_t kPutStore = 0;        // JobPutByte: store the value
constexpr uint16_t kPutAnd = 1;          // JobPutByte: AND it into the byte
constexpr int kLastDataByte = raw::kNext - 1;   // byte 28
constexpr uint8_t kEndOfChainPage = 255;   // would read as the end mark in byte 29
constexpr int kExtendedReadCalls = 4;      // extended page reads while they report -4
constexpr int kRawUnredirected = 0;        // image byte 32 of a page that is not redirected
constexpr int kEntryWithNext = kRecordSize + 1;  // a directory page holding one entry

// An add-only write in progress: the working bitmap, the free space and the
// place where the next data byte goes (byte 29 = past the end of the page),
// with the page the chain goes on to from there.
struct AddWrite {
    CallContext *call;
    uint8_t *file;       // the open-file record
    int highest;
    uint8_t bitmap[kBitmapSize];
    int free_bytes;
    int page;
    int byte;
    int offset;          // data offset of the place
    int next;            // the page's byte 29: the next page, 0xFF at the end
    uint8_t walked[kBitmapSize];   // the chain's pages reached so far
};

bool IsAddOnly(uint8_t extension) { return (extension & kExtensionMask) == kExtAddOnly; }

int16_t OpenFileRecordFor(uint8_t *port_record, int16_t file, uint8_t **rec) {
    bool directory = port_record[sb::kDirFlag] == 1;
    if (file < 0 || file >= kFileHandles) {
        if (!(directory && file == kDirectoryHandle)) return BR_BAD_HANDLE;
    }
    *rec = OpenFileRecord(port_record, file);
    if ((*rec)[ofr::kName] == 0) return kHandleNotInUse;
    if (!IsAddOnly((*rec)[ofr::kExtension])) return kAddOnlyMisused;
    if ((*rec)[ofr::kPageCount] != 0) return BR_NOT_ADD_FILE;
    return BR_OK;
}

// ------------------------------------------------------------- free pages --

int16_t LowestFreePage(const AddWrite &w) {
    for (int p = 0; p <= w.highest; ++p) {
        if (!job::BitSet(w.bitmap, p)) return int16_t(p);
    }
    return kNoSpace;
}

void MarkUsed(AddWrite &w, int page) { MarkPage(*w.call, uint8_t(page), 1, w.bitmap); }

// The raw image of a data page from the device itself, never the job's copy.
int16_t ReadDeviceImage(CallContext &c, int page, uint8_t *image) {
    int16_t r = BR_TOO_LARGE;
    for (int call = 0; call < kExtendedReadCalls && r == BR_TOO_LARGE; ++call)
        r = ExtendedReadPageEntry(c, kNoEntry, int16_t(page), image, int16_t(kSpaceData));
    if (r >= raw::kPageBytes) return BR_OK;
    switch (r) {
    case BR_TOO_LARGE: return kPageUnreadable;
    case BR_NO_SESSION: return r;
    case BR_NO_ROM: return kRomUnreadable;
    case BR_EXISTS: return kDeviceCheckFailed;
    default: return kDriverFault;
    }
}

// Bytes 1-29 of a page image unprogrammed, and the page not redirected.
bool BlankImage(const uint8_t *image) {
    for (int i = raw::kData; i <= raw::kNext; ++i) {
        if (image[i] != raw::kUnwritten) return false;
    }
    return image[raw::kExtra] == kRawUnredirected;
}

// A page the file takes: marked used, and entered into the job even when no
// data byte lands on it (the start page of an empty file, a page passed over
// on the way to an offset). VXDoProgramJob programs page-use bits only for
// pages it has a record of; without one, the page would stay free on the
// device and the pass itself could choose it for another page's packet. An
// AND with 0xFF changes no byte.
//
// A free page can take the file's bytes only when it is blank: bytes 1-29
// unprogrammed and the page not redirected. One with programmed bits (stray
// bits that nothing reaches) would have the file's bytes ANDed into them and
// its byte 29 link the chain on to what it holds; a redirected one would be
// read, once the file is closed off, as the page it is redirected to. Its
// image is read from the device once, where the job would read it to enter
// the page. A page that cannot take the bytes stays marked used in the
// working copy, so that the next free page is tried; *r is then 1, or the
// failure to read the image (-1, as the job's own entry of a page reports
// it). Returns true when the page is taken.
bool TakeBlankPage(AddWrite &w, int page, int16_t *r) {
    MarkUsed(w, page);
    uint8_t *record = JobPageRecord(w.call->state, page);
    *r = BR_OK;
    if ((record[jp::kStatus] & jp::kStatusMask) == jp::kNotInJob) {
        uint8_t image[kRawPageMax] = {0};
        if (ReadDeviceImage(*w.call, page, image) != BR_OK) {
            *r = kDeviceCheckFailed;
            return false;
        }
        if (!BlankImage(image)) return false;
        std::memcpy(record + jp::kData, image + raw::kData, jp::kDataSize);
        std::memset(record + jp::kChanged, 0, jp::kChangedSize);
        record[jp::kStatus] = jp::kChangedBytes;
    }
    int16_t put = JobPutByte(*w.call, int16_t(page), raw::kData, raw::kUnwritten, kPutAnd);
    if (put < 0) *r = put;
    return put >= 0;
}

// Takes back the link just put into the current page's byte 29: the chain
// ends there again, as the device holds it (a page is linked only at the
// chain's end, where byte 29 is unprogrammed).
void Unlink(AddWrite &w) {
    uint8_t *record = JobPageRecord(w.call->state, w.page);
    record[jp::kPageByteBase + raw::kNext] = raw::kUnwritten;
    record[jp::kChanged + raw::kNext / 8] &= uint8_t(~(1u << (raw::kNext % 8)));
}

// A new page linked to the current one through its byte 29; writing goes on
// at its byte 1. The link is put before the page is tried; when no page can
// be taken in the end (none left, or the last one tried not blank, or one
// that could not enter the job) the link is taken back: the job must not
// link a page it will not mark used, where any later write could go.
int16_t LinkNewPage(AddWrite &w) {
    w.free_bytes -= kContentPerPage;
    if (w.free_bytes < 0) return kNoSpace;
    bool linked = false;
    for (;;) {
        int16_t next = LowestFreePage(w);
        if (next == kEndOfChainPage) next = kNoSpace;
        int16_t r = next;
        if (next >= 0) r = JobPutByte(*w.call, int16_t(w.page), raw::kNext, uint8_t(next), kPutStore);
        if (r >= 0) {
            linked = true;
            if (TakeBlankPage(w, next, &r)) {
                w.page = next;
                w.byte = raw::kData;
                w.next = raw::kUnwritten;
                return BR_OK;
            }
            if (r == BR_OK) continue;   // not blank: the next free page is tried
        }
        if (linked) Unlink(w);
        return r;
    }
}

// ------------------------------------------------------------ the position --

// A raw page of the chain; an add-only page never has its length byte set.
int16_t ReadChainPage(const AddWrite &w, int page, uint8_t *image) {
    int16_t r = PageReadRaw(*w.call, image, int16_t(page));
    if (r < 0) return r;
    if (r <= raw::kNext) return kBadStructure;
    if (image[raw::kLength] != raw::kUnwritten) return BR_NOT_ADD_FILE;
    return BR_OK;
}

// Notes that the walk reached page; false when it had reached it before
// (the chain runs in a loop).
bool FirstVisit(AddWrite &w, int page) {
    if (job::BitSet(w.walked, page)) return false;
    job::SetBit(w.walked, page);
    return true;
}

// The page a byte 29 names, or -3 for one that cannot belong to the chain:
// page 0, a page past the device, or one the chain has reached already.
int16_t NextChainPage(AddWrite &w, int next) {
    if (next == 0 || next > w.highest) return kBadStructure;
    if (!FirstVisit(w, next)) return kBadStructure;
    return int16_t(next);
}

// Past byte 28 of a page: on at byte 1 of the page the chain goes on to;
// only at the chain's end is a new page linked.
int16_t NextPage(AddWrite &w) {
    if (w.next == raw::kUnwritten) return LinkNewPage(w);
    int16_t page = NextChainPage(w, w.next);
    if (page < 0) return page;
    uint8_t image[kRawPageMax] = {0};
    int16_t r = ReadChainPage(w, page, image);
    if (r != BR_OK) return r;
    w.page = page;
    w.byte = raw::kData;
    w.next = image[raw::kNext];
    return BR_OK;
}

// Operation 1: the byte after the last programmed data byte of the last page.
int16_t FindEnd(AddWrite &w) {
    int page = w.file[ofr::kStartPage];
    FirstVisit(w, page);
    for (int walked = 0; walked <= w.highest; ++walked) {
        uint8_t image[kRawPageMax] = {0};
        int16_t r = ReadChainPage(w, page, image);
        if (r != BR_OK) return r;
        if (image[raw::kNext] == raw::kUnwritten) {
            int byte = kLastDataByte;
            while (byte >= raw::kData && image[byte] == raw::kUnwritten) --byte;
            w.page = page;
            w.byte = byte + 1;
            w.next = raw::kUnwritten;
            return BR_OK;
        }
        r = NextChainPage(w, image[raw::kNext]);
        if (r < 0) return r;
        page = r;
    }
    return kBadStructure;   // the chain does not end
}

// Operation 0 within the chain: the place of the offset, or the end of the
// last page (byte 29) when the chain ends first.
int16_t FindOffset(AddWrite &w, int target) {
    int page = w.file[ofr::kStartPage];
    FirstVisit(w, page);
    int first = 0;   // data offset of the page's byte 1
    for (int walked = 0; walked <= w.highest; ++walked) {
        uint8_t image[kRawPageMax] = {0};
        int16_t r = ReadChainPage(w, page, image);
        if (r != BR_OK) return r;
        w.page = page;
        w.next = image[raw::kNext];
        if (target < first + kContentPerPage) {
            w.byte = raw::kData + (target - first);
            w.offset = target;
            return BR_OK;
        }
        first += kContentPerPage;
        if (image[raw::kNext] == raw::kUnwritten) {
            w.byte = raw::kNext;
            w.offset = first;
            return BR_OK;
        }
        r = NextChainPage(w, image[raw::kNext]);
        if (r < 0) return r;
        page = r;
    }
    return kBadStructure;
}

// Operation 0 past the end of the chain: new pages up to the offset; the
// places passed over stay unprogrammed.
int16_t MoveOnTo(AddWrite &w, int target) {
    while (w.offset < target) {
        if (w.byte > kLastDataByte) {
            int16_t r = NextPage(w);
            if (r != BR_OK) return r;
        }
        ++w.byte;
        ++w.offset;
    }
    return BR_OK;
}

// ------------------------------------------------------------- a new file --

// The directory page d with the entry added before its continuation byte,
// or, when d is full, naming a new page that holds the entry alone.
int16_t PlaceEntry(AddWrite &w, uint8_t *packet, int *length) {
    uint8_t entry[kRecordSize];
    std::memcpy(entry + dirent::kName, w.file + ofr::kName, kNameSize);
    entry[dirent::kExtension] = w.file[ofr::kExtension];
    entry[dirent::kStartPage] = w.file[ofr::kStartPage];
    entry[dirent::kPageCount] = 0;
    if (*length == kPacketMax) {
        int16_t page = LowestFreePage(w);
        if (page < 0) return page;
        uint8_t alone[kEntryWithNext];
        std::memcpy(alone, entry, kRecordSize);
        alone[kRecordSize] = 0;
        int16_t r = PageWriteRetry(*w.call, alone, page, kEntryWithNext);
        if (r < 0) return r;
        MarkUsed(w, page);
        packet[*length - 1] = uint8_t(page);
        return BR_OK;
    }
    packet[*length - 1 + kRecordSize] = packet[*length - 1];
    std::memcpy(packet + *length - 1, entry, kRecordSize);
    *length += kRecordSize;
    return BR_OK;
}

// The directory entry (page count 0) and the start page of a new file.
int16_t RecordNewFile(AddWrite &w, int16_t count) {
    uint8_t scratch[fe::kSize] = {0};
    int16_t dir = GetDirEntry(*w.call, -1, scratch);
    if (dir < 0) return dir;
    uint8_t packet[kPacketMax + kRecordSize] = {0};
    uint8_t number = uint8_t(dir);
    int16_t r = PageReadRetry(*w.call, packet, kSpaceData, &number);
    if (r < 0) return r;
    int length = r;
    // Only a page of whole records can take one more: in any other the entry
    // would land where no directory walk looks, and the file would be lost.
    if (length < 1 || length > kPacketMax || (length - 1) % kRecordSize != 0) return kBadStructure;
    if (length == kPacketMax) w.free_bytes -= kContentPerPage;
    if (w.free_bytes < 0 || count > w.free_bytes) return kNoSpace;

    int16_t start = 0;
    do {
        start = LowestFreePage(w);
        if (start < 0) return start;
        w.file[ofr::kStartPage] = uint8_t(start);
        w.file[ofr::kPageCount] = 0;
        w.file[ofr::kAttribute] = kAttrNone;
    } while (!TakeBlankPage(w, start, &r) && r == BR_OK);
    if (r != BR_OK) return r;
    r = PlaceEntry(w, packet, &length);
    if (r != BR_OK) return r;
    r = WriteBitmap(*w.call, w.bitmap);
    if (r < 0) return r;
    r = PageWriteRetry(*w.call, packet, dir, length);
    if (r < 0) return r;
    w.page = start;
    w.byte = raw::kData;
    w.offset = 0;
    w.next = raw::kUnwritten;
    return BR_OK;
}

// ---------------------------------------------------------------- writing --

int16_t PutData(AddWrite &w, const uint8_t *buffer, int16_t count, uint16_t mode) {
    if (count > 0) MarkUsed(w, w.page);
    for (int i = 0; i < count; ++i) {
        if (w.byte > kLastDataByte) {
            int16_t r = NextPage(w);
            if (r != BR_OK) return r;
        }
        int16_t r = JobPutByte(*w.call, int16_t(w.page), int16_t(w.byte), buffer[i], mode);
        if (r < 0) return r;
        ++w.byte;
    }
    return BR_OK;
}

int16_t WriteAddFile(CallContext &c, uint8_t *port_record, int16_t file, uint16_t operation,
                     uint16_t offset, const uint8_t *buffer, int16_t count) {
    uint8_t attributes[fam::kSize] = {0};
    int16_t r = CheckDevice(c, kCheckWrite, attributes);
    if (r != BR_OK) return r;
    AddWrite w;
    std::memset(&w, 0, sizeof w);
    r = OpenFileRecordFor(port_record, file, &w.file);
    if (r != BR_OK) return r;
    // The device check closes the job of a device that is not an EPROM
    // kind; nothing may then be written, not even the directory entry.
    if (!JobIsOpen(c.state)) return BR_NO_JOB;
    // Only the two operations have a meaning; a negative count none at all.
    if ((operation != kAppend && operation != kAtOffset) || count < 0) return kNotAllowed;
    if (count > 0 && !buffer) return kNotAllowed;
    w.call = &c;
    w.highest = attributes[fam::kHighestPage];
    r = ReadBitmap(c, w.bitmap);
    if (r < 0) return r;
    w.free_bytes = FreeBytes(c, w.bitmap);
    if (w.free_bytes < 0) return int16_t(w.free_bytes);

    bool exists = w.file[ofr::kMode] == ofr::kModeRead;
    if (exists) r = operation == kAppend ? FindEnd(w) : FindOffset(w, offset);
    else r = RecordNewFile(w, count);
    if (r != BR_OK) return r;
    // The entry is in the job now: a later write on the handle goes on in
    // the file, even after a failure below, and never records it again.
    w.file[ofr::kMode] = ofr::kModeRead;
    if (operation == kAtOffset) r = MoveOnTo(w, offset);
    if (r == BR_OK) r = PutData(w, buffer, count, operation == kAppend ? kPutStore : kPutAnd);
    // The pages taken so far are linked into the chain in the job, also when
    // the write stopped short (no room for the next page, say): the job's
    // bitmap must mark them used, or a later change in the same job takes
    // them again for another file.
    WriteBitmap(c, w.bitmap);
    if (r != BR_OK) return r;
    return count;
}

// ------------------------------------------------------------ termination --

// A page still open for adding: length and CRC bytes unprogrammed, not
// redirected.
bool RawPageOpen(const uint8_t *image) {
    return image[raw::kLength] == raw::kUnwritten && image[kPacketMax + 1] == raw::kUnwritten &&
           image[kPacketMax + 2] == raw::kUnwritten && image[raw::kExtra] == kRawUnredirected;
}

// The job records a termination has changed so far, as they were before:
// when the chain turns out damaged further on, the termination fails and
// leaves the job as it found it. A record put back to "not in the job" is
// not read again, whatever its other bytes hold; a chain that loops meets a
// page twice, so the oldest state is put back last.
struct CompletedPages {
    int count;
    uint8_t page[job::kPages];
    uint8_t status[job::kPages];
    uint8_t length[job::kPages];
};

void PutBack(void *state, const CompletedPages &done) {
    for (int i = done.count - 1; i >= 0; --i) {
        uint8_t *record = JobPageRecord(state, done.page[i]);
        record[jp::kStatus] = done.status[i];
        record[jp::kLength] = done.length[i];
    }
}

// Makes the job write page as a full packet of bytes 1-29 in place. Returns
// the page byte 29 as the job will leave it.
uint8_t CompletePage(void *state, int page, const uint8_t *image, CompletedPages *done) {
    uint8_t *record = JobPageRecord(state, page);
    if (done->count < job::kPages) {
        done->page[done->count] = uint8_t(page);
        done->status[done->count] = record[jp::kStatus];
        done->length[done->count] = record[jp::kLength];
        ++done->count;
    }
    uint8_t status = record[jp::kStatus] & jp::kStatusMask;
    if (status == jp::kNotInJob) {
        std::memcpy(record + jp::kData, image + raw::kData, jp::kDataSize);
        std::memset(record + jp::kChanged, 0, jp::kChangedSize);
    }
    if (status != jp::kNotInJob && status != jp::kChangedBytes && status != jp::kWrittenInPlace)
        return image[raw::kNext];
    record[jp::kLength] = kPacketMax;
    record[jp::kStatus] = jp::kWrittenInPlace;
    // Pages appended in this same job are linked only in the job's copy.
    return record[jp::kPageByteBase + raw::kNext];
}

// Walks the chain, completing every page; *last and *pages receive the last
// page and the number of pages. A chain damaged anywhere (a page that is no
// longer open for adding, a link out of the device, a loop) completes
// nothing.
int16_t WalkAndCompleteChain(CallContext &c, int start, int highest, int *last, int *pages, CompletedPages *done) {
    int page = start;
    for (int counted = 0; counted <= highest; ++counted) {
        uint8_t image[kRawPageMax] = {0};
        int16_t r = ReadDeviceImage(c, page, image);
        if (r != BR_OK) return r;
        if (!RawPageOpen(image)) return BR_NOT_ADD_FILE;
        uint8_t next = CompletePage(c.state, page, image, done);
        if (next == raw::kUnwritten) {
            *last = page;
            *pages = counted + 1;
            return BR_OK;
        }
        if (next == 0 || next > highest) return kBadStructure;
        page = next;
    }
    return kBadStructure;   // the chain does not end
}

int16_t CompleteChain(CallContext &c, int start, int highest, int *last, int *pages) {
    CompletedPages done;
    done.count = 0;
    int16_t r = WalkAndCompleteChain(c, start, highest, last, pages, &done);
    if (r != BR_OK) PutBack(c.state, done);
    return r;
}

// The entry's page count in the directory page dir.
int16_t RecordPageCount(CallContext &c, int dir, int entry_offset, int pages) {
    uint8_t packet[kPacketMax] = {0};
    uint8_t number = uint8_t(dir);
    int16_t r = PageReadRetry(c, packet, kSpaceData, &number);
    if (r < 0) return r;
    if (entry_offset + dirent::kPageCount >= r) return kBadStructure;
    packet[entry_offset + dirent::kPageCount] = uint8_t(pages);
    r = PageWriteRetry(c, packet, dir, r);
    return r == BR_OK ? int16_t(BR_OK) : r;
}

int16_t TerminateAddFile(CallContext &c, uint8_t *port_record, uint8_t *name) {
    uint8_t attributes[fam::kSize] = {0};
    int16_t r = CheckDevice(c, kCheckWrite, attributes);
    if (r != BR_OK) return r;
    if (!name || !CheckFileName(name + fe::kName)) return kBadName;
    if (!IsAddOnly(name[fe::kExtension])) return kBadName;
    CloseRecordsHolding(port_record, name + fe::kName, name[fe::kExtension]);

    uint8_t look[ofr::kSize] = {0};
    std::memcpy(look + ofr::kName, name + fe::kName, kNameSize);
    look[ofr::kExtension] = kExtAddOnly;
    int16_t first = CurrentDirPage(c);
    if (first < 0) return first;
    int16_t dir = FindDirEntry(c, uint8_t(first), look);
    if (dir < 0) return dir;
    if (look[ofr::kPageCount] != 0) return BR_NOT_ADD_FILE;
    // A writable device's job is closed by the device check: no job record
    // may be written then.
    if (!JobIsOpen(c.state)) return BR_NO_JOB;

    int last = 0;
    int pages = 0;
    r = CompleteChain(c, look[ofr::kStartPage], attributes[fam::kHighestPage], &last, &pages);
    if (r != BR_OK) return r;
    r = JobPutByte(c, int16_t(last), raw::kNext, raw::kLastPageNext, kPutStore);
    if (r < 0) return r;
    return RecordPageCount(c, dir, look[ofr::kDirOffset], pages);
}

}  // namespace

extern "C" int16_t VXWriteAddFile(int32_t handle, void *state, int16_t file, uint16_t operation, uint16_t offset,
                                  uint8_t *buffer, int16_t count) {
    CallContext c = NewCall(handle, state);
    uint8_t *port_record = PortRecord(c);
    if (!port_record) return kNoPortRecord;
    if (!SessionValid(c)) return kSessionNotValid;
    return WriteAddFile(c, port_record, file, operation, offset, buffer, count);
}

extern "C" int16_t VXTerminateAddFile(int32_t handle, void *state, VXFileEntry *name) {
    CallContext c = NewCall(handle, state);
    uint8_t *port_record = PortRecord(c);
    if (!port_record) return kNoPortRecord;
    if (!SessionValid(c)) return kSessionNotValid;
    return TerminateAddFile(c, port_record, reinterpret_cast<uint8_t *>(name));
}
