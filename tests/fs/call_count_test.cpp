// How often one exported call asks the sub-driver whether the session is
// valid and the port ready: a call checks both once, at its start, however
// many layers and pages it passes through, and reaches the bus as often as
// before. Counted by the simulator's per-entry call counters.
#include "fs_bus.h"

#include <functional>
#include <string>

using namespace fs_test;

namespace {

struct Counts {
    uint64_t valid, port, bytes, resets;
};

class CallCounts : public FsBus {
protected:
    // A 256-page device holding a formatted file system with one file of
    // 100 bytes (4 pages) that the library has never read: its image is
    // copied from a device the library wrote, so no page is in the cache.
    void SetUp() override {
        FsBus::SetUp();
        Use(kNvram256);
        ASSERT_EQ(Format(), 1);
        ASSERT_EQ(Create("DATA", 1, Pattern(100, 3)), 100);
        Bytes image = ReadMem(dev, MXSIM_SPACE_DATA, 0, 256 * kPageBytes);
        Use(kNvram256);
        WriteMem(dev, MXSIM_SPACE_DATA, 0, image);
    }
    Counts Count(const std::function<void()> &call) {
        EXPECT_EQ(MxSimResetCounters(brellin_test::kSimPortType, port), MXSIM_OK);
        call();
        MxSimEntryCalls c;
        EXPECT_EQ(MxSimGetEntryCalls(brellin_test::kSimPortType, port, &c), MXSIM_OK);
        return {c.valid_session, c.port_setup, c.touch_byte, c.touch_reset};
    }
    void Expect(const char *what, const Counts &got, uint64_t valid, uint64_t port_setup) {
        EXPECT_EQ(got.valid, valid) << what << ": VXValidSession calls";
        EXPECT_EQ(got.port, port_setup) << what << ": VXPortSetup calls";
    }
};

TEST_F(CallCounts, EachFileCallChecksSessionAndPortOnce) {
    VXFileEntry e = Entry("DATA", 1);
    int16_t file = -1;
    Counts open = Count([&] { file = VXOpenFile(handle, St(), &e); });
    ASSERT_GE(file, 0);
    Bytes buffer(200, 0);
    int16_t read = 0;
    Counts cold = Count([&] { read = VXReadFile(handle, St(), file, buffer.data(), 200); });
    EXPECT_EQ(read, 100);
    Counts warm = Count([&] { read = VXReadFile(handle, St(), file, buffer.data(), 200); });
    EXPECT_EQ(read, 100);
    Counts listed = Count([&] {
        VXFileEntry entry;
        EXPECT_EQ(VXFirstFile(handle, St(), &entry), BR_FILE_LISTED);
    });
    Counts written = Count([&] { EXPECT_EQ(Create("MORE", 1, Pattern(60, 5)), 60); });
    uint8_t packet[29];
    Counts packet_read = Count([&] { EXPECT_GT(VXReadPacket(handle, St(), 5, packet, 29), 0); });
    Counts packet_written = Count([&] { EXPECT_EQ(VXWritePacket(handle, St(), 200, packet, 10), 10); });
    Counts access = Count([&] { EXPECT_EQ(VXAccess(handle, St()), 1); });
    Counts first = Count([&] { EXPECT_EQ(VXFirst(handle, St()), 1); });
    Counts next = Count([&] { EXPECT_EQ(VXNext(handle, St()), 1); });

    std::printf("calls        ValidSession PortSetup bytes resets\n");
    for (auto [name, c] : {std::pair<const char *, Counts>{"open", open}, {"read cold", cold}, {"read warm", warm},
                           {"first file", listed}, {"create+write", written}, {"VXReadPacket", packet_read},
                           {"VXWritePacket", packet_written}, {"VXAccess", access}, {"VXFirst", first}, {"VXNext", next}})
        std::printf("%-12s %12llu %9llu %5llu %6llu\n", name, (unsigned long long)c.valid, (unsigned long long)c.port,
                    (unsigned long long)c.bytes, (unsigned long long)c.resets);
    Expect("VXOpenFile", open, 2, 1);
    Expect("VXReadFile, pages from the device", cold, 2, 1);
    Expect("VXReadFile, pages from the cache", warm, 2, 1);
    Expect("VXFirstFile", listed, 2, 1);
    Expect("VXCreateFile and VXWriteFile", written, 4, 2);
}

}  // namespace
