// The tests' side of the emulated serial adapters: starts the native
// emulator (MXSER_EMULATOR names it; under Wine the Linux build's program,
// its adapters then reached as COM ports through links in the Wine prefix),
// and sends it control commands over its loopback socket.
#ifndef BRELLIN_TESTS_SERIAL_EMULATOR_LINK_H
#define BRELLIN_TESTS_SERIAL_EMULATOR_LINK_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace serial_test {

constexpr int kAdapters = 3;
constexpr int kComBase = 14;  // adapter k is COM(14 + k) under Wine

class Emulator {
public:
    // The emulator of this test process, started on first use.
    static Emulator &Get();

    bool ready() const { return ready_; }
    const std::string &error() const { return error_; }
    // What the sub-driver opens for adapter k: its device path, or its COM
    // name under Wine.
    const std::string &device(int k) const { return devices_[size_t(k)]; }

    // One command; its reply line ("ok ..." or "error ...").
    std::string Command(const std::string &line);
    // Commands that must succeed; false (with the reply in error()) otherwise.
    bool Ok(const std::string &line);
    bool LoadBus(int adapter, const std::string &text);
    std::string Rom(int adapter, int index);
    std::vector<uint8_t> Read(int adapter, int index, int space, int address, int length);
    // The counters of counters A, by name.
    std::map<std::string, uint64_t> Counters(int adapter);

private:
    Emulator();
    bool Start();
    bool Connect(int port);

    bool ready_ = false;
    std::string error_;
    std::vector<std::string> devices_;
    intptr_t socket_ = -1;
    std::string input_;
};

// True when the test runs under Wine.
bool UnderWine();

}  // namespace serial_test

#endif
