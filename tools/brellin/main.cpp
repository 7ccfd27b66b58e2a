// brellin: the Moxen bus from the command line. One program, verbs named
// after what they do, the device named on the command line, no mounting.
#include "mount.h"
#include "verbs.h"

#include <cstring>

#ifndef BRELLIN_TOOL_VERSION
#define BRELLIN_TOOL_VERSION "0"
#endif

namespace brellin_tool {

namespace {

enum class Needs { kNothing, kBus, kDevice };

struct VerbEntry {
    const char *name;
    const char *alias;
    Verb run;
    Needs needs;
    const char *usage;
    const char *help;
};

const VerbEntry kVerbs[] = {
    {"devices", nullptr, VerbDevices, Needs::kBus, "devices [--json]",
     "Lists every device on the port: position, ROM number, family code, memory type, pages,\n"
     "page length, overdrive and the family's description."},
    {"info", nullptr, VerbInfo, Needs::kDevice, "info [--json]",
     "Shows the selected device's family specification, whether it holds a file system,\n"
     "its free bytes and its used, free and lost pages."},
    {"dir", "ls", VerbDir, Needs::kDevice, "dir [PATH] [--json]",
     "Lists a directory (the root when no PATH is given): name, attribute (r = read-only),\n"
     "page count and size in bytes of every entry."},
    {"tree", nullptr, VerbTree, Needs::kDevice, "tree [PATH]", "Shows the whole directory tree with the file sizes."},
    {"cat", "type", VerbCat, Needs::kDevice, "cat FILE", "Writes the content of a file to standard output."},
    {"get", nullptr, VerbGet, Needs::kDevice, "get FILE [HOSTFILE]",
     "Copies a file of the device to the host (to NAME.EXT in the current folder by default)."},
    {"put", nullptr, VerbPut, Needs::kDevice, "put HOSTFILE [FILE] [--dry-run]",
     "Copies a host file to the device. Without FILE the name is the host file's name up to its\n"
     "first '.', at most 4 characters, with extension 0; a FILE ending in / names a directory.\n"
     "An existing file is not replaced (remove it first)."},
    {"rm", nullptr, VerbRm, Needs::kDevice, "rm FILE [--dry-run]", "Deletes a file (not a read-only one)."},
    {"mkdir", nullptr, VerbMkdir, Needs::kDevice, "mkdir DIR [--dry-run]", "Makes a directory."},
    {"rmdir", nullptr, VerbRmdir, Needs::kDevice, "rmdir DIR [--dry-run]", "Removes an empty directory."},
    {"ren", nullptr, VerbRen, Needs::kDevice, "ren FILE NEWNAME [--dry-run]",
     "Renames a file within its directory; without an extension NEWNAME keeps the file's own."},
    {"attrib", nullptr, VerbAttrib, Needs::kDevice, "attrib [+r|-r] FILE [--dry-run]",
     "Shows the attribute of a file or directory, or sets (+r) or clears (-r) it.\n"
     "A read-only file cannot be deleted."},
    {"format", nullptr, VerbFormat, Needs::kDevice, "format [--dry-run]",
     "Lays down an empty file system on the device. Everything on it is lost."},
    {"append", nullptr, VerbAppend, Needs::kDevice, "append FILE [HOSTFILE] [--dry-run]",
     "Adds data (from HOSTFILE or standard input) to the end of an add-only file (extension 100,\n"
     "EPROM devices only), making the file when it does not exist."},
    {"close-add", nullptr, VerbCloseAdd, Needs::kDevice, "close-add FILE [--dry-run]",
     "Closes off an add-only file for good: it becomes an ordinary file."},
    {"map", nullptr, VerbMap, Needs::kDevice, "map",
     "Draws the device's memory, one cell per page, 16 to a row: which file, directory or bitmap\n"
     "owns each page, free and lost pages and, on EPROM devices, redirected pages."},
    {"check", nullptr, VerbCheck, Needs::kDevice, "check [--json]",
     "Walks the whole file structure and reports every inconsistency and the lost pages;\n"
     "exit status 2 when it finds any."},
    {"dump", nullptr, VerbDump, Needs::kDevice, "dump PAGE [COUNT]",
     "Shows raw page bytes in hex with the packet each page begins (length, data, CRC)."},
    {"mount", nullptr, VerbMount, Needs::kBus, kMountUsage, kMountHelp},
    {"help", nullptr, nullptr, Needs::kNothing, "help [VERB]", "Shows this help, or the help of one verb."},
    {"version", nullptr, nullptr, Needs::kNothing, "version (or --version)",
     "Shows the versions of the tool, the library and the port type's sub-driver."},
};

const char *kGeneralHelp =
    "usage: brellin [OPTIONS] VERB [ARGUMENTS]\n"
    "\n"
    "options:\n"
    "  --port TYPE:NUMBER    the port (default: the settings' default port, else the simulated bus 1:0)\n"
    "  --device ROM|FAMILY|N the device: ROM number (16 hex digits), family code (2 hex digits,\n"
    "                        when only one device has it) or position in the devices list (1-9 or #N)\n"
    "  --json                machine-readable output (devices, info, dir, check)\n"
    "  --dry-run             on EPROM devices: show the program job without programming\n"
    "  --version             versions of the tool, the library and the sub-driver\n"
    "\n"
    "Files are NAME.EXT with a decimal extension (LOG.100, DATA.0); a directory is DATA;\n"
    "paths use / or \\. Exit status: 0 success, 1 failure, 2 partial failure or inconsistencies.\n"
    "\n"
    "verbs:\n";

const VerbEntry *FindVerb(const std::string &name) {
    for (const VerbEntry &v : kVerbs)
        if (name == v.name || (v.alias && name == v.alias)) return &v;
    return nullptr;
}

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
        std::string usage = v.usage;
        if (v.alias) usage += "  (alias " + std::string(v.alias) + ")";
        std::printf("  %s\n", usage.c_str());
    }
    std::printf("\nbrellin help VERB shows more about one verb.\n");
    return kExitOk;
}

int Version(const Options &options) {
    char library[BRELLIN_VERSION_TEXT_SIZE + 1] = {0};
    Get_Version(library);
    std::printf("brellin %s\n", BRELLIN_TOOL_VERSION);
    std::printf("library: %s\n", library);
    int16_t type = options.port_type;
    if (!options.port_given) {
        int16_t n = 0, t = 0;
        type = VXReadDefaultPort(&n, &t) == 1 ? t : kSimPortType;
    }
    // The sub-driver's text has no size limit of its own; give it room.
    char driver[256] = {0};
    int16_t r = VXGetTypeVersion(type, driver);
    driver[sizeof driver - 1] = 0;
    if (r < 0)
        std::printf("sub-driver of port type %d: %s\n", type, StatusMessage(r, "").c_str());
    else
        std::printf("sub-driver of port type %d: %s\n", type, driver);
    return kExitOk;
}

int Run(int argc, char **argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) return ReportError(error);
    if (options.verb.empty()) {
        std::fprintf(stderr, "%s", kGeneralHelp);
        for (const VerbEntry &v : kVerbs) std::fprintf(stderr, "  %s\n", v.usage);
        return kExitFailure;
    }
    const VerbEntry *verb = FindVerb(options.verb);
    if (!verb) return ReportError("unknown verb " + options.verb + " (see brellin help)");
    if (std::strcmp(verb->name, "help") == 0) return Help(options);
    if (std::strcmp(verb->name, "version") == 0) return Version(options);
    Bus bus;
    if (int s = OpenBus(options, &bus)) return s;
    int status = ListDevices(&bus);
    if (status == kExitOk && verb->needs == Needs::kDevice) status = ChooseDevice(options, &bus);
    if (status == kExitOk) status = verb->run(&bus, options);
    CloseBus(&bus);
    return status;
}

}  // namespace

int UsageError(const std::string &verb, const std::string &message) {
    const VerbEntry *v = FindVerb(verb);
    std::fprintf(stderr, "%s\nusage: brellin %s\n", message.c_str(), v ? v->usage : verb.c_str());
    return kExitFailure;
}

}  // namespace brellin_tool

int main(int argc, char **argv) {
    int status = brellin_tool::Run(argc, argv);
    std::fflush(stdout);
    return status;
}
