// The file system of the selected device through the library's file
// functions: see device_fs.h.
#include "device_fs.h"

#include "layout.h"
#include "trace.h"

#include <cstring>

namespace brellin_tool {

namespace {

constexpr uint16_t kChangeDirectory = 0;
constexpr uint8_t kFromRoot = '\\';
constexpr uint16_t kDirMake = 0;
constexpr uint16_t kDirRemove = 1;
constexpr int kFirstPageEntries = 3;  // a directory's first page holds its control entry and 3 entries
constexpr int kOtherPageEntries = 4;
// Room for every page full of entries, plus the two dot entries. It bounds the loop in
// ListDirectory, so a listing that never reports its end cannot keep the tool running for ever.
constexpr int kMaxListed = kMaxPages * kOtherPageEntries + 2;

// The listing's own entries for the directory and its parent.
bool IsDotEntry(const VXFileEntry &e) {
    // Names fill four bytes padded with spaces and have no closing zero, so all four bytes are
    // compared, padding included.
    return std::memcmp(e.name, ".   ", 4) == 0 || std::memcmp(e.name, "..  ", 4) == 0;
}

bool SameName(const VXFileEntry &e, const FsName &name) { return std::memcmp(e.name, name.name, 4) == 0; }

}  // namespace

// The top bit of the extension byte is not part of its value and is masked off before the
// comparison, as in FindName and ReadFileData.
bool IsDirectory(const VXFileEntry &entry) { return (entry.extension & 0x7F) == kExtDirectory; }

// Builds the path record: the number of names, the root mark, then four bytes per name, so the
// second name starts at byte 2 + 4 = 6. An empty dirs gives a count of 0, which is the root
// itself.
int16_t EnterDirectory(Bus *bus, const std::vector<FsName> &dirs) {
    uint8_t record[2 + 4 * kMaxPathNames];
    std::memset(record, ' ', sizeof record);
    record[0] = uint8_t(dirs.size());
    record[1] = kFromRoot;
    for (size_t i = 0; i < dirs.size() && i < size_t(kMaxPathNames); ++i) std::memcpy(record + 2 + 4 * i, dirs[i].name, 4);
    return VX(VXChangeDirectory, bus->handle, bus->St(), kChangeDirectory, reinterpret_cast<VXDirectoryPath *>(record));
}

int16_t ListDirectory(Bus *bus, Listing *out) {
    out->entries.clear();
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    int16_t r = VX(VXFirstFile, bus->handle, bus->St(), &e);
    int listed = 0;
    // Both status codes mean that e holds an entry. The counter includes the dot entries that are
    // left out of the result, which is why kMaxListed allows for them.
    while ((r == BR_FILE_LISTED || r == 1) && listed++ < kMaxListed) {
        if (!IsDotEntry(e)) out->entries.push_back(e);
        std::memcpy(out->bitmap, e.bitmap, sizeof out->bitmap);
        std::memset(&e, 0, sizeof e);
        r = VX(VXNextFile, bus->handle, bus->St(), &e);
    }
    // The call that ends the listing carries the bitmap too.
    if (r >= 0) std::memcpy(out->bitmap, e.bitmap, sizeof out->bitmap);
    // Any ending that is not an error becomes 1, so callers can treat 1 as success without knowing
    // the library's end-of-list codes.
    return r < 0 ? r : int16_t(1);
}

int16_t OpenDirectory(Bus *bus, const std::vector<FsName> &dirs, Listing *out) {
    int16_t r = EnterDirectory(bus, dirs);
    if (r != 1) return r;
    return ListDirectory(bus, out);
}

// The result points into listing.entries, so it is valid only while that listing exists and is not
// refilled. Null means no match.
const VXFileEntry *FindName(const Listing &listing, const FsName &name) {
    const VXFileEntry *directory = nullptr;
    for (const VXFileEntry &e : listing.entries) {
        if (!SameName(e, name)) continue;
        int ext = e.extension & 0x7F;
        if (name.has_ext && ext == name.ext) return &e;
        if (!name.has_ext && ext == 0) return &e;
        // The directory is only remembered here, because the file NAME.0 takes precedence and may
        // come later in the listing.
        if (!name.has_ext && ext == kExtDirectory) directory = &e;
    }
    return directory;
}

int DataLength(int ext, const uint8_t *data, int length) {
    // The positions after an add-only file's last byte were never programmed
    // (the library reads them as 0xFF).
    if (ext != kExtAddOnly) return length;
    while (length > 0 && data[length - 1] == 0xFF) --length;
    return length;
}

int16_t ReadFileData(Bus *bus, const VXFileEntry &entry, std::vector<uint8_t> *data) {
    // The library call takes a pointer it may write through, so it gets a copy and the caller's
    // entry stays as it was.
    VXFileEntry open = entry;
    int16_t fh = VX(VXOpenFile, bus->handle, bus->St(), &open);
    if (fh < 0) return fh;
    data->assign(size_t(kMaxFileBytes), 0);
    int16_t n = VX(VXReadFile, bus->handle, bus->St(), fh, data->data(), int16_t(data->size()));
    // Closed before the read result is looked at, so a failed read does not leave the handle open.
    VX(VXCloseFile, bus->handle, bus->St(), uint16_t(fh));
    if (n < 0) return n;
    // The buffer was made as large as the largest file; it is cut to the bytes read, less the
    // unprogrammed tail of an add-only file.
    data->resize(size_t(DataLength(entry.extension & 0x7F, data->data(), n)));
    return 1;
}

int16_t WriteFileData(Bus *bus, const FsName &name, int ext, const std::vector<uint8_t> &data) {
    VXFileEntry e;
    FillEntry(name, ext, &e);
    uint16_t limit = 0;
    int16_t fh = VX(VXCreateFile, bus->handle, bus->St(), &limit, &e);
    if (fh < 0) return fh;
    // The length is passed as a 16-bit signed number, so callers must keep data within that range.
    int16_t r = VX(VXWriteFile, bus->handle, bus->St(), fh, data.data(), int16_t(data.size()));
    if (r < 0) {
        VX(VXCloseFile, bus->handle, bus->St(), uint16_t(fh));
        return r;
    }
    return 1;
}

int16_t DeleteFileEntry(Bus *bus, const VXFileEntry &entry) {
    VXFileEntry e = entry;
    return VX(VXDeleteFile, bus->handle, bus->St(), &e);
}

int16_t MakeDirectory(Bus *bus, const FsName &name) {
    uint8_t text[4];
    std::memcpy(text, name.name, 4);
    return VX(VXDirectoryMR, bus->handle, bus->St(), kDirMake, text);
}

int16_t RemoveDirectory(Bus *bus, const FsName &name) {
    uint8_t text[4];
    std::memcpy(text, name.name, 4);
    return VX(VXDirectoryMR, bus->handle, bus->St(), kDirRemove, text);
}

int16_t RenameFile(Bus *bus, const VXFileEntry &entry, const FsName &name, int ext) {
    VXFileEntry open = entry;
    // The rename call works on a handle, not on a name, so the file is opened under its old entry
    // first. The handle is closed here only when the rename did not succeed.
    int16_t fh = VX(VXOpenFile, bus->handle, bus->St(), &open);
    if (fh < 0) return fh;
    VXFileEntry to;
    FillEntry(name, ext, &to);
    int16_t r = VX(VXReNameFile, bus->handle, bus->St(), uint16_t(fh), &to);
    if (r != 1) VX(VXCloseFile, bus->handle, bus->St(), uint16_t(fh));
    return r;
}

int16_t SetAttribute(Bus *bus, const VXFileEntry &entry, bool set) {
    VXFileEntry e = entry;
    uint16_t attribute = uint16_t(set ? (IsDirectory(entry) ? 2 : 1) : 0);
    return VX(VXAttribute, bus->handle, bus->St(), attribute, &e);
}

int Room::Pages() const {
    int pages = free_pages - (new_directory_page ? 1 : 0) - (moved_directory_page ? 1 : 0);
    // One free page with both directory pages needed gives 1 - 1 - 1 = -1, which is reported as no
    // room.
    return pages < 0 ? 0 : pages;
}

int Room::Bytes() const { return Pages() * kContentPerPage; }

// Rounds up to whole pages: with 28 bytes a page, 28 bytes take 1 page, 29 take (29 + 27) / 28 =
// 2, and an empty file still takes 1. Sizes beyond the limit all give kMaxPages + 1, more than
// FindRoom can ever count as free, and the cap also keeps the value within an int.
int PagesFor(uint64_t bytes) {
    uint64_t pages = (bytes + kContentPerPage - 1) / kContentPerPage;
    if (pages == 0) pages = 1;
    return pages > uint64_t(kMaxPages) ? kMaxPages + 1 : int(pages);
}

namespace {

// The first page of a directory: 0 for the root, else its entry's start page.
int16_t FirstPageOf(Bus *bus, const std::vector<FsName> &dirs) {
    if (dirs.empty()) return 0;
    // The start page of a directory stands in its entry in the parent, so the parent is entered
    // and listed. That changes the current directory, and the caller has to enter dirs again.
    std::vector<FsName> parent(dirs.begin(), dirs.end() - 1);
    Listing listing;
    int16_t r = OpenDirectory(bus, parent, &listing);
    if (r < 0) return r;
    FsName name = dirs.back();
    // Asking for the directory extension explicitly keeps a file NAME.0 beside it from being found
    // instead.
    name.has_ext = true;
    name.ext = kExtDirectory;
    const VXFileEntry *e = FindName(listing, name);
    return e ? int16_t(e->start_page) : int16_t(BR_BAD_PATH);
}

}  // namespace

int16_t FindRoom(Bus *bus, const std::vector<FsName> &dirs, const Listing &listing, Room *room) {
    *room = Room();
    int pages = bus->Dev().family.data_pages;
    // A clear bit is a free page. Page 10, for example, is bit 2 of byte 1.
    for (int p = 0; p < pages && p < kMaxPages; ++p)
        if (!((listing.bitmap[p / 8] >> (p % 8)) & 1)) ++room->free_pages;
    int16_t first = FirstPageOf(bus, dirs);
    // Done before first is checked, so that the directory is entered again even when the lookup
    // failed.
    int16_t r = EnterDirectory(bus, dirs);
    if (first < 0) return first;
    if (r != 1) return r;
    int16_t directory_pages = DirectoryPageCount(bus, first);
    if (directory_pages < 0) return directory_pages;
    // Three directory pages hold 3 + 4 * 2 = 11 entries, so the twelfth needs a new page. The
    // listing leaves out the dot entries, and they are not part of this capacity either.
    int capacity = kFirstPageEntries + kOtherPageEntries * (directory_pages - 1);
    room->new_directory_page = int(listing.entries.size()) >= capacity;
    room->moved_directory_page = IsEpromType(bus->Dev().family.memory_type);
    return 1;
}

int ReportFsStatus(Bus *bus, int16_t code, const std::string &subject) {
    std::string reason;
    // The device is examined for a file system only after this one code; any other failure is
    // reported with the caller's subject.
    if (code == BR_BAD_STRUCTURE && !HasFileSystem(bus, &reason))
        return ReportError("device is not formatted; run: " + FormatCommand(*bus));
    return ReportStatus(code, subject);
}

}  // namespace brellin_tool
