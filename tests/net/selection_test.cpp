// Selection, overdrive and the current ROM number through the exported
// functions on the simulated bus, checked against what crossed the bus.
#include "net_bus.h"

using namespace brellin_test;

namespace {

// Takes a by value, so the bytes are appended to a copy and the caller's first vector keeps its
// length.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "R1 33/33 FF/xx ...": the read-ROM command answered with rom.
std::string ReadRomAnswer(const RomBytes &rom) {
    // 33/33 is the command byte read back as sent. The ROM bytes follow as FF/xx because the
    // master writes ones and the device puts its own bits on the bus.
    std::string s = "R1 33/33";
    // One entry such as " FF/0C" is six characters and the terminator, so it fits with a byte to
    // spare.
    char b[8];
    for (uint8_t x : rom) {
        std::snprintf(b, sizeof b, " FF/%02X", x);
        s += b;
    }
    return s;
}

// The overdrive match: reset, 0x69 at normal speed, overdrive, the ROM bytes.
std::string OverdriveMatch(const RomBytes &rom) {
    // substr(2) cuts the leading "R1" from the block made for the ROM bytes. Command and ROM
    // number belong to one transaction with a single reset, and the speed change falls between
    // them.
    return EchoedBlock({0x69}) + " S1" + EchoedBlock(rom).substr(2);
}

std::string NormalMatch(const RomBytes &rom) { return EchoedBlock(Concat({0x55}, rom)); }

class Selection : public NetBus {
protected:
    // Reads byte 13 of the port record directly, so the tests can see the stored mode as well as
    // the return value of VXAutoOverDrive.
    uint8_t AutoOverdriveFlag() { return Record()[13]; }
};

// --- VXAccess ---------------------------------------------------------------------------

struct PlainMatchCase {
    // Becomes the suffix of the test name, so it has to be unique within the suite and made of
    // letters and digits.
    const char *name;
    int family;
    int16_t auto_overdrive;
};

class PlainMatch : public Selection, public ::testing::WithParamInterface<PlainMatchCase> {};

// Three reasons to stay at normal speed: the mode is off, or it is on but the family gets no
// overdrive attempt. In all three the log must hold a plain match, without a speed change or a
// read-ROM check.
TEST_P(PlainMatch, OneResetAndNineBytesAtNormalSpeed) {
    int dev = Add(GetParam().family, 0x31337);
    Select(dev);
    ASSERT_EQ(VXAutoOverDrive(handle, St(), GetParam().auto_overdrive), 1);
    // Drops what selecting the device and setting the mode may have logged, so the comparison
    // below covers VXAccess alone.
    ClearLog();
    EXPECT_EQ(VXAccess(handle, St()), 1);
    EXPECT_EQ(Log(), NormalMatch(Rom(dev)));
    EXPECT_EQ(Speed(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Families, PlainMatch,
    ::testing::Values(PlainMatchCase{"OverdriveFamilyAutoOff", 0x0C, 0},
                      PlainMatchCase{"NormalOnlyFamilyAutoOn", 0x06, 1},
                      PlainMatchCase{"FamilyNotInTheTableAutoOn", 0x24, 1}),
    [](const ::testing::TestParamInfo<PlainMatchCase> &info) { return std::string(info.param.name); });

TEST_F(Selection, AccessOnAnEmptyBusIsNotSelected) {
    SetRom(WithCrc({0x0C, 1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(VXAccess(handle, St()), 0);
    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    EXPECT_EQ(VXAccess(handle, St()), 0);
    EXPECT_EQ(Speed(), 0);
}

TEST_F(Selection, AutomaticOverdriveSelectsAndChecksAtOverdrive) {
    int dev = Add(0x0C, 0xD0D0);
    RomBytes rom = Rom(dev);
    Select(dev);
    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    EXPECT_EQ(AutoOverdriveFlag(), 1);

    ClearLog();
    ASSERT_EQ(VXAccess(handle, St()), 1);
    EXPECT_EQ(Log(), OverdriveMatch(rom) + " | " + ReadRomAnswer(rom));
    // Transaction(0) is the latest transaction, here the read-ROM check and not the overdrive
    // match before it.
    for (const MxSimLogEntry &e : Transaction(0)) EXPECT_EQ(e.speed, 1) << "the read-ROM check runs at overdrive";
    EXPECT_EQ(Speed(), 1);

    // Already at overdrive: only the check.
    ClearLog();
    ASSERT_EQ(VXAccess(handle, St()), 1);
    EXPECT_EQ(Log(), ReadRomAnswer(rom));

    // Setting a ROM number returns the bus to normal speed first.
    Select(dev);
    EXPECT_EQ(Speed(), 0);
}

TEST_F(Selection, DeviceFailingAtOverdriveIsMatchedAtNormalSpeedAndRemembered) {
    int slow = Add(0x0C, 0xFA11ED);
    // Same serial number as the slow device but another family. If failures were remembered by
    // serial number alone, this device would wrongly be kept at normal speed further down.
    int other = Add(0x0A, 0xFA11ED);
    RomBytes rom = Rom(slow);
    Select(slow);
    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    // The reset of the read-ROM check at overdrive sees no device.
    Fault(MXSIM_FAULT_NO_PRESENCE, 1, 1);

    ClearLog();
    ASSERT_EQ(VXAccess(handle, St()), 1);
    // Reset 0 belongs to the overdrive match and is answered; reset 1 opens the check and is the
    // one the fault hits. The R0 leads to S0 and then to a complete match at normal speed, which
    // is why VXAccess still returns 1.
    EXPECT_EQ(Log(), OverdriveMatch(rom) + " | R0 S0 | " + NormalMatch(rom));
    EXPECT_EQ(Speed(), 0);

    // The next selection at normal speed does not try overdrive again.
    ClearLog();
    ASSERT_EQ(VXAccess(handle, St()), 1);
    EXPECT_EQ(Log(), NormalMatch(rom));

    // Another device still goes to overdrive; the remembered one stays.
    Select(other);
    ClearLog();
    ASSERT_EQ(VXAccess(handle, St()), 1);
    EXPECT_EQ(Log(), OverdriveMatch(Rom(other)) + " | " + ReadRomAnswer(Rom(other)));
    // Selecting the slow device again must not clear the memory of its failure, even after another
    // device has worked at overdrive in between.
    Select(slow);
    ClearLog();
    ASSERT_EQ(VXAccess(handle, St()), 1);
    EXPECT_EQ(Log(), NormalMatch(rom));
}

TEST_F(Selection, AutoOverDriveModes) {
    int dev = Add(0x0C, 0x0D0D);
    Select(dev);
    // An invalid mode is tried once with the flag at 0 and once with it at 1, so a refused call
    // that still wrote either value would show.
    EXPECT_EQ(VXAutoOverDrive(handle, St(), 2), 0);
    EXPECT_EQ(AutoOverdriveFlag(), 0);
    ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
    EXPECT_EQ(VXAutoOverDrive(handle, St(), -1), 0);
    EXPECT_EQ(AutoOverdriveFlag(), 1);

    ASSERT_EQ(VXAccess(handle, St()), 1);
    ASSERT_EQ(Speed(), 1);
    EXPECT_EQ(VXAutoOverDrive(handle, St(), 0), 1);
    EXPECT_EQ(AutoOverdriveFlag(), 0);
    EXPECT_EQ(Speed(), 0) << "turning it off returns the bus to normal speed";
}

// A slot of the match block read back inverted: the echo differs from what
// was sent, so the device does not count as selected.
class MisreadEcho : public Selection, public ::testing::WithParamInterface<int> {};

TEST_P(MisreadEcho, AccessIsNotSelected) {
    Select(Add(0x0C, 0xEC40));
    Fault(MXSIM_FAULT_FLIP_READ, GetParam(), 1);
    EXPECT_EQ(VXAccess(handle, St()), 0);
    // No fault left pending proves that the chosen slot was really reached and misread, so the 0
    // above comes from the echo comparison.
    EXPECT_EQ(MxSimFaultsPending(kSimPortType, port), 0);
}

// The match block has 9 * 8 = 72 slots, counted from 0. Slot 45 lies in block byte 45 / 8 = 5,
// which is ROM byte 4 after the command byte, and slot 71 is the last of the block.
INSTANTIATE_TEST_SUITE_P(Slots, MisreadEcho, ::testing::Values(3, 8, 45, 71));  // command byte, ROM bytes 0, 4, 7

// --- VXOverAccess -----------------------------------------------------------------------

struct RetryCase {
    int retries;  // resets that answer 3 before the real one
    int16_t result;
    int resets;
};

class OverAccessRetry : public Selection, public ::testing::WithParamInterface<RetryCase> {};

// With 3 retries the fourth reset gets the real answer and the match goes out. With 4 or 6 the
// fourth reset still answers 3 and the call gives up, so the count stays at 4.
TEST_P(OverAccessRetry, ResetsWhileTheAdapterAsksAtMostFourTimes) {
    int dev = Add(0x0C, 0x0E0E);
    Select(dev);
    if (GetParam().retries > 0) Fault(MXSIM_FAULT_RESET_RETRY, 0, GetParam().retries);
    uint64_t before = Resets();
    ClearLog();
    EXPECT_EQ(VXOverAccess(handle, St()), GetParam().result);
    EXPECT_EQ(Resets() - before, uint64_t(GetParam().resets));
    if (GetParam().result == 1) {
        EXPECT_EQ(Speed(), 1);
        // Searches for the match instead of comparing the whole log, since the retried resets are
        // logged ahead of it.
        EXPECT_NE(Log().find(OverdriveMatch(Rom(dev))), std::string::npos) << Log();
    } else {
        EXPECT_EQ(Log(), "R3 | R3 | R3 | R3") << "nothing sent after the last reset";
        EXPECT_EQ(Speed(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Resets, OverAccessRetry,
                         ::testing::Values(RetryCase{0, 1, 1}, RetryCase{1, 1, 2}, RetryCase{3, 1, 4},
                                           RetryCase{4, 0, 4}, RetryCase{6, 0, 4}));

TEST_F(Selection, OverAccessStartsFromNormalSpeedAndFailsWithoutPresence) {
    int dev = Add(0x0C, 0x0F0F);
    Select(dev);
    ASSERT_EQ(VXOverAccess(handle, St()), 1);
    ASSERT_EQ(Speed(), 1);
    ClearLog();
    ASSERT_EQ(VXOverAccess(handle, St()), 1);
    EXPECT_EQ(Log(), "S0 | " + OverdriveMatch(Rom(dev))) << "back to normal speed before the match";

    // An echo of a ROM byte read back wrong: not selected, still at overdrive.
    ASSERT_EQ(MxSimClearFaults(kSimPortType, port), MXSIM_OK);
    // Slot 8 + 40 + 2 = 50: eight slots for the command, forty for ROM bytes 0 to 4, then the
    // third bit of byte 5. The bus has already changed speed by then, and the failed call does not
    // change it back.
    Fault(MXSIM_FAULT_FLIP_READ, 8 + 8 * 5 + 2, 1);  // after 0x69, in ROM byte 5
    EXPECT_EQ(VXOverAccess(handle, St()), 0);
    EXPECT_EQ(Speed(), 1);

    // Resetting the simulated port removes its devices, so the next call gets no presence.
    ASSERT_EQ(MxSimReset(kSimPortType, port), MXSIM_OK);
    EXPECT_EQ(VXOverAccess(handle, St()), 0);
}

// --- strong access ----------------------------------------------------------------------

struct StrongCase {
    const char *name;
    bool present;
    // Applies to the target if it is present, otherwise to the neighbour.
    bool alarmed;
    int16_t strong;
    int16_t strong_alarm;
};

class StrongAccess : public Selection, public ::testing::WithParamInterface<StrongCase> {};

// The search is steered along the bits of the current ROM number, so a device that differs drops
// out at its first different bit. The result must depend on the target itself, not on some device
// having answered part of the way.
TEST_P(StrongAccess, SearchPassAlongTheRomNumber) {
    const StrongCase &c = GetParam();
    RomBytes target = WithCrc({0x23, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0});
    // A neighbour shares the first 30 bits with the target and stays on the bus.
    int neighbour = AddRom(WithCrc(FlipBit(target, 31)));
    int alarmed = c.present ? AddRom(target) : neighbour;
    if (c.alarmed) {
        ASSERT_EQ(MxSimSetAlarm(kSimPortType, port, alarmed, 1), MXSIM_OK);
    }
    SetRom(target);

    ClearLog();
    EXPECT_EQ(VXStrongAccess(handle, St()), c.strong);
    std::vector<MxSimLogEntry> block = Transaction(0);
    // 64 bit positions of three slots make 192 slots or 24 bytes; the command byte makes 25, and
    // the reset is the first log entry.
    ASSERT_EQ(block.size(), 26u) << "one reset and 25 bytes";
    EXPECT_EQ(block[1].wrote, 0xF0);
    EXPECT_EQ(VXStrongAlarmAccess(handle, St()), c.strong_alarm);
    // The log was not cleared, but Transaction(0) now means the alarm pass. It sends 0xEC, which
    // only devices in alarm answer.
    EXPECT_EQ(Transaction(0)[1].wrote, 0xEC);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, StrongAccess,
    ::testing::Values(StrongCase{"Present", true, false, 1, 0}, StrongCase{"PresentAndAlarmed", true, true, 1, 1},
                      StrongCase{"AbsentNeighbourShares30Bits", false, false, 0, 0},
                      StrongCase{"AbsentNeighbourAlarmed", false, true, 0, 0}),
    [](const ::testing::TestParamInfo<StrongCase> &info) { return std::string(info.param.name); });

TEST_F(Selection, StrongAccessNeedsBitsThatAgreeWithThePath) {
    // Every slot read back inverted: each bit looks answered, none agrees.
    Select(Add(0x23, 0x1A1A));
    // A count of -1 keeps the fault active until it is cleared. A bit and its complement read as 0
    // and 1 turn into 1 and 0, which still looks like a device answering, but with the opposite
    // bit.
    Fault(MXSIM_FAULT_FLIP_READ, 0, -1);
    EXPECT_EQ(VXStrongAccess(handle, St()), 0);
    ASSERT_EQ(MxSimClearFaults(kSimPortType, port), MXSIM_OK);
    EXPECT_EQ(VXStrongAccess(handle, St()), 1);
}

// --- VXRom --------------------------------------------------------------------------------

TEST_F(Selection, RomReadsWithZeroAndSetsTheLowBytesOtherwise) {
    // A first element other than 0 asks for setting, and the low byte of each value is stored:
    // 0x1F0 gives 0xF0 and -1 gives 0xFF.
    int16_t set[8] = {0x1F0, 0x181, 2, 3, 4, 5, 6, -1};
    ASSERT_EQ(VXRom(handle, St(), set), 1);
    EXPECT_EQ(CurrentRom(), RomBytes({0xF0, 0x81, 2, 3, 4, 5, 6, 0xFF}));

    // The first element 0 asks for reading. The 99s must all be overwritten, and the bytes come
    // back as 0 to 255, so the last is 0xFF and not -1.
    int16_t read[8] = {0, 99, 99, 99, 99, 99, 99, 99};
    ASSERT_EQ(VXRom(handle, St(), read), 1);
    EXPECT_EQ(std::vector<int16_t>(read, read + 8), std::vector<int16_t>({0xF0, 0x81, 2, 3, 4, 5, 6, 0xFF}));

    // Family code 0 can only be set through a value whose low byte is 0.
    int16_t zero_family[8] = {0x100, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(VXRom(handle, St(), zero_family), 1);
    EXPECT_EQ(CurrentRom(), RomBytes({0, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(Selection, SettingTheRomStartsTheListingOverAndReadingDoesNot) {
    CurrentRom();  // initialises the buffer
    Record()[15] = 9;
    CurrentRom();
    EXPECT_EQ(Record()[15], 9);
    SetRom(WithCrc({0x0C, 1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(Record()[15], 0);
}

TEST_F(Selection, SettingAnotherDeviceClosesTheOpenProgramJob) {
    RomBytes job_device = WithCrc({0x0B, 1, 2, 3, 4, 5, 6, 0});
    RomBytes other = job_device;
    // The CRC is left as it was, so the job must be closed by comparing the whole number, not just
    // the family or the last byte.
    other[1] ^= 0x80;  // differs in one byte only
    SetRom(job_device);
    state[0] = 1;  // job open for job_device
    std::copy(job_device.begin(), job_device.end(), state.begin() + 2500);

    SetRom(job_device);
    EXPECT_EQ(state[0], 1) << "the same device keeps its job";
    SetRom(other);
    EXPECT_EQ(state[0], 0);
    // Closing clears the open flag in byte 0 and leaves the job's ROM number at offset 2500 in
    // place.
    EXPECT_TRUE(std::equal(job_device.begin(), job_device.end(), state.begin() + 2500));
}

// --- failure codes on the bus ---------------------------------------------------------------

TEST_F(Selection, EndedSessionGetsMinus200FromEveryNetworkFunction) {
    SetRom(WithCrc({0x0C, 1, 2, 3, 4, 5, 6, 0}));
    int32_t h = handle;
    ASSERT_EQ(VXEndSession(h), 1);
    handle = 0;
    void *s = St();
    // All zeros make VXRom a read request, so even reading the current ROM number is refused
    // without a session.
    int16_t rom[8] = {0};
    EXPECT_EQ(VXFirst(h, s), -200);
    EXPECT_EQ(VXNext(h, s), -200);
    EXPECT_EQ(VXFirstAlarm(h, s), -200);
    EXPECT_EQ(VXNextAlarm(h, s), -200);
    EXPECT_EQ(VXSearch(h, s, 1, 1, 0xF0), -200);
    EXPECT_EQ(VXFamilySearchSetup(h, s, 0x0C), -200);
    EXPECT_EQ(VXFamilySearchSetup(h, s, 300), 0) << "the family is checked first";
    EXPECT_EQ(VXSkipFamily(h, s), -200);
    EXPECT_EQ(VXRom(h, s, rom), -200);
    EXPECT_EQ(VXAccess(h, s), -200);
    EXPECT_EQ(VXOverAccess(h, s), -200);
    EXPECT_EQ(VXStrongAccess(h, s), -200);
    EXPECT_EQ(VXStrongAlarmAccess(h, s), -200);
    EXPECT_EQ(VXAutoOverDrive(h, s, 1), -200);
    VXSearchStateRecord rec;
    // With 1 as its third argument the call copies the search state out of the buffer into rec.
    // The port record made by SetRom is still there, so this works after the session has ended.
    EXPECT_EQ(VXSearchState(h, s, 1, &rec), 1) << "no session check";
}

// The bus has a device and the session is valid, so the codes below come from the buffer alone:
// its 16 pairs, at offsets 4 to 35, are taken by other ports.
TEST_F(Selection, StateBufferWithoutFreePairGetsNoRecordCodes) {
    Add(0x0C, 1);
    std::vector<uint8_t> full(BRELLIN_STATE_SIZE_NO_JOB, 0);
    full[2] = 0xA5;
    full[3] = 0x5A;
    for (int i = 0; i < 16; ++i) {
        full[4 + 2 * i] = 7;
        full[5 + 2 * i] = uint8_t(i);
    }
    std::vector<uint8_t> copy = full;
    void *s = full.data();
    int16_t rom[8] = {0};
    EXPECT_EQ(VXFirst(handle, s), -201) << "the prepared search export";
    EXPECT_EQ(VXSearch(handle, s, 1, 1, 0xF0), -200);
    EXPECT_EQ(VXSkipFamily(handle, s), -200);
    EXPECT_EQ(VXFamilySearchSetup(handle, s, 0x0C), -200);
    EXPECT_EQ(VXRom(handle, s, rom), -200);
    EXPECT_EQ(VXAccess(handle, s), -200);
    EXPECT_EQ(VXOverAccess(handle, s), -200);
    EXPECT_EQ(VXStrongAccess(handle, s), -200);
    // Mode 0 is a valid value, so the refusal is due to the full buffer and not to the mode.
    EXPECT_EQ(VXAutoOverDrive(handle, s, 0), -200);
    // The refused calls must not have changed a byte, or they would damage the records of the
    // other ports.
    EXPECT_EQ(full, copy);
}

}  // namespace
