// The file system on EPROM devices: the bitmap in status memory, writes
// that land in the open program job, and pages that can be freed only while
// the job still holds their writes.
#include "brellin_format.h"
#include "fs_bus.h"

using namespace fs_test;

namespace {

constexpr int kJobFlag = BRELLIN_JOB_ACTIVE;
constexpr int kJobBitmap = BRELLIN_JOB_BITMAP;
constexpr int kJobPages = BRELLIN_JOB_PAGES;
constexpr int kJobPageSize = BRELLIN_JOB_RECORD_SIZE;

class Eprom : public FsBus {
protected:
    uint8_t JobStatus(int page) { return state[size_t(kJobPages + kJobPageSize * page)]; }
    Bytes JobPacket(int page) {
        const uint8_t *record = state.data() + kJobPages + kJobPageSize * page;
        return Bytes(record + 2, record + 2 + record[1]);
    }
    void Status(int address, const Bytes &bytes) { WriteMem(dev, MXSIM_SPACE_STATUS, address, bytes); }
};

// Status memory holds the complement of the bitmap: a 64-page device's
// status page 8 of FF .. FF FE says page 56 is used.
TEST_F(Eprom, BitmapFromStatusMemory) {
    Use(0x0B);
    PutPacket(0, {0xAA, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 'F', 'I', 'L', 'E', 1, 56, 1, 0x00});
    Status(8 * 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    VXFileEntry e;
    ASSERT_EQ(VXFirstFile(handle, St(), &e), BR_FILE_LISTED);
    EXPECT_EQ(Bytes(e.bitmap, e.bitmap + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x01}));
}

// Types 2 and 4: the complement of the high four bits of status byte 0.
TEST_F(Eprom, BitmapFromTheStatusNibble) {
    Use(kEprom4);
    PutPacket(0, {0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 'F', 'I', 'L', 'E', 1, 1, 1, 0x00});
    Status(0, {0xCF});
    VXFileEntry e;
    ASSERT_EQ(VXFirstFile(handle, St(), &e), BR_FILE_LISTED);
    EXPECT_EQ(e.bitmap[0], 0x03);
}

TEST_F(Eprom, FilesLiveInTheJobUntilItIsCarriedOut) {
    Use(kEpromStatus16);
    ASSERT_EQ(VXCreateProgramJob(handle, St()), 1);
    ASSERT_EQ(Format(), 1);
    EXPECT_EQ(JobStatus(0), 1);
    EXPECT_EQ(JobPacket(0), (Bytes{0xAA, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x00}));
    EXPECT_EQ(state[kJobBitmap], 0x01);

    Bytes data = Pattern(40, 1);
    ASSERT_EQ(Create("FILE", 1, data), 40);
    EXPECT_EQ(JobStatus(1), 1);
    EXPECT_EQ(JobStatus(2), 1);
    EXPECT_EQ(state[kJobBitmap], 0x07);
    EXPECT_EQ(ReadMem(dev, MXSIM_SPACE_DATA, 0, 3 * kPageBytes), Bytes(3 * kPageBytes, 0xFF)) << "nothing programmed";
    Bytes back;
    EXPECT_EQ(Read("FILE", 1, &back), 40) << "reads see the job";
    EXPECT_EQ(back, data);

    // Deleting within the job takes its page writes back: the pages are free.
    ASSERT_EQ(Create("TEMP", 1, Pattern(10, 2)), 10);
    EXPECT_EQ(JobStatus(3), 1);
    EXPECT_EQ(state[kJobBitmap], 0x0F);
    ASSERT_EQ(Delete("TEMP", 1), 1);
    EXPECT_EQ(JobStatus(3), 0);
    EXPECT_EQ(state[kJobBitmap], 0x07);

    ASSERT_EQ(VXDoProgramJob(handle, St()), 1);
    EXPECT_EQ(state[kJobFlag], 0);
    Bytes first(data.begin(), data.begin() + 28);
    first.push_back(2);
    EXPECT_EQ(Packet(1), first);
    EXPECT_EQ(Read("FILE", 1, &back), 40);
    EXPECT_EQ(back, data);

    // Programmed pages cannot be freed: a delete in a new job drops the
    // entry but the pages stay used.
    EXPECT_EQ(Delete("FILE", 1), BR_NO_JOB);
    ASSERT_EQ(VXCreateProgramJob(handle, St()), 1);
    EXPECT_EQ(state[kJobBitmap], 0x07);
    ASSERT_EQ(Delete("FILE", 1), 1);
    EXPECT_EQ(state[kJobBitmap], 0x07);
    EXPECT_EQ(JobStatus(0), 1) << "the root's new packet";
    EXPECT_EQ(JobPacket(0), (Bytes{0xAA, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x00}));
}

// An add-only file still open for adding: deleting it drops the byte
// changes the job holds for its pages, and pages not programmed before the
// job are free again.
TEST_F(Eprom, DeletingAnAddOnlyFileDropsWhatTheJobHolds) {
    Use(kEpromStatus16);
    ASSERT_EQ(VXCreateProgramJob(handle, St()), 1);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(VXDoProgramJob(handle, St()), 1);
    ASSERT_EQ(VXCreateProgramJob(handle, St()), 1);
    VXFileEntry e = Entry("LOG ", 100);
    uint16_t limit = 0;
    int16_t h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    Bytes data = Pattern(40, 3);
    ASSERT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, data.data(), 40), 40);
    EXPECT_EQ(state[kJobBitmap], 0x07);
    EXPECT_EQ(JobStatus(1), 3);
    EXPECT_EQ(JobStatus(2), 3);
    ASSERT_EQ(Delete("log ", 100), 1);
    EXPECT_EQ(JobStatus(1), 0);
    EXPECT_EQ(JobStatus(2), 0);
    EXPECT_EQ(state[kJobBitmap], 0x01);
    VXFileEntry listed;
    EXPECT_EQ(VXFirstFile(handle, St(), &listed), 0);
}

// A job open for one EPROM device does not stand for another's bitmap.
TEST_F(Eprom, AnotherDevicesJobIsNotThisBitmap) {
    Use(kEpromStatus16);
    const int job_device = dev;
    Use(kEpromStatus16);
    PutPacket(0, {0xAA, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 'F', 'I', 'L', 'E', 1, 1, 1, 0x00});
    Status(8 * 8, {0xFC});
    const std::vector<uint8_t> other = Rom(dev);
    Select(job_device);
    ASSERT_EQ(VXCreateProgramJob(handle, St()), 1);
    // A search moves to the other device and leaves the job open.
    int16_t found = VXFirst(handle, St());
    while (found > 0 && CurrentRom() != other) found = VXNext(handle, St());
    ASSERT_EQ(CurrentRom(), other);
    ASSERT_EQ(state[kJobFlag], 1);
    VXFileEntry e;
    ASSERT_EQ(VXFirstFile(handle, St(), &e), BR_FILE_LISTED);
    EXPECT_EQ(e.bitmap[0], 0x03) << "the device's own bitmap, not the job's";
}

// A directly writable device closes a job that another device left open.
TEST_F(Eprom, AWritableDeviceClosesTheJob) {
    Use(kEpromStatus16);
    int eprom = dev;
    ASSERT_EQ(VXCreateProgramJob(handle, St()), 1);
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    EXPECT_EQ(state[kJobFlag], 0);
    Select(eprom);
    EXPECT_EQ(Format(), BR_NO_JOB);
}

}  // namespace
