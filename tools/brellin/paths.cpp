// Device paths of the command line resolved on the device: see paths.h.
#include "paths.h"

#include <cstring>

namespace brellin_tool {

// Turns command line text into entries and directories on the device, and builds the texts that
// name them. FindArgument opens the directory that holds the last name and picks entries from its
// listing, while FindDirectoryArgument enters the whole path. TreeGuard keeps two parallel stacks
// for a walk down a tree, so each Enter needs one Leave.
std::string ShownPath(const std::vector<FsName> &dirs, const VXFileEntry &entry) {
    std::string text;
    for (const FsName &d : dirs) text += FormatName(d.name, kExtDirectory) + "/";
    // The mask keeps the low seven bits of the extension: 0x87 shows as 7.
    return text + FormatName(entry.name, entry.extension & 0x7F);
}

std::string ShownPath(const Found &found) { return ShownPath(found.dirs, found.entry); }

std::string RootPath(const std::vector<FsName> &dirs, const VXFileEntry &entry) {
    return JoinPath(dirs, FormatName(entry.name, entry.extension & 0x7F));
}

std::vector<FsName> Below(const std::vector<FsName> &dirs, const VXFileEntry &directory) {
    std::vector<FsName> below = dirs;
    below.push_back(NameOf(directory));
    return below;
}

namespace {

std::string ShownDirectory(const std::vector<FsName> &dirs) { return JoinPath(dirs, ""); }

}  // namespace

int FindArgument(Bus *bus, const std::string &text, std::vector<Found> *out, bool quiet_missing) {
    // Emptied first, since the wildcard branch takes an empty list to mean that nothing matched.
    out->clear();
    FsPattern pattern;
    std::string error;
    if (!ParseFsPattern(text, &pattern, &error)) return ReportError(error);
    if (pattern.leaf.empty()) return ReportError("\"" + text + "\" names the root directory");
    Listing listing;
    int16_t r = OpenDirectory(bus, pattern.dirs, &listing);
    if (r != 1) return ReportFsStatus(bus, r, ShownDirectory(pattern.dirs));
    if (pattern.wild) {
        for (const VXFileEntry &e : listing.entries)
            if (MatchesPattern(pattern.leaf, e)) out->push_back(Found{pattern.dirs, e});
        if (!out->empty()) return kExitOk;
        if (!quiet_missing) ReportError("no match: " + text);
        return kExitFailure;
    }
    FsPath path;
    // The pattern holds its last name as text; FindName needs it parsed, so the argument is parsed
    // again as an exact path.
    if (!ParseFsPath(text, &path, &error)) return ReportError(error);
    if (path.leaf.dot || path.leaf.dotdot) return ReportError("\"" + text + "\" does not name a file or directory");
    const VXFileEntry *e = FindName(listing, path.leaf);
    if (!e) {
        // A name typed without an extension is reported with extension 0, so DATA appears as
        // DATA.0.
        if (!path.leaf.has_ext) path.leaf.ext = 0;
        if (!quiet_missing) ReportStatus(BR_NOT_FOUND, FormatPath(path));
        return kExitFailure;
    }
    out->push_back(Found{pattern.dirs, *e});
    return kExitOk;
}

int FindDirectoryArgument(Bus *bus, const std::string &text, std::vector<FsName> *dirs) {
    FsPath path;
    std::string error;
    if (!ParseFsPath(text, &path, &error)) return ReportError(error);
    *dirs = path.dirs;
    if (path.has_leaf) {
        // SUB and SUB.127 pass here; SUB.7 is refused without asking the device.
        if (path.leaf.has_ext && path.leaf.ext != kExtDirectory)
            return ReportError(FormatPath(path) + " is not a directory");
        path.leaf.ext = kExtDirectory;
        dirs->push_back(path.leaf);
    }
    // Entering proves that the directory exists; on failure dirs still holds the path that was
    // tried.
    int16_t r = EnterDirectory(bus, *dirs);
    if (r != 1) return ReportFsStatus(bus, r, ShownDirectory(*dirs));
    return kExitOk;
}

std::string TreeGuard::Refusal(const VXFileEntry &directory, size_t depth) const {
    // A damaged entry's name could mean something else to the library (".." is the parent).
    if (!IsStoredName(directory)) return "its name holds characters no name may have";
    // The lists start with page 0 and "/", so an entry that starts at page 0 is refused as a loop
    // to the root.
    for (size_t i = 0; i < first_pages.size(); ++i)
        if (first_pages[i] == directory.start_page)
            return "the directory loops back to " + paths[i] + " (page " + std::to_string(directory.start_page) + ")";
    // With kMaxDepth 10, depth 9 may still be entered and depth 10 may not.
    if (depth >= size_t(kMaxDepth)) return "deeper than " + std::to_string(kMaxDepth) + " levels";
    return "";
}

void TreeGuard::Enter(const VXFileEntry &directory, const std::string &path) {
    first_pages.push_back(directory.start_page);
    paths.push_back(path);
}

void TreeGuard::Leave() {
    // Nothing checks for an empty list: a Leave without its Enter would drop the root's own
    // record.
    first_pages.pop_back();
    paths.pop_back();
}

}  // namespace brellin_tool
