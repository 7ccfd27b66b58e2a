// Linux and other POSIX systems.
//
// Settings stand in for the registry: a root directory per side (user,
// machine), a key is a directory below its root with one directory per
// key-name component, and a string value is a regular file in its key's
// directory holding the value's text in UTF-8 (one trailing newline ignored).
#include "platform/platform.h"


#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace brellin::platform {
namespace {

// Maps settings, library loading, time and log files onto directories, dlopen and POSIX calls.
// UTF-16 arguments pass through ToUtf8 first, and stored text comes back through FromUtf8. A
// settings key is a slot in a fixed table that holds a directory path: SettingsOpen and
// SettingsCreate take a slot, SettingsQuery and SettingsSet build a value's file path from it, and
// SettingsClose gives it back. The table and the clock and sleep hooks are process-wide state used
// without a lock, so callers must not race on them.
constexpr int kPathMax = 1024;

// --- text conversion ---------------------------------------------------------

// UTF-16 to UTF-8; returns false when out is too small.
bool ToUtf8(const char16_t *in, char *out, int capacity) {
    int n = 0;
    for (; *in; ++in) {
        uint32_t c = *in;
        // A high surrogate counts as a pair only when a low one follows; reading in[1] stays in
        // bounds because the terminator is there at the latest. D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && in[1] >= 0xDC00 && in[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00);
            ++in;
        }
        char buf[4];
        int len;
        if (c < 0x80) { buf[0] = char(c); len = 1; }
        else if (c < 0x800) { buf[0] = char(0xC0 | (c >> 6)); buf[1] = char(0x80 | (c & 0x3F)); len = 2; }
        else if (c < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: 0x20AC becomes E2 82 AC.
            buf[0] = char(0xE0 | (c >> 12)); buf[1] = char(0x80 | ((c >> 6) & 0x3F));
            buf[2] = char(0x80 | (c & 0x3F)); len = 3;
        } else {
            buf[0] = char(0xF0 | (c >> 18)); buf[1] = char(0x80 | ((c >> 12) & 0x3F));
            buf[2] = char(0x80 | ((c >> 6) & 0x3F)); buf[3] = char(0x80 | (c & 0x3F)); len = 4;
        }
        // The >= keeps one byte for the terminator, so a capacity of 4 takes three ASCII
        // characters. On failure out is left unterminated and must not be read.
        if (n + len >= capacity) return false;
        std::memcpy(out + n, buf, len);
        n += len;
    }
    out[n] = 0;
    return true;
}

// UTF-8 to UTF-16 code units; returns the number of units, or -1 when out
// (capacity units including the terminator) is too small.
int FromUtf8(const char *in, int length, char16_t *out, int capacity) {
    int n = 0;
    for (int i = 0; i < length;) {
        uint8_t b = uint8_t(in[i]);
        uint32_t c;
        int extra;
        // The lead byte gives the top bits and the number of continuation bytes: C3 A9 starts with
        // c = 3 and extra = 1, then (3 << 6) | 0x29 = 0xE9. A stray byte such as 80 becomes
        // U+FFFD.
        if (b < 0x80) { c = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
        else { c = 0xFFFD; extra = 0; }
        ++i;
        // The check on i stops a sequence cut off by the end of the input from reading past
        // length, which matters because SettingsQuery passes text without a terminator.
        for (int k = 0; k < extra && i < length; ++k, ++i) c = (c << 6) | (uint8_t(in[i]) & 0x3F);
        // Values above 0xFFFF need two units: 0x1F600 - 0x10000 = 0xF600, which splits into D83D
        // and DE00.
        if (c >= 0x10000) {
            if (n + 2 >= capacity) return -1;
            c -= 0x10000;
            out[n++] = char16_t(0xD800 + (c >> 10));
            out[n++] = char16_t(0xDC00 + (c & 0x3FF));
        } else {
            if (n + 1 >= capacity) return -1;
            out[n++] = char16_t(c);
        }
    }
    out[n] = 0;
    return n;
}

// --- settings ------------------------------------------------------------------

struct Key {
    // The key's full directory path, root included, without a trailing slash unless the configured
    // root itself ends in one.
    char path[kPathMax];
};
// Keys are few and short-lived (ReadRegEx opens at most three at a time).
constexpr int kMaxKeys = 8;
Key g_keys[kMaxKeys];
// Marks the slots in use. A slot's path means something only while its flag is set.
bool g_key_used[kMaxKeys];

// Takes the first free slot and copies the path into it; the returned pointer is the handle. With
// all eight slots taken it returns null, which callers see as a key that could not be opened, so
// each key must be closed.
SettingsKey NewKey(const char *path) {
    for (int i = 0; i < kMaxKeys; ++i) {
        if (!g_key_used[i]) {
            g_key_used[i] = true;
            std::snprintf(g_keys[i].path, kPathMax, "%s", path);
            return &g_keys[i];
        }
    }
    return nullptr;
}

// Picks the root in order: the side's environment variable, then /etc/brellin for the machine or
// the XDG and HOME locations for the user. An empty variable counts as unset, and a path that does
// not fit gives false instead of a shortened root.
bool RootDir(SettingsRoot root, char *out, int capacity) {
    const char *env = std::getenv(root == SettingsRoot::kUser ? "BRELLIN_USER_SETTINGS" : "BRELLIN_MACHINE_SETTINGS");
    if (env && *env) return std::snprintf(out, capacity, "%s", env) < capacity;
    if (root == SettingsRoot::kMachine) return std::snprintf(out, capacity, "/etc/brellin") < capacity;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::snprintf(out, capacity, "%s/brellin", xdg) < capacity;
    const char *home = std::getenv("HOME");
    if (!home || !*home) return false;
    return std::snprintf(out, capacity, "%s/.config/brellin", home) < capacity;
}

bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing directory of path (mode 0700, the user's own).
bool MakeDirectories(char *path) {
    // Starts after the first character so that a leading slash does not yield an empty path. Each
    // later slash is briefly replaced by a terminator, which is why path must be writable; it is
    // restored before any return.
    for (char *p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        // EEXIST is accepted because another process may create the directory between the check
        // and mkdir.
        bool ok = IsDirectory(path) || mkdir(path, 0700) == 0 || errno == EEXIST;
        *p = '/';
        if (!ok) return false;
    }
    // The loop handles only what stands before a slash, so the last component is made here.
    return IsDirectory(path) || mkdir(path, 0700) == 0 || errno == EEXIST;
}

// Appends a backslash-separated key path as directories; refuses components
// that would leave the root ("." and "..") or are empty.
bool AppendKeyPath(char *out, int capacity, const char16_t *path) {
    char utf8[kPathMax];
    if (!ToUtf8(path, utf8, sizeof utf8)) return false;
    // Appends to what out already holds, so it must be a terminated string. On failure some
    // components may already have been added; callers then drop the buffer.
    int n = int(std::strlen(out));
    const char *p = utf8;
    while (*p) {
        const char *end = std::strchr(p, '\\');
        int len = end ? int(end - p) : int(std::strlen(p));
        // A doubled or leading backslash gives an empty component and is refused, while a single
        // trailing one just ends the loop.
        if (len == 0 || (len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.')) return false;
        // A slash inside a component would add a directory level that the key path does not show.
        if (std::memchr(p, '/', len)) return false;
        if (n + 1 + len >= capacity) return false;
        out[n++] = '/';
        std::memcpy(out + n, p, len);
        n += len;
        out[n] = 0;
        p += len;
        if (*p == '\\') ++p;
    }
    return true;
}

// A value name becomes a file name; separators are not allowed in it.
bool ValuePath(const Key *key, const char16_t *name, char *out, int capacity) {
    char utf8[kPathMax];
    if (!ToUtf8(name, utf8, sizeof utf8)) return false;
    if (!*utf8 || std::strchr(utf8, '/') || std::strcmp(utf8, ".") == 0 || std::strcmp(utf8, "..") == 0) return false;
    return std::snprintf(out, capacity, "%s/%s", key->path, utf8) < capacity;
}

}  // namespace

SettingsKey SettingsOpen(SettingsRoot root, const char16_t *path, bool write) {
    char dir[kPathMax];
    if (!RootDir(root, dir, sizeof dir) || !AppendKeyPath(dir, sizeof dir, path)) return nullptr;
    // The user's "Software" key always exists, as it does in a registry.
    bool is_software = root == SettingsRoot::kUser && std::u16string_view(path) == u"Software";
    if (!IsDirectory(dir)) {
        // Only a write open of the user's "Software" key creates directories, the settings root
        // among them; SettingsCreate then adds levels below it.
        if (!(is_software && write && MakeDirectories(dir))) return nullptr;
    }
    if (write && access(dir, W_OK) != 0) return nullptr;
    return NewKey(dir);
}

SettingsKey SettingsCreate(SettingsKey parent, const char16_t *name, const char16_t *class_name) {
    (void)class_name;  // directories carry no class string
    if (!parent) return nullptr;
    char dir[kPathMax];
    std::snprintf(dir, sizeof dir, "%s", static_cast<Key *>(parent)->path);
    if (!AppendKeyPath(dir, sizeof dir, name)) return nullptr;
    // mkdir makes one level only, so the directories above the last component must already exist.
    if (!IsDirectory(dir) && mkdir(dir, 0700) != 0) return nullptr;
    return NewKey(dir);
}

QueryResult SettingsQuery(SettingsKey key, const char16_t *name, char16_t *data, uint32_t capacity_bytes) {
    char path[kPathMax];
    if (!key || !ValuePath(static_cast<Key *>(key), name, path, sizeof path)) return QueryResult::kFailed;
    struct stat st;
    if (stat(path, &st) != 0) return QueryResult::kFailed;
    if (!S_ISREG(st.st_mode)) return QueryResult::kNotString;
    int fd = open(path, O_RDONLY);
    if (fd < 0) return QueryResult::kFailed;
    char text[1024];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    // A full buffer means the file may be longer than was read, so the value is refused rather
    // than cut; the longest accepted file is 1023 bytes.
    if (n < 0 || n == ssize_t(sizeof text)) return QueryResult::kFailed;
    // Strips one line ending, LF or CR LF, so a value edited by hand as "3\r\n" reads as "3".
    if (n > 0 && text[n - 1] == '\n') --n;
    if (n > 0 && text[n - 1] == '\r') --n;
    // Halving turns bytes into UTF-16 units: 256 bytes hold 127 units of text and the terminator.
    if (FromUtf8(text, int(n), data, int(capacity_bytes / 2)) < 0) return QueryResult::kFailed;
    return QueryResult::kOk;
}

bool SettingsSet(SettingsKey key, const char16_t *name, const char16_t *text, uint32_t *error_code) {
    char path[kPathMax], tmp[kPathMax + 16], utf8[1024];
    *error_code = 0;
    if (!key || !ValuePath(static_cast<Key *>(key), name, path, sizeof path) || !ToUtf8(text, utf8, sizeof utf8)) {
        *error_code = EINVAL;
        return false;
    }
    // The value goes to a temporary file in the same directory and is renamed over the old one, so
    // a reader finds either the old or the new text. The 16 extra bytes fit ".", ten digits of
    // process id, ".tmp" and the terminator.
    std::snprintf(tmp, sizeof tmp, "%s.%u.tmp", path, unsigned(getpid()));
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        *error_code = uint32_t(errno);
        return false;
    }
    size_t len = std::strlen(utf8);
    bool ok = write(fd, utf8, len) == ssize_t(len) && write(fd, "\n", 1) == 1;
    // close comes first in the expression so that it runs even after a failed write; it can also
    // report a write error itself.
    ok = (close(fd) == 0) && ok;
    if (ok && rename(tmp, path) != 0) ok = false;
    if (!ok) {
        *error_code = uint32_t(errno);
        unlink(tmp);
    }
    return ok;
}

void SettingsClose(SettingsKey key) {
    // Compares addresses without following the pointer, so a null key matches no slot and nothing
    // happens.
    for (int i = 0; i < kMaxKeys; ++i) {
        if (&g_keys[i] == key) g_key_used[i] = false;
    }
}

void ErrorText(uint32_t error_code, char *out, int capacity) {
    std::snprintf(out, size_t(capacity), "%s", std::strerror(int(error_code)));
}

bool MachineKeyExists(const char16_t *path) {
    SettingsKey key = SettingsOpen(SettingsRoot::kMachine, path, false);
    if (!key) return false;
    SettingsClose(key);
    return true;
}

// --- dynamic libraries -----------------------------------------------------------

namespace {
void *LoadNextToThisLibrary(const char *name) {
    Dl_info info;
    // Asks the dynamic linker which file contains LibraryLoad, which is the file this code was
    // linked into.
    if (!dladdr(reinterpret_cast<void *>(&LibraryLoad), &info) || !info.dli_fname) return nullptr;
    const char *slash = std::strrchr(info.dli_fname, '/');
    if (!slash) return nullptr;
    char path[kPathMax];
    int dir_len = int(slash - info.dli_fname);
    // Copies the directory without its slash: "/opt/a/lib.so" and "rec.so" give "/opt/a/rec.so".
    if (std::snprintf(path, sizeof path, "%.*s/%s", dir_len, info.dli_fname, name) >= int(sizeof path)) return nullptr;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // equal export names in several sub-drivers from binding to each other.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
}  // namespace

void *LibraryLoad(const char16_t *file_name) {
    char name[kPathMax];
    if (!ToUtf8(file_name, name, sizeof name) || !*name) return nullptr;
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    // A name with a slash was already taken as a path by dlopen, so only bare names get the second
    // try.
    if (!library && !std::strchr(name, '/')) library = LoadNextToThisLibrary(name);
    return library;
}

void *LibrarySymbol(void *library, const char *name) { return library ? dlsym(library, name) : nullptr; }

void LibraryRelease(void *library) {
    if (library) dlclose(library);
}

// --- time and process -------------------------------------------------------------

namespace {
TickSource g_tick_source = nullptr;
SleepSink g_sleep_sink = nullptr;
}  // namespace

uint32_t TickMs() {
    if (g_tick_source) return g_tick_source();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Cutting to 32 bits makes the counter wrap after about 49.7 days; an unsigned difference
    // stays right across one wrap.
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t milliseconds) {
    if (g_sleep_sink) {
        g_sleep_sink(milliseconds);
        return;
    }
    struct timespec ts = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time in ts, so the loop sleeps only for the
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void SetTickSource(TickSource source) { g_tick_source = source; }
void SetSleepSink(SleepSink sink) { g_sleep_sink = sink; }

uint32_t ProcessId() { return uint32_t(getpid()); }

bool LocalTime(LocalDateTime *out) {
    time_t now = time(nullptr);
    struct tm tm;
    // struct tm counts years from 1900 and months from 0, hence the additions below: 125 and 0
    // become 2025 and 1.
    if (now == time_t(-1) || !localtime_r(&now, &tm)) return false;
    *out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return true;
}

// --- files -----------------------------------------------------------------------

std::FILE *OpenAppend(const char16_t *path) {
    char name[kPathMax];
    if (!ToUtf8(path, name, sizeof name) || !*name) return nullptr;
    return std::fopen(name, "a+");
}

void DefaultDebugLogPath(char16_t *out, int capacity) {
    char dir[kPathMax];
    const char *state = std::getenv("XDG_STATE_HOME");
    const char *home = std::getenv("HOME");
    if (state && *state) std::snprintf(dir, sizeof dir, "%s", state);
    else if (home && *home) std::snprintf(dir, sizeof dir, "%s/.local/state", home);
    else dir[0] = 0;
    char path[kPathMax];
    if (!*dir || std::snprintf(path, sizeof path, "%s/moxenlog.txt", dir) >= int(sizeof path)) {
        out[0] = 0;  // no safe place: the log then fails to open
        return;
    }
    // The result is not needed: if the directory is missing, opening the log fails and reports it.
    MakeDirectories(dir);
    if (FromUtf8(path, int(std::strlen(path)), out, capacity) < 0) out[0] = 0;
}

std::FILE *StandardError() { return stderr; }

}  // namespace brellin::platform
