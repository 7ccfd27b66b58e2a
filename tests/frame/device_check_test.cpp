// The device check, driven directly, with a test sub-driver whose VXRom
// names the current device.
#include "api/state_buffer.h"
#include "brellin.h"
#include "api/device_check.h"
#include "recording_driver.h"
#include "test_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace brellin_test;

namespace {

// Each test hands CheckDevice a session handle, a state buffer and a mode, and compares the answer
// with what the device's memory and the job noted in the buffer allow. The device comes from the
// sub-driver's VXRom, which the tests set through one driver object shared by the whole suite. The
// job is written straight into the buffer. Handle, buffer and attributes are new for each test.
constexpr int kFull = 10;
const char *const kFullFile = BRELLIN_TEST_LIB("rec_full");

class DeviceCheck : public ::testing::Test {
protected:
    static RecordingDriver *driver;
    int32_t h = 0;
    std::vector<uint8_t> state = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);

    // The TYPE10 setting must be in place before the first session starts, because it names the
    // file to load. The driver object opens that same file, so that values set through it reach
    // the code the library calls.
    static void SetUpTestSuite() {
        ClearSettings();
        SetSetting(Side::kUser, "TYPE10", kFullFile);
        driver = new RecordingDriver(kFullFile);
        ASSERT_NE(driver->lib, nullptr) << kFullFile;
    }
    static void TearDownTestSuite() {
        delete driver;
        driver = nullptr;
        ClearSettings();
    }
    void SetUp() override {
        h = VXExtendedStartSession(0, kFull, nullptr);
        ASSERT_GT(h, 0);
        driver->Healthy();
    }
    void UseDevice(uint8_t family, uint8_t serial = 1) {
        uint8_t rom[8] = {family, serial, 2, 3, 4, 5, 6, 7};
        driver->set_rom(rom, 1);
    }
    void OpenJobFor(uint8_t family, uint8_t serial) {
        state[brellin::sb::kJobActive] = 1;
        uint8_t rom[8] = {family, serial, 2, 3, 4, 5, 6, 7};
        std::memcpy(&state[brellin::sb::kJobRom], rom, 8);
    }
    int16_t Check(uint8_t mode) { return brellin::CheckDevice(h, state.data(), mode, attributes); }
    uint8_t attributes[6] = {0};
};
RecordingDriver *DeviceCheck::driver = nullptr;

TEST_F(DeviceCheck, EpromWriteNeedsAJobForThisVeryDevice) {
    UseDevice(0x0B, 1);
    EXPECT_EQ(Check(brellin::kCheckWrite), -21);
    // The two ROM numbers differ only in the serial byte, so a matching family is not enough to
    // keep a job.
    OpenJobFor(0x0B, 2);  // another device
    EXPECT_EQ(Check(brellin::kCheckWrite), -21);
    EXPECT_EQ(state[0], 0) << "a job of another device is closed";
    OpenJobFor(0x0B, 1);
    EXPECT_EQ(Check(brellin::kCheckWrite), 1);
    EXPECT_EQ(state[0], 1);
    // Element 0 stays as it was. 63 and 39 are the 64 data pages and 40 status pages of family 0B,
    // each less one.
    const uint8_t expected[6] = {0, 63, 3, 8, 39, 1};
    EXPECT_EQ(std::memcmp(attributes, expected, 6), 0);
}

TEST_F(DeviceCheck, EpromReadNeedsNoJob) {
    UseDevice(0x09);
    EXPECT_EQ(Check(brellin::kCheckRead), 1);
    OpenJobFor(0x09, 1);
    EXPECT_EQ(Check(brellin::kCheckRead), 1);
    EXPECT_EQ(state[0], 1);
}

TEST_F(DeviceCheck, WritableDeviceClosesAnOpenJob) {
    OpenJobFor(0x0B, 1);
    UseDevice(0x0C);
    EXPECT_EQ(Check(brellin::kCheckWrite), 1);
    EXPECT_EQ(state[0], 0);
    // Here even a read check closes the job, while for an EPROM it leaves the job open.
    OpenJobFor(0x0B, 1);
    EXPECT_EQ(Check(brellin::kCheckRead), 1);
    EXPECT_EQ(state[0], 0);
}

TEST_F(DeviceCheck, ResultsByMemoryTypeAndMode) {
    struct Case {
        uint8_t family;
        uint8_t mode;
        int16_t expected;
    } cases[] = {
        {0x20, 0, -2}, {0x20, 1, 1},  // converter: readable, never written
        {0x01, 1, -2}, {0x01, 0, -2},  // no memory
        {0x0C, 2, -2}, {0x0B, 7, -2},  // modes other than 0 and 1
        {0x14, 0, 1},  {0x1D, 0, 1}, {0x23, 0, 1}, {0x21, 0, 1}, {0x18, 0, 1},
        {0x24, 1, -2},  // unknown family
    };
    for (const Case &c : cases) {
        UseDevice(c.family);
        EXPECT_EQ(Check(c.mode), c.expected) << int(c.family) << " mode " << int(c.mode);
    }
}

TEST_F(DeviceCheck, PortAndSessionFailures) {
    UseDevice(0x0C);
    driver->set_port_ready(0);
    EXPECT_EQ(Check(brellin::kCheckRead), -17);
    driver->set_port_ready(1);
    driver->set_valid(0);
    EXPECT_EQ(Check(brellin::kCheckRead), -2);  // the family cannot be had
    driver->set_valid(1);
    uint8_t rom[8] = {0x0C, 1, 2, 3, 4, 5, 6, 7};
    driver->set_rom(rom, 0);
    EXPECT_EQ(Check(brellin::kCheckRead), -2);
    driver->set_rom(rom, 1);
    EXPECT_EQ(brellin::CheckDevice(h, nullptr, 1, attributes), -200);
    std::vector<uint8_t> full(BRELLIN_STATE_SIZE, 0);  // 16 pairs of other ports
    // With the magic present the buffer is not cleared, so the 16 pairs stay taken by type 2, and
    // port 0 of type 10 finds neither its own pair nor a free one.
    full[2] = 0xA5;
    full[3] = 0x5A;
    for (int i = 0; i < 16; ++i) full[4 + 2 * i] = 2, full[5 + 2 * i] = uint8_t(i);
    EXPECT_EQ(brellin::CheckDevice(h, full.data(), 1, attributes), -200);
}

}  // namespace
