// A test sub-driver with its own VXBlockStream whose result the test sets:
// an adapter that reports a block transfer cut short. The bus primitives
// echo what is sent (a bus where the device always agrees) and the speed is
// kept as the library sets it.
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define STREAM_EXPORT extern "C" __declspec(dllexport)
#else
#define STREAM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
int16_t g_stream_result = -1;  // -1: the length, as a complete transfer
int16_t g_speed = 0;
int g_streams = 0;
}  // namespace

// --- control for tests ---------------------------------------------------------
STREAM_EXPORT void StreamSetResult(int result) { g_stream_result = int16_t(result); }
STREAM_EXPORT int StreamSpeed() { return g_speed; }
STREAM_EXPORT int StreamCalls() { return g_streams; }

// --- required entries ------------------------------------------------------------
STREAM_EXPORT int16_t VXSetup(int32_t) { return 1; }
STREAM_EXPORT int16_t VXTouchByte(int32_t, uint8_t b) { return b; }
STREAM_EXPORT int16_t VXTouchReset(int32_t) { return 1; }
STREAM_EXPORT int16_t VXTouchBit(int32_t, int16_t bit) { return bit; }
STREAM_EXPORT int16_t VXClose(int32_t) { return 1; }
STREAM_EXPORT int16_t VXPortSetup(int32_t) { return 1; }
STREAM_EXPORT int32_t VXExtendedStartSession(int16_t number, int16_t type, void *) {
    return (1 << 8) | ((type & 15) << 4) | (number & 15);
}
STREAM_EXPORT int16_t VXEndSession(int32_t) { return 1; }
STREAM_EXPORT int16_t VXValidSession(int32_t) { return 1; }
STREAM_EXPORT int16_t VXGetVersion(char *text) {
    std::strcpy(text, "stream test driver");
    return 1;
}
STREAM_EXPORT int16_t VXGetAdapterSpec(int32_t, void *) { return 1; }

// --- optional entries -------------------------------------------------------------
STREAM_EXPORT int16_t VXMoxenCom(int32_t, int16_t operation, int16_t speed) {
    if (operation == 1) return g_speed;
    g_speed = speed;
    return 1;
}
STREAM_EXPORT int16_t VXBlockStream(int32_t, uint8_t *, int16_t length) {
    ++g_streams;
    return g_stream_result < 0 ? length : g_stream_result;
}
