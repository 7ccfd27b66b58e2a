// The current directory, directory walks and the listing.
#include "api/family.h"
#include "brellin.h"
#include "api/device_check.h"
#include "api/status.h"
#include "fs/fs_internal.h"
#include "fs/fs_services.h"

#include <cstring>

using namespace brellin;
using namespace brellin::fs;

namespace brellin {
namespace fs {
namespace {

// A directory chain is walked for at most as many pages as the device has;
// a chain that goes on longer loops, and the device is damaged.
int WalkLimit(CallContext &c) {
    DeviceFacts f;
    if (!GetDeviceFacts(c, &f)) return kPageCountMax;
    return f.highest_page + 1;
}

// The listing position is one byte; no directory on a device of 256 pages
// holds as many entries, so a listing that gets there is going round a loop.
constexpr int kMaxListPosition = 0xFF;

// The current directory's depth, or the root when the record holds a depth
// no path can have.
int DepthOf(uint8_t *record) {
    if (record[sb::kDirDepth] > kMaxDepth) record[sb::kDirDepth] = 0;
    return record[sb::kDirDepth];
}

// Reads a directory page; the first page of a directory must begin with its
// control entry (and, where asked, hold all of it).
int16_t ReadDirectoryPage(CallContext &c, int page, bool first, bool whole_control, Packet *p) {
    int16_t r = ReadPagePacket(c, page, p);
    if (r < 0) return r;
    if (p->length == 0) return kBadStructure;
    if (first && (!BeginsControlEntry(*p) || (whole_control && p->length < kRecordSize))) return kBadStructure;
    return BR_OK;
}

bool RecordMatches(const uint8_t *stored, const uint8_t *name, uint8_t extension) {
    for (int i = 0; i < kNameSize; ++i) {
        if (Upper(stored[dirent::kName + i]) != name[i]) return false;
    }
    return (stored[dirent::kExtension] & kExtensionMask) == extension;
}

// The entry index (1 and up) of the current directory, copied into entry.
int16_t NthEntry(CallContext &c, int index, uint8_t *entry) {
    int16_t first = CurrentDirPage(c);
    if (first < 0) return first;
    int page = first;
    int counted = 0;
    const int limit = WalkLimit(c);
    for (int walked = 0; walked < limit; ++walked) {
        Packet p;
        int16_t r = ReadDirectoryPage(c, page, walked == 0, true, &p);
        if (r < 0) return r;
        int skip = walked == 0 ? 1 : 0;
        int here = RecordsIn(p.length) - skip;
        if (here < 0) here = 0;
        if (counted + here >= index) {
            const uint8_t *stored = p.data + kRecordSize * (index - counted - 1 + skip);
            std::memcpy(entry + fe::kName, stored + dirent::kName, kNameSize);
            CopyEntryFacts(stored, entry);
            return int16_t(page);
        }
        counted += here;
        page = Continuation(p);
        if (page == 0) return kNotFound;
    }
    return kBadStructure;
}

// The page of the current directory where a new entry can go.
int16_t PageWithRoom(CallContext &c) {
    int16_t first = CurrentDirPage(c);
    if (first < 0) return first;
    int page = first;
    const int limit = WalkLimit(c);
    for (int walked = 0; walked < limit; ++walked) {
        Packet p;
        int16_t r = ReadDirectoryPage(c, page, walked == 0, true, &p);
        if (r < 0) return r;
        if (p.length < kPacketMax || Continuation(p) == 0) return int16_t(page);
        page = Continuation(p);
    }
    return kBadStructure;
}

}  // namespace

int16_t CurrentDirPage(CallContext &c) {
    uint8_t *record = PortRecord(c);
    if (!record) return kNoPortRecord;
    uint8_t rom[8];
    if (!CurrentRom(c, rom)) return 0;
    // Another device means the root.
    for (int i = 0; i < 8; ++i) {
        if (record[sb::kPathRom + i] != rom[i]) {
            record[sb::kPathRom + i] = rom[i];
            record[sb::kDirDepth] = 0;
        }
    }
    int depth = DepthOf(record);
    if (depth == 0) return 0;
    return PathLevel(record, depth - 1)[lvl::kFirstPage];
}

int16_t FindDirEntry(CallContext &c, uint8_t first_page, uint8_t *record) {
    int page = first_page;
    int previous = first_page;
    const int limit = WalkLimit(c);
    for (int walked = 0; walked < limit; ++walked) {
        Packet p;
        int16_t r = ReadDirectoryPage(c, page, walked == 0, false, &p);
        if (r < 0) return r;
        // Only whole records before the continuation byte are entries.
        for (int o = walked == 0 ? kRecordSize : 0; o + kRecordSize < p.length; o += kRecordSize) {
            if (!RecordMatches(p.data + o, record + ofr::kName, record[ofr::kExtension])) continue;
            CopyEntryFacts(p.data + o, record);
            record[ofr::kDirPage] = uint8_t(page);
            record[ofr::kDirOffset] = uint8_t(o);
            record[ofr::kPrevPage] = uint8_t(previous);
            return int16_t(page);
        }
        int next = Continuation(p);
        if (next == 0) return kNotFound;
        previous = page;
        page = next;
    }
    return kBadStructure;
}

int16_t GetDirEntry(CallContext &c, int16_t index, uint8_t *entry) {
    if (index == -1) return PageWithRoom(c);
    entry[fe::kName] = 0;
    if (index < 1) return kNotFound;
    int16_t found = NthEntry(c, index, entry);
    if (found < 0 && found != kNotFound) return found;
    // Every listed entry carries the device's whole bitmap.
    int16_t r = ReadBitmap(c, entry + fe::kBitmap);
    if (found == kNotFound) return kNotFound;
    if (r < 0) return r;
    return found;
}

}  // namespace fs
}  // namespace brellin

namespace {

// The common start of the directory exports: port record, session check,
// then the device check for reading.
int16_t BeginDirectoryCall(CallContext &c) {
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    return CheckDevice(c, kCheckRead, nullptr);
}

// A working copy of the current directory that VXChangeDirectory resolves
// a path in before anything is stored.
struct WorkingPath {
    int depth;
    uint8_t levels[kMaxDepth][sb::kDirPathLevelSize];
};

int WorkingDirPage(const WorkingPath &w) { return w.depth == 0 ? 0 : w.levels[w.depth - 1][lvl::kFirstPage]; }

// One name of the path: up, stay, or down into the sub-directory of that
// name.
int16_t PathStep(CallContext &c, const uint8_t *name, WorkingPath *w) {
    if (name[0] == '.' && name[1] == '.') {
        if (w->depth == 0) return BR_BAD_PATH;
        --w->depth;
        return BR_OK;
    }
    if (name[0] == '.' && name[1] == ' ') return BR_OK;
    // The port record holds ten levels; no deeper directory can be entered.
    if (w->depth >= kMaxDepth) return BR_TOO_DEEP;
    uint8_t probe[ofr::kSize] = {0};
    for (int i = 0; i < kNameSize; ++i) probe[ofr::kName + i] = Upper(name[i]);
    probe[ofr::kExtension] = kExtSubdirectory;
    int16_t r = FindDirEntry(c, uint8_t(WorkingDirPage(*w)), probe);
    if (r == kNotFound) return BR_BAD_PATH;
    if (r < 0) return r;
    uint8_t *level = w->levels[w->depth];
    std::memcpy(level + lvl::kName, probe + ofr::kName, kNameSize);
    level[lvl::kFirstPage] = probe[ofr::kStartPage];
    level[lvl::kAttribute] = probe[ofr::kAttribute];
    ++w->depth;
    return BR_OK;
}

int16_t ChangeDirectory(CallContext &c, uint8_t *record, const uint8_t *path) {
    WorkingPath w;
    std::memset(&w, 0, sizeof w);
    if (path[fs::path::kReference] == fs::path::kFromCurrent) {
        w.depth = record[sb::kDirDepth];
        std::memcpy(w.levels, record + sb::kDirPath, sizeof w.levels);
    }
    int count = path[fs::path::kCount];
    for (int k = 0; k < count; ++k) {
        int16_t r = PathStep(c, path + fs::path::kNames + kNameSize * k, &w);
        if (r != BR_OK) return r;
    }
    record[sb::kDirDepth] = uint8_t(w.depth);
    std::memcpy(record + sb::kDirPath, w.levels, sizeof w.levels);
    uint8_t rom[8];
    if (CurrentRom(c, rom)) std::memcpy(record + sb::kPathRom, rom, 8);
    return BR_OK;
}

int16_t ReportDirectory(uint8_t *record, uint8_t *path) {
    int depth = record[sb::kDirDepth];
    path[fs::path::kCount] = uint8_t(depth);
    path[fs::path::kReference] = fs::path::kRootMark;
    for (int k = 0; k < depth; ++k) {
        std::memcpy(path + fs::path::kNames + kNameSize * k, PathLevel(record, k) + lvl::kName, kNameSize);
    }
    return BR_OK;
}

// The "." and ".." entries of a sub-directory's listing.
int16_t ReportSelfOrParent(CallContext &c, const char *name, int start_page, uint8_t attribute,
                           uint8_t *entry) {
    std::memcpy(entry + fe::kName, name, kNameSize);
    entry[fe::kExtension] = kExtSubdirectory;
    entry[fe::kStartPage] = uint8_t(start_page);
    entry[fe::kPageCount] = 0;
    entry[fe::kAttribute] = attribute;
    return ReadBitmap(c, entry + fe::kBitmap);
}

constexpr char kSelfName[] = ".   ";
constexpr char kParentName[] = "..  ";

int16_t FirstFile(CallContext &c, uint8_t *record, uint8_t *entry) {
    record[sb::kListPosition] = 0;
    int16_t first = CurrentDirPage(c);
    if (first < 0) return first;
    int depth = record[sb::kDirDepth];
    if (depth > 0) {
        const uint8_t *level = PathLevel(record, depth - 1);
        int16_t r = ReportSelfOrParent(c, kSelfName, level[lvl::kFirstPage], level[lvl::kAttribute], entry);
        if (r < 0) return r;
    } else {
        int16_t r = GetDirEntry(c, 1, entry);
        if (r == kNotFound) return BR_NONE;
        if (r < 0) return r;
    }
    record[sb::kListPosition] = 1;
    return BR_FILE_LISTED;
}

int16_t FirstFileCall(CallContext &c, VXFileEntry *entry) {
    int16_t r = BeginDirectoryCall(c);
    if (r != BR_OK) return r;
    if (!entry) return kNotAllowed;
    return FirstFile(c, c.record, reinterpret_cast<uint8_t *>(entry));
}

int16_t NextFileCall(CallContext &c, VXFileEntry *entry) {
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    uint8_t *record = c.record;
    if (record[sb::kListPosition] == 0) return FirstFileCall(c, entry);
    r = CheckDevice(c, kCheckRead, nullptr);
    if (r != BR_OK) return r;
    if (!entry) return kNotAllowed;
    uint8_t *e = reinterpret_cast<uint8_t *>(entry);
    CurrentDirPage(c);
    int depth = record[sb::kDirDepth];
    int position = record[sb::kListPosition];
    if (position == kMaxListPosition) return kBadStructure;
    if (depth > 0 && position == 1) {
        int start = 0;
        uint8_t attribute = 0;
        if (depth > 1) {
            const uint8_t *parent = PathLevel(record, depth - 2);
            start = parent[lvl::kFirstPage];
            attribute = parent[lvl::kAttribute];
        }
        r = ReportSelfOrParent(c, kParentName, start, attribute, e);
        if (r < 0) return r;
        record[sb::kListPosition] = uint8_t(position + 1);
        return BR_OK;
    }
    r = GetDirEntry(c, int16_t(depth > 0 ? position - 1 : position + 1), e);
    if (r == kNotFound) {
        record[sb::kListPosition] = 0;
        return BR_NONE;
    }
    if (r < 0) return r;
    record[sb::kListPosition] = uint8_t(position + 1);
    return BR_OK;
}

}  // namespace

extern "C" {

int16_t VXChangeDirectory(int32_t handle, void *state, uint16_t mode, VXDirectoryPath *path) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginDirectoryCall(c);
    if (r != BR_OK) return r;
    if (mode > 1 || !path) return BR_BAD_PATH;
    CurrentDirPage(c);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(path);
    if (mode == 1) return ReportDirectory(c.record, bytes);
    return ChangeDirectory(c, c.record, bytes);
}

int16_t VXFirstFile(int32_t handle, void *state, VXFileEntry *entry) {
    CallContext c = NewCall(handle, state);
    return FirstFileCall(c, entry);
}

int16_t VXNextFile(int32_t handle, void *state, VXFileEntry *entry) {
    CallContext c = NewCall(handle, state);
    return NextFileCall(c, entry);
}

}  // extern "C"
