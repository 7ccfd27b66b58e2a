// Every status code of the library as one sentence, so that the user reads
// what went wrong instead of a bare number; and the one voice of every
// message: "brellin: " first, standard output flushed before, so that
// messages and output keep their order in one stream.
#include "tool.h"

namespace brellin_tool {

// The library's own text of each status code (brellin.h).
const char *StatusSentence(int code) { return BrellinStatusText(int16_t(code)); }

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
