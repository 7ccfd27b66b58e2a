// The operating system as the library sees it: dynamic libraries, the
// settings store, time, process id and the standard streams. posix.cpp and
// win32.cpp are the only files that include operating-system headers.
#ifndef BRELLIN_PLATFORM_H
#define BRELLIN_PLATFORM_H

#include <cstdint>
#include <cstdio>

namespace brellin::platform {

// --- dynamic libraries -------------------------------------------------------
// Loads a library by file name with the platform's search rules; a bare name
// that is not found there is also looked for next to this library.
void *LibraryLoad(const char16_t *file_name);
void *LibrarySymbol(void *library, const char *name);
void LibraryRelease(void *library);

// --- settings store (the registry on Windows, directories and files on Linux)
enum class SettingsRoot { kUser, kMachine };
using SettingsKey = void *;

enum class QueryResult {
    kFailed,     // value missing, or longer than the buffer
    kNotString,  // value present but not a string, or without data
    kOk,
};

// Opens a key (path components separated by backslashes) under a root.
SettingsKey SettingsOpen(SettingsRoot root, const char16_t *path, bool write);
// Creates (or opens) a non-volatile sub-key with write access.
SettingsKey SettingsCreate(SettingsKey parent, const char16_t *name, const char16_t *class_name);
// Reads a string value. capacity_bytes is the size of data in bytes; on
// success data holds the text and its terminator.
QueryResult SettingsQuery(SettingsKey key, const char16_t *name, char16_t *data, uint32_t capacity_bytes);
// Writes a string value; text includes its terminator.
bool SettingsSet(SettingsKey key, const char16_t *name, const char16_t *text, uint32_t *error_code);
void SettingsClose(SettingsKey key);
// The platform's text for an error code that SettingsSet reported.
void ErrorText(uint32_t error_code, char *out, int capacity);
// True when a machine key of that path can be opened for reading.
bool MachineKeyExists(const char16_t *path);

// --- time and process ------------------------------------------------------
// Milliseconds of a monotonic counter; it may wrap, so only differences count.
uint32_t TickMs();
void SleepMs(uint32_t milliseconds);
uint32_t ProcessId();

struct LocalDateTime {
    int year, month, day, hour, minute, second;
};
bool LocalTime(LocalDateTime *out);

// Tests replace the clock and the sleep to control time; null restores them.
using TickSource = uint32_t (*)();
using SleepSink = void (*)(uint32_t);
void SetTickSource(TickSource source);
void SetSleepSink(SleepSink sink);

// --- files and streams -----------------------------------------------------
// Opens a file in "a+" mode; the path is UTF-16.
std::FILE *OpenAppend(const char16_t *path);
// Writes the default debug log path ("c:\moxenlog.txt" on Windows, the
// user's state directory on Linux) into out (capacity in characters).
void DefaultDebugLogPath(char16_t *out, int capacity);
std::FILE *StandardError();

#if defined(_WIN32)
// --- the library's module (Windows) ---------------------------------------
// The reasons the system gives the library's entry, DllMain (api/loader.cpp).
constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH
constexpr unsigned long kProcessDetach = 0;  // DLL_PROCESS_DETACH
// The library's own module, given at process attach, so that LibraryLoad
// can look for a sub-driver next to it.
void RememberModule(void *module);
#endif

}  // namespace brellin::platform

#endif
