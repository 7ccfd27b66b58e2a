// The brellin tool as users meet it: a separate process on the simulated bus,
// its output and exit status checked for each verb. The bus is a known bus
// file in MXSIM_BUS_DIR; the simulator's control interface is used only to
// read device memory back and to damage an image on purpose.
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


namespace {

namespace fs = std::filesystem;
using namespace tool_test;

// The order of these lines matters: the tests take Rom(0) as the 16-page device, Rom(1) as the
// 256-page one and Rom(2) as the one without memory, and Packet(0, n) as page n of the first. A
// device put in between shifts those indexes.
const char *kTwoNvram =
    "device 06 000000000001\n"   // 16 pages, bitmap in the root entry
    "device 0C 000000000002\n"   // 256 pages, bitmap file
    "device 01 000000000003\n";  // no memory

// ------------------------------------------------------------ bus and devices

TEST_F(ToolTest, DevicesListsEveryDeviceWithItsFamilyFacts) {
    Bus(kTwoNvram);
    Result r = Tool({"devices"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;  // heading and three devices
    Reload();
    std::string text = r.out;
    for (int i = 0; i < 3; ++i) EXPECT_NE(text.find(Rom(i)), std::string::npos) << Rom(i) << "\n" << text;
    // Devices come in search order, so find each by its ROM number.
    auto line_of = [&](const std::string &rom) {
        // Gives the rest of the line after the ROM number, so the columns can be compared without
        // knowing the device's position in the list.
        for (const std::string &line : lines)
            if (line.find(rom) != std::string::npos) return line.substr(line.find(rom) + rom.size());
        // A text that cannot match a row makes a missing device fail the comparison below with a
        // readable message.
        return std::string("<missing>");
    };
    // The spacing is part of the check: these are the exact columns after the ROM number. Only a
    // prefix of this length is compared, so whatever follows the yes or no column is left open.
    std::string nv256 = "  0C   NVRAM                              256      32  yes ";
    std::string nv16 = "  06   NVRAM                               16      32  no  ";
    EXPECT_EQ(line_of(Rom(1)).substr(0, nv256.size()), nv256) << text;
    EXPECT_EQ(line_of(Rom(0)).substr(0, nv16.size()), nv16) << text;

    Result j = Tool({"devices", "--json"});
    ASSERT_EQ(j.status, 0);
    // The device without memory must be in the JSON list too, with its family, although it has no
    // pages to report.
    EXPECT_NE(j.out.find("\"rom\": \"" + Rom(2) + "\", \"family\": \"01\""), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"pages\": 256, \"page_length\": 32, \"overdrive\": true"), std::string::npos) << j.out;
}

TEST_F(ToolTest, DeviceIsChosenByRomFamilyOrPositionAndNeverGuessed) {
    Bus(kTwoNvram);
    Reload();
    std::string nv16 = Rom(0), nv256 = Rom(1);
    // Positions are those of the devices list (search order).
    std::vector<std::string> listed = Lines(Tool({"devices"}).out);
    ASSERT_EQ(listed.size(), 4u);
    // listed[0] is the heading, so listed[1] is position 1. The two memory devices are taken to
    // fill positions 1 and 2 in either order, which leaves position 3 to Rom(2) in the cases
    // below.
    std::string pos16 = listed[1].find(nv16) != std::string::npos ? "1" : "2";
    // One position is written plain and the other with a # in front, so both spellings are covered
    // whichever device comes first.
    std::string pos256 = pos16 == "1" ? "#2" : "#1";
    // With two memory devices and no --device the tool must refuse, and its message must name both
    // candidates so that the user can choose.
    Result none = Tool({"info"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("several memory devices on port 1:0"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find(nv16), std::string::npos);
    EXPECT_NE(none.err.find(nv256), std::string::npos);

    struct Case {
        std::string device;
        // The refused choices differ in kind: 0D is a family that is not on this bus, #7 a
        // position past the three devices, ZZ no hexadecimal number, and 0601 neither a two-digit
        // family nor a full ROM number. Position 3 is accepted, since info also answers for a
        // device without memory.
        std::string rom;  // empty: refused
    } cases[] = {{nv256, nv256}, {"06", nv16}, {"0x0C", nv256}, {pos16, nv16}, {pos256, nv256},
                 {"3", Rom(2)},  {"0D", ""},   {"#7", ""},      {"ZZ", ""},  {"0601", ""}};
    for (const Case &c : cases) {
        Result r = Tool({"--device", c.device, "info"});
        if (c.rom.empty()) {
            EXPECT_EQ(r.status, 1) << c.device;
            EXPECT_FALSE(r.err.empty()) << c.device;
        } else {
            EXPECT_EQ(r.status, 0) << c.device << ": " << r.err;
            // A ROM number is 8 bytes, so 16 hexadecimal digits; the rest of the line is not
            // compared.
            EXPECT_EQ(LineAfter(r.out, "device       ").substr(0, 16), c.rom) << c.device;
        }
    }
}

TEST_F(ToolTest, InfoReportsFamilyAndSpaceOfAFormattedDevice) {
    Bus(kTwoNvram);
    ASSERT_EQ(Tool({"--device", "0C", "format"}).status, 0);
    Result r = Tool({"--device", "0C", "info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LineAfter(r.out, "memory       "), "NVRAM (type 1), 256 pages of 32 bytes, 0 status pages");
    EXPECT_EQ(LineAfter(r.out, "file system  "), "yes");
    // A page carries 28 bytes of file data out of its 32, so 253 free pages give 253 * 28 = 7084
    // bytes.
    EXPECT_EQ(LineAfter(r.out, "free         "), "7084 bytes for a new file in / (253 free pages)");
    // The used pages are the root page and the bitmap file: 256 pages need 256 bits, which is 32
    // bytes and so two pages of 28. That makes 3 used and 256 - 3 = 253 free.
    EXPECT_EQ(LineAfter(r.out, "pages        "), "3 used, 253 free, 0 lost");
    // The 06 device was never formatted. That is an answer and not a failure, so the status is 0.
    Result blank = Tool({"--device", "06", "info"});
    ASSERT_EQ(blank.status, 0);
    EXPECT_EQ(LineAfter(blank.out, "file system  ").substr(0, 4), "none");
}

TEST_F(ToolTest, VersionNamesLibraryAndSubDriver) {
    Bus(kTwoNvram);
    Result r = Tool({"--version"});
    ASSERT_EQ(r.status, 0);
    char library[BRELLIN_VERSION_TEXT_SIZE];
    // The expected text comes from the library linked into this test program, so the check needs
    // no change when the version does.
    Get_Version(library);
    EXPECT_EQ(LineAfter(r.out, "library: "), library);
    // Only the presence of the line is checked. The text compared with is what LineAfter gives
    // when no line has the prefix, and it repeats the prefix, so the two strings have to be
    // changed together.
    EXPECT_NE(LineAfter(r.out, "sub-driver of port type 1: "), "<no line sub-driver of port type 1: >") << r.out;
    EXPECT_EQ(Tool({"help", "put"}).status, 0);
    // Asking for help on a verb succeeds, while a call with no verb at all counts as an error.
    EXPECT_EQ(Tool({}).status, 1);
}

// --------------------------------------------------------------- file verbs

TEST_F(ToolTest, FilesGoInAndComeOutUnchanged) {
    Bus(kTwoNvram);
    std::string text;
    // Each line has 20 bytes, so the text has 100 and its last page is only partly filled. The
    // sizes below would not show a rounding error with an exact multiple of 28.
    for (int i = 0; i < 5; ++i) text += "line " + std::to_string(i) + " of the notes\n";  // several pages
    WriteText("notes.txt", text);
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "data"}).status, 0);
    Result put = Tool({"--device", "06", "put", "notes.txt", "data/log.7"});
    ASSERT_EQ(put.status, 0) << put.err;
    ASSERT_EQ(Tool({"--device", "06", "put", "notes.txt"}).status, 0);  // NOTE.0 in the root

    // Stored under a lower-case name with a slash, read back in upper case with a backslash: both
    // spellings must reach the same file.
    Result cat = Tool({"--device", "06", "cat", "DATA\\LOG.7"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.raw, text);
    ASSERT_EQ(Tool({"--device", "06", "get", "note.0", "copy.txt"}).status, 0);
    EXPECT_EQ(ReadText("copy.txt"), text);

    // Rounds up to whole pages of 28 data bytes: (100 + 27) / 28 = 4.
    int pages = int((text.size() + 27) / 28);
    Result dir = Tool({"--device", "06", "dir"});
    ASSERT_EQ(dir.status, 0);
    char note[64];
    std::snprintf(note, sizeof note, "NOTE.0    -  %3d pages %6d bytes", pages, int(text.size()));
    EXPECT_NE(dir.out.find(note), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("DATA      -  <DIR>"), std::string::npos) << dir.out;
    // Of the 16 pages one is the root, one the directory DATA, and the text is stored twice, as
    // DATA/LOG.7 and as NOTE.0. With 4 pages a copy that leaves 16 - 1 - 1 - 8 = 6 pages, or 168
    // bytes.
    int free_bytes = (16 - 1 - 1 - 2 * pages) * 28;
    // The totals cover the listed directory only: LOG.7 lies in DATA, so it adds neither to the
    // file count nor to the bytes, though its pages are missing from the free space.
    EXPECT_EQ(LineAfter(dir.out, "1 file, "), std::to_string(text.size()) + " bytes; 1 directory; " +
                                                  std::to_string(free_bytes) + " bytes free");

    EXPECT_EQ(Tool({"--device", "06", "ls"}).out, dir.out);  // the aliases
    EXPECT_EQ(Tool({"--device", "06", "type", "NOTE.0"}).raw, text);

    Result tree = Tool({"--device", "06", "tree"});
    ASSERT_EQ(tree.status, 0);
    std::string size = " (" + std::to_string(text.size()) + " bytes)";
    EXPECT_EQ(Lines(tree.out), (std::vector<std::string>{"/", "|-- DATA/", "|   `-- LOG.7" + size,
                                                         "`-- NOTE.0" + size}))
        << tree.out;

    Result json = Tool({"--device", "06", "dir", "DATA", "--json"});
    // JSON keeps the name and the extension apart and gives the extension as a number, unlike the
    // joined LOG.7 of the text views.
    EXPECT_NE(json.out.find("{\"name\": \"LOG\", \"extension\": 7, \"type\": \"file\", \"attribute\": 0, \"pages\": " +
                            std::to_string(pages) + ", \"bytes\": " + std::to_string(text.size()) + "}"),
              std::string::npos)
        << json.out;
}

TEST_F(ToolTest, RenameAttributeAndRemoval) {
    Bus(kTwoNvram);
    WriteText("a.txt", "alpha");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "put", "a.txt", "A.1"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "ren", "A.1", "B"}).status, 0);  // keeps extension 1
    EXPECT_EQ(Tool({"--device", "06", "cat", "B.1"}).raw, "alpha");
    ASSERT_EQ(Tool({"--device", "06", "attrib", "+r", "B.1"}).status, 0);
    EXPECT_EQ(Tool({"--device", "06", "attrib", "B.1"}).out, "r B.1\n");
    // The attribute has to block the removal and leave the file in place, because the same rm must
    // succeed once the attribute is cleared.
    Result refused = Tool({"--device", "06", "rm", "B.1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "brellin: read-only file: B.1 (-15)\n");
    ASSERT_EQ(Tool({"--device", "06", "attrib", "-r", "B.1"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "rm", "B.1"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "D"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "rmdir", "D"}).status, 0);
    Reload();
    // Back to the freshly formatted root: only page 0 in use.
    EXPECT_EQ(Packet(0, 0), (std::vector<uint8_t>{0xAA, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

// One sentence with the code for every failure, naming what failed.
TEST_F(ToolTest, BadInputsGetOneClearSentence) {
    Bus(kTwoNvram);
    WriteText("small.txt", "x");
    // 15 pages of data can never fit on the 16-page device as set up here, which gives the 420
    // bytes in the message about BIG.0.
    std::vector<uint8_t> big(15 * 28, 'b');
    WriteText("big.txt", std::string(big.begin(), big.end()));
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "put", "small.txt", "RO.0"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "attrib", "+r", "RO.0"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "DATA"}).status, 0);
    // This file makes DATA non-empty for the rmdir case and takes the fourth page. Root, RO.0,
    // DATA and IN.0 leave 16 - 4 = 12 pages, hence the 336 bytes (12 * 28) expected below; a
    // change to this preparation changes that number.
    ASSERT_EQ(Tool({"--device", "06", "put", "small.txt", "DATA/IN.0"}).status, 0);

    // Each case must be refused, so none alters the device and they do not depend on their order.
    // One that succeeded would disturb the free space the BIG.0 case counts on.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"cat", "DATA.0"}, "not found: DATA.0 (-6)"},
        {{"cat", "DATA/NONE.3"}, "not found: DATA/NONE.3 (-6)"},
        {{"dir", "NODI"}, "directory not found: /NODI (-18)"},
        {{"put", "small.txt", "A*B.0"},
         "bad name \"A*B.0\": the character '*' is not allowed (letters, digits and  !#$%&'-@^_`{}~ only)"},
        {{"put", "small.txt", "a.b.0"}, "bad name \"a.b.0\": the extension must be a decimal number from 0 to 127"},
        {{"put", "small.txt", "LONGER.0"}, "bad name \"LONGER.0\": a name has at most 4 characters"},
        {{"cat", "X.128"}, "bad name \"X.128\": the extension must be a decimal number from 0 to 127"},
        {{"put", "small.txt", "RO.0"}, "already exists: RO.0 (-7); put -f replaces it"},
        {{"mkdir", "DATA"}, "already exists: DATA (-7)"},
        {{"rm", "RO.0"}, "read-only file: RO.0 (-15)"},
        {{"rmdir", "DATA"}, "directory not empty: DATA (-19)"},
        // 12 free pages; the root has room for the entry: 336 bytes.
        {{"put", "big.txt", "BIG.0"}, "not enough free space on the device: BIG.0 needs 420 bytes, 336 bytes free (-10)"},
        {{"put", "missing.txt", "M.0"}, "cannot open missing.txt: No such file or directory"},
        {{"put", "small.txt", "LOG.100"}, "cannot put LOG.100: extension 100 is for add-only files, which only EPROM devices hold"},
        {{"frobnicate"}, "unknown verb frobnicate (see brellin help)"},
        {{"dump", "16"}, "bad page \"16\": the device has pages 0 to 15"},
    };
    for (const Case &c : cases) {
        Result r = On("06", c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        // The whole of standard error is compared, so a second message or a missing code fails the
        // case as well.
        EXPECT_EQ(r.err, "brellin: " + c.err + "\n");
    }
    // The false leaves out the harness's own --port 1:0, since these two runs bring their own
    // port. 9:0 is well formed but has no driver; 1-0 is already refused as text.
    Result no_driver = Tool({"--port", "9:0", "devices"}, false);
    EXPECT_EQ(no_driver.status, 1);
    EXPECT_EQ(no_driver.err, "brellin: no driver for the port type: cannot open port 9:0 (-201)\n");
    Result bad_port = Tool({"--port", "1-0", "devices"}, false);
    EXPECT_EQ(bad_port.status, 1);
    EXPECT_NE(bad_port.err.find("bad port \"1-0\""), std::string::npos);
}

// An empty bus is an answer of devices (exit status 0, in text and JSON
// alike, the text form saying so on standard error); a verb that needs a
// device fails on it.
TEST_F(ToolTest, EmptyBusAndDeviceWithoutMemoryAreNamed) {
    Bus("device 01 000000000003\n");
    Result r = Tool({"dir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brellin: no memory device on port 1:0\n");
    // The bus file still exists but lists no device. The message is therefore no device, while the
    // bus above, holding one device without memory, gave no memory device.
    Bus("# nothing on the bus\n");
    Result empty = Tool({"devices"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "brellin: no device on port 1:0\n");
    Result json = Tool({"devices", "--json"});
    EXPECT_EQ(json.status, 0);
    // In JSON the empty list is itself the answer, so standard error has to stay empty here,
    // unlike in the text form.
    EXPECT_EQ(json.out, "[\n]\n");
    EXPECT_EQ(json.err, "");
    Result dir = Tool({"dir"});
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(dir.err, "brellin: no device on port 1:0\n");
}

#if !defined(_WIN32)
// The machine's settings decide the default port elsewhere; this test's own
// settings folders hold none, so the simulated bus is taken.
TEST_F(ToolTest, WithoutSettingsTheSimulatedBusIsTheDefaultPort) {
    Bus(kTwoNvram);
    Result r = Tool({"devices"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 4u);
}
#endif

// ---------------------------------------------------------------- raw views

TEST_F(ToolTest, DumpDecodesThePacketAndItsCrc) {
    Bus(kTwoNvram);
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    Result r = Tool({"--device", "06", "dump", "0", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nine bytes printed as two digits each with eight spaces between make 26 characters: the
    // length byte 08 and the eight data bytes. The CRC that follows is judged by the packet line
    // instead.
    EXPECT_EQ(LineAfter(r.out, "  00: ").substr(0, 26), "08 AA 00 80 01 00 00 00 00");
    EXPECT_EQ(LineAfter(r.out, "  packet: "), "length 8, data AA 00 80 01 00 00 00 00, CRC good");
    EXPECT_NE(r.out.find("page 1 (address 0x0020):\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  packet: none (blank page)"), std::string::npos);
    Reload();
    uint8_t flipped = 0x81;  // bitmap byte changed, CRC left as it was
    // Offset 4 counts from the start of the page: the length byte is at 0 and the data AA 00 80 at
    // 1 to 3, so this hits the 01 after them. Writing raw memory is what leaves the stored CRC
    // stale.
    MxSimWriteMem(kSimType, kSimNumber, 0, MXSIM_SPACE_DATA, 4, &flipped, 1);
    // The edit was made in the simulator of this process, while the tool is another process, so
    // the image is unloaded here before the tool opens the bus.
    MxSimUnload(kSimType, kSimNumber);
    Result bad = Tool({"--device", "06", "dump", "0"});
    EXPECT_NE(bad.out.find("data AA 00 80 81 00 00 00 00, CRC bad (stored "), std::string::npos) << bad.out;
}

// A device damaged on purpose: lost pages, a loop, a page in two chains and a
// bad directory page are each reported, and map shows them.
TEST_F(ToolTest, CheckAndMapFindDamage) {
    Bus(kTwoNvram);
    WriteText("two.txt", std::string(40, 't'));  // two pages
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "put", "two.txt", "A.0"}).status, 0);   // pages 1, 2
    ASSERT_EQ(Tool({"--device", "06", "put", "two.txt", "B.0"}).status, 0);   // pages 3, 4
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "SUB"}).status, 0);            // page 5
    Result clean = Tool({"--device", "06", "check"});
    EXPECT_EQ(clean.status, 0) << clean.out;

    Reload();
    std::vector<uint8_t> root = Packet(0, 0);
    // A 7-byte header, three entries of 7 bytes for A.0, B.0 and SUB, and the page pointer at the
    // end: 29 bytes. If the layout differed, the edits below would hit other fields than intended,
    // so the test stops here.
    ASSERT_EQ(root.size(), size_t(1 + 7 + 3 * 7));
    // Pages 0 to 5 are in use, so the bitmap byte starts as 0x3F. Setting bits 6 and 7 gives 0xFF,
    // and clearing bit 3 then gives 0xF7.
    root[3] |= 0xC0;                                  // pages 6 and 7 marked used: lost
    root[3] &= uint8_t(~0x08);                        // page 3, B.0's first, marked free
    PutPacket(0, 0, root);
    // The last byte of a page's data is the number of the next page in the chain, and this is the
    // byte changed in pages 2 and 3.
    std::vector<uint8_t> a2 = Packet(0, 2);
    a2.back() = 1;                                    // A.0's last page leads back to its first: a loop
    PutPacket(0, 2, a2);
    std::vector<uint8_t> b1 = Packet(0, 3);
    b1.back() = 2;                                    // B.0 runs into A.0's page 2
    PutPacket(0, 3, b1);
    std::vector<uint8_t> sub = Packet(0, 5);
    sub[0] = 0xAB;                                    // SUB's first page no longer begins a directory
    PutPacket(0, 5, sub);
    MxSimUnload(kSimType, kSimNumber);

    Result r = Tool({"--device", "06", "check"});
    // Status 2 means that check ran and found damage, which keeps it apart from the 1 of a command
    // that failed.
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("A.0: the chain loops back to page 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 2 is in two chains: A.0 and B.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("directory SUB: page 5 does not begin a directory"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 3 is reached by B.0 but marked free"), std::string::npos) << r.out;
    // Pages 6 and 7 were marked by hand. Page 4 is lost as a consequence: B.0 now goes from page 3
    // to page 2, so nothing reaches its old second page, which is still marked used.
    EXPECT_NE(r.out.find("lost pages (marked used, reached by nothing): 4 6 7"), std::string::npos) << r.out;
    Result json = Tool({"--device", "06", "check", "--json"});
    EXPECT_EQ(json.status, 2);
    EXPECT_NE(json.out.find("\"lost_pages\": [4, 6, 7]"), std::string::npos) << json.out;

    // Unlike check, map returns 0 on a damaged device: it draws what it finds and gives no
    // verdict.
    Result map = Tool({"--device", "06", "map"});
    ASSERT_EQ(map.status, 0) << map.err;
    // Page 0 root, 1 A.0, 2 in two chains, 3 B.0, 4 and 6-7 lost, 5 SUB, the rest free.
    EXPECT_EQ(LineAfter(map.out, "   0 "), " / A ! B ? C ? ? . . . . . . . .") << map.out;
    EXPECT_NE(map.out.find("  ?  lost page (marked used, reached by nothing)"), std::string::npos);
    EXPECT_NE(map.out.find("  !  page in two chains"), std::string::npos);
    // The letters follow the order of the entries and not their names: SUB is the third entry, so
    // it gets C.
    EXPECT_NE(map.out.find("  C  SUB (directory, 1 page)"), std::string::npos) << map.out;
    // The counts come from the bitmap, now 0xF7: seven bits set and nine of 16 pages clear. Page 3
    // counts as free although the map draws it as part of B.0.
    EXPECT_EQ(LineAfter(map.out, "7 used, "), "9 free, 3 lost");
}

// ------------------------------------------------------------ program jobs

const char *kEpromBus =
    "device 0B 000000000001\n"   // 64 pages, bitmap in status memory (type 3)
    "device 09 000000000002\n";  // 4 pages (type 2)

constexpr int kType3Redirect = 0x100;  // status address of page p's redirection byte

// "written 1 2 3; redirected 0->3" of a plan or of what was programmed.
struct Programmed {
    std::vector<int> written;
    // Pairs of the page redirected and the page that takes its place, in that order.
    std::vector<std::pair<int, int>> redirected;
};

// Splits the text at the semicolon and reads each half word by word: "written 1 2 3; redirected
// 0->3" gives the pages 1, 2, 3 and the pair 0, 3. The word none stands for an empty list. The
// text must have this form, as std::stoi throws on a word that is not a number.
Programmed ParseProgrammed(const std::string &text) {
    Programmed p;
    std::string written = text.substr(0, text.find(';'));
    std::string redirected = text.substr(text.find(';') + 1);
    std::stringstream w(written.substr(std::string("written").size()));
    std::string word;
    while (w >> word)
        if (word != "none") p.written.push_back(std::stoi(word));
    // Starts after the keyword, since the half still begins with the space that follows the
    // semicolon.
    std::stringstream r(redirected.substr(redirected.find("redirected") + std::string("redirected").size()));
    while (r >> word)
        if (word != "none")
            p.redirected.push_back({std::stoi(word.substr(0, word.find("->"))), std::stoi(word.substr(word.find("->") + 2))});
    return p;
}

// Gives the job tests a snapshot of a whole device, so that comparing two of them shows whether a
// run programmed anything. Status memory has to be included, because redirections are recorded
// there and not in the pages.
class JobTest : public ToolTest {
protected:
    // Every byte of a device, data and status memory, as the bus file holds it.
    std::vector<uint8_t> All(int index) {
        std::vector<uint8_t> data = Mem(index, MXSIM_SPACE_DATA, 0, MxSimMemSize(kSimType, kSimNumber, index, MXSIM_SPACE_DATA));
        std::vector<uint8_t> status =
            Mem(index, MXSIM_SPACE_STATUS, 0, MxSimMemSize(kSimType, kSimNumber, index, MXSIM_SPACE_STATUS));
        // Status memory follows the data directly, so status address s is found at the data size
        // plus s.
        data.insert(data.end(), status.begin(), status.end());
        return data;
    }
};

// The dry run shows the plan and programs nothing; the run then programs
// exactly that plan, which the device memory confirms page by page.
TEST_F(JobTest, DryRunShowsWhatIsThenProgrammed) {
    Bus(kEpromBus);
    WriteText("t.txt", "a file on a one-time-programmable device");  // 41 bytes: two pages
    Reload();
    std::vector<uint8_t> blank = All(0);
    MxSimUnload(kSimType, kSimNumber);
    Result dry_format = Tool({"--device", "0B", "format", "--dry-run"});
    ASSERT_EQ(dry_format.status, 0) << dry_format.err;
    EXPECT_NE(dry_format.out.find("dry run: nothing programmed\n"), std::string::npos);
    Reload();
    EXPECT_EQ(All(0), blank) << "a dry run programmed something";
    MxSimUnload(kSimType, kSimNumber);
    ASSERT_EQ(Tool({"--device", "0B", "format"}).status, 0);

    Result dry = Tool({"--device", "0B", "put", "t.txt", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    Reload();
    // Taken after the dry run and just before the real one, so the differences found below belong
    // to the real put alone.
    std::vector<uint8_t> before = All(0);
    MxSimUnload(kSimType, kSimNumber);
    Result run = Tool({"--device", "0B", "put", "t.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The same text must appear three times: as the plan of the dry run, as the plan of the real
    // run and as its report of what was programmed.
    std::string plan = LineAfter(dry.out, "to program: ");
    EXPECT_EQ(LineAfter(run.out, "to program: "), plan);
    EXPECT_EQ(LineAfter(run.out, "programmed: "), plan);

    // The root page is in use, so its new packet goes elsewhere and page 0 is redirected.
    Programmed p = ParseProgrammed(plan);
    ASSERT_EQ(p.redirected.size(), 1u) << plan;
    EXPECT_EQ(p.redirected[0].first, 0);
    EXPECT_EQ(p.written.size(), 3u) << plan;  // two data pages and the new root page
    Reload();
    std::vector<uint8_t> after = All(0);
    int pages = 64;
    // Checked in both directions: a listed page must have changed and an unlisted one must not.
    // Page 0 belongs to the second kind, because redirecting it leaves its own data as it was.
    for (int page = 0; page < pages; ++page) {
        bool listed = std::find(p.written.begin(), p.written.end(), page) != p.written.end();
        bool changed = !std::equal(before.begin() + page * kPage, before.begin() + (page + 1) * kPage,
                                   after.begin() + page * kPage);
        EXPECT_EQ(changed, listed) << "page " << page;
    }
    int status_base = pages * kPage;
    // The redirection byte holds the complement of the new page number, so a move to page 3 would
    // be stored as 0xFC. The cast is needed because ~ works on int and would otherwise give a
    // negative number. Page 0 is the one redirected, so no page offset is added.
    EXPECT_EQ(uint8_t(~after[size_t(status_base + kType3Redirect)]), p.redirected[0].second);
    MxSimUnload(kSimType, kSimNumber);

    EXPECT_EQ(Tool({"--device", "0B", "cat", "T.0"}).raw, "a file on a one-time-programmable device");
    Result map = Tool({"--device", "0B", "map"});
    EXPECT_EQ(LineAfter(map.out, "redirections: "), "0->" + std::to_string(p.redirected[0].second)) << map.out;
    EXPECT_EQ(LineAfter(map.out, "   0 ").substr(0, 2), " >");
    EXPECT_EQ(Tool({"--device", "0B", "check"}).status, 0);
}

TEST_F(JobTest, AJobThatDoesNotFitOrCannotRunProgramsNothing) {
    Bus(kEpromBus);
    // Exactly the data of one page, so each file costs one data page plus one page for the
    // rewritten root.
    WriteText("a.txt", std::string(28, 'a'));
    ASSERT_EQ(Tool({"--device", "09", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "09", "put", "a.txt", "A.0"}).status, 0);  // page 1, root moved to page 2
    Reload();
    // Index 1 is the 4-page device, the second line of kEpromBus. This snapshot already contains
    // A.0 and must be unchanged after both refused runs.
    std::vector<uint8_t> before = All(1);
    MxSimUnload(kSimType, kSimNumber);
    // Page 3 for the data and a new root page: one page short, which the
    // room for a new file already says (0 bytes), so no job is tried.
    Reload();
    std::string rom = Rom(1);
    MxSimUnload(kSimType, kSimNumber);
    // The dry run and the real run must give the same refusal, so a plan that cannot be carried
    // out is already turned down when it is only shown.
    const std::string refusal = "brellin: not enough free space on the device: B.0 needs 28 bytes, 0 bytes free (-10)\n"
                                "brellin: nothing programmed on " + rom + "\n";
    Result dry = Tool({"--device", "09", "put", "a.txt", "B.0", "--dry-run"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, refusal);
    Result run = Tool({"--device", "09", "put", "a.txt", "B.0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, refusal);
    Reload();
    EXPECT_EQ(All(1), before);

    // Any device of another kind on the bus stops every program job.
    Bus("device 0B 000000000001\ndevice 06 000000000002\n");
    Reload();
    // The bus file has just been replaced, so Rom(1) is now the 06 device and no longer the 4-page
    // EPROM.
    std::string nvram = Rom(1);
    MxSimUnload(kSimType, kSimNumber);
    // The job is aimed at the EPROM, yet the mere presence of the 06 device makes it fail; the
    // message has to name that other device and not the target.
    Result mixed = Tool({"--device", "0B", "format"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.err, "brellin: program job failed: a device on the bus is not an EPROM device: " + nvram +
                             " (-23)\nbrellin: programmed before the failure: nothing\n");
    Result refused = Tool({"--device", "06", "format", "--dry-run"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--dry-run works on EPROM devices only"), std::string::npos);
}

TEST_F(JobTest, AddOnlyFileGrowsAndIsClosedOff) {
    Bus(kEpromBus);
    WriteText("one.txt", "first entry\n");
    // The first entry takes 12 of the 28 bytes of its page and leaves 16. These 47 bytes fill
    // those and spill over 31 more, which makes the file 59 bytes on 3 pages.
    WriteText("two.txt", "second entry, longer than the rest of the page\n");
    ASSERT_EQ(Tool({"--device", "0B", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0B", "append", "LOG", "one.txt"}).status, 0);  // extension 100 by default
    // The full name in lower case must reach the file that the first append created as LOG, or two
    // files would result and the joined text below would not match.
    ASSERT_EQ(Tool({"--device", "0B", "append", "log.100", "two.txt"}).status, 0);
    std::string both = "first entry\nsecond entry, longer than the rest of the page\n";
    EXPECT_EQ(Tool({"--device", "0B", "cat", "LOG.100"}).raw, both);
    EXPECT_EQ(Tool({"--device", "0B", "check"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0B", "close-add", "LOG"}).status, 0);
    Result dir = Tool({"--device", "0B", "dir"});
    char line[64];
    std::snprintf(line, sizeof line, "LOG.100   -    3 pages %6d bytes", int(both.size()));
    EXPECT_NE(dir.out.find(line), std::string::npos) << dir.out;
    // Closing is final for adding: the append that worked before is now refused and programs
    // nothing. The message gives the full name LOG.100 although only LOG was typed.
    Result closed = Tool({"--device", "0B", "append", "LOG", "one.txt"});
    EXPECT_EQ(closed.status, 1);
    Reload();
    EXPECT_EQ(closed.err, "brellin: not an add-only file open for adding: LOG.100 (-24)\nbrellin: nothing programmed on " +
                              Rom(0) + "\n");
}

}  // namespace
