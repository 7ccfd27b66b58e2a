// The mounted file system's side that faces the device: host paths mapped to
// device names, and every operation on the device's files done through the
// library, with the results as errno values for FUSE. Nothing here knows
// FUSE; mount_fuse.cpp keeps the open files and calls these.
#ifndef BRELLIN_TOOL_MOUNT_FILES_H
#define BRELLIN_TOOL_MOUNT_FILES_H

#include "tool.h"

#include <functional>

namespace brellin_tool {

struct Listing;

namespace mount {

constexpr int kMaxFileContent = kMaxPages * kContentPerPage;  // the largest file: 256 pages of 28 bytes

// -------------------------------------------------------------------- log

// The mount's log is the tool's messages on standard error: failures
// always (ReportError), the rest with -d (Trace, as --verbose).
// "No such file or directory (ENOENT)" for -2 and the like; "0" for 0.
std::string ErrnoText(int result);

// ----------------------------------------------------------------- names

// A path of the mounted tree, in device names. Every name is exactly as the
// listing shows it: upper case, the 4-character name without its trailing
// blanks, a decimal extension for files, none for directories.
struct DevicePath {
    std::vector<FsName> dirs;  // the directories from the root to the last name
    FsName leaf;               // the last name (unused for the root)
    bool root = false;
    bool directory = false;    // the last name is a directory name
    std::string text;          // the host path as given
    std::vector<FsName> Directory() const;  // dirs plus the leaf, for a directory path
};

enum class NameUse {
    kLookup,  // a name that may exist: one that cannot is simply not there (ENOENT)
    kCreate,  // a name to be made: one the device cannot hold is refused
};

// 0, or the errno that refuses the path: ENOENT for a lookup of a name that
// cannot exist; for a name to be made ENAMETOOLONG (more than 4 characters,
// or an extension of more than 3 digits) or EINVAL (any other name the device
// cannot hold). Each refusal writes a debug line with its reason.
int ParsePath(const char *path, NameUse use, DevicePath *out);

// The parent directory of a path ("/A/B.0" -> "/A"), as host text.
std::string ParentText(const std::string &path);

// ------------------------------------------------------------ the device

struct Attributes {
    bool directory = false;
    bool read_only = false;   // the read-only attribute of a file
    uint64_t size = 0;        // bytes of a file
    int pages = 0;            // pages of a file's chain
    int subdirectories = 0;   // of a directory
};

class DeviceFiles {
public:
    DeviceFiles(Bus *bus, const Options &options);

    bool Eprom() const;
    int Pages() const;

    int Stat(const DevicePath &path, Attributes *out);
    // The names of a directory's entries (without "." and "..").
    int List(const DevicePath &dir, std::vector<std::string> *names);
    // A whole file, and its read-only attribute.
    int Read(const DevicePath &file, std::vector<uint8_t> *data, bool *read_only);
    // A file name that may be made on this device (the extension rules).
    int CheckNewFile(const DevicePath &file) const;
    // Writes a whole file, replacing the one of that name (see mount_files.cpp
    // for the order of writes).
    int Write(const DevicePath &file, const std::vector<uint8_t> &data, bool read_only);
    int Remove(const DevicePath &file);
    int MakeDirectory(const DevicePath &dir);
    int RemoveDirectory(const DevicePath &dir);
    int Rename(const DevicePath &from, const DevicePath &to, bool no_replace);
    int SetReadOnly(const DevicePath &path, bool read_only);
    // Pages of the device and free pages, as the library's page bitmap counts them.
    int Space(int *total_pages, int *free_pages);

private:
    Bus *bus_;
    Options options_;

    int OpenListing(const std::vector<FsName> &dirs, Listing *out, const std::string &subject);
    int ReadEntry(const DevicePath &file, VXFileEntry *entry, std::vector<uint8_t> *data);
    int Change(const std::string &subject, const std::function<int()> &body);
    int Refuse(int16_t code, const std::string &subject, bool exists_is_eexist = false);
    int StoreFile(const DevicePath &file, const std::vector<uint8_t> &data, bool read_only);
    int ReplaceInPlace(const Listing &listing, const VXFileEntry &old, const DevicePath &file,
                       const std::vector<uint8_t> &data, bool read_only);
    int StoreAddOnly(const VXFileEntry *old, const DevicePath &file, const std::vector<uint8_t> &data);
    int RenameFile(const DevicePath &from, const DevicePath &to, bool no_replace);
    int RenameDirectory(const DevicePath &from, const DevicePath &to, bool no_replace);
};

}  // namespace mount
}  // namespace brellin_tool

#endif
