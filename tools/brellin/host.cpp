// The host side of the tool: terminals, binary standard streams, host files
// and directories, shared libraries. The only file of the tool that includes
// operating-system headers.
#include "tool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace brellin_tool {

namespace {
// True while a progress line stands on the terminal: ProgressText sets it and ProgressDone clears
// it.
bool g_progress_shown = false;
constexpr size_t kHostChunk = 4096;
}  // namespace

bool StdoutIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

void SetBinaryStdout() {
#if defined(_WIN32)
    // Text already in the buffer has to leave before the mode changes, or it would go out without
    // its line-end translation.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void SetBinaryStdin() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

void EnableColour() {
#if defined(_WIN32)
    // Consoles understand the colour sequences only when asked to.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when the output is not a console, so a redirected output is left alone.
    // The new flag is added to the current mode, which keeps the other settings.
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode))
        SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
#endif
}

void Progress(const char *what, int done, int total) {
    ProgressText(std::string(what) + " " + std::to_string(done) + " of " + std::to_string(total));
}

void ProgressText(const std::string &text) {
    if (Quiet() || !StderrIsTerminal()) return;
    // Pending output goes out first, so that it does not appear after a progress text that was
    // written later.
    std::fflush(stdout);
    // The carriage return without a line feed makes each text overwrite the one before on the same
    // line.
    std::fprintf(stderr, "\r%s ", text.c_str());
    std::fflush(stderr);
    g_progress_shown = true;
}

void ProgressDone() {
    // Without this test, a quiet run or a redirected error stream would receive the blanks that
    // wipe the line.
    if (!g_progress_shown) return;
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    g_progress_shown = false;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        // char may be signed, and a byte from 0x80 up would then be negative and print with too
        // many hex digits.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace fs = std::filesystem;

namespace {

std::string SystemReason(int error) { return std::strerror(error); }

// Reads a stream whole, keeping one byte beyond the largest file (enough to
// know it is too large) and counting the rest.
bool ReadStream(std::FILE *f, HostData *data) {
    data->bytes.clear();
    data->size = 0;
    uint8_t chunk[kHostChunk];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // The space left below the limit of kMaxFileBytes + 1. Once that is reached, room is 0 and
        // nothing more is kept, while data->size goes on counting, so memory stays bounded for
        // input of any length.
        size_t room = size_t(kMaxFileBytes) + 1 - std::min(data->bytes.size(), size_t(kMaxFileBytes) + 1);
        data->bytes.insert(data->bytes.end(), chunk, chunk + std::min(n, room));
        data->size += n;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    return std::ferror(f) == 0;
}

}  // namespace

bool ReadHostFile(const std::string &path, HostData *data, std::string *error) {
    if (path == "-") {
        SetBinaryStdin();
        if (!ReadStream(stdin, data)) {
            *error = "cannot read standard input: " + SystemReason(errno);
            return false;
        }
        return true;
    }
    // On some systems a directory can be opened like a file and fails only when read, so it is
    // caught here and gives the same message everywhere.
    if (HostIsDirectory(path)) {
        *error = "cannot read " + path + ": " + SystemReason(EISDIR);
        return false;
    }
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path + ": " + SystemReason(errno);
        return false;
    }
    bool ok = ReadStream(f, data);
    // fclose may change errno, so the reason for a failed read is saved first.
    int reason = errno;
    std::fclose(f);
    if (!ok) *error = "cannot read " + path + ": " + SystemReason(reason);
    return ok;
}

bool WriteHostFile(const std::string &path, const std::vector<uint8_t> &data, std::string *error) {
    if (path == "-") {
        SetBinaryStdout();
        bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), stdout) == data.size();
        // The flush stands before the && so that it runs even after a short write.
        ok = std::fflush(stdout) == 0 && ok;
        if (!ok) *error = "cannot write standard output: " + SystemReason(errno);
        return ok;
    }
    // Opening with "wb" empties an existing file at once, so a write that fails later does not
    // leave the old content in place.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = "cannot create " + path + ": " + SystemReason(errno);
        return false;
    }
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    int reason = errno;
    // The last buffered bytes are written by fclose, so a full disk may show up only here; its
    // result counts as much as that of fwrite. It comes first in the expression so that the file
    // is closed in every case.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) *error = "cannot write " + path + ": " + SystemReason(reason ? reason : errno);
    return ok;
}

// The form with an error code does not throw for a failed lookup; a path that cannot be examined
// counts as not existing.
bool HostPathExists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

bool HostIsDirectory(const std::string &path) {
    std::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

bool MakeHostDirectory(const std::string &path, std::string *error) {
    std::error_code ec;
    // A folder that is already there is a success. Only the last part of the path is created
    // below, so its parent must exist.
    if (fs::is_directory(fs::path(path), ec)) return true;
    if (fs::create_directory(fs::path(path), ec)) return true;
    *error = "cannot make the folder " + path + ": " + ec.message();
    return false;
}

bool ListHostDirectory(const std::string &path, std::vector<std::string> *names, std::string *error) {
    names->clear();
    std::error_code ec;
    // An error while opening or advancing ends the loop through ec. The names gathered until then
    // stay in the list, so callers must go by the result.
    for (fs::directory_iterator it(fs::path(path), ec), end; !ec && it != end; it.increment(ec))
        names->push_back(it->path().filename().string());
    if (ec) {
        *error = "cannot read the folder " + path + ": " + ec.message();
        return false;
    }
    // The system gives directory entries in no particular order; sorting makes the result the same
    // on each run.
    std::sort(names->begin(), names->end());
    return true;
}

std::string HostJoin(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    char last = dir.back();
    // Either kind of slash counts as a separator on both systems, so none is doubled.
    if (last == '/' || last == '\\') return dir + name;
#if defined(_WIN32)
    return dir + "\\" + name;
#else
    return dir + "/" + name;
#endif
}

std::string HostBaseName(const std::string &path) {
    std::string text = path;
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    // "a/b/" has lost its last slash by now and gives "b". A path of "/" alone keeps it and gives
    // an empty name.
    size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool RemoveHostFile(const std::string &path, std::string *error) {
    if (std::remove(path.c_str()) == 0) return true;
    *error = "cannot remove " + path + ": " + SystemReason(errno);
    return false;
}

void *HostOpenLibrary(const char *name) {
#if defined(_WIN32)
    // The folder of the program comes first, where Brellin64.dll and its sub-drivers are.
    return reinterpret_cast<void *>(LoadLibraryA(name));
#else
    // The system's usual search comes first. RTLD_NOW resolves the symbols at once, so a library
    // that lacks one fails here and not at a later call.
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library) return library;
    Dl_info info;
    // The second try looks beside the loaded file to which dladdr assigns VXFirst: from
    // "/opt/x/a.so" the folder "/opt/x/" is kept and name is added to it.
    if (!dladdr(reinterpret_cast<void *>(&VXFirst), &info) || !info.dli_fname) return nullptr;
    std::string beside = info.dli_fname;
    size_t slash = beside.find_last_of('/');
    if (slash == std::string::npos) return nullptr;
    return dlopen((beside.substr(0, slash + 1) + name).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void *HostLibrarySymbol(void *library, const char *name) {
    // This lets the result of HostOpenLibrary be passed on untested. It also matters for dlsym,
    // where a null handle can mean a search through everything already loaded.
    if (!library) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

}  // namespace brellin_tool
