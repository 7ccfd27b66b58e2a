// One emulated serial adapter: a pseudo-terminal pair whose slave is the
// "serial port" the sub-driver opens, and on the master side the wire: each
// byte read is played on a simulated bus (the simulator's own devices, on an
// in-memory bus of the sim library) at the rate the sub-driver has set, and
// the echo the line would show is written back. Faults of the adapter and
// the line can be switched on; counters say what crossed the port.
#ifndef MXSER_ADAPTER_H
#define MXSER_ADAPTER_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace mxser {

// The simulated bus behind adapter k is the sim's bus (kSimPortType, k).
constexpr int kSimPortType = 2;

struct Faults {
    bool no_echo = false;        // unplugged: nothing comes back, the bus sees nothing
    bool short_line = false;     // the line held low: every echo is 0x00
    uint32_t refused_rate = 0;   // bytes at this rate are lost (the chip cannot make it)
    int64_t noise_skip = 0;      // echo bytes to let pass before the noise
    int64_t noise_left = 0;      // echo bytes to flip bit 0 of (-1: all)
    uint32_t slow_ms = 0;        // every echo comes this much later
};

struct Counters {
    uint64_t writes = 0;         // bursts of bytes the sub-driver wrote
    uint64_t bytes = 0;          // UART bytes received
    uint64_t resets = 0, overdrive_resets = 0;
    uint64_t slots = 0, overdrive_slots = 0;
    uint64_t garbage = 0;        // bytes that are no bus event
    uint64_t lost = 0;           // bytes a fault swallowed
    double uart_us = 0;          // wire time of the bytes: 10 bit times each
    std::map<uint32_t, uint64_t> writes_at;  // bursts by rate
};

class Adapter {
public:
    ~Adapter();
    // Opens the pseudo-terminal and the simulated bus (the sim's default bus
    // of the adapter's number).
    bool Open(int index, std::string *error);
    int master_fd() const { return master_; }
    const std::string &slave_path() const { return slave_path_; }
    int index() const { return index_; }

    // Replaces the bus by a description in the sim's bus-file format.
    bool LoadBus(const std::string &text, std::string *error);

    // Reads what the sub-driver wrote and plays it.
    void OnReadable(int64_t now_ms);
    // Writes the echoes that are due; returns the milliseconds until the
    // next one is due (-1 when none waits).
    int FlushEchoes(int64_t now_ms);
    bool EchoesWaiting() const { return !pending_.empty(); }
    size_t EchoBytesWaiting() const;

    Faults faults;
    Counters counters;
    void ZeroCounters();

private:
    struct Echo {
        int64_t due_ms;
        std::vector<uint8_t> bytes;
    };

    bool StartSimSession(std::string *error);
    uint32_t CurrentRate() const;
    bool PlayByte(uint8_t byte, uint32_t rate, uint8_t *echo);
    void UseSpeed(int speed);
    void AddNoise(uint8_t *echo);

    int index_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open, so the pair lives between the sub-driver's sessions
    std::string slave_path_;
    int32_t sim_ = 0;
    int sim_speed_ = 0;
    std::deque<Echo> pending_;
};

}  // namespace mxser

#endif
