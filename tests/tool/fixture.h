// The fixture of the tool's tests: a scratch folder as the current folder,
// the bus of port 1:0 as a known bus file in MXSIM_BUS_DIR, and the
// simulator's control interface to read device memory back and to damage an
// image on purpose.
#ifndef BRELLIN_TESTS_TOOL_FIXTURE_H
#define BRELLIN_TESTS_TOOL_FIXTURE_H

#include "brellin.h"
#include "brellin_format.h"
#include "harness.h"
#include "moxensim.h"
#include "packet_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tool_test {

constexpr int kSimType = 1;
constexpr int kSimNumber = 0;
constexpr int kPage = BRELLIN_PAGE_SIZE;

class ToolTest : public ::testing::Test {
protected:
    std::string bus_file;

    // Each test works in a fresh folder of its own below the scratch folder.
    void SetUp() override {
        const char *scratch = std::getenv("BRELLIN_TEST_SCRATCH");
        ASSERT_NE(scratch, nullptr);
        const char *bus_dir = std::getenv("MXSIM_BUS_DIR");
        ASSERT_NE(bus_dir, nullptr);
        std::filesystem::path folder = std::filesystem::path(scratch) / "tests" /
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(bus_dir);
        std::filesystem::current_path(folder);
        bus_file = (std::filesystem::path(bus_dir) / "bus-1-0.txt").string();
        MxSimUnload(kSimType, kSimNumber);
    }
    void TearDown() override { MxSimUnload(kSimType, kSimNumber); }

    // The tool on port 1:0 with --device device and the arguments.
    Result On(const std::string &device, const std::vector<std::string> &args) {
        std::vector<std::string> all = {"--device", device};
        all.insert(all.end(), args.begin(), args.end());
        return Tool(all);
    }

    void Bus(const std::string &text) {
        MxSimUnload(kSimType, kSimNumber);
        WriteText(bus_file, text);
    }
    // Reads the bus file as the tool left it.
    void Reload() {
        MxSimUnload(kSimType, kSimNumber);
        ASSERT_EQ(MxSimLoad(kSimType, kSimNumber), MXSIM_OK);
    }
    std::string Rom(int index) {
        uint8_t rom[8];
        EXPECT_EQ(MxSimGetRom(kSimType, kSimNumber, index, rom), MXSIM_OK);
        return RomHex(rom);
    }
    std::vector<uint8_t> Mem(int index, int space, int address, int length) {
        std::vector<uint8_t> data(static_cast<size_t>(length));
        EXPECT_EQ(MxSimReadMem(kSimType, kSimNumber, index, space, address, data.data(), length), length);
        return data;
    }
    // Puts a packet with a correct CRC at a page, as a damaged but readable image.
    void PutPacket(int index, int page, const std::vector<uint8_t> &data) {
        std::vector<uint8_t> bytes = brellin_test::PacketImage(page, data);
        ASSERT_EQ(MxSimWriteMem(kSimType, kSimNumber, index, MXSIM_SPACE_DATA, page * kPage, bytes.data(),
                                int(bytes.size())),
                  int(bytes.size()));
    }
    std::vector<uint8_t> Packet(int index, int page) {
        std::vector<uint8_t> raw = Mem(index, MXSIM_SPACE_DATA, page * kPage, kPage);
        return std::vector<uint8_t>(raw.begin() + 1, raw.begin() + 1 + raw[0]);
    }
};

}  // namespace tool_test

#endif
