// brellin: the Moxen bus from the command line. One program, verbs named
// after what they do, the device named on the command line; on Linux also
// the file system of a device mounted as a directory (mount).
#include "mount.h"
#include "trace.h"
#include "verbs.h"

#include <cstring>

#ifndef BRELLIN_TOOL_VERSION
// Takes effect only when the build has not defined the version itself; Version prints it after the
// program's name.
#define BRELLIN_TOOL_VERSION "0"
#endif

namespace brellin_tool {

namespace {

// How much Run prepares before it calls a verb: nothing at all, an open bus with its devices
// listed, or in addition one chosen device. Each level includes the one before it.
enum class Needs { kNothing, kBus, kDevice };

// One row of the verb table. alias may be null, and so may run: help and version have no function
// here because Run answers them itself.
struct VerbEntry {
    const char *name;
    const char *alias;
    Verb run;
    Needs needs;
    const char *usage;
    const char *help;
    // Null when a verb takes no such flags; Run hands the string on to TakeVerbFlags as it stands.
    const char *flags = nullptr;  // the verb's short flags (-r, -f, -n), combined as -rf
};

// The order of the rows is the order of the help listing. FindVerb takes the first row that
// matches, so a name or alias used twice would hide the later row. A row with a null run needs its
// own branch in Run, ahead of the calls through the pointer.
const VerbEntry kVerbs[] = {
    {"devices", nullptr, VerbDevices, Needs::kBus, "devices [--json]",
     "Lists every device on the port: position, ROM number, family code, memory type, pages,\n"
     "page length, overdrive and the family's description. An empty bus is no failure."},
    {"info", nullptr, VerbInfo, Needs::kDevice, "info [--json]",
     "Shows the selected device's family specification, whether it holds a file system,\n"
     "the room for a new file in the root and its used, free, lost and retired pages."},
    {"dir", "ls", VerbDir, Needs::kDevice, "dir [DIR|PATTERN] [--json]",
     "Lists a directory (the root when no DIR is given), or the entries a pattern or a file name\n"
     "picks: name, attribute (r = read-only), page count and size in bytes of every entry, and\n"
     "the bytes a new file in the directory can have."},
    {"tree", nullptr, VerbTree, Needs::kDevice, "tree [DIR] [--json]",
     "Shows the whole directory tree with the file sizes; a directory that loops back is\n"
     "named and not entered (exit status 2)."},
    {"cat", "type", VerbCat, Needs::kDevice, "cat FILE...", "Writes the content of files to standard output."},
    {"get", nullptr, VerbGet, Needs::kDevice, "get [-r] [-f|-n] FILE... [HOSTFILE|FOLDER|-]",
     "Copies files of the device to the host: one file to HOSTFILE (- is standard output), several\n"
     "into FOLDER (made when it ends in /), to NAME.EXT in the current folder without either.\n"
     "-r copies directories with everything in them. An existing host file is not replaced:\n"
     "-f replaces it, -n skips it.",
     "rfn"},
    {"put", nullptr, VerbPut, Needs::kDevice, "put [-r] [-f|-n] HOSTFILE... [FILE|DIR] [--dry-run]",
     "Copies host files to the device (- is standard input, with FILE). Without FILE the name is\n"
     "the host file's name up to its first '.', at most 4 characters, with extension 0 (or the\n"
     "host file's own extension when it is a number 0-99); a DIR that exists or ends in / takes\n"
     "the files. -r copies folders with everything in them. An existing file is not replaced:\n"
     "-f replaces it (delete and create, one program job on EPROM devices), -n skips it.",
     "rfn"},
    {"mv", nullptr, VerbMv, Needs::kDevice, "mv [-f|-n] FILE... DEST [--dry-run]",
     "Moves files and directories into the directory DEST, or one of them to the name DEST.\n"
     "Within a directory a file is renamed in place; elsewhere it is copied and deleted.",
     "fn"},
    {"rm", nullptr, VerbRm, Needs::kDevice, "rm [-r] [-f] FILE... [--dry-run]",
     "Deletes files (not read-only ones); -r deletes directories with everything in them, -f says\n"
     "nothing about names that are not there.",
     "rf"},
    {"mkdir", nullptr, VerbMkdir, Needs::kDevice, "mkdir DIR... [--dry-run]", "Makes directories."},
    {"rmdir", nullptr, VerbRmdir, Needs::kDevice, "rmdir DIR... [--dry-run]", "Removes empty directories."},
    {"ren", nullptr, VerbRen, Needs::kDevice, "ren FILE NEWNAME [--dry-run]",
     "Renames a file or a directory within its directory; without an extension NEWNAME keeps the\n"
     "file's own. Files can be renamed to extensions 0-100 (100 only from 100)."},
    {"attrib", nullptr, VerbAttrib, Needs::kDevice, "attrib [+r|-r] FILE... [--dry-run]",
     "Shows the attribute of files or directories, or sets (+r) or clears (-r) it.\n"
     "A read-only file cannot be deleted."},
    {"format", nullptr, VerbFormat, Needs::kDevice, "format [--dry-run]",
     "Lays down an empty file system on the device. Everything on it is lost."},
    {"append", nullptr, VerbAppend, Needs::kDevice, "append FILE [HOSTFILE|-] [--dry-run]",
     "Adds data (from HOSTFILE or standard input) to the end of an add-only file (extension 100,\n"
     "EPROM devices only), making the file when it does not exist."},
    {"close-add", nullptr, VerbCloseAdd, Needs::kDevice, "close-add FILE [--dry-run]",
     "Closes off an add-only file for good: it becomes an ordinary file."},
    {"map", nullptr, VerbMap, Needs::kDevice, "map [--json]",
     "Draws the device's memory, one cell per page, 16 to a row: which file, directory or bitmap\n"
     "owns each page, free, lost and retired pages and, on EPROM devices, redirected pages."},
    {"check", nullptr, VerbCheck, Needs::kDevice, "check [--json]",
     "Walks the whole file structure and reports every inconsistency and the lost pages; exit\n"
     "status 2 when it finds any. Retired pages of EPROM devices are reported apart."},
    {"dump", nullptr, VerbDump, Needs::kDevice, "dump PAGE [COUNT]",
     "Shows raw page bytes in hex with the packet each page begins (length, data, CRC)."},
    {"bus", nullptr, VerbBus, Needs::kNothing, "bus new [-f] FAMILY[:SERIAL]... | bus show | bus reset | bus rm",
     "Simulated buses (port type 1): new writes a bus with devices of the given families (2 hex\n"
     "digits, a serial number of up to 12 hex digits after :), -f over an existing one; show\n"
     "shows the bus file; reset makes every device blank again; rm removes the bus file (the next\n"
     "command on the port makes the default bus).",
     "f"},
    {"mount", nullptr, VerbMount, Needs::kNothing, kMountUsage, kMountHelp},
    {"help", nullptr, nullptr, Needs::kNothing, "help [VERB]", "Shows this help, or the help of one verb."},
    {"version", nullptr, nullptr, Needs::kNothing, "version (or --version)",
     "Shows the versions of the tool, the library and the port type's sub-driver."},
};

// Ends with the "verbs:" heading because both users of this text print the table's usage lines
// straight after it. It holds a percent sign among the name characters, so it must be printed
// through "%s" and not as a format string.
const char *kGeneralHelp =
    "usage: brellin [OPTIONS] VERB [ARGUMENTS]\n"
    "\n"
    "options:\n"
    "  --port TYPE:NUMBER    the port (default: the settings' default port, else the simulated bus 1:0)\n"
    "  --device ROM|FAMILY|N the device: ROM number (16 hex digits), family code (2 hex digits,\n"
    "                        when only one device has it) or position in the devices list (1-9 or #N)\n"
    "  --json                machine-readable output (devices, info, dir, tree, map, check)\n"
    "  --dry-run             on EPROM devices: show the program job without programming\n"
    "  --quiet               only errors (no program job plans, notices or progress)\n"
    "  --verbose             every library call with its result, on standard error\n"
    "  --wait SECONDS        how long to wait for a simulated port another program holds\n"
    "  --version             versions of the tool, the library and the sub-driver\n"
    "\n"
    "Names are NAME.EXT: up to 4 letters, digits or  !#$%&'-@^_`{}~ and a decimal extension;\n"
    "a name without one is the file NAME.0, or the directory NAME when there is no such file.\n"
    "Extensions: 0-99 files; 100 add-only files (EPROM devices, made with append); 101 one-page\n"
    "files on NVRAM with counters (type 6), 102 on authentication memory (type 10); 127 marks a\n"
    "directory; 103-126 are not given to files. Paths use / or \\ from the root; * and ? in the\n"
    "last name pick every match. Exit status: 0 success, 1 failure, 2 partial failure or\n"
    "inconsistencies found.\n"
    "\n"
    "verbs:\n";

// Matches the whole name or alias, case included. The result points into the constant table, so it
// stays valid for the whole run; null means that no row matches. The alias is tested first because
// a std::string must not be compared with a null pointer.
const VerbEntry *FindVerb(const std::string &name) {
    for (const VerbEntry &v : kVerbs)
        if (name == v.name || (v.alias && name == v.alias)) return &v;
    return nullptr;
}

// With an argument, shows one verb in full; the lookup takes aliases too, so "help ls" prints the
// usage of dir, then "alias: ls", then the help text. Without one, prints the options and one line
// per verb. Both go to standard output, as the help was asked for.
int Help(const Options &options) {
    if (!options.args.empty()) {
        const VerbEntry *v = FindVerb(options.args[0]);
        if (!v) return ReportError("unknown verb " + options.args[0] + " (see brellin help)");
        std::printf("usage: brellin %s\n", v->usage);
        if (v->alias) std::printf("alias: %s\n", v->alias);
        std::printf("\n%s\n", v->help);
        return kExitOk;
    }
    std::printf("%s", kGeneralHelp);
    for (const VerbEntry &v : kVerbs) {
        // A copy, because the alias and the build note are added to this line only; the table
        // itself is constant.
        std::string usage = v.usage;
        if (v.alias) usage += "  (alias " + std::string(v.alias) + ")";
        // mount stays listed in a build without FUSE, with a note, so its row is there in both
        // kinds of build.
        if (v.run == VerbMount && !kMountBuilt) usage += kNotBuiltNote;
        std::printf("  %s\n", usage.c_str());
    }
    std::printf("\nbrellin help VERB shows more about one verb.\n");
    return kExitOk;
}

// Opens no bus: the port is resolved only to learn which port type's sub-driver to ask for its
// version.
int Version(const Options &options) {
    // One byte more than the library's text size and filled with zeros, so the text still ends in
    // a zero when all of that size is used.
    char library[BRELLIN_VERSION_TEXT_SIZE + 1] = {0};
    VX(Get_Version, library);
    std::printf("brellin %s\n", BRELLIN_TOOL_VERSION);
    std::printf("library: %s\n", library);
    int16_t type = 0, number = 0;
    ResolvePort(options, &type, &number);
    // The sub-driver's text has no size limit of its own; give it room.
    char driver[256] = {0};
    int16_t r = VX(VXGetTypeVersion, type, driver);
    driver[sizeof driver - 1] = 0;
    // A negative result is a status code, shown as its sentence in place of the version. The exit
    // status stays 0, since the versions of the tool and the library were still given.
    if (r < 0)
        std::printf("sub-driver of port type %d: %s\n", type, StatusMessage(r, "").c_str());
    else
        std::printf("sub-driver of port type %d: %s\n", type, driver);
    return kExitOk;
}

// Turns the command line into one exit status. The cheap refusals come first: bad options, an
// unknown verb and wrong flags all return before a bus is opened.
int Run(int argc, char **argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) return ReportError(error);
    // Set before any verb or library call, so that notices and traces obey the options from the
    // start. Errors do not depend on it: ReportError speaks even with --quiet.
    SetVerbosity(options.quiet, options.verbose);
    // No verb is a failure, so the usage goes to standard error, unlike the output of the help
    // verb.
    if (options.verb.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s", kGeneralHelp);
        for (const VerbEntry &v : kVerbs) std::fprintf(stderr, "  %s\n", v.usage);
        return kExitFailure;
    }
    const VerbEntry *verb = FindVerb(options.verb);
    if (!verb) return ReportError("unknown verb " + options.verb + " (see brellin help)");
    // Has to wait until the verb is known, because the letters differ by verb: r is a flag of rm,
    // while attrib, whose -r clears the attribute, lists none.
    if (!TakeVerbFlags(verb->flags, &options, &error)) return UsageError(verb->name, error);
    // These two must be answered before the kNothing branch below, which would otherwise call
    // their null run.
    if (std::strcmp(verb->name, "help") == 0) return Help(options);
    if (std::strcmp(verb->name, "version") == 0) return Version(options);
    Bus bus;
    // The verb gets a Bus that has not been opened, and CloseBus is not called for it here;
    // opening and closing are its own affair.
    if (verb->needs == Needs::kNothing) return verb->run(&bus, options);
    if (int s = OpenBus(options, &bus)) return s;
    // From here on nothing returns early: a failed step makes the later ones be skipped, and
    // control still reaches CloseBus.
    int status = ListDevices(&bus);
    // Comes after the listing because --device may be a position in that list, or a family code
    // that just one device has.
    if (status == kExitOk && verb->needs == Needs::kDevice) status = ChooseDevice(options, &bus);
    if (status == kExitOk) status = verb->run(&bus, options);
    CloseBus(&bus);
    return status;
}

}  // namespace

// Outside the unnamed namespace so that other source files can call it, but defined here because
// it needs the verb table. The verb may be given by its alias: "ls" brings up the usage of dir. A
// name not in the table is printed itself. Message and usage go out as one report, and the result
// is the failure status.
int UsageError(const std::string &verb, const std::string &message) {
    const VerbEntry *v = FindVerb(verb);
    return ReportError(message + "\nusage: brellin " + (v ? v->usage : verb.c_str()));
}

// Both limits are included. With low 1 and high 2, one or two arguments give kExitOk, none gives
// "too few" and three give "too many", each followed by the usage line. A caller can return any
// other status than kExitOk directly, as it has been reported already.
int CheckArgumentCount(const Options &options, size_t low, size_t high) {
    size_t n = options.args.size();
    if (n >= low && n <= high) return kExitOk;
    return UsageError(options.verb, std::string(n < low ? "too few" : "too many") + " arguments for " + options.verb);
}

}  // namespace brellin_tool

// Run returns its status instead of ending the program, so output still buffered is flushed here
// after failures too.
int main(int argc, char **argv) {
    int status = brellin_tool::Run(argc, argv);
    std::fflush(stdout);
    return status;
}
