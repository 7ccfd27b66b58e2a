// Copies between host and device (put, get) and moves on the device (mv),
// with the rules of cp and mcopy: several files into a directory, wildcards
// in device names, -r for whole trees, "-" for standard input or output,
// nothing replaced unless -f says so (-n skips quietly). Every change of one
// command runs through one RunChange: one program job on EPROM devices.
#include "copy.h"
#include "job.h"
#include "verbs.h"

#include <cstring>
#include <set>

namespace brellin_tool {

namespace {

// What one command has done so far: for the exit status, the progress line
// and the device names already written (two host files that map to one
// device name must not replace each other).
struct CopyRun {
    // A reference, not a copy: the Options must outlive the run. The three verbs keep their
    // CopyRun on the stack inside the call that was handed the options.
    const Options &options;
    int done = 0;
    int failed = 0;
    uint64_t bytes = 0;
    std::set<std::string> written;
    explicit CopyRun(const Options &o) : options(o) {}
    // Counts one item; a copy that went well has added its bytes already.
    void Count(int status) {
        // Everything but kExitOk counts as failed. That is why the callers turn the quiet skip of
        // -n (kExitPartial from Overwrite) into kExitOk before the status gets here.
        if (status == kExitOk) {
            ++done;
            ProgressText("copied " + std::to_string(done) + " file" + (done == 1 ? "" : "s") + ", " +
                         std::to_string(bytes) + " bytes");
        } else {
            ++failed;
        }
    }
    // Called last in a run: it ends the progress line first, so that what is printed next starts
    // on a line of its own, then turns the two counters into the exit status.
    int Status() {
        ProgressDone();
        return CombinedStatus(done, failed);
    }
};

// The extension the name came with is overwritten, so a host folder or a destination that maps to
// some other extension still becomes a directory name.
FsName DirectoryName(const FsName &name) {
    FsName dir = name;
    dir.ext = kExtDirectory;
    dir.has_ext = true;
    return dir;
}

std::string BytesText(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string ShownTarget(const std::vector<FsName> &dirs, const FsName &name) {
    return FormatPath(FsPath{dirs, name, true});
}

// The existing entry in the way of a new one, as the overwrite rules see it:
// kExitOk to go on (replace set when it must be deleted first), kExitPartial
// to skip quietly (-n), kExitFailure when refused.
int Overwrite(const Options &options, const VXFileEntry *existing, const std::string &shown, const char *verb,
              bool *replace) {
    *replace = false;
    if (!existing) return kExitOk;
    // The order of these tests is the rule: -n comes first and so wins over -f, and it also skips
    // quietly when a directory is in the way. The directory test comes before -f, so -f cannot
    // delete one.
    if (options.no_clobber) return kExitPartial;
    if (IsDirectory(*existing)) return ReportStatus(BR_EXISTS, shown + " (a directory is never replaced)");
    if (!options.force) return ReportError(StatusMessage(BR_EXISTS, shown) + "; " + verb + " -f replaces it");
    *replace = true;
    return kExitOk;
}

// Refuses a new file that does not fit: the pages it needs against the
// room of its directory (plus the pages of a file it replaces, on devices
// that free them).
int CheckRoom(Bus *bus, const std::vector<FsName> &dirs, const Listing &listing, const FsName &name, uint64_t size,
              const VXFileEntry *replaced) {
    const std::string shown = ShownTarget(dirs, name);
    // Extensions above 100 hold one page, so the size alone decides: 28 bytes pass, 29 are
    // refused. The free pages of the directory are not looked at for them.
    if (name.ext > kExtAddOnly) {
        if (size > uint64_t(kContentPerPage))
            return ReportStatus(BR_NO_SPACE, shown + " is a one-page file of at most 28 bytes, not " + std::to_string(size));
        return kExitOk;  // its page lies in the device's last pages; the library places it
    }
    Room room;
    int16_t r = FindRoom(bus, dirs, listing, &room);
    // The device calls in these functions return 1 for success; another value goes to
    // ReportFsStatus, which makes the exit status of it. kExitOk is 0, so callers can write "if
    // (int s = CheckRoom(...)) return s".
    if (r != 1) return ReportFsStatus(bus, r, shown);
    int pages = room.Pages();
    // With 2 free pages and a 3-page file to be replaced, a new file of 5 pages passes. On an
    // EPROM device the same file is refused, because the 3 old pages do not come back.
    if (replaced && !IsEpromType(bus->Dev().family.memory_type)) pages += replaced->page_count;
    if (PagesFor(size) <= pages) return kExitOk;
    return ReportStatus(BR_NO_SPACE, shown + " needs " + BytesText(size) + ", " + BytesText(uint64_t(room.Bytes())) + " free");
}

// The arguments of a copy: every argument but the last is a source; the
// last is the destination when there are several (none with one).
void SplitDestination(const Options &options, std::vector<std::string> *sources, std::string *dest) {
    *sources = options.args;
    // An empty dest is the sign for "no destination given": put then writes to the root of the
    // device, get to the current host folder. mv asks for at least two arguments and so has a
    // destination.
    dest->clear();
    if (sources->size() > 1) {
        *dest = sources->back();
        sources->pop_back();
    }
}

// What the device names of the sources stand for (wildcards expanded); a
// name that stands for nothing counts as a failed item.
std::vector<Found> FindSources(Bus *bus, const std::vector<std::string> &sources, CopyRun *run) {
    // The entries stay in the order of the arguments and are not made unique: one that matches two
    // arguments is in the list twice.
    std::vector<Found> found;
    for (const std::string &s : sources) {
        std::vector<Found> more;
        if (FindArgument(bus, s, &more)) {
            // The failure is counted in the run and not only reported, since get and mv later add
            // run->failed to the number of entries found to decide whether the destination has to
            // be a directory.
            run->Count(kExitFailure);
            continue;
        }
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

// ---------------------------------------------------------------- put

int PutFile(Bus *bus, CopyRun *run, const std::string &host, const std::vector<FsName> &dirs, FsName name) {
    // A device name without an extension means extension 0; the rule check, the lookup and the
    // write below all use this value.
    if (!name.has_ext) name.ext = 0;
    const std::string shown = ShownTarget(dirs, name);
    std::string rule = ExtensionRule(name.ext, bus->Dev().family.memory_type, ExtUse::kCreate);
    if (!rule.empty()) return ReportError("cannot put " + shown + ": " + rule);
    // Tested before the overwrite rules, because with -f the second host file would otherwise
    // delete the first one's copy as an ordinary existing file.
    if (run->written.count(shown))
        return ReportError(host + " would be " + shown + " as well, which this command has just written; not copied");
    HostData data;
    std::string error;
    // The host file is read in full before the device is touched, so an unreadable source leaves
    // an existing device file in place even with -f.
    if (!ReadHostFile(host, &data, &error)) return ReportError(error);
    Listing listing;
    // The directory is listed again for each file, since earlier files of the same command may
    // have changed it. The calls below that take no path (MakeDirectory in PutTree,
    // DeleteFileEntry and WriteFileData here) act in the directory this call has opened.
    int16_t r = OpenDirectory(bus, dirs, &listing);
    if (r != 1) return ReportFsStatus(bus, r, shown);
    const VXFileEntry *existing = FindName(listing, name);
    bool replace = false;
    int verdict = Overwrite(run->options, existing, shown, "put", &replace);
    if (verdict == kExitPartial) return kExitOk;
    if (verdict != kExitOk) return verdict;
    // Room is checked before the old file is deleted: a new file that is refused as too large must
    // not cost the user the old one.
    if (int s = CheckRoom(bus, dirs, listing, name, data.size, replace ? existing : nullptr)) return s;
    if (replace) {
        r = DeleteFileEntry(bus, *existing);
        if (r != 1) return ReportFsStatus(bus, r, shown);
    }
    r = WriteFileData(bus, name, name.ext, data.bytes);
    if (r != 1) return ReportFsStatus(bus, r, shown);
    // Recorded after the write has succeeded. A copy that failed, or that -n skipped, does not
    // block a later host file that maps to the same name.
    run->written.insert(shown);
    run->bytes += data.size;
    return kExitOk;
}

// Returns a failure just for the folder itself (too deep, not opened, not made, not listed); the
// caller counts that once. Files and folders inside are counted in run as they are handled, so
// kExitOk does not mean that all of them were copied.
int PutTree(Bus *bus, CopyRun *run, const std::string &host, const std::vector<FsName> &dirs, const FsName &name) {
    FsName dir = DirectoryName(name);
    const std::string shown = ShownTarget(dirs, dir);
    // dirs is the parent path, so the new directory would lie one level below it. The test runs at
    // every level and thereby also ends the recursion for a host tree that is too deep.
    if (dirs.size() >= size_t(kMaxDepth)) return ReportStatus(BR_TOO_DEEP, shown);
    Listing listing;
    int16_t r = OpenDirectory(bus, dirs, &listing);
    if (r != 1) return ReportFsStatus(bus, r, shown);
    // A directory that is already there is used as it is, whatever -f or -n say: put -r merges
    // into it, and the overwrite rules apply to the files inside one by one.
    if (!FindName(listing, dir)) {
        r = MakeDirectory(bus, dir);
        if (r != 1) return ReportFsStatus(bus, r, shown);
    }
    std::vector<std::string> names;
    std::string error;
    if (!ListHostDirectory(host, &names, &error)) return ReportError(error);
    std::vector<FsName> inside = dirs;
    inside.push_back(dir);
    for (const std::string &n : names) {
        std::string path = HostJoin(host, n);
        FsName device;
        // A host name that has no device name costs this one entry; the rest of the folder is
        // still copied.
        if (!DeviceNameForHost(path, &device, &error)) {
            ReportError(error);
            run->Count(kExitFailure);
            continue;
        }
        if (HostIsDirectory(path)) {
            if (PutTree(bus, run, path, inside, device) != kExitOk) run->Count(kExitFailure);
            continue;
        }
        run->Count(PutFile(bus, run, path, inside, device));
    }
    return kExitOk;
}

// The device directory a put or get destination names, when it names one:
// "", "/", a path ending in /, or an existing directory.
bool DeviceDirectory(Bus *bus, const std::string &text, std::vector<FsName> *dirs, bool *exists, std::string *error) {
    FsPath path;
    // On a bad path the result is false with error filled, while false with an empty error means
    // "not a directory". Callers must therefore look at error before they use the result.
    if (!ParseFsPath(text, &path, error)) return false;
    *dirs = path.dirs;
    *exists = false;
    Listing listing;
    if (!path.has_leaf) {
        *exists = true;
        return true;
    }
    if (path.leaf.dot || path.leaf.dotdot) {
        *error = "\"" + text + "\": use a path from the root, without . and ..";
        return false;
    }
    // A trailing slash settles that a directory is meant, even when nothing of that name exists
    // yet.
    bool named = EndsWithSlash(text);
    // A leaf with another extension, such as A.5, can only be a file, so it is not looked up as a
    // directory.
    bool may_be_directory = !path.leaf.has_ext || path.leaf.ext == kExtDirectory;
    if (may_be_directory && OpenDirectory(bus, path.dirs, &listing) == 1) {
        FsName dir = DirectoryName(path.leaf);
        *exists = FindName(listing, dir) != nullptr;
        // With A on the device, "A" and "A/" both give dirs {A} and exists true. Without it, "A/"
        // gives {A} and exists false, while "A" falls through to false with dirs still holding the
        // parent.
        if (*exists || named) {
            dirs->push_back(dir);
            return true;
        }
    }
    // Reached with a slash when the parent did not open or the leaf carries a file extension;
    // exists stays false, and the caller decides whether to make the directory or refuse.
    if (named) dirs->push_back(DirectoryName(path.leaf));
    return named;
}

}  // namespace

namespace {

// Where a put writes: into a directory (made first when it ends in / and is
// not there), or one file (or, with -r, one folder) to the name given.
struct PutTarget {
    // Selects which fields count: into and into_exists when true, named when false. The defaults
    // describe the root directory (an empty path that exists), which is what a put without a
    // destination uses.
    bool into_directory = true;
    bool into_exists = true;
    std::vector<FsName> into;
    FsPath named;
};

int FindPutTarget(Bus *bus, const Options &options, const std::vector<std::string> &sources, const std::string &dest,
                  PutTarget *t) {
    std::string error;
    // With an empty dest the call is skipped, and the defaults of PutTarget stand.
    t->into_directory = dest.empty() || DeviceDirectory(bus, dest, &t->into, &t->into_exists, &error);
    if (!error.empty()) return ReportError(error);
    // In a directory the device name is derived from the host name, and standard input has none.
    for (const std::string &s : sources)
        if (s == "-" && t->into_directory) return ReportError("put - (standard input) needs the device file name to write");
    if (t->into_directory) return kExitOk;
    if (sources.size() > 1)
        return ReportError("the destination " + dest + " is not a directory; several files go into a directory");
    if (!ParseFsPath(dest, &t->named, &error)) return ReportError(error);
    if (!t->named.has_leaf || t->named.leaf.dot || t->named.leaf.dotdot)
        return ReportError("\"" + dest + "\" does not name a file");
    // One host folder copied with -r to a name that is not there yet becomes
    // that directory (as cp -r does); a file cannot have extension 127.
    bool tree = options.recursive && HostIsDirectory(sources[0]);
    // With one folder and -r the extension is allowed, as the name then stands for the directory
    // that PutTree makes.
    if (!tree && t->named.leaf.has_ext && t->named.leaf.ext == kExtDirectory)
        return ReportError("cannot put " + dest + ": " + ExtensionRule(kExtDirectory, 0, ExtUse::kCreate));
    return kExitOk;
}

// One host file or folder of a put, to its place.
int PutSource(Bus *bus, CopyRun *run, const std::string &host, const PutTarget &t) {
    bool tree = HostIsDirectory(host);
    if (tree && !run->options.recursive) return ReportError(host + " is a folder (put -r copies it with everything in it)");
    // The name given on the command line counts when there is one target; FindPutTarget has made
    // sure that there is a single source then. Into a directory, the host name replaces it.
    FsName name = t.named.leaf;
    std::string error;
    if (t.into_directory && !DeviceNameForHost(host, &name, &error)) return ReportError(error);
    const std::vector<FsName> &dirs = t.into_directory ? t.into : t.named.dirs;
    return tree ? PutTree(bus, run, host, dirs, name) : PutFile(bus, run, host, dirs, name);
}

}  // namespace

int VerbPut(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 1, size_t(-1))) return s;
    std::vector<std::string> sources;
    std::string dest;
    SplitDestination(options, &sources, &dest);
    PutTarget target;
    // The destination is settled before RunChange, so a bad one is refused before a change is
    // begun.
    if (int s = FindPutTarget(bus, options, sources, dest, &target)) return s;
    return RunChange(bus, options, [&]() {
        CopyRun run(options);
        if (target.into_directory && !target.into_exists) {
            // into has at least one element here: DeviceDirectory reports a missing directory only
            // after adding its name. Just this last level is made; the parents must exist, or
            // EnterDirectory fails and nothing is copied.
            std::vector<FsName> parent(target.into.begin(), target.into.end() - 1);
            int16_t r = EnterDirectory(bus, parent);
            if (r == 1) r = MakeDirectory(bus, target.into.back());
            if (r != 1) return ReportFsStatus(bus, r, JoinPath(target.into, ""));
        }
        for (const std::string &host : sources) {
            int status = PutSource(bus, &run, host, target);
            // A tree counts its files itself; only its own failure counts here.
            if (!HostIsDirectory(host) || status != kExitOk) run.Count(status);
        }
        return run.Status();
    });
}

namespace {

// ---------------------------------------------------------------- get

int GetFile(Bus *bus, CopyRun *run, const Found &f, const std::string &host) {
    if (IsDirectory(f.entry)) return ReportError(ShownPath(f) + " is a directory (get -r copies it)");
    // "-" is not a path, so none of the rules about existing files apply to it. For other names -n
    // is again tested first, and a folder is refused before -f is considered.
    if (host != "-" && HostPathExists(host)) {
        if (run->options.no_clobber) return kExitOk;
        if (HostIsDirectory(host)) return ReportError(host + " is a folder; it is not replaced by a file");
        if (!run->options.force) return ReportError(host + " exists; get -f replaces it");
    }
    std::vector<uint8_t> data;
    // ReadFileData takes no path and reads in the current directory, which a previous item may
    // have changed. The data is complete in memory before the host file is written, so a device
    // error leaves the host file as it was.
    int16_t r = EnterDirectory(bus, f.dirs);
    if (r == 1) r = ReadFileData(bus, f.entry, &data);
    if (r != 1) return ReportFsStatus(bus, r, ShownPath(f));
    std::string error;
    if (!WriteHostFile(host, data, &error)) return ReportError(error);
    run->bytes += data.size();
    return kExitOk;
}

int GetTree(Bus *bus, CopyRun *run, const Found &top, const std::string &host, TreeGuard *guard) {
    // The guard sees the entry and its depth before anything is made on the host, so a refused
    // directory leaves no empty folder behind.
    std::string refusal = guard->Refusal(top.entry, top.dirs.size());
    if (!refusal.empty()) return ReportError(ShownPath(top) + ": " + refusal + "; not copied");
    std::string error;
    // An existing host folder is merged into; GetFile applies -n and -f to the files inside it.
    if (HostPathExists(host) && !HostIsDirectory(host)) return ReportError(host + " exists and is not a folder");
    if (!MakeHostDirectory(host, &error)) return ReportError(error);
    std::vector<FsName> inside = Below(top.dirs, top.entry);
    Listing listing;
    int16_t r = OpenDirectory(bus, inside, &listing);
    if (r != 1) return ReportFsStatus(bus, r, ShownPath(top));
    // Enter and Leave must stay paired. Enter comes after the last early return, and the loop has
    // no return of its own, so failed entries are counted and the walk still reaches Leave.
    guard->Enter(top.entry, RootPath(top.dirs, top.entry));
    for (const VXFileEntry &e : listing.entries) {
        Found child{inside, e};
        std::string path = HostJoin(host, HostNameFor(e));
        if (IsDirectory(e)) {
            if (GetTree(bus, run, child, path, guard) != kExitOk) run->Count(kExitFailure);
            continue;
        }
        run->Count(GetFile(bus, run, child, path));
    }
    guard->Leave();
    // Failures inside have been counted in run already; returning one here would make the caller
    // count it a second time.
    return kExitOk;
}

}  // namespace

int VerbGet(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 1, size_t(-1))) return s;
    std::vector<std::string> sources;
    std::string dest;
    SplitDestination(options, &sources, &dest);
    CopyRun run(options);
    std::vector<Found> found = FindSources(bus, sources, &run);
    // Arguments that matched nothing count too: in "get A B out" with no B on the device, 1 found
    // and 1 failed make 2, so out must be a folder, just as it would be with both present.
    bool into_folder = dest.empty() || EndsWithSlash(dest) || (dest != "-" && HostIsDirectory(dest)) ||
                       found.size() + size_t(run.failed) > 1;
    if (dest == "-" && (found.size() != 1 || IsDirectory(found[0].entry)))
        return ReportError("get ... - writes one file to standard output");
    if (into_folder && !dest.empty() && !HostIsDirectory(dest)) {
        std::string error;
        // A missing folder is made when the slash says that a folder is meant. Without the slash
        // this point is reached because there are several items, and guessing a folder is refused.
        if (!EndsWithSlash(dest)) return ReportError("the destination " + dest + " is not a folder; several files go into a folder");
        if (!MakeHostDirectory(dest, &error)) return ReportError(error);
    }
    std::string folder = dest.empty() ? "." : dest;
    TreeGuard guard;
    for (const Found &f : found) {
        std::string host = into_folder ? HostJoin(folder, HostNameFor(f.entry)) : dest;
        // Replaces the joined name, so that messages show the plain file name without "." in
        // front.
        if (dest.empty()) host = HostNameFor(f.entry);
        if (IsDirectory(f.entry) && options.recursive) {
            if (GetTree(bus, &run, f, host, &guard) != kExitOk) run.Count(kExitFailure);
            continue;
        }
        run.Count(GetFile(bus, &run, f, host));
    }
    return run.Status();
}

// ----------------------------------------------------------------- moves

int MoveFile(Bus *bus, const Found &source, const std::vector<FsName> &to_dirs, const FsName &to) {
    const std::string from = ShownPath(source);
    const std::string shown = ShownTarget(to_dirs, to);
    // The mask takes off the top bit of the stored extension, so 228 (0xE4) compares as 100 just
    // as 100 does.
    if ((source.entry.extension & 0x7F) == kExtAddOnly)
        return ReportError("cannot move " + from + ": an add-only file stays in its directory (ren renames it there)");
    std::string rule = ExtensionRule(to.ext, bus->Dev().family.memory_type, ExtUse::kCreate);
    if (!rule.empty()) return ReportError("cannot move " + from + " to " + shown + ": " + rule);
    std::vector<uint8_t> data;
    // Between directories a move is a copy followed by a delete. The steps are ordered so that the
    // original is removed last, after the copy and its attribute are in place.
    int16_t r = EnterDirectory(bus, source.dirs);
    if (r == 1) r = ReadFileData(bus, source.entry, &data);
    if (r != 1) return ReportFsStatus(bus, r, from);
    Listing listing;
    r = OpenDirectory(bus, to_dirs, &listing);
    if (r != 1) return ReportFsStatus(bus, r, shown);
    // The copy needs its pages before the original gives its own back.
    if (int s = CheckRoom(bus, to_dirs, listing, to, data.size(), nullptr)) return s;
    r = WriteFileData(bus, to, to.ext, data);
    VXFileEntry copy;
    // SetAttribute wants a directory entry, not a name, so one is built for the copy just written.
    FillEntry(to, to.ext, &copy);
    if (r == 1 && source.entry.attribute) r = SetAttribute(bus, copy, true);
    if (r != 1) return ReportFsStatus(bus, r, shown);
    r = EnterDirectory(bus, source.dirs);
    // The original's attribute is cleared before the delete; the copy already carries it from the
    // step above.
    if (r == 1 && source.entry.attribute) r = SetAttribute(bus, source.entry, false);
    if (r == 1) r = DeleteFileEntry(bus, source.entry);
    // From here on the copy exists, so a failure leaves the file in both places. The message says
    // so, to keep the user from taking the move as undone.
    if (r != 1) return ReportFsStatus(bus, r, from + " (copied to " + shown + ", not removed)");
    return kExitOk;
}

int CheckRename(Bus *bus, const Found &source, const FsName &to) {
    int from_ext = source.entry.extension & 0x7F;
    std::string rule = ExtensionRule(to.ext, bus->Dev().family.memory_type, ExtUse::kRenameTo);
    // Both extensions must be 100 or neither: 100 to 5 and 5 to 100 are refused, while a new name
    // that keeps extension 100 passes.
    if (rule.empty() && (to.ext == kExtAddOnly) != (from_ext == kExtAddOnly))
        rule = "a file cannot become, or stop being, an add-only file (extension 100)";
    return rule.empty() ? kExitOk : ReportError("cannot rename " + ShownPath(source) + ": " + rule);
}

int RenameInPlace(Bus *bus, const Found &source, const FsName &to) {
    int16_t r = EnterDirectory(bus, source.dirs);
    if (r == 1) r = RenameFile(bus, source.entry, to, to.ext);
    return r == 1 ? kExitOk : ReportFsStatus(bus, r, ShownTarget(source.dirs, to));
}

// Makes the new directory, moves the entries one by one and then removes the old directory. The
// entries skip the overwrite rules of MoveEntry: the directory they go into has just been made, so
// nothing can be in their way.
int MoveDirectory(Bus *bus, const Found &source, const std::vector<FsName> &to_dirs, const FsName &to,
                  TreeGuard *guard) {
    const std::string from = ShownPath(source);
    FsName dir = DirectoryName(to);
    const std::string shown = ShownTarget(to_dirs, dir);
    std::string refusal = guard->Refusal(source.entry, source.dirs.size());
    if (!refusal.empty()) return ReportError(from + ": " + refusal + "; not moved");
    int16_t r = EnterDirectory(bus, to_dirs);
    if (r == 1) r = MakeDirectory(bus, dir);
    if (r != 1) return ReportFsStatus(bus, r, shown);
    std::vector<FsName> inside = Below(source.dirs, source.entry);
    std::vector<FsName> to_inside = to_dirs;
    to_inside.push_back(dir);
    Listing listing;
    // The listing is a snapshot taken before the loop; the moves delete entries from the source
    // directory while the loop goes over this copy.
    r = OpenDirectory(bus, inside, &listing);
    if (r != 1) return ReportFsStatus(bus, r, from);
    guard->Enter(source.entry, RootPath(source.dirs, source.entry));
    int failed = 0;
    for (const VXFileEntry &e : listing.entries) {
        Found child{inside, e};
        int s = IsDirectory(e) ? MoveDirectory(bus, child, to_inside, NameOf(e), guard)
                               : MoveFile(bus, child, to_inside, NameOf(e));
        if (s != kExitOk) ++failed;
    }
    guard->Leave();
    // One entry that stays keeps the old directory. Entries that did move are not brought back, so
    // the tree is then split between the two places.
    if (failed) return ReportError(from + " stays with the " + std::to_string(failed) + " entries that did not move");
    r = EnterDirectory(bus, source.dirs);
    if (r == 1) r = RemoveDirectory(bus, NameOf(source.entry));
    if (r != 1) return ReportFsStatus(bus, r, from);
    // The attribute is put on the new directory last, when its contents are in and the old
    // directory is gone.
    if (source.entry.attribute) {
        VXFileEntry made;
        FillEntry(dir, kExtDirectory, &made);
        r = EnterDirectory(bus, to_dirs);
        if (r == 1) r = SetAttribute(bus, made, true);
        if (r != 1) return ReportFsStatus(bus, r, shown);
    }
    return kExitOk;
}

namespace {

bool StartsWith(const std::vector<FsName> &dirs, const std::vector<FsName> &prefix) {
    // Keeps the index below within dirs. An equal path counts as starting with the prefix, and an
    // empty prefix (the root) matches every path.
    if (dirs.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::memcmp(dirs[i].name, prefix[i].name, 4) != 0) return false;
    return true;
}

bool SameDirectory(const std::vector<FsName> &a, const std::vector<FsName> &b) {
    // Equal length together with a matching prefix means that all parts are equal. Only the 4-byte
    // names are compared, since each part is a directory.
    return a.size() == b.size() && StartsWith(a, b);
}

// One entry moved to to_dirs as to, by the overwrite rules.
int MoveEntry(Bus *bus, const Options &options, const Found &f, const std::vector<FsName> &to_dirs, FsName to,
              TreeGuard *guard) {
    bool dir = IsDirectory(f.entry);
    if (dir) to = DirectoryName(to);
    // A target without an extension keeps the source's: moving A.5 to B gives B.5.
    if (!to.has_ext) to.ext = f.entry.extension & 0x7F;
    to.has_ext = true;
    const std::string shown = ShownTarget(to_dirs, to);
    // Moving /A to /A/B has to stop here: MoveDirectory would otherwise make the new directory
    // inside the very tree it is emptying.
    if (dir && StartsWith(to_dirs, Below(f.dirs, f.entry)))
        return ReportError("cannot move " + ShownPath(f) + " into itself (" + shown + ")");
    bool same_place = SameDirectory(f.dirs, to_dirs);
    // Without this test the lookup below would find the source itself as the existing entry, and
    // -f would delete it before it was moved.
    if (same_place && std::memcmp(f.entry.name, to.name, 4) == 0 && (f.entry.extension & 0x7F) == to.ext)
        return ReportError(ShownPath(f) + " and " + shown + " are the same");
    Listing listing;
    int16_t r = OpenDirectory(bus, to_dirs, &listing);
    if (r != 1) return ReportFsStatus(bus, r, shown);
    const VXFileEntry *existing = FindName(listing, to);
    bool replace = false;
    int verdict = Overwrite(options, existing, shown, "mv", &replace);
    if (verdict == kExitPartial) return kExitOk;
    if (verdict != kExitOk) return verdict;
    if (replace) {
        r = DeleteFileEntry(bus, *existing);
        if (r != 1) return ReportFsStatus(bus, r, shown);
    }
    // Directories take this way even within one parent, so a new name for a directory means a new
    // directory and a move of everything in it.
    if (dir) return MoveDirectory(bus, f, to_dirs, to, guard);
    if (!same_place) return MoveFile(bus, f, to_dirs, to);
    // In its own directory a file is renamed in place.
    if (int s = CheckRename(bus, f, to)) return s;
    return RenameInPlace(bus, f, to);
}

}  // namespace

int VerbMv(Bus *bus, const Options &options) {
    if (int s = CheckArgumentCount(options, 2, size_t(-1))) return s;
    std::vector<std::string> sources;
    std::string dest;
    SplitDestination(options, &sources, &dest);
    CopyRun run(options);
    std::vector<Found> found = FindSources(bus, sources, &run);
    std::vector<FsName> into;
    bool into_exists = false;
    std::string error;
    bool into_directory = DeviceDirectory(bus, dest, &into, &into_exists, &error);
    if (!error.empty()) return ReportError(error);
    // Unlike put, mv does not make a missing destination directory, not even with a trailing
    // slash.
    if (into_directory && !into_exists) return ReportStatus(BR_BAD_PATH, JoinPath(into, ""));
    FsPath named;
    if (!into_directory) {
        // Arguments that matched nothing are included, so several sources need a directory even
        // when just one of them was found.
        if (found.size() + size_t(run.failed) > 1)
            return ReportError("the destination " + dest + " is not a directory; several entries go into a directory");
        if (!ParseFsPath(dest, &named, &error)) return ReportError(error);
    }
    // With nothing to move no change is started; the failures counted by FindSources still give
    // the exit status.
    if (found.empty()) return run.Status();
    return RunChange(bus, options, [&]() {
        TreeGuard guard;
        for (const Found &f : found) {
            const std::vector<FsName> &to_dirs = into_directory ? into : named.dirs;
            FsName to = into_directory ? NameOf(f.entry) : named.leaf;
            if (into_directory) to.has_ext = true;
            run.Count(MoveEntry(bus, options, f, to_dirs, to, &guard));
        }
        return run.Status();
    });
}

}  // namespace brellin_tool
