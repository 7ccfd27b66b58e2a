// The serial adapter (port type 2) under the whole library, against emulated
// adapters: the emulator plays the wire on a pseudo-terminal and answers
// with the simulator's devices. Settings Serial<N> name the emulator's
// devices (its COM names under Wine).
#include "brellin.h"
#include "emulator_link.h"
#include "harness.h"
#include "hex_text.h"
#include "packet_image.h"
#include "test_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using brellin_test::Side;
using brellin_test::PacketImage;
using serial_test::Emulator;
using serial_test::Hex;
using tool_test::Result;

constexpr int kSerialType = 2;
constexpr int kPage = 32;

// Ports and the adapters behind them.
constexpr int kStackPort = 3, kStackAdapter = 0;
constexpr int kFaultPort = 4, kFaultAdapter = 1;
constexpr int kMissingPort = 6;
constexpr int kUnsetPort = 11;  // no setting: the default device name

constexpr int kRelaxedMarginMs = 1000;
constexpr int kShortMarginMs = 20;

std::string SettingName(int port) { return "Serial" + std::to_string(port); }
std::string PortArg(int port) { return "2:" + std::to_string(port); }

// A bus of devices of the families given, with serial numbers 1, 2, ...
std::string BusOf(const std::vector<int> &families) {
    std::string text;
    char line[64];
    for (size_t i = 0; i < families.size(); ++i) {
        std::snprintf(line, sizeof line, "device %02X %012X\n", families[i], unsigned(0x5100 + i));
        text += line;
    }
    return text;
}

class SerialTest : public ::testing::Test {
protected:
    Emulator &emulator = Emulator::Get();
    std::vector<uint8_t> state = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);
    std::vector<int32_t> sessions;

    void SetUp() override {
        ASSERT_TRUE(emulator.ready()) << emulator.error();
        // Each test works in a fresh folder of its own below the scratch folder.
        const char *scratch = std::getenv("BRELLIN_TEST_SCRATCH");
        ASSERT_NE(scratch, nullptr);
        fs::path folder = fs::path(scratch) / "tests" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::current_path(folder);
        brellin_test::ClearSettings();
        Use(kStackPort, kStackAdapter);
        Use(kFaultPort, kFaultAdapter);
        // A generous margin on every echo, so that a busy machine never
        // fails an exchange; the tests of a missing echo set short ones.
        Margin(kRelaxedMarginMs);
        for (int k = 0; k < serial_test::kAdapters; ++k) {
            ASSERT_TRUE(emulator.Ok("clear " + std::to_string(k))) << emulator.error();
            ASSERT_TRUE(emulator.Ok("zero " + std::to_string(k))) << emulator.error();
        }
    }
    void TearDown() override {
        for (int32_t h : sessions) VXEndSession(h);
        brellin_test::ClearSettings();
    }

    void Margin(int ms) { brellin_test::SetSetting(Side::kUser, "SerialTimeout", std::to_string(ms)); }
    void Use(int port, int adapter) { brellin_test::SetSetting(Side::kUser, SettingName(port), emulator.device(adapter)); }
    void Load(int adapter, const std::string &bus) { ASSERT_TRUE(emulator.LoadBus(adapter, bus)) << emulator.error(); }

    void *St() { return state.data(); }

    int32_t Start(int port) {
        int32_t h = VXExtendedStartSession(int16_t(port), kSerialType, nullptr);
        if (h > 0) sessions.push_back(h);
        return h;
    }
    void End(int32_t h) {
        VXEndSession(h);
        sessions.erase(std::remove(sessions.begin(), sessions.end(), h), sessions.end());
    }

    // The current device's ROM number as hex text.
    std::string CurrentRom(int32_t h) {
        int16_t rom[8] = {0};
        VXRom(h, St(), rom);
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(rom[i]);
        return Hex(bytes, 8);
    }
    // Every device a search finds.
    std::set<std::string> Search(int32_t h) {
        std::set<std::string> found;
        for (int16_t r = VXFirst(h, St()); r == 1 && found.size() < 100; r = VXNext(h, St()))
            found.insert(CurrentRom(h));
        return found;
    }
    std::set<std::string> BusRoms(int adapter, int count) {
        std::set<std::string> roms;
        for (int i = 0; i < count; ++i) roms.insert(emulator.Rom(adapter, i));
        return roms;
    }
    void Select(int32_t h, const std::string &rom_hex) {
        int16_t words[8];
        for (int i = 0; i < 8; ++i) words[i] = int16_t(std::stoi(rom_hex.substr(2 * size_t(i), 2), nullptr, 16));
        ASSERT_EQ(VXRom(h, St(), words), 1);
    }
    // Writes data as the packet of a page and reads it back.
    void RoundTrip(int32_t h, int page, const std::vector<uint8_t> &data) {
        std::vector<uint8_t> sent = data;
        int16_t n = int16_t(data.size());
        ASSERT_EQ(VXWritePacket(h, St(), int16_t(page), sent.data(), n), n);
        uint8_t back[29] = {0};
        ASSERT_EQ(VXReadPacket(h, St(), int16_t(page), back, 29), n);
        EXPECT_EQ(std::vector<uint8_t>(back, back + n), data);
    }
    uint64_t Counter(int adapter, const std::string &name) { return emulator.Counters(adapter)[name]; }
    Result Tool(int port, const std::vector<std::string> &args) {
        std::vector<std::string> all = {"--port", PortArg(port)};
        all.insert(all.end(), args.begin(), args.end());
        return tool_test::Tool(all, false);
    }
};

// ------------------------------------------------------------------- search

TEST_F(SerialTest, SearchFindsOneTwoAndTwentyDevices) {
    const int kinds[] = {0x0C, 0x06, 0x1D, 0x23, 0x01, 0x21, 0x18, 0x14, 0x09, 0x0B};
    for (int count : {1, 2, 20}) {
        std::vector<int> families;
        for (int i = 0; i < count; ++i) families.push_back(kinds[i % 10]);
        Load(kStackAdapter, BusOf(families));
        int32_t h = Start(kStackPort);
        ASSERT_GT(h, 0);
        EXPECT_EQ(Search(h), BusRoms(kStackAdapter, count)) << count << " devices";
        End(h);
    }
}

TEST_F(SerialTest, AlarmSearchFindsOnlyTheDeviceInAlarm) {
    Load(kStackAdapter, BusOf({0x0C, 0x06, 0x1D}));
    ASSERT_TRUE(emulator.Ok("alarm 0 1 1")) << emulator.error();
    int32_t h = Start(kStackPort);
    ASSERT_GT(h, 0);
    ASSERT_EQ(VXFirstAlarm(h, St()), 1);
    EXPECT_EQ(CurrentRom(h), emulator.Rom(kStackAdapter, 1));
    EXPECT_EQ(VXNextAlarm(h, St()), 0);
}

// ------------------------------------------------------------------ packets

// Every directly writable memory type, the holds of the copies (types 5 and
// 7) included: on a serial adapter a hold is the line left idle.
TEST_F(SerialTest, PacketsRoundTripOnEveryDirectlyWritableMemoryType) {
    struct Case {
        int family, memory_type, page;
    };
    const Case cases[] = {{0x06, 1, 3}, {0x14, 5, 0}, {0x1D, 6, 2}, {0x23, 7, 5}, {0x21, 8, 1}, {0x18, 10, 4}};
    std::vector<int> families;
    for (const Case &c : cases) families.push_back(c.family);
    Load(kStackAdapter, BusOf(families));
    int32_t h = Start(kStackPort);
    ASSERT_GT(h, 0);
    for (size_t i = 0; i < families.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("memory type " + std::to_string(c.memory_type));
        Select(h, emulator.Rom(kStackAdapter, int(i)));
        std::vector<uint8_t> data;
        for (int k = 0; k < 21; ++k) data.push_back(uint8_t(0x30 + 7 * k + c.memory_type));
        RoundTrip(h, c.page, data);
        std::vector<uint8_t> image = PacketImage(c.page, data);
        EXPECT_EQ(emulator.Read(kStackAdapter, int(i), 0, c.page * kPage, int(image.size())), image);
    }
}

// A page read is a reset at 9600 baud and one block at 115200; each further
// page of a file's chain is one block more, the device streaming on.
TEST_F(SerialTest, PageReadsCostOneResetAndOneBlock) {
    Load(kStackAdapter, BusOf({0x0C}));
    std::string text;
    for (int i = 0; i < 100; ++i) text += char('a' + i % 26);  // four pages
    tool_test::WriteText("four.txt", text);
    ASSERT_EQ(Tool(kStackPort, {"format"}).status, 0);
    Result put = Tool(kStackPort, {"put", "four.txt", "FOUR.1"});
    ASSERT_EQ(put.status, 0) << put.err;

    int32_t h = Start(kStackPort);
    ASSERT_GT(h, 0);
    Select(h, emulator.Rom(kStackAdapter, 0));
    ASSERT_TRUE(emulator.Ok("zero 0"));
    uint8_t page[29];
    ASSERT_GE(VXReadPacket(h, St(), 0, page, 29), 0);
    auto one = emulator.Counters(kStackAdapter);
    EXPECT_EQ(one["writes"], 2u);
    EXPECT_EQ(one["writes_at_9600"], 1u);
    EXPECT_EQ(one["writes_at_115200"], 1u);
    // Ten bit times per UART byte against the simulator's bus time.
    EXPECT_LE(one["uart_us"] * 10, one["bus_us"] * 13) << "wire time at most 1.3 times the bus time";

    VXFileEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, "FOUR", 4);
    entry.extension = 1;
    int16_t file = VXOpenFile(h, St(), &entry);
    ASSERT_GE(file, 0);
    ASSERT_TRUE(emulator.Ok("zero 0"));
    std::vector<uint8_t> back(200);
    ASSERT_EQ(VXReadFile(h, St(), file, back.data(), int16_t(back.size())), int16_t(text.size()));
    EXPECT_EQ(std::string(back.begin(), back.begin() + long(text.size())), text);
    auto chain = emulator.Counters(kStackAdapter);
    EXPECT_LE(chain["writes"], 2u + 3u) << "first page 2 writes, three continued pages 1 each";
    EXPECT_LE(chain["writes_at_9600"], 1u);
}

// A block transfer of any length is one write and one read.
TEST_F(SerialTest, BlockTransfersAreOneExchangeEach) {
    Load(kStackAdapter, BusOf({0x0C}));
    std::vector<uint8_t> memory(1020);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 7 + 3);
    std::string hex = Hex(memory.data(), memory.size());
    ASSERT_TRUE(emulator.Ok("write 0 0 0 0 " + hex)) << emulator.error();
    int32_t h = Start(kStackPort);
    ASSERT_GT(h, 0);

    // Skip ROM, read memory from address 0, then 1020 bytes streamed.
    std::vector<uint8_t> block(BRELLIN_BLOCK_MAX, 0xFF);
    block[0] = 0xCC;
    block[1] = 0xF0;
    block[2] = 0x00;
    block[3] = 0x00;
    ASSERT_TRUE(emulator.Ok("zero 0"));
    ASSERT_EQ(VXBlockIO(h, block.data(), BRELLIN_BLOCK_MAX), BRELLIN_BLOCK_MAX);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 4, block.end()), memory);
    EXPECT_EQ(Counter(kStackAdapter, "writes_at_9600"), 1u);
    EXPECT_EQ(Counter(kStackAdapter, "bytes"), 1u + 8u * BRELLIN_BLOCK_MAX);

    std::vector<uint8_t> big(BRELLIN_BLOCK_MAX + 1, 0xFF);
    EXPECT_EQ(VXBlockIO(h, big.data(), int16_t(big.size())), BR_NOT_IN_USE);
    EXPECT_EQ(VXBlockStream(h, big.data(), int16_t(big.size())), BR_NOT_IN_USE);
    EXPECT_EQ(VXBlockStream(h, big.data(), -5), -5);
    ASSERT_TRUE(emulator.Ok("zero 0"));
    EXPECT_EQ(VXBlockIO(h, big.data(), 0), 0);  // the reset alone
    EXPECT_EQ(Counter(kStackAdapter, "resets"), 1u);
    EXPECT_EQ(Counter(kStackAdapter, "slots"), 0u);
}

// ------------------------------------------------------------------- speeds

TEST_F(SerialTest, OverdriveRunsAtTheOverdriveRate) {
    Load(kStackAdapter, BusOf({0x0C}));
    int32_t h = Start(kStackPort);
    ASSERT_GT(h, 0);
    Select(h, emulator.Rom(kStackAdapter, 0));
    ASSERT_EQ(VXAutoOverDrive(h, St(), 1), 1);
    RoundTrip(h, 7, {'f', 'a', 's', 't'});
    EXPECT_EQ(VXMoxenCom(h, 1, 0), 1);
    auto c = emulator.Counters(kStackAdapter);
    EXPECT_GT(c["overdrive_slots"], 0u);
    EXPECT_GT(c["overdrive_resets"], 0u);
    EXPECT_GT(c["writes_at_1000000"], 0u);
    EXPECT_EQ(c["garbage"], 0u);
}

// An adapter whose chip cannot make the overdrive rate (its bytes get no
// echo): the bus goes back to normal speed, overdrive is refused from then
// on, and the library carries on at normal speed.
TEST_F(SerialTest, RefusedOverdriveRateKeepsTheBusAtNormalSpeed) {
    Load(kStackAdapter, BusOf({0x0C}));
    Margin(kShortMarginMs);  // the refused bytes wait for their bound once
    ASSERT_TRUE(emulator.Ok("fault 0 refuse 1000000"));
    int32_t h = Start(kStackPort);
    ASSERT_GT(h, 0);
    Select(h, emulator.Rom(kStackAdapter, 0));
    ASSERT_EQ(VXAutoOverDrive(h, St(), 1), 1);
    RoundTrip(h, 7, {'s', 'l', 'o', 'w'});
    EXPECT_EQ(VXMoxenCom(h, 1, 0), 0);
    EXPECT_LT(VXMoxenCom(h, 0, 1), 0);
    EXPECT_EQ(VXMoxenCom(h, 1, 0), 0);
    char description[200] = {0};
    ASSERT_EQ(VXGetAdapterSpec(h, description), 1);
    EXPECT_NE(std::string(description).find("overdrive off"), std::string::npos) << description;
    EXPECT_EQ(Counter(kStackAdapter, "overdrive_slots"), 0u);
    End(h);

    ASSERT_TRUE(emulator.Ok("clear 0"));
    h = Start(kStackPort);
    ASSERT_GT(h, 0);
    EXPECT_EQ(VXMoxenCom(h, 0, 1), 1) << "a port opened anew tries the rate again";
}

// ------------------------------------------------------------- file system

TEST_F(SerialTest, FileSystemThroughTheToolIsByteExact) {
    Load(kStackAdapter, BusOf({0x0C, 0x06}));
    std::string blob;
    for (int i = 0; i < 3000; ++i) blob += char((i * 37 + i / 256) & 0xFF);
    tool_test::WriteText("blob.bin", blob);
    tool_test::WriteText("note.txt", "kept on a serial port\n");
    const std::vector<std::vector<std::string>> steps = {
        {"--device", "0C", "format"},
        {"--device", "0C", "mkdir", "DATA"},
        {"--device", "0C", "put", "blob.bin", "DATA/BLOB.7"},
        {"--device", "0C", "put", "note.txt", "NOTE.1"},
    };
    for (const auto &step : steps) {
        Result r = Tool(kStackPort, step);
        ASSERT_EQ(r.status, 0) << step.back() << ": " << r.err;
    }
    Result tree = Tool(kStackPort, {"--device", "0C", "tree"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("DATA/"), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("BLOB.7 (3000 bytes)"), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("NOTE.1 (22 bytes)"), std::string::npos) << tree.out;
    Result get = Tool(kStackPort, {"--device", "0C", "get", "DATA/BLOB.7", "back.bin"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(tool_test::ReadText("back.bin"), blob);
    Result cat = Tool(kStackPort, {"--device", "0C", "cat", "NOTE.1"});
    EXPECT_EQ(cat.raw, "kept on a serial port\n");
}

// A serial adapter has no programming pulse: a program job fails with the
// pulse's code and the EPROM keeps every bit.
TEST_F(SerialTest, EpromProgrammingIsRefusedAndNothingIsWritten) {
    Load(kStackAdapter, BusOf({0x0B}));
    Result r = Tool(kStackPort, {"format"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("vxser: " + emulator.device(kStackAdapter) + ": a serial adapter cannot make the "
                         "programming pulse"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(emulator.Read(kStackAdapter, 0, 0, 0, kPage), std::vector<uint8_t>(kPage, 0xFF));
    EXPECT_EQ(emulator.Read(kStackAdapter, 0, 1, 0, 0x48), std::vector<uint8_t>(0x48, 0xFF));

    int32_t h = Start(kStackPort);
    ASSERT_GT(h, 0);
    EXPECT_EQ(VXProgramPulse(h), BR_NOT_ALLOWED);
}

// ----------------------------------------------------------------- sessions

TEST_F(SerialTest, SessionsShareTheirPortAndDescribeIt) {
    Load(kStackAdapter, BusOf({0x0C}));
    int32_t a = Start(kStackPort), b = Start(kStackPort);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a & 0xFF, (kSerialType << 4) | kStackPort);
    EXPECT_EQ(VXValidSession(a), 1);
    char description[200] = {0};
    ASSERT_EQ(VXGetAdapterSpec(a, description), 1);
    EXPECT_NE(std::string(description).find(emulator.device(kStackAdapter)), std::string::npos) << description;
    EXPECT_NE(std::string(description).find("115200 baud"), std::string::npos) << description;
    End(a);
    EXPECT_EQ(VXValidSession(a), 0);
    EXPECT_EQ(Search(b).size(), 1u) << "the port stays open for the other session";
    char version[256] = {0};
    EXPECT_EQ(VXGetTypeVersion(kSerialType, version), 1);
    EXPECT_NE(std::string(version).find("serial"), std::string::npos) << version;
    int32_t c = VXStartSession(int16_t(0x20 | kStackPort));
    ASSERT_GT(c, 0);
    sessions.push_back(c);
    EXPECT_EQ(c & 0xFF, (kSerialType << 4) | kStackPort);
}

TEST_F(SerialTest, AMissingDeviceFailsTheSessionStartAndIsNamed) {
#if defined(_WIN32)
    const std::string missing = "COM99";
#else
    const std::string missing = "/dev/no-such-serial-port";
#endif
    brellin_test::SetSetting(Side::kUser, SettingName(kMissingPort), missing);
    EXPECT_EQ(Start(kMissingPort), BR_DRIVER);
    EXPECT_EQ(VXStartSession(int16_t(0x20 | kMissingPort)), BR_DRIVER);
    Result r = Tool(kMissingPort, {"devices"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vxser: " + missing + ": cannot open: "), std::string::npos) << r.err;
}

// Without a setting port N is /dev/ttyUSB<N> on Linux, COM<N+1> on Windows.
TEST_F(SerialTest, WithoutASettingThePortNumberNamesTheDevice) {
#if defined(_WIN32)
    const int port = serial_test::kComBase - 1;  // COM14: adapter 0
    Load(kStackAdapter, BusOf({0x0C, 0x06}));
    int32_t h = Start(port);
    ASSERT_GT(h, 0);
    EXPECT_EQ(Search(h), BusRoms(kStackAdapter, 2));
    End(h);
    Result r = Tool(kUnsetPort, {"devices"});
    EXPECT_NE(r.err.find("vxser: COM12: "), std::string::npos) << r.err;
#else
    Result r = Tool(kUnsetPort, {"devices"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vxser: /dev/ttyUSB11: "), std::string::npos) << r.err;
#endif
}

TEST_F(SerialTest, AStrongPullUpNeedsALineThePortHas) {
    Load(kStackAdapter, BusOf({0x0C}));
    brellin_test::SetSetting(Side::kUser, SettingName(kStackPort) + "PullUp", "sideways");
    EXPECT_EQ(Start(kStackPort), BR_DRIVER);
    // A pseudo-terminal has no modem lines: the session says so rather than
    // holding without the pull-up it was asked for.
    brellin_test::SetSetting(Side::kUser, SettingName(kStackPort) + "PullUp", "RTS");
    EXPECT_EQ(Start(kStackPort), BR_DRIVER);
    Result r = Tool(kStackPort, {"devices"});
    EXPECT_NE(r.err.find("for the strong pull-up"), std::string::npos) << r.err;
    brellin_test::SetSetting(Side::kUser, SettingName(kStackPort) + "PullUp", "none");
    EXPECT_GT(Start(kStackPort), 0);
}

// ------------------------------------------------------------------- faults

struct FaultCase {
    const char *name;
    const char *command;  // after "fault 1 "
    int16_t reset;        // what VXTouchReset gives
    const char *said;     // what the sub-driver's line says
};

class SerialFaultTest : public SerialTest, public ::testing::WithParamInterface<FaultCase> {};

// Each fault gives the primitive's failure code at once (the bound on an
// echo is short here), a line naming the device on standard error, and the
// next session works once the fault is gone.
TEST_P(SerialFaultTest, FailsCleanlyAndTheNextSessionWorks) {
    const FaultCase &f = GetParam();
    Margin(kShortMarginMs);
    Load(kFaultAdapter, BusOf({0x0C, 0x06}));
    std::string rom = emulator.Rom(kFaultAdapter, 0);
    ASSERT_TRUE(emulator.Ok(std::string("fault 1 ") + f.command)) << emulator.error();

    int32_t h = Start(kFaultPort);
    ASSERT_GT(h, 0) << "the port opens; the wire fails";
    EXPECT_EQ(VXTouchReset(h), f.reset);
    EXPECT_EQ(VXFirst(h, St()), 0);
    uint8_t block[9] = {0x55, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(VXBlockIO(h, block, 9), BR_PORT_NOT_READY);
    Select(h, rom);
    uint8_t page[29];
    EXPECT_LT(VXReadPacket(h, St(), 0, page, 29), 0);
    End(h);
    Result r = Tool(kFaultPort, {"devices"});
    EXPECT_NE(r.err.find("vxser: " + emulator.device(kFaultAdapter) + ": " + f.said), std::string::npos) << r.err;

    ASSERT_TRUE(emulator.Ok("clear 1"));
    for (int i = 0; i < 200 && emulator.Counters(kFaultAdapter)["waiting"] > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // late echoes of a slow line
    Margin(kRelaxedMarginMs);
    h = Start(kFaultPort);
    ASSERT_GT(h, 0);
    EXPECT_EQ(Search(h), BusRoms(kFaultAdapter, 2));
}

INSTANTIATE_TEST_SUITE_P(Faults, SerialFaultTest,
                         ::testing::Values(FaultCase{"Unplugged", "noecho", -1, "no echo of 1 of 1 bytes at 9600 baud"},
                                           FaultCase{"Shorted", "short", 4, "the bus line is held low"},
                                           FaultCase{"Noise", "noise 0 -1", -1, "an echo bit reads 1"},
                                           FaultCase{"SlowEcho", "slow 300", -1, "no echo of 1 of 1 bytes"}),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// An echo that comes after its bound is thrown away before the next
// exchange, so it is never taken for the echo of the bytes that follow.
TEST_F(SerialTest, ALateEchoIsPurgedBeforeTheNextExchange) {
    Load(kFaultAdapter, BusOf({0x0C}));
    Margin(kShortMarginMs);
    int32_t h = Start(kFaultPort);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(emulator.Ok("fault 1 slow 200"));
    EXPECT_EQ(VXTouchReset(h), -1);
    ASSERT_TRUE(emulator.Ok("clear 1"));
    for (int i = 0; i < 200 && emulator.Counters(kFaultAdapter)["waiting"] > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The reset's late echo (a presence) now waits in the port; a read slot
    // after the reset reads 1 from the idle bus, not the stale echo's 0.
    EXPECT_EQ(VXTouchBit(h, 1), 1);
    EXPECT_EQ(VXTouchReset(h), 1);
}

// Noise that hits one echo: the library's checks catch it and try again.
TEST_F(SerialTest, OneNoisyEchoIsCaughtAndTheReadSucceeds) {
    Load(kFaultAdapter, BusOf({0x0C}));
    int32_t h = Start(kFaultPort);
    ASSERT_GT(h, 0);
    Select(h, emulator.Rom(kFaultAdapter, 0));
    std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    ASSERT_EQ(VXWritePacket(h, St(), 2, data.data(), 5), 5);
    // The echo of the first data bit of the next read (after the reset's
    // echo and 13 bus bytes: selection, command, address, length): a 1 read
    // as 0.
    ASSERT_TRUE(emulator.Ok("fault 1 noise 105 1"));
    uint8_t back[29];
    EXPECT_EQ(VXReadPacket(h, St(), 2, back, 29), BR_TOO_LARGE) << "the packet CRC finds the flipped bit";
    EXPECT_EQ(VXReadPacket(h, St(), 2, back, 29), 5);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), data);
}

// The port belongs to one program at a time.
TEST_F(SerialTest, APortInUseByAnotherProgramIsNotShared) {
    Load(kFaultAdapter, BusOf({0x0C}));
#if defined(_WIN32)
    if (serial_test::UnderWine()) GTEST_SKIP() << "Wine opens a COM port again although it is open without sharing";
    std::string path = "\\\\.\\" + emulator.device(kFaultAdapter);
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Start(kFaultPort), BR_DRIVER);
    CloseHandle(other);
#else
    int other = open(emulator.device(kFaultAdapter).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Start(kFaultPort), BR_DRIVER);
    Result r = Tool(kFaultPort, {"devices"});
    EXPECT_NE(r.err.find("vxser: " + emulator.device(kFaultAdapter) + ": in use by another program"),
              std::string::npos)
        << r.err;
    close(other);
#endif
    EXPECT_GT(Start(kFaultPort), 0);
}

}  // namespace
