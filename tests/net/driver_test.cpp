// Failures a sub-driver reports, seen through the network functions: the
// frame's recording sub-drivers answer what the test sets and record every
// call, so a refused call can be shown to leave the bus alone.
#include "brellin.h"
#include "recording_driver.h"
#include "test_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace brellin_test;

namespace {

// Each test holds its own handle on a sub-driver library to set answers and read back what was
// called, and opens a session on the port type whose TYPE setting names that same library. A call
// through the session therefore meets the answers just set, and the test compares its return code
// with the recorded calls. The settings must be in place before a session starts, which the global
// environment takes care of.
constexpr int kMinimal = 13;  // the required entries only: every network entry is the library's
constexpr int kFull = 14;     // also exports VXRom, VXAccess, VXFirst and the speed entries
constexpr int kStream = 15;   // its own VXBlockStream reports what the test sets

class DriverEnvironment : public ::testing::Environment {
public:
    // The number ending each key must equal the matching constant above, since sessions are opened
    // by that number. Clearing first keeps leftover settings from mixing in.
    void SetUp() override {
        ClearSettings();
        SetSetting(Side::kUser, "TYPE13", BRELLIN_TEST_LIB("rec_min"));
        SetSetting(Side::kUser, "TYPE14", BRELLIN_TEST_LIB("rec_full"));
        SetSetting(Side::kUser, "TYPE15", BRELLIN_TEST_LIB("stream_driver"));
    }
    void TearDown() override { ClearSettings(); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. Initialising at
// namespace scope registers it before the tests run.
const auto *const g_environment = ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

struct Call {
    const char *name;
    std::function<int16_t(int32_t, void *)> run;
};

// Calls expected to return -1 on a port that is not ready and -200 on an invalid session. The
// lambdas fix any extra arguments so one loop can run them all. VXRom is left out because it still
// answers 1 when the port is not ready.
const std::vector<Call> &BusCalls() {
    static const std::vector<Call> calls = {
        {"VXFirst", [](int32_t h, void *s) { return VXFirst(h, s); }},
        {"VXNext", [](int32_t h, void *s) { return VXNext(h, s); }},
        {"VXFirstAlarm", [](int32_t h, void *s) { return VXFirstAlarm(h, s); }},
        {"VXNextAlarm", [](int32_t h, void *s) { return VXNextAlarm(h, s); }},
        {"VXSearch", [](int32_t h, void *s) { return VXSearch(h, s, 1, 1, 0xF0); }},
        {"VXFamilySearchSetup", [](int32_t h, void *s) { return VXFamilySearchSetup(h, s, 0x10); }},
        {"VXSkipFamily", [](int32_t h, void *s) { return VXSkipFamily(h, s); }},
        {"VXAccess", [](int32_t h, void *s) { return VXAccess(h, s); }},
        {"VXOverAccess", [](int32_t h, void *s) { return VXOverAccess(h, s); }},
        {"VXStrongAccess", [](int32_t h, void *s) { return VXStrongAccess(h, s); }},
        {"VXStrongAlarmAccess", [](int32_t h, void *s) { return VXStrongAlarmAccess(h, s); }},
        {"VXAutoOverDrive", [](int32_t h, void *s) { return VXAutoOverDrive(h, s, 1); }},
    };
    return calls;
}

// Matches by substring: "Byte(69);" counts as traffic, while "Valid;PortSetup;Valid;" does not. A
// log entry containing none of the three words goes unnoticed.
bool TouchedTheBus(const std::string &log) {
    return log.find("Reset") != std::string::npos || log.find("Byte") != std::string::npos ||
           log.find("Bit") != std::string::npos;
}

TEST(DriverFailures, PortNotReadyIsMinus1WithoutBusTraffic) {
    RecordingDriver driver(BRELLIN_TEST_LIB("rec_min"));
    ASSERT_NE(driver.lib, nullptr);
    int32_t h = VXExtendedStartSession(0, kMinimal, nullptr);
    ASSERT_GT(h, 0);
    driver.Healthy();
    driver.set_port_ready(0);
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    for (const Call &call : BusCalls()) {
        SCOPED_TRACE(call.name);
        // Emptied for each call, so traffic is blamed on the call named in the trace.
        driver.clear();
        EXPECT_EQ(call.run(h, state.data()), -1);
        EXPECT_FALSE(TouchedTheBus(driver.Log())) << driver.Log();
    }
    int16_t rom[8] = {0};
    EXPECT_EQ(VXRom(h, state.data(), rom), 1) << "VXRom has no port check";

    // The port answers normally again, leaving the invalid session as the only cause of -200.
    driver.Healthy();
    driver.set_valid(0);
    for (const Call &call : BusCalls()) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.run(h, state.data()), -200);
    }
    EXPECT_EQ(VXRom(h, state.data(), rom), -200);
    driver.Healthy();
}

TEST(DriverFailures, OverAccessRetriesFourResetsAndStopsThere) {
    RecordingDriver driver(BRELLIN_TEST_LIB("rec_min"));
    ASSERT_NE(driver.lib, nullptr);
    int32_t h = VXExtendedStartSession(1, kMinimal, nullptr);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    driver.Healthy();
    driver.set_reset(3);
    EXPECT_EQ(VXOverAccess(h, state.data()), 0);
    // Four resets in all, not one plus four retries, and no byte is sent when none succeeds.
    EXPECT_EQ(driver.Take(), "Valid;PortSetup;Valid;Reset;Reset;Reset;Reset;");
    // Without VXMoxenCom the overdrive cannot be set: not selected.
    driver.Healthy();
    EXPECT_EQ(VXOverAccess(h, state.data()), 0);
    // The first reset succeeds, so there is no retry; the failed speed change ends the access
    // before any ROM byte goes out.
    EXPECT_EQ(driver.Take(), "Valid;PortSetup;Valid;Reset;Byte(69);");
    driver.Healthy();
}

TEST(DriverFailures, UnreadableRomNumberIsMinus9) {
    RecordingDriver driver(BRELLIN_TEST_LIB("rec_full"));
    ASSERT_NE(driver.lib, nullptr);
    int32_t h = VXExtendedStartSession(0, kFull, nullptr);
    ASSERT_GT(h, 0);
    driver.Healthy();
    const uint8_t rom[8] = {0x0C, 1, 2, 3, 4, 5, 6, 7};
    driver.set_rom(rom, 0);  // the sub-driver's VXRom answers 0
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    EXPECT_EQ(VXOverAccess(h, state.data()), -9);
    EXPECT_EQ(VXStrongAccess(h, state.data()), -9);
    EXPECT_EQ(VXStrongAlarmAccess(h, state.data()), -9);
    // The log is not cleared between the three calls, so this one check covers them all.
    EXPECT_FALSE(TouchedTheBus(driver.Log())) << driver.Log();
    driver.set_rom(rom, 1);
    driver.Healthy();
}

TEST(DriverFailures, IncompleteRomTransferOfOverAccessIsMinus17AtOverdrive) {
    void *lib = LoadLib(BRELLIN_TEST_LIB("stream_driver"));
    ASSERT_NE(lib, nullptr);
    auto set_result = reinterpret_cast<void (*)(int)>(Sym(lib, "StreamSetResult"));
    auto speed = reinterpret_cast<int (*)()>(Sym(lib, "StreamSpeed"));
    auto calls = reinterpret_cast<int (*)()>(Sym(lib, "StreamCalls"));
    int32_t h = VXExtendedStartSession(0, kStream, nullptr);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    int16_t rom[8] = {0x0C, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(VXRom(h, state.data(), rom), 1);

    // The test compares against the count so far, so calls made earlier do not matter.
    int before = calls();
    // 7 falls short of the eight ROM bytes, which makes the access return -17.
    set_result(7);
    EXPECT_EQ(VXOverAccess(h, state.data()), -17);
    EXPECT_EQ(calls(), before + 1) << "the sub-driver's VXBlockStream carries the ROM bytes";
    EXPECT_EQ(speed(), 1) << "the bus stays at overdrive";
    // With -1 set, the same access succeeds, showing that the short count alone caused the
    // failure.
    set_result(-1);
    EXPECT_EQ(VXOverAccess(h, state.data()), 1);
    FreeLib(lib);
}

}  // namespace
