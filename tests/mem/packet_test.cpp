// Packet read and write through the exported functions on simulated devices
// of every memory type the packet functions serve.
#include "mem_bus.h"

#include <gtest/gtest.h>

#include <string>

using namespace brellin_test;

namespace {

// Writes and reads packets through the exported functions and checks the result from both sides:
// the bytes the simulated device holds, and the bus traffic that put or fetched them. Tests plant
// or inspect memory directly with PutData and Data, so the writer and the reader can each be
// tested without relying on the other. PacketStream supplies the expected bytes, and PagesOf and
// PacketPages decide which lengths fit a family. Later groups arm a fault at a counted bit of the
// traffic, which works only if the fault is armed just before the call under test.
int PagesOf(int family) {
    switch (family) {
    case kSinglePage: return 1;
    case kEprom2: case kEprom4: return 4;
    case kEprom3: return 64;
    case kNvram256: return 256;
    default: return 16;
    }
}
// A packet is a length byte, the data and a two-byte CRC, with a second length byte from 255 up.
// The sum is the index of its last byte, so the shift gives the last page. 29 bytes end at index
// 31 and fit one page, 30 end at 32 and need two; 508 end at 511 and fill 16 pages, 509 need 17.
int PacketPages(int length) { return ((length + 2 + (length >= 255 ? 1 : 0)) >> 5) + 1; }
// Families whose copy commits all 32 scratchpad bytes, so the rest of the packet's last page
// changes too.
bool FillsWholePage(int family) { return family == kEeprom || family == kLogger || family == kAuthentication; }

// --- round trips over the writable memory types and the length boundaries ----

struct RoundTrip {
    int family;
    int length;
};

// The lengths sit on both sides of a page end (29, 30), of the second length byte (254, 255) and
// at the 508 maximum. The single-page family keeps just 0, 1, 28 and 29, since 30 already needs a
// second page.
std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> cases;
    for (int family : {kNvram16, kSinglePage, kCounters, kEeprom, kLogger, kAuthentication})
        for (int length : {0, 1, 28, 29, 30, 254, 255, 256, 508})
            if (PacketPages(length) <= PagesOf(family)) cases.push_back({family, length});
    return cases;
}

class PacketRoundTrip : public MemBus, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PacketRoundTrip, DeviceHoldsThePacketFormatAndReadsBack) {
    const RoundTrip c = GetParam();
    Use(c.family);
    int pages = PacketPages(c.length);
    PutData(0, Bytes(size_t(pages) * 32, 0x00));  // shows which bytes a copy commits
    Bytes data = Pattern(c.length);

    // With length 0 the vector is empty and data() may be null, so a null pointer with nothing to
    // write has to be accepted here.
    ASSERT_EQ(VXWritePacket(handle, St(), 0, data.data(), int16_t(c.length)), c.length);

    Bytes stream = PacketStream(data, 0);
    Bytes held = Data(0, pages * 32);
    // The stream can end inside the last page; the bytes after it are compared separately because
    // they depend on the family.
    EXPECT_EQ(Bytes(held.begin(), held.begin() + long(stream.size())), stream);
    if (c.family != kSinglePage) {
        // Types 7, 8, 10 commit their whole scratchpad; 1 and 6 only the piece.
        uint8_t rest = FillsWholePage(c.family) ? 0xFF : 0x00;
        EXPECT_EQ(Bytes(held.begin() + long(stream.size()), held.end()), Bytes(held.size() - stream.size(), rest));
    }

    Bytes out(508, 0xEE);
    // The full 508 is offered whatever was stored, so the returned length must come from the
    // packet itself.
    ASSERT_EQ(VXReadPacket(handle, St(), 0, out.data(), 508), c.length);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.length), data);
}

std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip> &info) {
    char name[32];
    std::snprintf(name, sizeof name, "family%02X_length%d", info.param.family, info.param.length);
    return name;
}

INSTANTIATE_TEST_SUITE_P(WritableTypes, PacketRoundTrip, ::testing::ValuesIn(RoundTrips()), RoundTripName);

// --- exact bytes and the page seed ----------------------------------------------

TEST_F(MemBus, PacketBytesOnTheDeviceAreSeededWithTheirPage) {
    // The stored CRC is the complement of a CRC-16 started from the page number, low byte first.
    // For the empty packet on page 2, the zero length byte with seed 2 gives 0xC181, whose
    // complement 0x3E7E is stored as 7E 3E; with seed 0 the result is 0 and FF FF is stored.
    Use(kNvram16);
    struct {
        int page;
        std::string text;
        Bytes expected;
    } cases[] = {
        {0, "abc", {0x03, 0x61, 0x62, 0x63, 0xC7, 0x2C}},
        {1, "abc", {0x03, 0x61, 0x62, 0x63, 0xC6, 0xD0}},
        {2, "", {0x00, 0x7E, 0x3E}},
        {0, "", {0x00, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        Bytes data(c.text.begin(), c.text.end());
        ASSERT_EQ(VXWritePacket(handle, St(), int16_t(c.page), data.data(), int16_t(data.size())), int(data.size()));
        EXPECT_EQ(Data(c.page * 32, int(c.expected.size())), c.expected) << "page " << c.page;
    }
}

// The copied page is identical byte for byte, so only the seed differs: the CRC made with 2
// matches on page 2 and fails when page 5 is read with 5.
TEST_F(MemBus, PacketMovedToAnotherPageFailsItsCrc) {
    Use(kNvram16);
    Bytes data = Pattern(20);
    ASSERT_EQ(VXWritePacket(handle, St(), 2, data.data(), 20), 20);
    PutData(5 * 32, Data(2 * 32, 32));
    Bytes out(29);
    EXPECT_EQ(VXReadPacket(handle, St(), 2, out.data(), 29), 20);
    EXPECT_EQ(VXReadPacket(handle, St(), 5, out.data(), 29), BR_TOO_LARGE);
}

// --- what the reader refuses ------------------------------------------------------

TEST_F(MemBus, ReaderRefusals) {
    Use(kNvram16);
    Bytes thirty = PacketStream(Pattern(30), 0);
    // Above 254 the length is 0xFF plus a second byte, here 255 + 254 = 509, one more than a
    // reader accepts.
    Bytes too_long = {0xFF, 0xFE, 0x00};  // L = 509
    // 40 data bytes make a 43-byte stream, which from page 15 would need a page 16 that the device
    // does not have.
    Bytes past_end = PacketStream(Pattern(40), 15);
    past_end.resize(32);  // what fits on the last page
    struct {
        const char *what;
        int page;
        Bytes stored;
        int max_length;
        int expected;
    } cases[] = {
        {"longer than the buffer, CRC right", 0, thirty, 29, BR_NO_HANDLE},
        {"fits the buffer exactly", 0, thirty, 30, 30},
        {"length above 508", 0, too_long, 508, BR_TOO_LARGE},
        {"runs past the last page", 15, past_end, 508, BR_TOO_LARGE},
        {"page beyond the device", 16, {}, 508, BR_TOO_LARGE},
        {"negative page", -1, {}, 508, BR_TOO_LARGE},
        {"page cut to its low byte would be 0", 256, {}, 508, BR_TOO_LARGE},
    };
    for (const auto &c : cases) {
        // The rows with a page outside the device store nothing, because page * 32 is no address
        // in it. The other rows overwrite what earlier rows left on their page.
        if (!c.stored.empty()) PutData(c.page * 32, c.stored);
        Bytes out(508);
        EXPECT_EQ(VXReadPacket(handle, St(), int16_t(c.page), out.data(), int16_t(c.max_length)), c.expected)
            << c.what;
    }
}

// The length 0 returned here is a success, unlike the negative refusals, and a caller must not
// expect its buffer to be cleared.
TEST_F(MemBus, EmptyPacketLeavesTheBufferAlone) {
    Use(kNvram16);
    PutData(0, {0x00, 0xFF, 0xFF});
    Bytes out(8, 0xEE);
    EXPECT_EQ(VXReadPacket(handle, St(), 0, out.data(), 8), 0);
    EXPECT_EQ(out, Bytes(8, 0xEE));
}

TEST_F(MemBus, WriterRefusalsWriteNothing) {
    Use(kNvram16);
    // Memory is zeroed first so that a write by any refused call would show in the single
    // comparison after the loop.
    PutData(0, Bytes(16 * 32, 0x00));
    Bytes data = Pattern(600);
    struct {
        const char *what;
        int page;
        int length;
        int expected;
    } cases[] = {
        {"needs a page beyond the last", 15, 30, BR_NOT_FOUND},
        {"508 bytes from page 1", 1, 508, BR_NOT_FOUND},
        {"negative page", -1, 3, BR_NOT_FOUND},
        {"page beyond the device", 16, 3, BR_NOT_FOUND},
        {"page cut to its low byte would be 0", 256, 3, BR_NOT_FOUND},
        {"negative length", 0, -1, BR_NOT_ALLOWED},
        {"509 bytes need 17 pages", 0, 509, BR_NOT_FOUND},
    };
    // The page check uses the whole packet: 30 bytes from page 15 need pages 15 and 16, and 508
    // bytes from page 1 need pages 1 to 16, while the last page is 15.
    for (const auto &c : cases)
        EXPECT_EQ(VXWritePacket(handle, St(), int16_t(c.page), data.data(), int16_t(c.length)), c.expected) << c.what;
    EXPECT_EQ(Data(0, 16 * 32), Bytes(16 * 32, 0x00));

    // Room enough, but no reader accepts more than 508 bytes.
    Use(kNvram256, 2);
    // On 256 pages these lengths would fit (17 pages for 509 and 510, 19 for 600), so the length
    // limit itself must refuse them, with a different code from the one for missing room.
    for (int length : {509, 510, 600}) {
        EXPECT_EQ(VXWritePacket(handle, St(), 0, data.data(), int16_t(length)), BR_NOT_IN_USE) << length;
    }
    EXPECT_EQ(Data(0, 32), Bytes(32, 0xFF));
}

// The converter is refused for both directions, the EPROM for writing alone; other tests here read
// packets from that same EPROM family.
TEST_F(MemBus, DevicesWithoutPacketMemory) {
    Bytes out(32), data = Pattern(3);
    Use(kConverter);
    EXPECT_EQ(VXReadPacket(handle, St(), 0, out.data(), 29), BR_NO_ROM);
    EXPECT_EQ(VXWritePacket(handle, St(), 0, data.data(), 3), BR_NO_ROM);
    Use(kEprom3, 2);  // an EPROM is written through a program job only
    EXPECT_EQ(VXWritePacket(handle, St(), 0, data.data(), 3), BR_NO_ROM);
    EXPECT_EQ(Data(0, 32), Bytes(32, 0xFF));
}

// --- one transaction per page, and the continued read ----------------------------

TEST_F(MemBus, LongPacketIsOneTransactionWithOnePagePerTransfer) {
    Use(kNvram16);
    Bytes data = Pattern(100);
    ASSERT_EQ(VXWritePacket(handle, St(), 3, data.data(), 100), 100);
    ClearLog();
    Bytes out(508);
    ASSERT_EQ(VXReadPacket(handle, St(), 3, out.data(), 508), 100);
    auto log = Log();
    EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 1);
    EXPECT_EQ(Count(log, MXSIM_LOG_RESET), 1);
    Bytes wrote = Wrote(log);
    // 100 data bytes make 103 stream bytes, which touch four pages; the last page is clocked in
    // whole, so the read takes 128 bytes and not 103. The address that follows is 3 * 32 = 0x60,
    // low byte first.
    ASSERT_EQ(wrote.size(), 12u + 4 * 32);  // selection, F0 A0 A1, four pages
    EXPECT_EQ(wrote[9], 0xF0);
    EXPECT_EQ(wrote[10], 0x60);
    EXPECT_EQ(wrote[11], 0x00);
    EXPECT_EQ(Record(147), 6) << "the packet's last page";
}

struct Continued {
    int family;
    // For type 3 a page costs 37 bytes: the redirection byte, its two CRC bytes, 32 data bytes and
    // two more CRC bytes. Type 1 sends the 32 data bytes alone.
    int page_bytes;  // bytes clocked in per page
};

class ContinuedRead : public MemBus, public ::testing::WithParamInterface<Continued> {};

TEST_P(ContinuedRead, FollowOnPageCostsOnlyItsBytes) {
    Use(GetParam().family);
    Bytes first = Pattern(29, 3), second = Pattern(12, 9);
    // 29 bytes fill page 3 to its last byte, and reading it leaves the device ready to send page 4
    // next.
    PutData(3 * 32, PacketStream(first, 3));
    PutData(4 * 32, PacketStream(second, 4));
    Bytes out(29);
    ASSERT_EQ(VXReadPacket(handle, St(), 3, out.data(), 29), 29);
    EXPECT_EQ(Record(147), 3);

    // Continuing takes both this flag and a record that names the page just before the requested
    // one; the read above left 3 there.
    Record(153) = 1;  // the chain reader's follow-on flag
    ClearLog();
    ASSERT_EQ(VXReadPacket(handle, St(), 4, out.data(), 29), 12);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), second);
    auto log = Log();
    EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 1);
    EXPECT_EQ(Count(log, MXSIM_LOG_RESET), 0);
    // Each 0xFF is the master clocking in one byte, so no selection, command or address was sent
    // again.
    EXPECT_EQ(Wrote(log), Bytes(size_t(GetParam().page_bytes), 0xFF));
    EXPECT_EQ(Record(147), 4);

    // Without the flag, or for a page that does not follow, the read is fresh.
    ClearLog();
    ASSERT_EQ(VXReadPacket(handle, St(), 3, out.data(), 29), 29);
    EXPECT_EQ(Count(Log(), MXSIM_LOG_RESET), 1);
}

INSTANTIATE_TEST_SUITE_P(StreamingTypes, ContinuedRead,
                         ::testing::Values(Continued{kNvram16, 32}, Continued{kEprom3, 37}));

TEST_F(MemBus, EpromType2NeverContinues) {
    Use(kEprom2);
    PutData(0, PacketStream(Pattern(29), 0));
    PutData(32, PacketStream(Pattern(5), 1));
    Bytes out(29);
    ASSERT_EQ(VXReadPacket(handle, St(), 0, out.data(), 29), 29);
    // The flag and the page number are set up exactly as for a continued read, so it is the family
    // alone that forces the fresh one.
    Record(153) = 1;
    ClearLog();
    ASSERT_EQ(VXReadPacket(handle, St(), 1, out.data(), 29), 5);
    // The status page read (for the redirection byte) and then a fresh read.
    EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 2);
}

TEST_F(MemBus, EpromPacketsReadAcrossPages) {
    uint64_t serial = 1;
    for (int family : {kEprom2, kEprom3, kEprom4}) {
        Use(family, serial++);
        // For 100 bytes the packet takes four pages, the full size of kEprom2 and kEprom4. The
        // length doubles as the pattern's seed, so data left by the previous round would not
        // match.
        for (int length : {0, 29, 30, 100}) {
            Bytes data = Pattern(length, length);
            PutData(0, PacketStream(data, 0));
            Bytes out(508);
            ASSERT_EQ(VXReadPacket(handle, St(), 0, out.data(), 508), length) << family << " " << length;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length), data) << family << " " << length;
        }
    }
}

// --- redirected pages -------------------------------------------------------------

TEST_F(MemBus, RedirectedPageReportsItsReplacement) {
    struct {
        int family;
        int page;
        int status_address;  // where the device keeps the page's redirection byte
        // Holds the complement of the replacement page: 0xF9 is ~0x06 and points to page 6, 0xFC
        // is ~0x03 and points to page 3.
        uint8_t redirection;
        int replacement;
    } cases[] = {
        {kEprom3, 5, 0x100 + 5, 0xF9, 6},
        {kEprom4, 2, 1 + 2, 0xFC, 3},
        {kEprom2, 2, 1 + 2, 0xFC, 3},
    };
    uint64_t serial = 1;
    for (const auto &c : cases) {
        Use(c.family, serial++);
        // The page holds a valid packet, so the redirection byte is the only thing that can make
        // the read fail.
        PutData(c.page * 32, PacketStream(Pattern(4), c.page));
        PutStatus(c.status_address, {c.redirection});
        Bytes out(29, 0xEE);
        ClearLog();
        EXPECT_EQ(VXReadPacket(handle, St(), int16_t(c.page), out.data(), 29), BR_NO_SPACE) << c.family;
        // On this code the buffer's first byte carries the replacement page number and not packet
        // data; the byte after it keeps its fill.
        EXPECT_EQ(out[0], c.replacement) << c.family;
        EXPECT_EQ(out[1], 0xEE);
        if (c.family == kEprom2) {
            // Found in the status page before any packet byte is read.
            EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 1);
            EXPECT_EQ(Wrote(Log())[9], 0xAA);
        } else {
            // Types 3 and 4 send the redirection byte ahead of the page data, so the page itself
            // has been addressed and recorded by the time it is found.
            EXPECT_EQ(Record(147), c.page);
        }
    }
}

// --- device-level checks ------------------------------------------------------------

struct Flip {
    const char *field;
    int family;
    int length;  // of the packet stored at page 0
    // Counted over the whole call, so type 2 rows add 22 for the status page read: its CRC-8 at 12
    // becomes byte 34. In a two-page type 3 read the second frame starts at 49, which puts its
    // redirection CRC at 50-51 and its page CRC at 84-85.
    int byte;    // index of the flipped byte among the bytes of the read
    int bit;
    int expected;
};

class ReadFlip : public MemBus, public ::testing::WithParamInterface<Flip> {};

// BR_EXISTS stands for a failed device-level check (address echo or device CRC), BR_TOO_LARGE for
// a packet whose own CRC fails. Type 1 sends no CRC with its pages, so a flipped data bit surfaces
// in the packet CRC; on type 3 the page CRC catches it first. Type 5 checks no echo and still
// returns 5.
TEST_P(ReadFlip, GivesTheCodeOfTheCheckedField) {
    const Flip f = GetParam();
    Use(f.family);
    Bytes data = Pattern(f.length);
    PutData(0, PacketStream(data, 0));
    FlipRead(f.byte, f.bit);
    Bytes out(508);
    EXPECT_EQ(VXReadPacket(handle, St(), 0, out.data(), 508), f.expected) << f.field;
    // A flip placed beyond the end of the read would stay pending, and the row would then prove
    // nothing about its field.
    EXPECT_EQ(MxSimFaultsPending(kSimPortType, port), 0) << "the flip fell inside the read";
}

// Bytes of a fresh read: 0-8 selection, 9 command, 10-11 address; type 2
// reads its 22-byte status page first and has its CRC-8 at 12; types 3 and 4
// have the redirection byte at 12, its CRC at 13-14, the page at 15-46 and
// its CRC at 47-48, then the next page's frame from 49 on.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadFlip,
    ::testing::Values(Flip{"type 1 address echo low", kNvram16, 5, 10, 0, BR_EXISTS},
                      Flip{"type 1 address echo high", kNvram16, 5, 11, 2, BR_EXISTS},
                      Flip{"type 1 data bit", kNvram16, 5, 14, 1, BR_TOO_LARGE},
                      Flip{"type 1 second page data bit", kNvram16, 40, 12 + 32 + 3, 0, BR_TOO_LARGE},
                      Flip{"type 2 CRC-8", kEprom2, 5, 22 + 12, 3, BR_EXISTS},
                      Flip{"type 2 address echo", kEprom2, 5, 22 + 11, 0, BR_EXISTS},
                      Flip{"type 3 header CRC", kEprom3, 5, 13, 0, BR_EXISTS},
                      Flip{"type 3 redirection byte", kEprom3, 5, 12, 0, BR_EXISTS},
                      Flip{"type 3 address echo", kEprom3, 5, 10, 1, BR_EXISTS},
                      Flip{"type 3 page CRC", kEprom3, 5, 48, 7, BR_EXISTS},
                      Flip{"type 3 page byte", kEprom3, 5, 20, 7, BR_EXISTS},
                      Flip{"type 3 later redirection CRC", kEprom3, 40, 50, 0, BR_EXISTS},
                      Flip{"type 3 later page CRC", kEprom3, 40, 84, 1, BR_EXISTS},
                      Flip{"type 4 page byte", kEprom4, 5, 16, 0, BR_EXISTS},
                      Flip{"type 5 has no echo to check", kSinglePage, 5, 10, 0, 5},
                      Flip{"type 7 address echo", kEeprom, 5, 10, 6, BR_EXISTS}),
    [](const ::testing::TestParamInfo<Flip> &info) { return "case" + std::to_string(info.index); });

// Packet on page 0 of n = 6 bytes ("abc"). Type 1: scratchpad write bytes
// 0-17 (command at 9), read-back 18-36 (0xAA at 27, address 28-29, ending
// offset 30, data 31-36), copy 37-50 (command at 46, address 47-48, ending
// offset 49, completion 50). Type 7: scratchpad write 0-45 (device CRC at
// 44-45), copy 46-58 (ending offset at 58), completion read 59.
struct WriteFlip {
    const char *field;
    int family;
    // FLIP_READ alters what the master reads back, FLIP_HEARD what reaches the device, so the
    // second kind can put wrong data into the scratchpad.
    int kind;
    int byte;
    int bit;
    int expected;
};

class PacketWriteFlip : public MemBus, public ::testing::WithParamInterface<WriteFlip> {};

// The same wrong data byte gives different codes: type 1 notices it when comparing the read-back
// (BR_TOO_LARGE), type 7 through the device's CRC over the scratchpad write (BR_EXISTS). Byte 13
// is the 'a' in both, after nine selection bytes, the command, two address bytes and the packet's
// length byte.
TEST_P(PacketWriteFlip, GivesTheCodeOfTheCheckedField) {
    const WriteFlip f = GetParam();
    Use(f.family);
    Bytes abc = {'a', 'b', 'c'};
    Fault(f.kind, f.byte * 8 + f.bit);
    EXPECT_EQ(VXWritePacket(handle, St(), 0, abc.data(), 3), f.expected) << f.field;
    EXPECT_EQ(MxSimFaultsPending(kSimPortType, port), 0) << "the flip fell inside the write";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PacketWriteFlip,
    ::testing::Values(WriteFlip{"type 1 data heard wrong", kNvram16, MXSIM_FAULT_FLIP_HEARD, 13, 0, BR_TOO_LARGE},
                      WriteFlip{"type 1 read-back address", kNvram16, MXSIM_FAULT_FLIP_READ, 28, 5, BR_TOO_LARGE},
                      WriteFlip{"type 1 read-back ending", kNvram16, MXSIM_FAULT_FLIP_READ, 30, 0, BR_TOO_LARGE},
                      WriteFlip{"type 1 read-back data", kNvram16, MXSIM_FAULT_FLIP_READ, 33, 4, BR_TOO_LARGE},
                      WriteFlip{"type 1 copy echo", kNvram16, MXSIM_FAULT_FLIP_READ, 49, 1, BR_TOO_LARGE},
                      WriteFlip{"type 1 completion", kNvram16, MXSIM_FAULT_FLIP_READ, 50, 4, BR_EXISTS},
                      WriteFlip{"type 7 command echo", kEeprom, MXSIM_FAULT_FLIP_READ, 9, 0, BR_EXISTS},
                      WriteFlip{"type 7 data heard wrong", kEeprom, MXSIM_FAULT_FLIP_HEARD, 13, 0, BR_EXISTS},
                      WriteFlip{"type 7 device CRC", kEeprom, MXSIM_FAULT_FLIP_READ, 44, 0, BR_EXISTS},
                      WriteFlip{"type 7 copy ending offset", kEeprom, MXSIM_FAULT_FLIP_READ, 58, 0, BR_TOO_LARGE},
                      WriteFlip{"type 7 completion", kEeprom, MXSIM_FAULT_FLIP_READ, 59, 5, BR_EXISTS}),
    [](const ::testing::TestParamInfo<WriteFlip> &info) { return "case" + std::to_string(info.index); });

// --- copies that do not take, power cuts ---------------------------------------------

class CopyFailure : public MemBus, public ::testing::WithParamInterface<int> {};

TEST_P(CopyFailure, ReportsCompletionFailureAndLeavesThePage) {
    Use(GetParam());
    PutData(0, Bytes(32, 0x00));
    Bytes data = Pattern(10);
    // The fault covers one copy, so it is used up by the first write and the second failure below
    // comes from the page lock alone.
    Fault(MXSIM_FAULT_COPY_FAIL, 0);
    EXPECT_EQ(VXWritePacket(handle, St(), 0, data.data(), 10), BR_EXISTS);
    // The zero fill would show a copy that took after all, even in part.
    EXPECT_EQ(Data(0, 32), Bytes(32, 0x00));

    ASSERT_EQ(MxSimLockPage(kSimPortType, port, dev, 0, MXSIM_LOCK_PAGE), MXSIM_OK);
    EXPECT_EQ(VXWritePacket(handle, St(), 0, data.data(), 10), BR_EXISTS) << "write-protected page";
    EXPECT_EQ(Data(0, 32), Bytes(32, 0x00));
}

INSTANTIATE_TEST_SUITE_P(ScratchpadTypes, CopyFailure,
                         ::testing::Values(kNvram16, kSinglePage, kCounters, kEeprom, kLogger, kAuthentication));

TEST_F(MemBus, CopiesHoldTheLineWhereTheDeviceNeedsIt) {
    struct {
        int family;
        // Holds expected for one copy; three data bytes fit a single page, so there is just one
        // copy to count.
        int holds;
    } cases[] = {{kNvram16, 0}, {kSinglePage, 1}, {kCounters, 0}, {kEeprom, 1}, {kLogger, 0}, {kAuthentication, 0}};
    uint64_t serial = 1;
    for (const auto &c : cases) {
        Use(c.family, serial++);
        // Reset for each device, or the holds of the previous family would be counted in.
        MxSimResetCounters(kSimPortType, port);
        Bytes data = Pattern(3);
        ASSERT_EQ(VXWritePacket(handle, St(), 0, data.data(), 3), 3) << c.family;
        EXPECT_EQ(Counters().holds, uint64_t(c.holds)) << c.family;
    }
}

// The shared library as a user gets it really waits while it holds the
// line: with the bus asking for holds of the full copy time, every copy of a
// three-page packet still takes (the other suites replace the wait).
TEST_F(MemBus, ARealHoldLastsTheCopyTime) {
    struct {
        int family;
        uint32_t hold_us;  // what the device needs, as the library holds it
    } cases[] = {{kEeprom, 5000}, {kSinglePage, 15000}};
    uint64_t serial = 0x501;
    for (const auto &c : cases) {
        Use(c.family, serial++);
        // The current timing is read first so that only the minimum hold changes and the other
        // values go back as they were.
        MxSimTiming t;
        ASSERT_EQ(MxSimGetTiming(kSimPortType, port, &t), MXSIM_OK);
        t.hold_min_us = c.hold_us;
        ASSERT_EQ(MxSimSetTiming(kSimPortType, port, &t), MXSIM_OK);
        MxSimResetCounters(kSimPortType, port);
        // 70 bytes take three pages and so three holds, at least 15000 us in total; 20 bytes take
        // one page and one hold of 15000 us.
        int length = c.family == kEeprom ? 70 : 20;
        Bytes data = Pattern(length);
        ASSERT_EQ(VXWritePacket(handle, St(), 0, data.data(), int16_t(length)), length) << c.family;
        Bytes stream = PacketStream(data, 0);
        EXPECT_EQ(Data(0, int(stream.size())), stream) << c.family;
        MxSimCounters n = Counters();
        EXPECT_EQ(n.holds, uint64_t(PacketPages(length))) << c.family;
        EXPECT_GE(n.hold_time_us, n.holds * c.hold_us) << c.family;
    }
}

TEST_F(MemBus, PowerCutInAMultiPageWriteLeavesEarlierPagesWritten) {
    Use(kNvram16);
    Bytes data = Pattern(70);  // three pages
    Bytes stream = PacketStream(data, 0);
    // Each full page of type 1 costs 103 bytes: scratchpad write, read-back, copy.
    Fault(MXSIM_FAULT_POWER_CUT, (2 * 103 + 12) * 8);
    int16_t r = VXWritePacket(handle, St(), 0, data.data(), 70);
    EXPECT_LT(r, 0);
    // Power stays off until it is restored here, and the reads and the second write below need the
    // device running.
    ASSERT_EQ(MxSimSetPower(kSimPortType, port, 1), MXSIM_OK);
    EXPECT_EQ(Data(0, 64), Bytes(stream.begin(), stream.begin() + 64));
    // The stream is 73 bytes long, so 9 were due on the third page; they still hold the erased
    // value.
    EXPECT_EQ(Data(64, 9), Bytes(9, 0xFF));
    Bytes out(508);
    // The first page promises 70 bytes but the third was never written, so the packet CRC is what
    // exposes the torn write.
    EXPECT_EQ(VXReadPacket(handle, St(), 0, out.data(), 508), BR_TOO_LARGE);
    // Written again, the packet reads back.
    ASSERT_EQ(VXWritePacket(handle, St(), 0, data.data(), 70), 70);
    EXPECT_EQ(VXReadPacket(handle, St(), 0, out.data(), 508), 70);
}

}  // namespace
