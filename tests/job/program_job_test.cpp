// VXCreateProgramJob and VXDoProgramJob on single pages: a packet recorded
// in the job (as the page layer records a page write) and what the pass
// programs for it, read back from the simulator's data and status memory.
#include "job_bus.h"

using namespace job_test;

namespace {

const Bytes kData = {0x11, 0x22, 0x33, 0x44, 0x55};

// The 32 bytes a packet of data occupies on page (the rest unprogrammed).
Bytes PacketImage(int page, const Bytes &data) { return brellin_test::PacketPage(data, page); }

Bytes PageOf(const Eprom &e, int page) { return Bytes(e.Raw(page), e.Raw(page) + kPageBytes); }

class ProgramJob : public JobBus {
protected:
    // Programs a redirection of page to target straight into status memory.
    void RedirectOnDevice(int page, int target) {
        Eprom e = Device();
        int address = e.type == 3 ? 0x100 + page : 1 + page;
        WriteMem(dev, MXSIM_SPACE_STATUS, address, {uint8_t(~target)});
    }
};

TEST_F(ProgramJob, PacketOnAFreePageGoesInPlaceWithItsPageUseBit) {
    Use(kEpromType3);
    ASSERT_EQ(Job(), 1);
    EXPECT_EQ(JobFlag(), 1);
    PutJobPacket(5, kData);
    ASSERT_EQ(Do(), 1);
    EXPECT_EQ(JobFlag(), 0);
    Eprom e = Device();
    EXPECT_EQ(PageOf(e, 5), PacketImage(5, kData)) << "3 + L bytes at address 160";
    EXPECT_EQ(e.status[0x40], 0xDF) << "page-use bit of page 5";
    EXPECT_EQ(e.Redirection(5), 0);
    for (int p = 0; p < e.pages; ++p) {
        if (p == 5) continue;
        EXPECT_EQ(PageOf(e, p), Bytes(kPageBytes, 0xFF)) << "page " << p;
    }
    EXPECT_EQ(Do(), BR_NO_JOB) << "the job is closed";
}

// The new page is the lowest one from 1 up that is free, not locked, not
// locked for redirection, not redirected and not in the job itself.
TEST_F(ProgramJob, PacketOfAPageInUseMovesToTheLowestEligiblePage) {
    Use(kEpromType3);
    MarkUsedOnDevice({0, 1, 2, 3, 4, 5, 20});
    ASSERT_EQ(MxSimLockPage(kSim, port, dev, 6, MXSIM_LOCK_PAGE), MXSIM_OK);
    ASSERT_EQ(MxSimLockPage(kSim, port, dev, 7, MXSIM_LOCK_REDIRECTION), MXSIM_OK);
    RedirectOnDevice(8, 20);
    ASSERT_EQ(Job(), 1);
    PutJobPacket(5, kData);
    PutJobPacket(9, {0x99});
    ASSERT_EQ(Do(), 1);
    Eprom e = Device();
    EXPECT_EQ(e.Redirection(5), 10);
    EXPECT_EQ(PageOf(e, 10), PacketImage(10, kData));
    EXPECT_TRUE(e.Used(10));
    EXPECT_EQ(PageOf(e, 9), PacketImage(9, {0x99}));
    EXPECT_EQ(PageOf(e, 5), Bytes(kPageBytes, 0xFF)) << "the page in use is not touched";
    EXPECT_EQ(e.Packet(5), kData) << "read through the redirection";
}

TEST_F(ProgramJob, TargetJustBelowThePage) {
    Use(kEpromType3);
    MarkUsedOnDevice({0, 1, 2, 3, 5});
    ASSERT_EQ(Job(), 1);
    PutJobPacket(5, kData);
    ASSERT_EQ(Do(), 1);
    Eprom e = Device();
    EXPECT_EQ(e.Redirection(5), 4);
    EXPECT_EQ(PageOf(e, 4), PacketImage(4, kData));
    EXPECT_TRUE(e.Used(4));
}

// A page already redirected on the device takes its new packet on the page
// it is redirected to, which, being in use, moves on in turn.
TEST_F(ProgramJob, RedirectedPageFollowsItsRedirection) {
    Use(kEpromType3);
    MarkUsedOnDevice({0, 1, 2, 3, 4});
    RedirectOnDevice(2, 4);
    ASSERT_EQ(Job(), 1);
    PutJobPacket(2, kData);
    ASSERT_EQ(Do(), 1);
    Eprom e = Device();
    EXPECT_EQ(e.Redirection(2), 4);
    EXPECT_EQ(e.Redirection(4), 5);
    EXPECT_EQ(e.Packet(2), kData);
}

TEST_F(ProgramJob, FailedPacketMovesDespiteRedirectionLockAndEndsWithMinus22) {
    Use(kEpromType3);
    MarkUsedOnDevice({0, 1, 2, 3});
    WriteMem(dev, MXSIM_SPACE_DATA, 5 * kPageBytes, Bytes(kPageBytes, 0x00));  // cannot take the packet
    ASSERT_EQ(MxSimLockPage(kSim, port, dev, 5, MXSIM_LOCK_REDIRECTION), MXSIM_OK);
    ASSERT_EQ(Job(), 1);
    PutJobPacket(5, kData);
    EXPECT_EQ(Do(), BR_JOB_FAILED);
    EXPECT_EQ(JobFlag(), 1) << "the job stays open";
    EXPECT_EQ(JobRecord(5)[0], 2) << "page 5 is to be redirected";
    EXPECT_EQ(JobRecord(5)[2], 4);
    Eprom e = Device();
    EXPECT_EQ(PageOf(e, 4), PacketImage(4, kData)) << "the lower page was written before the pass came back";
    EXPECT_EQ(e.Redirection(5), 0);
    EXPECT_EQ(Do(), BR_JOB_FAILED) << "and the job cannot be finished";
}

// A call that failed after programming the packet of locked page 5 on
// page 1 leaves page 1 in use on the device, though the bitmap of the job's
// creation shows it free: the resumed call must not choose it again for
// page 6's packet.
TEST_F(ProgramJob, ResumeDoesNotReuseAPageTheFailedCallProgrammed) {
    Use(kEpromType3);
    MarkUsedOnDevice({0, 6});
    ASSERT_EQ(MxSimLockPage(kSim, port, dev, 5, MXSIM_LOCK_PAGE), MXSIM_OK);
    ASSERT_EQ(Job(), 1);
    PutJobPacket(5, kData);
    PutJobPacket(6, {0x66, 0x67});
    // Pulses: page 1's packet (L + 3 bytes) and its page-use bit take, the
    // next one (page 5's page-use bit) and all after it do not.
    int taking = int(kData.size()) + 3 + 1;
    ASSERT_EQ(MxSimFault(kSim, port, MXSIM_FAULT_WEAK_PULSE, taking, -1, 0, 0), MXSIM_OK);
    EXPECT_EQ(Do(), BR_NOT_ALLOWED);
    MxSimClearFaults(kSim, port);
    ASSERT_EQ(PageOf(Device(), 1), PacketImage(1, kData)) << "the failed call got this far";
    EXPECT_EQ(JobFlag(), 1);
    ASSERT_EQ(Do(), 1);
    Eprom e = Device();
    EXPECT_EQ(e.Packet(5), kData);
    EXPECT_EQ(e.Packet(6), (Bytes{0x66, 0x67}));
    EXPECT_EQ(e.Redirection(5), 1);
    EXPECT_EQ(e.Redirection(6), 2);
}

// Codes of the checks made before anything is programmed; the job stays open
// and the device as it was.
TEST_F(ProgramJob, RefusedBeforeProgramming) {
    struct Case {
        const char *what;
        int family;
        std::vector<int> used;
        std::vector<int> job_pages;
        int other_on_bus;   // family code of another device on the bus, 0 for none
        int16_t expected;
    };
    const Case cases[] = {
        {"space check: 4 - 1 - 2 - 2 < 0", kEpromType2, {0, 1, 2}, {1, 2}, 0, BR_NO_SPACE},
        {"space check fits: 4 - 1 - 2 - 1", kEpromType2, {0, 1}, {1, 2}, 0, 1},
        {"a device of another kind on the bus", kEpromType3, {0}, {5}, kNvram, BR_NOT_EPROM},
        {"a device without memory on the bus", kEpromType3, {0}, {5}, 0x01, BR_NOT_EPROM},
        {"a device of a family not in the table", kEpromType3, {0}, {5}, 0x7E, BR_NOT_EPROM},
        {"another EPROM device on the bus", kEpromType3, {0}, {5}, kEpromType2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(MxSimReset(kSim, port), MXSIM_OK);
        if (c.other_on_bus) Add(c.other_on_bus, 0x4242);
        Use(c.family);
        MarkUsedOnDevice(c.used);
        ASSERT_EQ(Job(), 1);
        for (int p : c.job_pages) PutJobPacket(p, kData);
        Eprom before = Device();
        EXPECT_EQ(Do(), c.expected);
        if (c.expected == 1) continue;
        EXPECT_EQ(JobFlag(), 1);
        Eprom after = Device();
        EXPECT_EQ(after.data, before.data);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(CurrentRom(), Rom(dev)) << "the job's device is selected again";
    }
}

TEST_F(ProgramJob, OtherKindRemovedThenTheSameJobCompletes) {
    int other = Add(kNvram, 0x4343);
    Use(kEpromType3);
    ASSERT_EQ(Job(), 1);
    PutJobPacket(5, kData);
    ASSERT_EQ(Do(), BR_NOT_EPROM);
    ASSERT_EQ(MxSimRemoveDevice(kSim, port, other), MXSIM_OK);
    ASSERT_EQ(Do(), 1);
    EXPECT_EQ(Device().Packet(5), kData);
}

// The default buses keep the EPROM devices on a port of their own (port
// number 1), so a job for its type-3 device runs at once, while port 0's
// default bus holds no EPROM device at all.
TEST_F(ProgramJob, DefaultEpromBusRunsAJob) {
    ASSERT_EQ(MxSimMakeDefault(kSim, port), MXSIM_OK);
    for (int i = 0; i < MxSimDeviceCount(kSim, port); ++i) {
        int kind = Rom(i)[0];
        EXPECT_TRUE(kind != 0x09 && kind != 0x0B) << "EPROM family " << kind << " on port 0's default bus";
    }
    VXEndSession(handle);
    port = 1;
    ASSERT_EQ(MxSimMakeDefault(kSim, port), MXSIM_OK);
    handle = VXExtendedStartSession(int16_t(port), kSim, nullptr);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(MxSimDeviceCount(kSim, port), 2);
    const uint8_t rom[8] = {0x0B, 0x13, 0x00, 0x00, 0x0E, 0x5A, 0x00, 0xD0};
    dev = MxSimFindDevice(kSim, port, rom);
    ASSERT_GE(dev, 0);
    family = kEpromType3;
    Select(dev);
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Create("NOTE", 1, Pattern(40, 1)), 40);
    ASSERT_EQ(Do(), 1);
    Bytes back;
    ASSERT_EQ(Read("NOTE", 1, &back), 40);
    EXPECT_EQ(back, Pattern(40, 1));
}

TEST_F(ProgramJob, NoJob) {
    Use(kEpromType3);
    const int32_t unloaded = 0x50;   // port type 5: no sub-driver
    EXPECT_EQ(VXCreateProgramJob(unloaded, St()), BR_NO_SESSION);
    EXPECT_EQ(VXDoProgramJob(unloaded, St()), BR_NO_SESSION);
    EXPECT_EQ(VXCreateProgramJob(handle, nullptr), BR_NO_SESSION);
    EXPECT_EQ(VXDoProgramJob(handle, nullptr), BR_NO_SESSION);
    EXPECT_EQ(VXWriteAddFile(handle, nullptr, 0, BRELLIN_ADD_APPEND, 0, nullptr, 0), BR_NO_SESSION);
    EXPECT_EQ(VXTerminateAddFile(handle, nullptr, nullptr), BR_NO_SESSION);
    EXPECT_EQ(Do(), BR_NO_JOB);
    ASSERT_EQ(Job(), 1);
    PutJobPacket(5, kData);
    int nvram = Add(kNvram, 0x4444);
    Select(nvram);
    EXPECT_EQ(Job(), BR_NO_DEVICE);
    EXPECT_EQ(JobFlag(), 0) << "the earlier job is gone";
    Select(dev);
    EXPECT_EQ(Do(), BR_NO_JOB);
    EXPECT_EQ(Device().Packet(5), (Bytes{0xEE, 0xEE, 0xEE})) << "nothing programmed";
}

// Types 2 and 4 keep locks, page-use bits and redirection bytes of their 4
// pages in status page 0: page-use bit of page p = bit 4 + p of byte 0,
// redirection byte of page p = byte 1 + p.
class SmallEprom : public ProgramJob, public ::testing::WithParamInterface<int> {};

TEST_P(SmallEprom, StatusAddresses) {
    Use(GetParam());
    MarkUsedOnDevice({0, 1});
    ASSERT_EQ(Job(), 1);
    PutJobPacket(2, kData);
    ASSERT_EQ(Do(), 1);
    Eprom e = Device();
    EXPECT_EQ(e.status[0], 0x8F) << "pages 0, 1 and now 2 in use";
    EXPECT_EQ(PageOf(e, 2), PacketImage(2, kData));

    ASSERT_EQ(Job(), 1);
    PutJobPacket(2, {0x77});
    ASSERT_EQ(Do(), 1);
    e = Device();
    EXPECT_EQ(e.status[3], 0xFC) << "page 2 redirected to page 3 at status address 3";
    EXPECT_EQ(e.status[0], 0x0F) << "page 3 in use: bit 7";
    EXPECT_EQ(PageOf(e, 3), PacketImage(3, {0x77}));
}

TEST_P(SmallEprom, PageLockSendsThePacketElsewhere) {
    Use(GetParam());
    ASSERT_EQ(MxSimLockPage(kSim, port, dev, 1, MXSIM_LOCK_PAGE), MXSIM_OK);
    ASSERT_EQ(Job(), 1);
    PutJobPacket(1, kData);
    ASSERT_EQ(Do(), 1);
    Eprom e = Device();
    EXPECT_EQ(e.Redirection(1), 2);
    EXPECT_EQ(e.Packet(1), kData);
    EXPECT_TRUE(e.Used(1));
    EXPECT_TRUE(e.Used(2));
}

INSTANTIATE_TEST_SUITE_P(Types, SmallEprom, ::testing::Values(kEpromType2, kEpromType4));

}  // namespace
