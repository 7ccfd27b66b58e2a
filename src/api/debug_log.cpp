// The debug log: the level and file read from the settings at process
// attach, the header lines, and formatted lines flushed one by one.
#include "api/debug_log.h"

#include "api/settings.h"
#include "api/version.h"
#include "brellin.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace brellin {
namespace {

constexpr int kPathSize = 256;

int g_level = 0;
char16_t g_path[kPathSize];
std::FILE *g_file = nullptr;

// Leading decimal number with optional blanks and sign, as the C library's
// atoi reads it; no digits give 0.
long LeadingNumber(const char *text) { return std::strtol(text, nullptr, 10); }

}  // namespace

int DebugLevel() { return g_level; }

int OpenDebugLog() {
    if (g_level != 0) return g_level;
    char text[kSettingTextSize];
    if (ReadRegEx("DebugLevel", text) != 1) return 0;
    long level = LeadingNumber(text);
    if (static_cast<unsigned long>(level) > 9) {
        std::fprintf(platform::StandardError(), "ERROR, bad debug level found %s, should be a number!\n", text);
        g_level = 0;
        return 0;
    }
    char file[kSettingTextSize];
    if (ReadRegEx("DebugFile", file) == 1) {
        WidenText(file, g_path, kPathSize);
    } else {
        platform::DefaultDebugLogPath(g_path, kPathSize);
    }
    if (level == 0) return 0;
    g_file = platform::OpenAppend(g_path);
    if (!g_file) {
        std::fprintf(platform::StandardError(), "ERROR, Could not open debug file!\n");
        g_level = 0;
        return 0;
    }
    g_level = int(level);
    return g_level;
}

void WriteDebugHeader() {
    platform::LocalDateTime t;
    if (g_level == 0 || !platform::LocalTime(&t)) return;
    DebugPrint("\n__Brellin64>> opened log level %d at %02d/%02d/%04d %02d:%02d:%02d by process %04X\n", g_level,
               t.month, t.day, t.year, t.hour, t.minute, t.second, unsigned(platform::ProcessId()));
    DebugPrint("__Brellin64>> driver version " BRELLIN_RELEASE "\n");
}

void CloseDebugLog() {
    if (g_level == 0) return;
    if (g_file) {
        std::fflush(g_file);
        std::fclose(g_file);
        g_file = nullptr;
    }
    g_level = 0;
}

int DebugPrint(const char *format, ...) {
    if (!g_file) return 0;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(g_file, format, args);
    va_end(args);
    std::fflush(g_file);
    return n;
}

}  // namespace brellin

extern "C" int16_t VXGetDebugFileHandle(void **stream) {
    if (stream) *stream = brellin::g_file;
    return 0;
}
