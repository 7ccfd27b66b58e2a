// brellin mount: the FUSE side of the mounted file system. One process, one
// session and one state buffer for the life of the mount, one request at a
// time (the library's calls must not run concurrently). Files are read whole
// when first opened and kept in memory while any descriptor has them open;
// writes change that copy, which goes to the device (mount_files.cpp) when a
// descriptor is closed or fsync'd.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include "mount.h"
#include "layout.h"
#include "mount_files.h"
#include "verbs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace brellin_tool {

namespace {

using namespace mount;

constexpr double kCacheSeconds = 0.0;      // the kernel keeps names and attributes this long
constexpr int kNameMax = 8;                // NAME.EXT: 4 + 1 + 3
// A mode with none of these three bits means read-only: 0444 & 0222 is 0, while 0644 & 0222 is
// 0200 and the file stays writable.
constexpr mode_t kWriteBits = 0222;
constexpr blksize_t kIoBlock = 4096;
constexpr int kStatBlock = 512;            // st_blocks counts 512-byte blocks

// Filled by ParseMountArgs; VerbMount then replaces the mount point by its absolute path, because
// a background mount changes its working directory before it serves.
struct MountArgs {
    bool foreground = false;
    bool debug = false;
    bool read_only = false;
    std::vector<std::string> fuse_options;  // -o options passed on to FUSE
    std::string mountpoint;
};

// A file open through the mount, shared by every descriptor open on it.
struct OpenFile {
    // The host path as FUSE gave it. IdByPath finds the file by it, MoveOpenFiles rewrites it on a
    // rename, and WriteBack parses it again to get the device name.
    std::string path;
    // The whole content, including bytes not yet on the device. DoWrite and DoTruncate keep it
    // within kMaxFileContent, 256 * 28 = 7168 bytes.
    std::vector<uint8_t> data;
    bool dirty = false;      // changed since it was last written to the device
    bool failed = false;     // the last write failed and nothing changed since
    bool pending = false;    // made through the mount and not on the device yet
    bool orphaned = false;   // deleted or replaced while open: never written
    bool read_only = false;  // its read-only attribute (for a pending file: to be set)
    // Successful opens not yet released; DoRelease erases the entry when this reaches 0.
    int opens = 0;
};

// Lives on the stack of Serve and is reached through g_mount. It has no lock, because fuse_loop
// handles one request at a time.
struct MountState {
    Bus *bus;
    DeviceFiles files;
    bool read_only;
    time_t mounted_at;
    uid_t uid;
    gid_t gid;
    // Keyed by the id stored in fi->fh. A std::map keeps pointers to its entries valid while
    // others are added or erased, which ById and ByPath rely on.
    std::map<uint64_t, OpenFile> open;
    // Starts at 1 because IdByPath returns 0 for "not open".
    uint64_t next_id = 1;
    MountState(Bus *b, const Options &options, bool ro)
        : bus(b), files(b, options), read_only(ro), mounted_at(std::time(nullptr)), uid(getuid()), gid(getgid()) {}
};

// Set by Serve before fuse_new and cleared after fuse_destroy, since the operations, DoDestroy
// among them, use it without a null check.
MountState *g_mount = nullptr;  // the one mount of the process

// Every file-system call goes through Called, so that -d shows it with its result.
int Called(const char *operation, const std::string &what, int result) {
    if (Verbose()) Trace(std::string(operation) + " " + what + " = " + ErrnoText(result));
    return result;
}

// Finds orphaned and failed entries too, unlike ByPath: a descriptor belongs to its entry whatever
// has become of the name.
OpenFile *ById(const fuse_file_info *fi) {
    if (!fi) return nullptr;
    auto it = g_mount->open.find(fi->fh);
    return it == g_mount->open.end() ? nullptr : &it->second;
}

// The open file that stands for a path: not one whose last write failed
// (the device's file stands for the path then).
uint64_t IdByPath(const std::string &path) {
    for (auto &item : g_mount->open)
        if (item.second.path == path && !item.second.orphaned && !item.second.failed) return item.first;
    return 0;
}

OpenFile *ByPath(const std::string &path) {
    uint64_t id = IdByPath(path);
    return id ? &g_mount->open[id] : nullptr;
}

// Marks the entries but leaves them in the map, as their descriptors still hold the ids; DoRelease
// erases them. From here on WriteBack returns 0 for them without touching the device.
void OrphanPath(const std::string &path) {
    for (auto &item : g_mount->open)
        if (item.second.path == path) item.second.orphaned = true;
}

// True for a path at any depth below dir. The test for '/' keeps "/AB/C.0" from counting as under
// "/A", and dir itself is not under dir.
bool Under(const std::string &path, const std::string &dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Writes an open file's copy to the device.
int WriteBack(OpenFile *f) {
    // An unchanged file costs no device access, so the flush, fsync and release of one file
    // together make one write.
    if (!f->dirty || f->orphaned) return 0;
    DevicePath p;
    // Parsed at the time of writing, not at open, because a rename may have changed the path in
    // between.
    int err = ParsePath(f->path.c_str(), NameUse::kCreate, &p);
    if (err == 0) err = g_mount->files.Write(p, f->data, f->read_only);
    if (err != 0) {
        // dirty stays set, so a later flush or fsync tries again. failed makes DoRelease and
        // WriteBackAll skip the file and hides it from ByPath until a write or truncate changes
        // it.
        f->failed = true;
        ReportError(f->path + ": not written to the device -> " + ErrnoText(err));
        return err;
    }
    // With pending cleared the device has the file, so a later unlink or rename goes to the device
    // instead of changing memory alone.
    f->dirty = false;
    f->failed = false;
    f->pending = false;
    return 0;
}

// Builds the attributes from plain values, so that DoGetattr can use it both for a copy in memory
// and for a file or directory on the device.
void FillStat(bool directory, bool read_only, uint64_t size, int pages, int subdirectories, struct stat *st) {
    std::memset(st, 0, sizeof *st);
    // The kernel checks these bits itself, as Serve mounts with default_permissions; 0444 is what
    // stops an ordinary user's open for writing.
    st->st_mode = directory ? (S_IFDIR | 0755) : (S_IFREG | (read_only ? 0444 : 0644));
    // A directory's links are its own name, its "." and the ".." of each subdirectory: 3
    // subdirectories give 5.
    st->st_nlink = directory ? nlink_t(2 + subdirectories) : 1;
    st->st_uid = g_mount->uid;
    st->st_gid = g_mount->gid;
    st->st_size = off_t(size);
    st->st_blksize = kIoBlock;
    // Rounded up to whole blocks: pages of 1 to 512 bytes in all give 1 block, 513 bytes give 2,
    // no pages give 0.
    st->st_blocks = blkcnt_t((pages * kPageSize + kStatBlock - 1) / kStatBlock);
    st->st_atime = st->st_mtime = st->st_ctime = g_mount->mounted_at;
}

// The operations that change the tree call this before they ask the device anything, so a
// read-only mount answers EROFS first.
int Writable() { return g_mount->read_only ? -EROFS : 0; }

// ------------------------------------------------------------ operations

int DoGetattr(const char *path, struct stat *st, fuse_file_info *fi) {
    // An open file answers from its copy, so its size includes bytes that have not reached the
    // device yet. Without such a file the device is asked.
    OpenFile *f = fi ? ById(fi) : ByPath(path);
    if (f) {
        // The page count the copy would need, rounded up: 29 bytes give (29 + 27) / 28 = 2 pages,
        // an empty file gives 0.
        FillStat(false, f->read_only, f->data.size(), int((f->data.size() + kContentPerPage - 1) / kContentPerPage), 0, st);
        return 0;
    }
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kLookup, &p)) return err;
    Attributes a;
    if (int err = g_mount->files.Stat(p, &a)) return err;
    FillStat(a.directory, a.read_only, a.size, a.pages, a.subdirectories, st);
    return 0;
}

int DoReaddir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *, fuse_readdir_flags) {
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kLookup, &p)) return err;
    if (!p.directory) return -ENOTDIR;
    std::vector<std::string> names;
    if (int err = g_mount->files.List(p, &names)) return err;
    // Every entry is given with offset 0, which tells FUSE to collect the whole listing in this
    // one call; the offset argument can therefore be ignored.
    filler(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    filler(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const std::string &name : names) filler(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    // Files made through the mount show before they reach the device.
    for (const auto &item : g_mount->open) {
        const OpenFile &f = item.second;
        // Compares the parent as text: "/A/B.0" shows in the listing of "/A" and not in that of
        // the root.
        if (!f.pending || f.orphaned || ParentText(f.path) != p.text) continue;
        std::string name = f.path.substr(f.path.find_last_of('/') + 1);
        // A name the device already lists, or one added by an earlier turn of this loop, must not
        // appear twice; that is why the name is also pushed onto the list below.
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        filler(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

// Ids count up and are not reused during the mount, so the handle of a released file cannot meet a
// later one. The caller sets opens itself.
uint64_t AddOpenFile(OpenFile file) {
    uint64_t id = g_mount->next_id++;
    g_mount->open[id] = std::move(file);
    return id;
}

// Opens a file that exists (on the device, or open already).
int OpenExisting(const char *path, const DevicePath &p, fuse_file_info *fi) {
    // Covers both O_WRONLY and O_RDWR; the access mode is a field of its own and not a pair of
    // independent bits.
    bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (writing) {
        if (int err = Writable()) return err;
    }
    // A path that is open already gets the same copy, so a second descriptor sees what the first
    // has written before it reaches the device.
    uint64_t id = IdByPath(path);
    if (id == 0) {
        OpenFile f;
        f.path = path;
        if (int err = g_mount->files.Read(p, &f.data, &f.read_only)) return err;
        id = AddOpenFile(std::move(f));
    }
    OpenFile &f = g_mount->open[id];
    // A pending file may be opened for writing even if it is to be read-only, since the attribute
    // is set only when the file is stored.
    if (writing && f.read_only && !f.pending) {
        // Zero opens means the entry was added just above; one shared with other descriptors must
        // stay.
        if (f.opens == 0) g_mount->open.erase(id);
        Trace(std::string(path) + " is read-only -> " + ErrnoText(-EACCES));
        return -EACCES;
    }
    // Handles O_TRUNC here, as DoInit asks the kernel to pass it on. A file that is already empty
    // is not marked dirty, which saves a device write.
    if (writing && (fi->flags & O_TRUNC) && !f.data.empty()) {
        f.data.clear();
        f.dirty = true;
        f.failed = false;
    }
    // Counted after the last check that can fail, because FUSE sends no release for a failed open
    // and the count would never return to 0.
    ++f.opens;
    fi->fh = id;
    return 0;
}

int DoOpen(const char *path, fuse_file_info *fi) {
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kLookup, &p)) return err;
    if (p.directory) return -EISDIR;
    return OpenExisting(path, p, fi);
}

// Makes the file in memory only; the device first sees it at a flush, fsync or release. Name and
// extension are checked here, so a name the device cannot hold fails at create and not at close.
int DoCreate(const char *path, mode_t mode, fuse_file_info *fi) {
    if (int err = Writable()) return err;
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kCreate, &p)) return err;
    // A name without an extension parses as a directory name, so "/A/B" cannot be made as a file
    // while "/A/B.0" can.
    if (p.directory) {
        Trace(std::string("name \"") + path + "\" refused: a file name has an extension (" + ErrnoText(-EINVAL) + ")");
        return -EINVAL;
    }
    if (int err = g_mount->files.CheckNewFile(p)) return err;
    Attributes a;
    // A file open through the mount exists even if the device does not have it yet. Otherwise the
    // device decides, and only its ENOENT leads on to a new file.
    int err = ByPath(path) ? 0 : g_mount->files.Stat(p, &a);
    if (err == 0) return (fi->flags & O_EXCL) ? -EEXIST : OpenExisting(path, p, fi);
    if (err != -ENOENT) return err;
    OpenFile f;
    f.path = path;
    f.pending = true;
    f.dirty = true;  // an empty file is made even when nothing is written
    // The descriptor that creates the file may still write to it; a mode of 0444 takes effect when
    // WriteBack stores the file.
    f.read_only = (mode & kWriteBits) == 0;
    // This path does not go through OpenExisting, so the creating descriptor is counted here.
    f.opens = 1;
    fi->fh = AddOpenFile(std::move(f));
    return 0;
}

int DoRead(const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    OpenFile *f = ById(fi);
    if (!f) return -EBADF;
    // Reading at or past the end returns 0 bytes, which is end of file and not an error.
    if (offset < 0 || size_t(offset) >= f->data.size()) return 0;
    // Cut at the end of the copy: 4096 bytes asked at offset 28 of a 30-byte file give 2.
    size_t n = std::min(size, f->data.size() - size_t(offset));
    std::memcpy(buf, f->data.data() + offset, n);
    return int(n);
}

// Changes memory only; errors of the device show at the flush or fsync that follows.
int DoWrite(const char *, const char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    OpenFile *f = ById(fi);
    if (!f) return -EBADF;
    // Appends at the end of the shared copy, which another descriptor may have moved, whatever
    // offset came with the request.
    if (fi->flags & O_APPEND) offset = off_t(f->data.size());
    // Refused as a whole, with no partial write: at offset 7160, 8 bytes just fit in 7168 and 9
    // give EFBIG.
    if (offset < 0 || size_t(offset) + size > size_t(kMaxFileContent)) return -EFBIG;
    // A gap is filled with zeros: 5 bytes written at offset 20 of a 10-byte file make it 25 long,
    // with bytes 10 to 19 zero.
    if (f->data.size() < size_t(offset) + size) f->data.resize(size_t(offset) + size, 0);
    std::memcpy(f->data.data() + offset, buf, size);
    f->dirty = true;
    // New content deserves a new attempt, so the release will write again after an earlier
    // failure.
    f->failed = false;
    return int(size);
}

// FUSE sends a flush when a descriptor is closed and returns its result from close(), so this is
// where a program learns that the device refused its data.
int DoFlush(const char *, fuse_file_info *fi) {
    OpenFile *f = ById(fi);
    return f ? WriteBack(f) : -EBADF;
}

// The datasync flag makes no difference: the content and the read-only attribute go to the device
// in one write.
int DoFsync(const char *, int, fuse_file_info *fi) {
    OpenFile *f = ById(fi);
    return f ? WriteBack(f) : -EBADF;
}

int DoRelease(const char *, fuse_file_info *fi) {
    OpenFile *f = ById(fi);
    if (!f) return 0;
    // Other descriptors still share the copy; the last release disposes of it.
    if (--f->opens > 0) return 0;
    // Normally the flush of the last close has written it; a failed write
    // is not tried again, its failure went to the close.
    if (!f->failed) WriteBack(f);
    g_mount->open.erase(fi->fh);
    return 0;
}

// An open file is resized in memory; one that is not open is read, resized and written back whole
// in this one call.
int DoTruncate(const char *path, off_t size, fuse_file_info *fi) {
    if (int err = Writable()) return err;
    if (size < 0 || size > kMaxFileContent) return -EFBIG;
    OpenFile *f = fi ? ById(fi) : ByPath(path);
    if (f) {
        // The read-only attribute refuses a truncate by name. A descriptor was checked when it was
        // opened, and a pending file does not have the attribute on the device yet.
        if (f->read_only && !f->pending && !fi) return -EACCES;
        // Shrinking drops the tail, growing adds zeros.
        f->data.resize(size_t(size), 0);
        f->dirty = true;
        f->failed = false;
        // A truncate by name is complete in itself.
        return fi ? 0 : WriteBack(f);
    }
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kLookup, &p)) return err;
    if (p.directory) return -EISDIR;
    std::vector<uint8_t> data;
    bool read_only = false;
    if (int err = g_mount->files.Read(p, &data, &read_only)) return err;
    if (read_only) return -EACCES;
    data.resize(size_t(size), 0);
    // Passing false loses no attribute, as a read-only file was refused above.
    return g_mount->files.Write(p, data, false);
}

// A pending file is not on the device, so there is nothing to remove there. The open copies are
// orphaned only after success; otherwise a failed removal would stop their changes from being
// written.
int DoUnlink(const char *path) {
    if (int err = Writable()) return err;
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kLookup, &p)) return err;
    if (p.directory) return -EISDIR;
    OpenFile *f = ByPath(path);
    int err = f && f->pending ? 0 : g_mount->files.Remove(p);
    if (err == 0) OrphanPath(path);
    return err;
}

int DoMkdir(const char *path, mode_t) {
    if (int err = Writable()) return err;
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kCreate, &p)) return err;
    if (!p.directory) {
        Trace(std::string("name \"") + path + "\" refused: a directory name has no extension (" +
              ErrnoText(-EINVAL) + ")");
        return -EINVAL;
    }
    // Directories are made on the device at once, unlike files, which wait in memory.
    return g_mount->files.MakeDirectory(p);
}

int DoRmdir(const char *path) {
    if (int err = Writable()) return err;
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kLookup, &p)) return err;
    if (!p.directory) return -ENOTDIR;
    // The device does not know pending files and could take their directory for empty; removing it
    // would leave them no place to be written.
    for (const auto &item : g_mount->open)
        if (item.second.pending && !item.second.orphaned && Under(item.second.path, path)) return -ENOTEMPTY;
    return g_mount->files.RemoveDirectory(p);
}

// Open files follow their file to its new name; those of a replaced file
// are left without one.
void MoveOpenFiles(const std::string &from, const std::string &to) {
    // Must come before the loop: once the moved files carry the new name, this call would orphan
    // them too.
    OrphanPath(to);
    // Covers the file itself and, for a directory, the files below it: renaming "/A" to "/C" turns
    // "/A/B.0" into "/C/B.0".
    for (auto &item : g_mount->open) {
        std::string &path = item.second.path;
        if (path == from)
            path = to;
        else if (Under(path, from))
            path = to + path.substr(from.size());
    }
}

int DoRename(const char *from, const char *to, unsigned int flags) {
    if (int err = Writable()) return err;
    // Swapping two names is not offered, and flags must not be ignored, or the target would be
    // replaced instead.
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    if (std::strcmp(from, to) == 0) return 0;
    const bool no_replace = (flags & RENAME_NOREPLACE) != 0;
    DevicePath source, target;
    // The old name is parsed as a lookup and the new one as a creation, so an impossible source
    // gives ENOENT and an impossible target the errno that explains the name.
    if (int err = ParsePath(from, NameUse::kLookup, &source)) return err;
    if (int err = ParsePath(to, NameUse::kCreate, &target)) return err;
    OpenFile *f = ByPath(from);
    if (f && f->pending) {
        // Not on the device yet: the name changes in memory; a file it
        // replaces goes at once.
        if (target.directory) return -EINVAL;
        if (int err = g_mount->files.CheckNewFile(target)) return err;
        Attributes a;
        // 0 means that the target name is taken, in memory or on the device; ENOENT means it is
        // free. Any other error ends the rename below, before a path has changed.
        int there = ByPath(to) ? 0 : g_mount->files.Stat(target, &a);
        if (there == 0 && no_replace) return -EEXIST;
        if (there == 0 && !ByPath(to) && (there = g_mount->files.Remove(target)) != 0) return there;
        if (there != 0 && there != -ENOENT) return there;
        MoveOpenFiles(from, to);
        return 0;
    }
    // The device comes first and the paths in memory follow only if it succeeds. Unwritten changes
    // of an open file stay in its copy and later go out under the new name.
    int err = g_mount->files.Rename(source, target, no_replace);
    if (err == 0) MoveOpenFiles(from, to);
    return err;
}

int DoChmod(const char *path, mode_t mode, fuse_file_info *fi) {
    if (int err = Writable()) return err;
    DevicePath p;
    if (int err = ParsePath(path, NameUse::kLookup, &p)) return err;
    // The device has one attribute per file, so any write bit, the owner's or another's, makes it
    // writable: 0644 and 0200 are the same here.
    const bool read_only = (mode & kWriteBits) == 0;
    OpenFile *f = fi ? ById(fi) : ByPath(path);
    // The attribute of a file about to be written goes with its write.
    if (f && (f->pending || f->dirty)) {
        // WriteBack passes this value to Write, so no separate change on the device is needed.
        f->read_only = read_only;
        return 0;
    }
    int err = g_mount->files.SetReadOnly(p, read_only);
    // Keeps the open copy in step, or DoGetattr would show the old mode and the next write-back
    // would restore the old attribute.
    if (err == 0 && f) f->read_only = read_only;
    return err;
}

int DoChown(const char *, uid_t uid, gid_t gid, fuse_file_info *) {
    // An id of -1 asks for no change. Setting the owner the files already show succeeds, so tools
    // that preserve ownership work when it is the same; anything else is refused.
    bool same_user = uid == uid_t(-1) || uid == g_mount->uid;
    bool same_group = gid == gid_t(-1) || gid == g_mount->gid;
    return same_user && same_group ? 0 : -EPERM;
}

int DoUtimens(const char *path, const struct timespec[2], fuse_file_info *) {
    // The device keeps no times: every time is the mount's.
    DevicePath p;
    // Succeeds for any name that parses, without asking the device whether it exists; the given
    // times are dropped.
    return ParsePath(path, NameUse::kLookup, &p);
}

int DoStatfs(const char *, struct statvfs *st) {
    int total = 0, free_pages = 0;
    if (int err = g_mount->files.Space(&total, &free_pages)) return err;
    std::memset(st, 0, sizeof *st);
    // A block is the content of one page and not the page itself, so blocks times size gives bytes
    // of file data: 100 free pages are 2800 bytes.
    st->f_bsize = st->f_frsize = kContentPerPage;
    st->f_blocks = fsblkcnt_t(total);
    st->f_bfree = st->f_bavail = fsblkcnt_t(free_pages);
    st->f_namemax = kNameMax;
    if (g_mount->read_only) st->f_flag |= ST_RDONLY;
    return 0;
}

// The three kinds of entry below cannot be made here: the tree holds plain files and directories
// only.
int DoLink(const char *, const char *) { return -EPERM; }
int DoSymlink(const char *, const char *) { return -EPERM; }
int DoMknod(const char *, mode_t, dev_t) { return -EPERM; }

void *DoInit(fuse_conn_info *conn, fuse_config *cfg) {
    cfg->hard_remove = 1;  // an open file that is deleted is gone, not renamed to a hidden name
    cfg->use_ino = 0;
    // With no caching the kernel asks again at each use, so the result of a write-back or rename
    // shows at once.
    cfg->entry_timeout = kCacheSeconds;
    cfg->attr_timeout = kCacheSeconds;
    cfg->negative_timeout = 0;
    // Lets O_TRUNC arrive with the open, where OpenExisting handles it, instead of as a separate
    // truncate before it.
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // With the write-back cache the kernel would hold written data and work out append offsets
    // itself; DoWrite expects to see writes as they are made.
    conn->want &= ~unsigned(FUSE_CAP_WRITEBACK_CACHE);
    return g_mount;
}

// Saves what is still open when the mount ends. Files whose last write failed are skipped, as in
// DoRelease.
void WriteBackAll() {
    for (auto &item : g_mount->open)
        if (!item.second.failed) WriteBack(&item.second);
}

void DoDestroy(void *) { WriteBackAll(); }

// ------------------------------------------------ traced entry points

#define TRACED(op, what, call) return Called(op, what, call)

// The T functions are what FUSE calls. The Do function runs as an argument of Called, so the trace
// line is written after the operation, with its result.
int TGetattr(const char *p, struct stat *st, fuse_file_info *fi) { TRACED("getattr", p, DoGetattr(p, st, fi)); }
int TReaddir(const char *p, void *b, fuse_fill_dir_t f, off_t o, fuse_file_info *fi, fuse_readdir_flags fl) {
    TRACED("readdir", p, DoReaddir(p, b, f, o, fi, fl));
}
int TOpen(const char *p, fuse_file_info *fi) { TRACED("open", p, DoOpen(p, fi)); }
int TCreate(const char *p, mode_t m, fuse_file_info *fi) { TRACED("create", p, DoCreate(p, m, fi)); }
int TRead(const char *p, char *b, size_t s, off_t o, fuse_file_info *fi) {
    // Shows size and offset, as in "/A/B.0 4096@0" for 4096 bytes from the start.
    TRACED("read", std::string(p) + " " + std::to_string(s) + "@" + std::to_string(o), DoRead(p, b, s, o, fi));
}
int TWrite(const char *p, const char *b, size_t s, off_t o, fuse_file_info *fi) {
    TRACED("write", std::string(p) + " " + std::to_string(s) + "@" + std::to_string(o), DoWrite(p, b, s, o, fi));
}
int TFlush(const char *p, fuse_file_info *fi) { TRACED("flush", p, DoFlush(p, fi)); }
int TFsync(const char *p, int d, fuse_file_info *fi) { TRACED("fsync", p, DoFsync(p, d, fi)); }
int TRelease(const char *p, fuse_file_info *fi) { TRACED("release", p, DoRelease(p, fi)); }
int TTruncate(const char *p, off_t s, fuse_file_info *fi) {
    TRACED("truncate", std::string(p) + " " + std::to_string(s), DoTruncate(p, s, fi));
}
int TUnlink(const char *p) { TRACED("unlink", p, DoUnlink(p)); }
int TMkdir(const char *p, mode_t m) { TRACED("mkdir", p, DoMkdir(p, m)); }
int TRmdir(const char *p) { TRACED("rmdir", p, DoRmdir(p)); }
int TRename(const char *a, const char *b, unsigned int fl) {
    TRACED("rename", std::string(a) + " " + b, DoRename(a, b, fl));
}
int TChmod(const char *p, mode_t m, fuse_file_info *fi) {
    char mode[8];
    // The mask leaves four octal digits, so the text and its terminating zero take 5 of the 8
    // bytes.
    std::snprintf(mode, sizeof mode, "%04o", unsigned(m & 07777));
    TRACED("chmod", std::string(p) + " " + mode, DoChmod(p, m, fi));
}
int TChown(const char *p, uid_t u, gid_t g, fuse_file_info *fi) { TRACED("chown", p, DoChown(p, u, g, fi)); }
int TUtimens(const char *p, const struct timespec tv[2], fuse_file_info *fi) {
    TRACED("utimens", p, DoUtimens(p, tv, fi));
}
int TStatfs(const char *p, struct statvfs *st) { TRACED("statfs", p, DoStatfs(p, st)); }
int TLink(const char *a, const char *b) { TRACED("link", std::string(a) + " " + b, DoLink(a, b)); }
int TSymlink(const char *a, const char *b) { TRACED("symlink", std::string(a) + " " + b, DoSymlink(a, b)); }
int TMknod(const char *p, mode_t m, dev_t d) { TRACED("mknod", p, DoMknod(p, m, d)); }

fuse_operations Operations() {
    fuse_operations ops;
    // Entries not set below stay null, which tells FUSE that the operation is not provided.
    std::memset(&ops, 0, sizeof ops);
    ops.getattr = TGetattr;
    ops.readdir = TReaddir;
    ops.open = TOpen;
    ops.create = TCreate;
    ops.read = TRead;
    ops.write = TWrite;
    ops.flush = TFlush;
    ops.fsync = TFsync;
    ops.release = TRelease;
    ops.truncate = TTruncate;
    ops.unlink = TUnlink;
    ops.mkdir = TMkdir;
    ops.rmdir = TRmdir;
    ops.rename = TRename;
    ops.chmod = TChmod;
    ops.chown = TChown;
    ops.utimens = TUtimens;
    ops.statfs = TStatfs;
    ops.link = TLink;
    ops.symlink = TSymlink;
    ops.mknod = TMknod;
    ops.init = DoInit;
    ops.destroy = DoDestroy;
    return ops;
}

// ------------------------------------------------------- the command

// -f, -d, -o OPTIONS (also -oOPTIONS) and the mount point, in any order.
bool ParseMountArgs(const Options &options, MountArgs *out, std::string *error) {
    const std::vector<std::string> &args = options.args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &word = args[i];
        if (word == "-f") {
            out->foreground = true;
        } else if (word == "-d") {
            // The debug log is meant to be watched, so -d also keeps the command in the
            // foreground.
            out->debug = out->foreground = true;
        } else if (word.compare(0, 2, "-o") == 0) {
            // "-oro" carries its list in the same word; "-o ro" takes the next word, and ++i keeps
            // the loop from reading it as the mount point.
            std::string list = word.size() > 2 ? word.substr(2) : (i + 1 < args.size() ? args[++i] : "");
            if (list.empty()) {
                *error = "-o needs mount options, for example -o ro";
                return false;
            }
            size_t start = 0;
            // Splits at commas and drops empty parts: "ro,,allow_other" sets read_only and passes
            // on allow_other.
            while (start <= list.size()) {
                size_t comma = list.find(',', start);
                std::string option = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                // ro is not passed on, because Serve adds it from the final decision, which also
                // depends on the device. rw is dropped and does not undo an earlier ro.
                if (option == "ro")
                    out->read_only = true;
                else if (!option.empty() && option != "rw")
                    out->fuse_options.push_back(option);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (word.size() > 1 && word[0] == '-') {
            *error = "unknown option " + word + " for mount";
            return false;
        } else if (out->mountpoint.empty()) {
            out->mountpoint = word;
        } else {
            *error = "mount takes one MOUNTPOINT";
            return false;
        }
    }
    if (out->mountpoint.empty()) {
        *error = "mount needs a MOUNTPOINT (an empty directory)";
        return false;
    }
    return true;
}

// Appends the ROM of every non-EPROM device with a blank before it, so the caller can put the list
// straight after a word.
bool OtherKindsOnBus(const Bus &bus, std::string *roms) {
    for (const DeviceInfo &d : bus.devices)
        if (d.family_status == 1 && !IsEpromType(d.family.memory_type)) *roms += " " + RomText(d.rom);
    return !roms->empty();
}

// Tells the waiting parent how the mount went (background mounts only).
void Report(int *ready_fd, int status) {
    // Negative for a foreground mount, or after an earlier report, as the descriptor is set to -1
    // below.
    if (*ready_fd < 0) return;
    char byte = char(status);
    // One byte is the whole message; GoToBackground reads it in the parent and exits with it.
    ssize_t n = write(*ready_fd, &byte, 1);
    (void)n;
    close(*ready_fd);
    *ready_fd = -1;
}

// Sets up the file system, reports to the waiting parent, serves requests until the mount ends and
// takes everything down again. The order of the last steps matters, because open files are still
// written during them.
int Serve(Bus *bus, const Options &options, const MountArgs &args, bool read_only, int ready_fd) {
    std::string fsname = "brellin:" + PortText(*bus) + ":" + RomText(bus->Dev().rom);
    // The first word stands for the program name, as in a command line. The user's options follow,
    // each with its own -o.
    std::vector<std::string> words = {"brellin", "-o",
                                      "fsname=" + fsname + ",subtype=brellin,default_permissions" +
                                          (read_only ? ",ro" : "")};
    for (const std::string &option : args.fuse_options) {
        words.push_back("-o");
        words.push_back(option);
    }
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words must not change from here on.
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    fuse_args fargs = FUSE_ARGS_INIT(int(words.size()), argv.data());
    // fuse_new may add arguments, and fargs then owns a copy of the list.
    struct ArgsOwner {
        fuse_args *args;
        ~ArgsOwner() { fuse_opt_free_args(args); }
    } owner{&fargs};
    // Declared here so that it outlives the FUSE handle, whose operations and final DoDestroy use
    // it.
    MountState state(bus, options, read_only);
    g_mount = &state;
    fuse_operations ops = Operations();
    fuse *f = fuse_new(&fargs, &ops, sizeof ops, &state);
    if (!f) {
        Report(&ready_fd, kExitFailure);
        return ReportError("cannot set up the file system (see the message above)");
    }
    if (fuse_mount(f, args.mountpoint.c_str()) != 0) {
        fuse_destroy(f);
        Report(&ready_fd, kExitFailure);
        return ReportError("cannot mount on " + args.mountpoint + " (see the message above)");
    }
    fuse_session *session = fuse_get_session(f);
    // Lets an interrupt or termination signal end the loop normally, so that the write-back and
    // unmount below still happen.
    fuse_set_signal_handlers(session);
    // One log: what the program-job code writes on standard output joins it.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // In the background the lines go to a terminal only while the mount starts.
    const bool log_end = args.foreground || !isatty(STDERR_FILENO);
    Notice(RomText(bus->Dev().rom) + " mounted on " + args.mountpoint + (read_only ? " (read-only)" : ""));
    if (ready_fd >= 0) {
        // A background process must not take input from the terminal it was started on.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            close(null);
        }
        // Otherwise the process would keep the directory it was started in busy for the life of
        // the mount.
        if (chdir("/") != 0) Trace("cannot change to /");
        // Sent only after the mount is in place, so the tree can be used as soon as the command
        // returns.
        Report(&ready_fd, kExitOk);
    }
    // The single-threaded loop, which the state without locks and the library's calls depend on.
    int r = fuse_loop(f);
    fuse_remove_signal_handlers(session);
    fuse_unmount(f);
    // Runs DoDestroy, which writes the files still open, so g_mount may be cleared only after it.
    fuse_destroy(f);
    g_mount = nullptr;
    if (log_end) Notice(RomText(bus->Dev().rom) + " unmounted from " + args.mountpoint);
    // A loop ended by a signal may return a positive number; that is a normal end.
    return r >= 0 ? kExitOk : kExitFailure;
}

// In the background the command returns once the child has mounted (or
// failed), with its status; the child serves the file system. The session
// is opened by the process that serves, so that it owns the port.
int GoToBackground(int *ready_fd) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return ReportError(std::string("cannot start the mount: ") + std::strerror(errno));
    // Text still in the buffers would be copied by fork and printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return ReportError(std::string("cannot start the mount: ") + std::strerror(errno));
    if (pid > 0) {
        // While the parent held this end open, its read would not end if the child died without a
        // report.
        close(pipe_fds[1]);
        char status = char(kExitFailure);
        ssize_t n;
        do n = read(pipe_fds[0], &status, 1);
        while (n < 0 && errno == EINTR);
        close(pipe_fds[0]);
        // The parent ends here. No byte, because the child exited early, counts as failure.
        std::exit(n == 1 ? int(status) : kExitFailure);
    }
    close(pipe_fds[0]);
    // Leaves the terminal's session, so closing the terminal does not hang up the mount.
    setsid();
    *ready_fd = pipe_fds[1];
    return kExitOk;
}

// The device to mount: chosen, a memory device with a file system, and
// writable only as the options allow.
int CheckDevice(Bus *bus, const Options &options, const MountArgs &args, bool *read_only) {
    // Tests run from the most basic on, and read_only is set only when all have passed. An EPROM
    // device is writable only with --jobs; -o ro makes any device read-only.
    if (int s = ChooseDevice(options, bus)) return s;
    const DeviceInfo &device = bus->Dev();
    std::string rom = RomText(device.rom);
    Trace("session " + std::to_string(bus->handle) + " on port " + PortText(*bus) + ", device " + rom);
    if (!IsMemoryDevice(device)) return ReportError("the device " + rom + " has no file memory");
    const bool eprom = IsEpromType(device.family.memory_type);
    if (options.jobs && !eprom) return ReportError("--jobs is for EPROM devices; " + rom + " is written directly");
    std::string reason;
    if (!HasFileSystem(bus, &reason))
        return ReportError("device is not formatted (" + reason + "); run: " + FormatCommand(*bus));
    std::string others;
    if (eprom && options.jobs && OtherKindsOnBus(*bus, &others))
        Notice("warning: program jobs run only on a bus of EPROM devices, and this one also holds" + others +
                    ": every change will fail");
    *read_only = args.read_only || (eprom && !options.jobs);
    // Said only when the user did not ask for read-only, as it explains a restriction they may not
    // expect.
    if (eprom && !options.jobs && !args.read_only)
        Notice(rom + " is an EPROM device: mounted read-only (--jobs makes it writable through program jobs)");
    return kExitOk;
}

}  // namespace

int VerbMount(Bus *bus, const Options &options) {
    MountArgs args;
    std::string error;
    if (!ParseMountArgs(options, &args, &error)) return UsageError("mount", error);
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(args.mountpoint.c_str(), real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
        return ReportError("mount point " + args.mountpoint + " is not a directory");
    // An absolute path is needed, as a relative one would lose its meaning once the serving
    // process has changed to "/".
    args.mountpoint = real;
    if (args.debug) SetVerbosity(false, true);
    int ready_fd = -1;
    // The fork comes before OpenBus. From here on only the child, or the foreground process, goes
    // further; the parent exits inside the call.
    if (!args.foreground) {
        if (int s = GoToBackground(&ready_fd)) return s;
    }
    bool read_only = false;
    // Each step runs only if the one before succeeded. Serve reports its own outcome to the
    // parent, so the else branch reports just the failures before it.
    int status = OpenBus(options, bus);
    if (status == kExitOk) status = ListDevices(bus);
    if (status == kExitOk) status = CheckDevice(bus, options, args, &read_only);
    if (status == kExitOk) status = Serve(bus, options, args, read_only, ready_fd);
    else Report(&ready_fd, status);
    // Reached after failures too, and after Serve has finished its last writes, which still need
    // the session.
    CloseBus(bus);
    return status;
}

}  // namespace brellin_tool
