// Process attach and detach, the debug log and the WinUSB check. Each test
// loads the library at run time after writing its settings and releases it
// at the end, so the library attaches and detaches once per test, as it
// does once per process.
#include "dynlib.h"
#include "test_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
// Checks what the library does when it is loaded and released, seen from outside through its
// exports, its log file, standard error and the settings it leaves behind. The fixture clears the
// settings and the old log, a test writes its settings, and only then does a Library object load
// the library, since the debug level and file are read at attach. Most checks on the log follow
// the end of that object's scope. Scratch files are shared by name, so tests must not run at the
// same time in one scratch directory.
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

using namespace brellin_test;
namespace fs = std::filesystem;

namespace {

const char *const kLibrary = BRELLIN_TEST_LIB("Brellin64");
const char *const kFullFile = BRELLIN_TEST_LIB("rec_full");
const char *const kNoAdapterFile = BRELLIN_TEST_LIB("rec_noadapter");
const char *const kMinFile = BRELLIN_TEST_LIB("rec_min");
// The file name matters here: the WinUSB check applies to this sub-driver and not to kMinFile
// under the same port type.
const char *const kUsbLikeFile = BRELLIN_TEST_LIB("vxusbrec");

// Creates the directory on each call, so callers can open files in it at once. Without the
// environment variable it is relative to the working directory.
std::string Scratch() {
    const char *dir = std::getenv("BRELLIN_TEST_SCRATCH");
    std::string s = dir ? dir : "scratch";
    fs::create_directories(s);
    return s;
}

// The log is a text file: on Windows its lines end in CR LF.
std::string ReadFile(const std::string &path) {
    // Binary mode keeps the bytes as written; the Windows branch below then drops only a CR that
    // stands before an LF, so a lone CR still shows up in a comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
#if defined(_WIN32)
    std::string lf;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    text = lf;
#endif
    return text;
}

// Standard error of the process (shared with the library's C runtime),
// redirected into a file while it lives.
class StderrCapture {
public:
    StderrCapture() : path_(Scratch() + "/stderr.txt") {
        // Text still buffered must go to the old target before the descriptor changes, or it would
        // land in the capture file.
        std::fflush(stderr);
        saved_ = dup(fileno(stderr));
        std::FILE *f = std::fopen(path_.c_str(), "w");
        // Replaces the descriptor rather than the stream, so output that the library writes
        // through its own use of stderr is caught too.
        dup2(fileno(f), fileno(stderr));
        // Closes only the extra descriptor; the copy made by dup2 keeps the file open.
        std::fclose(f);
    }
    // Puts standard error back and returns what was captured. There is no restoring destructor, so
    // call it once, after the library has been released if detach output matters.
    std::string Stop() {
        std::fflush(stderr);
        dup2(saved_, fileno(stderr));
        close(saved_);
        return ReadFile(path_);
    }

private:
    std::string path_;
    int saved_;
};

// The library, loaded for one test.
class Library {
public:
    Library() : lib_(LoadLib(kLibrary)) {}
    ~Library() {
        if (lib_) FreeLib(lib_);
    }
    // Check this before the calls below, which look up their export in lib_ each time.
    bool ok() const { return lib_ != nullptr; }
    int32_t StartSession(int16_t port) {
        return reinterpret_cast<int32_t (*)(int16_t)>(Sym(lib_, "VXStartSession"))(port);
    }
    int16_t ReadDefaultPort(int16_t *n, int16_t *t) {
        return reinterpret_cast<int16_t (*)(int16_t *, int16_t *)>(Sym(lib_, "VXReadDefaultPort"))(n, t);
    }
    int16_t DebugFileHandle(void **stream) {
        return reinterpret_cast<int16_t (*)(void **)>(Sym(lib_, "VXGetDebugFileHandle"))(stream);
    }
    void Release() {
        FreeLib(lib_);
        lib_ = nullptr;
    }

private:
    void *lib_;
};

// Gives each test empty settings and its own log file, named after the test. Clearing again in
// TearDown keeps a test's settings from reaching whatever loads the library next.
class Attach : public ::testing::Test {
protected:
    std::string log_path;
    void SetUp() override {
        ClearSettings();
        log_path = Scratch() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        // The library appends to an existing log, so a file from an earlier run would break the
        // exact matches.
        fs::remove(log_path);
    }
    void TearDown() override { ClearSettings(); }
    // Writes the user's level and log file. It has an effect only on libraries loaded afterwards.
    void LogAt(const std::string &level) {
        SetSetting(Side::kUser, "DebugLevel", level);
        SetSetting(Side::kUser, "DebugFile", log_path);
    }
    std::string Log() { return ReadFile(log_path); }
};

// The groups are level, month, day, year and process id, in that order; the time is matched but
// not captured.
const char kHeaderPattern[] =
    "\n__Brellin64>> opened log level (\\d) at (\\d\\d)/(\\d\\d)/(\\d{4}) \\d\\d:\\d\\d:\\d\\d by process "
    "([0-9A-F]{4,8})\n__Brellin64>> driver version 4.03Beta\n";

TEST_F(Attach, LevelOneWritesTheHeaderAtEveryAttachAndNothingElse) {
    LogAt("1");
    SetSetting(Side::kUser, "TYPE10", kFullFile);
    // Two full load and release rounds, so the log must hold two headers.
    for (int run = 0; run < 2; ++run) {
        Library lib;
        ASSERT_TRUE(lib.ok());
        // The upper hex digit of the port selects the setting: 0xA0 >> 4 is 10, hence TYPE10.
        EXPECT_GT(lib.StartSession(0xA0), 0);
    }
    std::string log = Log();
    // Anchored at both ends, so a line from loading the sub-driver would fail the match; that is
    // the "nothing else" of the test's name.
    std::regex once(std::string("^") + kHeaderPattern + kHeaderPattern + "$");
    EXPECT_TRUE(std::regex_match(log, once)) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(kHeaderPattern)));
    EXPECT_EQ(m[1], "1");
    int month = std::stoi(m[2]), day = std::stoi(m[3]);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31) << log;
}

TEST_F(Attach, LoadingTraceAtLevelFour) {
    LogAt("4");
    SetSetting(Side::kUser, "TYPE10", kFullFile);
    SetSetting(Side::kUser, "TYPE11", kNoAdapterFile);
    {
        // The scope releases the library before the log is read, so buffered lines have reached
        // the file.
        Library lib;
        ASSERT_TRUE(lib.ok());
        EXPECT_GT(lib.StartSession(0xA0), 0);
        // This sub-driver lacks the last function in the list below, so the session must fail.
        EXPECT_EQ(lib.StartSession(0xB0), -1);
    }
    std::string log = Log();
    // Builds the exact trace expected for one sub-driver: the opening line and then a status line
    // per function. Only the eleventh status varies, through last.
    auto trace = [](int type, const char *file, int last) {
        const char *names[] = {"VXSetup",        "VXTouchByte",    "VXTouchReset", "VXTouchBit",
                               "VXClose",        "VXExtendedStartSession", "VXEndSession", "VXValidSession",
                               "VXGetVersion",   "VXPortSetup",    "VXGetAdapterSpec"};
        char t[8];
        // The type is in hex: 10 gives "000A" and 11 gives "000B".
        std::snprintf(t, sizeof t, "%04X", type);
        std::string s = std::string("__Brellin64_") + t + "_LoadDriver>> sub-driver " + file + " will now be loaded\n";
        for (int i = 0; i < 11; ++i) {
            // The log has no space between this one name and its status, giving
            // "VXExtendedStartSession1", and the test holds the library to that exact text.
            std::string sep = std::string(names[i]) == "VXExtendedStartSession" ? "" : " ";
            s += std::string("__Brellin64_") + t + "_LoadDriver>> status after " + names[i] + sep +
                 std::to_string(i == 10 ? last : 1) + " \n";
        }
        return s;
    };
    EXPECT_NE(log.find(trace(10, kFullFile, 1)), std::string::npos) << log;
    EXPECT_NE(log.find(trace(11, kNoAdapterFile, 0)), std::string::npos) << log;
}

TEST_F(Attach, BadLevelsGoToStandardErrorWithoutALog) {
    struct Case {
        const char *level;
        const char *error;
    } cases[] = {
        {"10", "ERROR, bad debug level found 10, should be a number!\n"},
        {"-1", "ERROR, bad debug level found -1, should be a number!\n"},
        {"0", ""},
        {"none", ""},
    };
    for (const Case &c : cases) {
        LogAt(c.level);
        // Starts before the library is loaded because the message comes out during attach.
        StderrCapture capture;
        {
            Library lib;
            ASSERT_TRUE(lib.ok());
            // A non-null start value shows that the call itself stored null.
            void *stream = reinterpret_cast<void *>(1);
            EXPECT_EQ(lib.DebugFileHandle(&stream), 0);
            EXPECT_EQ(stream, nullptr) << c.level;
        }
        EXPECT_EQ(capture.Stop(), c.error) << c.level;
        // LogAt named a log file in every case, so this shows that a refused or zero level does
        // not even create it.
        EXPECT_FALSE(fs::exists(log_path)) << c.level;
    }
}

TEST_F(Attach, UnopenableFileIsReportedOnStandardError) {
    SetSetting(Side::kUser, "DebugLevel", "3");
    // The parent directories do not exist, so opening the file fails although the level is valid.
    SetSetting(Side::kUser, "DebugFile", Scratch() + "/no-such-dir/x/log.txt");
    StderrCapture capture;
    { Library lib; }
    EXPECT_EQ(capture.Stop(), "ERROR, Could not open debug file!\n");
}

TEST_F(Attach, DebugFileHandleIsTheOpenStream) {
    LogAt("2");
    Library lib;
    ASSERT_TRUE(lib.ok());
    void *stream = nullptr;
    EXPECT_EQ(lib.DebugFileHandle(&stream), 0);
    ASSERT_NE(stream, nullptr);
    std::fputs("written by the application\n", static_cast<std::FILE *>(stream));
    // The library is still loaded and the stream open, so the line must be flushed before Log
    // reads the file.
    std::fflush(static_cast<std::FILE *>(stream));
    EXPECT_NE(Log().find("written by the application\n"), std::string::npos);
}

TEST_F(Attach, SettingsTraceAtLevelThree) {
    SetSetting(Side::kMachine, "DebugLevel", "3");  // copied to the user's key at attach
    SetSetting(Side::kMachine, "DebugFile", log_path);
    Library lib;
    ASSERT_TRUE(lib.ok());
    int16_t n, t;
    // No DefaultPortNum is set on either side, so both lookups fail and the call returns -2.
    EXPECT_EQ(lib.ReadDefaultPort(&n, &t), -2);
    std::string copy;
    // The setting was written to the machine side only, so finding it here proves the copy.
    EXPECT_TRUE(ReadUserSetting("DebugLevel", &copy));
    EXPECT_EQ(copy, "3");
    std::string log = Log();
    EXPECT_NE(log.find("__Tokra64_ReadRegEx>> user, failed to read string value: DefaultPortNum\n"
                       "__Tokra64_ReadRegEx>> local, failed to read string value: DefaultPortNum\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("created USER key"), std::string::npos) << "nothing is logged while the log opens";
}

TEST_F(Attach, UserKeyChainCreatedLaterIsLogged) {
    SetSetting(Side::kMachine, "DebugLevel", "3");
    SetSetting(Side::kMachine, "DebugFile", log_path);
    Library lib;
    ASSERT_TRUE(lib.ok());
    // Must come after loading: the attach has already made the user's key, and removing it forces
    // the next read to build the chain again with the log open.
    ClearUserSettings();  // a user profile without the settings key
    int16_t n, t;
    EXPECT_EQ(lib.ReadDefaultPort(&n, &t), -2);
    EXPECT_TRUE(UserKeyExists());
    // The lines must be adjacent and in order, from the outermost key to the innermost, before the
    // failed read.
    EXPECT_NE(Log().find(">> created USER key: Velmora\n"
                         "__Tokra64_ReadRegEx>> created USER key: Moxen Drivers\n"
                         "__Tokra64_ReadRegEx>> created USER key: x64\n"
                         "__Tokra64_ReadRegEx>> user, failed to read string value: DefaultPortNum\n"),
              std::string::npos)
        << Log();
}

TEST_F(Attach, DetachReleasesTheSubDrivers) {
    SetSetting(Side::kUser, "TYPE10", kFullFile);
    {
        Library lib;
        ASSERT_TRUE(lib.ok());
        EXPECT_GT(lib.StartSession(0xA0), 0);
        // Checked while the library is alive; without it the check after the scope would also pass
        // if the sub-driver had never been loaded.
        EXPECT_TRUE(IsLoaded(kFullFile));
    }
    EXPECT_FALSE(IsLoaded(kFullFile));
}

// --- the WinUSB check of the USB port type -----------------------------------------------

#if defined(_WIN32)
bool WinUsbKeyExists() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\WinUSB", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}
void CreateWinUsbKey() {
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\WinUSB", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}
void RemoveWinUsbKey() {}  // a Windows system key: left as the prefix has it
#else
std::string WinUsbDir() { return SideRoot(Side::kMachine) + "/SYSTEM/CurrentControlSet/Services/WinUSB"; }
bool WinUsbKeyExists() { return fs::is_directory(WinUsbDir()); }
void CreateWinUsbKey() { fs::create_directories(WinUsbDir()); }
// Removes the whole SYSTEM tree, not just the WinUSB directory, so no empty parents are left in
// the machine settings.
void RemoveWinUsbKey() { fs::remove_all(SideRoot(Side::kMachine) + "/SYSTEM"); }
#endif

const char kCheckStart[] = "__Brellin64_WinUSBInstalled Check>> \n";
const char kDetected[] =
    "__Brellin64_WinUSBInstalled Check>> \\HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WinUSB "
    "detected \n__Brellin64_WinUSBInstalled Check>> result = 1\n";
const char kNotDetected[] =
    "__Brellin64_WinUSBInstalled Check>> \\HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WinUSB NOT "
    "detected \n__Brellin64_WinUSBInstalled Check>> result = 0\n";

TEST_F(Attach, WinUsbCheckGuardsTheUsbLikeDriver) {
    RemoveWinUsbKey();
    // Read after the removal because that does nothing on Windows. There the result depends on the
    // system, while elsewhere it is false, and the checks below follow it.
    const bool present = WinUsbKeyExists();
    for (const char *level : {"5", "6"}) {
        // The log is appended to, so lines from level 5 would otherwise still be there at level 6.
        fs::remove(log_path);
        LogAt(level);
        SetSetting(Side::kUser, "TYPE6", kUsbLikeFile);
        {
            Library lib;
            ASSERT_TRUE(lib.ok());
            // The session may open exactly when the key is present.
            EXPECT_EQ(lib.StartSession(0x60) > 0, present) << level;
        }
        std::string log = Log();
        // The check's own lines belong to level 6, while the refusal further down is expected at
        // both levels.
        bool all_lines = std::string(level) == "6";
        EXPECT_EQ(log.find(kCheckStart) != std::string::npos, all_lines) << log;
        EXPECT_EQ(log.find(present ? kDetected : kNotDetected) != std::string::npos, all_lines) << log;
        std::string refusal = std::string("__Brellin64_0006_LoadDriver>> WinUSB not installed, sub-driver ") +
                              kUsbLikeFile + " will not be loaded\n";
        EXPECT_EQ(log.find(refusal) != std::string::npos, !present) << log;
    }
    // Now the key is there, so the same settings, still at level 6, must let the sub-driver load.
    CreateWinUsbKey();
    {
        Library lib;
        ASSERT_TRUE(lib.ok());
        EXPECT_GT(lib.StartSession(0x60), 0);
    }
    // The log still holds the level 6 run, but on a system without the key that run wrote the
    // other text, so a match comes from this load.
    EXPECT_NE(Log().find(kDetected), std::string::npos);
    RemoveWinUsbKey();
}

TEST_F(Attach, OtherDriverNamesForTheUsbPortTypeSkipTheCheck) {
    RemoveWinUsbKey();
    LogAt("6");
    SetSetting(Side::kUser, "TYPE6", kMinFile);
    {
        Library lib;
        ASSERT_TRUE(lib.ok());
        EXPECT_GT(lib.StartSession(0x60), 0);
    }
    // The start line would appear at level 6 if the check had run, so its absence shows that it
    // was skipped.
    EXPECT_EQ(Log().find(kCheckStart), std::string::npos);
}

TEST_F(Attach, DefaultLogPathIsAppended) {
#if !defined(_WIN32)
    std::string state_dir = Scratch() + "/state";
    // Set before loading, since the default path is worked out from this variable, and pointed
    // into the scratch directory to leave the user's own state alone.
    setenv("XDG_STATE_HOME", state_dir.c_str(), 1);
    std::string path = state_dir + "/moxenlog.txt";
#else
    std::string path = "c:\\moxenlog.txt";
#endif
    fs::remove(path);
    // Only the level is set; with no DebugFile the library has to fall back to the default path.
    SetSetting(Side::kUser, "DebugLevel", "5");
    { Library lib; }
    { Library lib; }
    std::string log = ReadFile(path);
    // Two loads must leave two headers, which shows that the second one appended instead of
    // starting the file again.
    EXPECT_TRUE(std::regex_match(log, std::regex(std::string("^") + kHeaderPattern + kHeaderPattern + "$"))) << log;
}

}  // namespace
