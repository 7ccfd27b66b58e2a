// The debug log: a plain-text trace of driver loading, settings access and
// device searches, enabled by the "DebugLevel" setting at process attach.
#ifndef BRELLIN_API_DEBUG_LOG_H
#define BRELLIN_API_DEBUG_LOG_H

namespace brellin {

// Line thresholds: a line is written when the level is at least these.
constexpr int kLogSearch = 2;
constexpr int kLogSettings = 3;
constexpr int kLogLoading = 4;
constexpr int kLogWinUsb = 6;

// The current level; 0 when no log is open.
int DebugLevel();
// Reads the settings and opens the log file; returns the resulting level.
int OpenDebugLog();
// Writes the header lines that follow a successful open at process attach.
void WriteDebugHeader();
// Flushes and closes the log; the level becomes 0.
void CloseDebugLog();
// Formats into the log and flushes at once; callers test the level first.
int DebugPrint(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace brellin

#endif
