// Extended page reads of every memory type and space through the exported
// function on simulated devices.
#include "mem_bus.h"

#include <gtest/gtest.h>

#include <string>

using namespace brellin_test;

namespace {

// With more status pages than data pages, page 20 is valid as a status page and out of range as a
// data page, so the tests can tell which bound a read is held to.
constexpr int kEprom3Small = 0x13;  // type 3, 16 data pages, 34 status pages

struct Extended {
    // Besides the expected result, a count of 40 marks the families whose read appends a write
    // counter; the test and Expected branch on it.
    const char *what;
    int family;
    int page;
    int selector;
    int count;  // expected result
};

class ExtendedRead : public MemBus, public ::testing::WithParamInterface<Extended> {
protected:
    // What the device holds in the space read, as it should be returned.
    Bytes Expected(const Extended &e) {
        // Status pages are 8 bytes, so page 39 starts at address 312.
        if (e.selector != 0) return Status(e.page * 8, 8);
        if (e.family == kConverter) return Data(e.page * 8, 8);
        Bytes b = Data(e.page * 32, 32);
        // The appended counter is the page's 4-byte entry in the counter space. That makes 36
        // bytes here for a result of 40, so the last four bytes returned are not compared.
        if (e.count == 40) {
            Bytes counter = ReadMem(dev, MXSIM_SPACE_COUNTER, e.page * 4, 4);
            b.insert(b.end(), counter.begin(), counter.end());
        }
        return b;
    }
};

// Expected values are read from the simulated device after the extended read, so they include
// whatever the packet write changed in the pattern.
TEST_P(ExtendedRead, ReturnsTheCheckedBytes) {
    const Extended e = GetParam();
    Use(e.family);
    int size = MxSimMemSize(kSimPortType, port, dev, e.selector ? MXSIM_SPACE_STATUS : MXSIM_SPACE_DATA);
    ASSERT_GT(size, 0);
    if (e.selector)
        PutStatus(0, Pattern(size, 5));
    else
        PutData(0, Pattern(size, 11));
    // The write takes the page's counter to 1, so the counter bytes compared later are not all
    // zero.
    if (e.count == 40) {
        Bytes data = Pattern(7);
        ASSERT_EQ(VXWritePacket(handle, St(), int16_t(e.page), data.data(), 7), 7);  // counts one write
    }
    // The buffer exceeds the longest result, and its 0xEE filling shows which bytes the call left
    // alone.
    Bytes out(48, 0xEE);
    // Drops the setup traffic, including the packet write, so that the transaction count at the
    // end covers the extended read alone.
    ClearLog();
    ASSERT_EQ(VXExtendedReadPage(handle, St(), int16_t(e.page), out.data(), int16_t(e.selector)), e.count) << e.what;

    Bytes expected = Expected(e);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + long(expected.size())), expected) << e.what;
    // The counter comes low byte first, so one write shows as 1 in byte 32.
    if (e.count == 40) {
        EXPECT_EQ(out[32], 1) << "the write counter follows the page";
    }
    bool eprom_data = e.selector == 0 && (e.family == kEprom2 || e.family == kEprom3 || e.family == kEprom4);
    // The index is 32, or 40 when a counter occupies bytes 32 to 39. EPROM data reads store a
    // redirection byte there, 0 for none; after other reads the 0xEE must survive, which shows
    // nothing was stored at that position.
    EXPECT_EQ(out[32 + 8 * (e.count == 40)], eprom_data ? 0x00 : 0xEE) << "byte 32: the page is not redirected";
    EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 1) << "one transaction";
}

// Several rows use the last valid page: 39 for type 3 status, 3 for type 4, 255 for type 8 and 2
// for type 9. ExtendedReadRefusals tries the page after it for types 3, 8 and 9.
INSTANTIATE_TEST_SUITE_P(
    TypesAndSpaces, ExtendedRead,
    ::testing::Values(Extended{"type 2 data", kEprom2, 1, 0, 32}, Extended{"type 2 status", kEprom2, 0, 1, 8},
                      Extended{"type 3 data", kEprom3, 5, 0, 32}, Extended{"type 3 status", kEprom3, 39, 1, 8},
                      Extended{"type 3 status over the data bound", kEprom3Small, 20, 1, 8},
                      Extended{"type 4 data", kEprom4, 3, 0, 32}, Extended{"type 4 status", kEprom4, 0, 1, 8},
                      Extended{"type 6 page and counter", kCounters, 2, 0, 40},
                      Extended{"type 8 data page", kLogger, 15, 0, 32},
                      Extended{"type 8 page 255", kLogger, 255, 0, 32},
                      Extended{"type 9 registers", kConverter, 2, 0, 8},
                      Extended{"type 10 page and counter", kAuthentication, 4, 0, 40}),
    [](const ::testing::TestParamInfo<Extended> &info) { return "case" + std::to_string(info.index); });

TEST_F(MemBus, TransactionsOfTheExtendedReads) {
    struct {
        int family;
        int page;
        int selector;
        // The address is the page times its size, low byte first: type 3 data page 9 is 9 * 32 =
        // 0x120, sent as 0x20, 0x01; status page 33 is 33 * 8 = 0x108.
        Bytes command;  // after the 9 selection bytes
        // The terms follow the order on the bus. Type 3 data, for example, is selection, command
        // with address, redirection byte with its CRC, page, page CRC: 9 + 3 + 3 + 32 + 2 = 49.
        size_t bytes;   // everything the master sent
    } cases[] = {
        {kEprom2, 1, 0, {0xC3, 0x20, 0x00}, 9 + 3 + 1 + 32 + 1},
        {kEprom2, 0, 1, {0xAA, 0x00, 0x00}, 9 + 3 + 1 + 8 + 1},
        {kEprom3, 9, 0, {0xA5, 0x20, 0x01}, 9 + 3 + 3 + 32 + 2},
        {kEprom3, 33, 1, {0xAA, 0x08, 0x01}, 9 + 3 + 8 + 2},
        {kCounters, 1, 0, {0xA5, 0x20, 0x00}, 9 + 3 + 40 + 2},
        {kAuthentication, 1, 0, {0xA5, 0x20, 0x00}, 9 + 3 + 40 + 2 + 2},
        {kLogger, 255, 0, {0xA5, 0xE0, 0x1F}, 9 + 3 + 32 + 2},
        {kConverter, 2, 0, {0xAA, 0x10, 0x00}, 9 + 3 + 8 + 2},
    };
    // Families repeat in the table, so a new serial for each case keeps the ROM numbers distinct.
    uint64_t serial = 1;
    for (const auto &c : cases) {
        Use(c.family, serial++);
        Bytes out(48);
        ClearLog();
        ASSERT_GT(VXExtendedReadPage(handle, St(), int16_t(c.page), out.data(), int16_t(c.selector)), 0) << c.family;
        Bytes wrote = Wrote(Log());
        ASSERT_EQ(wrote.size(), c.bytes) << c.family;
        EXPECT_EQ(wrote[0], 0x55);
        EXPECT_EQ(Bytes(wrote.begin() + 9, wrote.begin() + 12), c.command) << c.family;
        // The master reads by sending 0xFF, so after the address nothing but ones may go out.
        EXPECT_EQ(Bytes(wrote.begin() + 12, wrote.end()), Bytes(c.bytes - 12, 0xFF)) << c.family;
    }
}

TEST_F(MemBus, RedirectedEpromPageIsReportedInByte32) {
    Use(kEprom3);
    // Redirection bytes hold the complement of the target page: 0xF9 is ~6.
    PutStatus(0x100 + 6, {0xF9});
    Bytes out(33, 0xEE);
    // The buffer needs 33 bytes although the result is 32, because the redirection byte is not
    // counted.
    EXPECT_EQ(VXExtendedReadPage(handle, St(), 6, out.data(), 0), 32);
    EXPECT_EQ(out[32], 6);
    // Type 2 keeps redirection bytes in its status memory: byte 32 stays 0.
    Use(kEprom2, 2);
    // Page 1's redirection byte is at address 2, and 0xFC is ~3, a redirection to page 3 that the
    // read does not report.
    PutStatus(1 + 1, {0xFC});
    EXPECT_EQ(VXExtendedReadPage(handle, St(), 1, out.data(), 0), 32);
    EXPECT_EQ(out[32], 0);
}

TEST_F(MemBus, ExtendedReadRefusals) {
    struct {
        const char *what;
        int family;
        int page;
        // Only selector 1 gets the status bound: page 20 of the small type 3 is read with 1 but
        // refused with 2, since it has 16 data pages.
        int selector;
        int expected;
    } cases[] = {
        {"type 1 data", kNvram16, 0, 0, BR_NO_ROM},
        {"type 1 status", kNvram16, 0, 1, BR_NO_ROM},
        {"type 5", kSinglePage, 0, 0, BR_NO_ROM},
        {"type 7", kEeprom, 0, 0, BR_NO_ROM},
        {"type 6 status", kCounters, 0, 1, BR_NO_ROM},
        {"type 9 status", kConverter, 0, 1, BR_NO_ROM},
        {"type 3 data beyond the last page", kEprom3, 64, 0, BR_TOO_LARGE},
        {"type 3 status beyond the last status page", kEprom3, 40, 1, BR_TOO_LARGE},
        {"selector 2 is bounded by the data pages", kEprom3Small, 20, 2, BR_TOO_LARGE},
        {"type 8 beyond page 255", kLogger, 256, 0, BR_TOO_LARGE},
        {"type 9 beyond its registers", kConverter, 3, 0, BR_TOO_LARGE},
        {"negative page", kEprom3, -1, 0, BR_TOO_LARGE},
        {"negative status page", kEprom3, -1, 1, BR_TOO_LARGE},
    };
    uint64_t serial = 1;
    for (const auto &c : cases) {
        Use(c.family, serial++);
        Bytes out(48);
        ClearLog();
        EXPECT_EQ(VXExtendedReadPage(handle, St(), int16_t(c.page), out.data(), int16_t(c.selector)), c.expected)
            << c.what;
        // An empty log shows that the refusal comes before even the device selection.
        EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 0) << c.what << ": nothing sent";
    }
}

struct ExtendedFlip {
    const char *field;
    int family;
    int page;
    int selector;
    // For type 2 data, byte 12 is the header CRC-8, 13 to 44 the page and 45 its CRC-8, so byte 20
    // is page byte 7.
    int byte;  // among the bytes of the read: 0-8 selection, 9 command, 10-11 address
    int bit;
};

class ExtendedReadFlip : public MemBus, public ::testing::WithParamInterface<ExtendedFlip> {};

TEST_P(ExtendedReadFlip, GivesDeviceCheckFailure) {
    const ExtendedFlip f = GetParam();
    Use(f.family);
    FlipRead(f.byte, f.bit);
    Bytes out(48);
    // BR_EXISTS is the code a failed echo or CRC check gives here, whatever its name suggests.
    EXPECT_EQ(VXExtendedReadPage(handle, St(), int16_t(f.page), out.data(), int16_t(f.selector)), BR_EXISTS)
        << f.field;
    // No fault left pending means the flip really fell within this read.
    EXPECT_EQ(MxSimFaultsPending(kSimPortType, port), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ExtendedReadFlip,
    ::testing::Values(ExtendedFlip{"type 2 header CRC-8", kEprom2, 1, 0, 12, 0},
                      ExtendedFlip{"type 2 address echo", kEprom2, 1, 0, 10, 0},
                      ExtendedFlip{"type 2 page byte", kEprom2, 1, 0, 20, 3},
                      ExtendedFlip{"type 2 page CRC-8", kEprom2, 1, 0, 45, 7},
                      ExtendedFlip{"type 2 status byte", kEprom2, 0, 1, 14, 1},
                      ExtendedFlip{"type 2 status echo", kEprom2, 0, 1, 11, 1},
                      ExtendedFlip{"type 3 redirection byte", kEprom3, 2, 0, 12, 0},
                      ExtendedFlip{"type 3 address echo", kEprom3, 2, 0, 10, 2},
                      ExtendedFlip{"type 3 page CRC", kEprom3, 2, 0, 47, 0},
                      ExtendedFlip{"type 3 status echo", kEprom3, 9, 1, 11, 2},
                      ExtendedFlip{"type 3 status CRC", kEprom3, 9, 1, 21, 2},
                      ExtendedFlip{"type 6 counter byte", kCounters, 1, 0, 12 + 33, 0},
                      ExtendedFlip{"type 8 CRC", kLogger, 3, 0, 12 + 32, 4},
                      ExtendedFlip{"type 9 register byte", kConverter, 1, 0, 12, 6},
                      ExtendedFlip{"type 10 CRC", kAuthentication, 1, 0, 12 + 41, 0}),
    [](const ::testing::TestParamInfo<ExtendedFlip> &info) { return "case" + std::to_string(info.index); });

}  // namespace
