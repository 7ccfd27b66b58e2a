// Damaged devices: chains that loop or leave the device, directory pages of
// bad lengths, bitmap files of wrong lengths, one-page files with bad length
// bytes. Each gives an error code, never a crash, an endless walk or a write.
#include "fs_bus.h"

using namespace fs_test;

namespace {

// Writes broken structures straight to a simulated device, then checks what listing, reading,
// creating and deleting answer. The last byte of a packet names the next page, with 0 ending the
// chain; a directory entry is four name bytes, an extension, a start page and a page count. Where
// a test takes an image before the calls and compares it afterwards, it proves that the refused
// calls wrote nothing. Use has to come first, because the helpers work on the current device.
class Damaged : public FsBus {
protected:
    Bytes Image() { return ReadMem(dev, MXSIM_SPACE_DATA, 0, pages * kPageBytes); }
    // A root page of the small kind with the given bitmap byte and entries.
    void Root(uint8_t bitmap, const Bytes &entries, uint8_t continuation = 0) {
        // In the control entry 0x80 says that the bitmap is kept right here, in the bytes that
        // follow, one bit per page from bit 0: 0x07 marks pages 0, 1 and 2.
        Bytes root = {0xAA, 0x00, 0x80, bitmap, 0x00, 0x00, 0x00};
        root.insert(root.end(), entries.begin(), entries.end());
        root.push_back(continuation);
        PutPacket(0, root);
    }
};

TEST_F(Damaged, AFileChainThatLoops) {
    Use(kNvram16);
    Root(0x07, {'L', 'O', 'O', 'P', 1, 1, 2});
    PutPacket(1, {1, 2, 3, 2});
    PutPacket(2, {4, 5, 6, 1});
    const Bytes image = Image();
    Bytes back;
    EXPECT_EQ(Read("LOOP", 1, &back), BR_BAD_STRUCTURE);
    EXPECT_EQ(Delete("LOOP", 1), BR_BAD_STRUCTURE);
    EXPECT_EQ(Image(), image);
}

TEST_F(Damaged, AChainLeavingTheDevice) {
    Use(kNvram16);
    // FAR starts on the device and leaves it at its second page; BAD already starts at page 200,
    // where the last page is 15.
    Root(0x03, {'F', 'A', 'R', ' ', 1, 1, 2, 'B', 'A', 'D', ' ', 1, 200, 1});
    PutPacket(1, {1, 2, 3, 200});
    Bytes back;
    EXPECT_EQ(Read("FAR ", 1, &back), BR_BAD_STRUCTURE);
    EXPECT_EQ(Read("BAD ", 1, &back), BR_BAD_STRUCTURE);
    EXPECT_EQ(Delete("BAD ", 1), BR_BAD_STRUCTURE);
}

TEST_F(Damaged, ADirectoryChainThatLoops) {
    Use(kNvram16);
    // Seven control bytes, three entries and the link fill a 29-byte packet. It leads to page 1,
    // which names itself as the next page.
    Root(0x03, {'O', 'N', 'E', ' ', 1, 2, 1, 'T', 'W', 'O', ' ', 1, 2, 1, 'T', 'H', 'R', 'E', 1, 2, 1}, 1);
    PutPacket(1, {'F', 'O', 'U', 'R', 1, 2, 1, 'F', 'I', 'V', 'E', 1, 2, 1, 'S', 'I', 'X', ' ', 1, 2, 1, 'S', 'E',
                  'V', 'N', 1, 2, 1, 1});
    PutPacket(2, {9, 0});
    const Bytes image = Image();
    VXFileEntry e;
    int16_t r = VXFirstFile(handle, St(), &e);
    int listed = 0;
    // The cap ends the test even if the listing never reports the loop.
    while (r > 0 && listed < 2000) {
        ++listed;
        r = VXNextFile(handle, St(), &e);
    }
    EXPECT_EQ(r, BR_BAD_STRUCTURE);
    Bytes back;
    EXPECT_EQ(Read("NONE", 1, &back), BR_BAD_STRUCTURE);
    EXPECT_EQ(Create("NEW ", 1, {1}), BR_BAD_STRUCTURE);
    EXPECT_EQ(Image(), image);
}

TEST_F(Damaged, DirectoryPagesOfBadLength) {
    Use(kNvram16);
    // Seven bytes of entry and two stray bytes before the continuation.
    Root(0x03, {'F', 'I', 'L', 'E', 1, 1, 1, 0x55, 0x66});
    PutPacket(1, {7, 0});
    const Bytes image = Image();
    Bytes back;
    EXPECT_EQ(Read("FILE", 1, &back), 1) << "whole records are still found";
    EXPECT_EQ(Create("NEW ", 1, {1}), BR_BAD_STRUCTURE) << "no entry is added to such a page";
    EXPECT_EQ(Delete("FILE", 1), BR_BAD_STRUCTURE);
    EXPECT_EQ(Image(), image);
}

TEST_F(Damaged, ARootWithoutControlEntry) {
    Use(kNvram16);
    PutPacket(0, {0xAB, 0x00, 0x80, 0x01, 0, 0, 0, 0});
    VXFileEntry e;
    EXPECT_EQ(VXFirstFile(handle, St(), &e), BR_BAD_STRUCTURE);
    EXPECT_EQ(MakeDir("DATA"), BR_BAD_STRUCTURE);
}

struct BitmapFileCase {
    const char *what;
    Bytes root;
    Bytes page1;
};

class BadBitmapFile : public Damaged, public ::testing::WithParamInterface<BitmapFileCase> {};

TEST_P(BadBitmapFile, IsAnInvalidStructure) {
    const BitmapFileCase &c = GetParam();
    Use(kNvram64);
    PutPacket(0, c.root);
    PutPacket(1, c.page1);
    // The page of FILE is well formed, so only the bitmap file can cause the errors below.
    PutPacket(2, {1, 0});
    const Bytes image = Image();
    VXFileEntry e;
    EXPECT_EQ(VXFirstFile(handle, St(), &e), BR_BAD_STRUCTURE) << c.what;
    EXPECT_EQ(Create("NEW ", 1, {1}), BR_BAD_STRUCTURE) << c.what;
    EXPECT_EQ(Delete("FILE", 1), BR_BAD_STRUCTURE) << c.what;
    EXPECT_EQ(Image(), image) << c.what;
}

// With 0 in place of 0x80, the last two control bytes give the bitmap file's start page and page
// count, here page 1 and one page.
const Bytes kRootWithFile = {0xAA, 0, 0, 0, 0, 1, 1, 'F', 'I', 'L', 'E', 1, 2, 1, 0};

// 64 pages need 8 bitmap bytes and a link of 0, nine bytes in all. The first three cases break
// page 1 itself, with 4 bytes, 9 bytes or a link to page 3; the last two keep page 1 correct but
// point the root at page 0 or 99.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadBitmapFile,
    ::testing::Values(BitmapFileCase{"too short", kRootWithFile, {0x07, 0, 0, 0, 0}},
                      BitmapFileCase{"too long", kRootWithFile, {0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      BitmapFileCase{"continued", kRootWithFile, {0x07, 0, 0, 0, 0, 0, 0, 0, 3}},
                      BitmapFileCase{"at the root's page", {0xAA, 0, 0, 0, 0, 0, 1, 'F', 'I', 'L', 'E', 1, 2, 1, 0},
                                     {0x07, 0, 0, 0, 0, 0, 0, 0, 0}},
                      BitmapFileCase{"beyond the device", {0xAA, 0, 0, 0, 0, 99, 1, 'F', 'I', 'L', 'E', 1, 2, 1, 0},
                                     {0x07, 0, 0, 0, 0, 0, 0, 0, 0}}));

// A one-page file of a counter device whose length byte no packet can have.
TEST_F(Damaged, LastPagesFileWithABadLengthByte) {
    Use(kCounter16);
    Root(0x01 | 0x00, {'C', 'N', 'T', ' ', 101, 12, 1});
    uint8_t buffer[64];
    for (uint8_t length : {uint8_t(0), uint8_t(30), uint8_t(0xFF)}) {
        Bytes raw(kPageBytes, 0x11);
        raw[0] = length;
        WriteMem(dev, MXSIM_SPACE_DATA, 12 * kPageBytes, raw);
        VXFileEntry e = Entry("CNT ", 101);
        int16_t h = VXOpenFile(handle, St(), &e);
        ASSERT_GE(h, 0);
        // The read gets buffer + 8, so the first eight bytes are a guard: a length of 0 less the
        // link byte is -1, which must not be used to place or size a copy.
        std::memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(VXReadFile(handle, St(), h, buffer + 8, 40), BR_TOO_LARGE) << int(length);
        EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(8, 0xCC)) << "nothing before the buffer";
        VXCloseFile(handle, St(), uint16_t(h));
    }
}

// Create stores names in upper case, so this entry is laid out by hand; the lookup has to ignore
// the case of the stored name too.
TEST_F(Damaged, StoredLowerCaseNamesAreFound) {
    Use(kNvram16);
    Root(0x03, {'l', 'o', 'w', '1', 1, 1, 1});
    PutPacket(1, {'x', 0});
    Bytes back;
    EXPECT_EQ(Read("LOW1", 1, &back), 1);
    EXPECT_EQ(back, Bytes{'x'});
}

}  // namespace
