// Bus files: the default bus, persistence across sessions and processes,
// the text format's round trip, malformed files, and running without files.
#include "master.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace mxtest;

namespace {

constexpr int kType = 1;

std::string BusPath(int port) {
    char path[1024];
    MxSimBusFilePath(kType, port, path, sizeof path);
    return path;
}

std::string Slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Spit(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

void SetEnv(const char *name, const char *value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// A port whose bus is not in memory, with or without a file.
void FreshPort(int port, const char *file_text) {
    ASSERT_EQ(MxSimUnload(kType, port), MXSIM_OK);
    std::remove(BusPath(port).c_str());
    if (file_text) {
        MxSimMakeDefault(kType, port);  // only to create the directory through a save
        MxSimSave(kType, port);
        MxSimUnload(kType, port);
        Spit(BusPath(port), file_text);
    }
}

std::string WithoutHeader(const std::string &text) { return text.substr(text.find('\n') + 1); }

// Port number 1 holds the EPROM devices, every other port the devices of
// other kinds, so that a program job runs on the default bus of port 1.
TEST(Files, NoFileGivesTheFixedDefaultBusAndWritesIt) {
    struct Case {
        int port;
        std::multiset<int> families;
        const char *line;
    } cases[] = {{4, {0x0C, 0x06, 0x1D, 0x23, 0x01}, "device 0C 005A0E000010 3A"},
                 {1, {0x09, 0x0B}, "device 0B 005A0E000013 D0"}};
    for (const Case &c : cases) {
        std::vector<Rom> first;
        for (int round = 0; round < 2; round++) {
            FreshPort(c.port, nullptr);
            Master m;
            m.h = VXExtendedStartSession(int16_t(c.port), kType, nullptr);
            ASSERT_GT(m.h, 0);
            std::vector<Rom> found = m.Search(0xF0);
            VXEndSession(m.h);
            std::multiset<int> families;
            for (const Rom &r : found) families.insert(r[0]);
            EXPECT_EQ(families, c.families) << "port " << c.port;
            EXPECT_NE(Slurp(BusPath(c.port)).find(c.line), std::string::npos) << "port " << c.port;
            if (round == 0)
                first = found;
            else
                EXPECT_EQ(found, first);  // the same serial numbers every time
        }
    }
}

TEST(Files, MemoryWrittenThroughTheBusSurvivesTheSessionAndIsReRead) {
    FreshPort(5, "device 0C 000000123456\n");
    Master m;
    m.h = VXExtendedStartSession(5, kType, nullptr);
    ASSERT_GT(m.h, 0);
    std::vector<Rom> found = m.Search(0xF0);
    ASSERT_EQ(found.size(), 1u);
    Rom r = found[0];
    ASSERT_EQ(m.WriteScratchpad(r, 1, 2, {0xDE, 0xAD}), kOk);
    ASSERT_EQ(m.CopyScratchpad(r, 1, 2, 2), kOk);
    VXEndSession(m.h);
    std::string text = Slurp(BusPath(5));
    EXPECT_NE(text.find("data 0040 DE AD\n"), std::string::npos) << text;

    // another program edits the file between sessions: the next session sees it
    Spit(BusPath(5), text + "alarm\n");
    m.h = VXExtendedStartSession(5, kType, nullptr);
    ASSERT_GT(m.h, 0);
    EXPECT_EQ(m.Search(0xEC).size(), 1u);
    Bytes out;
    ASSERT_EQ(m.ReadMemory(r, 1, 2, 3, out), kOk);
    EXPECT_EQ(out, Bytes({0xDE, 0xAD, 0xFF}));
    VXEndSession(m.h);

    // and so does a program that starts from nothing
    ASSERT_EQ(MxSimUnload(kType, 5), MXSIM_OK);
    uint8_t mem[2];
    ASSERT_EQ(MxSimReadMem(kType, 5, 0, MXSIM_SPACE_DATA, 64, mem, 2), 2);
    EXPECT_EQ(mem[0], 0xDE);
    EXPECT_EQ(mem[1], 0xAD);
}

TEST(Files, DescriptionRoundTripsThroughText) {
    const char *text =
        "device 0B 0000000000A1\n"
        "alarm\n"
        "data 0020 01 02 03\n"
        "status 0100 F9\n"
        "device 1D 0000000000A2 00\n"
        "detached\n"
        "counter 3 17\n"
        "protect 5\n";
    ASSERT_EQ(MxSimLoadText(kType, 6, text), MXSIM_OK);
    char out[8192];
    int n = MxSimSaveText(kType, 6, out, sizeof out);
    ASSERT_GT(n, 0);
    ASSERT_EQ(MxSimLoadText(kType, 7, out), MXSIM_OK);
    char again[8192];
    MxSimSaveText(kType, 7, again, sizeof again);
    EXPECT_EQ(WithoutHeader(again), WithoutHeader(out));
    uint8_t rom[8];
    MxSimGetRom(kType, 7, 1, rom);
    EXPECT_EQ(rom[7], 0x00);  // a CRC given in the file is kept, even a wrong one
    uint8_t b[3];
    MxSimReadMem(kType, 7, 0, MXSIM_SPACE_DATA, 0x20, b, 3);
    EXPECT_EQ(b[2], 0x03);
}

TEST(Files, MalformedFileFailsTheSessionNamingFileAndLine) {
    struct Case {
        const char *text;
        int line;
    } cases[] = {
        {"data 0000 11\n", 1},                                // before any device
        {"device 0C 12\n\nbogus line\n", 3},                  // unknown keyword
        {"device ZZ 12\n", 1},                                // bad family
        {"# fine\ndevice 06 1\ndata 0200 11\n", 3},           // beyond memory
        {"device 06 1\ndata 0000 1G\n", 2},                   // bad byte
        {"device 09 1\nstatus 0008 00\n", 2},                 // beyond status memory
        {"device 0C 1\ncounter 1 5\n", 2},                    // no counters on this type
        {"device 0C 1234567890ABC\n", 1},                     // serial too long
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FreshPort(8, c.text);
        testing::internal::CaptureStderr();
        int32_t h = VXExtendedStartSession(8, kType, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(h, 0);
        EXPECT_NE(err.find("bus-1-8.txt:" + std::to_string(c.line) + ":"), std::string::npos) << err;
        EXPECT_EQ(VXValidSession(h), 0);
    }
    MxSimUnload(kType, 8);
    std::remove(BusPath(8).c_str());
}

TEST(Files, PersistenceOffUsesTheDefaultBusWithoutFiles) {
    FreshPort(9, nullptr);
    SetEnv("MXSIM_PERSIST", "0");
    int32_t h = VXExtendedStartSession(9, kType, nullptr);
    SetEnv("MXSIM_PERSIST", "1");
    ASSERT_GT(h, 0);
    EXPECT_EQ(MxSimDeviceCount(kType, 9), 5);  // the default bus of a port other than 1
    VXEndSession(h);
    EXPECT_EQ(std::ifstream(BusPath(9)).good(), false);
}

// A device taken off a bus that a session holds in memory, through the
// control file another process writes: it leaves at the next reset, stays
// off (the bus file says so) and comes back with attach.
TEST(Files, ControlFileDetachesAndAttachesAtTheNextReset) {
    FreshPort(11, "device 0C 00000000BEEF\ndevice 06 00000000CAFE\n");
    std::string control = BusPath(11) + ".control";
    std::remove(control.c_str());
    SetEnv("MXSIM_CONTROL", control.c_str());
    Master m;
    m.h = VXExtendedStartSession(11, kType, nullptr);
    ASSERT_GT(m.h, 0);
    std::vector<Rom> found = m.Search(0xF0);
    ASSERT_EQ(found.size(), 2u);
    auto hex = [](const Rom &rom) {
        char text[17];
        for (int i = 0; i < 8; i++) std::snprintf(text + 2 * i, 3, "%02X", rom[i]);
        return std::string(text);
    };
    const Rom gone = found[0][0] == 0x0C ? found[0] : found[1];
    Spit(control, "# taken off by the test\ndetach " + hex(gone) + "\ndetach 0000000000000000\nnonsense\n");
    std::vector<Rom> left = m.Search(0xF0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0][0], 0x06);
    EXPECT_NE(Slurp(BusPath(11)).find("detached"), std::string::npos);
    EXPECT_EQ(m.Search(0xF0).size(), 1u);  // the same text is not carried out again
    Spit(control, "attach " + hex(gone) + "\n");
    EXPECT_EQ(m.Search(0xF0).size(), 2u);
    VXEndSession(m.h);
    SetEnv("MXSIM_CONTROL", "");
    std::remove(control.c_str());
    std::remove(BusPath(11).c_str());
}

// Run as two ctest entries, one process each, sharing one bus directory.
TEST(CrossProcess, DISABLED_Write) {
    FreshPort(10, "device 23 00000000C0DE\n");
    Master m;
    m.h = VXExtendedStartSession(10, kType, nullptr);
    ASSERT_GT(m.h, 0);
    std::vector<Rom> found = m.Search(0xF0);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(m.WriteScratchpad(found[0], 7, 1, {0x12, 0x34, 0x56}), kOk);
    ASSERT_EQ(m.CopyScratchpad(found[0], 7, 1, 3), kOk);
    VXEndSession(m.h);
}

TEST(CrossProcess, DISABLED_Read) {
    Master m;
    m.h = VXExtendedStartSession(10, kType, nullptr);
    ASSERT_GT(m.h, 0);
    std::vector<Rom> found = m.Search(0xF0);
    ASSERT_EQ(found.size(), 1u);
    Bytes out;
    ASSERT_EQ(m.ReadMemory(found[0], 7, 1, 4, out), kOk);
    EXPECT_EQ(out, Bytes({0x12, 0x34, 0x56, 0xFF}));
    VXEndSession(m.h);
}

}  // namespace
