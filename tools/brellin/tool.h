// The brellin command-line tool: one program whose verbs reach the devices
// and the file system of a Moxen bus through the library's public interface
// (brellin.h) only. This header holds what the verbs share: the options of
// the command line, the open session, the device list and the output
// helpers.
#ifndef BRELLIN_TOOL_H
#define BRELLIN_TOOL_H

#include "brellin.h"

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
constexpr int kMaxPages = 256;         // page numbers are one byte
constexpr int kPageSize = 32;          // bytes per device page
constexpr int kPacketMax = 29;         // data bytes of the packet of one page
constexpr int kContentPerPage = 28;    // file content bytes per page
constexpr int kMaxFileBytes = kMaxPages * kContentPerPage + 8;  // whole file plus the extra bytes of 101/102
constexpr int kMaxPathNames = 32;      // names in a path given on the command line
constexpr int kExtDirectory = 127;
constexpr int kExtAddOnly = 100;

// ------------------------------------------------------------------ options

struct Options {
    bool port_given = false;
    int16_t port_type = kSimPortType;
    int16_t port_number = kSimPortNumber;
    std::string device;   // --device ROM|FAMILY|N, empty when not given
    bool json = false;
    bool dry_run = false;
    bool jobs = false;    // --jobs: mount an EPROM device writable, one program job per change
    std::string verb;
    std::vector<std::string> args;
};

// Parses argv into options; on a usage error writes a message and returns false.
bool ParseOptions(int argc, char **argv, Options *out, std::string *error);
bool ParsePort(const std::string &text, int16_t *type, int16_t *number);

// ---------------------------------------------------------------- messages

// One sentence per library status code, e.g. "not found".
const char *StatusSentence(int code);
// "not found: DATA.0 (-6)", or "not found (-6)" without a subject.
std::string StatusMessage(int code, const std::string &subject);
// Writes the message of a status code on standard error; returns kExitFailure.
int ReportStatus(int code, const std::string &subject);
// Writes a message on standard error; returns kExitFailure.
int ReportError(const std::string &message);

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

// Checks one name (NAME or NAME.EXT); error names the offending character.
bool ParseFsName(const std::string &text, FsName *out, std::string *error);
// Splits a path at '/' or '\' and parses every component.
bool ParseFsPath(const std::string &text, FsPath *out, std::string *error);
// "DATA.0" for a file, "DATA" for a directory (trailing spaces dropped).
std::string FormatName(const uint8_t name[4], int ext);
std::string FormatPath(const FsPath &path);
void FillEntry(const FsName &name, int ext, VXFileEntry *entry);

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
    void *St() { return state.data(); }
    const DeviceInfo &Dev() const { return devices[size_t(selected)]; }
};

// Opens a session on the port of the options (or the default port).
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
bool IsEpromType(int memory_type);
bool IsMemoryDevice(const DeviceInfo &device);
const char *MemoryTypeName(int memory_type);

// -------------------------------------------------------------- terminal

bool StdoutIsTerminal();
bool StderrIsTerminal();
void SetBinaryStdout();
void SetBinaryStdin();
void EnableColour();
// "\rreading page 37 of 256" on standard error when it is a terminal.
void Progress(const char *what, int done, int total);
void ProgressDone();
std::string JsonString(const std::string &text);
bool ReadHostFile(const std::string &path, std::vector<uint8_t> *data, std::string *error);
bool WriteHostFile(const std::string &path, const std::vector<uint8_t> &data, std::string *error);
bool ReadStdin(std::vector<uint8_t> *data);

}  // namespace brellin_tool

#endif
