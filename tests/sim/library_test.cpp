// The simulator as the library sees it: loaded by the library's own loader
// for the built-in simulator port type, with the library's fallbacks for
// search, selection, packets, extended reads and EPROM programming running
// over it. This test links the library only, not the simulator.
#include "brellin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int16_t kSimPortType = 1;

constexpr int16_t kMemoryPort = 0;  // the default bus of every port but 1: the kinds other than EPROM
constexpr int16_t kEpromPort = 1;   // the default bus of port 1: the EPROM devices

struct Session {
    explicit Session(int16_t port = kMemoryPort) : h(VXExtendedStartSession(port, kSimPortType, nullptr)) {}
    std::vector<uint8_t> state = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);
    int32_t h;
    ~Session() {
        if (h > 0) VXEndSession(h);
    }
    void *St() { return state.data(); }
    // Every device on the bus, by family code.
    std::map<int, std::vector<int16_t>> Devices() {
        std::map<int, std::vector<int16_t>> found;
        for (int r = VXFirst(h, St()); r > 0; r = VXNext(h, St())) {
            int16_t rom[8] = {0};
            VXRom(h, St(), rom);
            found[rom[0]] = std::vector<int16_t>(rom, rom + 8);
        }
        return found;
    }
    void Use(std::vector<int16_t> rom) { ASSERT_EQ(VXRom(h, St(), rom.data()), 1); }
};

TEST(SimThroughLibrary, LoadsAsBuiltInPortTypeWithTheDefaultBus) {
    char text[128] = {0};
    EXPECT_EQ(VXGetTypeVersion(kSimPortType, text), 1);
    EXPECT_NE(std::strstr(text, "MxSim"), nullptr);
    struct Case {
        int16_t port;
        std::vector<int> families;
    } cases[] = {{kMemoryPort, {0x01, 0x06, 0x0C, 0x1D, 0x23}}, {kEpromPort, {0x09, 0x0B}}};
    for (const Case &c : cases) {
        Session s(c.port);
        ASSERT_GT(s.h, 0);
        EXPECT_EQ((s.h >> 4) & 15, kSimPortType);
        std::map<int, std::vector<int16_t>> devs = s.Devices();
        std::vector<int> families;
        for (auto &d : devs) families.push_back(d.first);
        EXPECT_EQ(families, c.families) << "port " << c.port;
    }
}

TEST(SimThroughLibrary, FallbacksReadAndWriteEveryDefaultMemoryKind) {
    Session s;
    ASSERT_GT(s.h, 0);
    std::map<int, std::vector<int16_t>> devs = s.Devices();
    uint8_t data[40];
    for (int i = 0; i < 40; i++) data[i] = uint8_t(0x30 + i);
    for (int family : {0x0C, 0x06, 0x1D, 0x23}) {  // scratchpad kinds: packets over two pages
        SCOPED_TRACE(family);
        s.Use(devs[family]);
        ASSERT_EQ(VXWritePacket(s.h, s.St(), 3, data, 30), 30);
        uint8_t back[40] = {0};
        ASSERT_EQ(VXReadPacket(s.h, s.St(), 3, back, 40), 30);
        EXPECT_EQ(std::memcmp(back, data, 30), 0);
    }
    Session eprom(kEpromPort);
    ASSERT_GT(eprom.h, 0);
    std::map<int, std::vector<int16_t>> eprom_devs = eprom.Devices();
    for (int family : {0x09, 0x0B}) {  // EPROM kinds: program, then read back checked
        SCOPED_TRACE(family);
        eprom.Use(eprom_devs[family]);
        int16_t bits = 8;
        ASSERT_EQ(VXProgramBlock(eprom.h, eprom.St(), data, 5, 0x41, &bits), 5);
        uint8_t page[40] = {0};
        ASSERT_EQ(VXExtendedReadPage(eprom.h, eprom.St(), 2, page, 0), 32);
        EXPECT_EQ(std::memcmp(page + 1, data, 5), 0);
        EXPECT_EQ(page[32], 0);
        EXPECT_EQ(VXExtendedReadPage(eprom.h, eprom.St(), 0, page, 1), 8);
    }
    s.Use(devs[0x0C]);
    ASSERT_EQ(VXAutoOverDrive(s.h, s.St(), 1), 1);
    uint8_t back[40] = {0};
    EXPECT_EQ(VXReadPacket(s.h, s.St(), 3, back, 40), 30);  // selected at overdrive
}

}  // namespace
