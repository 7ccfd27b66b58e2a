// 64-bit Windows: the registry, LoadLibraryW, the tick counter, the module.
#include "platform/platform.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace brellin::platform {
namespace {

// Implements the platform interface with Win32 calls, where a settings key is a plain registry
// handle and a library is an HMODULE. Text passes through without conversion because both
// character types are 16 bits wide, which this assertion guards. RememberModule must run before
// LibraryLoad can search next to this library. The module handle and the two test hooks are the
// only state kept here.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
const wchar_t *W(const char16_t *s) { return reinterpret_cast<const wchar_t *>(s); }

// Null until RememberModule is called; until then the search next to this library is skipped.
HMODULE g_this_module = nullptr;

HKEY RootKey(SettingsRoot root) { return root == SettingsRoot::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

void *LoadNextToThisLibrary(const wchar_t *name) {
    if (!g_this_module) return nullptr;
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(g_this_module, path, MAX_PATH);
    // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the path, so
    // both cases are refused.
    if (n == 0 || n >= MAX_PATH) return nullptr;
    wchar_t *slash = std::wcsrchr(path, L'\\');
    if (!slash) return nullptr;
    // Units left after the last backslash. For "C:\app\x.dll" the name starts at index 7, so room
    // is 260 - 7 = 253 and a name of up to 252 units fits with its terminator.
    size_t room = MAX_PATH - size_t(slash + 1 - path);
    if (std::wcslen(name) >= room) return nullptr;
    std::wcscpy(slash + 1, name);
    return LoadLibraryW(path);
}

TickSource g_tick_source = nullptr;
SleepSink g_sleep_sink = nullptr;

}  // namespace

void *LibraryLoad(const char16_t *file_name) {
    if (!file_name || !*file_name) return nullptr;
    void *library = LoadLibraryW(W(file_name));
    // Only a bare name gets the second try; one with a separator already says where to look.
    if (!library && !std::wcschr(W(file_name), L'\\') && !std::wcschr(W(file_name), L'/'))
        library = LoadNextToThisLibrary(W(file_name));
    return library;
}

void *LibrarySymbol(void *library, const char *name) {
    return library ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}

void LibraryRelease(void *library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

SettingsKey SettingsOpen(SettingsRoot root, const char16_t *path, bool write) {
    HKEY key;
    // KEY_WRITE allows setting values and creating sub-keys but not reading values, so a key
    // opened for writing cannot serve SettingsQuery.
    REGSAM access = write ? KEY_WRITE : KEY_READ;
    if (RegOpenKeyExW(RootKey(root), W(path), 0, access, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

SettingsKey SettingsCreate(SettingsKey parent, const char16_t *name, const char16_t *class_name) {
    HKEY key;
    DWORD disposition;
    LONG r = RegCreateKeyExW(static_cast<HKEY>(parent), W(name), 0, const_cast<wchar_t *>(W(class_name)),
                             REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, &disposition);
    return r == ERROR_SUCCESS ? key : nullptr;
}

QueryResult SettingsQuery(SettingsKey key, const char16_t *name, char16_t *data, uint32_t capacity_bytes) {
    DWORD type = 0;
    // Goes in as the buffer size and comes back as the number of bytes stored. A value that does
    // not fit makes the call fail, which gives kFailed.
    DWORD size = capacity_bytes;
    if (RegQueryValueExW(static_cast<HKEY>(key), W(name), nullptr, &type, reinterpret_cast<BYTE *>(data), &size) !=
        ERROR_SUCCESS)
        return QueryResult::kFailed;
    // Only REG_SZ counts as a string; REG_EXPAND_SZ, for example, is reported as kNotString.
    if (type != REG_SZ || size == 0) return QueryResult::kNotString;
    // The stored data need not be terminated; the buffer is.
    size_t units = size / 2;
    // Keeps the terminator inside the buffer. With 256 bytes, a value of 6 bytes puts it at unit
    // 3, while one that fills all 256 loses its last unit and is terminated at 127.
    if (units >= capacity_bytes / 2) units = capacity_bytes / 2 - 1;
    data[units] = 0;
    return QueryResult::kOk;
}

bool SettingsSet(SettingsKey key, const char16_t *name, const char16_t *text, uint32_t *error_code) {
    // The registry wants the size in bytes with the terminator: "3" is (1 + 1) * 2 = 4.
    DWORD bytes = DWORD((std::wcslen(W(text)) + 1) * 2);
    LONG r = RegSetValueExW(static_cast<HKEY>(key), W(name), 0, REG_SZ, reinterpret_cast<const BYTE *>(text), bytes);
    *error_code = uint32_t(r);
    return r == ERROR_SUCCESS;
}

void SettingsClose(SettingsKey key) {
    if (key) RegCloseKey(static_cast<HKEY>(key));
}

void ErrorText(uint32_t error_code, char *out, int capacity) {
    // Inserts are ignored because there are no arguments to fill placeholders such as %1. The loop
    // below trims the line break that system messages end with.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error_code, 0, out,
                             DWORD(capacity), nullptr);
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == ' ')) out[--n] = 0;
    // Also covers a text that was trimmed to nothing, so out never ends up empty for an unknown
    // code.
    if (n == 0) std::snprintf(out, size_t(capacity), "error %lu", static_cast<unsigned long>(error_code));
}

bool MachineKeyExists(const char16_t *path) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(path), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The cut to 32 bits wraps after about 49.7 days, like the POSIX version.
uint32_t TickMs() { return g_tick_source ? g_tick_source() : uint32_t(GetTickCount64()); }

void SleepMs(uint32_t milliseconds) {
    if (g_sleep_sink) g_sleep_sink(milliseconds);
    else Sleep(milliseconds);
}

void SetTickSource(TickSource source) { g_tick_source = source; }
void SetSleepSink(SleepSink sink) { g_sleep_sink = sink; }

uint32_t ProcessId() { return uint32_t(GetCurrentProcessId()); }

bool LocalTime(LocalDateTime *out) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    *out = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    return true;
}

std::FILE *OpenAppend(const char16_t *path) {
    if (!path || !*path) return nullptr;
    return _wfopen(W(path), L"a+");
}

void DefaultDebugLogPath(char16_t *out, int capacity) {
    const char16_t fixed[] = u"c:\\moxenlog.txt";
    int i = 0;
    // Stops one unit early so that the terminator fits; a short buffer gets a shortened path.
    for (; fixed[i] && i + 1 < capacity; ++i) out[i] = fixed[i];
    out[i] = 0;
}

std::FILE *StandardError() { return stderr; }

// The header repeats these values to stay free of windows.h; this fails the build if they ever
// differ.
static_assert(kProcessAttach == DLL_PROCESS_ATTACH && kProcessDetach == DLL_PROCESS_DETACH, "DllMain's reasons");

void RememberModule(void *module) { g_this_module = static_cast<HMODULE>(module); }

}  // namespace brellin::platform
