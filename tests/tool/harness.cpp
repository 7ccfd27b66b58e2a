// Starting the brellin tool as a process: see harness.h.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program. Start passes it to posix_spawn, so
// changes made by SetEnvironment reach the tool.
extern char **environ;
#endif

namespace tool_test {

// Drops a CR only when an LF follows directly, so a lone CR stays visible to the tests: "a\r\r\nb"
// becomes "a\r\nb".
std::string Unix(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// A file that can't be opened gives the same empty string as an empty file. Binary mode keeps the
// line endings as they were written.
std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A final newline ends the last line and adds no empty one: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Takes the first line that starts with the prefix. When there is none, the returned text names
// the prefix, so a failed comparison shows what was looked for.
std::string LineAfter(const std::string &text, const std::string &prefix) {
    for (const std::string &line : Lines(text))
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    return "<no line " + prefix + ">";
}

std::string RomHex(const uint8_t rom[8]) {
    char text[17];
    // Each call writes two digits and a terminator that the next call overwrites. The last one
    // starts at 14 and puts its terminator at 16, the end of the array.
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", rom[i]);
    return text;
}

// A null value removes the variable.
void SetEnvironment(const char *name, const char *value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value);
    // The C runtime keeps its own copy of the environment, which getenv reads; an empty value
    // removes the variable there.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// An unset variable and an empty one both read as "".
std::string Environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

#if defined(_WIN32)

std::string ProgramFolder() {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self, n);
    return path.substr(0, path.find_last_of("\\/"));
}

namespace {

std::string ToolPath() { return ProgramFolder() + "\\brellin.exe"; }

// The quoting that the C runtime's command-line parser undoes.
std::string Quote(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote. There they are doubled and one more escapes
        // the quote, so a\"b becomes "a\\\"b"; elsewhere they are copied unchanged.
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, '\\');
    return q + "\"";
}

// Holds the handles from Start until Wait closes them. The third file stays null when both output
// streams share one.
struct Process {
    HANDLE process = nullptr;
    HANDLE files[3] = {nullptr, nullptr, nullptr};
};

Process Start(const Launch &launch) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    Process p;
    p.files[0] = CreateFileA(launch.in.empty() ? "NUL" : launch.in.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
    p.files[1] = CreateFileA(launch.out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    // The output file is open without write sharing, so a second open for writing would fail. One
    // shared handle also keeps a single file position for both streams.
    p.files[2] = launch.err == launch.out
                     ? nullptr
                     : CreateFileA(launch.err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA start;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = p.files[0];
    start.hStdOutput = p.files[1];
    start.hStdError = p.files[2] ? p.files[2] : p.files[1];
    std::string command = Quote(ToolPath());
    for (const std::string &a : launch.args) command += " " + Quote(a);
    // CreateProcessA takes a writable, terminated buffer, not a constant string.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    PROCESS_INFORMATION info;
    // Under Wine a process start now and then fails while the machine is
    // busy; the start (never the tool's own result) is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &info)) {
            CloseHandle(info.hThread);
            p.process = info.hProcess;
            break;
        }
        std::fprintf(stderr, "tool start failed (error %lu), trying again\n", GetLastError());
        Sleep(200);
    }
    return p;
}

// Returns the exit code, or -1 if none of the start attempts succeeded. The file handles are
// closed in either case.
int Wait(Process &p) {
    DWORD code = DWORD(-1);
    if (p.process) {
        WaitForSingleObject(p.process, INFINITE);
        GetExitCodeProcess(p.process, &code);
        CloseHandle(p.process);
    }
    for (HANDLE h : p.files)
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return int(code);
}

}  // namespace

#else

std::string ProgramFolder() {
    std::vector<char> self(4096);
    // readlink adds no terminator, so the path is built from the returned length; a failure gives
    // an empty path.
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string path(self.data(), n > 0 ? size_t(n) : 0);
    return path.substr(0, path.find_last_of('/'));
}

namespace {

std::string ToolPath() { return ProgramFolder() + "/brellin"; }

struct Process {
    pid_t pid = -1;
};

Process Start(const Launch &launch) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child carries out these actions in the order added, so descriptor 1 is already the
    // output file when it is duplicated to 2.
    posix_spawn_file_actions_addopen(&files, 0, launch.in.empty() ? "/dev/null" : launch.in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, launch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (launch.err == launch.out)
        posix_spawn_file_actions_adddup2(&files, 1, 2);
    else
        posix_spawn_file_actions_addopen(&files, 2, launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string tool = ToolPath();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(tool.c_str()));
    // The pointers refer to strings owned by launch and tool, which both outlive the spawn call.
    for (const std::string &a : launch.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Process p;
    if (posix_spawn(&p.pid, tool.c_str(), &files, nullptr, argv.data(), environ) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return p;
}

int Wait(Process &p) {
    if (p.pid < 0) return -1;
    int raw = 0;
    if (waitpid(p.pid, &raw, 0) != p.pid) return -1;
    // A tool ended by a signal has no exit status and counts as -1, like one that didn't start.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

#endif

int RunLaunch(const Launch &launch) {
    Process p = Start(launch);
    return Wait(p);
}

// Starts every process before waiting for the first, so that their runs can overlap. The statuses
// follow the order of the launches, not the order of finishing.
std::vector<int> ToolsAtOnce(const std::vector<Launch> &launches) {
    std::vector<Process> processes;
    for (const Launch &l : launches) processes.push_back(Start(l));
    std::vector<int> statuses;
    for (Process &p : processes) statuses.push_back(Wait(p));
    return statuses;
}

namespace {

Result RunAndRead(Launch launch, bool with_port) {
    // The launch is a copy, so the caller's arguments stay as they were. The port option goes in
    // front of them.
    if (with_port) launch.args.insert(launch.args.begin(), {"--port", "1:0"});
    int status = RunLaunch(launch);
    // Read only after the wait, when the tool has finished writing. The unconverted text is kept
    // too, for tests that look at line endings.
    std::string raw = ReadText(launch.out);
    return Result{status, Unix(raw), Unix(ReadText(launch.err)), raw};
}

}  // namespace

Result Tool(const std::vector<std::string> &args, bool with_port) {
    Launch launch;
    launch.args = args;
    return RunAndRead(launch, with_port);
}

Result ToolWithInput(const std::vector<std::string> &args, const std::string &input) {
    // The relative path puts the file in the current folder, and each call replaces the input of
    // the one before.
    WriteText("in.txt", input);
    Launch launch;
    launch.args = args;
    launch.in = "in.txt";
    return RunAndRead(launch, true);
}

}  // namespace tool_test
