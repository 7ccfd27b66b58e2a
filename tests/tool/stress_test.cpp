// A simulated port that several programs want at once. Eight tools put eight
// different files on one port at the same time: afterwards every file is on
// the device, or the tool that gave up said that the port is in use and its
// file is absent; no tool reports a change that is not there, and check
// finds no fault. A port held by another process is named with its holder.
#include "fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace tool_test;

constexpr int kTools = 8;

std::string Content(int i) { return "file " + std::to_string(i) + ": " + std::string(size_t(30 + 7 * i), char('a' + i)) + "\n"; }

int32_t OwnPid() {
#if defined(_WIN32)
    return int32_t(GetCurrentProcessId());
#else
    return int32_t(getpid());
#endif
}

class PortTest : public ToolTest {
protected:
    // Eight puts at once; wait is the --wait of each tool, empty for the default.
    void EightPutsAtOnce(const std::string &wait) {
        Bus("device 0C 000000000001\n");
        ASSERT_EQ(Tool({"--device", "0C", "format"}).status, 0);
        std::vector<Launch> launches;
        for (int i = 0; i < kTools; ++i) {
            std::string n = std::to_string(i);
            WriteText("f" + n + ".txt", Content(i));
            Launch l;
            l.args = {"--port", "1:0", "--device", "0C"};
            if (!wait.empty()) l.args.insert(l.args.end(), {"--wait", wait});
            l.args.insert(l.args.end(), {"put", "f" + n + ".txt", "F" + n + ".0"});
            l.out = "out" + n + ".txt";
            l.err = "err" + n + ".txt";
            launches.push_back(l);
        }
        std::vector<int> statuses = ToolsAtOnce(launches);
        int refused = 0;
        for (int i = 0; i < kTools; ++i) {
            std::string n = std::to_string(i);
            std::string err = Unix(ReadText("err" + n + ".txt"));
            Result cat = Tool({"--device", "0C", "cat", "F" + n + ".0"});
            if (statuses[size_t(i)] == 0) {
                // The simulator may have said that the port was busy at a
                // first try; the tool itself reports nothing.
                EXPECT_EQ(err.find("brellin:"), std::string::npos) << "tool " << i << ": " << err;
                EXPECT_EQ(cat.raw, Content(i)) << "tool " << i << " reported a file that is not on the device";
                continue;
            }
            ++refused;
            EXPECT_EQ(statuses[size_t(i)], 1) << "tool " << i << ": " << err;
            EXPECT_NE(err.find("brellin: port 1:0 is in use by "), std::string::npos) << "tool " << i << ": " << err;
            EXPECT_EQ(cat.status, 1) << "tool " << i << " was refused, yet its file is there";
        }
        Result check = Tool({"--device", "0C", "check"});
        EXPECT_EQ(check.status, 0) << check.out;
        std::printf("--wait %s: %d of %d tools refused\n", wait.empty() ? "(default)" : wait.c_str(), refused, kTools);
    }
};

TEST_F(PortTest, EightPutsAtOnceWaitingTheirTurn) { EightPutsAtOnce(""); }

TEST_F(PortTest, EightPutsAtOnceWithoutWaiting) { EightPutsAtOnce("0"); }

TEST_F(PortTest, APortHeldByAnotherProcessIsNamedWithItsHolder) {
    Bus("device 06 000000000001\n");
    ASSERT_EQ(Tool({"--device", "06", "format"}).status, 0);
    MxSimUnload(kSimType, kSimNumber);
    int32_t held = VXExtendedStartSession(kSimNumber, kSimType, nullptr);  // this process owns the port now
    ASSERT_GT(held, 0);
    WriteText("f.txt", "f");
    Result busy = Tool({"--device", "06", "--wait", "0", "put", "f.txt", "F.0"});
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find("brellin: port 1:0 is in use by process " + std::to_string(OwnPid()) + "\n"), std::string::npos)
        << busy.err;
    Result bus = Tool({"bus", "rm"});
    EXPECT_EQ(bus.status, 1);
    EXPECT_EQ(bus.err, "brellin: port 1:0 is in use by process " + std::to_string(OwnPid()) + "\n");
    VXEndSession(held);
    Result free = Tool({"--device", "06", "put", "f.txt", "F.0"});
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(Tool({"--device", "06", "cat", "F.0"}).raw, "f");
}

// A bus file the simulator cannot read also ends the session start with -17:
// it is said once, as a failure of the port, never as a busy port.
TEST_F(PortTest, AnUnreadableBusFileIsNoBusyPort) {
    Bus("device ZZ nonsense\n");
    Result r = Tool({"--device", "06", "dir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brellin: driver or port failure: cannot open port 1:0 (-17)"), std::string::npos) << r.err;
    size_t first = r.err.find("mxsim: ");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("mxsim: ", first + 1), std::string::npos) << "the session start was tried again:\n" << r.err;
}

}  // namespace
