// Starting and steering the emulator (emulator_link.h). The emulator ends by
// itself when this process's control connection closes.
// Winsock's header comes before anything that includes windows.h.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "emulator_link.h"

#include "hex_text.h"
#include "self_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace serial_test {
namespace {

#if defined(_WIN32)
using SocketHandle = SOCKET;
#else
using SocketHandle = int;
#endif

// The limit counts sleeps only: 20000 / 20 gives at most 1000 polls, and the time spent reading
// the file comes on top.
constexpr int kStartWaitMs = 20000;
constexpr int kPollMs = 20;
constexpr const char *kAloneSeconds = "120";

// An unset variable and an empty one both come back as "", so one empty() test in Start covers
// both.
std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// A Unix path as a Windows program under Wine names it.
std::string HostPath(const std::string &unix_path) {
#if defined(_WIN32)
    return "Z:" + unix_path;
#else
    return unix_path;
#endif
}

// Takes the intptr_t kept in socket_, a type that lets the header do without any socket include.
void CloseSocket(intptr_t s) {
#if defined(_WIN32)
    closesocket(SocketHandle(s));
#else
    close(SocketHandle(s));
#endif
}

}  // namespace

bool UnderWine() {
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports wine_get_version and the one in Windows does not, so finding the symbol
    // tells the two apart.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

Emulator &Emulator::Get() {
    // Built once per process, on the first call. A failed start is not retried: ready_ stays false
    // and error_ keeps the reason.
    static Emulator emulator;
    return emulator;
}

Emulator::Emulator() { ready_ = Start(); }

bool Emulator::Start() {
    std::string program = Env("MXSER_EMULATOR");
    std::string scratch = Env("BRELLIN_TEST_SCRATCH");
    if (program.empty() || scratch.empty()) {
        error_ = "MXSER_EMULATOR and BRELLIN_TEST_SCRATCH must name the emulator and a scratch folder";
        return false;
    }
    std::filesystem::create_directories(HostPath(scratch));
    std::string info = scratch + "/emulator-info.txt";
    // A file left by an earlier run could already hold "ready", and the loop below would then take
    // its old port and device names.
    std::remove(HostPath(info).c_str());
    // The program path is mapped because this process starts it, while the info path is passed
    // unmapped because the emulator opens it as a native Unix program.
    std::vector<std::string> args = {HostPath(program), "--adapters", std::to_string(kAdapters), "--info", info,
                                     "--alone-seconds", kAloneSeconds};
    if (UnderWine()) {
        std::string prefix = Env("WINEPREFIX");
        if (prefix.empty()) {
            error_ = "WINEPREFIX is not set";
            return false;
        }
        args.insert(args.end(), {"--dosdevices", prefix + "/dosdevices", "--com-base", std::to_string(kComBase)});
    }
    // Under Wine a Unix program named by its Z: path starts as a process of its own.
    if (brellin_test::StartProgram(args).pid == 0) {
        error_ = "cannot start " + program;
        return false;
    }

    // The emulator renames its info file into place once it is complete.
    std::string text;
    for (int waited = 0; waited < kStartWaitMs; waited += kPollMs) {
        text = brellin_test::FileText(HostPath(info));
        if (text.find("ready\n") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    // text holds the last read, so this tells a finished file from a loop that ran out of time.
    if (text.find("ready\n") == std::string::npos) {
        error_ = "the emulator did not start (" + program + ")";
        return false;
    }
    std::istringstream lines(text);
    std::string word;
    int port = 0;
    // Sized before parsing, so device(k) has an entry for each adapter even if the file gives it
    // no line.
    devices_.assign(kAdapters, "");
    while (lines >> word) {
        if (word == "control") {
            lines >> port;
        } else if (word == "adapter") {
            int k = 0;
            std::string path, rest;
            lines >> k >> path;
            std::getline(lines, rest);
            // The rest of the line after the path is searched for the COM name, which runs from
            // "COM" to the line's end. An index outside 0 to kAdapters - 1 is ignored.
            if (k >= 0 && k < kAdapters) devices_[size_t(k)] = UnderWine() ? rest.substr(rest.find("COM")) : path;
        }
    }
    return Connect(port);
}

bool Emulator::Connect(int port) {
#if defined(_WIN32)
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    // INVALID_SOCKET has all bits set and turns into -1 in intptr_t, so the test s < 0 below works
    // for both platforms.
    intptr_t s = intptr_t(socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(SocketHandle(s), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        CloseSocket(s);
        error_ = "cannot reach the emulator's control port " + std::to_string(port);
        return false;
    }
    // Set only after a successful connect, so a negative socket_ means there is no emulator to
    // talk to.
    socket_ = s;
    return true;
}

std::string Emulator::Command(const std::string &line) {
    // Failures here also come back as "error ..." text, so callers handle them like a refusal by
    // the emulator.
    if (socket_ < 0) return "error no emulator: " + error_;
    std::string out = line + "\n";
    SocketHandle fd = SocketHandle(socket_);
    if (send(fd, out.data(), int(out.size()), 0) != int(out.size())) return "error send";
    size_t end;
    // TCP keeps no message boundaries: one recv may bring part of a line or more than one. Bytes
    // collect in input_ until a newline is there.
    while ((end = input_.find('\n')) == std::string::npos) {
        char buf[4096];
        int n = int(recv(fd, buf, sizeof buf, 0));
        if (n <= 0) return "error the emulator has gone";
        input_.append(buf, size_t(n));
    }
    std::string reply = input_.substr(0, end);
    // Drops the reply and its newline. Anything after them stays for the next call, so replies
    // pair with commands in order.
    input_.erase(0, end + 1);
    return reply;
}

bool Emulator::Ok(const std::string &line) {
    std::string reply = Command(line);
    if (reply.compare(0, 2, "ok") == 0) return true;
    // Written on failure only; a later success leaves the older text in error().
    error_ = line + ": " + reply;
    return false;
}

bool Emulator::LoadBus(int adapter, const std::string &text) {
    std::string joined = text;
    // A newline would end the command early, so the bus lines travel as one: "device 0C 1\ndevice
    // 06 2\n" is sent as "device 0C 1|device 06 2|".
    for (char &c : joined)
        if (c == '\n') c = '|';
    return Ok("load " + std::to_string(adapter) + " " + joined);
}

std::string Emulator::Rom(int adapter, int index) {
    std::string reply = Command("rom " + std::to_string(adapter) + " " + std::to_string(index));
    // On failure the whole reply is returned, so a mismatch in a test shows the emulator's
    // message.
    return reply.compare(0, 3, "ok ") == 0 ? reply.substr(3) : reply;
}

std::vector<uint8_t> Emulator::Read(int adapter, int index, int space, int address, int length) {
    std::ostringstream line;
    line << "read " << adapter << " " << index << " " << space << " " << address << " " << length;
    std::string reply = Command(line.str());
    std::vector<uint8_t> bytes;
    // FromHex appends bytes before it meets a bad pair, so the partial result is dropped. An empty
    // vector therefore stands for failure.
    if (reply.compare(0, 3, "ok ") != 0 || !FromHex(reply.substr(3), &bytes)) bytes.clear();
    return bytes;
}

std::map<std::string, uint64_t> Emulator::Counters(int adapter) {
    std::map<std::string, uint64_t> values;
    std::istringstream reply(Command("counters " + std::to_string(adapter)));
    std::string field;
    reply >> field;  // ok
    while (reply >> field) {
        size_t eq = field.find('=');
        // Words without '=' are skipped: "ok writes=2 bytes=9" gives writes 2 and bytes 9.
        if (eq != std::string::npos) values[field.substr(0, eq)] = std::stoull(field.substr(eq + 1));
    }
    return values;
}

}  // namespace serial_test
