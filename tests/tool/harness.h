// The brellin tool as users meet it: a separate process, started directly
// (no command interpreter between) with its standard streams on files of the
// scratch folder. Several can run at once. Shared by the tool's test suites.
#ifndef BRELLIN_TESTS_TOOL_HARNESS_H
#define BRELLIN_TESTS_TOOL_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool_test {

struct Result {
    int status;
    std::string out;  // text lines end in \n on every platform
    std::string err;
    std::string raw;  // standard output byte for byte (cat)
};

// How one run of the tool is wired. out and err naming the same file put
// both streams into it, in the order they were written.
struct Launch {
    std::vector<std::string> args;
    std::string in;                  // file for standard input; empty: none
    std::string out = "out.txt";
    std::string err = "err.txt";
};

// Runs the tool in the current folder and waits for it. with_port adds
// --port 1:0 first, so that no default port of the machine's settings
// interferes.
Result Tool(const std::vector<std::string> &args, bool with_port = true);
// The same with standard input from a file of that text.
Result ToolWithInput(const std::vector<std::string> &args, const std::string &input);
// Runs every launch at the same time and waits for all: their exit statuses.
std::vector<int> ToolsAtOnce(const std::vector<Launch> &launches);
// One launch, waited for.
int RunLaunch(const Launch &launch);

// Windows writes text lines with \r\n.
std::string Unix(const std::string &text);
std::string ReadText(const std::string &path);
void WriteText(const std::string &path, const std::string &text);
std::vector<std::string> Lines(const std::string &text);
// The line of text that starts with prefix, without the prefix.
std::string LineAfter(const std::string &text, const std::string &prefix);
std::string RomHex(const uint8_t rom[8]);
// Sets (or with a null value removes) an environment variable of this
// process, which the tools it starts inherit.
void SetEnvironment(const char *name, const char *value);
std::string Environment(const char *name);
// The folder of the test program (where the tool is built).
std::string ProgramFolder();

}  // namespace tool_test

#endif
