// The fuzz targets' common ground (see harness.h).
#include "harness.h"

#include "page/page_cache.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace fuzz {
namespace {

// Gives the fuzz targets a repeatable world: a clock that moves only when told to, waits charged
// to a simulated bus, and one reusable session per port. InitHarness installs the clock and wait
// hooks and must run before the first SessionOn. FreshInput then separates one input from the
// next. The tick, the port that receives waits and the session map are process-wide and outlive
// each input.
uint32_t g_tick = 1000;
int g_hold_port = 0;
std::map<int, int32_t> g_sessions;

// Longer than the page cache keeps anything.
constexpr uint32_t kTickStepPerInput = 60000;

uint32_t FrozenTick() { return g_tick; }
// The library's waits while it holds the line cost no time: the bus is told
// how long its line was held instead.
void SimulatedWait(uint32_t milliseconds) { MxSimHoldElapsed(kSim, g_hold_port, milliseconds); }

void SetEnvironment(const char *name, const char *value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    // The final 1 replaces a value already set, so the harness's setting wins over the caller's
    // environment.
    setenv(name, value, 1);
#endif
}

}  // namespace

void InitHarness() {
    static bool done = false;
    if (done) return;
    done = true;
    // Session starts never read or write a bus file; every bus is made in
    // memory by the target.
    SetEnvironment("MXSIM_PERSIST", "0");
    brellin::platform::SetTickSource(FrozenTick);
    brellin::platform::SetSleepSink(SimulatedWait);
}

void FreshInput() {
    // The unsigned tick may wrap: starting from 1000, these steps alone pass 2^32 on the 71,583rd
    // input.
    g_tick += kTickStepPerInput;
    brellin::PageCacheReset();
}

void AdvanceClock(uint32_t milliseconds) { g_tick += milliseconds; }

int32_t SessionOn(int port) {
    auto it = g_sessions.find(port);
    // A session that is still valid is returned without resetting the bus. Otherwise the port is
    // reset and the new handle replaces the stale one in the map.
    if (it != g_sessions.end() && VXValidSession(it->second) == 1) return it->second;
    MxSimReset(kSim, port);
    int32_t h = VXExtendedStartSession(int16_t(port), kSim, nullptr);
    FUZZ_CHECK(h > 0, "no session on the simulated bus, port %d: %d", port, int(h));
    g_sessions[port] = h;
    return h;
}

// One global holds the port, so a target using several buses must call this before switching to
// another.
void HoldsGoTo(int port) { g_hold_port = port; }

void Broken(const char *what, ...) {
    va_list args;
    va_start(args, what);
    std::fprintf(stderr, "fuzz: broken promise: ");
    std::vfprintf(stderr, what, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::fflush(stderr);
    std::abort();
}

void Trace(const char *what, ...) {
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    if (!on) return;
    va_list args;
    va_start(args, what);
    std::vfprintf(stderr, what, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

VXFileEntry EntryFor(const char *name, int extension) {
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    // Copies exactly four bytes with no terminator, so shorter names must be padded with spaces,
    // as in "IN  ".
    std::memcpy(e.name, name, 4);
    e.extension = uint8_t(extension);
    return e;
}

Bytes Pattern(int length, int seed) {
    Bytes b(size_t(length > 0 ? length : 0));
    // The sum is cut to its low byte: seed 2 gives 58 at i = 0 and 58 + 55 + 1 = 114 at i = 5. A
    // length of zero or less gives an empty result.
    for (int i = 0; i < length; ++i) b[size_t(i)] = uint8_t(seed * 29 + i * 11 + (i >> 2));
    return b;
}

Bytes DeviceMemory(int port, int index, int space) {
    int size = MxSimMemSize(kSim, port, index, space);
    Bytes out(size_t(size > 0 ? size : 0));
    // A size of zero or an error code leaves the result empty and skips the read.
    if (size > 0) MxSimReadMem(kSim, port, index, space, 0, out.data(), size);
    return out;
}

Model ModelOf(int port, int index, const FamilyFacts &family) {
    return Model(family, DeviceMemory(port, index, MXSIM_SPACE_DATA), DeviceMemory(port, index, MXSIM_SPACE_STATUS),
                 DeviceMemory(port, index, MXSIM_SPACE_COUNTER));
}

bool KnownStatus(int32_t r) {
    if (r >= 0) return true;
    // Codes run downward from -1, so this one comparison covers the whole block; the two session
    // and driver codes are tested separately.
    if (r >= BR_NOT_ADD_FILE) return true;   // -1 .. -24
    return r == BR_NO_SESSION || r == BR_NO_DRIVER;
}

}  // namespace fuzz
