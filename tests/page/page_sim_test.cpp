// The page functions end to end: through the library's own packet and page
// fallbacks down to the simulated bus, whose counters show what crossed it.
#include "brellin_format.h"
#include "page/job_page.h"
#include "page/page_cache.h"
#include "page/page_io.h"
#include "platform/platform.h"
#include "api/state_buffer.h"
#include "packet_format.h"
#include "sim_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace brellin;

namespace {

constexpr int kEprom64 = 0x0B;  // memory type 3: redirection bytes at status 0x100 + p
constexpr int kNvram256 = 0x0C; // memory type 1
constexpr int kRedirectionBytes = 0x100;
constexpr int kPageBytes = BRELLIN_PAGE_SIZE;

uint32_t FixedClock() { return 77777; }  // nothing expires within a test

// The packet of a page as the device holds it: length, data, inverted CRC-16
// seeded with the page number.
std::vector<uint8_t> PacketImage(int page, const std::string &text) {
    return brellin_test::PacketStream(std::vector<uint8_t>(text.begin(), text.end()), page);
}

// Each test picks a device with Use, fills its memory directly through Packet and Redirect, calls
// the page functions on the shared buffer, then compares the bus counters with the last Mark. Use
// must come first, because the helpers write to dev, which is -1 until then.
class PageSim : public brellin_test::SimBus {
protected:
    int dev = -1;
    // Must be larger than a page: a raw read stores the redirection target at index 32, behind the
    // 32 page bytes.
    uint8_t buffer[kRawPageMax];

    void SetUp() override {
        SimBus::SetUp();
        platform::SetTickSource(FixedClock);
        // The cache outlives a test, and the clock shows the same value in each of them, so
        // entries left by an earlier test would never look old.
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
    // A job open for the current device, as VXCreateProgramJob leaves it.
    void OpenJob() {
        // Works on the device selected at this moment, so call Use before it. The tests call Mark
        // afterwards, which keeps whatever this costs on the bus out of their counts.
        PortRecordLookup(handle, St());
        std::vector<uint8_t> rom = CurrentRom();
        std::memcpy(state.data() + sb::kJobRom, rom.data(), rom.size());
        state[sb::kJobActive] = 1;
    }
    void Redirect(int page, int target) {
        // The target is stored inverted: page 9 goes in as 0xF6. The byte for page 5 lies at
        // status address 0x105.
        WriteMem(dev, MXSIM_SPACE_STATUS, kRedirectionBytes + page, {uint8_t(~target)});
    }
    // Bus transactions (resets) and time slots since the last look.
    uint64_t resets_seen = 0, slots_seen = 0;
    void Mark() {
        MxSimCounters c = Counters();
        resets_seen = c.resets[0] + c.resets[1];
        slots_seen = c.slots[0] + c.slots[1];
    }
    // Mark moves both baselines, so slots used before this call are lost to a later NewSlots. A
    // test that wants both numbers for the same stretch cannot get them by calling one after the
    // other.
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
    // Takes the length from the caller because the page functions return a count. Check that count
    // first: a negative error code would turn into a huge size.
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
        // The read leaves the final page, 12, in this variable. Without setting it back to 5, the
        // later rounds would ask for page 12 directly and not exercise the cached chain.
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
    // Pages 5 and 9 are read once each; the redirection back to 5 is recognised without a third
    // packet read.
    EXPECT_EQ(NewResets(), 2u);
}

TEST_F(PageSim, StatusPageOfAnEprom) {
    Use(kEprom64);
    const std::vector<uint8_t> status{0xFE, 0xFD, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00};
    // Status pages are eight bytes long, so page 2 starts at address 16.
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
    // Eight bytes are the whole packet: one length byte, five of data and two of CRC.
    EXPECT_EQ(ReadMem(dev, MXSIM_SPACE_DATA, 3 * kPageBytes, 8), PacketImage(3, "hello"));
    Mark();
    uint8_t page = 3;
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), 5);
    EXPECT_EQ(Text(5), "hello");
    EXPECT_EQ(NewSlots(), 0u) << "the written packet was cached";

    // With the cached copy gone, the next read has to fetch what was really written.
    PageCacheReset();
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), 5);
    EXPECT_EQ(Text(5), "hello") << "and the device holds it";
}

// The exported packet write and EPROM programming change pages behind the
// page functions' back: after each of them (whatever its result) a read of
// a page it may have changed comes from the device, not the page cache.
TEST_F(PageSim, ExportedWritesDropTheCachedPagesTheyChange) {
    // EPROM programming can only turn 1 bits into 0. This packet is valid, so it can be read and
    // cached, yet a shorter one still fits over it: length 29 (0x1D) can become 5 (0x05), and the
    // data and CRC of "hello" land on 0xFF bytes.
    const std::string blank29(29, '\xFF');  // a packet whose data bytes are all unprogrammed
    // Forty data bytes make a packet of 43, so 11 bytes spill into page 6. Its length byte becomes
    // 'L' (0x4C, 76), more than a page holds, hence the bad structure expected there.
    std::vector<uint8_t> fresh = {'f', 'r', 'e', 's', 'h'}, forty(40, 'L');
    std::vector<uint8_t> hello = PacketImage(5, "hello");
    struct Case {
        const char *what;
        int family;
        uint8_t space;
        uint8_t page;          // read before and after the call
        std::function<int16_t()> call;
        int16_t result;        // of the call
        int16_t read;          // of the read afterwards
        std::string text;      // read afterwards (when read > 0)
    };
    int16_t bits = 8;
    // The lambdas capture by reference and run only in the loop below, so they see the device set
    // up for their own case.
    const Case cases[] = {
        {"VXWritePacket", kNvram256, kSpaceData, 5,
         [&] { return VXWritePacket(handle, St(), 5, fresh.data(), 5); },
         5, 5, "fresh"},
        {"VXWritePacket of 40 bytes over the next page", kNvram256, kSpaceData, 6,
         [&] { return VXWritePacket(handle, St(), 5, forty.data(), 40); },
         40, BR_BAD_STRUCTURE, ""},
        {"VXProgramBlock", kEprom64, kSpaceData, 5,
         [&] { return VXProgramBlock(handle, St(), hello.data(), int16_t(hello.size()), 5 * kPageBytes, &bits); },
         int16_t(hello.size()), 5, "hello"},
        {"VXProgramBlock failing half-way", kEprom64, kSpaceData, 5,
         [&] {
             // Byte 30 is the first CRC byte, after the length and 29 data bytes. By the time it
             // fails, the length already reads 5, so the CRC is looked for in bytes 6 and 7, which
             // are still 0xFF.
             std::vector<uint8_t> image = PacketImage(5, blank29);
             image[0] = 0x05;                     // fits over the length 29
             image[30] = uint8_t(~image[30]);     // a 1 where the CRC byte has a 0
             return VXProgramBlock(handle, St(), image.data(), int16_t(image.size()), 5 * kPageBytes, &bits);
         },
         BR_WRITE_FAILED, BR_BAD_STRUCTURE, ""},
        {"VXProgramByte of a data byte", kEprom64, kSpaceData, 5,
         [&] { return VXProgramByte(handle, St(), 0x0F, 5 * kPageBytes + 3, 0, &bits, 1); }, 1, BR_BAD_STRUCTURE, ""},
        {"VXProgramByte of a redirection byte", kEprom64, kSpaceData, 5,
         [&] { return VXProgramByte(handle, St(), uint8_t(~9), kRedirectionBytes + 5, 1, &bits, 0); }, 1, 4, "nine"},
        {"VXProgramByte of a page-use byte", kEprom64, kSpaceStatus, 8,
         [&] { return VXProgramByte(handle, St(), 0xFE, 0x40, 1, &bits, 1); }, 1, 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(MxSimReset(brellin_test::kSimPortType, port), MXSIM_OK);
        // Use gives each case's device the same number, 0x4411, so pages cached in the previous
        // case could pass for this one's.
        PageCacheReset();
        Use(c.family);
        Packet(5, c.family == kEprom64 ? blank29 : "stale");
        Packet(6, "six");
        Packet(9, "nine");
        uint8_t page = c.page;
        // This read puts the page into the cache; without it the read after the call would prove
        // nothing.
        ASSERT_GT(PageRead(handle, St(), buffer, c.space, &page), 0) << "cached";
        std::vector<uint8_t> before(buffer, buffer + 8);
        EXPECT_EQ(c.call(), c.result);
        page = c.page;
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(PageRead(handle, St(), buffer, c.space, &page), c.read);
        if (c.read > 0 && !c.text.empty()) {
            EXPECT_EQ(Text(c.read), c.text);
        }
        if (c.space == kSpaceStatus) {
            EXPECT_EQ(buffer[0], 0xFE) << "the page-use byte as programmed";
            EXPECT_NE(std::vector<uint8_t>(buffer, buffer + 8), before);
        }
    }
}

TEST_F(PageSim, OpenJobTakesWritesAndServesThemBack) {
    Use(kEprom64);
    Packet(4, "on device");
    OpenJob();
    Mark();
    ASSERT_EQ(PageWrite(handle, St(), reinterpret_cast<const uint8_t *>("in job"), 4, 6), BR_OK);
    uint8_t page = 4;
    ASSERT_EQ(PageRead(handle, St(), buffer, kSpaceData, &page), 6);
    EXPECT_EQ(Text(6), "in job");
    EXPECT_EQ(NewSlots(), 0u) << "neither touched the bus";
    // The job holds the new text while the device keeps its old packet of 1 + 9 + 2 bytes.
    EXPECT_EQ(ReadMem(dev, MXSIM_SPACE_DATA, 4 * kPageBytes, 12), PacketImage(4, "on device"));

    ASSERT_EQ(PageReadRaw(handle, St(), buffer, 4), 32);
    // In a raw read of a job page the first byte is 0xFF, not the length 6; the data still starts
    // at byte 1.
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer + 1), 6), "in job");
}

TEST_F(PageSim, JobPutByteReadsTheDevicePageOnce) {
    Use(kEprom64);
    std::vector<uint8_t> image(kPageBytes);
    // Every byte differs from its neighbours, so data copied to a wrong offset would show.
    for (int k = 0; k < kPageBytes; ++k) image[size_t(k)] = uint8_t(0xC0 + k);
    image[6] = 0x3C;
    WriteMem(dev, MXSIM_SPACE_DATA, 7 * kPageBytes, image);
    OpenJob();
    Mark();
    ASSERT_EQ(JobPutByte(handle, St(), 7, 6, 0xF0, 1), BR_OK);
    ASSERT_EQ(JobPutByte(handle, St(), 7, 1, 0x55, 0), BR_OK);
    // The first put loads the device page into the job record and the second finds it there.
    EXPECT_EQ(NewResets(), 1u);
    const uint8_t *r = JobPageRecord(St(), 7);
    EXPECT_EQ(r[jp::kStatus], jp::kChangedBytes);
    // With a last argument of 1 the new byte is ANDed with the old: 0x3C & 0xF0 = 0x30. With 0 it
    // replaces it: 0x55 is stored as it is, where an AND with 0xC1 would give 0x41.
    EXPECT_EQ(r[1 + 6], 0x30);
    EXPECT_EQ(r[1 + 1], 0x55);
    EXPECT_EQ(r[1 + 29], image[29]);
    // One bit per changed byte: bit 6 (0x40) and bit 1 (0x02).
    EXPECT_EQ(r[jp::kChanged], 0x42);
}

TEST_F(PageSim, RawReadOfARedirectedPageNamesTheTarget) {
    Use(kEprom64);
    Redirect(5, 9);
    // The filler makes sure that the 9 found at index 32 was stored by the call.
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(PageReadRaw(handle, St(), buffer, 5), 32);
    EXPECT_EQ(buffer[32], 9);
}

}  // namespace
