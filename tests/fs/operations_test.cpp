// The file functions' results: names, every code that matters, the listing
// and the current directory.
#include "fs_bus.h"

#include <cstdio>

using namespace fs_test;

namespace {

// Runs the file and directory functions on simulated devices and compares return codes, names
// changed in place and stored bytes with fixed expectations. Formatted gives each of its tests a
// fresh 16-page device with an empty root; tests that need another kind, or an unformatted one,
// derive from FsBus and call Use themselves. The helpers of FsBus open and close handles on their
// own, so tests call the library directly where a handle must stay open. Packet() reads device
// memory and so shows what was really stored, not what is cached.
class Formatted : public FsBus {
protected:
    void SetUp() override {
        FsBus::SetUp();
        Use(kNvram16);
        ASSERT_EQ(Format(), 1);
    }
    // Makes the device the current one of another caller's state buffer.
    void SetRomIn(std::vector<uint8_t> &other) {
        std::vector<uint8_t> rom = Rom(dev);
        int16_t words[8];
        for (int i = 0; i < 8; ++i) words[i] = rom[size_t(i)];
        ASSERT_EQ(VXRom(handle, other.data(), words), 1);
    }
};

// --------------------------------------------------------------- names --

struct NameCase {
    const char *given;      // 4 characters (may hold a zero byte)
    int16_t create_result;  // of VXCreateFile
    const char *after;      // the caller's name afterwards
};

class NameRule : public Formatted, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameRule, CheckedAndUpperCasedInPlace) {
    const NameCase &c = GetParam();
    VXFileEntry e = Entry(c.given, 1);
    uint16_t limit = 0;
    int16_t h = VXCreateFile(handle, St(), &limit, &e);
    // Zero in create_result stands for any valid handle, so success is a range check.
    if (c.create_result >= 0) {
        EXPECT_GE(h, 0);
        VXCloseFile(handle, St(), uint16_t(h));
    } else {
        EXPECT_EQ(h, c.create_result);
    }
    // memcmp, since a name may contain a zero byte. The refused cases show that upper-casing stops
    // at the first bad character: "ab*c" comes back as "AB*c", its c untouched.
    EXPECT_EQ(std::memcmp(e.name, c.after, 4), 0) << NameOf(e);
}

// "\x80" is split from "abc" because a, b and c would otherwise be read as further hex digits of
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameRule,
    ::testing::Values(NameCase{"ab-1", 0, "AB-1"}, NameCase{"zZ09", 0, "ZZ09"}, NameCase{" !#$", 0, " !#$"},
                      NameCase{"%&'-", 0, "%&'-"}, NameCase{"@^_`", 0, "@^_`"}, NameCase{"{}~a", 0, "{}~A"},
                      NameCase{"ab.1", BR_BAD_NAME, "AB.1"}, NameCase{"a\0bc", BR_BAD_NAME, "A\0bc"},
                      NameCase{"ab*c", BR_BAD_NAME, "AB*c"}, NameCase{"a/bc", BR_BAD_NAME, "A/bc"},
                      NameCase{"\"abc", BR_BAD_NAME, "\"abc"}, NameCase{"ab(c", BR_BAD_NAME, "AB(c"},
                      NameCase{"ab|c", BR_BAD_NAME, "AB|c"}, NameCase{"\x80" "abc", BR_BAD_NAME, "\x80" "abc"}));

TEST_F(Formatted, StoredNamesAreFoundWhateverTheCaseGiven) {
    ASSERT_EQ(Create("data", 5, Pattern(3, 1)), 3);
    Bytes back;
    EXPECT_EQ(Read("DaTa", 5, &back), 3);
    EXPECT_EQ(Read("DATA", 6, &back), BR_NOT_FOUND) << "the extension is part of the name";
    EXPECT_EQ(Delete("dAtA", 5), 1);
}

// --------------------------------------------------------- create, write --

TEST_F(Formatted, CreateReportsTheFreeSpaceLessOneDirectoryPage) {
    uint16_t limit = 0;
    VXFileEntry e = Entry("FILE", 1);
    int16_t h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    // Of 16 pages the root takes one, leaving 15 * 28 = 420 bytes; 28 are held back for a
    // directory page, so 392 is reported.
    EXPECT_EQ(limit, 15 * 28 - 28);
    // The whole free space is accepted; one byte more is not.
    Bytes data = Pattern(15 * 28 + 1, 2);
    // 421 bytes would need a sixteenth free page. The refusal leaves the handle open, and the next
    // write uses it.
    EXPECT_EQ(VXWriteFile(handle, St(), h, data.data(), int16_t(data.size())), BR_NO_SPACE);
    // All 420 bytes fit because the root page still has room for this entry, so no directory page
    // is taken.
    EXPECT_EQ(VXWriteFile(handle, St(), h, data.data(), 15 * 28), 15 * 28);
    EXPECT_EQ(VXWriteFile(handle, St(), h, data.data(), 1), BR_NOT_IN_USE) << "a written handle is closed";
    Bytes back;
    EXPECT_EQ(Read("FILE", 1, &back), 420);
    EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 420));
    // Even an empty file needs a page, and none is left.
    EXPECT_EQ(Create("MORE", 1, {}), BR_NO_SPACE);
}

TEST_F(Formatted, AFullDirectoryPageNeedsRoomForTheNextPage) {
    // The control entry and three 7-byte entries make 28 bytes, which fills the root page; each
    // empty file also takes a page of its own.
    for (const char *n : {"ONE ", "TWO ", "THRE"}) ASSERT_EQ(Create(n, 1, {}), 0);
    // 12 free pages; the fourth entry needs a directory page of its own.
    EXPECT_EQ(Create("FOUR", 1, Pattern(11 * 28 + 1, 1)), BR_NO_SPACE);
    // 11 pages of content and one for the directory use up the 12; the refused attempt before must
    // have left neither entry nor page behind.
    EXPECT_EQ(Create("FOUR", 1, Pattern(11 * 28, 1)), 11 * 28);
}

TEST_F(Formatted, CreateRefusals) {
    uint16_t limit = 0;
    VXFileEntry e = Entry("FILE", 103);
    EXPECT_EQ(VXCreateFile(handle, St(), &limit, &e), BR_BAD_NAME);
    // Bit 7 of the extension is the attribute flag and may not come in from the caller, though
    // 0x81 would mask to a valid 1.
    e = Entry("FILE", 0x81);
    EXPECT_EQ(VXCreateFile(handle, St(), &limit, &e), BR_BAD_NAME);
    // Extensions 100 to 102 are refused with a code of their own, where 103 above is a bad name.
    for (int extension : {100, 101, 102}) {
        e = Entry("FILE", extension);
        EXPECT_EQ(VXCreateFile(handle, St(), &limit, &e), BR_NO_DEVICE) << extension;
    }
    ASSERT_EQ(Create("HERE", 1, {}), 0);
    e = Entry("here", 1);
    EXPECT_EQ(VXCreateFile(handle, St(), &limit, &e), BR_EXISTS);
    e = Entry("NEW ", 1);
    // This handle stays open on purpose: the name is taken although nothing has been written yet.
    int16_t first = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(first, 0);
    e = Entry("NEW ", 1);
    EXPECT_EQ(VXCreateFile(handle, St(), &limit, &e), BR_EXISTS) << "already being created";
    // The handle in first and these three make four, the whole supply. That three still fit shows
    // that the refused calls above kept no handle.
    for (int i = 0; i < 3; ++i) {
        e = Entry("MANY", i);
        EXPECT_GE(VXCreateFile(handle, St(), &limit, &e), 0);
    }
    e = Entry("LAST", 1);
    EXPECT_EQ(VXCreateFile(handle, St(), &limit, &e), BR_NO_HANDLE);
}

TEST_F(Formatted, WriteRefusals) {
    uint8_t data[4] = {1, 2, 3, 4};
    // Valid handles are 0 to 3, so 4 and -1 are outside the range, while 0 is merely not open.
    EXPECT_EQ(VXWriteFile(handle, St(), 4, data, 4), BR_BAD_HANDLE);
    EXPECT_EQ(VXWriteFile(handle, St(), -1, data, 4), BR_BAD_HANDLE);
    EXPECT_EQ(VXWriteFile(handle, St(), 0, data, 4), BR_NOT_IN_USE);
    ASSERT_EQ(Create("READ", 1, {1}), 1);
    VXFileEntry e = Entry("READ", 1);
    int16_t r = VXOpenFile(handle, St(), &e);
    ASSERT_GE(r, 0);
    EXPECT_EQ(VXWriteFile(handle, St(), r, data, 4), BR_READ_HANDLE);
    uint16_t limit = 0;
    e = Entry("NEG ", 1);
    int16_t w = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(w, 0);
    // A negative length is refused without closing the handle, as the last write shows.
    EXPECT_EQ(VXWriteFile(handle, St(), w, data, -1), BR_NOT_ALLOWED);
    EXPECT_EQ(VXReadFile(handle, St(), w, data, 4), BR_NO_ROM) << "created, not opened";
    EXPECT_EQ(VXWriteFile(handle, St(), w, data, 4), 4) << "the handle survives a refused write";
}

// ------------------------------------------------------ open, read, close --

TEST_F(Formatted, OpenReadCloseResults) {
    // 57 bytes are 28 + 28 + 1, so the file ends in a third page with one byte.
    Bytes data = Pattern(57, 4);
    ASSERT_EQ(Create("FILE", 9, data), 57);
    VXFileEntry e = Entry("NONE", 9);
    EXPECT_EQ(VXOpenFile(handle, St(), &e), BR_NOT_FOUND);
    e = Entry("FI.E", 9);
    EXPECT_EQ(VXOpenFile(handle, St(), &e), BR_BAD_NAME);
    e = Entry("FILE", 103);
    EXPECT_EQ(VXOpenFile(handle, St(), &e), BR_BAD_NAME);
    e = Entry("file", 9);
    // One file may be open more than once; each open gives a handle of its own, and closing a
    // leaves b readable.
    int16_t a = VXOpenFile(handle, St(), &e);
    int16_t b = VXOpenFile(handle, St(), &e);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    uint8_t buffer[64];
    // A buffer one byte short gives an error rather than a cut-off file, and the handle stays
    // open, as the close below returns 1.
    EXPECT_EQ(VXReadFile(handle, St(), a, buffer, 56), BR_TOO_LARGE);
    EXPECT_EQ(VXReadFile(handle, St(), a, buffer, -5), BR_TOO_LARGE);
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(a)), 1);
    EXPECT_EQ(VXReadFile(handle, St(), b, buffer, 57), 57);
    EXPECT_EQ(Bytes(buffer, buffer + 57), data);
    EXPECT_EQ(VXReadFile(handle, St(), a, buffer, 57), BR_NOT_IN_USE);
    EXPECT_EQ(VXReadFile(handle, St(), 4, buffer, 57), BR_BAD_HANDLE);
    EXPECT_EQ(VXReadFile(handle, St(), -1, buffer, 57), BR_BAD_HANDLE);
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(a)), BR_BAD_HANDLE);
    EXPECT_EQ(VXCloseFile(handle, St(), 4), BR_BAD_HANDLE);
    // Reading leaves the handle open, unlike writing, so it still has to be closed.
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(b)), 1);
    // All four handles are free again here and are given out from the lowest up; the fifth open
    // finds none.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(VXOpenFile(handle, St(), &e), i);
    EXPECT_EQ(VXOpenFile(handle, St(), &e), BR_NO_HANDLE);
}

// Two devices of one family with the same file of two pages, laid out
// behind the library's back so that nothing of them is cached. A read of
// the file whose first page comes from the page cache reads its second page
// from its own device, although the other device was left streaming that
// very page number.
TEST_F(FsBus, AChainReadAfterACacheHitAddressesItsOwnDevice) {
    // Builds the same layout on either device: bitmap 0x07 marks pages 0 to 2, the entry gives
    // start page 1 and a count of 2, and page 1 points on to page 2. The fill byte is the one
    // difference, so a read from the wrong device would raise no error and show in the content
    // alone.
    auto two_page_file = [&](uint8_t fill) {
        PutPacket(0, {0xAA, 0x00, 0x80, 0x07, 0x00, 0x00, 0x00, 'F', ' ', ' ', ' ', 1, 1, 2, 0x00});
        Bytes page(28, fill);
        page.push_back(2);
        PutPacket(1, page);
        page.back() = 0;
        PutPacket(2, page);
    };
    Use(kNvram16);
    int a = dev;
    two_page_file('A');
    Use(kNvram16);
    int b = dev;
    two_page_file('B');

    Bytes back;
    // 27 bytes of capacity are fewer than the 28 on page 1, so the file is refused there and page
    // 2 stays uncached.
    ASSERT_EQ(Read("F   ", 1, &back, 27), BR_TOO_LARGE) << "the first page read and cached";
    Select(a);
    uint8_t packet[29];
    ASSERT_EQ(VXReadPacket(handle, St(), 1, packet, 29), 29) << "the other device streams on from page 1";
    Select(b);
    ASSERT_EQ(Read("F   ", 1, &back), 56);
    // Had page 2 come from the first device, the last 28 bytes would be 'A'.
    EXPECT_EQ(back, Bytes(56, 'B'));
}

// ------------------------------------------------- delete, rename, attribute --

TEST_F(Formatted, ReadOnlyFilesCannotBeDeleted) {
    ASSERT_EQ(Create("KEEP", 1, Pattern(5, 1)), 5);
    VXFileEntry e = Entry("keep", 1);
    EXPECT_EQ(VXAttribute(handle, St(), 1, &e), 1);
    // The entry follows the 7-byte control entry, so its extension is at 7 + 4 = 11; 0x81 is
    // extension 1 with the flag in bit 7.
    EXPECT_EQ(Packet(0)[11], 0x81);
    EXPECT_EQ(Delete("KEEP", 1), BR_READ_ONLY);
    VXFileEntry listed;
    ASSERT_EQ(VXFirstFile(handle, St(), &listed), BR_FILE_LISTED);
    EXPECT_EQ(listed.attribute, 1);
    EXPECT_EQ(listed.extension, 1);
    EXPECT_EQ(VXAttribute(handle, St(), 0, &e), 1);
    EXPECT_EQ(Delete("KEEP", 1), 1);
    EXPECT_EQ(Delete("KEEP", 1), BR_NOT_FOUND);
}

TEST_F(Formatted, AttributeValuesByKindOfEntry) {
    ASSERT_EQ(Create("FILE", 1, {}), 0);
    ASSERT_EQ(MakeDir("DIR "), 1);
    VXFileEntry f = Entry("FILE", 1);
    VXFileEntry d = Entry("DIR ", 127);
    // 1 is the flag of a file and 2 that of a directory; the value of the other kind and the
    // combination 3 are refused.
    EXPECT_EQ(VXAttribute(handle, St(), 2, &f), BR_NOT_ALLOWED);
    EXPECT_EQ(VXAttribute(handle, St(), 1, &d), BR_NOT_ALLOWED);
    EXPECT_EQ(VXAttribute(handle, St(), 3, &f), BR_NOT_ALLOWED);
    EXPECT_EQ(VXAttribute(handle, St(), 2, &d), 1);
    // Asking again for what the entry holds writes nothing.
    MxSimCounters before = Counters();
    EXPECT_EQ(VXAttribute(handle, St(), 2, &d), 1);
    // An unchanged slot count means that the second call used no bus slot at all, not just no
    // write.
    EXPECT_EQ(Counters().slots[0] + Counters().slots[1], before.slots[0] + before.slots[1]);
    ASSERT_EQ(ChDir('\\', {"DIR "}), 1);
    VXFileEntry self;
    // The first entry listed in a sub-directory is ".", which carries the directory's own
    // attribute.
    ASSERT_EQ(VXFirstFile(handle, St(), &self), BR_FILE_LISTED);
    EXPECT_EQ(self.attribute, 2);
    ASSERT_EQ(ChDir('.', {"..  "}), 1);
    EXPECT_EQ(RemoveDir("DIR "), 1) << "the flag of a directory does not protect it";
    VXFileEntry missing = Entry("NONE", 1);
    EXPECT_EQ(VXAttribute(handle, St(), 1, &missing), BR_NOT_FOUND);
    VXFileEntry bad = Entry("N.NE", 1);
    EXPECT_EQ(VXAttribute(handle, St(), 1, &bad), BR_BAD_NAME);
}

TEST_F(Formatted, DeleteRefusals) {
    ASSERT_EQ(MakeDir("DIR "), 1);
    EXPECT_EQ(Delete("DIR ", 127), BR_BAD_NAME) << "directories go through VXDirectoryMR";
    EXPECT_EQ(Delete("ADD ", 100), BR_NO_DEVICE);
    EXPECT_EQ(Delete("A.DD", 1), BR_BAD_NAME);
    VXFileEntry e = Entry("FILE", 1);
    EXPECT_EQ(VXDeleteFile(handle, nullptr, &e), BR_NO_SESSION);
}

TEST_F(Formatted, DeletingAnOpenFileFreesItsHandle) {
    ASSERT_EQ(Create("FILE", 1, Pattern(3, 1)), 3);
    VXFileEntry e = Entry("FILE", 1);
    int16_t h = VXOpenFile(handle, St(), &e);
    ASSERT_EQ(h, 0);
    ASSERT_EQ(Delete("FILE", 1), 1);
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(h)), BR_BAD_HANDLE);
}

TEST_F(Formatted, RenameKeepsContentAndAttributeAndClosesTheHandle) {
    Bytes data = Pattern(40, 7);
    ASSERT_EQ(Create("OLD ", 3, data), 40);
    ASSERT_EQ(Create("TAKE", 4, {}), 0);
    VXFileEntry e = Entry("OLD ", 3);
    ASSERT_EQ(VXAttribute(handle, St(), 1, &e), 1);
    int16_t h = VXOpenFile(handle, St(), &e);
    ASSERT_GE(h, 0);
    VXFileEntry to = Entry("take", 4);
    // Even a refused rename closes the handle when the new name exists, so the file is opened
    // again before the second try.
    EXPECT_EQ(VXReNameFile(handle, St(), uint16_t(h), &to), BR_EXISTS);
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(h)), BR_BAD_HANDLE) << "closed by the refused rename";
    h = VXOpenFile(handle, St(), &e);
    to = Entry("new ", 5);
    EXPECT_EQ(VXReNameFile(handle, St(), uint16_t(h), &to), 1);
    EXPECT_EQ(std::memcmp(to.name, "NEW ", 4), 0);
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(h)), BR_BAD_HANDLE);
    Bytes back;
    EXPECT_EQ(Read("NEW ", 5, &back), 40);
    EXPECT_EQ(back, data);
    EXPECT_EQ(Read("OLD ", 3, &back), BR_NOT_FOUND);
    // The flag set before the rename moved along, so the renamed file still resists deletion.
    EXPECT_EQ(Delete("NEW ", 5), BR_READ_ONLY);
}

TEST_F(Formatted, RenameRefusals) {
    ASSERT_EQ(Create("FILE", 1, {}), 0);
    VXFileEntry to = Entry("NEW ", 2);
    EXPECT_EQ(VXReNameFile(handle, St(), 4, &to), BR_BAD_HANDLE);
    EXPECT_EQ(VXReNameFile(handle, St(), 0, &to), BR_NOT_IN_USE);
    uint16_t limit = 0;
    VXFileEntry c = Entry("MADE", 1);
    int16_t created = VXCreateFile(handle, St(), &limit, &c);
    ASSERT_GE(created, 0);
    EXPECT_EQ(VXReNameFile(handle, St(), uint16_t(created), &to), BR_NOT_FOUND) << "created, not opened";
    VXFileEntry e = Entry("FILE", 1);
    int16_t h = VXOpenFile(handle, St(), &e);
    // Here 100 is a bad name, whereas creation answers it with BR_NO_DEVICE. h survives each
    // refusal; otherwise a later round would give BR_NOT_IN_USE.
    for (int extension : {101, 127, 0x82, 100}) {
        to = Entry("NEW ", extension);
        EXPECT_EQ(VXReNameFile(handle, St(), uint16_t(h), &to), BR_BAD_NAME) << extension;
    }
    to = Entry("N.W ", 2);
    EXPECT_EQ(VXReNameFile(handle, St(), uint16_t(h), &to), BR_BAD_NAME);
}

// A rename after the entries before the file moved: the recorded place no
// longer holds the file, so the entry is found again.
TEST_F(Formatted, RenameAfterTheEntryMoved) {
    ASSERT_EQ(Create("ONE ", 1, {1}), 1);
    ASSERT_EQ(Create("TWO ", 1, {2}), 1);
    VXFileEntry e = Entry("TWO ", 1);
    int16_t h = VXOpenFile(handle, St(), &e);
    ASSERT_GE(h, 0);
    // Removing ONE moves TWO up to the first place, while h was opened when it lay in the second.
    ASSERT_EQ(Delete("ONE ", 1), 1);
    VXFileEntry to = Entry("NEW ", 1);
    EXPECT_EQ(VXReNameFile(handle, St(), uint16_t(h), &to), 1);
    EXPECT_EQ(List(), (std::vector<std::string>{"NEW .1"}));
    // The file itself gone (a handle in another caller's state buffer
    // outlives the delete): the rename refuses and writes nothing.
    std::vector<uint8_t> other(BRELLIN_STATE_SIZE, 0);
    SetRomIn(other);
    e = Entry("NEW ", 1);
    int16_t first = VXOpenFile(handle, St(), &e);
    // Handles live in the state buffer, so the delete through St() below closes first but not
    // second.
    int16_t second = VXOpenFile(handle, other.data(), &e);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(Delete("NEW ", 1), 1);
    // LAST now occupies the place NEW had; a rename that trusted the recorded place would hit it,
    // which the unchanged root page rules out.
    ASSERT_EQ(Create("LAST", 1, {3}), 1);
    Bytes root = Packet(0);
    to = Entry("GONE", 1);
    EXPECT_EQ(VXReNameFile(handle, other.data(), uint16_t(second), &to), BR_NOT_FOUND);
    EXPECT_EQ(Packet(0), root);
    EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(first)), BR_BAD_HANDLE);
}

// A second handle on a file that was deleted, or renamed through the first
// and then deleted under its new name, is closed with it: it never reads
// the file made on the freed pages.
TEST_F(Formatted, AHandleOfADeletedFileNeverReadsAnotherFile) {
    for (bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed, then deleted" : "deleted");
        // Formatting in each round gives both variants the same empty device, so the new file can
        // land on the same page.
        ASSERT_EQ(Format(), 1);
        ASSERT_EQ(Create("OLD ", 1, Pattern(11, 1)), 11);
        VXFileEntry e = Entry("OLD ", 1);
        int16_t first = VXOpenFile(handle, St(), &e);
        int16_t second = VXOpenFile(handle, St(), &e);
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        VXFileEntry listed;
        ASSERT_EQ(VXFirstFile(handle, St(), &listed), BR_FILE_LISTED);
        uint8_t start = listed.start_page;
        const char *name = "OLD ";
        if (renamed) {
            VXFileEntry to = Entry("MID ", 1);
            ASSERT_EQ(VXReNameFile(handle, St(), uint16_t(first), &to), 1);
            name = "MID ";
        }
        ASSERT_EQ(Delete(name, 1), 1);
        // Same length, other content: a stale handle would read this file without an error, so the
        // test relies on the return code.
        ASSERT_EQ(Create("NEW ", 1, Pattern(11, 2)), 11);
        ASSERT_EQ(VXFirstFile(handle, St(), &listed), BR_FILE_LISTED);
        // Without this check the test could pass for the wrong reason, because no page was reused.
        ASSERT_EQ(listed.start_page, start) << "the new file lies on the freed pages";
        uint8_t buffer[64];
        EXPECT_EQ(VXReadFile(handle, St(), second, buffer, int16_t(sizeof buffer)), BR_NOT_IN_USE);
        EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(second)), BR_BAD_HANDLE);
        EXPECT_EQ(VXCloseFile(handle, St(), uint16_t(first)), BR_BAD_HANDLE);
    }
}

// A rename keeps the attribute the entry has when it is renamed, also one
// set or cleared after the file was opened.
TEST_F(Formatted, RenameKeepsTheAttributeTheEntryHasNow) {
    for (uint16_t attribute : {1, 0}) {
        SCOPED_TRACE(attribute);
        ASSERT_EQ(Format(), 1);
        ASSERT_EQ(Create("FILE", 1, Pattern(5, 1)), 5);
        VXFileEntry e = Entry("FILE", 1);
        // The entry is opened with the opposite value: for attribute 1 it is first cleared, for 0
        // first set. A rename that wrote back the value seen at opening would fail.
        ASSERT_EQ(VXAttribute(handle, St(), uint16_t(1 - attribute), &e), 1);
        int16_t h = VXOpenFile(handle, St(), &e);
        ASSERT_GE(h, 0);
        ASSERT_EQ(VXAttribute(handle, St(), attribute, &e), 1);
        VXFileEntry to = Entry("KEPT", 1);
        ASSERT_EQ(VXReNameFile(handle, St(), uint16_t(h), &to), 1);
        VXFileEntry listed;
        ASSERT_EQ(VXFirstFile(handle, St(), &listed), BR_FILE_LISTED);
        EXPECT_EQ(listed.attribute, attribute);
        EXPECT_EQ(Delete("KEPT", 1), attribute ? BR_READ_ONLY : 1);
    }
}

// ---------------------------------------------------------- directories --

TEST_F(Formatted, DirectoryMakeAndRemoveResults) {
    EXPECT_EQ(MakeDir("d.r "), BR_BAD_NAME);
    // Four bytes without a terminator. The operation 2 below is neither make (0) nor remove (1).
    uint8_t name[4] = {'D', 'A', 'T', 'A'};
    EXPECT_EQ(VXDirectoryMR(handle, St(), 2, name), BR_NOT_ALLOWED);
    ASSERT_EQ(Create("DATA", 1, {}), 0);
    // A directory is an entry with extension 127, so DATA.1 and DATA.127 are different names.
    EXPECT_EQ(MakeDir("data"), 1) << "a file of that name does not prevent it";
    EXPECT_EQ(MakeDir("DATA"), BR_EXISTS);
    EXPECT_EQ(RemoveDir("NONE"), BR_NOT_FOUND);
    ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
    ASSERT_EQ(Create("IN  ", 1, Pattern(3, 1)), 3);
    // An empty path from '\' leads back to the root, where DATA can be named for removal.
    ASSERT_EQ(ChDir('\\', {}), 1);
    EXPECT_EQ(RemoveDir("DATA"), BR_DIR_NOT_EMPTY);
    ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
    ASSERT_EQ(Delete("IN  ", 1), 1);
    ASSERT_EQ(ChDir('.', {"..  "}), 1);
    // 0x07 has bits 0 to 2 set: root, file and directory. The page of IN is already free again.
    ASSERT_EQ(Packet(0)[3], 0x07) << "file DATA in page 1, directory DATA in page 2";
    EXPECT_EQ(RemoveDir("DATA"), 1);
    EXPECT_EQ(Packet(0)[3], 0x03) << "the directory's page is free again";
    EXPECT_EQ(List(), (std::vector<std::string>{"DATA.1"}));
}

TEST_F(FsBus, TenLevelsAndNoMore) {
    Use(kNvram256);
    ASSERT_EQ(Format(), 1);
    for (int level = 0; level < 10; ++level) {
        char name[5];
        // L000 to L009: four characters, as MakeDir copies exactly four bytes, and one more for
        // the terminator.
        std::snprintf(name, sizeof name, "L%03d", level);
        ASSERT_EQ(MakeDir(name), 1) << level;
        ASSERT_EQ(ChDir('.', {name}), 1) << level;
    }
    EXPECT_EQ(MakeDir("DEEP"), BR_TOO_DEEP);
    const std::string deepest = "/L000/L001/L002/L003/L004/L005/L006/L007/L008/L009";
    EXPECT_EQ(Pwd(), deepest);
    // From level 10 the path goes up to 9, down to 10 and then to 11. The last L009 does not
    // exist, so the answer also shows that depth is checked before existence.
    EXPECT_EQ(ChDir('.', {"..  ", "L009", "L009"}), BR_TOO_DEEP) << "no eleventh level";
    EXPECT_EQ(Pwd(), deepest);
}

TEST_F(Formatted, ChangeDirectoryResolvesWholePathsOrNothing) {
    ASSERT_EQ(MakeDir("ONE "), 1);
    ASSERT_EQ(MakeDir("TWO "), 1);
    ASSERT_EQ(ChDir('\\', {"ONE "}), 1);
    ASSERT_EQ(MakeDir("SUB "), 1);
    EXPECT_EQ(ChDir('\\', {"one ", "sub "}), 1) << "lower case finds upper case";
    EXPECT_EQ(Pwd(), "/ONE /SUB ");
    EXPECT_EQ(ChDir('\\', {"ONE ", "NONE"}), BR_BAD_PATH);
    EXPECT_EQ(Pwd(), "/ONE /SUB ") << "unchanged, not one level down";
    EXPECT_EQ(ChDir('.', {".   "}), 1);
    EXPECT_EQ(ChDir('.', {}), 1);
    EXPECT_EQ(Pwd(), "/ONE /SUB ");
    EXPECT_EQ(ChDir('.', {"..  ", "..  ", "TWO "}), 1) << "up and across";
    EXPECT_EQ(Pwd(), "/TWO ");
    EXPECT_EQ(ChDir('\\', {"..  "}), BR_BAD_PATH);
    EXPECT_EQ(Pwd(), "/TWO ");
    EXPECT_EQ(ChDir('x', {}), 1) << "any other reference starts at the root";
    EXPECT_EQ(Pwd(), "/");
    ASSERT_EQ(Create("FILE", 1, {}), 0);
    EXPECT_EQ(ChDir('\\', {"FILE"}), BR_BAD_PATH) << "a file is not a directory";
    VXDirectoryPath p;
    std::memset(&p, 0, sizeof p);
    EXPECT_EQ(VXChangeDirectory(handle, St(), 2, &p), BR_BAD_PATH);
    ASSERT_EQ(ChDir('\\', {"ONE ", "SUB "}), 1);
    ASSERT_EQ(VXChangeDirectory(handle, St(), 1, &p), 1);
    EXPECT_EQ(p.count, 2);
    EXPECT_EQ(p.reference, '\\');
    EXPECT_EQ(std::memcmp(p.names[1], "SUB ", 4), 0);
}

TEST_F(Formatted, AnotherDeviceStartsAtTheRoot) {
    ASSERT_EQ(MakeDir("DATA"), 1);
    ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
    int first = dev;
    Use(kNvram16b);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Create("B   ", 1, {}), 0);
    // Selecting the first device again does not bring its old directory back.
    Select(first);
    EXPECT_EQ(Pwd(), "/");
    EXPECT_EQ(List(), (std::vector<std::string>{"DATA.127"}));
}

// -------------------------------------------------------------- listing --

TEST_F(Formatted, ListingOfTheRootAndOfSubDirectories) {
    VXFileEntry e;
    EXPECT_EQ(VXFirstFile(handle, St(), &e), 0) << "empty root";
    ASSERT_EQ(MakeDir("DATA"), 1);
    ASSERT_EQ(Create("FILE", 3, Pattern(30, 1)), 30);
    ASSERT_EQ(VXFirstFile(handle, St(), &e), BR_FILE_LISTED);
    EXPECT_EQ(NameOf(e), "DATA");
    EXPECT_EQ(e.extension, 127);
    EXPECT_EQ(e.start_page, 1);
    EXPECT_EQ(e.page_count, 0);
    // 0x0F marks pages 0 to 3: root, DATA and the two pages of FILE, since 30 bytes are 28 + 2.
    EXPECT_EQ(e.bitmap[0], 0x0F);
    ASSERT_EQ(VXNextFile(handle, St(), &e), 1);
    EXPECT_EQ(NameOf(e), "FILE");
    EXPECT_EQ(e.start_page, 2);
    EXPECT_EQ(e.page_count, 2);
    EXPECT_EQ(VXNextFile(handle, St(), &e), 0);
    // At the end of the listing the name is cleared, but the bitmap is still filled in.
    EXPECT_EQ(e.name[0], 0);
    EXPECT_EQ(e.bitmap[0], 0x0F);
    EXPECT_EQ(e.bitmap[1], 0x00);
    EXPECT_EQ(VXNextFile(handle, St(), &e), BR_FILE_LISTED) << "the listing starts again";

    ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
    ASSERT_EQ(VXFirstFile(handle, St(), &e), BR_FILE_LISTED);
    EXPECT_EQ(NameOf(e), ".   ");
    // "." gives the directory's own page and ".." the parent's, here 0 for the root.
    EXPECT_EQ(e.start_page, 1);
    ASSERT_EQ(VXNextFile(handle, St(), &e), 1);
    EXPECT_EQ(NameOf(e), "..  ");
    EXPECT_EQ(e.start_page, 0);
    EXPECT_EQ(e.extension, 127);
    EXPECT_EQ(VXNextFile(handle, St(), &e), 0);
    ASSERT_EQ(MakeDir("IN  "), 1);
    ASSERT_EQ(ChDir('.', {"IN  "}), 1);
    EXPECT_EQ(List(), (std::vector<std::string>{".   .127", "..  .127"}));
    ASSERT_EQ(VXFirstFile(handle, St(), &e), BR_FILE_LISTED);
    ASSERT_EQ(VXNextFile(handle, St(), &e), 1);
    EXPECT_EQ(e.start_page, 1) << "the parent of a second level is the first";
}

// ------------------------------------------------------ kinds of device --

TEST_F(FsBus, DevicesWithoutFileSystemWrites) {
    Use(kNoMemory);
    VXFileEntry e;
    EXPECT_EQ(VXFirstFile(handle, St(), &e), BR_NO_DEVICE);
    EXPECT_EQ(Format(), BR_NO_DEVICE);
    Use(kConverter);
    EXPECT_EQ(Format(), BR_NO_DEVICE);
    EXPECT_EQ(MakeDir("DATA"), BR_NO_DEVICE);
    Use(kEpromStatus16);
    EXPECT_EQ(Format(), BR_NO_JOB) << "EPROM writes need a program job";
    EXPECT_EQ(Create("FILE", 1, {}), BR_NO_JOB);
    EXPECT_EQ(ReadMem(dev, MXSIM_SPACE_DATA, 0, 512), Bytes(512, 0xFF)) << "nothing written";
}

TEST_F(FsBus, AnUnformattedDeviceIsAnInvalidStructure) {
    // Format is left out here, so the library finds no root directory in page 0.
    Use(kNvram16);
    VXFileEntry e;
    EXPECT_EQ(VXFirstFile(handle, St(), &e), BR_BAD_STRUCTURE);
    EXPECT_EQ(Create("FILE", 1, {}), BR_BAD_STRUCTURE);
}

TEST_F(FsBus, EndedSessionsAreRefused) {
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    VXEndSession(handle);
    int32_t ended = handle;
    // handle is cleared while ended keeps the number, so the calls below name a session that no
    // longer exists.
    handle = 0;
    VXFileEntry e = Entry("FILE", 1);
    uint16_t limit = 0;
    uint8_t name[4] = {'D', 'A', 'T', 'A'};
    EXPECT_EQ(VXCreateFile(ended, St(), &limit, &e), BR_NO_SESSION);
    EXPECT_EQ(VXOpenFile(ended, St(), &e), BR_NO_SESSION);
    EXPECT_EQ(VXFirstFile(ended, St(), &e), BR_NO_SESSION);
    EXPECT_EQ(VXFormat(ended, St()), BR_NO_SESSION);
    EXPECT_EQ(VXDirectoryMR(ended, St(), 0, name), BR_NO_SESSION);
    EXPECT_EQ(VXCloseFile(ended, St(), 0), BR_NO_SESSION);
}

}  // namespace

namespace {

// The whole round on every directly writable kind of device.
class EveryWritableType : public FsBus, public ::testing::WithParamInterface<int> {};

TEST_P(EveryWritableType, FormatMakeWriteListReadDelete) {
    Use(GetParam());
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(MakeDir("DATA"), 1);
    ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
    // 50 bytes take 2 pages; with the root and DATA that is exactly the 4 pages of kNvram4.
    // Content over 56 bytes would not fit there.
    Bytes data = Pattern(50, GetParam());
    ASSERT_EQ(Create("LOG ", 1, data), 50);
    EXPECT_EQ(List(), (std::vector<std::string>{".   .127", "..  .127", "LOG .1"}));
    Bytes back;
    ASSERT_EQ(Read("LOG ", 1, &back), 50);
    EXPECT_EQ(back, data);
    ASSERT_EQ(Delete("LOG ", 1), 1);
    ASSERT_EQ(ChDir('.', {"..  "}), 1);
    ASSERT_EQ(RemoveDir("DATA"), 1);
    // Everything created has been removed, so the root equals that of a new format: control entry,
    // bitmap with page 0 alone, and pointer 0.
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Types, EveryWritableType,
                         ::testing::Values(kNvram16, kNvram4, kCounter16, kEeprom16, kLogger16, kAuth16));

// The copies that hold the line (5 ms on type 7, 15 ms on type 5) cost
// simulated bus time exactly, and no real time: the wait the library asks
// for is told to the bus, which holds it against the shortest hold a copy
// needs.
TEST_F(FsBus, HeldCopiesCostSimulatedTimeOnly) {
    struct {
        int family;
        uint32_t hold_us;
    } cases[] = {{kEeprom16, 5000}, {0x14, 15000}};
    for (const auto &c : cases) {
        Use(c.family);
        MxSimTiming t;
        // Reading the timing first keeps its other values; just the shortest hold is set to what
        // the family needs.
        ASSERT_EQ(MxSimGetTiming(brellin_test::kSimPortType, port, &t), MXSIM_OK);
        t.hold_min_us = c.hold_us;
        ASSERT_EQ(MxSimSetTiming(brellin_test::kSimPortType, port, &t), MXSIM_OK);
        // Reset after Use, so that the counters cover Format alone.
        MxSimResetCounters(brellin_test::kSimPortType, port);
        ASSERT_EQ(Format(), 1) << c.family;
        MxSimCounters n = Counters();
        // Without a hold the equation below would be 0 == 0 and prove nothing.
        EXPECT_GT(n.holds, 0u) << c.family;
        EXPECT_EQ(n.hold_time_us, n.holds * c.hold_us) << c.family;
    }
}

// A single-page device holds the root and nothing else.
TEST_F(FsBus, SinglePageDevice) {
    Use(0x14);
    ASSERT_EQ(Format(), 1);
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00}));
    // 99 is not a possible answer here, so a 0 afterwards shows that the call stored the limit
    // although it failed.
    uint16_t limit = 99;
    EXPECT_EQ(Create("FILE", 1, {}, &limit), BR_NO_SPACE);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(MakeDir("DATA"), BR_NO_SPACE);
    VXFileEntry e;
    EXPECT_EQ(VXFirstFile(handle, St(), &e), 0);
}

}  // namespace
