// The brellin command-line tool: one program whose verbs reach the devices
// and the file system of a Moxen bus through the library's public interface
// (brellin.h) only. This header holds what the verbs share: the options of
// the command line, the open session, the device list and the output
// helpers.
#ifndef BRELLIN_TOOL_H
#define BRELLIN_TOOL_H

#include "brellin.h"
#include "brellin_format.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brellin_tool {

// Exit statuses, as mtools uses them.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitPartial = 2;  // partial failure, or inconsistencies found

constexpr int16_t kSimPortType = 1;    // the simulated bus, used when no default is set
constexpr int16_t kSimPortNumber = 0;
constexpr int kMaxDevices = 64;        // devices listed on one port
constexpr int kMaxPages = BRELLIN_PAGE_COUNT_MAX;   // page numbers are one byte
constexpr int kPageSize = BRELLIN_PAGE_SIZE;        // bytes per device page
constexpr int kPacketMax = BRELLIN_PACKET_MAX;      // data bytes of the packet of one page
constexpr int kContentPerPage = BRELLIN_CHAIN_CONTENT;  // file content bytes per page
constexpr int kMaxFileBytes = kMaxPages * kContentPerPage + 8;  // whole file plus the extra bytes of 101/102
constexpr int kMaxPathNames = 32;      // names in a path given on the command line
constexpr int kMaxDepth = 10;          // directory levels below the root
constexpr int kExtDirectory = 127;
constexpr int kExtAddOnly = 100;
constexpr int kMaxWaitSeconds = 86400; // --wait

// ------------------------------------------------------------------ options

struct Options {
    bool port_given = false;
    int16_t port_type = kSimPortType;
    int16_t port_number = kSimPortNumber;
    std::string device;   // --device ROM|FAMILY|N, empty when not given
    bool json = false;
    bool dry_run = false;
    bool jobs = false;    // --jobs: mount an EPROM device writable, one program job per change
    bool quiet = false;    // only errors
    bool verbose = false;  // every library call with its result
    bool recursive = false;   // -r, --recursive
    bool force = false;       // -f, --force: replace
    bool no_clobber = false;  // -n, --no-clobber: skip what exists
    int wait_seconds = -1;    // --wait: how long a busy port is waited for; -1 the port's own default
    std::string verb;
    std::vector<std::string> args;
    std::vector<bool> literal;  // per argument: it came after "--", so it is never a flag
};

// Parses argv into options; on a usage error writes a message and returns false.
bool ParseOptions(int argc, char **argv, Options *out, std::string *error);
// Takes the verb's short flags (-r, -f, -n, combined as -rf) out of the
// arguments; flags lists the letters the verb has.
bool TakeVerbFlags(const char *flags, Options *options, std::string *error);
bool ParsePort(const std::string &text, int16_t *type, int16_t *number);

// ---------------------------------------------------------------- messages

// One sentence per library status code, e.g. "not found".
const char *StatusSentence(int code);
// "not found: DATA.0 (-6)", or "not found (-6)" without a subject.
std::string StatusMessage(int code, const std::string &subject);
// Writes "brellin: " and the message of a status code on standard error;
// returns kExitFailure.
int ReportStatus(int code, const std::string &subject);
// Writes "brellin: " and a message on standard error; returns kExitFailure.
int ReportError(const std::string &message);
// A message that is not an error: left out with --quiet.
void Notice(const std::string &message);
// A line of --verbose output.
void Trace(const std::string &message);
void SetVerbosity(bool quiet, bool verbose);
bool Quiet();
bool Verbose();
// The exit status of a command over several items: 0 when all went well,
// 1 when none did, 2 when some did.
int CombinedStatus(int done, int failed);

// ------------------------------------------------------------------- names

struct FsName {
    uint8_t name[4];   // padded with spaces, upper case
    int ext;           // 0-127
    bool has_ext;
    bool dot;          // "." (stay)
    bool dotdot;       // ".." (parent)
};
struct FsPath {
    std::vector<FsName> dirs;   // directories from the root
    FsName leaf;                // the last component
    bool has_leaf;              // false for the root itself
};
// A path whose last name may hold the wildcards * and ?.
struct FsPattern {
    std::vector<FsName> dirs;
    std::string leaf;   // the last name as given (upper case), empty for the root
    bool wild;          // leaf holds a wildcard
};

// Checks one name (NAME or NAME.EXT); error names the offending character.
bool ParseFsName(const std::string &text, FsName *out, std::string *error);
// Splits a path at '/' or '\' and parses every component.
bool ParseFsPath(const std::string &text, FsPath *out, std::string *error);
// As ParseFsPath, with * and ? allowed in the last name.
bool ParseFsPattern(const std::string &text, FsPattern *out, std::string *error);
// The last name of a pattern matches NAME.EXT of a file or NAME of a directory.
bool MatchesPattern(const std::string &pattern, const VXFileEntry &entry);
bool EndsWithSlash(const std::string &text);
// True when every character of a name found on a device is one a name may have.
bool IsStoredName(const VXFileEntry &entry);
// "DATA.0" for a file, "DATA" for a directory (trailing spaces dropped).
std::string FormatName(const uint8_t name[4], int ext);
std::string FormatPath(const FsPath &path);
// "/", "/LOGS", "/LOGS/DAY1.0": a directory path and a name below it.
std::string JoinPath(const std::vector<FsName> &dirs, const std::string &name);
void FillEntry(const FsName &name, int ext, VXFileEntry *entry);
FsName NameOf(const VXFileEntry &entry);

// What a file of an extension is for, and where it may be made: a new file,
// the new name of a file, or a file used as it is (an add-only file grown).
enum class ExtUse { kCreate, kRenameTo, kUse };
// Empty when the extension may be used so on the device's memory type,
// otherwise the rule that refuses it.
std::string ExtensionRule(int ext, int memory_type, ExtUse use);
// The device name for a host file: its base name up to the first '.', at
// most 4 characters, upper case; extension the host file's own when it is a
// decimal number 0-99 (LOG.7), else 0 (readme.txt becomes READ.0).
bool DeviceNameForHost(const std::string &host_path, FsName *out, std::string *error);
// A host file name for a device entry: NAME.EXT (NAME for a directory) with
// every character that is not a name character replaced by '_'.
std::string HostNameFor(const VXFileEntry &entry);

// -------------------------------------------------------------------- bus

struct DeviceInfo {
    uint8_t rom[8];
    VXFamilySpec family;
    int16_t family_status;  // VXGetFamilySpec result
};

struct Bus {
    int32_t handle = 0;
    bool open = false;
    int16_t port_type = 0;
    int16_t port_number = 0;
    std::vector<uint8_t> state = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);
    std::vector<DeviceInfo> devices;
    int selected = -1;  // index into devices
    std::string device_word;  // how the user named the device (--device), for hints
    bool port_given = false;
    bool say_default_bus = true;  // OpenBus says when it made the default bus
    void *St() { return state.data(); }
    const DeviceInfo &Dev() const { return devices[size_t(selected)]; }
};

// The port of the options: --port, else the settings' default port, else 1:0.
void ResolvePort(const Options &options, int16_t *type, int16_t *number);
// Opens a session on the port of the options (or the default port). A busy
// simulated port is waited for as --wait says, then named with its owner.
int OpenBus(const Options &options, Bus *bus);
void CloseBus(Bus *bus);
// Lists every device on the bus into bus->devices.
int ListDevices(Bus *bus);
// Chooses the device named by --device, or the only memory device.
int ChooseDevice(const Options &options, Bus *bus);
// Makes a listed device the current device of the session.
int16_t SelectDevice(Bus *bus, int index);
std::string RomText(const uint8_t rom[8]);
std::string PortText(const Bus &bus);
std::string PortText(int16_t type, int16_t number);
bool IsEpromType(int memory_type);
bool IsMemoryDevice(const DeviceInfo &device);
const char *MemoryTypeName(int memory_type);
// "brellin --device 06 format": the command that formats the selected device.
std::string FormatCommand(const Bus &bus);

// -------------------------------------------------------------- terminal

bool StdoutIsTerminal();
bool StderrIsTerminal();
void SetBinaryStdout();
void SetBinaryStdin();
void EnableColour();
// "\rreading page 37 of 256" on standard error when it is a terminal.
void Progress(const char *what, int done, int total);
// Any progress line text, shown the same way.
void ProgressText(const std::string &text);
void ProgressDone();
std::string JsonString(const std::string &text);

// ------------------------------------------------------------- host files

// A host file read whole; size is its real size even when only the first
// kMaxFileBytes + 1 bytes are kept (enough to know it is too large).
struct HostData {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
};
// "-" is standard input. The error names the system's reason.
bool ReadHostFile(const std::string &path, HostData *data, std::string *error);
// "-" is standard output.
bool WriteHostFile(const std::string &path, const std::vector<uint8_t> &data, std::string *error);
bool HostPathExists(const std::string &path);
bool HostIsDirectory(const std::string &path);
bool MakeHostDirectory(const std::string &path, std::string *error);
// The entries of a host directory (names only, without . and ..), sorted.
bool ListHostDirectory(const std::string &path, std::vector<std::string> *names, std::string *error);
std::string HostJoin(const std::string &dir, const std::string &name);
std::string HostBaseName(const std::string &path);
bool RemoveHostFile(const std::string &path, std::string *error);
// A shared library by name: the system's search rules, then next to the
// Brellin64 library (where sub-drivers are installed).
void *HostOpenLibrary(const char *name);
void *HostLibrarySymbol(void *library, const char *name);

}  // namespace brellin_tool

#endif
