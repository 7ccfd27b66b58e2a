// The emulated adapter (adapter.h). The rate of each byte is the slave's
// output rate at the moment the byte is read: the sub-driver reads every
// echo before it changes the rate, so no byte is read after a change it did
// not see. While the input is idle the line is high, so the emulator holds
// the simulated bus at level 1 (the copies that need a held line see it).
#include "adapter.h"

#include "line_model.h"
#include "moxensim.h"

#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {
// The simulator's sub-driver entries, called here as its bus primitives.
int32_t VXExtendedStartSession(int16_t port_number, int16_t port_type, void *options);
int16_t VXEndSession(int32_t handle);
int16_t VXTouchReset(int32_t handle);
int16_t VXTouchBit(int32_t handle, int16_t bit);
int16_t VXMoxenCom(int32_t handle, int16_t operation, int16_t speed);
int16_t VXMoxenLevel(int32_t handle, int16_t a, int16_t level, int16_t c);
}

namespace mxser {
namespace {

constexpr int kReadChunk = 16384;
constexpr double kUartBits = 10;

// Raw both ways: nothing the line carries is edited, translated or echoed
// by the terminal layer itself.
bool MakeRaw(int fd) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE | PARENB | CSTOPB)) | CS8 | CREAD | CLOCAL;
    for (auto &c : t.c_cc) c = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

std::string Errno(const char *what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

Adapter::~Adapter() {
    if (sim_ > 0) VXEndSession(sim_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool Adapter::Open(int index, std::string *error) {
    index_ = index;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        *error = Errno("pseudo-terminal");
        return false;
    }
    const char *name = ptsname(master_);
    if (!name) {
        *error = Errno("ptsname");
        return false;
    }
    slave_path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0 || !MakeRaw(slave_)) {
        *error = Errno(name);
        return false;
    }
    if (MxSimMakeDefault(kSimPortType, index) != MXSIM_OK) {
        *error = "cannot make the simulated bus";
        return false;
    }
    return StartSimSession(error);
}

bool Adapter::StartSimSession(std::string *error) {
    sim_ = VXExtendedStartSession(int16_t(index_), int16_t(kSimPortType), nullptr);
    if (sim_ <= 0) {
        *error = "no session on the simulated bus";
        return false;
    }
    sim_speed_ = 0;
    return true;
}

bool Adapter::LoadBus(const std::string &text, std::string *error) {
    if (MxSimLoadText(kSimPortType, index_, text.c_str()) != MXSIM_OK) {
        *error = "bad bus description";
        return false;
    }
    sim_speed_ = 0;  // a fresh bus is at normal speed
    VXMoxenCom(sim_, 0, 0);
    return true;
}

uint32_t Adapter::CurrentRate() const {
    struct termios2 t;
    if (ioctl(master_, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

void Adapter::UseSpeed(int speed) {
    if (speed == sim_speed_) return;
    VXMoxenCom(sim_, 0, int16_t(speed));
    sim_speed_ = speed;
}

// One byte on the bus; false when nothing comes back.
bool Adapter::PlayByte(uint8_t byte, uint32_t rate, uint8_t *echo) {
    counters.bytes++;
    if (rate) counters.uart_us += kUartBits * 1e6 / double(rate);
    if (faults.no_echo || (faults.refused_rate != 0 && rate == faults.refused_rate)) {
        counters.lost++;
        return false;
    }
    if (faults.short_line) {
        *echo = 0x00;
        return true;
    }
    Event e = Classify(byte, rate);
    bool od = IsOverdrive(e);
    switch (e) {
    case Event::kReset:
    case Event::kOverdriveReset: {
        UseSpeed(od ? 1 : 0);
        int16_t r = VXTouchReset(sim_);
        (od ? counters.overdrive_resets : counters.resets)++;
        *echo = ResetEcho(byte, rate, od, r == 1);
        break;
    }
    case Event::kSlotOne:
    case Event::kSlotZero:
    case Event::kOverdriveSlotOne:
    case Event::kOverdriveSlotZero: {
        UseSpeed(od ? 1 : 0);
        int written = (e == Event::kSlotOne || e == Event::kOverdriveSlotOne) ? 1 : 0;
        int16_t bit = VXTouchBit(sim_, int16_t(written));
        (od ? counters.overdrive_slots : counters.slots)++;
        *echo = SlotEcho(byte, rate, od, bit == 1 ? 1 : 0);
        break;
    }
    default:
        counters.garbage++;
        *echo = byte;  // nothing on the bus answered
        break;
    }
    AddNoise(echo);
    return true;
}

void Adapter::AddNoise(uint8_t *echo) {
    if (faults.noise_left == 0) return;
    if (faults.noise_skip > 0) {
        faults.noise_skip--;
        return;
    }
    *echo ^= 0x01;
    if (faults.noise_left > 0) faults.noise_left--;
}

void Adapter::OnReadable(int64_t now_ms) {
    uint8_t in[kReadChunk];
    bool first = true;
    for (;;) {
        ssize_t n = read(master_, in, sizeof in);
        if (n <= 0) break;  // EAGAIN: all that was written is played
        uint32_t rate = CurrentRate();
        if (first) {
            counters.writes++;
            counters.writes_at[rate]++;
            first = false;
        }
        Echo echo;
        echo.due_ms = now_ms + faults.slow_ms;
        for (ssize_t i = 0; i < n; ++i) {
            uint8_t e = 0;
            if (PlayByte(in[i], rate, &e)) echo.bytes.push_back(e);
        }
        if (!echo.bytes.empty()) pending_.push_back(std::move(echo));
    }
    // The input is idle and the line high until the next byte.
    if (!first && !faults.short_line && !faults.no_echo) VXMoxenLevel(sim_, 0, 1, 0);
}

int Adapter::FlushEchoes(int64_t now_ms) {
    while (!pending_.empty()) {
        Echo &e = pending_.front();
        if (e.due_ms > now_ms) return int(e.due_ms - now_ms);
        ssize_t n = write(master_, e.bytes.data(), e.bytes.size());
        if (n < 0) return errno == EAGAIN ? 1 : -1;  // the slave's input is full: soon again
        e.bytes.erase(e.bytes.begin(), e.bytes.begin() + n);
        if (!e.bytes.empty()) return 1;
        pending_.pop_front();
    }
    return -1;
}

size_t Adapter::EchoBytesWaiting() const {
    size_t n = 0;
    for (const Echo &e : pending_) n += e.bytes.size();
    return n;
}

void Adapter::ZeroCounters() {
    counters = Counters();
    MxSimResetCounters(kSimPortType, index_);
}

}  // namespace mxser
