// The tool's documentation as a user meets it. Every example of
// docs/brellin-tool.md (each "$ " line of its console blocks) runs as
// written, in order, on a fresh home folder without any bus file, and what it
// prints (standard output and error in one stream) must be what the page
// shows; "..." on a line of its own stands for any lines, within a line for
// any text. The examples use brellin and, to make host files, printf with a
// redirection or a pipe; the runner does these itself, so that the same
// examples run on Linux and under Wine.
//
// The manual page docs/brellin.1 must name the verbs of brellin help with
// the same usage lines.
//
// BRELLIN_DOCS_PRINT=1 prints what each example printed instead of comparing.
#include "harness.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace tool_test;
namespace fs = std::filesystem;

const std::string kSource = BRELLIN_SOURCE_DIR;

struct Example {
    int line;                           // in the page, for messages
    std::string command;
    std::vector<std::string> expected;  // the lines the page shows after it
};

std::vector<Example> ReadExamples(const std::string &page) {
    std::vector<Example> examples;
    bool console = false;
    int number = 0;
    for (const std::string &line : Lines(page)) {
        ++number;
        if (line.compare(0, 3, "```") == 0) {
            console = !console && line == "```console";
            continue;
        }
        if (!console) continue;
        if (line.compare(0, 2, "$ ") == 0)
            examples.push_back(Example{number, line.substr(2), {}});
        else if (!examples.empty())
            examples.back().expected.push_back(line);
    }
    return examples;
}

// Shell words: single quotes keep everything, double quotes and backslashes
// as the shell has them, and the operators > and | on their own.
std::vector<std::string> Words(const std::string &command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == ' ') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\'') {
            size_t end = command.find('\'', i + 1);
            word += command.substr(i + 1, end - i - 1);
            i = end;
            in_word = true;
        } else if (c == '"') {
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                if (command[i] == '\\' && i + 1 < command.size() && std::strchr("\"\\$`", command[i + 1])) ++i;
                word += command[i];
            }
            in_word = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

// printf's format with its escapes (\n, \t, \\) and no arguments.
std::string Printf(const std::string &format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '\\' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        char e = format[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return out;
}

// Runs one example; its output, or a description of why it cannot run.
std::string RunExample(const std::string &command) {
    std::vector<std::string> words = Words(command);
    std::string input;
    bool piped = false;
    if (!words.empty() && words[0] == "printf") {
        if (words.size() == 4 && words[2] == ">") {
            WriteText(words[3], Printf(words[1]));
            return "";
        }
        if (words.size() < 4 || words[2] != "|") return "<only printf FORMAT > FILE and printf FORMAT | brellin ... run>";
        input = Printf(words[1]);
        words.erase(words.begin(), words.begin() + 3);
        piped = true;
    }
    if (words.empty() || words[0] != "brellin") return "<not a brellin command>";
    Launch launch;
    launch.args.assign(words.begin() + 1, words.end());
    launch.out = launch.err = "example.txt";
    if (piped) {
        WriteText("input.txt", input);
        launch.in = "input.txt";
    }
    RunLaunch(launch);
    return Unix(ReadText("example.txt"));
}

// A line of the page against a line printed: "..." within it is any text.
bool LineMatches(const std::string &shown, const std::string &printed) {
    size_t gap = shown.find("...");
    if (gap == std::string::npos) return shown == printed;
    std::string head = shown.substr(0, gap), tail = shown.substr(gap + 3);
    if (printed.compare(0, head.size(), head) != 0 || printed.size() < head.size() + tail.size()) return false;
    std::string rest = printed.substr(head.size());
    // The rest must hold the tail's own "..." gaps in order, ending with its end.
    for (size_t k = rest.size() - std::min(rest.size(), tail.size());; --k) {
        if (LineMatches(tail, rest.substr(k))) return true;
        if (k == 0) return false;
    }
}

bool Matches(const std::vector<std::string> &shown, size_t s, const std::vector<std::string> &printed, size_t p) {
    if (s == shown.size()) return p == printed.size();
    if (shown[s] == "..." || shown[s] == "  ...") {
        for (size_t k = p; k <= printed.size(); ++k)
            if (Matches(shown, s + 1, printed, k)) return true;
        return false;
    }
    return p < printed.size() && LineMatches(shown[s], printed[p]) && Matches(shown, s + 1, printed, p + 1);
}

class DocsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *scratch = std::getenv("BRELLIN_TEST_SCRATCH");
        ASSERT_NE(scratch, nullptr);
        folder_ = fs::path(scratch) / "docs";
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "files");
        fs::current_path(folder_ / "files");
        // A fresh home folder: no bus files, the simulator's default place.
        saved_bus_dir_ = Environment("MXSIM_BUS_DIR");
        SetEnvironment("MXSIM_BUS_DIR", nullptr);
        SetEnvironment("XDG_DATA_HOME", nullptr);
        SetEnvironment("HOME", (folder_ / "home").string().c_str());
        SetEnvironment("LOCALAPPDATA", (folder_ / "home").string().c_str());
    }
    void TearDown() override { SetEnvironment("MXSIM_BUS_DIR", saved_bus_dir_.c_str()); }

private:
    fs::path folder_;
    std::string saved_bus_dir_;
};

TEST_F(DocsTest, EveryExampleOfThePageRunsAsWritten) {
    std::vector<Example> examples = ReadExamples(ReadText(kSource + "/docs/brellin-tool.md"));
    ASSERT_GT(examples.size(), 40u);
    bool print = Environment("BRELLIN_DOCS_PRINT") == "1";
    for (const Example &e : examples) {
        std::string printed = RunExample(e.command);
        if (print) {
            std::printf("$ %s\n%s", e.command.c_str(), printed.c_str());
            continue;
        }
        EXPECT_TRUE(Matches(e.expected, 0, Lines(printed), 0))
            << "line " << e.line << ": $ " << e.command << "\nthe page shows:\n"
            << [&] {
                   std::string t;
                   for (const std::string &l : e.expected) t += l + "\n";
                   return t;
               }()
            << "the tool printed:\n"
            << printed;
    }
}

// The C program of the page is the one the package test builds.
TEST(Docs, TheProgramOfThePageIsTheOneThePackageTestBuilds) {
    std::string page = ReadText(kSource + "/docs/brellin-tool.md");
    size_t start = page.find("```c\n");
    ASSERT_NE(start, std::string::npos);
    start += 5;
    std::string program = page.substr(start, page.find("```", start) - start);
    EXPECT_EQ(program, ReadText(kSource + "/tests/tool/consumer/list_and_read.c"));
}

// ------------------------------------------------------------ manual page

// The usage lines of a manual page: every ".B brellin" line of its SYNOPSIS,
// with the roff escapes taken out.
std::vector<std::string> ManualUsages(const std::string &page) {
    std::vector<std::string> usages;
    bool synopsis = false;
    for (std::string line : Lines(page)) {
        if (line.compare(0, 3, ".SH") == 0) synopsis = line.find("SYNOPSIS") != std::string::npos;
        if (!synopsis || line.compare(0, 11, ".B brellin ") != 0) continue;
        std::string text;
        for (size_t i = 11; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                if (e == '-' || e == '\\' || e == '.') text += e;
                else if (e == 'f' && i + 1 < line.size()) ++i;  // \fB, \fI, \fR
                continue;
            }
            text += line[i];
        }
        usages.push_back(text);
    }
    return usages;
}

// The usage lines brellin help prints for its verbs (without the aliases).
std::vector<std::string> HelpUsages(const std::string &help) {
    std::vector<std::string> usages;
    bool verbs = false;
    for (const std::string &line : Lines(help)) {
        if (line == "verbs:") {
            verbs = true;
            continue;
        }
        if (!verbs || line.compare(0, 2, "  ") != 0) continue;
        std::string usage = line.substr(2);
        size_t note = std::min(usage.find("  (alias "), usage.find("  (not in this build)"));
        usages.push_back(usage.substr(0, note));
    }
    return usages;
}

TEST(Docs, TheManualPageNamesTheVerbsOfHelpWithTheirUsageLines) {
    fs::current_path(std::getenv("BRELLIN_TEST_SCRATCH") ? std::getenv("BRELLIN_TEST_SCRATCH") : ".");
    Result help = Tool({"help"}, false);
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> from_help = HelpUsages(help.out);
    ASSERT_GT(from_help.size(), 20u);
    std::string page = ReadText(kSource + "/docs/brellin.1");
    EXPECT_EQ(ManualUsages(page), from_help);
    // Each verb has its own entry in the page's VERBS section.
    std::string plain;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') continue;  // roff's \- is a -
        plain += page[i];
    }
    for (const std::string &usage : from_help) {
        std::string verb = usage.substr(0, usage.find(' '));
        EXPECT_NE(plain.find(".B " + verb + "\n"), std::string::npos) << verb;
    }
}

// The Windows build has no FUSE: its help lists the mount verb as not built,
// and the verb's own help says why.
TEST(Docs, HelpSaysWhetherTheMountVerbIsBuilt) {
    fs::current_path(std::getenv("BRELLIN_TEST_SCRATCH") ? std::getenv("BRELLIN_TEST_SCRATCH") : ".");
    Result help = Tool({"help"}, false);
    Result mount = Tool({"help", "mount"}, false);
#if defined(_WIN32)
    EXPECT_NE(help.out.find("  mount [--jobs] [-f] [-d] [-o OPTIONS] MOUNTPOINT  (not in this build)\n"), std::string::npos)
        << help.out;
    EXPECT_NE(mount.out.find("Not in this build"), std::string::npos) << mount.out;
#else
    EXPECT_EQ(help.out.find("not in this build"), std::string::npos) << help.out;
    EXPECT_EQ(mount.out.find("Not in this build"), std::string::npos) << mount.out;
#endif
}

}  // namespace
