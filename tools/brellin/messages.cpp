// Every status code of the library as one sentence, so that the user reads
// what went wrong instead of a bare number; and the one voice of every
// message: "brellin: " first, standard output flushed before, so that
// messages and output keep their order in one stream.
#include "tool.h"

namespace brellin_tool {

namespace {

struct Sentence {
    int code;
    const char *text;
};

// One line per BR_* code of brellin.h.
const Sentence kSentences[] = {
    {BR_PORT_NOT_READY, "port not ready or device not answering correctly"},
    {BR_NO_DEVICE, "no usable device, or the device has the wrong kind of memory"},
    {BR_BAD_STRUCTURE, "invalid file structure or unreadable page"},
    {BR_TOO_LARGE, "data too large, or a packet or verification check failed"},
    {BR_NO_HANDLE, "too many open files"},
    {BR_NOT_FOUND, "not found"},
    {BR_EXISTS, "already exists"},
    {BR_NOT_IN_USE, "file handle not in use"},
    {BR_NO_ROM, "device not available"},
    {BR_NO_SPACE, "not enough free space on the device"},
    {BR_WRITE_FAILED, "write failed"},
    {BR_READ_HANDLE, "file is open for reading only"},
    {BR_NOT_ALLOWED, "operation not allowed"},
    {BR_BAD_NAME, "name or extension not allowed"},
    {BR_READ_ONLY, "read-only file"},
    {BR_BAD_HANDLE, "bad file handle"},
    {BR_DRIVER, "driver or port failure"},
    {BR_BAD_PATH, "directory not found"},
    {BR_DIR_NOT_EMPTY, "directory not empty"},
    {BR_TOO_DEEP, "directory depth limit reached"},
    {BR_NO_JOB, "no program job open for this EPROM device"},
    {BR_JOB_FAILED, "program job cannot be carried out on the device"},
    {BR_NOT_EPROM, "a device on the bus is not an EPROM device"},
    {BR_NOT_ADD_FILE, "not an add-only file open for adding"},
    {BR_NO_SESSION, "no session on the port"},
    {BR_NO_DRIVER, "no driver for the port type"},
};

}  // namespace

const char *StatusSentence(int code) {
    for (const Sentence &s : kSentences)
        if (s.code == code) return s.text;
    if (code == BR_NONE) return "nothing found or done";
    return "unexpected result";
}

std::string StatusMessage(int code, const std::string &subject) {
    std::string text = StatusSentence(code);
    if (!subject.empty()) text += ": " + subject;
    return text + " (" + std::to_string(code) + ")";
}

namespace {

bool g_quiet = false;
bool g_verbose = false;

void Say(const std::string &message) {
    ProgressDone();  // a message starts on a line of its own
    std::fflush(stdout);
    std::fprintf(stderr, "brellin: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace

int ReportStatus(int code, const std::string &subject) {
    Say(StatusMessage(code, subject));
    return kExitFailure;
}

int ReportError(const std::string &message) {
    Say(message);
    return kExitFailure;
}

void Notice(const std::string &message) {
    if (!g_quiet) Say(message);
}

void Trace(const std::string &message) {
    if (g_verbose) Say(message);
}

void SetVerbosity(bool quiet, bool verbose) {
    g_quiet = quiet;
    g_verbose = verbose;
}

bool Quiet() { return g_quiet; }
bool Verbose() { return g_verbose; }

int CombinedStatus(int done, int failed) {
    if (failed == 0) return kExitOk;
    return done == 0 ? kExitFailure : kExitPartial;
}

}  // namespace brellin_tool
