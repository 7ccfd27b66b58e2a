// The brellin tool as a separate process, for the tests that run it: the
// tool next to the test executable, started with its arguments (no command
// interpreter between them on Windows), its standard output and error
// caught in out.txt and err.txt of the current folder.
#ifndef BRELLIN_TESTS_TOOL_PROCESS_H
#define BRELLIN_TESTS_TOOL_PROCESS_H

#include "self_process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace brellin_test {

struct Result {
    int status;
    std::string out;  // text lines end in \n on every platform
    std::string err;
    std::string raw;  // standard output byte for byte (cat)
};

// Windows writes text lines with \r\n.
inline std::string Unix(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

inline void WriteText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ToolPath() {
    std::string self = SelfPath();
    std::string dir = self.substr(0, self.find_last_of("\\/") + 1);
#if defined(_WIN32)
    return dir + "brellin.exe";
#else
    return dir + "brellin";
#endif
}

inline std::string Quote(const std::string &arg) {
#if defined(_WIN32)
    return "\"" + arg + "\"";
#else
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
#endif
}

#if defined(_WIN32)
// The tool started directly (no command interpreter between), its standard
// output and error going to files.
inline int Spawn(const std::string &command) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA("out.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA("err.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA start;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process;
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    DWORD code = DWORD(-1);
    // Under Wine a process start now and then fails while the machine is
    // busy; the start (never the tool's own result) is tried again.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
        if (!started) {
            std::fprintf(stderr, "tool start failed (error %lu), trying again\n", GetLastError());
            Sleep(200);
        }
    }
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    return int(code);
}
#endif

// Runs the tool in the current folder with the arguments as they are.
inline Result RunTool(const std::vector<std::string> &args) {
    std::string command = Quote(ToolPath());
    for (const std::string &a : args) command += " " + Quote(a);
#if defined(_WIN32)
    int status = Spawn(command);
#else
    int raw = std::system((command + " >out.txt 2>err.txt </dev/null").c_str());
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    std::string raw_out = FileText("out.txt");
    return Result{status, Unix(raw_out), Unix(FileText("err.txt")), raw_out};
}

}  // namespace brellin_test

#endif
