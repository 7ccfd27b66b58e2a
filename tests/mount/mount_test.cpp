// brellin mount as users meet it: the tool mounts a device of a simulated bus
// in a process of its own; the test works on the mounted tree with ordinary
// system calls and programs (cp, diff, mv) and looks at the device afterwards
// with the tool. While a mount holds the port, the tool runs only on a copy of
// the bus file. A failing test never leaves a mount behind: the mount process
// ends with the test process (PR_SET_PDEATHSIG), and the test unmounts what it
// mounted on every way out.
//
// Needs root and /dev/fuse: without them the test says why and exits with 77,
// which ctest counts as skipped.
#include "brellin.h"
#include "brellin_format.h"
#include "moxensim.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tool_test::ReadText;
using tool_test::Result;
using tool_test::Tool;
using tool_test::WriteText;

constexpr int kSkipped = 77;
// These two name the same port as the "1:0" given to the tool and as the bus-1-0.txt of BusFile();
// all of them must change together.
constexpr int kSimType = 1;
constexpr int kSimNumber = 0;
// 400 steps of 50 ms let Start wait up to 20 seconds.
constexpr int kMountWaitSteps = 400;  // 50 ms each: how long a mount may take to appear
constexpr int kContentPerPage = BRELLIN_CHAIN_CONTENT;

// ------------------------------------------------------------ helpers

std::string ToolPath() { return tool_test::ProgramFolder() + "/brellin"; }

std::string Quote(const std::string &arg) {
    // Inside single quotes the shell treats nothing specially, so only a single quote needs care:
    // it closes the string, adds an escaped quote and opens the string again. The argument a'b
    // becomes 'a'\''b'.
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The tool on port 1:0 of another bus folder (a copy, or a probe's own).
Result ToolIn(const std::string &bus_dir, const std::vector<std::string> &args) {
    // The bus folder reaches the tool through the environment, so it is swapped for the one run
    // and then put back. Otherwise later calls in the same test would work on the wrong bus.
    std::string own = tool_test::Environment("MXSIM_BUS_DIR");
    tool_test::SetEnvironment("MXSIM_BUS_DIR", bus_dir.c_str());
    Result r = Tool(args);
    tool_test::SetEnvironment("MXSIM_BUS_DIR", own.empty() ? nullptr : own.c_str());
    return r;
}

int Shell(const std::string &command) {
    int raw = std::system(command.c_str());
    // A command that did not exit by itself, for instance one ended by a signal, gives -1, which
    // cannot be mistaken for an exit status.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool IsMounted(const std::string &point) {
    // The kernel's own mount table is read, as stat on the directory would succeed whether or not
    // something is mounted there. The fifth field of each line is the mount point, and it must
    // equal the path exactly.
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mounted_on;
        fields >> id >> parent >> device >> root >> mounted_on;
        if (mounted_on == point) return true;
    }
    return false;
}

// Mount points in use, for the way out through a signal: a fixed table, as
// a signal handler may only use what is already there.
constexpr int kMaxActive = 4;
// Static storage starts as zeros, and an empty string marks a free slot. At most kMaxActive mounts
// are remembered at a time.
char g_active[kMaxActive][PATH_MAX];

// Setting takes the first free slot; clearing empties every slot that holds this path. Start,
// Stop, Signal and Abandon keep the table in step, and a test that mounts without a Mounted object
// has to call this itself.
void Remember(const std::string &point, bool on) {
    for (char *slot : g_active) {
        if (on && slot[0] == 0) {
            std::snprintf(slot, PATH_MAX, "%s", point.c_str());
            return;
        }
        if (!on && point == slot) slot[0] = 0;
    }
}

// Runs both from the signal handler and at exit, so it only walks the table and makes system
// calls. MNT_DETACH takes the mount out of the tree even while files on it are open; errors are
// ignored, as nothing more can be done at that point.
void UnmountEverything() {
    for (char *slot : g_active)
        if (slot[0]) umount2(slot, MNT_DETACH);
}

void OnFatalSignal(int sig) {
    // The mounts go first. Then the default action is restored and the signal raised again, so
    // that whoever started the test sees it end by the real signal and not by a normal exit.
    UnmountEverything();
    std::signal(sig, SIG_DFL);
    raise(sig);
}

// One brellin mount process in the foreground (-f), its standard error in a log.
class Mounted {
public:
    // One object can mount several times in a row, as long as each Start is followed by Stop or
    // Signal. The log is shared by all of them.
    Mounted(std::string point, std::string log) : point_(std::move(point)), log_(std::move(log)) {}
    ~Mounted() { Abandon(); }

    // Starts brellin --port 1:0 ARGS -f POINT; true once the mount is there.
    bool Start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        // ARGS go behind the mount command and the mount point comes last. -f keeps the tool in
        // the foreground, so the forked pid stays that of the mount itself and can be waited for
        // and signalled.
        std::vector<std::string> words = {ToolPath(), "--port", "1:0", "mount"};
        words.insert(words.end(), args.begin(), args.end());
        words.push_back("-f");
        words.push_back(point_);
        pid_ = fork();
        if (pid_ == 0) {
            // Set before execv, and it survives it: if the test process dies in a way no handler
            // can catch, such as SIGKILL, the kernel sends SIGTERM to the mount.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // O_APPEND keeps the output of earlier mounts and lets the unmount command in Stop add
            // to the same log. Log() therefore returns the text of all mounts of this object, not
            // just the latest.
            int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            // putenv keeps the pointer it is given, hence the copy. This happens after the fork,
            // so the variables reach only the mount process and not the test or its later tool
            // runs.
            for (const std::string &e : env) putenv(strdup(e.c_str()));
            // The pointers lead into the strings of words, which must stay unchanged until execv;
            // the array ends with a null pointer as execv demands.
            std::vector<char *> argv;
            for (std::string &w : words) argv.push_back(&w[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the atexit handlers inherited from the
            // test process, so UnmountEverything does not run in the child.
            _exit(127);
        }
        // Entered before the wait, so that a signal arriving while the mount is still coming up
        // also cleans it away.
        Remember(point_, true);
        for (int step = 0; step < kMountWaitSteps; ++step) {
            if (IsMounted(point_)) return true;
            int status = 0;
            // The tool ended before anything was mounted. Its status is reaped here and kept for a
            // later Stop, and pid_ becomes -1 so that nobody waits for it or signals it again.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                Remember(point_, false);
                return false;
            }
            usleep(50000);
        }
        // Time ran out with the process still alive. pid_ is kept, so Stop or the destructor still
        // ends it.
        return false;
    }

    // Unmounts as a user does and waits for the process: its exit status.
    int Stop() {
        // With no process running, this gives the status kept from a failed Start, or -1 if there
        // has been none.
        if (pid_ <= 0) return exit_status_;
        int r = Shell("fusermount3 -u " + Quote(point_) + " 2>>" + Quote(log_));
        // If the ordinary unmount is refused, for example because a file is still open, the mount
        // is removed by force and the caller gets -1.
        if (r != 0) {
            Abandon();
            return -1;
        }
        int status = 0;
        // Waiting matters as much as unmounting: the tests open the port with the tool right after
        // Stop, and the mount holds it until its process has ended.
        waitpid(pid_, &status, 0);
        pid_ = -1;
        Remember(point_, false);
        // As in a shell, an end by signal is reported as 128 plus its number, so SIGTERM (15)
        // would give 143. A clean end gives 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Ends the mount with a signal: its exit status.
    int Signal(int sig) {
        // Needs a mount that Start brought up, since pid_ goes straight to kill. No unmount
        // command is given: the process is expected to unmount by itself, and the callers check
        // that with IsMounted.
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        Remember(point_, false);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t Pid() const { return pid_; }
    std::string Log() const { return ReadText(log_); }

private:
    void Abandon() {
        if (pid_ <= 0) return;
        // Detaching first takes the path out of use whatever state the process is in; then the
        // process is told to end and is reaped. The path is free for another mount afterwards.
        umount2(point_.c_str(), MNT_DETACH);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        Remember(point_, false);
    }
    std::string point_;
    std::string log_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
};

// --------------------------------------------------- file operations

int Errno(int result) { return result < 0 ? errno : 0; }

// Writes a whole file: 0, or the errno of the open, the write or the close.
int Put(const std::string &path, const std::string &data, int flags = O_WRONLY | O_CREAT | O_TRUNC,
        mode_t mode = 0644) {
    int fd = open(path.c_str(), flags, mode);
    if (fd < 0) return errno;
    // Empty data makes no write call at all, so the file is just created or truncated by the open
    // flags.
    ssize_t n = data.empty() ? 0 : write(fd, data.data(), data.size());
    // errno is saved before close can overwrite it. A write error takes precedence, but on this
    // mount many refusals, such as a full device, first show up at close, so its result has to be
    // kept too.
    int write_errno = n < 0 ? errno : 0;
    int close_errno = Errno(close(fd));
    return write_errno ? write_errno : close_errno;
}

std::string Get(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    // A failed open gives the error text in angle brackets. A comparison with the expected content
    // then fails and prints the reason.
    if (fd < 0) return "<" + std::string(std::strerror(errno)) + ">";
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    close(fd);
    return data;
}

int StatErrno(const std::string &path) {
    struct stat st;
    return Errno(stat(path.c_str(), &st));
}

mode_t ModeOf(const std::string &path) {
    struct stat st;
    // 0 for a path that cannot be read, which matches neither a file nor a directory.
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::string Bytes(size_t n, unsigned seed) {
    // The same size and seed always give the same bytes, so a test can compute the expected
    // content again instead of storing it. Unsigned overflow simply wraps, and the byte is taken
    // from the middle bits because the lowest bits of such a generator repeat quickly.
    std::string data(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return data;
}

std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory may list its entries in any order; sorting makes the result comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string RomOf(int family, int serial) {
    // Family first, then the serial number with its lowest byte first, then the CRC over the first
    // seven bytes. RomOf(0x0C, 0xA1) is thus the device written as "0C 0000000000A1" in kNvramBus.
    uint8_t rom[8] = {uint8_t(family), uint8_t(serial), 0, 0, 0, 0, 0, 0};
    rom[7] = uint8_t(MxSimRomCrc(rom));
    return tool_test::RomHex(rom);
}

// ------------------------------------------------------------ fixture

const char *kNvramBus = "device 0C 0000000000A1\ndevice 06 0000000000A2\n";  // 256 and 16 pages
const char *kEpromBus = "device 0B 0000000000B1\n";                           // 64 pages, type 3

// Every test has a scratch folder of its own, named after the test, with the bus file and the
// mount point in it. The usual path is Bus() to prepare a device, a Mounted object to work on it
// through system calls, then Stop() and the tool to look at the result.
class MountTest : public ::testing::Test {
protected:
    std::string scratch, bus_dir, point;

    void SetUp() override {
        const char *base = std::getenv("BRELLIN_TEST_SCRATCH");
        ASSERT_NE(base, nullptr);
        scratch = std::string(base) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removes what an earlier run left, so a test starts from the same state each time.
        fs::remove_all(scratch);
        bus_dir = scratch + "/bus";
        point = scratch + "/mnt";
        fs::create_directories(bus_dir);
        fs::create_directories(point);
        // Relative names in the tests, such as host.bin and busy.txt, end up in the scratch folder
        // because of this.
        fs::current_path(scratch);
        // Both the tool runs and the mount process inherit this variable, so they see the same
        // simulated bus.
        tool_test::SetEnvironment("MXSIM_BUS_DIR", bus_dir.c_str());
    }

    std::string BusFile() const { return bus_dir + "/bus-1-0.txt"; }

    // A bus whose first device (family) is formatted, with the given files put on it.
    void Bus(const std::string &text, const std::string &device,
             const std::vector<std::pair<std::string, std::string>> &files = {}) {
        // Writing the file replaces the whole bus. Only the named device is formatted, so a second
        // one stays without a file system. This must come before the mount, as the tool needs the
        // port for itself.
        WriteText(BusFile(), text);
        Result f = Tool({"--device", device, "format"});
        ASSERT_EQ(f.status, 0) << f.err;
        for (const auto &file : files) {
            WriteText("host.bin", file.second);
            Result p = Tool({"--device", device, "put", "host.bin", file.first});
            ASSERT_EQ(p.status, 0) << p.err;
        }
    }

    // The tool on a copy of the bus file, while the mount holds the port.
    Result ToolOnCopy(const std::vector<std::string> &args) {
        // The copy is renewed on every call, so it shows what has reached the bus file up to this
        // moment; data the mount still keeps in memory is missing from it.
        std::string copy = scratch + "/copy";
        fs::create_directories(copy);
        fs::copy_file(BusFile(), copy + "/bus-1-0.txt", fs::copy_options::overwrite_existing);
        return ToolIn(copy, args);
    }

    std::string At(const std::string &name) const { return point + "/" + name; }
    std::string LogPath(const char *name) const { return scratch + "/" + name; }
};

// ---------------------------------------------------------------- tests

TEST_F(MountTest, CopiedTreeReadsBackAfterRemountAndTheDeviceChecksClean) {
    Bus(kNvramBus, "0C");
    // 30 small files (0 to 60 bytes, across the 28-byte page boundary) in
    // three directories, 3 large ones beside them.
    std::string tree = scratch + "/src/TREE";
    for (const char *dir : {"A", "B", "C"}) fs::create_directories(tree + "/" + dir);
    // n runs on through all three directories and gives the size, the extension and the seed.
    // A/S0.0 is empty, A/S9.9 has 18 bytes and C/S9.29 has 58, which takes three pages of 28.
    int n = 0;
    for (const char *dir : {"A", "B", "C"})
        for (int i = 0; i < 10; ++i, ++n)
            WriteText(tree + "/" + dir + "/S" + std::to_string(i) + "." + std::to_string(n), Bytes(size_t(n * 2), n));
    WriteText(tree + "/L1.5", Bytes(1000, 101));
    WriteText(tree + "/L2.6", Bytes(1300, 102));
    WriteText(tree + "/L3.7", Bytes(1600, 103));

    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--device", "0C"})) << mount.Log();
    EXPECT_EQ(Shell("cp -r " + Quote(tree) + " " + Quote(point) + "/"), 0) << mount.Log();
    EXPECT_EQ(Shell("diff -r " + Quote(tree) + " " + Quote(At("TREE"))), 0);
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();

    // A new process has no memory of the first one, so what it shows must come from the device.
    ASSERT_TRUE(mount.Start({"--device", "0C"})) << mount.Log();
    EXPECT_EQ(Shell("diff -r " + Quote(tree) + " " + Quote(At("TREE"))), 0);
    EXPECT_EQ(Names(At("TREE")), (std::vector<std::string>{"A", "B", "C", "L1.5", "L2.6", "L3.7"}));
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();

    Result check = Tool({"--device", "0C", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("no inconsistencies, no lost pages"), std::string::npos) << check.out;
    Result large = Tool({"--device", "0C", "cat", "TREE/L3.7"});
    EXPECT_EQ(large.out, Bytes(1600, 103));
}

// Every refusal with its errno; none of them changes anything.
TEST_F(MountTest, RefusedOperationsGiveTheirErrnoAndChangeNothing) {
    Bus(kNvramBus, "0C");
    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--device", "0C", "-d"})) << mount.Log();
    ASSERT_EQ(mkdir(At("D").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(At("E").c_str(), 0755), 0);
    ASSERT_EQ(Put(At("D/X.0"), "x"), 0);
    ASSERT_EQ(Put(At("A.0"), "aaa"), 0);
    ASSERT_EQ(Put(At("B.0"), "bbb"), 0);
    // Mode 0444 applies only to later opens; the descriptor that creates the file may still write.
    // This leaves a read-only file with content in it.
    ASSERT_EQ(Put(At("R.0"), "r", O_WRONLY | O_CREAT | O_TRUNC, 0444), 0);
    // Ten nested directories, L1 to L10, all succeed. The case below that adds L11 is then the
    // first level refused.
    std::string deep = point;
    for (int level = 1; level <= 10; ++level) {
        deep += "/L" + std::to_string(level);
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep;
    }
    // Taken after the preparation and compared again after all cases, so a refused operation that
    // still left an entry behind is noticed.
    std::vector<std::string> before = Names(point);

    auto create = [&](const std::string &name) { return Put(At(name), "new"); };
    auto rename_no_replace = [&](const std::string &a, const std::string &b) {
        // Called through syscall so that the C library need not offer renameat2. Both paths are
        // absolute, so AT_FDCWD has no effect.
        return Errno(int(syscall(SYS_renameat2, AT_FDCWD, At(a).c_str(), AT_FDCWD, At(b).c_str(), RENAME_NOREPLACE)));
    };
    // Writes a single byte at the offset. For the size limit, 7168 = 256 * 28 is the first
    // position refused; 7167 would be the last byte of the largest file.
    auto write_at = [&](const std::string &name, off_t offset) {
        int fd = open(At(name).c_str(), O_WRONLY);
        if (fd < 0) return errno;
        int e = Errno(int(pwrite(fd, "z", 1, offset)));
        close(fd);
        return e;
    };
    // The operations run in the order listed, on the same tree, and each relies on the ones before
    // it having changed nothing. The test runs as root, whom ordinary permission bits do not stop,
    // so refusals on the read-only file come from the mount itself.
    struct Case {
        const char *what;
        std::function<int()> op;
        int expected;
    } cases[] = {
        {"a name of 5 characters", [&] { return create("FIVEC.0"); }, ENAMETOOLONG},
        {"an extension of 4 digits", [&] { return create("AB.1000"); }, ENAMETOOLONG},
        {"a character the device has not got", [&] { return create("A*B.0"); }, EINVAL},
        {"lower case", [&] { return create("abc.0"); }, EINVAL},
        {"a file name without extension", [&] { return create("NOEX"); }, EINVAL},
        {"extension 127", [&] { return create("A.127"); }, EINVAL},
        {"an extension above 102", [&] { return create("A.110"); }, EINVAL},
        {"an add-only file on NVRAM", [&] { return create("A.100"); }, EINVAL},
        {"an extension with a leading zero", [&] { return create("A.07"); }, EINVAL},
        {"a name ending in a blank", [&] { return create("AB .0"); }, EINVAL},
        {"an empty name part", [&] { return create(".0"); }, EINVAL},
        {"a directory name with an extension", [&] { return Errno(mkdir(At("DIR.5").c_str(), 0755)); }, EINVAL},
        {"a directory name of 7 characters", [&] { return Errno(mkdir(At("LONGDIR").c_str(), 0755)); }, ENAMETOOLONG},
        {"an eleventh directory level", [&] { return Errno(mkdir((deep + "/L11").c_str(), 0755)); }, EMLINK},
        {"a name that cannot exist is not there", [&] { return StatErrno(At("LONGNAME.0")); }, ENOENT},
        {"a directory that exists", [&] { return Errno(mkdir(At("D").c_str(), 0755)); }, EEXIST},
        {"rmdir of a directory that holds a file", [&] { return Errno(rmdir(At("D").c_str())); }, ENOTEMPTY},
        {"rmdir of a file", [&] { return Errno(rmdir(At("A.0").c_str())); }, ENOTDIR},
        {"unlink of a read-only file", [&] { return Errno(unlink(At("R.0").c_str())); }, EPERM},
        {"opening a read-only file for writing", [&] { return Put(At("R.0"), "w", O_WRONLY); }, EACCES},
        {"rename of a file onto a directory", [&] { return Errno(rename(At("A.0").c_str(), At("D").c_str())); }, EISDIR},
        {"rename of a directory to a file name", [&] { return Errno(rename(At("E").c_str(), At("E.0").c_str())); },
         ENOTDIR},
        {"rename of a directory that holds files", [&] { return Errno(rename(At("D").c_str(), At("D3").c_str())); },
         EXDEV},
        {"rename over a read-only file", [&] { return Errno(rename(At("A.0").c_str(), At("R.0").c_str())); }, EPERM},
        {"rename without replacing onto a file", [&] { return rename_no_replace("A.0", "B.0"); }, EEXIST},
        {"a hard link", [&] { return Errno(link(At("A.0").c_str(), At("C.0").c_str())); }, EPERM},
        {"a symbolic link", [&] { return Errno(symlink("A.0", At("S.0").c_str())); }, EPERM},
        {"a named pipe", [&] { return Errno(mkfifo(At("P.0").c_str(), 0644)); }, EPERM},
        {"a file beyond 7168 bytes", [&] { return write_at("A.0", 7168); }, EFBIG},
        {"chown to another user", [&] { return Errno(chown(At("A.0").c_str(), 4242, 4242)); }, EPERM},
    };
    for (const Case &c : cases) EXPECT_EQ(c.op(), c.expected) << c.what;
    EXPECT_EQ(Names(point), before);
    EXPECT_EQ(Names(At("D")), std::vector<std::string>{"X.0"});
    EXPECT_EQ(Get(At("A.0")), "aaa");
    EXPECT_EQ(Get(At("R.0")), "r");
    // EINVAL or ENAMETOOLONG alone does not tell a user what is wrong with a name, so the log must
    // give the reason in words.
    std::string log = mount.Log();
    EXPECT_NE(log.find("name \"FIVEC.0\" refused: a name has at most 4 characters"), std::string::npos) << log;
    EXPECT_NE(log.find("name \"abc.0\" refused: names are upper case on the device"), std::string::npos);
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
    Result check = Tool({"--device", "0C", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(MountTest, RenamesChmodTruncateAndDeleteDoWhatTheSystemCallsSay) {
    Bus(kNvramBus, "0C", {{"A.0", "aaa"}, {"B.0", "bbb"}, {"R.0", "read only"}});
    ASSERT_EQ(Tool({"--device", "0C", "attrib", "+r", "R.0"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0C", "mkdir", "D"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0C", "mkdir", "D2"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0C", "mkdir", "E"}).status, 0);
    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--device", "0C"})) << mount.Log();

    // The content "aaa" is followed through four renames: A.0, A2.0, B.0, D/B.9 and D2/B.9. After
    // each one, the new name must read back and the old one must be gone.
    EXPECT_EQ(rename(At("A.0").c_str(), At("A2.0").c_str()), 0);  // within the directory
    EXPECT_EQ(Get(At("A2.0")), "aaa");
    EXPECT_EQ(StatErrno(At("A.0")), ENOENT);
    EXPECT_EQ(rename(At("A2.0").c_str(), At("B.0").c_str()), 0);  // over an existing file
    EXPECT_EQ(Get(At("B.0")), "aaa");
    EXPECT_EQ(StatErrno(At("A2.0")), ENOENT);
    EXPECT_EQ(rename(At("B.0").c_str(), At("D/B.9").c_str()), 0);  // across directories
    EXPECT_EQ(Get(At("D/B.9")), "aaa");
    EXPECT_EQ(StatErrno(At("B.0")), ENOENT);
    // Different content is placed at the target first, so that reading "aaa" afterwards proves the
    // replacement.
    ASSERT_EQ(Put(At("D2/B.9"), "other"), 0);
    EXPECT_EQ(rename(At("D/B.9").c_str(), At("D2/B.9").c_str()), 0);  // across, over an existing file
    EXPECT_EQ(Get(At("D2/B.9")), "aaa");
    EXPECT_EQ(Names(At("D")), std::vector<std::string>{});
    EXPECT_EQ(rename(At("R.0").c_str(), At("D/R.0").c_str()), 0);  // a read-only file keeps its attribute
    EXPECT_EQ(ModeOf(At("D/R.0")) & 0777, 0444u);
    EXPECT_EQ(rename(At("E").c_str(), At("D2/E2").c_str()), 0);  // an empty directory
    EXPECT_EQ(StatErrno(At("E")), ENOENT);
    EXPECT_TRUE(S_ISDIR(ModeOf(At("D2/E2"))));
    // D2 holds a file and a directory by now, and rename refuses such a directory with EXDEV. That
    // is the error on which mv falls back to copying and deleting.
    EXPECT_EQ(Shell("mv " + Quote(At("D2")) + " " + Quote(At("D3"))), 0);  // mv copies what rename cannot move
    EXPECT_EQ(Names(At("D3")), (std::vector<std::string>{"B.9", "E2"}));
    EXPECT_EQ(StatErrno(At("D2")), ENOENT);

    ASSERT_EQ(Put(At("M.0"), "mode"), 0);
    EXPECT_EQ(chmod(At("M.0").c_str(), 0444), 0);
    EXPECT_EQ(ModeOf(At("M.0")) & 0777, 0444u);
    EXPECT_EQ(chmod(At("M.0").c_str(), 0755), 0);  // a write bit clears it; the execute bits are not kept
    EXPECT_EQ(ModeOf(At("M.0")) & 0777, 0644u);
    EXPECT_EQ(chmod(At("D3").c_str(), 0500), 0);   // directories keep 0755
    EXPECT_EQ(ModeOf(At("D3")) & 0777, 0755u);

    ASSERT_EQ(Put(At("T.0"), "truncate me"), 0);
    // The file shrinks from 11 to 8 bytes, then grows to 10, where the new bytes must read as
    // zeros. The expected strings are given with their length because they contain zero bytes.
    EXPECT_EQ(truncate(At("T.0").c_str(), 8), 0);
    EXPECT_EQ(Get(At("T.0")), "truncate");
    EXPECT_EQ(truncate(At("T.0").c_str(), 10), 0);
    EXPECT_EQ(Get(At("T.0")), std::string("truncate\0\0", 10));
    EXPECT_EQ(Put(At("T.0"), "!", O_WRONLY | O_APPEND), 0);
    EXPECT_EQ(Get(At("T.0")), std::string("truncate\0\0!", 11));

    EXPECT_EQ(unlink(At("T.0").c_str()), 0);
    EXPECT_EQ(StatErrno(At("T.0")), ENOENT);
    ASSERT_EQ(mkdir(At("F").c_str(), 0755), 0);
    EXPECT_EQ(rmdir(At("F").c_str()), 0);
    EXPECT_EQ(StatErrno(At("F")), ENOENT);
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();

    Result tree = Tool({"--device", "0C", "tree"});
    EXPECT_EQ(tree.status, 0);
    EXPECT_NE(tree.out.find("D3/"), std::string::npos) << tree.out;
    // The leading "-" shows that the read-only attribute is also cleared on the device and not
    // just in the mode the mount reports.
    EXPECT_EQ(Tool({"--device", "0C", "attrib", "M.0"}).out, "- M.0\n");
    Result check = Tool({"--device", "0C", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(MountTest, AttributesAndFreeSpaceAreTheDevicesOwn) {
    Bus(kNvramBus, "0C", {{"F.0", Bytes(100, 1)}});
    ASSERT_EQ(Tool({"--device", "0C", "mkdir", "D"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0C", "mkdir", "D/SUB"}).status, 0);
    ASSERT_EQ(Tool({"--device", "0C", "mkdir", "D/SUB2"}).status, 0);
    // The clock is read before and after the mount, and the time shown for the files must lie
    // between the two readings.
    time_t before = std::time(nullptr);
    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--device", "0C"})) << mount.Log();
    time_t after = std::time(nullptr);
    struct stat file, dir, root;
    ASSERT_EQ(stat(At("F.0").c_str(), &file), 0);
    ASSERT_EQ(stat(At("D").c_str(), &dir), 0);
    ASSERT_EQ(stat(point.c_str(), &root), 0);
    EXPECT_EQ(file.st_size, 100);
    EXPECT_EQ(file.st_mode, mode_t(S_IFREG | 0644));
    EXPECT_EQ(file.st_nlink, 1u);
    EXPECT_EQ(dir.st_mode, mode_t(S_IFDIR | 0755));
    EXPECT_EQ(dir.st_nlink, 4u);   // 2 and one for each sub-directory
    // 2 plus one for D, the only directory in the root; its own sub-directories do not count here.
    EXPECT_EQ(root.st_nlink, 3u);
    EXPECT_EQ(file.st_uid, getuid());
    EXPECT_EQ(file.st_gid, getgid());
    EXPECT_GE(file.st_mtime, before);  // the device keeps no times: the mount's
    EXPECT_LE(file.st_mtime, after);
    EXPECT_EQ(dir.st_mtime, file.st_mtime);
    struct statvfs space;
    ASSERT_EQ(statvfs(point.c_str(), &space), 0);
    EXPECT_EQ(space.f_frsize, unsigned(kContentPerPage));
    EXPECT_EQ(space.f_blocks, 256u);
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
    // Asked only after the unmount, when the port is free. The mount counts free space in pages
    // and the tool in bytes, so the two must agree after multiplying by 28.
    Result info = Tool({"--device", "0C", "info", "--json"});
    EXPECT_NE(info.out.find("\"free_bytes\": " + std::to_string(space.f_bfree * kContentPerPage)), std::string::npos)
        << info.out << " free pages " << space.f_bfree;
}

TEST_F(MountTest, FullDeviceRefusesAtCloseAndTheOldContentStays) {
    Bus(kNvramBus, "06");  // 16 pages: 15 for files, 28 bytes each
    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--device", "06", "-d"})) << mount.Log();
    const std::string first = Bytes(300, 7);  // 11 pages, 4 left free
    ASSERT_EQ(Put(At("A.0"), first), 0);
    // 200 bytes need 8 pages and just 4 are free, so the file is refused and must not leave an
    // entry behind.
    EXPECT_EQ(Put(At("B.0"), Bytes(200, 8)), ENOSPC);  // a new file that does not fit
    EXPECT_EQ(StatErrno(At("B.0")), ENOENT);
    EXPECT_EQ(Put(At("A.0"), Bytes(400, 9)), ENOSPC);  // more than the whole device
    EXPECT_EQ(Get(At("A.0")), first);
    // 350 bytes need 13 pages. They cannot be written beside the 11 of the old content, so the old
    // file has to go first.
    const std::string second = Bytes(350, 10);  // fits only once the old content is gone
    EXPECT_EQ(Put(At("A.0"), second), 0);
    EXPECT_EQ(Get(At("A.0")), second);
    // After the 13 pages, 2 are free and one is enough here. The new content is written under a
    // temporary name and then renamed, so the old content is there until the new one is complete.
    const std::string third = Bytes(20, 11);  // one page: written beside the old content first
    EXPECT_EQ(Put(At("A.0"), third), 0);
    EXPECT_EQ(Get(At("A.0")), third);
    EXPECT_EQ(Names(point), std::vector<std::string>{"A.0"});
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
    std::string log = mount.Log();
    EXPECT_NE(log.find("400 bytes do not fit on the device"), std::string::npos) << log;
    // The order of writes: 350 bytes only after the delete, 20 bytes beside the old content first.
    size_t deleted_first = log.find("/A.0: the old file is deleted first");
    // Each search starts at the previous match, so the log is read as a sequence: the delete for
    // the 350 bytes, then the temporary file for the 20 bytes, then its rename.
    size_t beside = log.find(", ~000.0) = ", deleted_first);  // VXCreateFile of the temporary name
    EXPECT_NE(deleted_first, std::string::npos) << log;
    EXPECT_NE(beside, std::string::npos) << log;
    EXPECT_LT(deleted_first, beside);
    EXPECT_LT(beside, log.find("VXReNameFile(", beside));
    Result check = Tool({"--device", "06", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(Tool({"--device", "06", "cat", "A.0"}).out, third);
}

TEST_F(MountTest, TwoFilesWrittenAtOnceThroughTwoDescriptors) {
    Bus(kNvramBus, "0C");
    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--device", "0C"})) << mount.Log();
    int x = open(At("X.1").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int y = open(At("Y.2").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    const std::string dx = Bytes(500, 21), dy = Bytes(450, 22);
    // Pieces of 50 bytes go to the two files in turn, ten to X.1 and nine to Y.2, so a mount that
    // kept one common buffer would mix them up.
    for (size_t off = 0; off < 500; off += 50) {
        ASSERT_EQ(write(x, dx.data() + off, 50), 50);
        if (off < 450) {
            ASSERT_EQ(write(y, dy.data() + off, 50), 50);
        }
    }
    // Closed in the opposite order to the opening, so neither file may depend on the other being
    // finished.
    EXPECT_EQ(close(y), 0);
    EXPECT_EQ(close(x), 0);
    EXPECT_EQ(Get(At("X.1")), dx);
    EXPECT_EQ(Get(At("Y.2")), dy);
    // Two descriptors of one file share its copy, as on a disk.
    int a = open(At("Z.3").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int b = open(At("Z.3").c_str(), O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(write(a, "shared", 6), 6);
    // Eight zeroed bytes with six read leave a terminator for the string comparison.
    char seen[8] = {0};
    // Nothing has been closed or synced yet, so the second descriptor can only see the bytes
    // through the copy both share.
    EXPECT_EQ(pread(b, seen, sizeof seen, 0), 6);
    EXPECT_STREQ(seen, "shared");
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(close(b), 0);
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
    EXPECT_EQ(Tool({"--device", "0C", "cat", "X.1"}).out, dx);
    EXPECT_EQ(Tool({"--device", "0C", "cat", "Y.2"}).out, dy);
    EXPECT_EQ(Tool({"--device", "0C", "cat", "Z.3"}).out, "shared");
}

TEST_F(MountTest, WritesReachTheDeviceAtCloseOrFsync) {
    Bus(kNvramBus, "0C");
    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--device", "0C"})) << mount.Log();
    int fd = open(At("W.0").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "synced", 6), 6);
    EXPECT_NE(ToolOnCopy({"--device", "0C", "cat", "W.0"}).status, 0);  // still only in memory
    EXPECT_EQ(fsync(fd), 0);
    // fsync alone must bring the content to the device, with the descriptor still open.
    EXPECT_EQ(ToolOnCopy({"--device", "0C", "cat", "W.0"}).out, "synced");
    // The write goes on at offset 6. After the close the device must hold both parts, which shows
    // that the fsync did not end the file or make a second one.
    ASSERT_EQ(write(fd, " and closed", 11), 11);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(ToolOnCopy({"--device", "0C", "cat", "W.0"}).out, "synced and closed");
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
}

// The mount process holds its bus in memory; the simulator's control file
// (MXSIM_CONTROL) takes the device off that bus at its next reset.
TEST_F(MountTest, DeviceLeavingTheBusGivesEioAndTheMountStillEndsCleanly) {
    Bus(kNvramBus, "0C", {{"K.0", Bytes(90, 31)}, {"M.0", "mounted"}});
    const std::string control = scratch + "/control.txt";
    const std::string rom = RomOf(0x0C, 0xA1);
    Mounted mount(point, LogPath("mount.log"));
    // The control file need not exist yet; it is written once the mount is running. The variable
    // is passed to the mount process alone.
    ASSERT_TRUE(mount.Start({"--device", "0C"}, {"MXSIM_CONTROL=" + control})) << mount.Log();
    EXPECT_EQ(Get(At("M.0")), "mounted");
    WriteText(control, "detach " + rom + "\n");
    int fd = open(At("K.0").c_str(), O_RDONLY);  // its pages were never read: they come from the bus
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Put(At("N.0"), "new"), EIO);
    EXPECT_EQ(mkdir(At("ND").c_str(), 0755), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(unlink(At("M.0").c_str()), -1);
    EXPECT_EQ(errno, EIO);
    // The bus file confirms that the errors came from the detached device and not from some other
    // failure.
    EXPECT_NE(ReadText(BusFile()).find("detached"), std::string::npos);
    EXPECT_NE(mount.Log().find("EIO"), std::string::npos);

    // Back on the bus, the same mount goes on: nothing lost, nothing half-written.
    WriteText(control, "attach " + rom + "\n");
    EXPECT_EQ(Get(At("K.0")), Bytes(90, 31));
    // Neither the refused N.0 nor the refused ND may appear, and M.0 must have survived the failed
    // delete.
    EXPECT_EQ(Names(point), (std::vector<std::string>{"K.0", "M.0"}));
    EXPECT_EQ(Put(At("N.0"), "new"), 0);
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
    EXPECT_EQ(Tool({"--device", "0C", "cat", "N.0"}).out, "new");
    Result check = Tool({"--device", "0C", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(MountTest, EpromDeviceIsReadOnlyUnlessEveryChangeIsAProgramJob) {
    Bus(kEpromBus, "0B", {{"NOTE.0", "programmed"}});
    Mounted mount(point, LogPath("mount.log"));
    // No --device is given here or in the tool calls below: the bus has a single device.
    ASSERT_TRUE(mount.Start({})) << mount.Log();
    EXPECT_EQ(Get(At("NOTE.0")), "programmed");
    EXPECT_EQ(Put(At("NEW.0"), "x"), EROFS);
    EXPECT_EQ(Errno(mkdir(At("D").c_str(), 0755)), EROFS);
    EXPECT_EQ(Errno(unlink(At("NOTE.0").c_str())), EROFS);
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
    EXPECT_NE(mount.Log().find("mounted read-only"), std::string::npos) << mount.Log();

    // Same mount point and device, now with --jobs: the changes refused with EROFS before are
    // expected to succeed as program jobs.
    ASSERT_TRUE(mount.Start({"--jobs"})) << mount.Log();
    EXPECT_EQ(Put(At("NEW.0"), "by a job"), 0);
    EXPECT_EQ(Get(At("NEW.0")), "by a job");
    EXPECT_EQ(Put(At("LOG.100"), "one\n"), 0);                      // an add-only file
    EXPECT_EQ(Put(At("LOG.100"), "two\n", O_WRONLY | O_APPEND), 0);  // grows in place
    EXPECT_EQ(Get(At("LOG.100")), "one\ntwo\n");
    // Put truncates by default, and an add-only file can only grow, so this fails where the append
    // before it succeeded.
    EXPECT_EQ(Put(At("LOG.100"), "rewritten"), EPERM);  // and takes nothing else
    EXPECT_EQ(unlink(At("NOTE.0").c_str()), 0);
    EXPECT_EQ(Names(point), (std::vector<std::string>{"LOG.100", "NEW.0"}));
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
    EXPECT_NE(mount.Log().find("program job on"), std::string::npos) << mount.Log();

    EXPECT_EQ(Tool({"cat", "NEW.0"}).out, "by a job");
    EXPECT_EQ(Tool({"cat", "LOG.100"}).out, "one\ntwo\n");
    Result check = Tool({"check"});  // the deleted file's pages stay programmed: retired, no damage
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("no inconsistencies, no lost pages"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("retired page"), std::string::npos) << check.out;
}

TEST_F(MountTest, FailedProgramJobGivesEioWithTheLibrarysCodeInTheLog) {
    Bus(kEpromBus, "0B");
    // Every page locked, and every redirection: no job can be carried out.
    MxSimUnload(kSimType, kSimNumber);
    // The locks are set in the test process: load the bus from its file, lock, save and unload.
    // The mount runs in another process and learns of the locks only through the file, so the save
    // must come before it starts.
    ASSERT_EQ(MxSimLoad(kSimType, kSimNumber), MXSIM_OK);
    for (int page = 0; page < 64; ++page)
        ASSERT_EQ(MxSimLockPage(kSimType, kSimNumber, 0, page, MXSIM_LOCK_PAGE | MXSIM_LOCK_REDIRECTION), MXSIM_OK);
    ASSERT_EQ(MxSimSave(kSimType, kSimNumber), MXSIM_OK);
    MxSimUnload(kSimType, kSimNumber);
    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--jobs"})) << mount.Log();
    EXPECT_EQ(Put(At("NEW.0"), "never"), EIO);
    // The failed job must not leave the new name visible.
    EXPECT_EQ(StatErrno(At("NEW.0")), ENOENT);
    ASSERT_EQ(mount.Stop(), 0) << mount.Log();
    std::string log = mount.Log();
    EXPECT_NE(log.find("program job failed"), std::string::npos) << log;
    // The system call can only say EIO; the library's own code must be found in parentheses in the
    // log.
    EXPECT_NE(log.find("(" + std::to_string(BR_JOB_FAILED) + ")"), std::string::npos) << log;
}

TEST_F(MountTest, BackgroundMountReturnsOnceMountedAndEndsWithTheUnmount) {
    Bus(kNvramBus, "0C", {{"A.0", "a"}});
    std::string log = LogPath("background.log");
    // Without -f the tool goes into the background and no Mounted object looks after it. The path
    // is therefore remembered by hand, before the mount, so that it is unmounted at exit even if a
    // check below fails.
    Remember(point, true);
    ASSERT_EQ(Shell(Quote(ToolPath()) + " --port 1:0 --device 0C mount " + Quote(point) + " 2>" + Quote(log)), 0)
        << ReadText(log);
    ASSERT_TRUE(IsMounted(point));
    EXPECT_EQ(Get(At("A.0")), "a");
    EXPECT_EQ(Put(At("B.0"), "b"), 0);
    // The mount holds the port: the tool on it waits, then names the holder.
    std::string holder = ReadText(BusFile() + ".lock");
    // Cuts off trailing blanks and line ends. If nothing else is in the text, find_last_not_of
    // gives npos, npos + 1 is 0 and the whole string is erased, which the next line catches.
    holder.erase(holder.find_last_not_of(" \n") + 1);
    ASSERT_FALSE(holder.empty());
    // The wait for the port is cut to 100 ms so that the refusal comes quickly.
    EXPECT_EQ(Shell("MXSIM_LOCK_WAIT_MS=100 " + Quote(ToolPath()) + " --port 1:0 --device 0C dir >/dev/null 2>busy.txt"), 1);
    EXPECT_NE(ReadText("busy.txt").find("in use by process " + holder), std::string::npos) << ReadText("busy.txt");
    EXPECT_EQ(Shell("fusermount3 -u " + Quote(point)), 0);
    Remember(point, false);
    EXPECT_FALSE(IsMounted(point));
    Result cat = Tool({"--device", "0C", "cat", "B.0"});
    EXPECT_EQ(cat.out, "b") << cat.err;
    // A mount point that is not a directory, or a device without a file system: nothing is mounted.
    EXPECT_EQ(Tool({"--device", "0C", "mount", scratch + "/none"}).status, 1);
    // Device 06 is on the bus but was never formatted, as Bus() formats just the device it is
    // given.
    Result unformatted = Tool({"--device", "06", "mount", point});
    EXPECT_EQ(unformatted.status, 1);
    EXPECT_NE(unformatted.err.find("device is not formatted"), std::string::npos) << unformatted.err;
    EXPECT_FALSE(IsMounted(point));
}

TEST_F(MountTest, InterruptEndsTheMountCleanlyAndReadOnlyAndDebugOptionsHold) {
    Bus(kNvramBus, "0C", {{"A.0", "a"}});
    Mounted mount(point, LogPath("mount.log"));
    ASSERT_TRUE(mount.Start({"--device", "0C", "-d"})) << mount.Log();
    EXPECT_EQ(Get(At("A.0")), "a");
    int fd = open(At("OPEN.0").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "kept", 4), 4);
    // The descriptor is still open with 4 bytes written and no fsync, so they can reach the device
    // only if the mount writes open files while ending. The tool reads them back below.
    EXPECT_EQ(mount.Signal(SIGINT), 0);  // a file still open is written on the way out
    // The mount is gone by now, so the result of this close says nothing and is not looked at.
    close(fd);
    EXPECT_FALSE(IsMounted(point));
    std::string log = mount.Log();
    EXPECT_NE(log.find("getattr /A.0 = 0"), std::string::npos) << log;   // the FUSE calls
    size_t session = log.find("brellin: session ");  // one session for the mount's life
    ASSERT_NE(session, std::string::npos) << log;
    // The text searched for is 17 characters long; the session handle follows it and runs up to
    // the next blank. It is then used to find the library call made with that very session.
    std::string handle = log.substr(session + 17, log.find(' ', session + 17) - session - 17);
    EXPECT_NE(log.find("VXOpenFile(" + handle + ", *, A.0) = 0"), std::string::npos) << log;
    // The first and the last match are the same place, so the log has no second session start.
    EXPECT_EQ(log.find("VXExtendedStartSession"), log.rfind("VXExtendedStartSession")) << log;
    EXPECT_NE(log.find("VXReadFile("), std::string::npos) << log;  // the library calls, with their results
    EXPECT_NE(log.find("unmounted"), std::string::npos) << log;
    EXPECT_EQ(Tool({"--device", "0C", "cat", "OPEN.0"}).out, "kept");

    ASSERT_TRUE(mount.Start({"--device", "0C", "-o", "ro"})) << mount.Log();
    EXPECT_EQ(Get(At("OPEN.0")), "kept");
    EXPECT_EQ(Put(At("B.0"), "b"), EROFS);
    EXPECT_EQ(Errno(unlink(At("A.0").c_str())), EROFS);
    EXPECT_EQ(mount.Signal(SIGTERM), 0);
    EXPECT_FALSE(IsMounted(point));
}

// Mounts once on a bus of its own: "" when that works, else libfuse's own
// reason when the system does not let FUSE mount here (a container without
// the right to mount, say). Any other failure is left to the tests to show.
std::string ProbeMount() {
    const char *base = std::getenv("BRELLIN_TEST_SCRATCH");
    // Without the scratch folder there is nothing to probe. The tests then run and fail in SetUp,
    // which names the missing variable.
    if (!base) return "";
    std::string dir = std::string(base) + "/probe";
    fs::remove_all(dir);
    fs::create_directories(dir + "/bus");
    fs::create_directories(dir + "/mnt");
    fs::current_path(dir);
    WriteText(dir + "/bus/bus-1-0.txt", "device 06 0000000000C1\n");
    std::string own = tool_test::Environment("MXSIM_BUS_DIR");
    tool_test::SetEnvironment("MXSIM_BUS_DIR", (dir + "/bus").c_str());
    // The result is not checked: if formatting fails, the mount fails too, and its log decides
    // below what is reported.
    Tool({"format"});
    Mounted probe(dir + "/mnt", dir + "/mount.log");
    bool mounted = probe.Start({});
    // Called whether or not the mount came up. It has to finish before the environment is restored
    // and the real tests start.
    probe.Stop();
    tool_test::SetEnvironment("MXSIM_BUS_DIR", own.empty() ? nullptr : own.c_str());
    if (mounted) return "";
    std::istringstream log(probe.Log());
    std::string line;
    // A line from libfuse itself means that the system refuses, and that leads to a skip. For any
    // other failure the result stays empty, so a broken tool shows as failing tests and not as
    // skipped ones.
    while (std::getline(log, line))
        if (line.compare(0, 6, "fuse: ") == 0) return "FUSE cannot mount here (" + line + ")";
    return "";
}

// Why the mount cannot be tried here, or "" when it can.
std::string WhyNotHere() {
    // The simple checks come first, each with its own reason, and the first one that fails is
    // reported. The real trial mount comes last because it needs all the others to hold.
    if (geteuid() != 0) return "not running as root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
    if (Shell("command -v fusermount3 >/dev/null 2>&1") != 0) return "no fusermount3 (Debian package fuse3)";
    if (Shell(Quote(ToolPath()) + " help mount 2>/dev/null | grep -q 'Not in this build'") == 0)
        return "brellin was built without libfuse 3";
    return ProbeMount();
}

}  // namespace

int main(int argc, char **argv) {
    // Decided before GoogleTest starts, so a machine that cannot mount gives the skip status for
    // the whole program instead of one failure per test.
    std::string why = WhyNotHere();
    if (!why.empty()) {
        std::printf("test_mount skipped: %s\n", why.c_str());
        return kSkipped;
    }
    // Installed after the probe and before the first test. SIGKILL cannot be caught; for that case
    // the mount process has its own parent-death signal.
    for (int sig : {SIGTERM, SIGINT, SIGABRT, SIGSEGV, SIGBUS, SIGHUP}) std::signal(sig, OnFatalSignal);
    // Covers the ordinary way out: a mount still in the table when main returns is detached.
    std::atexit(UnmountEverything);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
