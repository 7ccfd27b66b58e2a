// The on-device format, byte for byte: formatted devices of every bitmap
// kind, files of the sizes that matter, directory pages and sub-directories.
#include "fs_bus.h"

#include <algorithm>

using namespace fs_test;

namespace {

// Runs file system calls on simulated devices and compares the pages they leave with literal
// packets. A test picks a device with Use, formats it or lays out its pages by hand, acts, and
// reads the pages back. Where the order of writes matters, the log is cleared just before the
// call, so that WrittenPages lists that call's writes alone. The expected bytes follow from one
// layout: control and directory entries take seven bytes each, and a packet holds up to 28 bytes
// of content and then the number of the next page, or 0.
class FormatTest : public FsBus {};

TEST_F(FormatTest, SixteenPagesKeepTheBitmapInTheRootEntry) {
    Use(kNvram16);
    MxSimLogClear(brellin_test::kSimPortType, port);
    ASSERT_EQ(Format(), 1);
    EXPECT_EQ(WrittenPages(), std::vector<int>{0}) << "page 0, once";
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00}));
    for (int p = 1; p < pages; ++p) EXPECT_EQ(Raw(p), Bytes(kPageBytes, 0xFF)) << "page " << p << " untouched";
}

TEST_F(FormatTest, SixtyFourPagesGetAOnePageBitmapFile) {
    Use(kNvram64);
    MxSimLogClear(brellin_test::kSimPortType, port);
    ASSERT_EQ(Format(), 1);
    // Between the first write and the last there is no valid root, so a format cut short cannot
    // pass for a finished one.
    EXPECT_EQ(WrittenPages(), (std::vector<int>{0, 1, 0})) << "the root empty first, whole last";
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}));
    EXPECT_EQ(Packet(1), (Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0x00}));
}

TEST_F(FormatTest, TwoHundredFiftySixPagesGetATwoPageBitmapFile) {
    Use(kNvram256);
    MxSimLogClear(brellin_test::kSimPortType, port);
    ASSERT_EQ(Format(), 1);
    EXPECT_EQ(WrittenPages(), (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}));
    // 256 pages need 32 bitmap bytes: 28 on page 1 and the other 4 on page 2. 0x07 marks the root
    // and the two bitmap pages.
    Bytes first(29, 0);
    first[0] = 0x07;
    first[28] = 0x02;
    EXPECT_EQ(Packet(1), first);
    EXPECT_EQ(Packet(2), (Bytes{0, 0, 0, 0, 0x00}));
    uint16_t limit = 0;
    ASSERT_EQ(Create("FILE", 1, Pattern(40, 1), &limit), 40);
    // Three of the 256 pages are taken, leaving 253 of 28 bytes each; the limit is one page less
    // than that, 7056 bytes.
    EXPECT_EQ(limit, 253 * 28 - 28);
    // Pages 3 and 4 now in use: only the first bitmap page changes.
    first[0] = 0x1F;
    EXPECT_EQ(Packet(1), first);
    EXPECT_EQ(Packet(2), (Bytes{0, 0, 0, 0, 0x00}));
}

TEST_F(FormatTest, FormatDropsEveryFileAndReturnsToTheRoot) {
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(MakeDir("DATA"), 1);
    // Formatting from inside DATA removes the current directory itself, so the caller's path has
    // to go back to the root.
    ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
    ASSERT_EQ(Create("FILE", 1, Pattern(30, 1)), 30);
    ASSERT_EQ(Format(), 1);
    EXPECT_EQ(Pwd(), "/");
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

// A file of length bytes on a fresh 16-page device: its chain in pages 1..,
// each page's continuation byte as listed, and the entry in page 0.
struct FileImage {
    int length;
    // One byte for each page, so the size of the list is the file's page count; even an empty file
    // has one page.
    std::vector<uint8_t> continuations;
};

class FileImageTest : public FsBus, public ::testing::WithParamInterface<FileImage> {};

TEST_P(FileImageTest, FileOnAFreshDevice) {
    const FileImage &c = GetParam();
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    Bytes data = Pattern(c.length, 3);
    ASSERT_EQ(Create("ab-1", 7, data), c.length);
    const int count = int(c.continuations.size());
    for (int i = 0; i < count; ++i) {
        int end = std::min(c.length, 28 * (i + 1));
        Bytes expect(data.begin() + 28 * i, data.begin() + end);
        expect.push_back(c.continuations[size_t(i)]);
        EXPECT_EQ(Packet(i + 1), expect) << "page " << i + 1;
    }
    // One bit for page 0 and one for each page of the file: 57 bytes take 3 pages, which gives
    // 0x0F.
    uint8_t bitmap = uint8_t((1u << (count + 1)) - 1);
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, bitmap, 0x00, 0x00, 0x00, 'A', 'B', '-', '1', 7, 1, uint8_t(count),
                                0x00}));
    Bytes back;
    EXPECT_EQ(Read("AB-1", 7, &back), c.length);
    EXPECT_EQ(back, data);
}

// Lengths on both sides of a page boundary: 28 bytes still fit one page, 29 need a second and 57 a
// third.
INSTANTIATE_TEST_SUITE_P(Sizes, FileImageTest,
                         ::testing::Values(FileImage{0, {0}}, FileImage{1, {0}}, FileImage{28, {0}},
                                           FileImage{29, {2, 0}}, FileImage{56, {2, 0}}, FileImage{57, {2, 3, 0}}));

TEST_F(FormatTest, TheFourthRootEntryOpensANewDirectoryPage) {
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Create("ONE ", 1, Pattern(3, 1)), 3);
    ASSERT_EQ(Create("TWO ", 1, Pattern(3, 2)), 3);
    ASSERT_EQ(Create("THRE", 1, Pattern(3, 3)), 3);
    // The root is now full: 7 control bytes, three entries of 7 and the link make 29.
    EXPECT_EQ(Packet(0).size(), 29u);
    EXPECT_EQ(Packet(0).back(), 0);
    ASSERT_EQ(Create("FOUR", 1, Pattern(40, 4)), 40);
    // Data in pages 4 and 5, then the new directory page 6.
    EXPECT_EQ(Packet(6), (Bytes{'F', 'O', 'U', 'R', 1, 4, 2, 0x00}));
    Bytes root = Packet(0);
    EXPECT_EQ(root.back(), 6);
    // Pages 0 to 6 are in use: the root, three one-page files, two data pages and the new
    // directory page.
    EXPECT_EQ(root[3], 0x7F);
    EXPECT_EQ((std::vector<std::string>{"ONE .1", "TWO .1", "THRE.1", "FOUR.1"}), List());
    // Deleting the single entry of that page takes the page out again.
    ASSERT_EQ(Delete("FOUR", 1), 1);
    EXPECT_EQ(Packet(0).back(), 0);
    EXPECT_EQ(Packet(0)[3], 0x0F);
}

TEST_F(FormatTest, SubDirectoriesCarryTheirParentInTheControlEntry) {
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(MakeDir("DATA"), 1);
    // The control entry names the parent and its start page: ROOT at 0 here, DATA at 1 for SUB
    // below.
    EXPECT_EQ(Packet(1), (Bytes{0xAA, 0x00, 'R', 'O', 'O', 'T', 0x00, 0x00}));
    // Extension 0x7F marks a directory; its start page is 1 and its page count is stored as 0.
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, 0x03, 0x00, 0x00, 0x00, 'D', 'A', 'T', 'A', 0x7F, 0x01, 0x00, 0x00}));
    ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
    ASSERT_EQ(MakeDir("sub "), 1);
    EXPECT_EQ(Packet(2), (Bytes{0xAA, 0x00, 'D', 'A', 'T', 'A', 0x01, 0x00}));
    EXPECT_EQ(Packet(1), (Bytes{0xAA, 0x00, 'R', 'O', 'O', 'T', 0x00, 'S', 'U', 'B', ' ', 0x7F, 0x02, 0x00, 0x00}));
    EXPECT_EQ(Packet(0)[3], 0x07);
}

TEST_F(FormatTest, DeletingTheOnlyFileRestoresTheRoot) {
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Create("FILE", 2, Pattern(60, 1)), 60);
    EXPECT_EQ(Packet(0)[3], 0x0F);
    ASSERT_EQ(Delete("file", 2), 1);
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(FormatTest, DeletingTheMiddleEntryMovesTheLastDown) {
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Create("ONE ", 1, Pattern(3, 1)), 3);
    ASSERT_EQ(Create("TWO ", 1, Pattern(3, 2)), 3);
    ASSERT_EQ(Create("THRE", 1, Pattern(3, 3)), 3);
    ASSERT_EQ(Delete("TWO ", 1), 1);
    // THRE moves to the second slot but keeps its start page 3. With page 2 free again the bitmap
    // is 0x0B, pages 0, 1 and 3.
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, 0x0B, 0x00, 0x00, 0x00, 'O', 'N', 'E', ' ', 1, 1, 1, 'T', 'H', 'R',
                                'E', 1, 3, 1, 0x00}));
}

// Extension 101 files live among the last pages of a type 6 device and read
// back with the page's 8 extra bytes.
TEST_F(FormatTest, LastPagesFileOnACounterDevice) {
    Use(kCounter16);
    ASSERT_EQ(Format(), 1);
    VXFileEntry e = Entry("CNT ", 101);
    uint16_t limit = 0;
    int16_t h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    EXPECT_EQ(limit, 28);
    EXPECT_EQ(e.start_page, 12);
    // A second one being created at the same time gets another page.
    VXFileEntry e2 = Entry("CNT2", 101);
    int16_t h2 = VXCreateFile(handle, St(), &limit, &e2);
    ASSERT_GE(h2, 0);
    EXPECT_EQ(e2.start_page, 13);
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(h2)), 1);
    Bytes data = Pattern(10, 5);
    ASSERT_EQ(VXWriteFile(handle, St(), h, data.data(), 10), 10);
    EXPECT_EQ(Packet(12), (Bytes{data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7], data[8],
                                 data[9], 0x00}));
    uint8_t counter[4] = {0x21, 0x43, 0x00, 0x00};
    // The counter space has four bytes for each page, so those of page 12 begin at address 48.
    ASSERT_EQ(MxSimWriteMem(brellin_test::kSimPortType, port, dev, MXSIM_SPACE_COUNTER, 12 * 4, counter, 4), 4);
    uint8_t image[40];
    ASSERT_EQ(VXExtendedReadPage(handle, St(), 12, image, 0), 40);
    VXFileEntry r = Entry("CNT ", 101);
    int16_t rh = VXOpenFile(handle, St(), &r);
    ASSERT_GE(rh, 0);
    uint8_t buffer[20];
    std::memset(buffer, 0xCC, sizeof buffer);
    // The result counts only the 10 bytes of the file, although 18 bytes are put in the buffer.
    EXPECT_EQ(VXReadFile(handle, St(), rh, buffer, 20), 10);
    EXPECT_EQ(Bytes(buffer, buffer + 10), data);
    EXPECT_EQ(Bytes(buffer + 10, buffer + 18), Bytes(image + 32, image + 40)) << "the page's extra bytes";
    EXPECT_EQ(image[32], 0x21);
    // 10 bytes and the 8 extra need 18; 17 is too few.
    EXPECT_EQ(VXReadFile(handle, St(), rh, buffer, 17), BR_TOO_LARGE);
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(rh)), 1);
}

}  // namespace

namespace {

// With bitmap bytes 0-27 unchanged only the bitmap file's second page is
// written.
TEST_F(FsBus, UnchangedFirstBitmapPageIsNotRewritten) {
    Use(kNvram256);
    PutPacket(0, {0xAA, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00});
    // 28 bytes of 0xFF mark pages 0 to 223 as used, so the first free page is 224, bit 0 of the
    // second bitmap page.
    Bytes first(28, 0xFF);
    first.push_back(2);
    PutPacket(1, first);
    PutPacket(2, {0, 0, 0, 0, 0});
    MxSimLogClear(brellin_test::kSimPortType, port);
    ASSERT_EQ(Create("HIGH", 1, Pattern(10, 1)), 10);
    // Data first, then the bitmap, and last the root entry that makes the file reachable, so a
    // stop on the way leaves no entry for an unfinished file.
    EXPECT_EQ(WrittenPages(), (std::vector<int>{224, 2, 0}));
    EXPECT_EQ(Packet(2), (Bytes{0x01, 0, 0, 0, 0}));
    // Byte 12 is the entry's start page, after 7 control bytes, 4 of name and 1 of extension.
    EXPECT_EQ(Packet(0)[12], 224);
}

}  // namespace
