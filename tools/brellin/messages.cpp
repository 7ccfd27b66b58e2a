// Every status code of the library as one sentence, so that the user reads
// what went wrong instead of a bare number.
#include "tool.h"

namespace brellin_tool {

// The library's own text of each status code (brellin.h).
const char *StatusSentence(int code) { return BrellinStatusText(int16_t(code)); }

std::string StatusMessage(int code, const std::string &subject) {
    std::string text = StatusSentence(code);
    if (!subject.empty()) text += ": " + subject;
    return text + " (" + std::to_string(code) + ")";
}

int ReportStatus(int code, const std::string &subject) {
    std::fprintf(stderr, "%s\n", StatusMessage(code, subject).c_str());
    return kExitFailure;
}

int ReportError(const std::string &message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kExitFailure;
}

}  // namespace brellin_tool
