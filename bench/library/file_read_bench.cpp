// Benchmarks of the file read path on the simulated bus: a file read with
// the page cache empty (every page from the device), with the cache full of
// other pages (every page the device gives evicts one), with every page
// cached (no bus traffic), and the cold read again from port record 15 of
// the state buffer instead of port record 0.
//
// Timed runs are for a human's eye; the figures that count are instruction
// counts, which scripts/bench.sh takes under callgrind: it runs each
// benchmark with a fixed number of iterations (BRELLIN_BENCH_ITERATIONS)
// and counts only what runs inside VXReadFile (instrumented alone), less
// what runs inside the simulator.
// Each benchmark also reports the simulator's entry calls per read.
#include "brellin.h"
#include "moxensim.h"
#include "page/page_cache.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

// Under callgrind (scripts/bench.sh), only the measured call is
// instrumented: its instructions and the calls made inside it, nothing of
// the set-up around it.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define MEASURED_START() CALLGRIND_START_INSTRUMENTATION
#define MEASURED_STOP() CALLGRIND_STOP_INSTRUMENTATION
#else
#define MEASURED_START() ((void)0)
#define MEASURED_STOP() ((void)0)
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSimPortType = 1;
constexpr int kPort = 0;
constexpr int kNvram256 = 0x0C;       // 256 pages of NVRAM: room for long chains
constexpr int kContentPerPage = 28;   // file bytes of one chain page
constexpr int kFillPages = brellin::kCacheEntries;

// The cache lives for 8 s after a store; a still clock keeps every entry
// valid and makes each run take the same path.
uint32_t StillClock() { return 1000000; }

struct FileOnBus {
    int32_t handle = 0;
    std::vector<uint8_t> state = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);
    int16_t file = -1;
    int length = 0;
    std::vector<uint8_t> buffer;
};

bool Check(bool ok, const char *what) {
    if (!ok) std::fprintf(stderr, "bench set-up failed: %s\n", what);
    return ok;
}

// Claims the port records 0-14 of the state buffer for other ports, so that
// the bus's own port gets record 15.
void ClaimOtherPorts(std::vector<uint8_t> &state) {
    for (int number = 1; number <= 15; ++number) {
        VXSearchStateRecord record;
        VXSearchState(int32_t((kSimPortType << 4) | number), state.data(), 1, &record);
    }
}

// A fresh bus with one formatted device holding one file of length bytes,
// opened for reading.
bool MakeFile(FileOnBus &f, int length, bool record_15) {
    brellin::platform::SetTickSource(StillClock);
    MxSimReset(kSimPortType, kPort);
    int device = -1;
    if (!Check(MxSimAddFamily(kSimPortType, kPort, kNvram256, 0x5E7A11, &device) == MXSIM_OK, "device")) return false;
    f.handle = VXExtendedStartSession(kPort, kSimPortType, nullptr);
    if (!Check(f.handle > 0, "session")) return false;
    std::fill(f.state.begin(), f.state.end(), 0);
    if (record_15) ClaimOtherPorts(f.state);
    uint8_t rom[8];
    MxSimGetRom(kSimPortType, kPort, device, rom);
    int16_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = rom[i];
    if (!Check(VXRom(f.handle, f.state.data(), words) == 1, "current device")) return false;
    if (!Check(VXFormat(f.handle, f.state.data()) == 1, "format")) return false;

    VXFileEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, "DATA", 4);
    uint16_t limit = 0;
    int16_t created = VXCreateFile(f.handle, f.state.data(), &limit, &entry);
    if (!Check(created >= 0, "create")) return false;
    std::vector<uint8_t> content(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) content[size_t(i)] = uint8_t(i * 7 + 3);
    if (!Check(VXWriteFile(f.handle, f.state.data(), created, content.data(), int16_t(length)) == length, "write"))
        return false;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, "DATA", 4);
    f.file = VXOpenFile(f.handle, f.state.data(), &entry);
    if (!Check(f.file >= 0, "open")) return false;
    f.length = length;
    f.buffer.assign(size_t(length), 0);
    return true;
}

// 254 valid entries of another device: every page the read stores then
// needs a victim.
void FillCacheWithOtherPages() {
    const uint8_t other[8] = {0x0C, 0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x99};
    const uint8_t data[brellin::kCacheDataMax] = {1, 0};
    brellin::PageCacheReset();
    for (int page = 0; page < kFillPages; ++page) brellin::PageCacheStore(other, uint8_t(page), data, 2);
}

enum class Cache { kEmpty, kFull, kWarm };

MxSimEntryCalls EntryCalls() {
    MxSimEntryCalls c;
    std::memset(&c, 0, sizeof c);
    MxSimGetEntryCalls(kSimPortType, kPort, &c);
    return c;
}

void ReadFile(benchmark::State &state, int length, Cache cache, bool record_15) {
    FileOnBus f;
    if (!MakeFile(f, length, record_15)) {
        state.SkipWithError("set-up failed");
        return;
    }
    if (cache == Cache::kWarm) VXReadFile(f.handle, f.state.data(), f.file, f.buffer.data(), int16_t(length));
    MxSimResetCounters(kSimPortType, kPort);
    for (auto _ : state) {
        if (cache != Cache::kWarm) {
            state.PauseTiming();
            if (cache == Cache::kEmpty) brellin::PageCacheReset();
            else FillCacheWithOtherPages();
            state.ResumeTiming();
        }
        MEASURED_START();
        int16_t r = VXReadFile(f.handle, f.state.data(), f.file, f.buffer.data(), int16_t(length));
        MEASURED_STOP();
        if (r != length) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(f.buffer.data());
    }
    MxSimEntryCalls c = EntryCalls();
    const auto per_read = benchmark::Counter::kAvgIterations;
    state.counters["pages"] = double((length + kContentPerPage - 1) / kContentPerPage);
    state.counters["ValidSession"] = benchmark::Counter(double(c.valid_session), per_read);
    state.counters["PortSetup"] = benchmark::Counter(double(c.port_setup), per_read);
    state.counters["TouchByte"] = benchmark::Counter(double(c.touch_byte), per_read);
    state.counters["TouchReset"] = benchmark::Counter(double(c.touch_reset), per_read);
    VXEndSession(f.handle);
    brellin::platform::SetTickSource(nullptr);
}

// The lengths: 100 bytes (4 pages, a short file) and 2000 bytes (72 pages,
// where the per-page cost dominates).
void ColdRead(benchmark::State &s) { ReadFile(s, int(s.range(0)), Cache::kEmpty, false); }
void FullCacheRead(benchmark::State &s) { ReadFile(s, int(s.range(0)), Cache::kFull, false); }
void WarmRead(benchmark::State &s) { ReadFile(s, int(s.range(0)), Cache::kWarm, false); }
void ColdReadRecord15(benchmark::State &s) { ReadFile(s, int(s.range(0)), Cache::kEmpty, true); }

void Register(const char *name, void (*function)(benchmark::State &), int iterations) {
    for (int length : {100, 2000}) {
        auto *b = benchmark::RegisterBenchmark(name, function)->Arg(length)->Unit(benchmark::kMicrosecond);
        if (iterations > 0) b->Iterations(iterations);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *fixed = std::getenv("BRELLIN_BENCH_ITERATIONS");
    int iterations = fixed ? std::atoi(fixed) : 0;
    Register("ColdRead", ColdRead, iterations);
    Register("FullCacheRead", FullCacheRead, iterations);
    Register("WarmRead", WarmRead, iterations);
    Register("ColdReadRecord15", ColdReadRecord15, iterations);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
