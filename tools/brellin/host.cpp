// The host side of the tool: terminals, binary standard streams, host files.
// The only file of the tool that includes operating-system headers.
#include "tool.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace brellin_tool {

namespace {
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
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode))
        SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
#endif
}

void Progress(const char *what, int done, int total) {
    if (!StderrIsTerminal()) return;
    std::fprintf(stderr, "\r%s %d of %d ", what, done, total);
    std::fflush(stderr);
    g_progress_shown = true;
}

void ProgressDone() {
    if (!g_progress_shown) return;
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    g_progress_shown = false;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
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

bool ReadHostFile(const std::string &path, std::vector<uint8_t> *data, std::string *error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    data->clear();
    uint8_t chunk[kHostChunk];
    size_t n;
    // One byte beyond the largest file is enough to know it is too large.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        data->insert(data->end(), chunk, chunk + n);
        if (data->size() > size_t(kMaxFileBytes)) break;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

bool WriteHostFile(const std::string &path, const std::vector<uint8_t> &data, std::string *error) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = "cannot create " + path;
        return false;
    }
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

bool ReadStdin(std::vector<uint8_t> *data) {
    SetBinaryStdin();
    data->clear();
    uint8_t chunk[kHostChunk];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        data->insert(data->end(), chunk, chunk + n);
        if (data->size() > size_t(kMaxFileBytes)) break;
    }
    return std::ferror(stdin) == 0;
}

}  // namespace brellin_tool
