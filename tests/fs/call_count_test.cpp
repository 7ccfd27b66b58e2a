// How often one exported call asks the sub-driver whether the session is
// valid and the port ready: a call makes its checks once, however many
// layers and pages it passes through, and reaches the bus exactly as much
// as it always did. Counted by the simulator's per-entry call counters; the
// simulated bus has no VXRom of its own, so every ROM number the library
// reads (through its own VXRom) shows as one more VXValidSession.
#include "fs_bus.h"

#include <functional>
#include <string>

using namespace fs_test;

namespace {

struct Counts {
    uint64_t valid, port, bytes, resets;
};

// valid and port are upper bounds (a call may come to ask less); bytes and
// resets are what crossed the bus before the checks were made once per call.
struct Expected {
    const char *call;
    uint64_t valid, port, bytes, resets;
};

// The counts of one call: the simulator's counters from 0.
class Counted : public FsBus {
protected:
    Counts Count(const std::function<void()> &call) {
        EXPECT_EQ(MxSimResetCounters(brellin_test::kSimPortType, port), MXSIM_OK);
        call();
        MxSimEntryCalls c;
        EXPECT_EQ(MxSimGetEntryCalls(brellin_test::kSimPortType, port, &c), MXSIM_OK);
        return {c.valid_session, c.port_setup, c.touch_byte, c.touch_reset};
    }
    void Expect(const Expected &e, const Counts &got) {
        EXPECT_LE(got.valid, e.valid) << e.call << ": VXValidSession calls";
        EXPECT_LE(got.port, e.port) << e.call << ": VXPortSetup calls";
        EXPECT_EQ(got.bytes, e.bytes) << e.call << ": bytes on the bus";
        EXPECT_EQ(got.resets, e.resets) << e.call << ": resets";
    }
};

class CallCounts : public Counted {
protected:
    // A 256-page device holding a formatted file system with a sub-directory
    // and one file of 100 bytes (4 pages) that the library has never read:
    // its image is copied from a device the library wrote, so no page is in
    // the cache.
    void SetUp() override {
        FsBus::SetUp();
        Use(kNvram256);
        ASSERT_EQ(Format(), 1);
        ASSERT_EQ(Create("DATA", 1, Pattern(100, 3)), 100);
        ASSERT_EQ(MakeDir("SUBD"), 1);
        Bytes image = ReadMem(dev, MXSIM_SPACE_DATA, 0, 256 * kPageBytes);
        Use(kNvram256);
        WriteMem(dev, MXSIM_SPACE_DATA, 0, image);
    }
};

TEST_F(CallCounts, EachCallChecksSessionAndPortOnce) {
    VXFileEntry e = Entry("DATA", 1);
    int16_t file = -1;
    Bytes buffer(200, 0);
    VXFileEntry listed;
    uint8_t packet[29] = {0};
    VXDirectoryPath path;
    std::memset(&path, 0, sizeof path);
    path.count = 1;
    path.reference = '.';
    std::memcpy(path.names[0], "SUBD", 4);
    VXFileEntry gone = Entry("DATA", 1);

    struct Step {
        Expected expected;
        std::function<void()> call;
    } steps[] = {
        {{"VXOpenFile", 2, 1, 44, 1}, [&] { file = VXOpenFile(handle, St(), &e); }},
        {{"VXReadFile, pages from the device", 2, 1, 140, 1},
         [&] { EXPECT_EQ(VXReadFile(handle, St(), file, buffer.data(), 200), 100); }},
        {{"VXReadFile, pages from the cache", 2, 1, 0, 0},
         [&] { EXPECT_EQ(VXReadFile(handle, St(), file, buffer.data(), 200), 100); }},
        {{"VXCloseFile", 1, 0, 0, 0}, [&] { EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(file)), 1); }},
        {{"VXFirstFile", 2, 1, 88, 2}, [&] { EXPECT_EQ(VXFirstFile(handle, St(), &listed), BR_FILE_LISTED); }},
        {{"VXNextFile", 2, 1, 0, 0}, [&] { EXPECT_EQ(VXNextFile(handle, St(), &listed), 1); }},
        {{"VXCreateFile and VXWriteFile", 4, 2, 522, 18}, [&] { EXPECT_EQ(Create("MORE", 1, Pattern(60, 5)), 60); }},
        {{"VXChangeDirectory", 2, 1, 0, 0},
         [&] { EXPECT_EQ(VXChangeDirectory(handle, St(), 0, &path), 1); }},
        {{"VXChangeDirectory back", 2, 1, 0, 0}, [&] { EXPECT_EQ(ChDir('\\', {}), 1); }},
        {{"VXDeleteFile", 2, 1, 247, 9}, [&] { EXPECT_EQ(VXDeleteFile(handle, St(), &gone), 1); }},
        {{"VXReadPacket", 2, 1, 44, 1}, [&] { EXPECT_GT(VXReadPacket(handle, St(), 5, packet, 29), 0); }},
        {{"VXWritePacket", 2, 1, 65, 3}, [&] { EXPECT_EQ(VXWritePacket(handle, St(), 200, packet, 10), 10); }},
        {{"VXAccess", 2, 1, 9, 1}, [&] { EXPECT_EQ(VXAccess(handle, St()), 1); }},
        {{"VXFirst", 1, 1, 1, 1}, [&] { EXPECT_EQ(VXFirst(handle, St()), 1); }},
        {{"VXNext", 1, 1, 1, 1}, [&] { EXPECT_EQ(VXNext(handle, St()), 1); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expected.call);
        Expect(step.expected, Count(step.call));
    }
}

// A program job on a bus of one EPROM device: the job's calls, also the
// pass that searches the bus and programs the device, each check once.
TEST_F(Counted, ProgramJobCallsCheckSessionAndPortOnce) {
    Use(kEpromStatus16);
    struct Step {
        Expected expected;
        std::function<void()> call;
    } steps[] = {
        {{"VXCreateProgramJob", 2, 1, 22, 1}, [&] { EXPECT_EQ(VXCreateProgramJob(handle, St()), 1); }},
        {{"VXFormat into the job", 2, 1, 0, 0}, [&] { EXPECT_EQ(Format(), 1); }},
        {{"VXCreateFile and VXWriteFile into the job", 4, 2, 0, 0},
         [&] { EXPECT_EQ(Create("JOBF", 1, Pattern(40, 9)), 40); }},
        {{"VXDoProgramJob", 5, 1, 459, 12}, [&] { EXPECT_EQ(VXDoProgramJob(handle, St()), 1); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expected.call);
        Expect(step.expected, Count(step.call));
    }
}

}  // namespace
