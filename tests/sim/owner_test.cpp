// One owner per port across processes: real processes (this executable
// started again, running one of the DISABLED_ child parts) reach one bus
// file through the library at the same time. Eight put a file each on one
// device at once and none of their changes is lost; a process killed while
// it owns the port leaves it free with the bus file of its last write; and
// one process's own sessions share its ports while another process is
// refused after the wait bound.
#include "brellin.h"
#include "moxensim.h"

#include "fs_bus.h"
#include "self_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using brellin_test::ChildProcess;
using brellin_test::FileExists;
using brellin_test::FileText;
using brellin_test::SetEnvVar;
using brellin_test::SignalFile;
using brellin_test::StartSelf;
using brellin_test::WaitChild;
using brellin_test::WaitForFile;
using fs_test::Bytes;

constexpr int kType = 1;
constexpr int kPutPort = 0;     // eight processes put files at once
constexpr int kKillPort = 1;    // a process dies owning it
constexpr int kSharedPort = 2;  // two sessions of one process
constexpr int kOtherPort = 3;   // a session of the same process on another port
constexpr int kFreePort = 4;    // nobody owns it
constexpr int kUntiedPort = 5;  // the parent's bus there is not tied to a file
constexpr int kPutters = 8;
constexpr int32_t kGenerousWaitMs = 120000;  // a putter waits its turn, however busy the machine
constexpr int kSignalTimeoutMs = 120000;
constexpr int32_t kProbeEnvWaitMs = 250;     // MXSIM_LOCK_WAIT_MS of the refused process
constexpr int32_t kProbeOptionWaitMs = 400;  // its options record's bound, above the variable's
constexpr int kNoOptions = -2;

std::string EnvText(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

int EnvInt(const char *name) { return std::atoi(EnvText(name).c_str()); }

std::string Scratch(const std::string &name) {
    std::string dir = EnvText("BRELLIN_TEST_SCRATCH");
    std::filesystem::create_directories(dir);
    return (std::filesystem::path(dir) / name).string();
}

std::string BusPath(int port) {
    char path[1024];
    MxSimBusFilePath(kType, port, path, sizeof path);
    return path;
}

// A port whose bus file holds text and that nobody ever owned; this
// process forgets its own copy of the bus.
void FreshPort(int port, const std::string &text) {
    ASSERT_EQ(MxSimUnload(kType, port), MXSIM_OK);
    std::filesystem::create_directories(std::filesystem::path(BusPath(port)).parent_path());
    std::remove((BusPath(port) + ".lock").c_str());
    SignalFile(BusPath(port), text);
}

MxSimSessionOptions Options(int32_t wait_ms, uint32_t size = sizeof(MxSimSessionOptions)) {
    MxSimSessionOptions o = {};
    o.size = size;
    o.lock_wait_ms = wait_ms;
    return o;
}

int32_t StartOn(int port, int32_t wait_ms) {
    if (wait_ms == kNoOptions) return VXExtendedStartSession(int16_t(port), kType, nullptr);
    MxSimSessionOptions o = Options(wait_ms);
    return VXExtendedStartSession(int16_t(port), kType, &o);
}

std::string PutName(int index) { return "PUT" + std::to_string(index); }
Bytes PutData(int index) { return fs_test::Pattern(20 + 13 * index, index + 1); }

// "key value..." lines of a child's result file.
std::map<std::string, std::string> Fields(const std::string &text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space != std::string::npos) fields[line.substr(0, space)] = line.substr(space + 1);
    }
    return fields;
}

// A session through the library on a port whose bus lives in its file (no
// bus reset, unlike SimBus), with the file helpers of the file-system tests.
class PortOwner : public fs_test::FsBus {
protected:
    void SetUp() override {}
    void TearDown() override { End(); }

    int32_t Start(int on_port, int32_t wait_ms) {
        port = on_port;
        handle = StartOn(on_port, wait_ms);
        return handle;
    }
    void End() {
        if (handle > 0) VXEndSession(handle);
        handle = 0;
    }
    // Makes the bus's first device the current one (the library's search).
    void SelectFirst() {
        ASSERT_EQ(VXFirst(handle, St()), 1);
        ASSERT_EQ(CurrentRom()[0], fs_test::kNvram256);
        dev = 0;
        pages = MxSimMemSize(kType, port, dev, MXSIM_SPACE_DATA) / fs_test::kPageBytes;
    }
    fs_test::Structure Check() {
        return fs_test::CheckStructure([this](int page) { return Packet(page); }, pages);
    }
};

// ------------------------------------------------------------------ children --

TEST_F(PortOwner, DISABLED_Format) {
    ASSERT_GT(Start(EnvInt("OWNER_PORT"), kGenerousWaitMs), 0);
    SelectFirst();
    ASSERT_EQ(Format(), 1);
}

// Loads the library and the simulator, says it is ready, waits for the
// start signal, then puts its file (a generous wait for its turn).
TEST_F(PortOwner, DISABLED_Put) {
    int index = EnvInt("OWNER_INDEX");
    char version[128];
    ASSERT_EQ(VXGetTypeVersion(kType, version), 1);
    SignalFile(EnvText("OWNER_READY"), "");
    ASSERT_TRUE(WaitForFile(EnvText("OWNER_GO"), kSignalTimeoutMs));
    testing::internal::CaptureStderr();
    int32_t h = Start(kPutPort, kGenerousWaitMs);
    std::string err = testing::internal::GetCapturedStderr();
    if (h < 0) {
        SignalFile(EnvText("OWNER_RESULT"), "start " + std::to_string(h) + "\nmessage " + err);
        return;
    }
    SelectFirst();
    int16_t r = Create(PutName(index).c_str(), 1, PutData(index));
    End();
    SignalFile(EnvText("OWNER_RESULT"), "start 1\nput " + std::to_string(r) + "\n");
}

// Owns the kill port: a complete change, then the signal (its pid), then
// it waits to be killed in the middle of its session.
TEST_F(PortOwner, DISABLED_HoldUntilKilled) {
    ASSERT_GT(Start(kKillPort, kGenerousWaitMs), 0);
    SelectFirst();
    ASSERT_EQ(Create("KEEP", 1, PutData(3)), int16_t(PutData(3).size()));
    SignalFile(EnvText("OWNER_HOLDING"), std::to_string(brellin_test::OwnProcessId()));
    WaitForFile(EnvText("OWNER_NEVER"), kSignalTimeoutMs);  // bounded, in case nobody kills it
}

// What another process meets while the parent holds the shared and the
// other port: each start refused after its bound, the owner named.
TEST_F(PortOwner, DISABLED_Probe) {
    struct Attempt {
        const char *key;
        int port;
        bool with_options;
        MxSimSessionOptions options;
    } attempts[] = {
        {"env", kSharedPort, false, {}},                              // MXSIM_LOCK_WAIT_MS
        {"default", kSharedPort, true, Options(-1)},                  // -1: the variable's bound
        {"short", kSharedPort, true, Options(0, 4)},                  // record too short: defaults
        {"option", kOtherPort, true, Options(kProbeOptionWaitMs)},    // the record's own bound
    };
    std::string result;
    for (Attempt &a : attempts) {
        testing::internal::CaptureStderr();
        auto begin = std::chrono::steady_clock::now();
        int32_t h = VXExtendedStartSession(int16_t(a.port), kType, a.with_options ? &a.options : nullptr);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        std::string err = testing::internal::GetCapturedStderr();
        if (h > 0) VXEndSession(h);
        int32_t pid = -1;
        int owned = MxSimPortOwner(kType, a.port, &pid);
        result += std::string(a.key) + " " + std::to_string(h) + " " + std::to_string(waited.count()) + " " +
                  std::to_string(owned) + " " + std::to_string(pid) + "\n";
        result += std::string(a.key) + "-message " + err.substr(0, err.find('\n')) + "\n";
    }
    for (int p : {kFreePort, kUntiedPort}) {
        int32_t h = StartOn(p, 0);
        result += "free" + std::to_string(p) + " " + std::to_string(h) + "\n";
        if (h > 0) VXEndSession(h);
    }
    SignalFile(EnvText("OWNER_RESULT"), result);
}

// Takes every port at once without waiting.
TEST_F(PortOwner, DISABLED_TakeAtOnce) {
    std::string result;
    for (int p : {kSharedPort, kOtherPort}) {
        int32_t h = StartOn(p, 0);
        result += "port" + std::to_string(p) + " " + std::to_string(h) + "\n";
        if (h > 0) VXEndSession(h);
    }
    SignalFile(EnvText("OWNER_RESULT"), result);
}

// Runs one child part to its end; its result file's fields.
std::map<std::string, std::string> RunChild(const char *part) {
    std::string result = Scratch(std::string(part) + ".result");
    std::remove(result.c_str());
    SetEnvVar("OWNER_RESULT", result);
    ChildProcess child = StartSelf(std::string("PortOwner.DISABLED_") + part);
    EXPECT_NE(child.pid, 0) << "child " << part << " did not start";
    EXPECT_EQ(WaitChild(child), 0) << "child " << part;
    return Fields(FileText(result));
}

// A fresh port whose one device another process formatted: this process's
// library has never seen the device, so nothing of it is in its page cache.
void FormattedPort(int port, const std::string &text) {
    ASSERT_NO_FATAL_FAILURE(FreshPort(port, text));
    SetEnvVar("OWNER_PORT", std::to_string(port));
    ChildProcess format = StartSelf("PortOwner.DISABLED_Format");
    ASSERT_EQ(WaitChild(format), 0) << "formatting the device";
}

// -------------------------------------------------------------------- parents --

TEST_F(PortOwner, EightProcessesPuttingFilesAtOnceLoseNoChange) {
    ASSERT_NO_FATAL_FAILURE(FormattedPort(kPutPort, "device 0C 00000000A0C1\n"));

    std::string go = Scratch("go");
    std::remove(go.c_str());
    SetEnvVar("OWNER_GO", go);
    std::vector<ChildProcess> putters;
    std::vector<std::string> ready, results;
    for (int i = 0; i < kPutters; ++i) {
        ready.push_back(Scratch("ready-" + std::to_string(i)));
        results.push_back(Scratch("put-" + std::to_string(i)));
        std::remove(ready.back().c_str());
        std::remove(results.back().c_str());
        SetEnvVar("OWNER_INDEX", std::to_string(i));
        SetEnvVar("OWNER_READY", ready.back());
        SetEnvVar("OWNER_RESULT", results.back());
        putters.push_back(StartSelf("PortOwner.DISABLED_Put"));
        ASSERT_NE(putters.back().pid, 0) << "putter " << i << " did not start";
    }
    for (const std::string &r : ready) ASSERT_TRUE(WaitForFile(r, kSignalTimeoutMs)) << r;
    SignalFile(go, "");  // all eight are loaded and waiting: they start together
    for (int i = 0; i < kPutters; ++i) EXPECT_EQ(WaitChild(putters[size_t(i)]), 0) << "putter " << i;

    ASSERT_GT(Start(kPutPort, kGenerousWaitMs), 0);
    SelectFirst();
    std::vector<std::string> listed = List();
    fs_test::Structure s = Check();
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.lost, 0);
    int stored = 0;
    for (int i = 0; i < kPutters; ++i) {
        SCOPED_TRACE("putter " + std::to_string(i));
        std::map<std::string, std::string> r = Fields(FileText(results[size_t(i)]));
        std::string file = PutName(i) + ".1";
        bool on_device = s.files.count("/" + file) > 0;
        if (r["start"] == "1") {
            // success was reported: the file is there, whole
            EXPECT_EQ(r["put"], std::to_string(PutData(i).size()));
            ASSERT_TRUE(on_device);
            EXPECT_EQ(s.files["/" + file], PutData(i));
            Bytes back;
            EXPECT_EQ(Read(PutName(i).c_str(), 1, &back), int16_t(PutData(i).size()));
            EXPECT_EQ(back, PutData(i));
            ++stored;
        } else {
            // refused: the documented code, the owner named, nothing stored
            EXPECT_EQ(r["start"], "-17");
            EXPECT_NE(r["message"].find("port 1:0 is in use by process"), std::string::npos) << r["message"];
            EXPECT_FALSE(on_device);
        }
    }
    EXPECT_EQ(int(listed.size()), stored);
    EXPECT_EQ(int(s.files.size()), stored);
    std::printf("%d of %d putters stored their file\n", stored, kPutters);
}

TEST_F(PortOwner, ProcessKilledWhileOwningThePortLeavesItFreeWithItsLastWrite) {
    ASSERT_NO_FATAL_FAILURE(FormattedPort(kKillPort, "device 0C 00000000A0C2\n"));

    std::string holding = Scratch("holding");
    std::remove(holding.c_str());
    SetEnvVar("OWNER_HOLDING", holding);
    SetEnvVar("OWNER_NEVER", Scratch("never"));
    ChildProcess holder = StartSelf("PortOwner.DISABLED_HoldUntilKilled");
    ASSERT_NE(holder.pid, 0);
    ASSERT_TRUE(WaitForFile(holding, kSignalTimeoutMs));
    EXPECT_EQ(FileText(holding), std::to_string(holder.pid));
    int32_t pid = 0;
    EXPECT_EQ(MxSimPortOwner(kType, kKillPort, &pid), 1);
    EXPECT_EQ(pid, holder.pid);
    std::string last_write = FileText(BusPath(kKillPort));

    brellin_test::KillChild(holder);
    EXPECT_EQ(MxSimPortOwner(kType, kKillPort, &pid), 0);
    EXPECT_EQ(FileText(BusPath(kKillPort)), last_write);
    ASSERT_GT(Start(kKillPort, 0), 0) << "the port is free at once";
    SelectFirst();
    Bytes back;
    EXPECT_EQ(Read("KEEP", 1, &back), int16_t(PutData(3).size()));
    EXPECT_EQ(back, PutData(3));
    EXPECT_EQ(Check().error, "");
}

TEST_F(PortOwner, OwnSessionsShareTheirPortsWhileAnotherProcessIsRefused) {
    FreshPort(kSharedPort, "device 0C 00000000A0C3\n");
    FreshPort(kOtherPort, "device 0C 00000000A0C4\n");
    FreshPort(kFreePort, "device 0C 00000000A0C5\n");
    FreshPort(kUntiedPort, "device 0C 00000000A0C7\n");
    // two sessions on one port, one on another, all open at once
    int32_t first = StartOn(kSharedPort, 0);
    int32_t second = VXStartSession(int16_t(kType << 4 | kSharedPort));
    int32_t other = StartOn(kOtherPort, 0);
    ASSERT_EQ(MxSimLoadText(kType, kUntiedPort, "device 0C 00000000A0C6\n"), MXSIM_OK);
    int32_t untied = StartOn(kUntiedPort, 0);
    ASSERT_GT(untied, 0);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_GT(other, 0);
    EXPECT_NE(first, second);
    std::vector<uint8_t> state_a(BRELLIN_STATE_SIZE, 0), state_b(BRELLIN_STATE_SIZE, 0);
    uint8_t data[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(VXFirst(first, state_a.data()), 1);
    ASSERT_EQ(VXWritePacket(first, state_a.data(), 5, data, 3), 3);
    ASSERT_EQ(VXFirst(second, state_b.data()), 1);
    uint8_t back[32] = {0};
    EXPECT_EQ(VXReadPacket(second, state_b.data(), 5, back, 32), 3);  // the same bus
    EXPECT_EQ(back[2], 0x33);
    std::vector<uint8_t> state_c(BRELLIN_STATE_SIZE, 0);
    uint8_t other_data[1] = {0x44};
    ASSERT_EQ(VXFirst(other, state_c.data()), 1);
    ASSERT_EQ(VXWritePacket(other, state_c.data(), 5, other_data, 1), 1);  // a bus of its own
    EXPECT_EQ(VXReadPacket(second, state_b.data(), 5, back, 32), 3);
    EXPECT_EQ(back[2], 0x33);
    EXPECT_EQ(VXReadPacket(other, state_c.data(), 5, back, 32), 1);
    EXPECT_EQ(back[0], 0x44);
    EXPECT_EQ(VXEndSession(first), 1);
    EXPECT_EQ(VXValidSession(first), 0);
    EXPECT_EQ(VXValidSession(second), 1);  // the port stays owned by the second
    int32_t pid = -1;
    EXPECT_EQ(MxSimPortOwner(kType, kSharedPort, &pid), 0);  // owned by this process only
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(MxSimPortOwner(kType, 16, &pid), MXSIM_E_ARG);
    EXPECT_EQ(MxSimPortOwner(kType, kSharedPort, nullptr), MXSIM_E_ARG);

    SetEnvVar("MXSIM_LOCK_WAIT_MS", std::to_string(kProbeEnvWaitMs));
    std::map<std::string, std::string> probe = RunChild("Probe");
    SetEnvVar("MXSIM_LOCK_WAIT_MS", "");
    std::string me = std::to_string(brellin_test::OwnProcessId());
    struct Expect {
        const char *key;
        int port;
        int32_t bound;
    } expects[] = {{"env", kSharedPort, kProbeEnvWaitMs},
                   {"default", kSharedPort, kProbeEnvWaitMs},
                   {"short", kSharedPort, kProbeEnvWaitMs},
                   {"option", kOtherPort, kProbeOptionWaitMs}};
    for (const Expect &e : expects) {
        SCOPED_TRACE(e.key);
        std::istringstream in(probe[e.key]);
        long handle = 0, waited = 0, owned = 0, owner = 0;
        in >> handle >> waited >> owned >> owner;
        EXPECT_EQ(handle, -17);
        EXPECT_GE(waited, e.bound);
        EXPECT_EQ(owned, 1);
        EXPECT_EQ(std::to_string(owner), me);
        std::string line = "mxsim: " + BusPath(e.port) + ": port 1:" + std::to_string(e.port) +
                           " is in use by process " + me;
        EXPECT_EQ(probe[std::string(e.key) + "-message"], line);
    }
    // ports nobody owns are not held up, nor is a bus file this process's
    // session does not use
    EXPECT_GT(std::atol(probe["free" + std::to_string(kFreePort)].c_str()), 0);
    EXPECT_GT(std::atol(probe["free" + std::to_string(kUntiedPort)].c_str()), 0);
    EXPECT_EQ(VXEndSession(untied), 1);

    // the last session of each port gives the port up
    EXPECT_EQ(VXEndSession(second), 1);
    EXPECT_EQ(VXEndSession(other), 1);
    std::map<std::string, std::string> taken = RunChild("TakeAtOnce");
    EXPECT_GT(std::atol(taken["port" + std::to_string(kSharedPort)].c_str()), 0);
    EXPECT_GT(std::atol(taken["port" + std::to_string(kOtherPort)].c_str()), 0);
}

}  // namespace
