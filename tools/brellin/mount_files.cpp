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

#include "device_fs.h"
#include "job.h"
#include "trace.h"

#include <cerrno>
#include <cstring>

namespace brellin_tool {
namespace mount {

namespace {

constexpr int kNameLength = 4;
constexpr int kExtensionDigits = 3;
constexpr int kMaxRenameExt = 100;        // VXReNameFile renames to extensions 0-100
constexpr const char *kTemporaryDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// ------------------------------------------------------ library calls

std::string Shown(const FsName &name, int ext) { return FormatName(name.name, ext); }

// The entry of exactly that name and extension.
const VXFileEntry *Exact(const Listing &listing, const FsName &name, int ext) {
    FsName wanted = name;
    wanted.ext = ext;
    wanted.has_ext = true;
    return FindName(listing, wanted);
}

// Appends data to an add-only file of the current directory (making it when
// existing is null); the open program job records it.
int16_t AppendAddOnly(Bus *bus, const VXFileEntry *existing, const FsName &name, const std::vector<uint8_t> &data) {
    VXFileEntry e;
    FillEntry(name, kExtAddOnly, &e);
    uint16_t limit = 0;
    int16_t fh = existing ? VX(VXOpenFile, bus->handle, bus->St(), &e)
                          : VX(VXCreateFile, bus->handle, bus->St(), &limit, &e);
    if (fh < 0) return fh;
    std::vector<uint8_t> bytes = data;
    int16_t r = VX(VXWriteAddFile, bus->handle, bus->St(), fh, uint16_t(BRELLIN_ADD_APPEND), uint16_t(0), bytes.data(),
                   int16_t(bytes.size()));
    VX(VXCloseFile, bus->handle, bus->St(), uint16_t(fh));
    return r < 0 ? r : int16_t(1);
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
        Trace(out->text + ": deeper than the 10 directory levels of the device");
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
                Trace("no name \"" + parts[i] + "\" on the device (" + why + ")");
                return -ENOENT;
            }
            Trace("name \"" + parts[i] + "\" refused: " + why + " (" + ErrnoText(-err) + ")");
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

DeviceFiles::DeviceFiles(Bus *bus, const Options &options) : bus_(bus), options_(options) {
    options_.dry_run = false;
}

bool DeviceFiles::Eprom() const { return IsEpromType(bus_->Dev().family.memory_type); }
int DeviceFiles::Pages() const { return bus_->Dev().family.data_pages; }

int DeviceFiles::Refuse(int16_t code, const std::string &subject, bool exists_is_eexist) {
    int err = ErrnoFor(code, exists_is_eexist);
    std::string line = StatusMessage(code, subject) + " -> " + ErrnoText(-err);
    if (err == EIO)
        ReportError(line);
    else
        Trace(line);
    return -err;
}

int DeviceFiles::OpenListing(const std::vector<FsName> &dirs, Listing *out, const std::string &subject) {
    int16_t r = OpenDirectory(bus_, dirs, out);
    return r == 1 ? 0 : Refuse(r, subject);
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
        VX(VXCreateProgramJob, bus_->handle, bus_->St());
    }
    if (err != 0) return err;
    if (status == kExitOk) return 0;
    ReportError("the program job for " + subject + " failed (its code is above) -> " + ErrnoText(-EIO));
    return -EIO;
}

int DeviceFiles::Stat(const DevicePath &path, Attributes *out) {
    *out = Attributes();
    Listing listing;
    if (path.root || path.directory) {
        if (!path.root) {
            Listing parent;
            if (int err = OpenListing(path.dirs, &parent, path.text)) return err;
            if (!Exact(parent, path.leaf, kExtDirectory)) return -ENOENT;
        }
        if (int err = OpenListing(path.Directory(), &listing, path.text)) return err;
        out->directory = true;
        for (const VXFileEntry &e : listing.entries) out->subdirectories += IsDirectory(e) ? 1 : 0;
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
    const VXFileEntry *e = Exact(listing, file.leaf, file.leaf.ext);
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
        std::string name = FormatName(e.name, e.extension & 0x7F);
        // Only names that lead back to the same entry are shown.
        FsName parsed;
        bool directory = false;
        std::string why;
        bool same = ParseName(name, &parsed, &directory, &why) == 0 && std::memcmp(parsed.name, e.name, 4) == 0 &&
                    directory == IsDirectory(e);
        if (!same) {
            Trace("entry \"" + name + "\" of " + dir.text + " left out: its name cannot be given back (" + why + ")");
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
    // Add-only files are made by writing them, as the other files are.
    std::string why = ExtensionRule(ext, bus_->Dev().family.memory_type,
                                    ext == kExtAddOnly ? ExtUse::kRenameTo : ExtUse::kCreate);
    if (why.empty()) return 0;
    Trace("name \"" + file.text + "\" refused: " + why + " (" + ErrnoText(-EINVAL) + ")");
    return -EINVAL;
}

int DeviceFiles::Write(const DevicePath &file, const std::vector<uint8_t> &data, bool read_only) {
    if (data.size() > size_t(kMaxFileContent)) return -EFBIG;
    return StoreFile(file, data, read_only);
}

int DeviceFiles::StoreFile(const DevicePath &file, const std::vector<uint8_t> &data, bool read_only) {
    Listing listing;
    if (int err = OpenListing(file.dirs, &listing, file.text)) return err;
    const VXFileEntry *found = Exact(listing, file.leaf, file.leaf.ext);
    if (found && found->attribute) {
        Trace(file.text + " is read-only -> " + ErrnoText(-EACCES));
        return -EACCES;
    }
    const FsName &name = file.leaf;
    const int ext = name.ext;
    if (found) {
        std::vector<uint8_t> current;
        if (ReadFileData(bus_, *found, &current) == 1 && current == data && !read_only) {
            Trace(file.text + " unchanged: nothing written");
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
        have_temporary = !Exact(listing, temporary, ext);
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
            r = brellin_tool::RenameFile(bus_, EntryFor(temporary, ext), name, ext);
            if (r != 1) {
                ReportError(in_temporary);
                return Refuse(r, file.text);
            }
            if (read_only && (r = SetAttribute(bus_, target, true)) != 1) return Refuse(r, file.text);
            return 0;
        }
        if (r != BR_NO_SPACE) return Refuse(r, file.text);
        Trace(file.text + ": no room for the old and the new content at once");
    }
    Room room;
    int16_t counted = FindRoom(bus_, file.dirs, listing, &room);
    if (counted != 1) return Refuse(counted, file.text);
    if (!FitsIn(room.free_pages + old.page_count, data.size())) {
        ReportError(file.text + ": " + std::to_string(data.size()) + " bytes do not fit on the device -> " +
            ErrnoText(-ENOSPC) + "; the old content stays");
        return -ENOSPC;
    }
    Trace(file.text + ": the old file is deleted first");
    std::vector<uint8_t> previous;
    int16_t r = ReadFileData(bus_, old, &previous);
    if (r == 1) r = DeleteFileEntry(bus_, old);
    if (r != 1) return Refuse(r, file.text);
    r = WriteFileData(bus_, name, ext, data);
    if (r == 1 && read_only) r = SetAttribute(bus_, target, true);
    if (r == 1) return 0;
    int16_t back = WriteFileData(bus_, name, ext, previous);
    ReportError(file.text + ": " + StatusMessage(r, "writing the new content") +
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
            ReportError(file.text + ": an add-only file only takes data appended to its end" +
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
    const VXFileEntry *found = Exact(listing, file.leaf, file.leaf.ext);
    if (!found) return -ENOENT;
    if (found->attribute) {
        Trace(file.text + " is read-only: it cannot be deleted -> " + ErrnoText(-EPERM));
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
    if (Exact(listing, dir.leaf, kExtDirectory)) return -EEXIST;
    return Change(dir.text, [&]() {
        int16_t r = EnterDirectory(bus_, dir.dirs);
        if (r == 1) r = brellin_tool::MakeDirectory(bus_, dir.leaf);
        return r == 1 ? 0 : Refuse(r, dir.text, true);
    });
}

int DeviceFiles::RemoveDirectory(const DevicePath &dir) {
    Listing listing;
    if (int err = OpenListing(dir.dirs, &listing, dir.text)) return err;
    if (!Exact(listing, dir.leaf, kExtDirectory)) return -ENOENT;
    return Change(dir.text, [&]() {
        int16_t r = EnterDirectory(bus_, dir.dirs);
        if (r == 1) r = brellin_tool::RemoveDirectory(bus_, dir.leaf);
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
    Trace("name \"" + to.text + "\" refused: a file name has an extension (" + ErrnoText(-EINVAL) + ")");
    return -EINVAL;
}

// Within a directory the library renames the entry; across directories the
// file is written in its new directory and then deleted from its old one (a
// power cut in between leaves both copies).
int DeviceFiles::RenameFile(const DevicePath &from, const DevicePath &to, bool no_replace) {
    Listing source;
    if (int err = OpenListing(from.dirs, &source, from.text)) return err;
    const VXFileEntry *found = Exact(source, from.leaf, from.leaf.ext);
    if (!found) return -ENOENT;
    const VXFileEntry entry = *found;
    const bool same_directory = SameNames(from.dirs, to.dirs);
    std::vector<uint8_t> data;  // what moves to another directory, read while the source is current
    Listing target_dir;
    if (!same_directory) {
        if (entry.extension == kExtAddOnly) {
            Trace(from.text + ": an add-only file moves to another directory by copying -> " + ErrnoText(-EXDEV));
            return -EXDEV;
        }
        int16_t r = ReadFileData(bus_, entry, &data);
        if (r != 1) return Refuse(r, from.text);
        if (int err = OpenListing(to.dirs, &target_dir, to.text)) return err;
    }
    const Listing &destination = same_directory ? source : target_dir;
    const VXFileEntry *target = Exact(destination, to.leaf, to.leaf.ext);
    if (same_directory && std::memcmp(from.leaf.name, to.leaf.name, 4) == 0 && from.leaf.ext == to.leaf.ext) return 0;
    if (target && no_replace) return -EEXIST;
    if (target && target->attribute) {
        Trace(to.text + " is read-only: it cannot be replaced -> " + ErrnoText(-EPERM));
        return -EPERM;
    }
    const bool replace = target != nullptr;
    const VXFileEntry replaced = replace ? *target : VXFileEntry();
    if (same_directory) {
        return Change(from.text, [&]() {
            int16_t r = EnterDirectory(bus_, from.dirs);
            if (r == 1 && replace) r = DeleteFileEntry(bus_, replaced);
            if (r == 1) r = brellin_tool::RenameFile(bus_, entry, to.leaf, to.leaf.ext);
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
        ReportError(from.text + " was copied to " + to.text + " but not deleted");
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
    if (!Exact(parent, from.leaf, kExtDirectory)) return -ENOENT;
    if (SameNames(from.Directory(), to.Directory())) return 0;
    if (int err = OpenListing(from.Directory(), &inside, from.text)) return err;
    if (!inside.entries.empty()) {
        Trace(from.text + " holds entries: a directory is moved by copying -> " + ErrnoText(-EXDEV));
        return -EXDEV;
    }
    Listing target_parent;
    if (int err = OpenListing(to.dirs, &target_parent, to.text)) return err;
    const bool exists = Exact(target_parent, to.leaf, kExtDirectory) != nullptr;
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
            if (r == 1) r = brellin_tool::MakeDirectory(bus_, to.leaf);
        }
        if (r == 1) r = EnterDirectory(bus_, from.dirs);
        if (r == 1) r = brellin_tool::RemoveDirectory(bus_, from.leaf);
        return r == 1 ? 0 : Refuse(r, from.text, true);
    });
}

int DeviceFiles::SetReadOnly(const DevicePath &path, bool read_only) {
    if (path.directory) {
        Trace(path.text + ": a directory keeps its mode (0755)");
        return 0;
    }
    Listing listing;
    if (int err = OpenListing(path.dirs, &listing, path.text)) return err;
    const VXFileEntry *found = Exact(listing, path.leaf, path.leaf.ext);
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
    Room room;
    int16_t r = FindRoom(bus_, {}, root, &room);
    if (r != 1) return Refuse(r, "/");
    *total_pages = Pages();
    *free_pages = room.free_pages;
    return 0;
}

}  // namespace mount
}  // namespace brellin_tool
