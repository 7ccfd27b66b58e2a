// mxser_emulator: emulated serial adapters on pseudo-terminals, each with a
// simulated bus behind it, for trying the serial sub-driver without
// hardware and for its tests.
//
//   mxser_emulator [--adapters N] [--bus FILE] [--info FILE]
//                  [--dosdevices DIR --com-base B] [--alone-seconds S]
//
// It prints (or with --info writes to FILE, complete once "ready" is in it)
//   control PORT           the TCP port on 127.0.0.1 for control.h's commands
//   adapter K DEVICE [COMn] the slave device of adapter K (and its Wine name)
//   ready
// --bus loads adapter 0's bus from a bus file (else the sim's default bus).
// --dosdevices makes DIR/com(B+K) a link to adapter K's device, so that a
// Windows program under Wine reaches it as COM(B+K); the links go at exit.
// --alone-seconds: end when no control client came within S seconds, or
// when the last client has gone (a test's emulator never outlives it).
#include "adapter.h"
#include "control.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Options {
    int adapters = 1;
    std::string bus_file, info_file, dosdevices;
    int com_base = 0;
    int alone_seconds = 0;
};

struct Client {
    int fd;
    std::string input;
};

int64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--adapters" && has_value) o->adapters = std::atoi(argv[++i]);
        else if (a == "--bus" && has_value) o->bus_file = argv[++i];
        else if (a == "--info" && has_value) o->info_file = argv[++i];
        else if (a == "--dosdevices" && has_value) o->dosdevices = argv[++i];
        else if (a == "--com-base" && has_value) o->com_base = std::atoi(argv[++i]);
        else if (a == "--alone-seconds" && has_value) o->alone_seconds = std::atoi(argv[++i]);
        else return false;
    }
    return o->adapters >= 1 && o->adapters <= 16;
}

int Listen(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

std::string ComLink(const Options &o, int k) { return o.dosdevices + "/com" + std::to_string(o.com_base + k); }

bool MakeComLinks(const Options &o, const std::vector<std::unique_ptr<mxser::Adapter>> &adapters) {
    if (o.dosdevices.empty()) return true;
    for (const auto &a : adapters) {
        std::string link = ComLink(o, a->index());
        unlink(link.c_str());
        if (symlink(a->slave_path().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "mxser_emulator: %s: %s\n", link.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

void RemoveComLinks(const Options &o, const std::vector<std::unique_ptr<mxser::Adapter>> &adapters) {
    if (o.dosdevices.empty()) return;
    for (const auto &a : adapters) {
        std::string link = ComLink(o, a->index());
        char target[256];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == a->slave_path()) unlink(link.c_str());
    }
}

// Under Wine the wineserver opens a COM port's device itself, and a daemon
// without a terminal that opens a terminal takes it as its controlling one:
// the emulator's end would then hang the wineserver up. So each device is
// first made the controlling terminal of a guard process, a session of its
// own that ends with the emulator.
bool GuardTerminal(const std::string &path) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1]) close(fd);
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        int fd = open(path.c_str(), O_RDWR);
        if (fd >= 0) ioctl(fd, TIOCSCTTY, 0);
        char done = fd >= 0 ? 1 : 0;
        (void)!write(ready[1], &done, 1);
        close(ready[1]);
        for (;;) pause();
    }
    close(ready[1]);
    char done = 0;
    bool ok = read(ready[0], &done, 1) == 1 && done == 1;
    close(ready[0]);
    return ok;
}

bool GuardTerminals(const Options &o, const std::vector<std::unique_ptr<mxser::Adapter>> &adapters) {
    if (o.dosdevices.empty()) return true;
    for (const auto &a : adapters) {
        if (GuardTerminal(a->slave_path())) continue;
        std::fprintf(stderr, "mxser_emulator: %s: cannot hold the terminal\n", a->slave_path().c_str());
        return false;
    }
    return true;
}

std::string InfoText(const Options &o, int port, const std::vector<std::unique_ptr<mxser::Adapter>> &adapters) {
    std::ostringstream text;
    text << "control " << port << "\n";
    for (const auto &a : adapters) {
        text << "adapter " << a->index() << " " << a->slave_path();
        if (!o.dosdevices.empty()) text << " COM" << (o.com_base + a->index());
        text << "\n";
    }
    text << "ready\n";
    return text.str();
}

// Written whole under another name, then renamed: a reader never sees half.
bool WriteInfo(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp);
        out << text;
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool LoadBusFile(mxser::Adapter &a, const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (in && a.LoadBus(text.str(), &error)) return true;
    std::fprintf(stderr, "mxser_emulator: %s: cannot load the bus\n", path.c_str());
    return false;
}

// Reads a client's lines and answers each; false when it has gone.
bool ServeClient(Client &c, std::vector<mxser::Adapter *> &adapters, bool *quit) {
    char buf[4096];
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n <= 0) return false;
    c.input.append(buf, size_t(n));
    size_t end;
    while ((end = c.input.find('\n')) != std::string::npos) {
        std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        mxser::CommandResult r = mxser::RunCommand(line, adapters);
        std::string reply = r.reply + "\n";
        if (write(c.fd, reply.data(), reply.size()) != ssize_t(reply.size())) return false;
        if (r.quit) *quit = true;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: mxser_emulator [--adapters N] [--bus FILE] [--info FILE] "
                     "[--dosdevices DIR --com-base B] [--alone-seconds S]\n");
        return 2;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<mxser::Adapter>> adapters;
    std::vector<mxser::Adapter *> plain;
    for (int k = 0; k < o.adapters; ++k) {
        adapters.emplace_back(new mxser::Adapter);
        std::string error;
        if (!adapters.back()->Open(k, &error)) {
            std::fprintf(stderr, "mxser_emulator: adapter %d: %s\n", k, error.c_str());
            return 1;
        }
        plain.push_back(adapters.back().get());
    }
    if (!o.bus_file.empty() && !LoadBusFile(*adapters[0], o.bus_file)) return 1;
    int port = 0;
    int listener = Listen(&port);
    if (listener < 0) {
        std::perror("mxser_emulator: control socket");
        return 1;
    }
    if (!GuardTerminals(o, adapters) || !MakeComLinks(o, adapters)) return 1;
    std::string info = InfoText(o, port, adapters);
    if (o.info_file.empty()) {
        std::fputs(info.c_str(), stdout);
        std::fflush(stdout);
    } else if (!WriteInfo(o.info_file, info)) {
        std::fprintf(stderr, "mxser_emulator: %s: cannot write\n", o.info_file.c_str());
        RemoveComLinks(o, adapters);
        return 1;
    }

    std::vector<Client> clients;
    bool had_client = false, quit = false;
    int64_t started = NowMs();
    while (!g_stop && !quit) {
        if (o.alone_seconds > 0) {
            if (had_client && clients.empty()) break;
            if (!had_client && NowMs() - started > int64_t(o.alone_seconds) * 1000) break;
        }
        std::vector<pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        for (const Client &c : clients) fds.push_back({c.fd, POLLIN, 0});
        for (const auto &a : adapters) fds.push_back({a->master_fd(), POLLIN, 0});
        int64_t now = NowMs();
        int timeout = 1000;
        for (const auto &a : adapters) {
            int due = a->FlushEchoes(now);
            if (due >= 0 && due < timeout) timeout = due;
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        now = NowMs();
        size_t at = fds.size() - adapters.size();
        for (size_t k = 0; k < adapters.size(); ++k)
            if (fds[at + k].revents & POLLIN) adapters[k]->OnReadable(now);
        for (size_t i = clients.size(); i-- > 0;) {
            if (!(fds[1 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!ServeClient(clients[i], plain, &quit)) {
                close(clients[i].fd);
                clients.erase(clients.begin() + long(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd, std::string()});
                had_client = true;
            }
        }
        for (const auto &a : adapters) a->FlushEchoes(now);
    }
    for (const Client &c : clients) close(c.fd);
    close(listener);
    RemoveComLinks(o, adapters);
    return 0;
}
