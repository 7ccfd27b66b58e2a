// The search trace of the debug log. The level is read when the library is
// attached to the process, so this test loads the library at run time after
// writing the settings, and reads the log after releasing it.
#include "dynlib.h"
#include "moxensim.h"
#include "test_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace brellin_test;
namespace fs = std::filesystem;

namespace {

constexpr int kPortType = 1;  // the simulated bus
constexpr int kPort = 3;

std::string Scratch() {
    const char *dir = std::getenv("BRELLIN_TEST_SCRATCH");
    std::string s = dir ? dir : "scratch";
    fs::create_directories(s);
    return s;
}

// Lines end in CR LF on Windows.
std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text, raw = ss.str();
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    return text;
}

std::string Hex(const char *format, unsigned value) {
    char b[16];
    std::snprintf(b, sizeof b, format, value);
    return b;
}

using StartFn = int32_t (*)(int16_t, int16_t, void *);
using StateFn = int16_t (*)(int32_t, void *);
using EndFn = int16_t (*)(int32_t);

TEST(SearchTrace, OneLinePerPassThatReachesItsResultAndOnePerDeviceFound) {
    ClearSettings();
    std::string log_path = Scratch() + "/search.log";
    fs::remove(log_path);
    SetSetting(Side::kUser, "DebugLevel", "2");
    SetSetting(Side::kUser, "DebugFile", log_path);

    // Two devices that first differ at bit position 2: 0x0C takes the 0 branch.
    ASSERT_EQ(MxSimReset(kPortType, kPort), MXSIM_OK);
    uint8_t a[8] = {0x0C, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0};
    uint8_t b[8] = {0x0E, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0};
    int ia = -1, ib = -1;
    ASSERT_EQ(MxSimAddDevice(kPortType, kPort, b, MXSIM_ROM_SET_CRC, &ib), MXSIM_OK);
    ASSERT_EQ(MxSimAddDevice(kPortType, kPort, a, MXSIM_ROM_SET_CRC, &ia), MXSIM_OK);
    MxSimGetRom(kPortType, kPort, ia, a);
    MxSimGetRom(kPortType, kPort, ib, b);

    void *lib = LoadLib(BRELLIN_TEST_LIB("Brellin64"));
    ASSERT_NE(lib, nullptr);
    auto start = reinterpret_cast<StartFn>(Sym(lib, "VXExtendedStartSession"));
    auto first = reinterpret_cast<StateFn>(Sym(lib, "VXFirst"));
    auto next = reinterpret_cast<StateFn>(Sym(lib, "VXNext"));
    auto first_alarm = reinterpret_cast<StateFn>(Sym(lib, "VXFirstAlarm"));
    auto end = reinterpret_cast<EndFn>(Sym(lib, "VXEndSession"));
    std::vector<uint8_t> state(2500, 0);
    int32_t h = start(kPort, kPortType, nullptr);
    ASSERT_GT(h, 0);
    EXPECT_EQ(first(h, state.data()), 1);
    EXPECT_EQ(next(h, state.data()), 1);
    EXPECT_EQ(next(h, state.data()), 0);        // closes the round: a line, no device
    EXPECT_EQ(first_alarm(h, state.data()), 0);  // nobody in alarm: a failed pass
    ASSERT_EQ(MxSimRemoveDevice(kPortType, kPort, ia), MXSIM_OK);
    ASSERT_EQ(MxSimRemoveDevice(kPortType, kPort, ib), MXSIM_OK);
    EXPECT_EQ(first(h, state.data()), 0);  // no presence: ends before the result step, no line
    end(h);
    FreeLib(lib);
    ClearSettings();

    auto pass = [&](const char *rest) { return "__Brellin32_" + Hex("%04X", unsigned(h)) + "_Search>> " + rest + "\n"; };
    auto found = [](const uint8_t *rom) {
        std::string s = "  found device: ";
        for (int i = 0; i < 8; ++i) s += Hex("%02X ", rom[i]);
        return s + "\n";
    };
    std::string expected = pass("reset 1, cmd F0, ld 2, lf 2, last 0") + found(a) +
                           pass("reset 1, cmd F0, ld 0, lf 0, last 1") + found(b) +
                           pass("reset 1, cmd F0, ld 0, lf 0, last 0") + pass("reset 1, cmd EC, ld 0, lf 0, last 0");
    std::string log = ReadText(log_path);
    size_t at = log.find("__Brellin32_");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at), expected);
}

}  // namespace
