// bench_serial: the wire cost of the serial adapter. For each piece of work
// it prints the UART bytes the sub-driver sent, the bus time they imply (10
// bit times per UART byte at the rate each was sent at) and that time as a
// ratio to the bus time of the same work by the simulator's counters (70 us
// a slot and 1000 us a reset at normal speed; 10 and 100 at overdrive).
// Target at normal speed: 1.3 at most. Counted, not timed: the figures do
// not depend on the machine.
#include "brellin.h"
#include "emulator_link.h"
#include "hex_text.h"
#include "packet_image.h"
#include "test_settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using serial_test::Emulator;

constexpr int kPort = 0;
constexpr int kAdapter = 0;
constexpr int kDevices = 20;
constexpr int kPages = 64;
constexpr int kPage = 32;

uint8_t g_state[BRELLIN_STATE_SIZE];

std::string Here() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.find_last_of('/'));
}

// The emulator next to this program, scratch and settings in a folder of
// their own (removed at the end), unless the environment names them.
std::string g_own_scratch;

void Prepare() {
    std::string scratch = "/tmp/brellin-bench-serial-" + std::to_string(getpid());
    if (!std::getenv("BRELLIN_TEST_SCRATCH")) g_own_scratch = scratch;
    setenv("MXSER_EMULATOR", (Here() + "/mxser_emulator").c_str(), 0);
    setenv("BRELLIN_TEST_SCRATCH", scratch.c_str(), 0);
    setenv("BRELLIN_USER_SETTINGS", (scratch + "/user").c_str(), 0);
    setenv("BRELLIN_MACHINE_SETTINGS", (scratch + "/machine").c_str(), 0);
}

std::string Bus() {
    const int kinds[] = {0x0C, 0x06, 0x1D, 0x23, 0x01, 0x21, 0x18, 0x14, 0x09, 0x0B};
    std::string text;
    char line[64];
    for (int i = 0; i < kDevices; ++i) {
        std::snprintf(line, sizeof line, "device %02X %012X\n", kinds[i % 10], unsigned(0x7700 + i));
        text += line;
    }
    return text;
}

void SelectFirstDevice(int32_t h, Emulator &e) {
    std::string rom = e.Rom(kAdapter, 0);
    int16_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = int16_t(std::stoi(rom.substr(2 * size_t(i), 2), nullptr, 16));
    VXRom(h, g_state, words);
}

// Lays a 20-byte packet into each of the first pages of device 0.
void LayPackets(Emulator &e) {
    for (int p = 0; p < kPages; ++p) {
        std::vector<uint8_t> data;
        for (int i = 0; i < 20; ++i) data.push_back(uint8_t(p + i));
        e.Ok("write 0 0 0 " + std::to_string(p * kPage) + " " + serial_test::Hex(brellin_test::PacketImage(p, data)));
    }
}

void ReadPages(int32_t h) {
    uint8_t data[29];
    for (int p = 0; p < kPages; ++p) VXReadPacket(h, g_state, int16_t(p), data, sizeof data);
}

void WriteAndReadFile(int32_t h) {
    VXFormat(h, g_state);
    VXFileEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, "BNCH", 4);
    entry.extension = 1;
    uint16_t limit = 0;
    int16_t file = VXCreateFile(h, g_state, &limit, &entry);
    std::vector<uint8_t> content(2000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 13);
    VXWriteFile(h, g_state, file, content.data(), int16_t(content.size()));
    file = VXOpenFile(h, g_state, &entry);
    std::vector<uint8_t> back(content.size());
    VXReadFile(h, g_state, file, back.data(), int16_t(back.size()));
    VXCloseFile(h, g_state, uint16_t(file));
}

void Search(int32_t h) {
    for (int16_t r = VXFirst(h, g_state); r == 1; r = VXNext(h, g_state)) {
    }
}

void Measure(Emulator &e, const char *name, bool overdrive, const std::function<void()> &work) {
    e.Ok("zero 0");
    work();
    auto c = e.Counters(kAdapter);
    double uart_ms = double(c["uart_us"]) / 1000;
    double bus_ms = double(overdrive ? c["overdrive_bus_us"] + c["bus_us"] : c["bus_us"]) / 1000;
    std::printf("%-34s %9llu %8llu %11.1f %11.1f %7.3f\n", name, (unsigned long long)c["bytes"],
                (unsigned long long)c["writes"], uart_ms, bus_ms, bus_ms > 0 ? uart_ms / bus_ms : 0.0);
}

}  // namespace

int main() {
    Prepare();
    Emulator &e = Emulator::Get();
    if (!e.ready()) {
        std::fprintf(stderr, "bench_serial: %s\n", e.error().c_str());
        return 1;
    }
    brellin_test::SetSetting(brellin_test::Side::kUser, "Serial" + std::to_string(kPort), e.device(kAdapter));
    if (!e.LoadBus(kAdapter, Bus())) {
        std::fprintf(stderr, "bench_serial: %s\n", e.error().c_str());
        return 1;
    }
    LayPackets(e);
    int32_t h = VXExtendedStartSession(kPort, 2, nullptr);
    if (h <= 0) {
        std::fprintf(stderr, "bench_serial: no session on the emulated adapter (%d)\n", int(h));
        return 1;
    }
    std::printf("%-34s %9s %8s %11s %11s %7s\n", "work", "UART B", "writes", "UART ms", "bus ms", "ratio");
    Measure(e, "search of 20 devices", false, [&] { Search(h); });
    SelectFirstDevice(h, e);
    Measure(e, "64 page reads", false, [&] { ReadPages(h); });
    Measure(e, "format, 2000-byte file out and in", false, [&] { WriteAndReadFile(h); });
    VXAutoOverDrive(h, g_state, 1);
    Measure(e, "64 page reads at overdrive", true, [&] { ReadPages(h); });
    VXEndSession(h);
    std::printf("ratio: UART wire time / simulated bus time; target at normal speed <= 1.3\n");
    if (!g_own_scratch.empty()) std::filesystem::remove_all(g_own_scratch);
    return 0;
}
