// The POSIX platform layer as the library uses it: settings text that is
// not ASCII survives the round trip through the store, key and value names
// that would leave their root are refused, values too long for the caller's
// buffer fail instead of being cut, and the library, time and file helpers
// answer their failure cases.
#include "brellin.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace brellin::platform;

namespace {

constexpr char16_t kKey[] = u"Software\\Velmora\\PlatformTest";

std::string Scratch(const char *leaf) {
    const char *base = std::getenv("BRELLIN_TEST_SCRATCH");
    return std::string(base ? base : ".") + "/" + leaf;
}

void SetEnvironment(const char *name, const char *value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

// A key the test may write, created as the library creates its own.
SettingsKey WritableKey() {
    SettingsKey software = SettingsOpen(SettingsRoot::kUser, u"Software", true);
    EXPECT_NE(software, nullptr);
    SettingsKey velmora = SettingsCreate(software, u"Velmora", u"");
    SettingsKey key = SettingsCreate(velmora, u"PlatformTest", u"");
    SettingsClose(velmora);
    SettingsClose(software);
    EXPECT_NE(key, nullptr);
    return key;
}

std::u16string Query(SettingsKey key, const char16_t *name, uint32_t capacity_bytes, QueryResult *result) {
    char16_t buffer[512] = {0};
    *result = SettingsQuery(key, name, buffer, capacity_bytes);
    return buffer;
}

TEST(Settings, TextOfEveryWidthRoundTrips) {
    SettingsKey key = WritableKey();
    ASSERT_NE(key, nullptr);
    // ASCII, two-, three- and four-byte characters in UTF-8 (the last a
    // surrogate pair in UTF-16).
    const std::u16string text = u"port A \u00e9\u00df \u20ac\u65e5 \U0001F600 end";
    uint32_t error = 0;
    ASSERT_TRUE(SettingsSet(key, u"Text", text.c_str(), &error)) << error;
    QueryResult r;
    EXPECT_EQ(Query(key, u"Text", sizeof(char16_t) * 512, &r), text);
    EXPECT_EQ(r, QueryResult::kOk);
    // One unit too few for the text and its terminator: refused, not cut.
    Query(key, u"Text", uint32_t(sizeof(char16_t) * text.size()), &r);
    EXPECT_EQ(r, QueryResult::kFailed);
    SettingsClose(key);
}

TEST(Settings, MissingValuesAndKeysFail) {
    SettingsKey key = WritableKey();
    ASSERT_NE(key, nullptr);
    QueryResult r;
    Query(key, u"NoSuchValue", 64, &r);
    EXPECT_EQ(r, QueryResult::kFailed);
    EXPECT_EQ(SettingsOpen(SettingsRoot::kUser, u"Software\\Velmora\\PlatformTest\\Missing", false), nullptr);
    EXPECT_FALSE(MachineKeyExists(u"Software\\Velmora\\NoSuchKey"));
    EXPECT_EQ(SettingsCreate(nullptr, u"x", u""), nullptr);
    Query(nullptr, u"Text", 64, &r);
    EXPECT_EQ(r, QueryResult::kFailed);
    uint32_t error = 0;
    EXPECT_FALSE(SettingsSet(nullptr, u"Text", u"x", &error));
    SettingsClose(key);
}

// Keys are folders and values files: a key where a value is looked for is
// no string.
TEST(Settings, AKeyIsNoValue) {
    SettingsKey key = WritableKey();
    ASSERT_NE(key, nullptr);
    SettingsKey sub = SettingsCreate(key, u"Sub", u"");
    ASSERT_NE(sub, nullptr);
    SettingsClose(sub);
    QueryResult r;
    Query(key, u"Sub", 64, &r);
    EXPECT_EQ(r, QueryResult::kNotString);
    SettingsClose(key);
}

// File and folder names of the store: nothing may lead out of the root.
TEST(Settings, NamesThatWouldLeaveTheirPlaceAreRefused) {
    SettingsKey key = WritableKey();
    ASSERT_NE(key, nullptr);
    uint32_t error = 0;
    for (const char16_t *name : {u"", u".", u"..", u"a/b"}) {
        EXPECT_FALSE(SettingsSet(key, name, u"x", &error));
        EXPECT_NE(error, 0u);
        QueryResult r;
        Query(key, name, 64, &r);
        EXPECT_EQ(r, QueryResult::kFailed);
    }
    for (const char16_t *path : {u"Software\\..\\x", u"Software\\.", u"Software\\\\x", u"Software\\a/b"}) {
        EXPECT_EQ(SettingsOpen(SettingsRoot::kUser, path, false), nullptr);
        EXPECT_EQ(SettingsCreate(key, path, u""), nullptr);
    }
    // A path longer than any the store takes.
    std::u16string deep = u"Software";
    while (deep.size() < 1200) deep += u"\\component";
    EXPECT_EQ(SettingsOpen(SettingsRoot::kUser, deep.c_str(), false), nullptr);
    SettingsClose(key);
}

// The store's files as other programs may leave them.
TEST(Settings, ValueFilesAsOtherProgramsLeaveThem) {
    SettingsKey key = WritableKey();
    ASSERT_NE(key, nullptr);
    uint32_t error = 0;
    ASSERT_TRUE(SettingsSet(key, u"Marker", u"1", &error));
    std::string dir = std::string(std::getenv("BRELLIN_USER_SETTINGS")) + "/Software/Velmora/PlatformTest";
    auto put = [&](const char *name, const std::string &text) {
        std::FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    QueryResult r;
    put("Windows", "4\r\n");
    EXPECT_EQ(Query(key, u"Windows", 64, &r), u"4");
    EXPECT_EQ(r, QueryResult::kOk);
    put("Empty", "");
    EXPECT_EQ(Query(key, u"Empty", 64, &r), u"");
    EXPECT_EQ(r, QueryResult::kOk);
    put("Huge", std::string(2000, 'x'));
    Query(key, u"Huge", 1024, &r);
    EXPECT_EQ(r, QueryResult::kFailed) << "a value longer than the store reads is not cut";
    put("Broken", std::string("\xC3", 1) + "\xFF" + "ok");   // a cut sequence and a byte no UTF-8 begins with
    EXPECT_EQ(Query(key, u"Broken", 64, &r).size(), 3u);
    EXPECT_EQ(r, QueryResult::kOk);
    // A key the process may not write is not opened for writing.
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0500);
        EXPECT_EQ(SettingsOpen(SettingsRoot::kUser, kKey, true), nullptr);
        chmod(dir.c_str(), 0700);
    }
    SettingsClose(key);
}

TEST(Settings, RootsFromTheEnvironment) {
    const std::string user = std::getenv("BRELLIN_USER_SETTINGS");
    const std::string machine = std::getenv("BRELLIN_MACHINE_SETTINGS");
    const char *home = std::getenv("HOME");
    const std::string old_home = home ? home : "";
    const std::string xdg = Scratch("xdg");
    // Without the test's own roots: XDG_CONFIG_HOME, else the home folder.
    SetEnvironment("BRELLIN_USER_SETTINGS", nullptr);
    SetEnvironment("XDG_CONFIG_HOME", xdg.c_str());
    SettingsKey key = SettingsOpen(SettingsRoot::kUser, u"Software", true);
    EXPECT_NE(key, nullptr);
    SettingsClose(key);
    struct stat st;
    EXPECT_EQ(stat((xdg + "/brellin/Software").c_str(), &st), 0);
    SetEnvironment("XDG_CONFIG_HOME", nullptr);
    SetEnvironment("HOME", Scratch("home").c_str());
    key = SettingsOpen(SettingsRoot::kUser, u"Software", true);
    EXPECT_NE(key, nullptr);
    SettingsClose(key);
    EXPECT_EQ(stat((Scratch("home") + "/.config/brellin/Software").c_str(), &st), 0);
    SetEnvironment("HOME", nullptr);
    EXPECT_EQ(SettingsOpen(SettingsRoot::kUser, u"Software", true), nullptr) << "no home: no user settings";
    // The machine root without the test's: the system's place.
    SetEnvironment("BRELLIN_MACHINE_SETTINGS", nullptr);
    SettingsKey machine_key = SettingsOpen(SettingsRoot::kMachine, u"Software\\Velmora\\NoSuchKey", false);
    EXPECT_EQ(machine_key, nullptr);
    SetEnvironment("HOME", old_home.empty() ? nullptr : old_home.c_str());
    SetEnvironment("BRELLIN_USER_SETTINGS", user.c_str());
    SetEnvironment("BRELLIN_MACHINE_SETTINGS", machine.c_str());
}

// The library's own reading of its settings when the user's side cannot be
// written: a machine value is still read (its copy to the user's side
// fails quietly), and a value longer than the library takes is cut.
TEST(Settings, MachineValuesWithAUserSideThatCannotBeWritten) {
    const std::string user = std::getenv("BRELLIN_USER_SETTINGS");
    const std::string machine = std::getenv("BRELLIN_MACHINE_SETTINGS");
    const std::string blocked = Scratch("blocked-user-root");
    std::FILE *f = std::fopen(blocked.c_str(), "w");   // a file where the user's root folder would be
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::string values = Scratch("machine-root");
    const std::string key = values + "/Software/Velmora/Moxen Drivers/x64";
    std::filesystem::create_directories(key);
    auto put = [&](const char *name, const std::string &text) {
        std::FILE *v = std::fopen((key + "/" + name).c_str(), "w");
        ASSERT_NE(v, nullptr);
        std::fputs(text.c_str(), v);
        std::fclose(v);
    };
    put("DefaultPortNum", "3");
    put("DefaultPortType", "1" + std::string(300, '0'));   // longer than any setting: cut, and then no port
    SetEnvironment("BRELLIN_USER_SETTINGS", blocked.c_str());
    SetEnvironment("BRELLIN_MACHINE_SETTINGS", values.c_str());
    int16_t number = 0, type = 0;
    EXPECT_EQ(VXReadDefaultPort(&number, &type), BR_NO_DEVICE);
    EXPECT_EQ(number, 3) << "the machine's value, read although it could not be copied";
    put("DefaultPortType", "1");
    EXPECT_EQ(VXReadDefaultPort(&number, &type), BR_OK);
    EXPECT_EQ(type, 1);
    SetEnvironment("BRELLIN_USER_SETTINGS", user.c_str());
    SetEnvironment("BRELLIN_MACHINE_SETTINGS", machine.c_str());
}

TEST(Files, DebugLogPathFromTheEnvironment) {
    const char *home = std::getenv("HOME");
    const std::string old_home = home ? home : "";
    char16_t path[512];
    SetEnvironment("XDG_STATE_HOME", Scratch("state").c_str());
    DefaultDebugLogPath(path, 512);
    std::u16string got(path);
    EXPECT_NE(got.find(u"/state/moxenlog.txt"), std::u16string::npos);
    SetEnvironment("XDG_STATE_HOME", nullptr);
    SetEnvironment("HOME", Scratch("home").c_str());
    DefaultDebugLogPath(path, 512);
    got = path;
    EXPECT_NE(got.find(u"/home/.local/state/moxenlog.txt"), std::u16string::npos);
    DefaultDebugLogPath(path, 8);
    EXPECT_EQ(path[0], 0) << "a path that does not fit is none";
    SetEnvironment("HOME", nullptr);
    DefaultDebugLogPath(path, 512);
    EXPECT_EQ(path[0], 0) << "no home: no default log";
    SetEnvironment("HOME", old_home.empty() ? nullptr : old_home.c_str());
}

TEST(Files, AppendingOpensOrRefuses) {
    EXPECT_EQ(OpenAppend(u""), nullptr);
    std::u16string path;
    for (char c : Scratch("append.txt")) path += char16_t(static_cast<unsigned char>(c));
    std::FILE *f = OpenAppend(path.c_str());
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(StandardError(), stderr);
    char text[128];
    ErrorText(2, text, sizeof text);
    EXPECT_GT(std::strlen(text), 0u);
}

TEST(Libraries, MissingLibrariesAndSymbols) {
    EXPECT_EQ(LibraryLoad(u""), nullptr);
    EXPECT_EQ(LibraryLoad(u"no-such-library-of-brellin"), nullptr);
    EXPECT_EQ(LibraryLoad(u"/no/such/folder/libnothing.so"), nullptr);
    EXPECT_EQ(LibrarySymbol(nullptr, "VXSetup"), nullptr);
    LibraryRelease(nullptr);
}

TEST(Time, TicksSleepsAndTheLocalTime) {
    SetTickSource(nullptr);
    SetSleepSink(nullptr);
    uint32_t before = TickMs();
    SleepMs(2);
    EXPECT_GE(uint32_t(TickMs() - before), 1u);
    LocalDateTime now;
    ASSERT_TRUE(LocalTime(&now));
    EXPECT_GE(now.year, 2020);
    EXPECT_GT(ProcessId(), 0u);
}

}  // namespace
