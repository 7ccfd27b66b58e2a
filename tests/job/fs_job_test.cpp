// The whole file system on EPROM devices through program jobs: what a job
// collects is what the device holds after VXDoProgramJob, read back through
// the file functions (which follow the redirections) and through an
// independent reading of the device.
#include "job_bus.h"

#include <random>

using namespace job_test;

namespace {

// On the 64-page type 3 every step is a job of its own, so that later jobs
// rewrite pages programmed before; the 4-page types 2 and 4 have room for
// one job changing the root, so there everything goes into the one job.
class FsJob : public JobBus, public ::testing::WithParamInterface<int> {
protected:
    bool Small() const { return GetParam() == kEpromType2 || GetParam() == kEpromType4; }
    void Formatted() {
        Use(GetParam());
        ASSERT_EQ(Job(), 1);
        ASSERT_EQ(Format(), 1);
        Commit();
    }
    void Commit() {
        if (Small()) return;
        ASSERT_EQ(Do(), 1);
        ASSERT_EQ(Job(), 1);
    }
    void Finish() {
        ASSERT_EQ(Do(), 1);
        EXPECT_EQ(JobFlag(), 0);
    }
    Structure Checked() {
        Structure s = CheckStructure(Device());
        EXPECT_TRUE(s.error.empty()) << s.error;
        return s;
    }
};

TEST_P(FsJob, CreateAndReadBackThroughRedirections) {
    Formatted();
    ASSERT_EQ(Create("ONE ", 1, Pattern(20, 1)), 20);
    Commit();
    ASSERT_EQ(Create("TWO ", 2, {}), 0);
    Finish();
    Eprom e = Device();
    if (!Small()) {
        EXPECT_EQ(e.Final(0), 4) << "the root page, rewritten twice, redirected on";
    }
    Structure s = Checked();
    EXPECT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files["/ONE .1"], Pattern(20, 1));
    EXPECT_EQ(s.files["/TWO .2"], Bytes());
    Bytes back;
    ASSERT_EQ(Read("ONE ", 1, &back), 20);
    EXPECT_EQ(back, Pattern(20, 1));
    ASSERT_EQ(Read("TWO ", 2, &back), 0);
}

// A file created and deleted in the same job leaves nothing on the device.
TEST_P(FsJob, DeletingPagesTheJobStillHoldsDropsThem) {
    Formatted();
    Eprom before = Device();
    ASSERT_EQ(Create("GONE", 1, Pattern(20, 2)), 20);
    ASSERT_EQ(Delete("GONE", 1), 1);
    Finish();
    Eprom after = Device();
    for (int p = 1; p < after.pages; ++p) {
        if (after.Final(0) == p) continue;   // the root's new page
        EXPECT_EQ(Bytes(after.Raw(p), after.Raw(p) + kPageBytes), Bytes(before.Raw(p), before.Raw(p) + kPageBytes))
            << "page " << p;
    }
    Structure s = Checked();
    EXPECT_TRUE(s.files.empty());
}

TEST_P(FsJob, DeleteRenameAttributeOfProgrammedFiles) {
    Formatted();
    ASSERT_EQ(Create("OLD ", 1, Pattern(10, 3)), 10);
    ASSERT_EQ(Create("DROP", 2, {5}), 1);
    Commit();
    ASSERT_EQ(Delete("DROP", 2), 1);
    Commit();
    VXFileEntry old = Entry("OLD ", 1);
    int16_t h = VXOpenFile(handle, St(), &old);
    ASSERT_GE(h, 0);
    VXFileEntry renamed = Entry("NEW ", 7);
    ASSERT_EQ(VXReNameFile(handle, St(), uint16_t(h), &renamed), 1);
    Commit();
    VXFileEntry attr = Entry("NEW ", 7);
    ASSERT_EQ(VXAttribute(handle, St(), 1, &attr), 1);
    Finish();
    Structure s = Checked();
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files["/NEW .7"], Pattern(10, 3));
    Bytes back;
    EXPECT_EQ(Read("OLD ", 1, &back), BR_NOT_FOUND);
    ASSERT_EQ(Read("NEW ", 7, &back), 10);
    EXPECT_EQ(back, Pattern(10, 3));
    ASSERT_EQ(Job(), 1);
    EXPECT_EQ(Delete("NEW ", 7), BR_READ_ONLY);
}

TEST_P(FsJob, SubDirectories) {
    Formatted();
    ASSERT_EQ(MakeDir("SUB "), 1);
    ASSERT_EQ(ChDir({"SUB "}), 1);
    ASSERT_EQ(Create("IN  ", 3, {1, 2, 3}), 3);
    Finish();
    ASSERT_EQ(ChDir({}), 1);
    Bytes back;
    EXPECT_EQ(Read("IN  ", 3, &back), BR_NOT_FOUND);
    ASSERT_EQ(ChDir({"SUB "}), 1);
    ASSERT_EQ(Read("IN  ", 3, &back), 3);
    EXPECT_EQ(back, (Bytes{1, 2, 3}));
    Structure s = Checked();
    EXPECT_EQ(s.dirs, std::vector<std::string>{"/SUB /"});
    EXPECT_EQ(s.files["/SUB /IN  .3"], (Bytes{1, 2, 3}));
}

// A root page laid down the way a directly writable device's is (the
// bitmap flag set in its control entry, as a device formatted by other means
// may have it): the EPROM device's bitmap is still the job's. A sub-directory
// made in that root, and a file in the sub-directory, each take a page of
// their own; the file must not land on the sub-directory's page.
TEST_P(FsJob, ARootWithTheBitmapFlagKeepsTheBitmapInTheJob) {
    Use(GetParam());
    const Bytes packet = {0xAA, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00};
    WriteMem(dev, MXSIM_SPACE_DATA, 0, brellin_test::PacketPage(packet, 0));
    MarkUsedOnDevice({0});
    ASSERT_EQ(Device().Packet(0), packet);
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(MakeDir("SUB "), 1);
    ASSERT_EQ(ChDir({"SUB "}), 1);
    const Bytes data = Pattern(Small() ? 5 : 27, 3);
    ASSERT_EQ(Create("IN  ", 3, data), int16_t(data.size()));
    Bytes back;
    ASSERT_EQ(Read("IN  ", 3, &back), int16_t(data.size())) << "read inside the job";
    EXPECT_EQ(back, data);
    Finish();
    Structure s = Checked();
    EXPECT_EQ(s.files["/SUB /IN  .3"], data);
}

// A job belongs to the device it was created for. A search that moves on to
// another EPROM device (allowed on the bus, so the job stays open) shows
// that device's own pages, never the job's copies of the same page numbers:
// its listing, its files and its add-only files, read as packets and raw.
class TwoEproms : public JobBus {
protected:
    int first = -1, second = -1;

    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        VXFileEntry e;
        std::memset(&e, 0, sizeof e);
        for (int16_t r = VXFirstFile(handle, St(), &e); r > 0 && names.size() < 50; r = VXNextFile(handle, St(), &e))
            names.push_back(std::string(reinterpret_cast<const char *>(e.name), 4) + "." + std::to_string(e.extension));
        return names;
    }
    // Searches the bus until the device is the current one.
    void SearchTo(int index) {
        std::vector<uint8_t> rom = Rom(index);
        int16_t r = VXFirst(handle, St());
        for (int n = 0; r == 1 && CurrentRom() != rom && n < 10; ++n) r = VXNext(handle, St());
        ASSERT_EQ(CurrentRom(), rom);
        dev = index;
    }
    // Both formatted alike, so that their files lie on the same pages.
    void Prepare(int index, int seed) {
        dev = index;
        Select(index);
        ASSERT_EQ(Job(), 1);
        ASSERT_EQ(Format(), 1);
        ASSERT_EQ(Create("MINE", 1, Pattern(40, seed)), 40);
        ASSERT_EQ(CreateAdd("LOGS", BRELLIN_ADD_APPEND, 0, Pattern(10, seed + 1)), 10);
        ASSERT_EQ(Do(), 1);
    }
};

TEST_F(TwoEproms, ASearchToAnotherEpromDeviceShowsItsOwnPages) {
    Use(kEpromType3);
    first = dev;
    Use(kEpromType3);
    second = dev;
    Prepare(first, 1);
    Prepare(second, 5);

    // A job on the first device changes its root, its add-only file and
    // takes new pages; nothing of it is on the device yet.
    dev = first;
    Select(first);
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(Create("PEND", 2, Pattern(30, 9)), 30);
    ASSERT_EQ(Append("LOGS", BRELLIN_ADD_APPEND, 0, Pattern(20, 10)), 20);

    SearchTo(second);
    ASSERT_EQ(JobFlag(), 1) << "another EPROM device does not end the job";
    EXPECT_EQ(Listing(), (std::vector<std::string>{"MINE.1", "LOGS.100"}));
    Bytes back;
    EXPECT_EQ(Read("MINE", 1, &back), 40);
    EXPECT_EQ(back, Pattern(40, 5));
    EXPECT_EQ(Read("PEND", 2, &back), BR_NOT_FOUND);
    Bytes logs = Pattern(10, 6);
    logs.resize(28, 0xFF);
    EXPECT_EQ(Read("LOGS", 100, &back), 28);
    EXPECT_EQ(back, logs) << "the raw pages of the device's own add-only file";

    // Back on the job's device the job's copies are what it shows, and the
    // job is carried out.
    SearchTo(first);
    ASSERT_EQ(JobFlag(), 1);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"MINE.1", "LOGS.100", "PEND.2"}));
    EXPECT_EQ(Read("PEND", 2, &back), 30);
    ASSERT_EQ(Do(), 1);
    EXPECT_EQ(CheckStructure(Device()).files.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Types, FsJob,
                         ::testing::Values(kEpromType3, kEpromType2, kEpromType4, kEpromType3Small, kEpromType3Large));

// Random operations on a 64-page device, carried out every few operations,
// against a model of the files; the device is checked through the file
// functions and the structure check after every job, until it is full.
class ModelJob : public JobBus {};

TEST_F(ModelJob, RandomOperationsAgreeWithTheModel) {
    Use(kEpromType3);
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Do(), 1);
    std::mt19937 random(20261222);
    std::map<std::string, Bytes> committed, pending;
    const char *names[] = {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"};
    int jobs = 0;
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(Job(), 1);
        pending = committed;
        for (int op = 0; op < 3; ++op) {
            std::string name = names[random() % 5];
            int kind = int(random() % 4);
            std::string ordinary = "/" + name + ".1", adding = "/" + name + ".100";
            if (kind == 0 && !pending.count(ordinary)) {
                Bytes data = Pattern(int(random() % 60), int(random() % 100));
                if (Create(name.c_str(), 1, data) == int16_t(data.size())) pending[ordinary] = data;
            } else if (kind == 1 && pending.count(ordinary)) {
                ASSERT_EQ(Delete(name.c_str(), 1), 1);
                pending.erase(ordinary);
            } else if (kind == 2) {
                Bytes data = Pattern(int(random() % 40), int(random() % 100));
                bool exists = pending.count(adding) != 0;
                int16_t r = exists ? Append(name.c_str(), BRELLIN_ADD_APPEND, 0, data)
                                   : CreateAdd(name.c_str(), BRELLIN_ADD_APPEND, 0, data);
                if (r == BR_NO_SPACE) continue;
                ASSERT_EQ(r, int16_t(data.size()));
                Bytes &content = pending[adding];
                // The file ends after its last byte that is not 0xFF.
                while (!content.empty() && content.back() == 0xFF) content.pop_back();
                content.insert(content.end(), data.begin(), data.end());
            }
        }
        int16_t done = Do();
        if (done == BR_NO_SPACE) break;
        ASSERT_EQ(done, 1) << "round " << round;
        committed = pending;
        ++jobs;

        Structure s = CheckStructure(Device());
        ASSERT_TRUE(s.error.empty()) << "round " << round << ": " << s.error;
        ASSERT_EQ(s.files.size(), committed.size()) << "round " << round;
        for (const auto &f : committed) {
            ASSERT_TRUE(s.files.count(f.first)) << f.first;
            Bytes on_device = s.files[f.first];
            int extension = f.first.size() > 8 ? 100 : 1;
            Bytes read;
            ASSERT_GE(Read(f.first.substr(1, 4).c_str(), extension, &read), 0) << f.first;
            EXPECT_EQ(read, on_device) << f.first;
            if (extension == 100) {
                ASSERT_GE(on_device.size(), f.second.size());
                EXPECT_EQ(Bytes(on_device.begin(), on_device.begin() + long(f.second.size())), f.second) << f.first;
                EXPECT_EQ(on_device.size() % 28, 0u);
            } else {
                EXPECT_EQ(on_device, f.second) << f.first;
            }
        }
    }
    EXPECT_GE(jobs, 5) << "enough jobs ran before the device filled up";
}

}  // namespace
