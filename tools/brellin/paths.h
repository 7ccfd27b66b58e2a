// Device paths of the command line resolved on the selected device: what an
// argument names (with wildcards, every match), the directory an argument
// names, and the shared walk guard of the verbs that go down a tree.
#ifndef BRELLIN_TOOL_PATHS_H
#define BRELLIN_TOOL_PATHS_H

#include "device_fs.h"

namespace brellin_tool {

// An entry found on the device and the directory that holds it.
struct Found {
    std::vector<FsName> dirs;
    VXFileEntry entry;
};

// "DATA/LOG.7": an entry as messages name it.
std::string ShownPath(const std::vector<FsName> &dirs, const VXFileEntry &entry);
std::string ShownPath(const Found &found);
// "/DATA/LOG.7": a path from the root, as listings and JSON show it.
std::string RootPath(const std::vector<FsName> &dirs, const VXFileEntry &entry);

// What an argument names: with a wildcard in its last name every match, else
// the one entry. Reports a bad name, a missing directory, "not found" or "no
// match" and returns kExitFailure; quiet_missing leaves "not found" and "no
// match" unsaid (rm -f).
int FindArgument(Bus *bus, const std::string &text, std::vector<Found> *out, bool quiet_missing = false);
// The directory an argument names ("" and "/" the root); reports when it
// names something else or nothing.
int FindDirectoryArgument(Bus *bus, const std::string &text, std::vector<FsName> *dirs);
// A directory's path below its parent.
std::vector<FsName> Below(const std::vector<FsName> &dirs, const VXFileEntry &directory);

// A walk down a tree keeps the first pages of the directories it is in: a
// directory that starts at one of them (page 0 is the root's) leads round in
// a circle.
struct TreeGuard {
    std::vector<int> first_pages = std::vector<int>(1, 0);
    std::vector<std::string> paths = std::vector<std::string>(1, "/");
    // Empty when the walk may enter the directory, else why not.
    std::string Refusal(const VXFileEntry &directory, size_t depth) const;
    void Enter(const VXFileEntry &directory, const std::string &path);
    void Leave();
};

}  // namespace brellin_tool

#endif
