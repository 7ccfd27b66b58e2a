// The second round of the tool: each fault found on a fresh home folder with
// the test that shows it, the copies, moves and removals of several files
// and whole trees, the overwrite rules, the bus verbs, --json on every data
// verb (checked to be well-formed, with one key name per fact) and a table
// of every new option and refusal.
#include "fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

namespace {

using namespace tool_test;

const char *kNvramBus =
    "device 06 000000000001\n"   // 16 pages, bitmap in the root entry
    "device 0C 000000000002\n"   // 256 pages, bitmap file
    "device 1D 000000000003\n";  // 16 pages, memory type 6 (one-page files of extension 101)

const char *kEpromBus =
    "device 0B 000000000001\n"   // 64 pages, type 3
    "device 09 000000000002\n";  // 4 pages, type 2

std::string Bytes(size_t n, char c = 'x') { return std::string(n, c); }

size_t Count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// --------------------------------------------------------------- JSON check

// A strict reader of one JSON value: true when text is exactly one
// well-formed value; keys receives every object key met.
class JsonReader {
public:
    JsonReader(const std::string &text, std::vector<std::string> *keys) : t_(text), keys_(keys) {}
    bool Whole() {
        Space();
        if (!Value()) return false;
        Space();
        return i_ == t_.size();
    }

private:
    const std::string &t_;
    std::vector<std::string> *keys_;
    size_t i_ = 0;
    void Space() {
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_])) ++i_;
    }
    bool Eat(char c) {
        Space();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool String(std::string *out) {
        if (!Eat('"')) return false;
        for (; i_ < t_.size(); ++i_) {
            char c = t_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (++i_ >= t_.size() || !std::strchr("\"\\/bfnrtu", t_[i_])) return false;
                if (t_[i_] == 'u') i_ += 4;
                continue;
            }
            if (out) *out += c;
        }
        return false;
    }
    bool Value() {
        Space();
        if (i_ >= t_.size()) return false;
        char c = t_[i_];
        if (c == '"') return String(nullptr);
        if (c == '{') {
            ++i_;
            if (Eat('}')) return true;
            do {
                std::string key;
                Space();
                if (!String(&key) || !Eat(':') || !Value()) return false;
                keys_->push_back(key);
            } while (Eat(','));
            return Eat('}');
        }
        if (c == '[') {
            ++i_;
            if (Eat(']')) return true;
            do {
                if (!Value()) return false;
            } while (Eat(','));
            return Eat(']');
        }
        for (const char *word : {"true", "false", "null"})
            if (t_.compare(i_, std::strlen(word), word) == 0) {
                i_ += std::strlen(word);
                return true;
            }
        size_t start = i_;
        if (t_[i_] == '-') ++i_;
        while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        return i_ > start;
    }
};

// ------------------------------------------------------------------ faults

// Fault 1: the refusal of a file larger than the device names its real size.
TEST_F(ToolTest, LargeFileRefusalNamesItsRealSize) {
    Bus(kNvramBus);
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    for (size_t size : {40000u, 65536u, 200000u}) {
        WriteText("big.bin", Bytes(size));
        Result r = Tool({"--device", "06", "put", "big.bin", "BIG.0"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "brellin: not enough free space on the device: BIG.0 needs " + std::to_string(size) +
                             " bytes, 420 bytes free (-10)\n");
    }
}

// Fault 2: a directory whose entry names page 0 (or an ancestor's first
// page) is named and not entered; tree exits with 2, as check does.
TEST_F(ToolTest, TreeNamesADirectoryThatLoopsAndExitsTwo) {
    Bus(kNvramBus);
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "A"}).status, 0);    // page 1
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "A/B"}).status, 0);  // page 2, entry in page 1
    Reload();
    std::vector<uint8_t> root = Packet(0, 0);
    ASSERT_EQ(root.size(), size_t(1 + 7 + 7));
    std::vector<uint8_t> a = Packet(0, 1);
    ASSERT_EQ(a.size(), size_t(1 + 7 + 7));
    a[7 + 5] = 1;  // B starts where A does: a loop through A
    PutPacket(0, 1, a);
    MxSimUnload(kSimType, kSimNumber);
    Result loop = Tool({"--device", "06", "tree"});
    EXPECT_EQ(loop.status, 2);
    EXPECT_EQ(Lines(loop.out), (std::vector<std::string>{"/", "`-- A/", "    `-- B/ (the directory loops back to /A (page 1))"}))
        << loop.out;
    EXPECT_EQ(loop.err, "brellin: /A/B: the directory loops back to /A (page 1)\n");

    Reload();
    root[7 + 5] = 0;  // A's entry names page 0, the root's own
    PutPacket(0, 0, root);
    MxSimUnload(kSimType, kSimNumber);
    Result zero = Tool({"--device", "06", "tree", "--json"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.out.find("\"problems\": [\"/A: the directory loops back to / (page 0)\"]"), std::string::npos) << zero.out;
    EXPECT_EQ(Tool({"--device", "06", "check"}).status, 2);
}

// Fault 4: "-" is standard input or output wherever a host file is named.
TEST_F(ToolTest, DashIsStandardInputAndOutput) {
    Bus(kNvramBus);
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    Result put = ToolWithInput({"--device", "06", "put", "-", "IN.0"}, "from standard input");
    ASSERT_EQ(put.status, 0) << put.err;
    Result get = Tool({"--device", "06", "get", "IN.0", "-"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.raw, "from standard input");
    Result append = ToolWithInput({"--device", "06", "put", "-"}, "x");
    EXPECT_EQ(append.status, 1);
    EXPECT_EQ(append.err, "brellin: put - (standard input) needs the device file name to write\n");
    EXPECT_FALSE(std::filesystem::exists("-"));
}

// Fault 5: a host file put to a directory's name goes into the directory.
TEST_F(ToolTest, PutToADirectoryNamePutsIntoIt) {
    Bus(kNvramBus);
    WriteText("notes.txt", "into the directory");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "A"}).status, 0);
    Result r = Tool({"--device", "06", "put", "notes.txt", "A"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tool({"--device", "06", "cat", "A/NOTE.0"}).raw, "into the directory");
    EXPECT_EQ(Lines(Tool({"--device", "06", "tree"}).out),
              (std::vector<std::string>{"/", "`-- A/", "    `-- NOTE.0 (18 bytes)"}));
}

// Fault 6: info, dir and put give the same free space, and it is exact: a
// file of that many bytes fits, one byte more does not. The entry's own
// directory page counts (a full directory needs a new one), and on EPROM
// devices the page the program job moves the directory page to.
TEST_F(ToolTest, EveryFreeSpaceNumberIsTheSameAndExact) {
    Bus(kNvramBus);
    WriteText("a", "a");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    struct Step {
        const char *file;  // put before the numbers are read
        int free_bytes;
    } steps[] = {{"A.0", 392}, {"B.0", 364}, {"C.0", 308}};  // the fourth entry needs a directory page
    for (const Step &s : steps) {
        ASSERT_EQ(Tool({"--device", "06", "put", "a", s.file}).status, 0);
        std::string n = std::to_string(s.free_bytes);
        EXPECT_EQ(LineAfter(Tool({"--device", "06", "info"}).out, "free         ").substr(0, n.size() + 6), n + " bytes");
        EXPECT_NE(Tool({"--device", "06", "dir"}).out.find("; " + n + " bytes free\n"), std::string::npos);
        EXPECT_NE(Tool({"--device", "06", "dir", "--json"}).out.find("\"free_bytes\": " + n + "}"), std::string::npos);
    }
    WriteText("fits", Bytes(308));
    WriteText("over", Bytes(309));
    Result over = Tool({"--device", "06", "put", "over", "F.0"});
    EXPECT_EQ(over.err, "brellin: not enough free space on the device: F.0 needs 309 bytes, 308 bytes free (-10)\n");
    ASSERT_EQ(Tool({"--device", "06", "put", "fits", "F.0"}).status, 0);
    EXPECT_NE(Tool({"--device", "06", "dir"}).out.find("; 0 bytes free\n"), std::string::npos);

    // The 4-page EPROM device: 3 free pages, one of them for the root page
    // the job moves, so 56 bytes; a 56-byte file fits, after it nothing does.
    Bus(kEpromBus);
    ASSERT_EQ(Tool({"--device", "09", "format"}).status, 0);
    EXPECT_NE(Tool({"--device", "09", "dir"}).out.find("; 56 bytes free\n"), std::string::npos);
    WriteText("eprom", Bytes(56));
    Result fits = Tool({"--device", "09", "put", "eprom", "E.0"});
    ASSERT_EQ(fits.status, 0) << fits.err;
    EXPECT_NE(Tool({"--device", "09", "dir"}).out.find("; 0 bytes free\n"), std::string::npos);
    Result refused = Tool({"--device", "09", "put", "a", "F.0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(Lines(refused.err)[0], "brellin: not enough free space on the device: F.0 needs 1 byte, 0 bytes free (-10)");
    EXPECT_EQ(Tool({"--device", "09", "check"}).status, 0);
}

// Fault 7: a directory named where a file is wanted is said to be one, and
// ren renames directories (with what is in them).
TEST_F(ToolTest, ADirectoryNamedAsAFileIsSaidToBeOne) {
    Bus(kNvramBus);
    WriteText("f", "inside");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "A"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "put", "f", "A/F.3"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "attrib", "+r", "A/F.3"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"cat", "A"}, "A is a directory"},
        {{"get", "A"}, "A is a directory (get -r copies it)"},
        {{"rm", "A"}, "A is a directory (rmdir removes an empty one, rm -r a whole tree)"},
    };
    for (const Case &c : cases) {
        Result r = On("06", c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, "brellin: " + c.err + "\n");
    }
    Result ren = Tool({"--device", "06", "ren", "A", "B2"});
    ASSERT_EQ(ren.status, 0) << ren.err;
    EXPECT_EQ(Lines(Tool({"--device", "06", "tree"}).out), (std::vector<std::string>{"/", "`-- B2/", "    `-- F.3 (6 bytes)"}));
    EXPECT_EQ(Tool({"--device", "06", "attrib", "B2/F.3"}).out, "r B2/F.3\n");  // the attribute goes along
    EXPECT_EQ(Tool({"--device", "06", "check"}).status, 0);
    Result file = Tool({"--device", "06", "ren", "B2", "C.1"});
    EXPECT_EQ(file.err, "brellin: a directory name has no extension: C.1\n");
}

// Fault 8: each extension refused says which rule refuses it.
TEST_F(ToolTest, EveryExtensionRefusalNamesItsRule) {
    Bus(kNvramBus);
    WriteText("f", "f");
    WriteText("long", Bytes(29));
    for (const char *d : {"06", "1D"}) ASSERT_EQ(Tool({"--device", d, "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "put", "f", "F.0"}).status, 0);
    struct Case {
        const char *device;
        std::vector<std::string> args;
        std::string err;  // empty: allowed
    } cases[] = {
        {"06", {"put", "f", "X.99"}, ""},
        {"06", {"put", "f", "X.100"}, "cannot put X.100: extension 100 is for add-only files, which only EPROM devices hold"},
        {"06", {"put", "f", "X.101"}, "cannot put X.101: extension 101 is for one-page files on NVRAM with counters (memory type 6) only"},
        {"06", {"put", "f", "X.102"},
         "cannot put X.102: extension 102 is for one-page files on authentication memory (memory type 10) only"},
        {"06", {"put", "f", "X.120"},
         "cannot put X.120: extensions 103 to 126 cannot be given to files (0-99 files, 100 add-only, 101 and 102 one-page files)"},
        {"06", {"put", "f", "X.127"}, "cannot put X.127: extension 127 marks a directory (use mkdir)"},
        {"06", {"ren", "F.0", "G.101"}, "cannot rename F.0: a file can be renamed to extensions 0 to 100 only, not 101"},
        {"06", {"ren", "F.0", "G.100"}, "cannot rename F.0: extension 100 is for add-only files, which only EPROM devices hold"},
        {"06", {"append", "LOG"}, "cannot use LOG.100: extension 100 is for add-only files, which only EPROM devices hold"},
        {"1D", {"put", "f", "X.101"}, ""},
        {"1D", {"put", "long", "Y.101"}, "not enough free space on the device: Y.101 is a one-page file of at most 28 bytes, not 29 (-10)"},
    };
    for (const Case &c : cases) {
        Result r = On(c.device, c.args);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.args[2];
        EXPECT_EQ(r.err, c.err.empty() ? "" : "brellin: " + c.err + "\n");
    }
    EXPECT_EQ(Tool({"--device", "1D", "cat", "X.101"}).raw, "f");
    Result help = Tool({"help"});
    EXPECT_NE(help.out.find("Extensions: 0-99 files; 100 add-only files (EPROM devices, made with append); 101 one-page"),
              std::string::npos);

    Bus(kEpromBus);
    ASSERT_EQ(Tool({"--device", "0B", "format"}).status, 0);
    Result add = Tool({"--device", "0B", "put", "f", "X.100"});
    Reload();
    EXPECT_EQ(add.err, "brellin: cannot put X.100: extension 100 is for add-only files: they are made and grown with append\n"
                       "brellin: nothing programmed on " + Rom(0) + "\n");
}

// Fault 9: pages an EPROM device can never free again are retired, not lost
// or damage: check stays clean (exit 0) and names them apart.
TEST_F(ToolTest, RetiredEpromPagesAreNoDamage) {
    Bus(kEpromBus);
    WriteText("f", Bytes(40));
    ASSERT_EQ(Tool({"--device", "0B", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0B", "put", "f", "F.0"}).status, 0);  // pages 1-2, root to page 3
    ASSERT_EQ(Tool({"--device", "0B", "rm", "F.0"}).status, 0);        // root to page 4
    Result check = Tool({"--device", "0B", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
    Reload();
    // Pages 1 and 2 held the file; page 3 held the root before page 4 and
    // still redirects page 0's readers there, so it is in use.
    EXPECT_EQ(Lines(check.out), (std::vector<std::string>{
                                    "retired pages (programmed, reached by nothing any more, never free again): 1 2",
                                    Rom(0) + ": no inconsistencies, no lost pages, 2 retired pages"}));
    Result json = Tool({"--device", "0B", "check", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"lost_pages\": [], \"retired_pages\": [1, 2], \"problems\": []"), std::string::npos) << json.out;
    EXPECT_EQ(LineAfter(Tool({"--device", "0B", "info"}).out, "pages        "), "5 used, 59 free, 0 lost, 2 retired");
    Result map = Tool({"--device", "0B", "map"});
    EXPECT_EQ(LineAfter(map.out, "   0 ").substr(0, 10), " > x x > /") << map.out;
}

// Fault 12: with both streams in one file the program job's plan comes
// before the failure that follows it.
TEST_F(ToolTest, PlanAndFailureKeepTheirOrderInOneStream) {
    Bus("device 0B 000000000001\ndevice 06 000000000002\n");
    Launch launch;
    launch.args = {"--port", "1:0", "--device", "0B", "format"};
    launch.out = launch.err = "both.txt";
    EXPECT_EQ(RunLaunch(launch), 1);
    std::vector<std::string> lines = Lines(Unix(ReadText("both.txt")));
    Reload();
    ASSERT_EQ(lines.size(), 6u) << ReadText("both.txt");
    EXPECT_EQ(lines[0], "program job on " + Rom(0) + ":");
    EXPECT_EQ(lines[2], "to program: written 0; redirected none");
    EXPECT_EQ(lines[4], "brellin: program job failed: a device on the bus is not an EPROM device: " + Rom(1) + " (-23)");
}

// A job whose plan fails at its very first page (no step can be planned) is
// still tried and its failure reported, never taken for an empty job.
TEST_F(ToolTest, JobThatFailsAtItsFirstPageIsReportedAsFailed) {
    Bus(kEpromBus);
    ASSERT_EQ(Tool({"--device", "0B", "format"}).status, 0);
    Reload();
    for (int page = 0; page < 64; ++page)
        ASSERT_EQ(MxSimLockPage(kSimType, kSimNumber, 0, page, MXSIM_LOCK_PAGE | MXSIM_LOCK_REDIRECTION), MXSIM_OK);
    ASSERT_EQ(MxSimSave(kSimType, kSimNumber), MXSIM_OK);
    MxSimUnload(kSimType, kSimNumber);
    WriteText("f", "x");
    Result put = Tool({"--device", "0B", "put", "f", "X.0"});
    EXPECT_EQ(put.status, 1) << put.out << put.err;
    EXPECT_NE(put.out.find("the job cannot be carried out"), std::string::npos) << put.out;
    EXPECT_NE(put.err.find("program job failed"), std::string::npos) << put.err;
    EXPECT_NE(put.err.find("(-22)"), std::string::npos) << put.err;
    EXPECT_NE(Tool({"--device", "0B", "cat", "X.0"}).status, 0);
}

// --------------------------------------------------------- copies and moves

TEST_F(ToolTest, SeveralFilesWildcardsAndWholeTrees) {
    Bus(kNvramBus);
    std::filesystem::create_directories("src/sub");
    WriteText("src/a.txt", "alpha");
    WriteText("src/sub/b.txt", "beta");
    WriteText("log1.0", "one");
    WriteText("log2.0", "two");
    ASSERT_EQ(Tool({"--device", "0C", "format"}).status, 0);
    Result several = Tool({"--device", "0C", "put", "log1.0", "log2.0", "LOGS/"});  // LOGS/ is made
    ASSERT_EQ(several.status, 0) << several.err;
    EXPECT_EQ(several.err, "");  // no progress line when standard error is no terminal
    ASSERT_EQ(Tool({"--device", "0C", "put", "-r", "src"}).status, 0);
    EXPECT_EQ(Lines(Tool({"--device", "0C", "tree"}).out),
              (std::vector<std::string>{"/", "|-- LOGS/", "|   |-- LOG1.0 (3 bytes)", "|   `-- LOG2.0 (3 bytes)", "`-- SRC/",
                                        "    |-- A.0 (5 bytes)", "    `-- SUB/", "        `-- B.0 (4 bytes)"}));
    Result get = Tool({"--device", "0C", "get", "LOGS/LOG*", "out/"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(ReadText("out/LOG2.0"), "two");
    ASSERT_EQ(Tool({"--device", "0C", "get", "-r", "SRC", "copy"}).status, 0);
    EXPECT_EQ(ReadText("copy/SUB/B.0"), "beta");
    Result none = Tool({"--device", "0C", "rm", "LOGS/X*"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "brellin: no match: LOGS/X*\n");
    EXPECT_EQ(Tool({"--device", "0C", "rm", "-f", "LOGS/X*", "NONE.0"}).status, 0);
    // One of two fails: exit status 2.
    Result partial = Tool({"--device", "0C", "rm", "LOGS/LOG1.0", "LOGS/NONE.0"});
    EXPECT_EQ(partial.status, 2);
    EXPECT_EQ(partial.err, "brellin: not found: LOGS/NONE.0 (-6)\n");
    ASSERT_EQ(Tool({"--device", "0C", "mv", "LOGS/LOG2.0", "SRC/SUB"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0C", "mv", "SRC/SUB", "LOGS"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0C", "rm", "-r", "SRC"}).status, 0);
    EXPECT_EQ(Lines(Tool({"--device", "0C", "tree"}).out),
              (std::vector<std::string>{"/", "`-- LOGS/", "    `-- SUB/", "        |-- B.0 (4 bytes)", "        `-- LOG2.0 (3 bytes)"}));
    Result check = Tool({"--device", "0C", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
    // The root, the two pages of the bitmap file, LOGS, SUB, B.0 and LOG2.0.
    EXPECT_EQ(LineAfter(Tool({"--device", "0C", "info"}).out, "pages        "), "7 used, 249 free, 0 lost");
}

TEST_F(ToolTest, NothingIsReplacedUnlessForced) {
    Bus(kNvramBus);
    WriteText("new.txt", "new content");
    WriteText("old.txt", "old");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "put", "old.txt", "F.0"}).status, 0);
    Result refused = Tool({"--device", "06", "put", "new.txt", "F.0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "brellin: already exists: F.0 (-7); put -f replaces it\n");
    EXPECT_EQ(Tool({"--device", "06", "put", "-n", "new.txt", "F.0"}).status, 0);
    EXPECT_EQ(Tool({"--device", "06", "cat", "F.0"}).raw, "old");
    EXPECT_EQ(Tool({"--device", "06", "put", "-f", "new.txt", "F.0"}).status, 0);
    EXPECT_EQ(Tool({"--device", "06", "cat", "F.0"}).raw, "new content");

    WriteText("here.txt", "host");
    Result get = Tool({"--device", "06", "get", "F.0", "here.txt"});
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(get.err, "brellin: here.txt exists; get -f replaces it\n");
    EXPECT_EQ(Tool({"--device", "06", "get", "-n", "F.0", "here.txt"}).status, 0);
    EXPECT_EQ(ReadText("here.txt"), "host");
    EXPECT_EQ(Tool({"--device", "06", "get", "-f", "F.0", "here.txt"}).status, 0);
    EXPECT_EQ(ReadText("here.txt"), "new content");

    // On an EPROM device the replacement is one program job: delete and create.
    Bus(kEpromBus);
    ASSERT_EQ(Tool({"--device", "0B", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0B", "put", "old.txt", "F.0"}).status, 0);
    Result eprom = Tool({"--device", "0B", "put", "-f", "new.txt", "F.0"});
    ASSERT_EQ(eprom.status, 0) << eprom.err;
    EXPECT_EQ(Count(eprom.out, "program job on "), 1u) << eprom.out;  // one job
    EXPECT_EQ(Count(eprom.out, "programmed: "), 1u) << eprom.out;
    EXPECT_EQ(Tool({"--device", "0B", "cat", "F.0"}).raw, "new content");
    EXPECT_EQ(Tool({"--device", "0B", "check"}).status, 0);
}

#if !defined(_WIN32)
// On a terminal a copy of several files shows its progress on standard
// error (files and bytes so far) and clears the line at the end; piped, it
// stays silent (the other tests). script(1) gives the tool a terminal.
TEST_F(ToolTest, ProgressOfSeveralFilesOnATerminal) {
    if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to give the tool a terminal";
    Bus(kNvramBus);
    WriteText("a", Bytes(30));
    WriteText("b", Bytes(50));
    ASSERT_EQ(Tool({"--device", "0C", "format"}).status, 0);
    std::string command = "script -q -e -c '" + ProgramFolder() + "/brellin --port 1:0 --device 0C put a b D/' /dev/null >tty.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string tty = ReadText("tty.txt");
    EXPECT_NE(tty.find("\rcopied 1 file, 30 bytes \rcopied 2 files, 80 bytes \r"), std::string::npos) << tty;
    EXPECT_EQ(Tool({"--device", "0C", "cat", "D/B.0"}).raw, Bytes(50));
}
#endif

// A name read from a device decides no path on the host: what is not a name
// character becomes '_', and names Windows keeps for devices get a mark.
TEST_F(ToolTest, HostNamesFromADeviceStayInTheTargetFolder) {
    Bus(kNvramBus);
    WriteText("f", "payload");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "D"}).status, 0);                // page 1
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "D/SUB"}).status, 0);            // page 2
    ASSERT_EQ(Tool({"--device", "06", "put", "f", "D/CON.1"}).status, 0);
    Reload();
    std::vector<uint8_t> d = Packet(0, 1);  // D's page: control entry, SUB, CON.1
    ASSERT_EQ(d.size(), size_t(1 + 7 + 7 + 7));
    std::memcpy(d.data() + 7, "../\\", 4);  // SUB becomes the directory "../\"
    PutPacket(0, 1, d);
    MxSimUnload(kSimType, kSimNumber);
    std::filesystem::create_directories("target");
    Result r = Tool({"--device", "06", "get", "-r", "D", "target"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brellin: D/../\\: its name holds characters no name may have; not copied\n");
    std::vector<std::string> made;
    for (const auto &e : std::filesystem::recursive_directory_iterator("target"))
        made.push_back(e.path().lexically_relative("target").generic_string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"D", "D/_CON.1"}));
    EXPECT_EQ(ReadText("target/D/_CON.1"), "payload");
}

// ----------------------------------------------------------------- bus verbs

TEST_F(ToolTest, BusFilesWithoutWritingThemByHand) {
    std::filesystem::remove(bus_file);
    Result made = Tool({"bus", "new", "0C", "06:00000000ABCD"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(Lines(made.out)[0], "bus file of port 1:0: " + bus_file);
    EXPECT_NE(made.out.find("device 0C 005A0E000020 "), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("device 06 00000000ABCD "), std::string::npos) << made.out;
    Result again = Tool({"bus", "new", "01"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "brellin: port 1:0 has a bus file already: " + bus_file + " (bus new -f replaces it, bus rm removes it)\n");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    EXPECT_NE(Tool({"bus", "show"}).out.find("data 0000 08 AA 00 80 01"), std::string::npos);
    Result reset = Tool({"bus", "reset"});
    ASSERT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(Tool({"bus", "show"}).out.find("data "), std::string::npos);
    EXPECT_EQ(Lines(Tool({"devices"}).out).size(), 3u);
    ASSERT_EQ(Tool({"bus", "rm"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(bus_file));
    EXPECT_EQ(Tool({"bus", "show"}).out, "port 1:0 has no bus file (" + bus_file + "); the next command on it makes the default bus\n");
    Result first = Tool({"devices"});
    EXPECT_EQ(first.err, "brellin: port 1:0 had no bus file: made the default bus in " + bus_file + "\n");
    EXPECT_EQ(Tool({"devices"}).err, "");  // said once
    Result other = Tool({"--port", "9:0", "bus", "show"}, false);
    EXPECT_EQ(other.err, "brellin: bus works on simulated buses (port type 1), not on port 9:0\n");
}

// ------------------------------------------------------------------- JSON

// Every data verb's --json output is one well-formed value, and a fact has
// one key name across the verbs: "rom" for a ROM number, never "device".
TEST_F(ToolTest, JsonOfEveryDataVerbIsWellFormedWithOneKeyPerFact) {
    Bus(kNvramBus);
    WriteText("f", "content \"quoted\" \\ and more");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "D"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "put", "f", "D/F.1"}).status, 0);
    const std::vector<std::vector<std::string>> verbs = {{"devices"}, {"info"}, {"dir"}, {"dir", "D"},
                                                         {"tree"},    {"map"},  {"check"}};
    for (const std::vector<std::string> &v : verbs) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), v.begin(), v.end());
        Result r = On("06", args);
        EXPECT_EQ(r.status, 0) << v[0] << r.err;
        std::vector<std::string> keys;
        EXPECT_TRUE(JsonReader(r.out, &keys).Whole()) << v[0] << ":\n" << r.out;
        EXPECT_NE(std::find(keys.begin(), keys.end(), "rom"), keys.end()) << v[0];
        EXPECT_EQ(std::find(keys.begin(), keys.end(), "device"), keys.end()) << v[0];
        EXPECT_EQ(r.out.find("\".\""), std::string::npos) << v[0];  // no . or .. entries
    }
}

// ------------------------------------------------------ options and refusals

TEST_F(ToolTest, EveryNewOptionAndRefusal) {
    Bus(kNvramBus);
    WriteText("a.txt", "a");
    WriteText("b.txt", "b");
    std::filesystem::create_directories("folder");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "mkdir", "D", "E"}).status, 0);
    ASSERT_EQ(Tool({"--device", "06", "put", "a.txt", "b.txt", "D"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"put", "-x", "a.txt"}, 1,
         "unknown option -x for put (see brellin help put; a name that begins with - is given after --)\n"
         "usage: brellin put [-r] [-f|-n] HOSTFILE... [FILE|DIR] [--dry-run]"},
        {{"put", "-fn", "a.txt"}, 1, "-f (replace) and -n (skip) exclude each other\nusage: brellin put [-r] [-f|-n] HOSTFILE... [FILE|DIR] [--dry-run]"},
        {{"put", "folder"}, 1, "folder is a folder (put -r copies it with everything in it)"},
        {{"put", "a.txt", "b.txt", "X.0"}, 1, "the destination X.0 is not a directory; several files go into a directory"},
        {{"get", "D/*", "a.txt"}, 1, "the destination a.txt is not a folder; several files go into a folder"},
        {{"get", "D/*", "-"}, 1, "get ... - writes one file to standard output"},
        {{"mv", "D", "D/X"}, 1, "cannot move D into itself (D/X)"},
        {{"mv", "D/A.0", "D/B.0"}, 1, "already exists: D/B.0 (-7); mv -f replaces it"},
        {{"mv", "D/A.0", "D/A.0"}, 1, "D/A.0 and D/A.0 are the same"},
        {{"mv", "D/*", "NOTD.0"}, 1, "the destination NOTD.0 is not a directory; several entries go into a directory"},
        {{"mv", "D/A.0", "NODI/"}, 1, "directory not found: /NODI (-18)"},
        {{"ren", "D/A.0", "E/A.0"}, 1, "the new name is a name in the same directory, without a path (mv moves): E/A.0"},
        {{"--wait", "x", "devices"}, 1, "--wait needs a number of seconds from 0 to 86400"},
        {{"--port", "1:0", "dir", "--dry-run"}, 0, ""},
        {{"bus", "frob"}, 1, "bus does new, show, reset or rm, not frob\nusage: brellin bus new [-f] FAMILY[:SERIAL]... | bus show | bus reset | bus rm"},
        {{"bus", "new", "0C0"}, 1, "bad device \"0C0\": a family code of 2 hex digits, then :SERIAL (up to 12 hex digits) if wanted"},
        {{"attrib", "-x", "D"}, 1, "attrib takes +r or -r, not -x\nusage: brellin attrib [+r|-r] FILE... [--dry-run]"},
        {{"cat"}, 1, "too few arguments for cat\nusage: brellin cat FILE..."},
        {{"mv", "-n", "D/A.0", "D/B.0"}, 0, ""},
        {{"mv", "-f", "D/A.0", "D/B.0"}, 0, ""},
        {{"--quiet", "rm", "D/NONE.0"}, 1, "not found: D/NONE.0 (-6)"},
    };
    for (const Case &c : cases) {
        Result r = On("06", c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err.empty() ? "" : "brellin: " + c.err + "\n") << c.args[0] << " " << c.args[1];
    }
    EXPECT_EQ(Tool({"--device", "06", "cat", "D/B.0"}).raw, "a");  // the -f move replaced B.0 with A.0

    Result verbose = Tool({"--device", "06", "--verbose", "cat", "D/B.0"});
    EXPECT_EQ(verbose.raw, "a");
    EXPECT_NE(verbose.err.find("brellin: VXExtendedStartSession(0, 1, *) = "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("brellin: VXOpenFile("), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find(", B.0) = 0\n"), std::string::npos) << verbose.err;

    Bus(kEpromBus);
    Result quiet = Tool({"--device", "0B", "--quiet", "format"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    Result loud = Tool({"--device", "0B", "--quiet", "--dry-run", "mkdir", "X"});
    EXPECT_NE(loud.out.find("dry run: nothing programmed"), std::string::npos);  // a dry run shows its plan even so
}

}  // namespace
