// Add-only files: where VXWriteAddFile puts the bytes of a file that grows
// in place, and what VXTerminateAddFile makes of it, read from the device's
// raw pages after VXDoProgramJob.
#include "job_bus.h"

using namespace job_test;

namespace {

const Bytes kBlank28(28, 0xFF);

Bytes Slice(const uint8_t *raw, int from, int to) { return Bytes(raw + from, raw + to + 1); }

class AddOnly : public JobBus {
protected:
    // A formatted device of the family with an open job.
    void Formatted(int family_code) {
        Use(family_code);
        ASSERT_EQ(Job(), 1);
        ASSERT_EQ(Format(), 1);
        ASSERT_EQ(Do(), 1);
        ASSERT_EQ(Job(), 1);
    }
    // Carries out the job and opens the next one.
    void Commit() {
        ASSERT_EQ(Do(), 1);
        ASSERT_EQ(Job(), 1);
    }
    // The listing's entry of name in the current directory.
    VXFileEntry Listed(const char *name) {
        VXFileEntry e;
        std::memset(&e, 0, sizeof e);
        for (int16_t r = VXFirstFile(handle, St(), &e); r > 0; r = VXNextFile(handle, St(), &e)) {
            if (std::memcmp(e.name, name, 4) == 0) return e;
        }
        ADD_FAILURE() << name << " not listed";
        return Entry("????", 0);
    }
    // The raw chain of the file from the device: its pages in order.
    std::vector<int> ChainOf(const char *name) {
        Eprom e = Device();
        std::vector<int> chain;
        int page = Listed(name).start_page;
        while (chain.size() <= size_t(e.pages)) {
            chain.push_back(page);
            int next = e.Raw(page)[29];
            if (next == 0xFF || next == 0) break;
            page = next;
        }
        return chain;
    }
};

TEST_F(AddOnly, TwentyEightBytesFillOnePageTheTwentyNinthTakesASecond) {
    Formatted(kEpromType3);
    ASSERT_EQ(CreateAdd("A28 ", BRELLIN_ADD_APPEND, 0, Pattern(28, 1)), 28);
    ASSERT_EQ(CreateAdd("A29 ", BRELLIN_ADD_APPEND, 0, Pattern(29, 2)), 29);
    Commit();
    Eprom e = Device();
    std::vector<int> one = ChainOf("A28 ");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(Slice(e.Raw(one[0]), 1, 28), Pattern(28, 1));
    EXPECT_EQ(e.Raw(one[0])[0], 0xFF);
    EXPECT_EQ(e.Raw(one[0])[29], 0xFF);
    std::vector<int> two = ChainOf("A29 ");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(e.Raw(two[0])[29], two[1]);
    EXPECT_EQ(e.Raw(two[1])[1], Pattern(29, 2)[28]);
    EXPECT_EQ(e.Raw(two[1])[2], 0xFF);
    EXPECT_EQ(Listed("A29 ").page_count, 0) << "still open for adding";
    Structure s = CheckStructure(e);
    ASSERT_TRUE(s.error.empty()) << s.error;
}

// Where the next bytes go in a file that exists on the device.
TEST_F(AddOnly, PositionsInAnExistingFile) {
    struct Case {
        const char *what;
        Bytes first;          // written at creation (appended)
        uint16_t operation;
        uint16_t offset;
        Bytes more;
        int page_index;       // page of the chain and byte of the first new byte
        int byte;
        Bytes expected_bytes; // from that byte on
    };
    const Case cases[] = {
        {"append after data ending at byte 10", Pattern(10, 3), BRELLIN_ADD_APPEND, 0, Pattern(5, 4), 0, 11,
         Pattern(5, 4)},
        {"trailing 0xFF data is taken as unwritten", {1, 2, 3, 0xFF, 0xFF}, BRELLIN_ADD_APPEND, 0, {9}, 0, 4, {9, 0xFF}},
        {"offset 60 over one page: two pages appended", Pattern(10, 5), BRELLIN_ADD_OFFSET, 60, {0xAB}, 2, 5,
         {0xAB, 0xFF}},
        {"offset within the data: AND of old and new", {0xF0, 0xFF, 0x5A}, BRELLIN_ADD_OFFSET, 1, {0x3C, 0x0F},
         0, 2, {0x3C, 0x0A, 0xFF}},
        {"append to a full page takes a new page", Pattern(28, 6), BRELLIN_ADD_APPEND, 0, {7, 8}, 1, 1, {7, 8, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Formatted(kEpromType3);
        ASSERT_EQ(CreateAdd("FILE", BRELLIN_ADD_APPEND, 0, c.first), int16_t(c.first.size()));
        Commit();
        ASSERT_EQ(Append("FILE", c.operation, c.offset, c.more), int16_t(c.more.size()));
        Commit();
        std::vector<int> chain = ChainOf("FILE");
        ASSERT_GT(chain.size(), size_t(c.page_index));
        Eprom e = Device();
        const uint8_t *raw = e.Raw(chain[size_t(c.page_index)]);
        EXPECT_EQ(Slice(raw, c.byte, c.byte + int(c.expected_bytes.size()) - 1), c.expected_bytes);
        if (c.offset == 60) {
            EXPECT_EQ(Slice(e.Raw(chain[1]), 1, 28), kBlank28) << "the page passed over";
            EXPECT_EQ(Slice(raw, 1, 4), Bytes(4, 0xFF));
        }
        Structure s = CheckStructure(e);
        EXPECT_TRUE(s.error.empty()) << s.error;
    }
}

// A write at an offset that runs over the end of a page goes on at the page
// the chain links next, and takes a new page only past the chain's end: the
// file reads as the AND of old and new bytes, in the job and on the device.
TEST_F(AddOnly, OffsetWriteAcrossPagesFollowsTheChain) {
    struct Case {
        const char *what;
        int size;        // bytes written at creation
        uint16_t offset;
        int count;
        int pages;       // of the chain afterwards
    };
    const Case cases[] = {
        {"from the second page into the third", 60, 34, 30, 3},
        {"over the third page and past the chain's end", 60, 50, 40, 4},
        {"from the only page past its end", 10, 5, 30, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Formatted(kEpromType3);
        Bytes old = Pattern(c.size, 11), more = Pattern(c.count, 12);
        ASSERT_EQ(CreateAdd("FILE", BRELLIN_ADD_APPEND, 0, old), int16_t(c.size));
        Commit();
        ASSERT_EQ(Append("FILE", BRELLIN_ADD_OFFSET, c.offset, more), int16_t(c.count));
        Bytes expected = old;
        expected.resize(size_t(28 * c.pages), 0xFF);
        for (int i = 0; i < c.count; ++i) expected[size_t(c.offset + i)] &= more[size_t(i)];
        Bytes back;
        ASSERT_EQ(Read("FILE", 100, &back), int16_t(expected.size())) << "in the job";
        EXPECT_EQ(back, expected) << "in the job";
        Commit();
        EXPECT_EQ(ChainOf("FILE").size(), size_t(c.pages));
        ASSERT_EQ(Read("FILE", 100, &back), int16_t(expected.size())) << "on the device";
        EXPECT_EQ(back, expected) << "on the device";
        Structure s = CheckStructure(Device());
        EXPECT_TRUE(s.error.empty()) << s.error;
        if (HasFailure()) return;
    }
}

TEST_F(AddOnly, SecondWriteOnTheSameHandleAndOffsetInANewFile) {
    Formatted(kEpromType3);
    VXFileEntry e = Entry("TWIC", 100);
    uint16_t size = 0;
    int16_t h = VXCreateFile(handle, St(), &size, &e);
    ASSERT_GE(h, 0);
    Bytes first = Pattern(10, 1), second = Pattern(5, 2);
    ASSERT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, first.data(), 10), 10);
    ASSERT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, second.data(), 5), 5);
    VXCloseFile(handle, St(), uint16_t(h));
    ASSERT_EQ(CreateAdd("OFFS", BRELLIN_ADD_OFFSET, 30, {0x42}), 1);
    Commit();
    Eprom d = Device();
    std::vector<int> twice = ChainOf("TWIC");
    ASSERT_EQ(twice.size(), 1u);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(Slice(d.Raw(twice[0]), 1, 15), both);
    std::vector<int> offs = ChainOf("OFFS");
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(Slice(d.Raw(offs[0]), 1, 28), kBlank28);
    EXPECT_EQ(Slice(d.Raw(offs[1]), 1, 4), (Bytes{0xFF, 0xFF, 0x42, 0xFF}));
}

TEST_F(AddOnly, ZeroBytesRecordTheEntryAndTheStartPage) {
    Formatted(kEpromType3);
    ASSERT_EQ(CreateAdd("NONE", BRELLIN_ADD_APPEND, 0, {}), 0);
    Commit();
    VXFileEntry e = Listed("NONE");
    EXPECT_EQ(e.extension, 100);
    EXPECT_EQ(e.page_count, 0);
    Eprom d = Device();
    EXPECT_TRUE(d.Used(e.start_page));
    EXPECT_EQ(Slice(d.Raw(e.start_page), 0, 31), Bytes(32, 0xFF)) << "nothing written";
    Bytes back;
    ASSERT_EQ(Read("NONE", 100, &back), 28);
    EXPECT_EQ(back, kBlank28);
}

TEST_F(AddOnly, FullDirectoryGetsANewPageAndTheSpaceCheckCountsIt) {
    Formatted(kEpromType3);
    for (const char *name : {"ONE ", "TWO ", "THRE"}) ASSERT_EQ(Create(name, 1, {1}), 1);
    Commit();
    // 64 pages, 4 in use: 60 free; the new directory page leaves 59.
    EXPECT_EQ(CreateAdd("BIG ", BRELLIN_ADD_APPEND, 0, Bytes(59 * 28 + 1, 0)), BR_NO_SPACE);
    ASSERT_EQ(CreateAdd("FOUR", BRELLIN_ADD_APPEND, 0, {4, 4}), 2);
    Commit();
    Eprom d = Device();
    Bytes root = d.Packet(0);
    ASSERT_EQ(root.size(), 29u);
    Bytes next = d.Packet(root.back());
    ASSERT_EQ(next.size(), 8u) << "the new directory page holds the entry alone";
    EXPECT_EQ(Bytes(next.begin(), next.begin() + 5), (Bytes{'F', 'O', 'U', 'R', 100}));
    EXPECT_EQ(next[6], 0);
    EXPECT_EQ(next[7], 0);
    Bytes back;
    ASSERT_EQ(Read("FOUR", 100, &back), 28);
    EXPECT_EQ(back[0], 4);
}

TEST_F(AddOnly, ReadBeforeTheJobIsCarriedOutSeesTheJob) {
    Formatted(kEpromType3);
    ASSERT_EQ(CreateAdd("SOON", BRELLIN_ADD_APPEND, 0, Pattern(30, 7)), 30);
    Bytes back;
    ASSERT_EQ(Read("SOON", 100, &back), 56);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 30), Pattern(30, 7));
}

// Termination: every page of the chain becomes a packet of 29 bytes in
// place, the last page's byte 29 becomes 0 and the entry records the pages.
class Termination : public AddOnly, public ::testing::WithParamInterface<int> {};

TEST_P(Termination, CompletesEveryPageIntoAPacket) {
    const int pages = GetParam() == kEpromType3 ? 3 : 1;  // types 2, 4: 4 pages in all
    const Bytes data = Pattern(28 * (pages - 1) + 4, 8);
    Formatted(GetParam());
    ASSERT_EQ(CreateAdd("LOGS", BRELLIN_ADD_APPEND, 0, data), int16_t(data.size()));
    Commit();
    std::vector<int> chain = ChainOf("LOGS");
    ASSERT_EQ(chain.size(), size_t(pages));

    VXFileEntry lower = Entry("logs", 100);
    ASSERT_EQ(VXTerminateAddFile(handle, St(), &lower), 1);
    EXPECT_EQ(std::memcmp(lower.name, "LOGS", 4), 0) << "the caller's name is converted";
    for (int p : chain) {
        EXPECT_EQ(JobRecord(p)[0], 4) << "page " << p;
        EXPECT_EQ(JobRecord(p)[1], 29) << "page " << p;
    }
    EXPECT_EQ(JobRecord(chain.back())[30], 0) << "the last page's next byte";
    ASSERT_EQ(Do(), 1);

    Eprom e = Device();
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(e.Redirection(chain[i]), 0) << "written in place although in use";
        Bytes packet = e.Packet(chain[i]);
        ASSERT_EQ(packet.size(), 29u);
        EXPECT_EQ(packet[28], i + 1 < chain.size() ? chain[i + 1] : 0);
    }
    EXPECT_EQ(Listed("LOGS").page_count, pages);
    Bytes expected = data;
    expected.resize(size_t(28 * pages), 0xFF);
    Bytes back;
    ASSERT_EQ(Read("LOGS", 100, &back), 28 * pages) << "an ordinary file now";
    EXPECT_EQ(back, expected);
    Structure s = CheckStructure(e);
    EXPECT_TRUE(s.error.empty()) << s.error;

    ASSERT_EQ(Job(), 1);
    EXPECT_EQ(Append("LOGS", BRELLIN_ADD_APPEND, 0, {1}), BR_NOT_ADD_FILE);
    EXPECT_EQ(Terminate("LOGS"), BR_NOT_ADD_FILE);
}

INSTANTIATE_TEST_SUITE_P(Types, Termination, ::testing::Values(kEpromType3, kEpromType2, kEpromType4));

// Pages appended in the same open job belong to the file that is closed off.
TEST_F(AddOnly, TerminationIncludesPagesAppendedInTheSameJob) {
    Formatted(kEpromType3);
    ASSERT_EQ(CreateAdd("GROW", BRELLIN_ADD_APPEND, 0, Pattern(20, 9)), 20);
    Commit();
    ASSERT_EQ(Append("GROW", BRELLIN_ADD_APPEND, 0, Pattern(30, 10)), 30);
    ASSERT_EQ(Terminate("GROW"), 1);
    ASSERT_EQ(Do(), 1);
    Bytes expected = Pattern(20, 9);
    Bytes more = Pattern(30, 10);
    expected.insert(expected.end(), more.begin(), more.end());
    expected.resize(56, 0xFF);
    Bytes back;
    ASSERT_EQ(Read("GROW", 100, &back), 56);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(Listed("GROW").page_count, 2);
}

// A file terminated in the job that is still open is an ordinary file to
// that job: it reads as one, and it is deleted as one, whether its pages
// were programmed before the job, appended in it or all made in it. The
// deletion drops what the job holds for its pages; those the job took are
// free again, those programmed before stay as they were.
TEST_F(AddOnly, TerminatedInTheOpenJobReadsAndDeletes) {
    struct Case {
        const char *what;
        int programmed;  // bytes programmed before the job
        int appended;    // bytes added in the job
    };
    const Case cases[] = {{"programmed before", 40, 0}, {"grown in the job", 20, 30}, {"made in the job", 0, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(MxSimReset(kSim, port), MXSIM_OK);
        Formatted(kEpromType3);
        ASSERT_EQ(Create("KEEP", 1, Pattern(10, 1)), 10);
        Bytes data = Pattern(c.programmed + c.appended, 2);
        Bytes first(data.begin(), data.begin() + c.programmed), more(data.begin() + c.programmed, data.end());
        if (c.programmed) {
            ASSERT_EQ(CreateAdd("LOGS", BRELLIN_ADD_APPEND, 0, first), c.programmed);
        }
        Commit();
        Eprom before = Device();
        if (c.appended) {
            int16_t r = c.programmed ? Append("LOGS", BRELLIN_ADD_APPEND, 0, more)
                                     : CreateAdd("LOGS", BRELLIN_ADD_APPEND, 0, more);
            ASSERT_EQ(r, c.appended);
        }
        ASSERT_EQ(Terminate("LOGS"), 1);

        Bytes expected = data;
        expected.resize((expected.size() + 27) / 28 * 28, 0xFF);
        Bytes back;
        ASSERT_EQ(Read("LOGS", 100, &back), int16_t(expected.size())) << "read in the job";
        EXPECT_EQ(back, expected);

        ASSERT_EQ(Delete("LOGS", 100), 1) << "deleted in the job";
        EXPECT_EQ(Read("LOGS", 100, &back), BR_NOT_FOUND);
        ASSERT_EQ(Do(), 1);
        Eprom after = Device();
        Structure s = CheckStructure(after);
        ASSERT_TRUE(s.error.empty()) << s.error;
        EXPECT_EQ(s.files, (std::map<std::string, Bytes>{{"/KEEP.1", Pattern(10, 1)}}));
        for (int p = 1; p < after.pages; ++p) {
            if (p == after.Final(0)) continue;  // the root's new page
            EXPECT_EQ(after.Used(p), before.Used(p)) << "page " << p;
            EXPECT_EQ(Bytes(after.Raw(p), after.Raw(p) + kPageBytes), Bytes(before.Raw(p), before.Raw(p) + kPageBytes))
                << "page " << p;
        }
        if (HasFailure()) return;
    }
}

TEST_F(AddOnly, Refusals) {
    Formatted(kEpromType3);
    ASSERT_EQ(Create("PLAN", 1, {1, 2}), 2);
    ASSERT_EQ(CreateAdd("ADDS", BRELLIN_ADD_APPEND, 0, {1}), 1);
    VXFileEntry adds = Entry("ADDS", 100);
    int16_t h = VXOpenFile(handle, St(), &adds);
    ASSERT_GE(h, 0);
    uint8_t byte = 1;
    EXPECT_EQ(VXWriteAddFile(handle, St(), h, 2, 0, &byte, 1), BR_NOT_ALLOWED) << "operation 2";
    EXPECT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, &byte, -1), BR_NOT_ALLOWED) << "negative count";
    EXPECT_EQ(VXWriteAddFile(handle, St(), 4, BRELLIN_ADD_APPEND, 0, &byte, 1), BR_BAD_HANDLE);
    EXPECT_EQ(VXWriteAddFile(handle, St(), int16_t(h + 1), BRELLIN_ADD_APPEND, 0, &byte, 1), BR_NOT_IN_USE);
    VXFileEntry plan = Entry("PLAN", 1);
    int16_t ordinary = VXOpenFile(handle, St(), &plan);
    ASSERT_GE(ordinary, 0);
    EXPECT_EQ(VXWriteAddFile(handle, St(), ordinary, BRELLIN_ADD_APPEND, 0, &byte, 1), BR_NOT_ALLOWED);
    EXPECT_EQ(VXTerminateAddFile(handle, St(), &plan), BR_BAD_NAME);
    VXFileEntry dotted = Entry("AD.S", 100);
    EXPECT_EQ(VXTerminateAddFile(handle, St(), &dotted), BR_BAD_NAME);
    VXFileEntry missing = Entry("NONE", 100);
    EXPECT_EQ(VXTerminateAddFile(handle, St(), &missing), BR_NOT_FOUND);

    ASSERT_EQ(Do(), 1);
    EXPECT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, &byte, 1), BR_NO_JOB) << "the job is done";
    EXPECT_EQ(Terminate("ADDS"), BR_NO_JOB);
    ASSERT_EQ(Job(), 1);
    EXPECT_EQ(Terminate("ADDS"), 1);
    EXPECT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, &byte, 1), BR_NOT_IN_USE)
        << "termination gave the handle back";
}

// A directory page that is not whole records takes no entry: one put after
// its stray bytes would lie where no directory walk looks, and the new file
// would be lost although the write reported success.
TEST_F(AddOnly, DirectoryPageOfBrokenRecordsTakesNoEntry) {
    Formatted(kEpromType3);
    // The root as the job holds it: the control entry, two stray bytes and
    // the continuation byte (10 bytes).
    const Bytes root = {0xAA, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x41, 0x42, 0x00};
    PutJobPacket(0, root);
    const Bytes bitmap(state.begin() + kJobBitmap, state.begin() + kJobBitmap + 8);
    EXPECT_EQ(CreateAdd("ADDS", BRELLIN_ADD_APPEND, 0, {1, 2}), BR_BAD_STRUCTURE);
    EXPECT_EQ(Create("PLAN", 1, {1, 2}), BR_BAD_STRUCTURE) << "an ordinary file alike";
    EXPECT_EQ(JobRecord(0)[1], root.size()) << "the root page unchanged";
    EXPECT_EQ(Bytes(state.begin() + kJobBitmap, state.begin() + kJobBitmap + 8), bitmap) << "no page taken";
}

// A handle of an add-only file used after a device of a writable kind was
// selected: the device check closed the job, and nothing reaches that device.
TEST_F(AddOnly, NothingWrittenToAWritableDevice) {
    int nvram = Add(kNvram, 0x5151);
    Select(nvram);
    ASSERT_EQ(Format(), 1);
    Use(kEpromType3);
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(Format(), 1);
    VXFileEntry e = Entry("ADDS", 100);
    uint16_t size = 0;
    int16_t h = VXCreateFile(handle, St(), &size, &e);
    ASSERT_GE(h, 0);
    Select(nvram);
    Bytes root = ReadMem(nvram, MXSIM_SPACE_DATA, 0, kPageBytes);
    uint8_t byte = 1;
    EXPECT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, &byte, 1), BR_NO_JOB);
    EXPECT_EQ(ReadMem(nvram, MXSIM_SPACE_DATA, 0, kPageBytes), root);
    VXFileEntry first;
    EXPECT_EQ(VXFirstFile(handle, St(), &first), 0) << "no entry on the writable device";
}

// A free page that holds programmed bytes (stray bits nothing reaches and
// the bitmap does not mark) cannot take an add-only file's bytes: they would
// be ANDed into what is there, and its byte 29 would link the chain on to
// whatever it holds. Nor can a free page redirected on the device (a stray
// redirection byte): once the file is closed off, its page would read as
// the other. The file goes to the next blank page, its start page and the
// page it grows into alike, and reads back exact.
TEST_F(AddOnly, PagesHoldingStrayBitsAreNotTaken) {
    Formatted(kEpromType3);
    Bytes stray(kPageBytes, 0xFF);
    stray[3] = 0x0F;    // a data byte
    stray[29] = 0x00;   // the next-page byte
    WriteMem(dev, MXSIM_SPACE_DATA, 1 * kPageBytes, stray);
    const Bytes redirected_to_9 = {uint8_t(~9)};
    WriteMem(dev, MXSIM_SPACE_STATUS, 0x100 + 3, redirected_to_9);
    ASSERT_FALSE(Device().Used(1));
    ASSERT_FALSE(Device().Used(3));
    const Bytes data = Pattern(40, 7);   // two pages
    ASSERT_EQ(CreateAdd("LOGS", BRELLIN_ADD_APPEND, 0, data), 40);
    Commit();
    std::vector<int> chain = ChainOf("LOGS");
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], 2) << "the start page: the lowest blank free page";
    EXPECT_EQ(chain[1], 4) << "the second page: the next blank one";
    Bytes read;
    ASSERT_EQ(Read("LOGS", 100, &read), 56);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 40), data);
    Structure s = CheckStructure(Device());
    ASSERT_TRUE(s.error.empty()) << s.error;
}

// A write that runs out of pages part way has linked the pages it took into
// the file's chain in the job: the job's bitmap marks them used, so the next
// file written in the same job takes other pages; and the handle, whose
// entry the job now holds, never records the file a second time.
TEST_F(AddOnly, AWriteThatRunsOutOfPagesKeepsThePagesItTook) {
    Formatted(kEpromType3Small);   // 16 pages
    VXFileEntry e = Entry("LOGS", 100);
    uint16_t limit = 0;
    int16_t h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    Bytes data = Pattern(20, 3);
    // Offset 600: page 22 of the chain, more pages than the device has.
    ASSERT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_OFFSET, 600, data.data(), int16_t(data.size())),
              BR_NO_SPACE);
    ASSERT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, data.data(), 5), 5)
        << "the handle goes on in the file it recorded, on its last page";
    VXCloseFile(handle, St(), uint16_t(h));
    EXPECT_EQ(Create("NEW ", 1, Pattern(10, 4)), BR_NO_SPACE) << "no page left: the file took them all";
    // The job's view: the one entry, its chain readable.
    VXFileEntry listed;
    ASSERT_EQ(VXFirstFile(handle, St(), &listed), BR_FILE_LISTED);
    EXPECT_EQ(std::memcmp(listed.name, "LOGS", 4), 0);
    EXPECT_EQ(VXNextFile(handle, St(), &listed), 0) << "one entry for the file";
    Bytes read;
    EXPECT_GT(Read("LOGS", 100, &read), 0);
    ASSERT_GE(read.size(), 28u);
    EXPECT_EQ(Bytes(read.end() - 28, read.end() - 23), Bytes(data.begin(), data.begin() + 5)) << "appended on the last page";
}


// The last free page a write that runs out of pages tries holds stray bits:
// the write fails, and the chain's last page keeps no link to that page
// (carried out, the job would have linked the file on to a page it never
// took, which the job may then fill with another packet).
TEST_F(AddOnly, AWriteThatRunsOutOnAPageHoldingStrayBitsLinksNothingToIt) {
    Formatted(kEpromType3Small);   // 16 pages
    const int last = 15;
    ASSERT_FALSE(Device().Used(last));
    Bytes stray(kPageBytes, 0xFF);
    stray[3] = 0x0F;
    WriteMem(dev, MXSIM_SPACE_DATA, last * kPageBytes, stray);
    Bytes data = Pattern(20, 5);
    ASSERT_EQ(CreateAdd("LOGS", BRELLIN_ADD_OFFSET, 600, data), BR_NO_SPACE);
    Commit();
    std::vector<int> chain = ChainOf("LOGS");
    ASSERT_FALSE(chain.empty());
    for (int page : chain) EXPECT_NE(page, last) << "the chain reaches the page it could not take";
    EXPECT_EQ(Device().Raw(chain.back())[29], 0xFF) << "the chain ends where the write stopped";
    Structure s = CheckStructure(Device());
    ASSERT_TRUE(s.error.empty()) << s.error;
}


// A file open for adding whose chain the device holds damaged: the write
// that walks the chain and the termination refuse, and the job they leave
// changes nothing on the device. The damaged device is a copy under a
// serial number of its own, so that no page of it is cached.
TEST_F(AddOnly, ADamagedChainOnTheDeviceIsRefusedAndChangesNothing) {
    struct Case {
        const char *what;
        int page_index;   // page of the two-page chain that is damaged
        int offset;       // byte of the raw page (32 + p: its redirection)
        uint8_t value;    // 0xFF: the damaged page's own number
        int16_t append, at_offset, terminate;   // results; 0: the call is not made
    };
    const Case cases[] = {
        {"byte 29 names page 0", 0, 29, 0x00, BR_BAD_STRUCTURE, BR_BAD_STRUCTURE, BR_BAD_STRUCTURE},
        {"byte 29 names a page past the device", 0, 29, 64, BR_BAD_STRUCTURE, BR_BAD_STRUCTURE, BR_BAD_STRUCTURE},
        {"the last page links back to itself", 1, 29, 0xFF, BR_BAD_STRUCTURE, BR_BAD_STRUCTURE, BR_BAD_STRUCTURE},
        {"a length byte on the second page", 1, 0, 0x1D, BR_NOT_ADD_FILE, BR_NOT_ADD_FILE, BR_NOT_ADD_FILE},
        {"CRC bytes on the second page", 1, 30, 0x00, 0, 0, BR_NOT_ADD_FILE},
        {"the second page redirected", 1, 32, 0x00, 0, 0, BR_NOT_ADD_FILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Formatted(kEpromType3);
        ASSERT_EQ(CreateAdd("FILE", BRELLIN_ADD_APPEND, 0, Pattern(40, 3)), 40);
        Commit();
        std::vector<int> chain = ChainOf("FILE");
        ASSERT_EQ(chain.size(), 2u);
        ASSERT_EQ(Do(), 1);
        Eprom e = Device();
        int page = chain[size_t(c.page_index)];
        uint8_t value = c.value == 0xFF ? uint8_t(page) : c.value;
        if (c.offset == 32) e.status[size_t(0x100 + page)] = uint8_t(~(page + 1));
        else e.data[size_t(page * kPageBytes + c.offset)] = value;
        Use(family);
        WriteMem(dev, MXSIM_SPACE_DATA, 0, e.data);
        WriteMem(dev, MXSIM_SPACE_STATUS, 0, e.status);
        ASSERT_EQ(Job(), 1);
        if (c.append) {
            EXPECT_EQ(Append("FILE", BRELLIN_ADD_APPEND, 0, {1}), c.append) << "append";
        }
        if (c.at_offset) {
            EXPECT_EQ(Append("FILE", BRELLIN_ADD_OFFSET, 100, {1}), c.at_offset) << "offset past the chain";
        }
        EXPECT_EQ(Terminate("FILE"), c.terminate) << "termination";
        ASSERT_EQ(Do(), 1);
        Eprom after = Device();
        EXPECT_TRUE(after.data == e.data) << "the job changed data memory";
        EXPECT_TRUE(after.status == e.status) << "the job changed status memory";
    }
}

}  // namespace
