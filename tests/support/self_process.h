// Tests that need other processes start their own executable again, running
// one disabled test of it (the child's part) with --gtest_filter. Parent and
// child talk through environment variables (set before the start, inherited)
// and small files: a child signals a point it has reached by creating a file,
// and the parent waits for it.
#ifndef BRELLIN_TESTS_SELF_PROCESS_H
#define BRELLIN_TESTS_SELF_PROCESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace brellin_test {

struct ChildProcess {
    int32_t pid = 0;  // 0: the start failed
#if defined(_WIN32)
    HANDLE process = nullptr;
#endif
};

inline void SetEnvVar(const std::string &name, const std::string &value) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline int32_t OwnProcessId() {
#if defined(_WIN32)
    return int32_t(GetCurrentProcessId());
#else
    return int32_t(getpid());
#endif
}

inline std::string SelfPath() {
#if defined(_WIN32)
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    return std::string(self, n);
#else
    std::vector<char> self(4096);
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    return std::string(self.data(), n > 0 ? size_t(n) : 0);
#endif
}

// Starts a program (args[0] names it) with its arguments and the current
// environment.
inline ChildProcess StartProgram(const std::vector<std::string> &args) {
    ChildProcess child;
#if defined(_WIN32)
    std::string line;
    for (const std::string &a : args) line += (line.empty() ? "\"" : " \"") + a + "\"";
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    STARTUPINFOA start;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    PROCESS_INFORMATION info;
    // Under Wine a process start now and then fails while the machine is
    // busy; the start (never the child's own result) is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info)) {
            CloseHandle(info.hThread);
            child.process = info.hProcess;
            child.pid = int32_t(info.dwProcessId);
            break;
        }
        std::fprintf(stderr, "start of %s failed (error %lu), trying again\n", args[0].c_str(), GetLastError());
        Sleep(200);
    }
#else
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) child.pid = int32_t(pid);
#endif
    return child;
}

// Starts this executable running only the test named by filter (a
// "Suite.DISABLED_Name"), with the current environment.
inline ChildProcess StartSelf(const std::string &filter) {
    return StartProgram({SelfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter});
}

// Waits for the child to end; its exit status (-1 when it did not exit normally).
inline int WaitChild(ChildProcess &child) {
    if (child.pid == 0) return -1;
    int status = -1;
#if defined(_WIN32)
    DWORD code = DWORD(-1);
    WaitForSingleObject(child.process, INFINITE);
    GetExitCodeProcess(child.process, &code);
    CloseHandle(child.process);
    child.process = nullptr;
    status = int(code);
#else
    int raw = 0;
    while (waitpid(pid_t(child.pid), &raw, 0) < 0 && errno == EINTR) {
    }
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    child.pid = 0;
    return status;
}

// Ends the child at once, as a crash would, and waits until it is gone.
inline void KillChild(ChildProcess &child) {
    if (child.pid == 0) return;
#if defined(_WIN32)
    TerminateProcess(child.process, 9);
#else
    kill(pid_t(child.pid), SIGKILL);
#endif
    WaitChild(child);
}

inline bool FileExists(const std::string &path) { return std::ifstream(path).good(); }

inline std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the file under another name, then renames it: a reader that sees
// the name sees the whole content.
inline void SignalFile(const std::string &path, const std::string &text) {
    std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::remove(path.c_str());
    std::rename(part.c_str(), path.c_str());
}

// Waits until the file exists; false after timeout_ms.
inline bool WaitForFile(const std::string &path, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!FileExists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace brellin_test

#endif
