// The serial port on Linux and other POSIX systems. On Linux the bit rate is
// set through termios2, so that rates without a B constant work too (BOTHER);
// elsewhere through the plain termios speed calls. The device is held with
// flock (honoured by every program that locks, also for root) and TIOCEXCL
// (no other open at all, for programs that do not lock).
#include "serial_port.h"

#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <asm/termbits.h>
#include <linux/serial.h>
#else
#include <termios.h>
#endif

namespace vxser {
namespace {

int g_fd[kPortSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

void Reason(int error, char *out, int capacity) { brellin::platform::ErrorText(uint32_t(error), out, capacity); }

bool SlotOpen(int slot) { return slot >= 0 && slot < kPortSlots && g_fd[slot] >= 0; }

int64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

#if defined(__linux__)
using Termios = struct termios2;
bool GetTermios(int fd, Termios *t) { return ioctl(fd, TCGETS2, t) == 0; }
bool SetTermios(int fd, const Termios &t) { return ioctl(fd, TCSETS2, &t) == 0; }
void Flush(int fd) { ioctl(fd, TCFLSH, TCIOFLUSH); }
// What tcdrain does: wait until the output has left the port.
void Drain(int fd) { ioctl(fd, TCSBRK, 1); }

// The rate as an exact number: BOTHER and the rate in the speed fields.
void PutRate(Termios *t, uint32_t rate) {
    t->c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    t->c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t->c_ospeed = rate;
    t->c_ispeed = rate;
}
uint32_t TakeRate(const Termios &t) { return t.c_ospeed; }

// USB serial chips hold received bytes back for a few milliseconds to fill
// their packets; every bit of a search waits for its echo, so the port is
// asked to pass bytes on at once. Ports that do not know the request (a
// pseudo-terminal) go on as they are.
void AskLowLatency(int fd) {
    struct serial_struct s;
    if (ioctl(fd, TIOCGSERIAL, &s) != 0) return;
    s.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &s);
}
#else
using Termios = struct termios;
bool GetTermios(int fd, Termios *t) { return tcgetattr(fd, t) == 0; }
bool SetTermios(int fd, const Termios &t) { return tcsetattr(fd, TCSANOW, &t) == 0; }
void Flush(int fd) { tcflush(fd, TCIOFLUSH); }
void Drain(int fd) { tcdrain(fd); }
void PutRate(Termios *t, uint32_t rate) { cfsetspeed(t, speed_t(rate)); }
uint32_t TakeRate(const Termios &t) { return uint32_t(cfgetospeed(&t)); }
void AskLowLatency(int) {}
#endif

// Raw bytes: no line editing, no translation, no flow control, breaks and
// framing errors read as 0x00 (a line held low), reads never block.
void MakeRaw(Termios *t) {
    t->c_iflag = 0;
    t->c_oflag = 0;
    t->c_lflag = 0;
    t->c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t->c_cflag |= CS8 | CREAD | CLOCAL;
    for (auto &c : t->c_cc) c = 0;
}

OpenResult Classify(int error) {
    if (error == ENOENT || error == ENODEV || error == ENXIO) return OpenResult::kMissing;
    if (error == EBUSY || error == EWOULDBLOCK) return OpenResult::kBusy;
    return OpenResult::kFailed;
}

OpenResult Fail(int fd, int error, char *reason, int capacity) {
    if (fd >= 0) close(fd);
    Reason(error, reason, capacity);
    return Classify(error);
}

// Waits for the port to become readable or writable until the deadline.
int WaitFor(int fd, short events, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left < 0) left = 0;
        struct pollfd p = {fd, events, 0};
        int n = poll(&p, 1, int(left));
        if (n >= 0) return n == 0 ? 0 : p.revents;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

OpenResult PortOpen(int slot, const char *device, char *reason, int capacity) {
    if (slot < 0 || slot >= kPortSlots || SlotOpen(slot)) return Fail(-1, EINVAL, reason, capacity);
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(-1, errno, reason, capacity);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Fail(fd, errno, reason, capacity);
    Termios t;
    if (!GetTermios(fd, &t)) return Fail(fd, errno, reason, capacity);
    ioctl(fd, TIOCEXCL);
    MakeRaw(&t);
    if (!SetTermios(fd, t)) return Fail(fd, errno, reason, capacity);
    AskLowLatency(fd);
    Flush(fd);
    g_fd[slot] = fd;
    return OpenResult::kOk;
}

void PortClose(int slot) {
    if (!SlotOpen(slot)) return;
    ioctl(g_fd[slot], TIOCNXCL);
    close(g_fd[slot]);  // the flock goes with the last descriptor
    g_fd[slot] = -1;
}

bool PortSetRate(int slot, uint32_t rate, uint32_t *actual, char *reason, int capacity) {
    *actual = 0;
    if (!SlotOpen(slot)) return false;
    int fd = g_fd[slot];
    Termios t;
    if (!GetTermios(fd, &t)) {
        Reason(errno, reason, capacity);
        return false;
    }
    Drain(fd);
    PutRate(&t, rate);
    if (!SetTermios(fd, t)) {
        Reason(errno, reason, capacity);
        return false;
    }
    // A driver that cannot make the rate may keep another one and say so
    // only in what it reports back.
    Termios now;
    if (!GetTermios(fd, &now)) {
        Reason(errno, reason, capacity);
        return false;
    }
    *actual = TakeRate(now);
    return *actual == rate;
}

int PortTransfer(int slot, const uint8_t *out, uint8_t *in, int count, uint32_t timeout_ms, char *reason,
                 int capacity) {
    if (!SlotOpen(slot)) return -1;
    int fd = g_fd[slot];
    int64_t deadline = NowMs() + timeout_ms;
    int sent = 0, got = 0;
    // Echoes are read while the rest is still being written, so that a long
    // block never fills the input buffer while the output waits.
    while (got < count) {
        short events = short(POLLIN | (sent < count ? POLLOUT : 0));
        int ready = WaitFor(fd, events, deadline);
        if (ready < 0 || (ready & (POLLERR | POLLNVAL))) {
            Reason(ready < 0 ? errno : EIO, reason, capacity);
            return -1;
        }
        if (ready == 0) return got;  // the bound has passed
        if ((ready & POLLOUT) && sent < count) {
            ssize_t n = write(fd, out + sent, size_t(count - sent));
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Reason(errno, reason, capacity);
                return -1;
            }
            if (n > 0) sent += int(n);
        }
        if (ready & (POLLIN | POLLHUP)) {
            ssize_t n = read(fd, in + got, size_t(count - got));
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Reason(errno, reason, capacity);
                return -1;
            }
            if (n == 0 && (ready & POLLHUP)) {
                Reason(EIO, reason, capacity);
                return -1;
            }
            if (n > 0) got += int(n);
        }
    }
    return got;
}

void PortPurge(int slot) {
    if (SlotOpen(slot)) Flush(g_fd[slot]);
}

bool PortSetLine(int slot, ControlLine line, bool asserted, char *reason, int capacity) {
    if (!SlotOpen(slot) || line == ControlLine::kNone) return false;
    int bits = line == ControlLine::kRts ? TIOCM_RTS : TIOCM_DTR;
    if (ioctl(g_fd[slot], asserted ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    Reason(errno, reason, capacity);
    return false;
}

}  // namespace vxser
