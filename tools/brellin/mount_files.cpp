// The device side of the mounted file system: see mount_files.h.
//
// Whole files. The library reads and writes a file whole, in one call, and
// cannot write over a file that exists, so replacing a file's content is a
// sequence of whole-file steps. On a directly writable device:
//   1. When there is room for the old and the new content at once, the new
//      content is written as a new file under a temporary name (~ and three
//      characters, same extension), then the old file is deleted and the new
//      one renamed to the file's name. A power cut before step 2 leaves the
//      old file as it was (and perhaps the temporary file); between 2 and 3
//      the new content under the temporary name.
//   2. Otherwise the old file is deleted first and the new one written. When
//      that fails (no room after all) the old content is written back. A
//      power cut between the delete and the write loses the file.
// Each library step keeps the device consistent on its own: a cut inside one
// leaves at most pages marked used that nothing reaches.
// On an EPROM device (mounted with --jobs) each change is one program job,
// planned, shown in the log and programmed by the tool's RunChange.
#include "mount_files.h"

#include "job.h"

#include <cerrno>
#include <cstring>

namespace brellin_tool {
namespace mount {

namespace {

bool g_debug = false;

constexpr int kNameLength = 4;
constexpr int kExtensionDigits = 3;
constexpr int kMaxRenameExt = 100;        // VXReNameFile renames to extensions 0-100
constexpr int kMaxCreateExt = 102;        // VXCreateFile makes extensions 0-102
constexpr int kExtCountedPage = 101;      // one-page files of memory type 6
constexpr int kExtAuthPage = 102;         // one-page files of memory type 10
constexpr int kMaxListed = kMaxPages * 4 + 2;
constexpr uint16_t kChangeDirectory = 0;
constexpr uint8_t kFromRoot = '\\';
constexpr uint16_t kDirMake = 0;
constexpr uint16_t kDirRemove = 1;
constexpr const char *kTemporaryDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// ------------------------------------------------------ library calls

// Every library call of the mount goes through Traced, so that -d shows it
// with its result.
int16_t Traced(const std::string &call, int16_t result) {
    if (g_debug) Debug(call + " = " + std::to_string(result));
    return result;
}

std::string Shown(const VXFileEntry &e) { return FormatName(e.name, e.extension & 0x7F); }
std::string Shown(const FsName &name, int ext) { return FormatName(name.name, ext); }

bool IsDotEntry(const VXFileEntry &e) { return e.name[0] == '.'; }
bool IsDirectoryEntry(const VXFileEntry &e) { return (e.extension & 0x7F) == kExtDirectory; }

int16_t EnterDirectory(Bus *bus, const std::vector<FsName> &dirs) {
    uint8_t record[2 + 4 * kMaxPathNames];
    std::memset(record, ' ', sizeof record);
    record[0] = uint8_t(dirs.size());
    record[1] = kFromRoot;
    std::string shown = "\\";
    for (size_t i = 0; i < dirs.size() && i < size_t(kMaxPathNames); ++i) {
        std::memcpy(record + 2 + 4 * i, dirs[i].name, 4);
        shown += (i ? "\\" : "") + Shown(dirs[i], kExtDirectory);
    }
    return Traced("VXChangeDirectory(" + shown + ")",
                  VXChangeDirectory(bus->handle, bus->St(), kChangeDirectory,
                                    reinterpret_cast<VXDirectoryPath *>(record)));
}

// The data of an add-only file ends at its last byte that is not 0xFF: the
// positions after it were never programmed.
int DataLength(int ext, const uint8_t *data, int length) {
    if (ext != kExtAddOnly) return length;
    while (length > 0 && data[length - 1] == 0xFF) --length;
    return length;
}

// A whole file of the current directory.
int16_t ReadFileData(Bus *bus, const VXFileEntry &entry, std::vector<uint8_t> *data) {
    VXFileEntry e = entry;
    int16_t fh = Traced("VXOpenFile(" + Shown(entry) + ")", VXOpenFile(bus->handle, bus->St(), &e));
    if (fh < 0) return fh;
    data->assign(size_t(kMaxFileBytes), 0);
    int16_t n = Traced("VXReadFile(" + std::to_string(fh) + ")",
                       VXReadFile(bus->handle, bus->St(), fh, data->data(), int16_t(data->size())));
    Traced("VXCloseFile(" + std::to_string(fh) + ")", VXCloseFile(bus->handle, bus->St(), uint16_t(fh)));
    if (n < 0) return n;
    data->resize(size_t(DataLength(entry.extension & 0x7F, data->data(), n)));
    return 1;
}

// A new file in the current directory: BR_NO_SPACE when it does not fit.
int16_t WriteFileData(Bus *bus, const FsName &name, int ext, const std::vector<uint8_t> &data) {
    VXFileEntry e;
    FillEntry(name, ext, &e);
    uint16_t limit = 0;
    int16_t fh = Traced("VXCreateFile(" + Shown(name, ext) + ")", VXCreateFile(bus->handle, bus->St(), &limit, &e));
    if (fh < 0) return fh;
    int16_t r = BR_NO_SPACE;
    if (data.size() <= size_t(limit))
        r = Traced("VXWriteFile(" + std::to_string(fh) + ", " + std::to_string(data.size()) + " bytes)",
                   VXWriteFile(bus->handle, bus->St(), fh, data.data(), int16_t(data.size())));
    else
        Debug(Shown(name, ext) + ": " + std::to_string(data.size()) + " bytes, " + std::to_string(limit) +
              " bytes free");
    if (r < 0) Traced("VXCloseFile(" + std::to_string(fh) + ")", VXCloseFile(bus->handle, bus->St(), uint16_t(fh)));
    return r < 0 ? r : int16_t(1);
}

// Appends data to an add-only file of the current directory (making it when
// existing is null); the open program job records it.
int16_t AppendAddOnly(Bus *bus, const VXFileEntry *existing, const FsName &name, const std::vector<uint8_t> &data) {
    VXFileEntry e;
    FillEntry(name, kExtAddOnly, &e);
    int16_t fh;
    if (existing) {
        fh = Traced("VXOpenFile(" + Shown(e) + ")", VXOpenFile(bus->handle, bus->St(), &e));
    } else {
        uint16_t limit = 0;
        fh = Traced("VXCreateFile(" + Shown(e) + ")", VXCreateFile(bus->handle, bus->St(), &limit, &e));
    }
    if (fh < 0) return fh;
    std::vector<uint8_t> bytes = data;
    int16_t r = Traced("VXWriteAddFile(" + std::to_string(fh) + ", " + std::to_string(data.size()) + " bytes)",
                       VXWriteAddFile(bus->handle, bus->St(), fh, BRELLIN_ADD_APPEND, 0, bytes.data(),
                                      int16_t(bytes.size())));
    Traced("VXCloseFile(" + std::to_string(fh) + ")", VXCloseFile(bus->handle, bus->St(), uint16_t(fh)));
    return r < 0 ? r : int16_t(1);
}

int16_t DeleteFileEntry(Bus *bus, const VXFileEntry &entry) {
    VXFileEntry e = entry;
    return Traced("VXDeleteFile(" + Shown(entry) + ")", VXDeleteFile(bus->handle, bus->St(), &e));
}

int16_t RenameFileEntry(Bus *bus, const VXFileEntry &entry, const FsName &name, int ext) {
    VXFileEntry e = entry;
    int16_t fh = Traced("VXOpenFile(" + Shown(entry) + ")", VXOpenFile(bus->handle, bus->St(), &e));
    if (fh < 0) return fh;
    VXFileEntry to;
    FillEntry(name, ext, &to);
    int16_t r = Traced("VXReNameFile(" + std::to_string(fh) + ", " + Shown(name, ext) + ")",
                       VXReNameFile(bus->handle, bus->St(), uint16_t(fh), &to));
    // A rename that fails may leave the handle open.
    if (r != 1) VXCloseFile(bus->handle, bus->St(), uint16_t(fh));
    return r;
}

int16_t SetAttribute(Bus *bus, const VXFileEntry &entry, bool set) {
    VXFileEntry e = entry;
    uint16_t attribute = uint16_t(set ? (IsDirectoryEntry(entry) ? 2 : 1) : 0);
    return Traced("VXAttribute(" + std::to_string(attribute) + ", " + Shown(entry) + ")",
                  VXAttribute(bus->handle, bus->St(), attribute, &e));
}

int16_t DirectoryMR(Bus *bus, uint16_t mode, const FsName &name) {
    uint8_t bytes[4];
    std::memcpy(bytes, name.name, 4);
    return Traced(std::string(mode == kDirMake ? "VXDirectoryMR(make, " : "VXDirectoryMR(remove, ") +
                      Shown(name, kExtDirectory) + ")",
                  VXDirectoryMR(bus->handle, bus->St(), mode, bytes));
}

VXFileEntry EntryFor(const FsName &name, int ext) {
    VXFileEntry e;
    FillEntry(name, ext, &e);
    return e;
}

bool SameNames(const std::vector<FsName> &a, const std::vector<FsName> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(a[i].name, b[i].name, 4) != 0) return false;
    return true;
}

// Whether bytes fit in that many free pages, as VXCreateFile reckons: 28
// bytes a page, less one page held back for a new directory page.
bool FitsIn(int free_pages, size_t bytes) {
    int free_bytes = free_pages * kContentPerPage;
    int limit = free_bytes > kContentPerPage ? free_bytes - kContentPerPage : free_bytes;
    return bytes <= size_t(limit);
}

// ------------------------------------------------------------- errno

int ErrnoFor(int16_t code, bool exists_is_eexist) {
    switch (code) {
    case BR_NOT_FOUND:
    case BR_BAD_PATH: return ENOENT;
    case BR_EXISTS: return exists_is_eexist ? EEXIST : EIO;  // -7 is also "no presence"
    case BR_NO_SPACE: return ENOSPC;
    case BR_BAD_NAME: return EINVAL;
    case BR_READ_ONLY: return EPERM;
    case BR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case BR_TOO_DEEP: return EMLINK;
    case BR_NOT_ADD_FILE: return EPERM;
    default: return EIO;
    }
}

// ------------------------------------------------------------ names

bool HasLowerCase(const std::string &text) {
    for (char c : text)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

// One name of a path: 0 or the errno of a name that cannot be made.
int ParseName(const std::string &text, FsName *out, bool *directory, std::string *why) {
    size_t dot = text.find('.');
    std::string base = text.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : text.substr(dot + 1);
    *directory = dot == std::string::npos;
    if (base.size() > size_t(kNameLength)) {
        *why = "a name has at most 4 characters";
        return ENAMETOOLONG;
    }
    if (!*directory && ext.size() > size_t(kExtensionDigits)) {
        *why = "an extension has at most 3 digits";
        return ENAMETOOLONG;
    }
    if (!base.empty() && base.back() == ' ') {
        *why = "a name does not end in a blank (the device pads names with blanks)";
        return EINVAL;
    }
    if (HasLowerCase(text)) {
        *why = "names are upper case on the device";
        return EINVAL;
    }
    if (!ParseFsName(text, out, why)) return EINVAL;
    if (*directory) {
        out->ext = kExtDirectory;
        return 0;
    }
    if (ext.size() > 1 && ext[0] == '0') {
        *why = "the extension is written without leading zeros";
        return EINVAL;
    }
    if (out->ext == kExtDirectory) {
        *why = "extension 127 marks directories, whose names have no extension";
        return EINVAL;
    }
    return 0;
}

}  // namespace

// ------------------------------------------------------------------- log

void SetDebug(bool on) { g_debug = on; }
bool Debugging() { return g_debug; }

void Log(const std::string &line) {
    std::fprintf(stderr, "brellin: %s\n", line.c_str());
    std::fflush(stderr);
}

void Debug(const std::string &line) {
    if (g_debug) Log(line);
}

std::string ErrnoText(int result) {
    if (result >= 0) return std::to_string(result);
    struct Known {
        int value;
        const char *name;
    };
    static const Known kKnown[] = {
        {ENOENT, "ENOENT"},   {EEXIST, "EEXIST"},       {ENOSPC, "ENOSPC"}, {EINVAL, "EINVAL"},
        {EPERM, "EPERM"},     {EACCES, "EACCES"},       {EIO, "EIO"},       {ENOTEMPTY, "ENOTEMPTY"},
        {EMLINK, "EMLINK"},   {ENAMETOOLONG, "ENAMETOOLONG"}, {EISDIR, "EISDIR"}, {ENOTDIR, "ENOTDIR"},
        {EXDEV, "EXDEV"},     {EROFS, "EROFS"},         {EFBIG, "EFBIG"},   {EBADF, "EBADF"},
        {EBUSY, "EBUSY"},
    };
    for (const Known &k : kKnown)
        if (-result == k.value) return std::string(std::strerror(k.value)) + " (" + k.name + ")";
    return std::strerror(-result);
}

// ----------------------------------------------------------------- names

std::vector<FsName> DevicePath::Directory() const {
    std::vector<FsName> all = dirs;
    if (!root) all.push_back(leaf);
    return all;
}

int ParsePath(const char *path, NameUse use, DevicePath *out) {
    *out = DevicePath();
    out->text = path;
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = path; *p; ++p) {
        if (*p != '/') {
            part += *p;
            continue;
        }
        if (!part.empty()) parts.push_back(part);
        part.clear();
    }
    if (!part.empty()) parts.push_back(part);
    if (parts.empty()) {
        out->root = true;
        out->directory = true;
        return 0;
    }
    if (parts.size() > size_t(BRELLIN_PATH_NAMES) + 1) {
        Debug(out->text + ": deeper than the 10 directory levels of the device");
        return -ENOENT;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        FsName name;
        bool directory = false;
        std::string why;
        int err = ParseName(parts[i], &name, &directory, &why);
        bool last = i + 1 == parts.size();
        if (err == 0 && !last && !directory) {
            err = ENOENT;
            why = parts[i] + " is a file name";
        }
        if (err != 0) {
            if (use == NameUse::kLookup || !last) {
                Debug("no name \"" + parts[i] + "\" on the device (" + why + ")");
                return -ENOENT;
            }
            Debug("name \"" + parts[i] + "\" refused: " + why + " (" + ErrnoText(-err) + ")");
            return -err;
        }
        if (last) {
            out->leaf = name;
            out->directory = directory;
        } else {
            out->dirs.push_back(name);
        }
    }
    return 0;
}

std::string ParentText(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// ------------------------------------------------------------ the device

struct DeviceFiles::Listing {
    std::vector<VXFileEntry> entries;  // without "." and ".."
    uint8_t bitmap[32] = {0};

    // The entry of exactly that name and extension.
    const VXFileEntry *Find(const FsName &name, int ext) const {
        for (const VXFileEntry &e : entries)
            if (std::memcmp(e.name, name.name, 4) == 0 && (e.extension & 0x7F) == ext) return &e;
        return nullptr;
    }
    int FreePages(int pages) const {
        int free_pages = 0;
        for (int p = 0; p < pages && p < kMaxPages; ++p)
            if (!((bitmap[p / 8] >> (p % 8)) & 1)) ++free_pages;
        return free_pages;
    }
};

DeviceFiles::DeviceFiles(Bus *bus, const Options &options) : bus_(bus), options_(options) {
    options_.dry_run = false;
}

bool DeviceFiles::Eprom() const { return IsEpromType(bus_->Dev().family.memory_type); }
int DeviceFiles::Pages() const { return bus_->Dev().family.data_pages; }

int16_t DeviceFiles::CheckFileSystem() {
    int16_t r = EnterDirectory(bus_, {});
    if (r != 1) return r;
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    r = Traced("VXFirstFile()", VXFirstFile(bus_->handle, bus_->St(), &e));
    return r < 0 ? r : int16_t(1);
}

int DeviceFiles::Refuse(int16_t code, const std::string &subject, bool exists_is_eexist) {
    int err = ErrnoFor(code, exists_is_eexist);
    std::string line = StatusMessage(code, subject) + " -> " + ErrnoText(-err);
    if (err == EIO)
        Log(line);
    else
        Debug(line);
    return -err;
}

int DeviceFiles::OpenListing(const std::vector<FsName> &dirs, Listing *out, const std::string &subject) {
    int16_t r = EnterDirectory(bus_, dirs);
    if (r != 1) return Refuse(r, subject);
    out->entries.clear();
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    r = Traced("VXFirstFile()", VXFirstFile(bus_->handle, bus_->St(), &e));
    int listed = 0;
    while ((r == BR_FILE_LISTED || r == 1) && listed++ < kMaxListed) {
        if (!IsDotEntry(e)) out->entries.push_back(e);
        std::memcpy(out->bitmap, e.bitmap, sizeof out->bitmap);
        std::memset(&e, 0, sizeof e);
        r = VXNextFile(bus_->handle, bus_->St(), &e);
    }
    Traced("VXNextFile() ... " + std::to_string(out->entries.size()) + " entries", r);
    if (r < 0) return Refuse(r, subject);
    std::memcpy(out->bitmap, e.bitmap, sizeof out->bitmap);  // the call that ends the listing carries it too
    return 0;
}

// A change of the device: on EPROM devices one program job (RunChange plans,
// shows and programs it); on others the body runs at once.
int DeviceFiles::Change(const std::string &subject, const std::function<int()> &body) {
    int err = 0;
    int status = RunChange(bus_, options_, [&]() {
        err = body();
        return err == 0 ? kExitOk : kExitFailure;
    });
    std::fflush(stdout);
    if (Eprom() && (err != 0 || status != kExitOk)) {
        // What a failed change or job left recorded would otherwise show in
        // every later read: a new (empty) job replaces it.
        Traced("VXCreateProgramJob()", VXCreateProgramJob(bus_->handle, bus_->St()));
    }
    if (err != 0) return err;
    if (status == kExitOk) return 0;
    Log("the program job for " + subject + " failed (its code is above) -> " + ErrnoText(-EIO));
    return -EIO;
}

int DeviceFiles::Stat(const DevicePath &path, Attributes *out) {
    *out = Attributes();
    Listing listing;
    if (path.root || path.directory) {
        if (!path.root) {
            Listing parent;
            if (int err = OpenListing(path.dirs, &parent, path.text)) return err;
            if (!parent.Find(path.leaf, kExtDirectory)) return -ENOENT;
        }
        if (int err = OpenListing(path.Directory(), &listing, path.text)) return err;
        out->directory = true;
        for (const VXFileEntry &e : listing.entries) out->subdirectories += IsDirectoryEntry(e) ? 1 : 0;
        return 0;
    }
    VXFileEntry entry;
    std::vector<uint8_t> data;
    if (int err = ReadEntry(path, &entry, &data)) return err;
    out->read_only = entry.attribute != 0;
    out->size = data.size();
    out->pages = entry.page_count;
    return 0;
}

// A file's directory entry and its whole content.
int DeviceFiles::ReadEntry(const DevicePath &file, VXFileEntry *entry, std::vector<uint8_t> *data) {
    Listing listing;
    if (int err = OpenListing(file.dirs, &listing, file.text)) return err;
    const VXFileEntry *e = listing.Find(file.leaf, file.leaf.ext);
    if (!e) return -ENOENT;
    *entry = *e;
    int16_t r = ReadFileData(bus_, *e, data);
    return r == 1 ? 0 : Refuse(r, file.text);
}

int DeviceFiles::List(const DevicePath &dir, std::vector<std::string> *names) {
    names->clear();
    Listing listing;
    if (int err = OpenListing(dir.Directory(), &listing, dir.text)) return err;
    for (const VXFileEntry &e : listing.entries) {
        std::string name = Shown(e);
        // Only names that lead back to the same entry are shown.
        FsName parsed;
        bool directory = false;
        std::string why;
        bool same = ParseName(name, &parsed, &directory, &why) == 0 && std::memcmp(parsed.name, e.name, 4) == 0 &&
                    directory == IsDirectoryEntry(e);
        if (!same) {
            Debug("entry \"" + name + "\" of " + dir.text + " left out: its name cannot be given back (" + why + ")");
            continue;
        }
        names->push_back(name);
    }
    return 0;
}

int DeviceFiles::Read(const DevicePath &file, std::vector<uint8_t> *data, bool *read_only) {
    VXFileEntry entry;
    int err = ReadEntry(file, &entry, data);
    *read_only = err == 0 && entry.attribute != 0;
    return err;
}

int DeviceFiles::CheckNewFile(const DevicePath &file) const {
    int ext = file.leaf.ext;
    int type = bus_->Dev().family.memory_type;
    std::string why;
    if (ext > kMaxCreateExt)
        why = "files are made with extensions 0 to 102";
    else if (ext == kExtAddOnly && !IsEpromType(type))
        why = "add-only files (extension 100) are made on EPROM devices only";
    else if (ext == kExtCountedPage && type != 6)
        why = "extension 101 is made on memory type 6 only";
    else if (ext == kExtAuthPage && type != 10)
        why = "extension 102 is made on memory type 10 only";
    if (why.empty()) return 0;
    Debug("name \"" + file.text + "\" refused: " + why + " (" + ErrnoText(-EINVAL) + ")");
    return -EINVAL;
}

int DeviceFiles::Write(const DevicePath &file, const std::vector<uint8_t> &data, bool read_only) {
    if (data.size() > size_t(kMaxFileContent)) return -EFBIG;
    return StoreFile(file, data, read_only);
}

int DeviceFiles::StoreFile(const DevicePath &file, const std::vector<uint8_t> &data, bool read_only) {
    Listing listing;
    if (int err = OpenListing(file.dirs, &listing, file.text)) return err;
    const VXFileEntry *found = listing.Find(file.leaf, file.leaf.ext);
    if (found && found->attribute) {
        Debug(file.text + " is read-only -> " + ErrnoText(-EACCES));
        return -EACCES;
    }
    const FsName &name = file.leaf;
    const int ext = name.ext;
    if (found) {
        std::vector<uint8_t> current;
        if (ReadFileData(bus_, *found, &current) == 1 && current == data && !read_only) {
            Debug(file.text + " unchanged: nothing written");
            return 0;
        }
    }
    if (ext == kExtAddOnly) return StoreAddOnly(found, file, data);
    if (!found || Eprom()) {
        const VXFileEntry old = found ? *found : VXFileEntry();
        const bool replace = found != nullptr;
        return Change(file.text, [&]() {
            int16_t r = EnterDirectory(bus_, file.dirs);
            if (r == 1 && replace) r = DeleteFileEntry(bus_, old);
            if (r == 1) r = WriteFileData(bus_, name, ext, data);
            if (r == 1 && read_only) r = SetAttribute(bus_, EntryFor(name, ext), true);
            return r == 1 ? 0 : Refuse(r, file.text, true);
        });
    }
    return ReplaceInPlace(listing, *found, file, data, read_only);
}

// Replaces a file on a directly writable device in the order described at
// the top of this file.
int DeviceFiles::ReplaceInPlace(const Listing &listing, const VXFileEntry &old, const DevicePath &file,
                                const std::vector<uint8_t> &data, bool read_only) {
    const FsName &name = file.leaf;
    const int ext = name.ext;
    const VXFileEntry target = EntryFor(name, ext);
    FsName temporary;
    std::memset(&temporary, 0, sizeof temporary);
    bool have_temporary = false;
    for (int n = 0; ext <= kMaxRenameExt && !have_temporary && n < 36 * 36 * 36; ++n) {
        temporary.name[0] = '~';
        temporary.name[1] = uint8_t(kTemporaryDigits[n / (36 * 36)]);
        temporary.name[2] = uint8_t(kTemporaryDigits[n / 36 % 36]);
        temporary.name[3] = uint8_t(kTemporaryDigits[n % 36]);
        temporary.ext = ext;
        have_temporary = !listing.Find(temporary, ext);
    }
    if (have_temporary) {
        int16_t r = WriteFileData(bus_, temporary, ext, data);
        if (r == 1) {
            const std::string in_temporary = "the new content of " + file.text + " is in " + Shown(temporary, ext);
            r = DeleteFileEntry(bus_, old);
            if (r != 1) {
                DeleteFileEntry(bus_, EntryFor(temporary, ext));
                return Refuse(r, file.text);
            }
            r = RenameFileEntry(bus_, EntryFor(temporary, ext), name, ext);
            if (r != 1) {
                Log(in_temporary);
                return Refuse(r, file.text);
            }
            if (read_only && (r = SetAttribute(bus_, target, true)) != 1) return Refuse(r, file.text);
            return 0;
        }
        if (r != BR_NO_SPACE) return Refuse(r, file.text);
        Debug(file.text + ": no room for the old and the new content at once");
    }
    if (!FitsIn(listing.FreePages(Pages()) + old.page_count, data.size())) {
        Log(file.text + ": " + std::to_string(data.size()) + " bytes do not fit on the device -> " +
            ErrnoText(-ENOSPC) + "; the old content stays");
        return -ENOSPC;
    }
    Debug(file.text + ": the old file is deleted first");
    std::vector<uint8_t> previous;
    int16_t r = ReadFileData(bus_, old, &previous);
    if (r == 1) r = DeleteFileEntry(bus_, old);
    if (r != 1) return Refuse(r, file.text);
    r = WriteFileData(bus_, name, ext, data);
    if (r == 1 && read_only) r = SetAttribute(bus_, target, true);
    if (r == 1) return 0;
    int16_t back = WriteFileData(bus_, name, ext, previous);
    Log(file.text + ": " + StatusMessage(r, "writing the new content") +
        (back == 1 ? "; the old content was written back" : "; the old content is LOST: " + StatusMessage(back, "")));
    return Refuse(r, file.text);
}

// Add-only files (extension 100, EPROM devices) only grow: a new content that
// begins with the old one is appended in one program job; anything else is
// refused.
int DeviceFiles::StoreAddOnly(const VXFileEntry *old, const DevicePath &file, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> tail = data;
    if (old) {
        std::vector<uint8_t> current;
        int16_t r = ReadFileData(bus_, *old, &current);
        if (r != 1) return Refuse(r, file.text);
        bool grows = old->page_count == 0 && data.size() >= current.size() &&
                     std::equal(current.begin(), current.end(), data.begin());
        if (!grows) {
            Log(file.text + ": an add-only file only takes data appended to its end" +
                std::string(old->page_count ? " (and this one is closed off)" : "") + " -> " + ErrnoText(-EPERM));
            return -EPERM;
        }
        tail.erase(tail.begin(), tail.begin() + long(current.size()));
        if (tail.empty()) return 0;
    }
    const VXFileEntry existing = old ? *old : VXFileEntry();
    const bool exists = old != nullptr;
    return Change(file.text, [&]() {
        int16_t r = EnterDirectory(bus_, file.dirs);
        if (r == 1) r = AppendAddOnly(bus_, exists ? &existing : nullptr, file.leaf, tail);
        return r == 1 ? 0 : Refuse(r, file.text, true);
    });
}

int DeviceFiles::Remove(const DevicePath &file) {
    Listing listing;
    if (int err = OpenListing(file.dirs, &listing, file.text)) return err;
    const VXFileEntry *found = listing.Find(file.leaf, file.leaf.ext);
    if (!found) return -ENOENT;
    if (found->attribute) {
        Debug(file.text + " is read-only: it cannot be deleted -> " + ErrnoText(-EPERM));
        return -EPERM;
    }
    const VXFileEntry entry = *found;
    return Change(file.text, [&]() {
        int16_t r = EnterDirectory(bus_, file.dirs);
        if (r == 1) r = DeleteFileEntry(bus_, entry);
        return r == 1 ? 0 : Refuse(r, file.text);
    });
}

int DeviceFiles::MakeDirectory(const DevicePath &dir) {
    Listing listing;
    if (int err = OpenListing(dir.dirs, &listing, dir.text)) return err;
    if (listing.Find(dir.leaf, kExtDirectory)) return -EEXIST;
    return Change(dir.text, [&]() {
        int16_t r = EnterDirectory(bus_, dir.dirs);
        if (r == 1) r = DirectoryMR(bus_, kDirMake, dir.leaf);
        return r == 1 ? 0 : Refuse(r, dir.text, true);
    });
}

int DeviceFiles::RemoveDirectory(const DevicePath &dir) {
    Listing listing;
    if (int err = OpenListing(dir.dirs, &listing, dir.text)) return err;
    if (!listing.Find(dir.leaf, kExtDirectory)) return -ENOENT;
    return Change(dir.text, [&]() {
        int16_t r = EnterDirectory(bus_, dir.dirs);
        if (r == 1) r = DirectoryMR(bus_, kDirRemove, dir.leaf);
        return r == 1 ? 0 : Refuse(r, dir.text);
    });
}

int DeviceFiles::Rename(const DevicePath &from, const DevicePath &to, bool no_replace) {
    if (from.root || to.root) return -EBUSY;
    if (from.directory) return to.directory ? RenameDirectory(from, to, no_replace) : -ENOTDIR;
    if (!to.directory) return RenameFile(from, to, no_replace);
    // A file to a name without an extension: a directory of that name, or no name for a file.
    Attributes there;
    int err = Stat(to, &there);
    if (err == 0) return -EISDIR;
    if (err != -ENOENT) return err;
    Debug("name \"" + to.text + "\" refused: a file name has an extension (" + ErrnoText(-EINVAL) + ")");
    return -EINVAL;
}

// Within a directory the library renames the entry; across directories the
// file is written in its new directory and then deleted from its old one (a
// power cut in between leaves both copies).
int DeviceFiles::RenameFile(const DevicePath &from, const DevicePath &to, bool no_replace) {
    Listing source;
    if (int err = OpenListing(from.dirs, &source, from.text)) return err;
    const VXFileEntry *found = source.Find(from.leaf, from.leaf.ext);
    if (!found) return -ENOENT;
    const VXFileEntry entry = *found;
    const bool same_directory = SameNames(from.dirs, to.dirs);
    std::vector<uint8_t> data;  // what moves to another directory, read while the source is current
    Listing target_dir;
    if (!same_directory) {
        if (entry.extension == kExtAddOnly) {
            Debug(from.text + ": an add-only file moves to another directory by copying -> " + ErrnoText(-EXDEV));
            return -EXDEV;
        }
        int16_t r = ReadFileData(bus_, entry, &data);
        if (r != 1) return Refuse(r, from.text);
        if (int err = OpenListing(to.dirs, &target_dir, to.text)) return err;
    }
    const Listing &destination = same_directory ? source : target_dir;
    const VXFileEntry *target = destination.Find(to.leaf, to.leaf.ext);
    if (same_directory && std::memcmp(from.leaf.name, to.leaf.name, 4) == 0 && from.leaf.ext == to.leaf.ext) return 0;
    if (target && no_replace) return -EEXIST;
    if (target && target->attribute) {
        Debug(to.text + " is read-only: it cannot be replaced -> " + ErrnoText(-EPERM));
        return -EPERM;
    }
    const bool replace = target != nullptr;
    const VXFileEntry replaced = replace ? *target : VXFileEntry();
    if (same_directory) {
        return Change(from.text, [&]() {
            int16_t r = EnterDirectory(bus_, from.dirs);
            if (r == 1 && replace) r = DeleteFileEntry(bus_, replaced);
            if (r == 1) r = RenameFileEntry(bus_, entry, to.leaf, to.leaf.ext);
            return r == 1 ? 0 : Refuse(r, from.text, true);
        });
    }
    if (int err = CheckNewFile(to)) return err;
    const bool read_only = entry.attribute != 0;
    auto delete_source = [&]() {
        int16_t d = EnterDirectory(bus_, from.dirs);
        if (d == 1 && read_only) d = SetAttribute(bus_, entry, false);
        if (d == 1) d = DeleteFileEntry(bus_, entry);
        return d;
    };
    if (Eprom()) {
        return Change(from.text, [&]() {
            int16_t c = EnterDirectory(bus_, to.dirs);
            if (c == 1 && replace) c = DeleteFileEntry(bus_, replaced);
            if (c == 1) c = WriteFileData(bus_, to.leaf, to.leaf.ext, data);
            if (c == 1 && read_only) c = SetAttribute(bus_, EntryFor(to.leaf, to.leaf.ext), true);
            if (c == 1) c = delete_source();
            return c == 1 ? 0 : Refuse(c, from.text, true);
        });
    }
    if (int err = StoreFile(to, data, read_only)) return err;
    int16_t r = delete_source();
    if (r != 1) {
        Log(from.text + " was copied to " + to.text + " but not deleted");
        return Refuse(r, from.text);
    }
    return 0;
}

// The library cannot rename a directory: an empty one is made under its new
// name and removed under its old one. A directory that holds entries gives
// EXDEV, on which mv copies it and deletes the original.
int DeviceFiles::RenameDirectory(const DevicePath &from, const DevicePath &to, bool no_replace) {
    Listing parent, inside;
    if (int err = OpenListing(from.dirs, &parent, from.text)) return err;
    if (!parent.Find(from.leaf, kExtDirectory)) return -ENOENT;
    if (SameNames(from.Directory(), to.Directory())) return 0;
    if (int err = OpenListing(from.Directory(), &inside, from.text)) return err;
    if (!inside.entries.empty()) {
        Debug(from.text + " holds entries: a directory is moved by copying -> " + ErrnoText(-EXDEV));
        return -EXDEV;
    }
    Listing target_parent;
    if (int err = OpenListing(to.dirs, &target_parent, to.text)) return err;
    const bool exists = target_parent.Find(to.leaf, kExtDirectory) != nullptr;
    if (exists) {
        if (no_replace) return -EEXIST;
        Listing target_inside;
        if (int err = OpenListing(to.Directory(), &target_inside, to.text)) return err;
        if (!target_inside.entries.empty()) return -ENOTEMPTY;
    }
    return Change(from.text, [&]() {
        int16_t r = 1;
        if (!exists) {
            r = EnterDirectory(bus_, to.dirs);
            if (r == 1) r = DirectoryMR(bus_, kDirMake, to.leaf);
        }
        if (r == 1) r = EnterDirectory(bus_, from.dirs);
        if (r == 1) r = DirectoryMR(bus_, kDirRemove, from.leaf);
        return r == 1 ? 0 : Refuse(r, from.text, true);
    });
}

int DeviceFiles::SetReadOnly(const DevicePath &path, bool read_only) {
    if (path.directory) {
        Debug(path.text + ": a directory keeps its mode (0755)");
        return 0;
    }
    Listing listing;
    if (int err = OpenListing(path.dirs, &listing, path.text)) return err;
    const VXFileEntry *found = listing.Find(path.leaf, path.leaf.ext);
    if (!found) return -ENOENT;
    if ((found->attribute != 0) == read_only) return 0;
    const VXFileEntry entry = *found;
    return Change(path.text, [&]() {
        int16_t r = EnterDirectory(bus_, path.dirs);
        if (r == 1) r = SetAttribute(bus_, entry, read_only);
        return r == 1 ? 0 : Refuse(r, path.text);
    });
}

int DeviceFiles::Space(int *total_pages, int *free_pages) {
    Listing root;
    if (int err = OpenListing({}, &root, "/")) return err;
    *total_pages = Pages();
    *free_pages = root.FreePages(Pages());
    return 0;
}

}  // namespace mount
}  // namespace brellin_tool
