// The file verbs that stay on the device: listings, the tree, reading to
// standard output, deletion, directories, renaming, attributes, formatting
// and add-only files. Every change runs through RunChange, so that EPROM
// devices get their program job; a verb over several names goes on after a
// name that fails and ends with exit status 2 (some failed) or 1 (all did).
#include "copy.h"
#include "job.h"
#include "paths.h"
#include "trace.h"
#include "verbs.h"

#include <cstring>

namespace brellin_tool {

namespace {

// An entry with the size of its content (files only).
struct Sized {
    VXFileEntry entry;
    int bytes = -1;      // -1 for a directory or an unreadable file
    int16_t status = 1;  // the read's failure
};

// The listing gives only page counts, so each file is read in full just to learn its size; a
// listing therefore costs one read per file. The result has one item per entry, in the same order.
// ReadFileData gets no path and no directory is entered here, so that is up to the caller.
std::vector<Sized> SizeEntries(Bus *bus, const std::vector<VXFileEntry> &entries) {
    std::vector<Sized> out;
    for (const VXFileEntry &e : entries) {
        Sized s;
        s.entry = e;
        if (!IsDirectory(e)) {
            std::vector<uint8_t> data;
            s.status = ReadFileData(bus, e, &data);
            if (s.status == 1) s.bytes = int(data.size());
        }
        out.push_back(s);
    }
    return out;
}

const char *AttributeText(const VXFileEntry &e) { return e.attribute ? "r" : "-"; }

// Leaves the object open, without its final brace: TreeJson still adds "error" and "entries" to a
// directory, and every caller has to append the "}" itself.
std::string EntryJson(const Sized &s) {
    const VXFileEntry &e = s.entry;
    bool dir = IsDirectory(e);
    // FormatName gets kExtDirectory for files too, since the real extension goes out as a number
    // of its own. The mask drops the top bit: 0x81 comes out as 1.
    std::string text = "{\"name\": " + JsonString(FormatName(e.name, kExtDirectory)) +
                       ", \"extension\": " + std::to_string(e.extension & 0x7F) + ", \"type\": \"" +
                       (dir ? "directory" : "file") + "\", \"attribute\": " + std::to_string(e.attribute) +
                       ", \"pages\": " + std::to_string(e.page_count);
    // A file carries either "bytes" or "error", and a directory neither. An empty file has 0 bytes
    // and so still counts as read.
    if (!dir && s.bytes >= 0) text += ", \"bytes\": " + std::to_string(s.bytes);
    if (!dir && s.bytes < 0) text += ", \"error\": " + JsonString(StatusMessage(s.status, ""));
    return text;
}

// --------------------------------------------------------------------- dir

// The entries dir shows: a directory's, or those of its parent that a name
// or a pattern picks.
int DirEntries(Bus *bus, const Options &options, std::vector<FsName> *dirs, std::string *shown,
               std::vector<VXFileEntry> *entries, Listing *listing) {
    std::string text = options.args.empty() ? "/" : options.args[0];
    FsPattern pattern;
    std::string error;
    if (!ParseFsPattern(text, &pattern, &error)) return ReportError(error);
    FsName leaf;
    // True when the leaf selects entries of the directory before it, false when the leaf is itself
    // the directory to list. A wildcard picks, and so does a name with an extension other than
    // kExtDirectory; a name without an extension is taken as a directory, so a single file has to
    // be asked for with its extension.
    bool picks = pattern.wild;
    if (!pattern.wild && !pattern.leaf.empty()) {
        if (!ParseFsName(pattern.leaf, &leaf, &error)) return ReportError(error);
        picks = leaf.has_ext && leaf.ext != kExtDirectory;
    }
    *dirs = pattern.dirs;
    if (!picks && !pattern.leaf.empty()) {
        // The leaf becomes the last step of the path, so it needs the extension of a directory.
        // This has to happen before the path is put into *shown and opened.
        leaf.ext = kExtDirectory;
        dirs->push_back(leaf);
    }
    *shown = JoinPath(*dirs, "");
    int16_t r = OpenDirectory(bus, *dirs, listing);
    if (r != 1) return ReportFsStatus(bus, r, *shown);
    for (const VXFileEntry &e : listing->entries) {
        // The comparison is by address: e must stay a reference into listing->entries, because a
        // copy would never equal the pointer that FindName returns. A plain name thus picks at
        // most one entry.
        bool picked = !picks || (pattern.wild ? MatchesPattern(pattern.leaf, e) : FindName(*listing, leaf) == &e);
        if (picked) entries->push_back(e);
    }
    // Only a pick can come up empty as an error; a directory without entries is listed as such and
    // succeeds.
    if (picks && entries->empty())
        return pattern.wild ? ReportError("no match: " + text) : ReportStatus(BR_NOT_FOUND, text);
    return kExitOk;
}

}  // namespace

int VerbDir(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 0, 1)) return s;
    std::vector<FsName> dirs;
    std::string shown;
    std::vector<VXFileEntry> picked;
    Listing listing;
    if (int s = DirEntries(bus, options, &dirs, &shown, &picked, &listing)) return s;
    Room room;
    // A failure here does not change the exit status. JSON then leaves "free_bytes" out and the
    // text says "free space unknown".
    int16_t room_status = FindRoom(bus, dirs, listing, &room);
    std::vector<Sized> entries = SizeEntries(bus, picked);
    int status = kExitOk;
    // One unreadable file is enough for kExitPartial, and it stays at that even if no file could
    // be read, since the listing itself is still printed.
    for (const Sized &s : entries)
        if (!IsDirectory(s.entry) && s.bytes < 0) status = kExitPartial;
    if (options.json) {
        std::printf("{\"rom\": \"%s\", \"path\": %s, \"entries\": [", RomText(bus->Dev().rom).c_str(),
                    JsonString(shown).c_str());
        for (size_t i = 0; i < entries.size(); ++i) std::printf("%s\n  %s}", i ? "," : "", EntryJson(entries[i]).c_str());
        std::printf("\n]");
        if (room_status == 1) std::printf(", \"free_bytes\": %d", room.Bytes());
        std::printf("}\n");
        return status;
    }
    std::printf("directory %s of %s\n", shown.c_str(), RomText(bus->Dev().rom).c_str());
    int files = 0, directories = 0, bytes = 0;
    for (const Sized &s : entries) {
        const VXFileEntry &e = s.entry;
        std::string name = FormatName(e.name, e.extension & 0x7F);
        if (IsDirectory(e)) {
            std::printf("%-9s %s  <DIR>\n", name.c_str(), AttributeText(e));
            ++directories;
            continue;
        }
        ++files;
        // The blank stands in for the plural s, so that the columns after it stay aligned.
        const char *plural = e.page_count == 1 ? " " : "s";
        if (s.bytes >= 0) {
            // Only readable files add to the sum, while the file count includes the others: one
            // file of 300 bytes and one unreadable file end as "2 files, 300 bytes".
            bytes += s.bytes;
            std::printf("%-9s %s  %3d page%s %6d bytes\n", name.c_str(), AttributeText(e), e.page_count, plural, s.bytes);
        } else {
            std::printf("%-9s %s  %3d page%s  %s\n", name.c_str(), AttributeText(e), e.page_count, plural,
                        StatusMessage(s.status, "").c_str());
        }
    }
    std::string free_text = room_status == 1 ? std::to_string(room.Bytes()) + " bytes free" : "free space unknown";
    std::printf("%d file%s, %d bytes; %d director%s; %s\n", files, files == 1 ? "" : "s", bytes, directories,
                directories == 1 ? "y" : "ies", free_text.c_str());
    return status;
}

// -------------------------------------------------------------------- tree

namespace {

// One entry of the walk with what lies below it. Children stay empty for a file and for a
// directory with a problem text.
struct TreeNode {
    Sized item;
    std::string problem;  // a directory the walk did not enter, and why
    std::vector<TreeNode> children;
};

// Walks depth first and fills two results: the nested nodes for display, and a flat list of
// problems with full paths, which later decides the exit status. A directory that fails to open
// leaves *out as it was and adds a line to the problems; the walk then goes on with its siblings.
void CollectTree(Bus *bus, const std::vector<FsName> &dirs, TreeGuard *guard, std::vector<TreeNode> *out,
                 std::vector<std::string> *problems) {
    Listing listing;
    int16_t r = OpenDirectory(bus, dirs, &listing);
    if (r != 1) {
        problems->push_back(JoinPath(dirs, "") + ": " + StatusMessage(r, ""));
        return;
    }
    // SizeEntries runs once, before the first pass of the loop, so all files of this directory are
    // read while it is still the one last opened. Sizing them one by one inside the loop would mix
    // these reads with the recursion, which opens other directories.
    for (const Sized &s : SizeEntries(bus, listing.entries)) {
        TreeNode node;
        node.item = s;
        std::string path = RootPath(dirs, s.entry);
        if (!IsDirectory(s.entry) && s.bytes < 0) problems->push_back(path + ": " + StatusMessage(s.status, ""));
        if (IsDirectory(s.entry)) {
            // The second argument is the number of directories above the entry: 0 for an entry in
            // the root, 2 for c in /a/b/c.
            node.problem = guard->Refusal(s.entry, dirs.size());
            if (!node.problem.empty()) {
                problems->push_back(path + ": " + node.problem);
            } else {
                // Enter and Leave have to stay paired around the recursion, so that the guard
                // follows the current path and a finished directory does not count against its
                // siblings. CollectTree returns normally after a failed open too, so Leave still
                // runs.
                guard->Enter(s.entry, path);
                CollectTree(bus, Below(dirs, s.entry), guard, &node.children, problems);
                guard->Leave();
            }
        }
        // The node is copied into the list, so this has to come after its children are filled in.
        out->push_back(node);
    }
}

void PrintTreeText(const std::vector<TreeNode> &nodes, const std::string &indent) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode &n = nodes[i];
        const VXFileEntry &e = n.item.entry;
        bool last = i + 1 == nodes.size();
        std::string name = FormatName(e.name, e.extension & 0x7F);
        const char *branch = last ? "`--" : "|--";
        if (IsDirectory(e)) {
            // The joined text is a temporary that lives until the printf call ends, so its c_str()
            // is good for this call but must not be kept in a variable.
            std::printf("%s%s %s/%s\n", indent.c_str(), branch, name.c_str(),
                        n.problem.empty() ? "" : (" (" + n.problem + ")").c_str());
            // Below a last entry the indent grows by four blanks, otherwise by a bar and three
            // blanks, so that the line runs on to the next sibling. A sole child of a first entry
            // that has siblings prints as "|   `-- name".
            PrintTreeText(n.children, indent + (last ? "    " : "|   "));
        } else if (n.item.bytes >= 0) {
            std::printf("%s%s %s (%d bytes)\n", indent.c_str(), branch, name.c_str(), n.item.bytes);
        } else {
            std::printf("%s%s %s (%s)\n", indent.c_str(), branch, name.c_str(), StatusMessage(n.item.status, "").c_str());
        }
    }
}

std::string TreeJson(const std::vector<TreeNode> &nodes, const std::string &indent) {
    std::string text;
    for (const TreeNode &n : nodes) {
        // The text so far is empty only for the first node, which thus gets no comma before it. A
        // list without nodes comes out as "[]".
        text += (text.empty() ? "\n" : ",\n") + indent + EntryJson(n.item);
        if (IsDirectory(n.item.entry)) {
            if (!n.problem.empty()) text += ", \"error\": " + JsonString(n.problem);
            text += ", \"entries\": " + TreeJson(n.children, indent + "  ");
        }
        text += "}";
    }
    return "[" + text + "]";
}

}  // namespace

int VerbTree(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 0, 1)) return s;
    std::vector<FsName> dirs;
    if (!options.args.empty())
        if (int s = FindDirectoryArgument(bus, options.args[0], &dirs)) return s;
    std::string shown = JoinPath(dirs, "");
    std::vector<TreeNode> nodes;
    std::vector<std::string> problems;
    TreeGuard guard;
    if (!dirs.empty()) {
        // The walk starts below the root: its own directories guard it too.
        Listing parent;
        std::vector<FsName> above(dirs.begin(), dirs.end() - 1);
        // The guard wants an entry, but dirs holds only names, so the parent is opened to look up
        // the starting directory. If that fails, the walk starts without it, and CollectTree
        // reports the directory if it cannot be opened.
        if (OpenDirectory(bus, above, &parent) == 1) {
            FsName name = dirs.back();
            name.has_ext = true;
            // This Enter has no Leave: the starting directory stays on the path for the whole
            // walk, and the guard ends with the verb.
            if (const VXFileEntry *e = FindName(parent, name)) guard.Enter(*e, shown);
        }
    }
    CollectTree(bus, dirs, &guard, &nodes, &problems);
    // Every problem counts alike, so even a starting directory that cannot be opened ends with
    // kExitPartial.
    int status = problems.empty() ? kExitOk : kExitPartial;
    if (options.json) {
        std::printf("{\"rom\": \"%s\", \"path\": %s, \"entries\": %s, \"problems\": [", RomText(bus->Dev().rom).c_str(),
                    JsonString(shown).c_str(), TreeJson(nodes, "  ").c_str());
        for (size_t i = 0; i < problems.size(); ++i) std::printf("%s%s", i ? ", " : "", JsonString(problems[i]).c_str());
        std::printf("]}\n");
        return status;
    }
    std::printf("%s\n", shown.c_str());
    PrintTreeText(nodes, "");
    if (!problems.empty()) {
        // The return value is dropped on purpose, as the status is already chosen. In JSON the
        // same lines go into "problems" instead.
        for (const std::string &p : problems) ReportError(p);
    }
    return status;
}

// --------------------------------------------------------------------- cat

namespace {

// A name that stands for a directory where a file is wanted.
int DirectoryWhereFileIs(const Found &f, const std::string &hint) {
    return ReportError(ShownPath(f) + " is a directory" + (hint.empty() ? "" : " (" + hint + ")"));
}

// Runs one step per item; the exit status says how many failed.
template <typename Step>
int ForEachArgument(Bus *bus, const Options &options, bool quiet_missing, Step step) {
    // The counts are per item found, not per argument: a pattern with three matches adds three, an
    // argument whose lookup fails adds one failure, or nothing at all under quiet_missing. Each
    // argument is looked up only when its turn comes, so it sees what the steps before it changed;
    // a file named twice to rm is gone at the second lookup.
    int done = 0, failed = 0;
    for (const std::string &arg : options.args) {
        std::vector<Found> found;
        if (FindArgument(bus, arg, &found, quiet_missing)) {
            if (!quiet_missing) ++failed;
            continue;
        }
        for (const Found &f : found) {
            if (step(f) == kExitOk)
                ++done;
            else
                ++failed;
        }
    }
    return CombinedStatus(done, failed);
}

}  // namespace

int VerbCat(Bus *bus, const Options &options) {
    // size_t(-1) is the largest size_t, so there is no upper limit on the names.
    if (int s = CheckArgumentCount(options, 1, size_t(-1))) return s;
    // Has to come before the first output, so that file contents are not altered by newline
    // translation where the platform does that.
    SetBinaryStdout();
    return ForEachArgument(bus, options, false, [&](const Found &f) {
        if (IsDirectory(f.entry)) return DirectoryWhereFileIs(f, "");
        std::vector<uint8_t> data;
        // Items can lie in different directories, so each one enters its own before the read,
        // which gets only the entry.
        int16_t r = EnterDirectory(bus, f.dirs);
        if (r == 1) r = ReadFileData(bus, f.entry, &data);
        if (r != 1) return ReportFsStatus(bus, r, ShownPath(f));
        std::string error;
        // "-" means standard output here. The file is complete in memory by now, so a failed
        // device read puts no partial content into the output.
        if (!WriteHostFile("-", data, &error)) return ReportError(error);
        return kExitOk;
    });
}

// ---------------------------------------------------------------------- rm

int RemoveTree(Bus *bus, const Found &top, TreeGuard *guard);

namespace {

// Calls RemoveTree for a directory, which calls back here for each entry inside; the two together
// make the recursion.
int RemoveOne(Bus *bus, const Found &f, bool recursive, TreeGuard *guard) {
    if (IsDirectory(f.entry)) {
        if (!recursive) return DirectoryWhereFileIs(f, "rmdir removes an empty one, rm -r a whole tree");
        return RemoveTree(bus, f, guard);
    }
    // Needed for every single file: the sibling before it may have been a whole tree, whose
    // removal entered other directories.
    int16_t r = EnterDirectory(bus, f.dirs);
    if (r == 1) r = DeleteFileEntry(bus, f.entry);
    return r == 1 ? kExitOk : ReportFsStatus(bus, r, ShownPath(f));
}

}  // namespace

// Removes a directory with everything below it; what cannot go stays, and
// its directories with it.
int RemoveTree(Bus *bus, const Found &top, TreeGuard *guard) {
    std::string refusal = guard->Refusal(top.entry, top.dirs.size());
    if (!refusal.empty()) return ReportError(ShownPath(top) + ": " + refusal + "; not removed");
    std::vector<FsName> inside = Below(top.dirs, top.entry);
    // The entries are read once into memory, so deleting them on the device does not disturb the
    // loop below.
    Listing listing;
    int16_t r = OpenDirectory(bus, inside, &listing);
    if (r != 1) return ReportFsStatus(bus, r, ShownPath(top));
    // Comes after the checks that return early, so none of those needs a Leave.
    guard->Enter(top.entry, RootPath(top.dirs, top.entry));
    int failed = 0;
    for (const VXFileEntry &e : listing.entries)
        if (RemoveOne(bus, Found{inside, e}, true, guard) != kExitOk) ++failed;
    guard->Leave();
    // Only an empty directory can be removed, so one entry that stays keeps this directory too. If
    // 2 of 5 entries fail, the message says 2, and the caller counts this directory as one failure
    // of its own; in this way every directory up to the top stays.
    if (failed) return ReportError(ShownPath(top) + " is not removed: " + std::to_string(failed) + " of its entries stay");
    // The loop has worked inside the directory or deeper. RemoveDirectory gets only a name, so the
    // parent has to be entered again first.
    r = EnterDirectory(bus, top.dirs);
    if (r == 1) r = RemoveDirectory(bus, NameOf(top.entry));
    return r == 1 ? kExitOk : ReportFsStatus(bus, r, ShownPath(top));
}

int VerbRm(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 1, size_t(-1))) return s;
    return RunChange(bus, options, [&]() {
        TreeGuard guard;
        // With force, a name that is not found is passed over and not counted as a failure; a
        // failed deletion still counts.
        return ForEachArgument(bus, options, options.force,
                               [&](const Found &f) { return RemoveOne(bus, f, options.recursive, &guard); });
    });
}

// ------------------------------------------------------------ mkdir, rmdir

namespace {

int MakeOrRemoveDirectories(Bus *bus, const Options &options, bool make) {
    if (int s = CheckArgumentCount(options, 1, size_t(-1))) return s;
    return RunChange(bus, options, [&]() {
        int done = 0, failed = 0;
        // Arguments are handled strictly in order, each entering its parent anew, so "mkdir /a
        // /a/b" can build a chain and "rmdir /a/b /a" can take it down. Nothing here creates
        // missing parents.
        for (const std::string &arg : options.args) {
            FsPath path;
            std::string error;
            bool ok = ParseFsPath(arg, &path, &error);
            // Each check first looks at ok, so the earliest error is the one reported. The comma
            // joins both assignments into the single statement under the if.
            if (ok && (!path.has_leaf || path.leaf.dot || path.leaf.dotdot))
                error = "\"" + arg + "\" does not name a directory", ok = false;
            if (ok && path.leaf.has_ext && path.leaf.ext != kExtDirectory)
                error = "a directory name has no extension: " + arg, ok = false;
            if (!ok) {
                ReportError(error);
                ++failed;
                continue;
            }
            // A name given without an extension passed the check above, so the extension is set
            // here for all names alike.
            path.leaf.ext = kExtDirectory;
            int16_t r = EnterDirectory(bus, path.dirs);
            if (r == 1) r = make ? MakeDirectory(bus, path.leaf) : RemoveDirectory(bus, path.leaf);
            if (r == 1) {
                ++done;
                continue;
            }
            ++failed;
            ReportFsStatus(bus, r, FormatPath(path));
        }
        return CombinedStatus(done, failed);
    });
}

}  // namespace

int VerbMkdir(Bus *bus, const Options &options) { return MakeOrRemoveDirectories(bus, options, true); }
int VerbRmdir(Bus *bus, const Options &options) { return MakeOrRemoveDirectories(bus, options, false); }

// --------------------------------------------------------------------- ren

int VerbRen(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 2, 2)) return s;
    std::vector<Found> found;
    if (FindArgument(bus, options.args[0], &found)) return kExitFailure;
    // A pattern is accepted as long as it matches exactly one entry.
    if (found.size() != 1) return ReportError("ren renames one file or directory; mv moves several");
    const Found &f = found[0];
    const std::string &new_text = options.args[1];
    if (new_text.find_first_of("/\\") != std::string::npos)
        return ReportError("the new name is a name in the same directory, without a path (mv moves): " + new_text);
    FsName to;
    std::string error;
    if (!ParseFsName(new_text, &to, &error)) return ReportError(error);
    if (to.dot || to.dotdot) return ReportError("\"" + new_text + "\" is not a name");
    Listing listing;
    int16_t r = OpenDirectory(bus, f.dirs, &listing);
    if (r != 1) return ReportFsStatus(bus, r, ShownPath(f));
    if (IsDirectory(f.entry)) {
        if (to.has_ext && to.ext != kExtDirectory) return ReportError("a directory name has no extension: " + new_text);
        to.ext = kExtDirectory;
        to.has_ext = true;
        // Checked before RunChange, so a name clash starts no change. Giving a directory the name
        // it already has ends here too, since the lookup finds the directory itself.
        if (FindName(listing, to)) return ReportStatus(BR_EXISTS, FormatPath(FsPath{f.dirs, to, true}));
        return RunChange(bus, options, [&]() {
            TreeGuard guard;
            // Renaming a directory is a move whose target parent is its own parent, f.dirs.
            return MoveDirectory(bus, f, f.dirs, to, &guard);
        });
    }
    // Without an extension the file keeps its own.
    if (!to.has_ext) to.ext = f.entry.extension & 0x7F;
    // Runs once the extension is final, because the check needs the full new name, and before
    // RunChange, so a refused name starts no change.
    if (int s = CheckRename(bus, f, to)) return s;
    return RunChange(bus, options, [&]() { return RenameInPlace(bus, f, to); });
}

// ------------------------------------------------------------------ attrib

int VerbAttrib(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 1, size_t(-1))) return s;
    // Three states: -1 lists the attributes, 0 clears them and 1 sets them.
    int set = -1;
    // A copy, because the flag has to be taken out of the names while options itself is const.
    Options targets = options;
    // Refers to options.args and not to the copy, so it stays valid for the messages after the
    // erase below.
    const std::string &flag = options.args[0];
    // Anything else that starts with "+" is refused, but after "-" only a text of two characters
    // is: "-x" is an error, while "-" and "-abc" are taken as names to list.
    if (flag == "+r" || flag == "+R") set = 1;
    else if (flag == "-r" || flag == "-R") set = 0;
    else if (!flag.empty() && (flag[0] == '+' || (flag[0] == '-' && flag.size() == 2)))
        return UsageError("attrib", "attrib takes +r or -r, not " + flag);
    if (set >= 0) {
        targets.args.erase(targets.args.begin());
        if (targets.args.empty()) return UsageError("attrib", "attrib " + flag + " needs a file or directory");
    }
    // Listing changes nothing on the device, so it does not go through RunChange.
    if (set < 0)
        return ForEachArgument(bus, targets, false, [&](const Found &f) {
            std::printf("%s %s\n", AttributeText(f.entry), ShownPath(f).c_str());
            return kExitOk;
        });
    return RunChange(bus, options, [&]() {
        return ForEachArgument(bus, targets, false, [&](const Found &f) {
            int16_t r = EnterDirectory(bus, f.dirs);
            if (r == 1) r = SetAttribute(bus, f.entry, set == 1);
            return r == 1 ? kExitOk : ReportFsStatus(bus, r, ShownPath(f));
        });
    });
}

// ------------------------------------------------------------------ format

int VerbFormat(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 0, 0)) return s;
    // Refused before RunChange, so a device without file memory never gets as far as a change.
    if (!IsMemoryDevice(bus->Dev())) return ReportError("the device " + RomText(bus->Dev().rom) + " has no file memory");
    return RunChange(bus, options, [&]() {
        int16_t r = VX(VXFormat, bus->handle, bus->St());
        return r == 1 ? kExitOk : ReportStatus(r, "formatting " + RomText(bus->Dev().rom));
    });
}

// ---------------------------------------------------------- add-only files

namespace {

// The add-only file an argument names: extension 100 by default.
int AddOnlyArgument(Bus *bus, const std::string &text, const char *verb, FsPath *path) {
    std::string error;
    if (!ParseFsPath(text, path, &error)) return ReportError(error);
    if (!path->has_leaf || path->leaf.dot || path->leaf.dotdot) return ReportError("\"" + text + "\" does not name a file");
    // The default is filled in before the test below: a bare name becomes an add-only file, while
    // one with extension 5, say, is refused.
    if (!path->leaf.has_ext) path->leaf.ext = kExtAddOnly;
    if (path->leaf.ext != kExtAddOnly)
        return ReportError(std::string(verb) + " works on add-only files (extension 100), not " + FormatPath(*path));
    std::string rule = ExtensionRule(kExtAddOnly, bus->Dev().family.memory_type, ExtUse::kUse);
    if (!rule.empty()) return ReportError("cannot use " + FormatPath(*path) + ": " + rule);
    return kExitOk;
}

}  // namespace

int VerbAppend(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 1, 2)) return s;
    FsPath path;
    if (int s = AddOnlyArgument(bus, options.args[0], "append", &path)) return s;
    HostData data;
    std::string error;
    // The input is read before RunChange, so a source that cannot be read leaves the device alone.
    if (!ReadHostFile(options.args.size() > 1 ? options.args[1] : "-", &data, &error)) return ReportError(error);
    // The write below passes the length as int16_t, which ends at 32767, so kMaxFileBytes must not
    // exceed that. The comparison is made in 64 bits, before any narrowing.
    if (data.size > uint64_t(kMaxFileBytes))
        return ReportStatus(BR_NO_SPACE, FormatPath(path) + " cannot grow by " + std::to_string(data.size) + " bytes");
    return RunChange(bus, options, [&]() {
        int16_t r = EnterDirectory(bus, path.dirs);
        if (r != 1) return ReportFsStatus(bus, r, FormatPath(path));
        VXFileEntry e;
        FillEntry(path.leaf, path.leaf.ext, &e);
        int16_t fh = VX(VXOpenFile, bus->handle, bus->St(), &e);
        if (fh == BR_NOT_FOUND) {
            uint16_t limit = 0;
            // The open call got a pointer to e and may have written to it, so the entry is filled
            // again before it serves to create the file.
            FillEntry(path.leaf, path.leaf.ext, &e);
            fh = VX(VXCreateFile, bus->handle, bus->St(), &limit, &e);
        }
        // Handles and errors share one value: negative is an error, and 0 is a valid handle. Open
        // errors other than BR_NOT_FOUND arrive here without an attempt to create the file.
        if (fh < 0) return ReportFsStatus(bus, fh, FormatPath(path));
        r = VX(VXWriteAddFile, bus->handle, bus->St(), fh, uint16_t(BRELLIN_ADD_APPEND), uint16_t(0), data.bytes.data(),
               int16_t(data.bytes.size()));
        // Runs after a failed write too, so the handle is not left open. Its own result is
        // dropped, so that r still holds that of the write, where any value from 0 up is a
        // success.
        VX(VXCloseFile, bus->handle, bus->St(), uint16_t(fh));
        return r >= 0 ? kExitOk : ReportStatus(r, FormatPath(path));
    });
}

int VerbCloseAdd(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 1, 1)) return s;
    FsPath path;
    if (int s = AddOnlyArgument(bus, options.args[0], "close-add", &path)) return s;
    return RunChange(bus, options, [&]() {
        int16_t r = EnterDirectory(bus, path.dirs);
        if (r != 1) return ReportFsStatus(bus, r, FormatPath(path));
        VXFileEntry e;
        FillEntry(path.leaf, path.leaf.ext, &e);
        // Works from the entry alone, so no handle is opened or closed, and unlike append this
        // verb does not create a file that is not there.
        r = VX(VXTerminateAddFile, bus->handle, bus->St(), &e);
        return r == 1 ? kExitOk : ReportStatus(r, FormatPath(path));
    });
}

}  // namespace brellin_tool
