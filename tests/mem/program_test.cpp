// EPROM byte and block programming through the exported functions on
// simulated EPROM devices of types 2, 3 and 4.
#include "mem_bus.h"

#include <gtest/gtest.h>

#include <string>

using namespace brellin_test;

namespace {

// Each TEST_P below runs once per device type listed in the INSTANTIATE call at the end, and
// GetParam() hands that type to Use(). Type-specific behaviour therefore has to be computed inside
// the test, as the CRC width in BlockIsOneRunningWrite is.
class EpromTypes : public MemBus, public ::testing::WithParamInterface<int> {};

// Fresh bytes, zeros already present, and what each pass costs.
TEST_P(EpromTypes, ProgramsOnlyTheBitsAsked) {
    Use(GetParam());
    // Programming can only clear bits, so the cell ends as before AND value: 0x0F programmed with
    // 0xF0 gives 0x00. That counts as a failure unless accept_zeros is set. The pulse count is 8
    // divided by the bits per pass, so 0xFF to 0x00 at two bits per pass takes 4.
    struct {
        const char *what;
        uint8_t before;
        uint8_t value;
        int16_t width;
        int16_t accept_zeros;
        int expected;
        uint8_t after;
        int pulses;
    } cases[] = {
        {"fresh byte", 0xFF, 0x5A, 8, 0, 1, 0x5A, 1},
        {"value 0xFF still takes one pass", 0xFF, 0xFF, 8, 0, 1, 0xFF, 1},
        {"clears only where asked", 0xF3, 0x73, 8, 0, 1, 0x73, 1},
        {"zeros where ones are wanted", 0x0F, 0xF0, 8, 0, BR_WRITE_FAILED, 0x00, 1},
        {"zeros accepted", 0x0F, 0xF0, 8, 1, 1, 0x00, 1},
        {"two bits per pass", 0xFF, 0x00, 2, 0, 1, 0x00, 4},
        {"four bits per pass", 0xFF, 0x00, 4, 0, 1, 0x00, 2},
        {"three bits per pass means two", 0xFF, 0x00, 3, 0, 1, 0x00, 4},
    };
    int address = 40;
    // Every case gets a cell of its own. Addresses go up by two (40, 42, ...), which leaves the
    // odd cell below each one at 0xFF for the neighbour check.
    for (const auto &c : cases) {
        PutData(address, {c.before});
        MxSimResetCounters(kSimPortType, port);
        int16_t width = c.width;
        EXPECT_EQ(VXProgramByte(handle, St(), c.value, int16_t(address), 0, &width, c.accept_zeros), c.expected)
            << c.what;
        EXPECT_EQ(Data(address, 1)[0], c.after) << c.what;
        EXPECT_EQ(Counters().pulses, uint64_t(c.pulses)) << c.what;
        // The width is passed by pointer and comes back as the width really used, so an
        // unsupported 3 returns as 2.
        EXPECT_EQ(width, c.width == 3 ? 2 : c.width) << c.what;
        EXPECT_EQ(Data(address - 1, 1)[0], 0xFF) << c.what << ": neighbour untouched";
        address += 2;
    }
}

TEST_P(EpromTypes, WeakPulseHalvesTheBitsPerPassForTheNextByte) {
    Use(GetParam());
    // One weak pulse spoils the first 8-bit pass. The byte is then finished at four bits per pass,
    // and the lowered width stays in the caller's variable.
    Fault(MXSIM_FAULT_WEAK_PULSE, 0);
    int16_t width = 8;
    EXPECT_EQ(VXProgramByte(handle, St(), 0x00, 10, 0, &width, 0), 1);
    EXPECT_EQ(Data(10, 1)[0], 0x00);
    EXPECT_EQ(width, 4);
    // Counting restarts here so that only the second byte is measured: 8 bits at four per pass
    // make 2 pulses.
    MxSimResetCounters(kSimPortType, port);
    EXPECT_EQ(VXProgramByte(handle, St(), 0x00, 11, 0, &width, 0), 1);
    EXPECT_EQ(Counters().pulses, 2u) << "the next byte starts with four bits per pass";
    EXPECT_EQ(width, 4);
}

TEST_P(EpromTypes, TooManyPassesFail) {
    Use(GetParam());
    // With -1 no pulse takes effect, unlike the single fault in the test before. The width falls
    // from 8 to 4 to 2 and stays there until the call gives up: 1 + 1 + 7 = 9 pulses, with the
    // cell still 0xFF.
    Fault(MXSIM_FAULT_WEAK_PULSE, 0, -1);
    int16_t width = 8;
    EXPECT_EQ(VXProgramByte(handle, St(), 0x7E, 12, 0, &width, 0), BR_TOO_LARGE);
    EXPECT_EQ(width, 2);
    // 8 bits: 1 pass, 4 bits: 1 pass, then 2 bits until the counter passes 6.
    EXPECT_EQ(Counters().pulses, 9u);
    EXPECT_EQ(Data(12, 1)[0], 0xFF);
}

TEST_P(EpromTypes, LockedPageIsNotProgrammed) {
    Use(GetParam());
    int page = 1;
    ASSERT_EQ(MxSimLockPage(kSimPortType, port, dev, page, MXSIM_LOCK_PAGE), MXSIM_OK);
    int16_t width = 8;
    EXPECT_EQ(VXProgramByte(handle, St(), 0x00, int16_t(page * 32 + 3), 0, &width, 0), BR_TOO_LARGE);
    EXPECT_EQ(Data(page * 32 + 3, 1)[0], 0xFF);
    Bytes block = {0x01, 0x02};
    // A failed call leaves a lowered width behind, so it is set back to 8 before each further
    // call.
    width = 8;
    EXPECT_EQ(VXProgramBlock(handle, St(), block.data(), 2, int16_t(page * 32), &width), BR_TOO_LARGE);
    width = 8;
    EXPECT_EQ(VXProgramByte(handle, St(), 0x00, int16_t(2 * 32), 0, &width, 0), 1) << "other pages still program";
}

TEST_P(EpromTypes, BlockIsOneRunningWrite) {
    Use(GetParam());
    Bytes block = Pattern(40, 0x21);
    // The start, 0x21, is deliberately not on a page boundary: 40 bytes from 33 reach 72 and cross
    // from page 1 into page 2, still within one selection.
    int address = 0x21;
    ClearLog();
    MxSimResetCounters(kSimPortType, port);
    int16_t width = 8;
    ASSERT_EQ(VXProgramBlock(handle, St(), block.data(), 40, int16_t(address), &width), 40);
    EXPECT_EQ(Data(address, 40), block);
    EXPECT_EQ(Data(address + 40, 1)[0], 0xFF);
    MxSimCounters c = Counters();
    EXPECT_EQ(c.resets[0], 1u) << "one selection for the whole block";
    EXPECT_EQ(c.pulses, 40u);
    // Selection, command, address, then per byte: the byte, its CRC, the read-back.
    int crc_bytes = GetParam() == kEprom2 ? 1 : 2;
    // The 12 are 9 selection bytes, the command and two address bytes. Type 2 then moves 3 bytes
    // per data byte, 132 in total; the others move 4, which gives 172.
    EXPECT_EQ(c.bytes[0], uint64_t(12 + 40 * (1 + crc_bytes + 1)));
}

TEST_P(EpromTypes, StatusMemoryIsProgrammedWithItsOwnCommand) {
    Use(GetParam());
    int16_t width = 8;
    ClearLog();
    // The value must not be 0x00 here: on type 2 a zero is followed by a verification read, and
    // Log() would then return that transaction instead of the programming one.
    ASSERT_EQ(VXProgramByte(handle, St(), 0xFE, 2, 1, &width, 0), 1);
    EXPECT_EQ(Status(2, 1)[0], 0xFE);
    EXPECT_EQ(Data(2, 1)[0], 0xFF);
    Bytes wrote = Wrote(Log());
    ASSERT_GE(wrote.size(), 12u);
    // The 9 selection bytes are skipped, which leaves the command and the address, low byte first.
    EXPECT_EQ(Bytes(wrote.begin() + 9, wrote.begin() + 12), (Bytes{0x55, 0x02, 0x00}));
}

TEST_P(EpromTypes, Bounds) {
    Use(GetParam());
    int end = MxSimMemSize(kSimPortType, port, dev, MXSIM_SPACE_DATA);
    Bytes block(8, 0x00);
    int16_t width = 8;
    struct {
        const char *what;
        int address;
        int length;  // 0: VXProgramByte
        int expected;
    } cases[] = {
        {"byte at the end", end, 0, BR_NOT_FOUND},
        {"byte just before the end", end - 1, 0, 1},
        {"negative address", -1, 0, BR_NOT_FOUND},
        {"block past the end", end - 7, 8, BR_NOT_FOUND},
        {"block ending at the end", end - 8, 8, 8},
        {"block at a negative address", -4, 8, BR_NOT_FOUND},
        {"block of 4096 bytes", 0, 4096, BR_NOT_IN_USE},
        {"empty block", 0, -1, BR_NOT_ALLOWED},
    };
    for (const auto &c : cases) {
        ClearLog();
        // The length column also picks the function: 0 calls VXProgramByte, and -1 stands for a
        // block of length 0. The buffer holds 8 bytes, so the 4096-byte case relies on being
        // refused before the data is read.
        int16_t r = c.length == 0 ? VXProgramByte(handle, St(), 0x00, int16_t(c.address), 0, &width, 0)
                                  : VXProgramBlock(handle, St(), block.data(), int16_t(c.length == -1 ? 0 : c.length),
                                                   int16_t(c.address), &width);
        EXPECT_EQ(r, c.expected) << c.what;
        if (c.expected < 0) {
            EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 0) << c.what << ": nothing sent";
        }
    }
    // Address 0 must still be blank, which shows that no refused negative address or oversized
    // block ended up at the start of the memory.
    EXPECT_EQ(Data(0, 8), Bytes(8, 0xFF));
}

TEST_P(EpromTypes, DeviceCrcAndEchoAreChecked) {
    Use(GetParam());
    int crc_at = 13;  // 0-8 selection, 9 command, 10-11 address, 12 the byte
    struct {
        const char *field;
        int kind;
        int byte;
        int bit;
    } cases[] = {
        {"device CRC", MXSIM_FAULT_FLIP_READ, crc_at, 2},
        {"command echo", MXSIM_FAULT_FLIP_READ, 9, 0},
        {"address echo", MXSIM_FAULT_FLIP_READ, 10, 3},
        {"byte heard wrong", MXSIM_FAULT_FLIP_HEARD, 12, 0},
    };
    int address = 64;
    for (const auto &c : cases) {
        // Fault positions are counted in bits from the start of the transfer: the device CRC case
        // flips bit 13 * 8 + 2 = 106. Each case uses the next address, so a cell wrongly
        // programmed by one case cannot affect another.
        Fault(c.kind, c.byte * 8 + c.bit);
        int16_t width = 8;
        MxSimResetCounters(kSimPortType, port);
        EXPECT_EQ(VXProgramByte(handle, St(), 0x00, int16_t(address), 0, &width, 0), BR_EXISTS) << c.field;
        EXPECT_EQ(Counters().pulses, 0u) << c.field << ": no pulse after a failed check";
        EXPECT_EQ(Data(address, 1)[0], 0xFF) << c.field;
        ++address;
    }
}

INSTANTIATE_TEST_SUITE_P(Types234, EpromTypes, ::testing::Values(kEprom2, kEprom3, kEprom4),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // The suffix must be unique and alphanumeric for GoogleTest, which
                             // the decimal type number is.
                             return "family" + std::to_string(info.param);
                         });

TEST_F(MemBus, Type3RunningWriteIsCheckedFromItsAddress) {
    Use(kEprom3);
    Bytes block = {0x11, 0x22, 0x33};
    int16_t width = 8;
    ASSERT_EQ(VXProgramBlock(handle, St(), block.data(), 3, 0x100, &width), 3);
    EXPECT_EQ(Data(0x100, 3), block);
    // Record bytes 2 and 3 are the low and high half of the CRC register. A CRC-16 run over data
    // and then over its own inverted CRC ends at the constant 0xB001, so a match shows that the
    // CRC was started from the right address and bytes.
    EXPECT_EQ(Record(2) | (Record(3) << 8), 0xB001) << "the running CRC-16 ends at the residue";
}

TEST_F(MemBus, ProgrammingRefusesOtherMemoryTypes) {
    Use(kNvram16);
    int16_t width = 8;
    Bytes block = {0x00};
    EXPECT_EQ(VXProgramByte(handle, St(), 0x00, 0, 0, &width, 0), BR_NO_ROM);
    EXPECT_EQ(VXProgramBlock(handle, St(), block.data(), 1, 0, &width), BR_NO_ROM);
    EXPECT_EQ(Data(0, 1)[0], 0xFF);
}

TEST_F(MemBus, Type3LockedRedirectionByteIsNotProgrammed) {
    Use(kEprom3);
    ASSERT_EQ(MxSimLockPage(kSimPortType, port, dev, 4, MXSIM_LOCK_REDIRECTION), MXSIM_OK);
    int16_t width = 8;
    // The redirection byte of a page lies at status address 0x100 plus the page number. Page 4 is
    // locked, so 0x104 refuses while its neighbour 0x105 still takes the value.
    EXPECT_EQ(VXProgramByte(handle, St(), 0xFA, 0x100 + 4, 1, &width, 0), BR_TOO_LARGE);
    EXPECT_EQ(Status(0x100 + 4, 1)[0], 0xFF);
    width = 8;
    EXPECT_EQ(VXProgramByte(handle, St(), 0xFA, 0x100 + 5, 1, &width, 0), 1);
    EXPECT_EQ(Status(0x100 + 5, 1)[0], 0xFA);
}

// --- type 2 verification ------------------------------------------------------------

TEST_F(MemBus, Type2ZeroBlockIsReadBackPageByPage) {
    Use(kEprom2);
    Bytes zeros(64, 0x00);
    int16_t width = 8;
    ClearLog();
    ASSERT_EQ(VXProgramBlock(handle, St(), zeros.data(), 64, 32, &width), 64);
    EXPECT_EQ(Data(32, 64), zeros);
    // The programming transaction, then an extended read of pages 1 and 2.
    ASSERT_EQ(MxSimLogTransactions(kSimPortType, port), 3);
    // Log(1) is the transaction before the latest, the read of page 1 at 0x20; Log(0) is page 2 at
    // 0x40. Each has 46 bytes: selection, command and address, header CRC, 32 data bytes and their
    // CRC.
    for (int back : {1, 0}) {
        Bytes wrote = Wrote(Log(back));
        ASSERT_EQ(wrote.size(), 9u + 3 + 1 + 32 + 1);
        EXPECT_EQ(Bytes(wrote.begin() + 9, wrote.begin() + 12), (Bytes{0xC3, uint8_t(back ? 0x20 : 0x40), 0x00}));
    }

    // A block with a byte after the first that is not 0 is not read back.
    Bytes mixed = {0x00, 0x01, 0x00};
    ClearLog();
    ASSERT_EQ(VXProgramBlock(handle, St(), mixed.data(), 3, 0, &width), 3);
    EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 1);
}

TEST_F(MemBus, Type2StatusZeroIsVerifiedInTheStatusPage) {
    Use(kEprom2);
    int16_t width = 8;
    ClearLog();
    ASSERT_EQ(VXProgramByte(handle, St(), 0x00, 3, 1, &width, 0), 1);
    EXPECT_EQ(Status(3, 1)[0], 0x00);
    ASSERT_EQ(MxSimLogTransactions(kSimPortType, port), 2);
    Bytes wrote = Wrote(Log(0));
    // A status page has 8 bytes, so the read is 22 bytes long and starts at the page's first
    // address, 0, although the byte programmed is at 3.
    ASSERT_EQ(wrote.size(), 9u + 3 + 1 + 8 + 1);
    EXPECT_EQ(Bytes(wrote.begin() + 9, wrote.begin() + 12), (Bytes{0xAA, 0x00, 0x00}));
}

TEST_F(MemBus, Type2VerificationFindsWhatTheReadBackMissed) {
    // The pulse programs nothing, but the read-back after it reads 0x00: the
    // byte looks done, and only the verification read sees 0xFF.
    Use(kEprom2);
    Bytes zero = {0x00};
    struct {
        const char *what;
        bool block;
        int address;  // a block is read back only for pages whose last byte it covers
    } cases[] = {{"VXProgramByte", false, 5}, {"VXProgramBlock", true, 31}};
    for (const auto &c : cases) {
        int address = c.address;
        Fault(MXSIM_FAULT_WEAK_PULSE, 0);
        // Byte 14 follows the selection (0-8), command (9), address (10-11), data byte (12) and
        // CRC (13). Flipping all 8 bits turns the 0xFF read there into the 0x00 that was asked
        // for.
        Fault(MXSIM_FAULT_FLIP_READ, 14 * 8, 8);  // the read-back byte after the pulse
        int16_t width = 8;
        int16_t r = c.block ? VXProgramBlock(handle, St(), zero.data(), 1, int16_t(address), &width)
                            : VXProgramByte(handle, St(), 0x00, int16_t(address), 0, &width, 0);
        EXPECT_EQ(r, BR_TOO_LARGE) << c.what;
        EXPECT_EQ(Data(address, 1)[0], 0xFF) << c.what;
    }
}

TEST_F(MemBus, Type2VerificationReadFailure) {
    Use(kEprom2);
    int16_t width = 8;
    // Programming costs 15 bytes; the verification read's header CRC-8 follows at 15 + 12.
    Fault(MXSIM_FAULT_FLIP_READ, (15 + 12) * 8);
    EXPECT_EQ(VXProgramByte(handle, St(), 0x00, 7, 0, &width, 0), BR_EXISTS) << "the read's own code";
    Bytes zero = {0x00};
    Fault(MXSIM_FAULT_FLIP_READ, (15 + 12) * 8);
    EXPECT_EQ(VXProgramBlock(handle, St(), zero.data(), 1, 31, &width), BR_TOO_LARGE);
}

}  // namespace
