// A test sub-driver that records every call it receives, as text, and
// answers with values the test sets. Built in variants: with all entries,
// with only the required ones, and without VXGetAdapterSpec.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
// Stands in for a real port driver: each driver entry appends its name and arguments to one text
// log and answers from global values. The library finds the entries by their exported names, which
// extern "C" keeps unmangled. The tests reach the same globals through the Rec functions, which
// set the next answers and read or clear the log. Nothing resets itself between tests, so log,
// speed and answers last as long as the library stays loaded.
#define REC_EXPORT extern "C" __declspec(dllexport)
#else
#define REC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

char g_log[8192];
int16_t g_speed = 0;
int16_t g_reset_result = 1;
int16_t g_port_ready = 1;
int16_t g_valid = 1;
int32_t g_start_override = 0;  // 0: a well-formed handle
int32_t g_sessions = 0;
uint8_t g_echo_xor = 0;         // VXTouchByte answers byte ^ this

// Declared separately because GCC does not accept this attribute on a function definition. With it
// the compiler checks the arguments against the format.
void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char *format, ...) {
    size_t used = std::strlen(g_log);
    va_list args;
    va_start(args, format);
    // Appends behind the existing text. When the log is full the entry is cut off, and the
    // terminator still fits.
    std::vsnprintf(g_log + used, sizeof g_log - used, format, args);
    va_end(args);
}

}  // namespace

// --- control for tests ---------------------------------------------------------
REC_EXPORT int RecLog(char *out, int size) {
    std::snprintf(out, size_t(size), "%s", g_log);
    // Returns the full length of the log even if the copy was cut to size, so a caller can tell
    // that its buffer was too small.
    return int(std::strlen(g_log));
}
REC_EXPORT void RecClear() { g_log[0] = 0; }
REC_EXPORT void RecSetSpeed(int speed) { g_speed = int16_t(speed); }
REC_EXPORT void RecSetReset(int result) { g_reset_result = int16_t(result); }
REC_EXPORT void RecSetPortReady(int ready) { g_port_ready = int16_t(ready); }
REC_EXPORT void RecSetValid(int valid) { g_valid = int16_t(valid); }
REC_EXPORT void RecSetStartResult(int32_t handle) { g_start_override = handle; }
REC_EXPORT void RecSetEchoXor(int mask) { g_echo_xor = uint8_t(mask); }

// --- required entries ---------------------------------------------------------------
REC_EXPORT int16_t VXSetup(int32_t h) { Record("Setup(%d);", h); return 1; }
REC_EXPORT int16_t VXTouchByte(int32_t h, uint8_t b) {
    Record("Byte(%02X);", b);
    return int16_t(b ^ g_echo_xor);
}
REC_EXPORT int16_t VXTouchReset(int32_t h) { Record("Reset;"); return g_reset_result; }
REC_EXPORT int16_t VXTouchBit(int32_t h, int16_t bit) { Record("Bit(%d);", bit); return bit; }
REC_EXPORT int16_t VXClose(int32_t h) { Record("Close(%d);", h); return 1; }
REC_EXPORT int16_t VXPortSetup(int32_t h) { Record("PortSetup;"); return g_port_ready; }
REC_EXPORT int32_t VXExtendedStartSession(int16_t number, int16_t type, void *options) {
    Record("Start(%d,%d,%s);", number, type, options ? "opt" : "null");
    // The call is already in the log at this point, so a forced result still shows that the start
    // arrived.
    if (g_start_override) return g_start_override;
    // The counter is raised first, so a handle is never 0. A third session on type 10, number 2,
    // gives 0x3A2.
    return (++g_sessions << 8) | ((type & 15) << 4) | (number & 15);
}
REC_EXPORT int16_t VXEndSession(int32_t h) { Record("End(%d);", h); return 1; }
REC_EXPORT int16_t VXValidSession(int32_t h) { Record("Valid;"); return g_valid; }
REC_EXPORT int16_t VXGetVersion(char *text) {
    std::strcpy(text, "recording sub-driver 1.0");
    return 7;
}
#ifndef REC_NO_ADAPTER_SPEC
// The variant built without this entry is the one the library must refuse to load.
REC_EXPORT int16_t VXGetAdapterSpec(int32_t h, void *description) { Record("AdapterSpec;"); return 1; }
#endif

// --- optional entries -------------------------------------------------------------------
#ifdef REC_WITH_OPTIONAL
REC_EXPORT int16_t VXProgramPulse(int32_t h) { Record("Pulse;"); return 1; }
REC_EXPORT int16_t VXLine(int32_t h, int16_t v) { Record("Line(%d);", v); return 1; }
REC_EXPORT int16_t VXMoxenCom(int32_t h, int16_t op, int16_t speed) {
    Record("Com(%d,%d);", op, speed);
    // Op 1 only reports the speed. Any other op stores the given one, so a later query sees what
    // the library set.
    if (op == 1) return g_speed;
    g_speed = speed;
    return 1;
}
REC_EXPORT int16_t VXMoxenLevel(int32_t h, int16_t a, int16_t b, int16_t c) {
    Record("Level(%d,%d,%d);", a, b, c);
    return 1;
}
// The sub-driver's own selection wins over the library's.
REC_EXPORT int16_t VXAccess(int32_t h, void *state) { Record("OwnAccess;"); return 42; }
// The state buffer is not touched, so changes a test finds there after VXFirst were made by the
// library.
REC_EXPORT int16_t VXFirst(int32_t h, void *state) { Record("OwnFirst;"); return 1; }
// A current device the test chooses, for the family and device-check tests.
uint8_t g_rom[8];
int16_t g_rom_result = 1;
REC_EXPORT void RecSetRom(const uint8_t *rom, int result) {
    std::memcpy(g_rom, rom, 8);
    g_rom_result = int16_t(result);
}
REC_EXPORT int16_t VXRom(int32_t h, void *state, int16_t *rom) {
    // A nonzero first element sets the current device, and zero asks for it, so a caller that
    // wants to read must clear rom[0] first.
    if (rom[0] != 0) {
        for (int i = 0; i < 8; ++i) g_rom[i] = uint8_t(rom[i]);
        return 1;
    }
    // The number is copied out even when the chosen result is 0, so the caller has to go by the
    // result.
    for (int i = 0; i < 8; ++i) rom[i] = g_rom[i];
    return g_rom_result;
}
#endif
