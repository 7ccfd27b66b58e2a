// How the memory functions select the device: the match command and the ROM
// number in the same transfer, or VXAccess when automatic overdrive is on.
#include "mem_bus.h"

#include <gtest/gtest.h>

using namespace brellin_test;

namespace {

class Selection : public MemBus {
protected:
    Bytes Rom8() { return Rom(dev); }
    // The bytes of the latest transaction.
    Bytes Last() { return Wrote(Log()); }
    static Bytes Cat(std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    static Bytes Ff(int n) { return Bytes(size_t(n), 0xFF); }
    int Speed() { return MxSimGetSpeed(kSimPortType, port); }
};

TEST_F(Selection, AutomaticOverdriveSelectsThroughAccessAndStreamsTheCommand) {
    Use(kNvram256);  // can run at overdrive
    PutData(0, PacketStream({'x', 'y'}, 0));
    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    Bytes out(29);
    ASSERT_EQ(Speed(), 0);
    ASSERT_EQ(VXReadPacket(handle, St(), 0, out.data(), 29), 2);
    EXPECT_EQ(Speed(), 1);
    // The overdrive check of VXAccess, then the read without a reset between.
    EXPECT_EQ(Last(), Cat({{0x33}, Ff(8), {0xF0, 0x00, 0x00}, Ff(32)}));

    // At overdrive already: matched at the current speed.
    ASSERT_EQ(VXReadPacket(handle, St(), 0, out.data(), 29), 2);
    EXPECT_EQ(Last(), Cat({{0x55}, Rom8(), {0xF0, 0x00, 0x00}, Ff(32)}));
}

TEST_F(Selection, FamilyWithoutOverdriveIsMatchedAtNormalSpeed) {
    Use(kNvram16);
    PutData(0, PacketStream({'x'}, 0));
    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    Bytes out(29);
    ASSERT_EQ(VXReadPacket(handle, St(), 0, out.data(), 29), 1);
    EXPECT_EQ(Speed(), 0);
    EXPECT_EQ(Last(), Cat({{0x55}, Rom8(), {0xF0, 0x00, 0x00}, Ff(32)}));
}

// A packet read refuses memory type 9 after the selection, as every read
// selects: through VXAccess that leaves the bus at overdrive; matched, the
// selection only opens the transfer, and nothing crosses the bus.
TEST_F(Selection, RegistersOnlyDeviceIsRefusedAfterItsSelection) {
    Use(kConverter);  // can run at overdrive
    Bytes out(29);
    ClearLog();
    EXPECT_EQ(VXReadPacket(handle, St(), 0, out.data(), 29), BR_NO_ROM);
    EXPECT_EQ(MxSimLogTransactions(kSimPortType, port), 0);

    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    ASSERT_EQ(Speed(), 0);
    EXPECT_EQ(VXReadPacket(handle, St(), 0, out.data(), 29), BR_NO_ROM);
    EXPECT_EQ(Speed(), 1);
    EXPECT_EQ(Last(), Cat({{0x33}, Ff(8)}));
}

TEST_F(Selection, Type10ReadsTenMoreBytesAtOverdrive) {
    Use(kAuthentication);
    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    Bytes out(48);
    ASSERT_EQ(VXExtendedReadPage(handle, St(), 2, out.data(), 0), 40);
    EXPECT_EQ(Last(), Cat({{0x33}, Ff(8), {0xA5, 0x40, 0x00}, Ff(40 + 2 + 10)}));
}

TEST_F(Selection, Type10PreparationAnswerLengthFollowsTheSpeed) {
    struct {
        bool overdrive;
        int answer;
    } cases[] = {{false, 4}, {true, 8}};
    uint64_t serial = 1;
    for (const auto &c : cases) {
        Use(kAuthentication, serial++);
        ASSERT_EQ(VXAutoOverDrive(handle, St(), c.overdrive ? 1 : 0), 1);
        ClearLog();
        Bytes data = {'a', 'b', 'c'};
        ASSERT_EQ(VXWritePacket(handle, St(), 1, data.data(), 3), 3) << c.overdrive;
        // The preparation: VXAccess's selection, then 0xC3 and its answer.
        Bytes selection = c.overdrive ? Cat({{0x33}, Ff(8)}) : Cat({{0x55}, Rom8()});
        Bytes expected = Cat({selection, {0xC3}, Ff(c.answer)});
        bool found = false;
        for (int back = 0; back < MxSimLogTransactions(kSimPortType, port); ++back) found |= Wrote(Log(back)) == expected;
        EXPECT_TRUE(found) << "preparation at " << (c.overdrive ? "overdrive" : "normal speed");
        Bytes held(48);
        ASSERT_EQ(VXReadPacket(handle, St(), 1, held.data(), 29), 3);
    }
}

TEST_F(Selection, DeviceGoneFromTheBus) {
    struct {
        bool automatic;
        int read;
        int write;
        int extended;
    } cases[] = {
        // Matched in the transfer: the block transfer's code (-7, no presence)
        // is passed on where the function passes transfer codes on.
        {false, BR_TOO_LARGE, BR_EXISTS, BR_EXISTS},
        // Through VXAccess: its failure is -4 everywhere.
        {true, BR_TOO_LARGE, BR_TOO_LARGE, BR_TOO_LARGE},
    };
    uint64_t serial = 1;
    for (const auto &c : cases) {
        Use(kCounters, serial++);  // can run at overdrive
        ASSERT_EQ(VXAutoOverDrive(handle, St(), c.automatic ? 1 : 0), 1);
        ASSERT_EQ(MxSimSetAttached(kSimPortType, port, dev, 0), MXSIM_OK);
        Bytes buffer(48, 0);
        EXPECT_EQ(VXReadPacket(handle, St(), 0, buffer.data(), 29), c.read) << c.automatic;
        EXPECT_EQ(VXWritePacket(handle, St(), 0, buffer.data(), 3), c.write) << c.automatic;
        EXPECT_EQ(VXExtendedReadPage(handle, St(), 0, buffer.data(), 0), c.extended) << c.automatic;
    }
}

TEST_F(Selection, ProgrammingThroughAccessStreamsEvenTheStatusCommand) {
    Use(kEprom3);  // can run at overdrive
    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    int16_t width = 8;
    ASSERT_EQ(VXProgramByte(handle, St(), 0xF0, 3, 1, &width, 0), 1);
    EXPECT_EQ(Status(3, 1)[0], 0xF0);
    Bytes wrote = Last();
    ASSERT_GE(wrote.size(), 13u);
    EXPECT_EQ(Bytes(wrote.begin(), wrote.begin() + 13), Cat({{0x33}, Ff(8), {0x55, 0x03, 0x00, 0xF0}}));
}

}  // namespace
