// The page functions end to end: through the library's own packet and page
// fallbacks down to the simulated bus, whose counters show what crossed it.
#include "page/job_page.h"
#include "page/page_cache.h"
#include "page/page_io.h"
#include "platform/platform.h"
#include "api/state_buffer.h"
#include "packet_format.h"
#include "sim_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace brellin;

namespace {

constexpr int kEprom64 = 0x0B;  // memory type 3: redirection bytes at status 0x100 + p
constexpr int kNvram256 = 0x0C; // memory type 1
constexpr int kRedirectionBytes = 0x100;
constexpr int kPageBytes = 32;

uint32_t FixedClock() { return 77777; }  // nothing expires within a test

// The packet of a page as the device holds it: length, data, inverted CRC-16
// seeded with the page number.
std::vector<uint8_t> PacketImage(int page, const std::string &text) {
    return brellin_test::PacketStream(std::vector<uint8_t>(text.begin(), text.end()), page);
}

class PageSim : public brellin_test::SimBus {
protected:
    int dev = -1;
    uint8_t buffer[kRawPageMax];

    void SetUp() override {
        SimBus::SetUp();
        platform::SetTickSource(FixedClock);
        PageCacheReset();
    }
    void TearDown() override {
        platform::SetTickSource(nullptr);
        SimBus::TearDown();
    }
    void Use(int family) {
        dev = Add(family, 0x4411);
        Select(dev);
    }
    void Packet(int page, const std::string &text) { WriteMem(dev, MXSIM_SPACE_DATA, page * kPageBytes, PacketImage(page, text)); }
    void Redirect(int page, int target) {
        WriteMem(dev, MXSIM_SPACE_STATUS, kRedirectionBytes + page, {uint8_t(~target)});
    }
    // Bus transactions (resets) and time slots since the last look.
    uint64_t resets_seen = 0, slots_seen = 0;
    void Mark() {
        MxSimCounters c = Counters();
        resets_seen = c.resets[0] + c.resets[1];
        slots_seen = c.slots[0] + c.slots[1];
    }
    uint64_t NewResets() {
        MxSimCounters c = Counters();
        uint64_t n = c.resets[0] + c.resets[1] - resets_seen;
        Mark();
        return n;
    }
    uint64_t NewSlots() {
        MxSimCounters c = Counters();
        uint64_t n = c.slots[0] + c.slots[1] - slots_seen;
        Mark();
        return n;
    }
    std::string Text(int length) const { return std::string(reinterpret_cast<const char *>(buffer), size_t(length)); }
};

TEST_F(PageSim, TwiceRedirectedPageThenTheWarmCacheCostsNoBusTraffic) {
    Use(kEprom64);
    Redirect(5, 9);
    Redirect(9, 12);
    Packet(12, "twelve");
    Mark();
    uint8_t page = 5;
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), 6);
    EXPECT_EQ(Text(6), "twelve");
    EXPECT_EQ(page, 12);
    EXPECT_EQ(NewResets(), 3u) << "one packet read per page of the chain";

    for (int i = 0; i < 3; ++i) {
        page = 5;
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), 6);
        EXPECT_EQ(Text(6), "twelve");
        EXPECT_EQ(page, 12);
    }
    EXPECT_EQ(NewSlots(), 0u) << "repeated reads within 8 s come from the cache";
}

TEST_F(PageSim, RedirectionCycleEndsAtMinus3) {
    Use(kEprom64);
    Redirect(5, 9);
    Redirect(9, 5);
    Mark();
    uint8_t page = 5;
    EXPECT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), BR_BAD_STRUCTURE);
    EXPECT_EQ(NewResets(), 2u);
}

TEST_F(PageSim, StatusPageOfAnEprom) {
    Use(kEprom64);
    const std::vector<uint8_t> status{0xFE, 0xFD, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00};
    WriteMem(dev, MXSIM_SPACE_STATUS, 8 * 2, status);
    uint8_t page = 2;
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceStatus, &page), 8);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), status);
    Mark();
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceStatus, &page), 8);
    EXPECT_EQ(NewSlots(), 0u);
}

TEST_F(PageSim, WriteThenReadOnAWritableDevice) {
    Use(kNvram256);
    ASSERT_EQ(PageWrite(handle, St(), reinterpret_cast<const uint8_t *>("hello"), 3, 5), BR_OK);
    EXPECT_EQ(ReadMem(dev, MXSIM_SPACE_DATA, 3 * kPageBytes, 8), PacketImage(3, "hello"));
    Mark();
    uint8_t page = 3;
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), 5);
    EXPECT_EQ(Text(5), "hello");
    EXPECT_EQ(NewSlots(), 0u) << "the written packet was cached";

    PageCacheReset();
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), 5);
    EXPECT_EQ(Text(5), "hello") << "and the device holds it";
}

TEST_F(PageSim, OpenJobTakesWritesAndServesThemBack) {
    Use(kEprom64);
    Packet(4, "on device");
    PortRecordLookup(handle, St());
    state[sb::kJobActive] = 1;
    Mark();
    ASSERT_EQ(PageWrite(handle, St(), reinterpret_cast<const uint8_t *>("in job"), 4, 6), BR_OK);
    uint8_t page = 4;
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), 6);
    EXPECT_EQ(Text(6), "in job");
    EXPECT_EQ(NewSlots(), 0u) << "neither touched the bus";
    EXPECT_EQ(ReadMem(dev, MXSIM_SPACE_DATA, 4 * kPageBytes, 12), PacketImage(4, "on device"));

    ASSERT_EQ(PageReadRaw(handle, St(), buffer, 4), 32);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer + 1), 6), "in job");
}

TEST_F(PageSim, JobPutByteReadsTheDevicePageOnce) {
    Use(kEprom64);
    std::vector<uint8_t> image(kPageBytes);
    for (int k = 0; k < kPageBytes; ++k) image[size_t(k)] = uint8_t(0xC0 + k);
    image[6] = 0x3C;
    WriteMem(dev, MXSIM_SPACE_DATA, 7 * kPageBytes, image);
    PortRecordLookup(handle, St());
    state[sb::kJobActive] = 1;
    Mark();
    ASSERT_EQ(JobPutByte(handle, St(), 7, 6, 0xF0, 1), BR_OK);
    ASSERT_EQ(JobPutByte(handle, St(), 7, 1, 0x55, 0), BR_OK);
    EXPECT_EQ(NewResets(), 1u);
    const uint8_t *r = JobPageRecord(St(), 7);
    EXPECT_EQ(r[jp::kStatus], jp::kChangedBytes);
    EXPECT_EQ(r[1 + 6], 0x30);
    EXPECT_EQ(r[1 + 1], 0x55);
    EXPECT_EQ(r[1 + 29], image[29]);
    EXPECT_EQ(r[jp::kChanged], 0x42);
}

TEST_F(PageSim, RawReadOfARedirectedPageNamesTheTarget) {
    Use(kEprom64);
    Redirect(5, 9);
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(PageReadRaw(handle, St(), buffer, 5), 32);
    EXPECT_EQ(buffer[32], 9);
}

}  // namespace
