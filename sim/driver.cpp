/*
 * driver.cpp - the sub-driver entries of the simulated bus and the MxSim
 * control interface. One lock guards all simulator state.
 */
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "brellin.h"
#include "mxsim_internal.h"

#if defined(_WIN32)
#define MXSIM_ENTRY extern "C"
#else
// C linkage keeps the entry names unmangled, so the library can look them up by name when it loads
// the driver. The default visibility keeps them exported even when the rest is built with hidden
// symbols.
#define MXSIM_ENTRY extern "C" __attribute__((visibility("default")))
#endif

using namespace mxsim;

namespace {

const char kVersionText[] = "MxSim V1.00 simulated bus";
const char kAdapterText[] = "MxSim simulated adapter";

std::recursive_mutex g_lock;
// Indexed by port type first, then port number, the reverse of the argument order of
// VXExtendedStartSession. The buses are never moved, so a Bus pointer stays valid when sessions
// end or the bus is cleared.
Bus g_bus[16][16];
std::map<int32_t, int> g_sessions; /* handle -> port type * 16 + port number */
int32_t g_next_session = 1;
PortLock g_port_lock[16][16]; /* held while this process has sessions on a file-tied port */
// Kept outside Bus so that MxSimReset, a reload or MxSimResetCounters does not set it back.
int g_port_refusals[16][16];  /* session starts given up on a port another process owned */

// Cannot be mistaken for a handle: sequence numbers start at 1 and sit above the low eight bits,
// so the smallest handle is 256.
constexpr int32_t kPortBusy = 0;          /* StartSession: another process owns the port */
constexpr int32_t kDefaultLockWaitMs = 5000;
constexpr int kLockPollMs = 10;           /* between two tries at a busy port            */
constexpr int kPidWaitTries = 50;         /* MxSimPortOwner: 1 ms each for a new owner's pid */

typedef std::lock_guard<std::recursive_mutex> Guard;

bool PersistEnabled() {
    const char *e = getenv("MXSIM_PERSIST");
    // Only the exact text 0 switches bus files off; an unset or empty variable, or a value such as
    // 00, leaves them on.
    return !(e && strcmp(e, "0") == 0);
}

// Must pass before g_bus, g_port_lock or g_port_refusals is indexed, since those arrays have no
// check of their own.
bool PortOk(int type, int number) { return type >= 0 && type < 16 && number >= 0 && number < 16; }

/* How long a session start waits for a port that another process owns: the
 * options record's lock_wait_ms when it has one and it is not negative,
 * else MXSIM_LOCK_WAIT_MS, else 5000 ms. */
int32_t LockWaitMs(const void *options) {
    MxSimSessionOptions o;
    uint32_t size = 0;
    // The size field is read alone first, because a caller's record may end before lock_wait_ms.
    // Copying with memcpy also puts no alignment demand on the caller's pointer.
    if (options) memcpy(&size, (const uint8_t *)options + offsetof(MxSimSessionOptions, size), sizeof size);
    if (options && size >= sizeof o) {
        memcpy(&o, options, sizeof o);
        // Zero is a valid wait and means a single try; a negative value falls through to the
        // environment.
        if (o.lock_wait_ms >= 0) return o.lock_wait_ms;
    }
    const char *e = getenv("MXSIM_LOCK_WAIT_MS");
    if (!e || !*e) return kDefaultLockWaitMs;
    int64_t ms = 0;
    for (const char *c = e; *c; c++) {
        // One bad character discards the whole value: 12x gives 5000, not 12. At most ten digits
        // are accepted, so ms stays below 10^10 and cannot overflow 64 bits; 9999999999 is then
        // cut to INT32_MAX.
        if (*c < '0' || *c > '9' || c - e >= 10) return kDefaultLockWaitMs;
        ms = ms * 10 + (*c - '0');
    }
    return ms > INT32_MAX ? INT32_MAX : (int32_t)ms;
}

int SaveBus(Bus &b) {
    std::string path = BusFilePath(b.type, b.number);
    std::string text = BusFormat(b);
    if (!WriteFileAtomic(path, text)) {
        fprintf(stderr, "mxsim: %s: cannot write the bus file\n", path.c_str());
        return MXSIM_E_FILE;
    }
    // Remembers exactly what the file now holds. RefreshBus compares the file with this text to
    // tell another program's change from this process's own write.
    b.file_text = text;
    return MXSIM_OK;
}

/* Reads the bus file into b (a default bus file when there is none). With
 * keep_state the bus keeps its counters, faults and log (a re-read). */
int LoadBus(Bus &b, bool keep_state) {
    std::string path = BusFilePath(b.type, b.number);
    std::string text;
    bool exists = false;
    if (!ReadFileText(path, text, exists)) {
        fprintf(stderr, "mxsim: %s: cannot read the bus file\n", path.c_str());
        return MXSIM_E_FILE;
    }
    std::vector<Device> devs;
    // Parsing goes into a local list, so a malformed file returns here with the bus still as it
    // was.
    if (exists && !BusParse(text, path, devs)) return MXSIM_E_FILE;
    // A bus that is not in memory has no state worth keeping, so it is cleared even when
    // keep_state is set.
    if (!keep_state || !b.in_memory) BusClear(b);
    if (exists) {
        b.devs.swap(devs);
        b.file_text = text;
    } else {
        BusDefaultDevices(b);
    }
    // Set after BusClear: loading ties the bus to its file, and from here on Done writes changes
    // back.
    b.persist = true;
    b.dirty = false;
    // When there was no file, the default devices are written at once, so a first load also
    // creates the file, and a failed write is the result of the load.
    return exists ? MXSIM_OK : SaveBus(b);
}

/* Brings a bus into memory: from its file, or the default bus when bus
 * files are switched off. */
int Ensure(Bus &b) {
    // Makes the call cheap for a bus already in use and protects its unsaved state: a control call
    // never re-reads the file behind a test that built its bus with MxSimReset.
    if (b.in_memory) return MXSIM_OK;
    if (!PersistEnabled()) {
        BusClear(b);
        BusDefaultDevices(b);
        b.dirty = false;
        return MXSIM_OK;
    }
    return LoadBus(b, false);
}

/* After every entry: write a changed bus back to its file. */
void Done(Bus &b) {
    // Entries call this whether or not they changed anything, so the usual cost is one flag test.
    // The flag is also cleared on a bus without a file; MxSimSetPersist writes the complete bus
    // when it ties it later.
    if (!b.dirty) return;
    b.dirty = false;
    if (b.persist) SaveBus(b);
}

Bus *PortBus(int type, int number, int *err) {
    if (!PortOk(type, number)) {
        *err = MXSIM_E_ARG;
        return nullptr;
    }
    Bus &b = g_bus[type][number];
    // Type and number must be set before Ensure, because the bus file path is built from them.
    b.type = type;
    b.number = number;
    *err = Ensure(b);
    return *err == MXSIM_OK ? &b : nullptr;
}

/* The bus as the first session of this process on the port finds it: read
 * from its file when not in memory, read again when another program changed
 * the file since this process last read or wrote it. */
int RefreshBus(Bus &b) {
    if (!b.in_memory) return Ensure(b);
    // With a session open, this process's copy is the authoritative one, and reading the file
    // again could replace devices in the middle of a transaction.
    if (!b.persist || b.sessions > 0) return MXSIM_OK;
    std::string text;
    bool exists = false;
    std::string path = BusFilePath(b.type, b.number);
    if (ReadFileText(path, text, exists) && exists && text == b.file_text) return MXSIM_OK;
    // A changed file is loaded with counters, faults and log kept. A file that has vanished is
    // written again from memory, not replaced by the default devices.
    return exists ? LoadBus(b, true) : SaveBus(b);
}

/* Whether the bus of a session start is (or will be) tied to its file. */
bool TiedToFile(const Bus &b) { return b.in_memory ? b.persist : PersistEnabled(); }

/* One attempt at a session start: the handle, -17 when the bus file fails or
 * the port cannot be locked, kPortBusy while another process owns the port.
 * The first session of this process on a port tied to a file takes the
 * port's lock before the bus is read, and keeps it while sessions live. */
int32_t StartSession(int type, int number) {
    Bus &b = g_bus[type][number];
    b.type = type;
    b.number = number;
    PortLock &lock = g_port_lock[type][number];
    // Later sessions of this process share the lock taken by the first one, so they skip this step
    // and cannot be refused as busy.
    if (b.sessions == 0 && TiedToFile(b)) {
        std::string path = LockFilePath(type, number);
        LockTry t = LockTake(path, lock);
        if (t == LOCK_BUSY) return kPortBusy;
        if (t == LOCK_FAILED) {
            fprintf(stderr, "mxsim: %s: cannot lock the port's lock file\n", path.c_str());
            return -17;
        }
    }
    if (RefreshBus(b) != MXSIM_OK) {
        // Only a failed first session gives the lock back; with other sessions open the lock
        // belongs to them.
        if (b.sessions == 0) LockRelease(lock);
        return -17;
    }
    int32_t seq = g_next_session;
    // The sequence runs from 1 to 0x7FFFFF and starts over, so that shifted left by eight bits it
    // still fits a positive int32_t: the largest handle is 0x7FFFFFFF.
    g_next_session = g_next_session >= 0x7FFFFF ? 1 : g_next_session + 1;
    // Sequence 1 on port type 1, number 0 gives 0x100 | 0x10 | 0 = 0x110, which is 272.
    int32_t h = (seq << 8) | (type << 4) | number;
    g_sessions[h] = type * 16 + number;
    b.sessions++;
    return h;
}

void ReportBusy(int type, int number) {
    std::string bus = BusFilePath(type, number);
    // The pid is read separately from the failed lock attempt, so the owner may not have written
    // it yet or may be gone; without a positive pid the message names no process.
    int32_t pid = LockHolderPid(LockFilePath(type, number));
    if (pid > 0)
        fprintf(stderr, "mxsim: %s: port %d:%d is in use by process %ld\n", bus.c_str(), type, number, (long)pid);
    else
        fprintf(stderr, "mxsim: %s: port %d:%d is in use by another process\n", bus.c_str(), type, number);
}

Bus *SessionBus(int32_t handle) {
    // The handle is looked up, not decoded from its bits, so an ended or invented handle finds
    // nothing even when its low byte names a real port.
    auto it = g_sessions.find(handle);
    if (it == g_sessions.end()) return nullptr;
    return &g_bus[it->second >> 4][it->second & 15];
}

/* The bus of a session, with the entry's call counted on it. */
Bus *CountedSessionBus(int32_t handle, uint64_t MxSimEntryCalls::*entry) {
    // The member pointer picks which counter to raise, so every entry shares this lookup. An
    // unknown handle reaches no bus and is not counted.
    Bus *b = SessionBus(handle);
    if (b) b->calls.*entry += 1;
    return b;
}

Device *DeviceAt(Bus &b, int index) {
    // The sign is tested before the cast, as a negative index would become a huge size_t. Removed
    // devices leave unused slots, which are refused like indices past the end. The returned
    // pointer lasts only until the device list grows or is replaced.
    if (index < 0 || (size_t)index >= b.devs.size() || !b.devs[index].used) return nullptr;
    return &b.devs[index];
}

/* The bytes of one memory space of a device as a flat view. */
int SpaceRead(const Device &d, int space, int a) {
    switch (space) {
    case MXSIM_SPACE_DATA: return d.data[a];
    case MXSIM_SPACE_STATUS: return d.status[a];
    case MXSIM_SPACE_COUNTER: return (d.counter[a / 4] >> (8 * (a % 4))) & 0xFF;
    default: return d.sp[a];
    }
}

void SpaceWrite(Device &d, int space, int a, uint8_t v) {
    switch (space) {
    case MXSIM_SPACE_DATA: d.data[a] = v; break;
    case MXSIM_SPACE_STATUS: d.status[a] = v; break;
    case MXSIM_SPACE_COUNTER: {
        uint32_t &c = d.counter[a / 4];
        int sh = 8 * (a % 4);
        // Replaces one byte and keeps the other three. Writing 0x12 at address 6 gives a shift of
        // 16: bits 16-23 are cleared, then 0x00120000 is put in.
        c = (c & ~(0xFFu << sh)) | ((uint32_t)v << sh);
        break;
    }
    default: d.sp[a] = v; break;
    }
}

int CopyOut(const std::string &s, char *text, int size) {
    // A null text or a size of 0 only asks for the length. The size test also keeps size - 1 from
    // wrapping. With size 4, hello is stored as hel plus the terminator, and the result is still
    // 5.
    if (text && size > 0) {
        size_t n = s.size() < (size_t)size - 1 ? s.size() : (size_t)size - 1;
        memcpy(text, s.data(), n);
        text[n] = 0;
    }
    return (int)s.size();
}

} // namespace

/* ============================================================ sub-driver == */

MXSIM_ENTRY int32_t VXExtendedStartSession(int16_t port_number, int16_t port_type, void *options) {
    // A port out of range answers -1, apart from the -17 of a port that is busy or a bus that
    // cannot be read.
    if (!PortOk(port_type, port_number)) return -1;
    // The deadline is fixed once, before the first try, on a clock that does not jump when the
    // system time is set. A wait of 0 still makes one full attempt.
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs(options));
    for (;;) {
        {
            Guard g(g_lock);
            int32_t h = StartSession(port_type, port_number);
            /* counted once the start is decided: its bus may have been read just now */
            bool decided = h != kPortBusy || std::chrono::steady_clock::now() >= deadline;
            // Counts one call however many tries it took; a try that will be repeated is not
            // counted.
            if (decided) g_bus[port_type][port_number].calls.start_session++;
            if (h != kPortBusy) return h;
            if (decided) {
                ReportBusy(port_type, port_number);
                g_port_refusals[port_type][port_number]++;
                return -17;
            }
        }
        SleepMs(kLockPollMs); /* without the simulator's lock: other ports go on */
    }
}

// Ends one session; the port itself is given up only with the last one. A second call with the
// same handle finds no session and answers 0.
MXSIM_ENTRY int16_t VXEndSession(int32_t handle) {
    Guard g(g_lock);
    Bus *b = CountedSessionBus(handle, &MxSimEntryCalls::end_session);
    if (!b) return 0;
    g_sessions.erase(handle);
    if (b->sessions > 0) b->sessions--;
    // The changed bus must be in its file before the lock is released below, otherwise a waiting
    // process could take the port and read old contents.
    Done(*b);
    if (b->sessions == 0) LockRelease(g_port_lock[b->type][b->number]);
    return 1;
}

/* VXValidSession, VXSetup, VXPortSetup and VXClose: 1 for a handle issued
 * and not yet ended. */
static int16_t SessionAnswer(int32_t handle, uint64_t MxSimEntryCalls::*entry) {
    Guard g(g_lock);
    return CountedSessionBus(handle, entry) ? 1 : 0;
}

MXSIM_ENTRY int16_t VXValidSession(int32_t handle) { return SessionAnswer(handle, &MxSimEntryCalls::valid_session); }
MXSIM_ENTRY int16_t VXSetup(int32_t handle) { return SessionAnswer(handle, &MxSimEntryCalls::setup); }
MXSIM_ENTRY int16_t VXPortSetup(int32_t handle) { return SessionAnswer(handle, &MxSimEntryCalls::port_setup); }
// Only answers whether the handle is live. The session and the port's lock stay until
// VXEndSession.
MXSIM_ENTRY int16_t VXClose(int32_t handle) { return SessionAnswer(handle, &MxSimEntryCalls::close); }

MXSIM_ENTRY int16_t VXTouchReset(int32_t handle) {
    Guard g(g_lock);
    Bus *b = CountedSessionBus(handle, &MxSimEntryCalls::touch_reset);
    if (!b) return -1;
    int r = BusReset(*b);
    Done(*b);
    return (int16_t)r;
}

MXSIM_ENTRY int16_t VXTouchBit(int32_t handle, int16_t bit) {
    Guard g(g_lock);
    Bus *b = CountedSessionBus(handle, &MxSimEntryCalls::touch_bit);
    if (!b) return -1;
    // Any non-zero argument is sent as a 1, so the log holds just 0 or 1.
    int w = bit ? 1 : 0;
    int r = BusSlot(*b, w);
    b->cnt.bits[b->speed]++;
    BusLog(*b, MXSIM_LOG_BIT, (uint8_t)w, (uint8_t)r);
    Done(*b);
    return (int16_t)r;
}

MXSIM_ENTRY int16_t VXTouchByte(int32_t handle, uint8_t byte) {
    Guard g(g_lock);
    Bus *b = CountedSessionBus(handle, &MxSimEntryCalls::touch_byte);
    if (!b) return -1;
    uint8_t r = 0;
    // Bits cross the bus least significant first, and each answer goes to the same position in r.
    // For 0x0C the slots carry 0, 0, 1, 1, 0, 0, 0, 0. The byte gets one log entry, and Done runs
    // after the eighth slot, so the file is written at most once per byte.
    for (int i = 0; i < 8; i++)
        if (BusSlot(*b, (byte >> i) & 1)) r |= (uint8_t)(1u << i);
    b->cnt.bytes[b->speed]++;
    BusLog(*b, MXSIM_LOG_BYTE, byte, r);
    Done(*b);
    return r;
}

MXSIM_ENTRY int16_t VXProgramPulse(int32_t handle) {
    Guard g(g_lock);
    Bus *b = CountedSessionBus(handle, &MxSimEntryCalls::program_pulse);
    if (!b) return -1;
    BusPulse(*b);
    Done(*b);
    return 1;
}

MXSIM_ENTRY int16_t VXMoxenCom(int32_t handle, int16_t operation, int16_t speed) {
    Guard g(g_lock);
    Bus *b = CountedSessionBus(handle, &MxSimEntryCalls::moxen_com);
    if (!b) return -1;
    // Operation 1 only asks for the speed, so the speed argument is ignored and there is nothing
    // to write back.
    if (operation == 1) return (int16_t)b->speed;
    if (operation != 0 || (speed != 0 && speed != 1)) return -1;
    BusSetSpeed(*b, speed);
    Done(*b);
    // Success returns the speed that was set, so 0 is a good answer for normal speed; only a
    // negative result is a failure.
    return speed;
}

MXSIM_ENTRY int16_t VXMoxenLevel(int32_t handle, int16_t a, int16_t level, int16_t c) {
    Guard g(g_lock);
    Bus *b = CountedSessionBus(handle, &MxSimEntryCalls::moxen_level);
    if (!b) return -1;
    // Just two argument sets are accepted: 0,1,0 starts the hold and 0,0,0 ends it.
    if (a != 0 || c != 0 || (level != 0 && level != 1)) return -1;
    if (level)
        BusHold(*b);
    else
        BusRelease(*b);
    Done(*b);
    return 1;
}

MXSIM_ENTRY int16_t VXGetVersion(char *text) {
    if (!text) return 0;
    // Copies 26 bytes, terminator included, and the caller's buffer must have room for them. It
    // needs neither a session nor the lock, as the text is constant.
    memcpy(text, kVersionText, sizeof kVersionText);
    return 1;
}

MXSIM_ENTRY int16_t VXGetAdapterSpec(int32_t handle, void *description) {
    Guard g(g_lock);
    // The session is looked up first, so a call with a valid handle and a null description is
    // counted although it answers 0.
    if (!CountedSessionBus(handle, &MxSimEntryCalls::adapter_spec) || !description) return 0;
    memcpy(description, kAdapterText, sizeof kAdapterText);
    return 1;
}

/* =============================================================== control == */

#define BUS_OR_RETURN(type, number)              \
    Guard g(g_lock);                             \
    int err_ = MXSIM_OK;                         \
    Bus *b = PortBus((type), (number), &err_);   \
    if (!b) return err_

// Uses the b that BUS_OR_RETURN declares, so it must follow it. Both macros expand to plain
// statements in the function's own scope, because the guard and the pointers have to live until
// the function returns; neither can be the body of an unbraced if.
#define DEVICE_OR_RETURN(index)       \
    Device *d = DeviceAt(*b, (index)); \
    if (!d) return MXSIM_E_NODEV

MXSIM_ENTRY int MxSimPortOwner(int port_type, int port_number, int32_t *pid) {
    Guard g(g_lock);
    if (!PortOk(port_type, port_number) || !pid) return MXSIM_E_ARG;
    *pid = 0;
    // The port is this process's own, which counts as not owned by another, so the lock file is
    // not probed.
    if (g_port_lock[port_type][port_number].held) return 0;
    std::string path = LockFilePath(port_type, port_number);
    /* a new owner writes its pid just after taking the lock */
    for (int tries = 0; tries < kPidWaitTries; tries++) {
        // Tested on every turn, because the owner may let go while its pid is awaited; the port is
        // then reported free. If no pid shows up in about 50 ms, the result is 1 without a usable
        // pid.
        if (!LockHeldElsewhere(path)) return 0;
        *pid = LockHolderPid(path);
        if (*pid > 0) return 1;
        SleepMs(1);
    }
    return 1;
}

MXSIM_ENTRY int MxSimPortRefusals(int port_type, int port_number) {
    Guard g(g_lock);
    // Goes straight to the counter and not through PortBus, so asking works even when the bus file
    // cannot be read.
    if (!PortOk(port_type, port_number)) return MXSIM_E_ARG;
    return g_port_refusals[port_type][port_number];
}

MXSIM_ENTRY int MxSimReset(int port_type, int port_number) {
    Guard g(g_lock);
    if (!PortOk(port_type, port_number)) return MXSIM_E_ARG;
    // PortBus is avoided here because it would read the bus file just to throw the contents away,
    // and a malformed file would make the reset fail.
    Bus &b = g_bus[port_type][port_number];
    b.type = port_type;
    b.number = port_number;
    BusClear(b);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimMakeDefault(int port_type, int port_number) {
    int r = MxSimReset(port_type, port_number);
    if (r != MXSIM_OK) return r;
    Guard g(g_lock);
    Bus &b = g_bus[port_type][port_number];
    BusDefaultDevices(b);
    // The default set is a starting state, not a change, so it must not look like something to be
    // written back.
    b.dirty = false;
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimLoad(int port_type, int port_number) {
    Guard g(g_lock);
    if (!PortOk(port_type, port_number)) return MXSIM_E_ARG;
    Bus &b = g_bus[port_type][port_number];
    b.type = port_type;
    b.number = port_number;
    // Unlike the re-read at a session start, an explicit load also drops counters, faults and log.
    return LoadBus(b, false);
}

MXSIM_ENTRY int MxSimLoadText(int port_type, int port_number, const char *text) {
    Guard g(g_lock);
    if (!PortOk(port_type, port_number) || !text) return MXSIM_E_ARG;
    std::vector<Device> devs;
    // Parsed into a local list before BusClear, so bad text leaves the current bus untouched.
    if (!BusParse(text, "<text>", devs)) return MXSIM_E_FILE;
    Bus &b = g_bus[port_type][port_number];
    b.type = port_type;
    b.number = port_number;
    BusClear(b);
    b.devs.swap(devs);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimSaveText(int port_type, int port_number, char *text, int size) {
    BUS_OR_RETURN(port_type, port_number);
    // A caller can pass a null text to learn the length, then allocate one byte more for the
    // terminator.
    return CopyOut(BusFormat(*b), text, size);
}

MXSIM_ENTRY int MxSimSave(int port_type, int port_number) {
    BUS_OR_RETURN(port_type, port_number);
    // Writes once and leaves persist alone, so a memory-only bus stays memory-only afterwards.
    return SaveBus(*b);
}

MXSIM_ENTRY int MxSimSetPersist(int port_type, int port_number, int on) {
    BUS_OR_RETURN(port_type, port_number);
    b->persist = on != 0;
    // Writing at once makes the file match memory from the start; without it the file would stay
    // old until the next change. Switching off leaves the file as last written.
    return b->persist ? SaveBus(*b) : MXSIM_OK;
}

MXSIM_ENTRY int MxSimUnload(int port_type, int port_number) {
    Guard g(g_lock);
    if (!PortOk(port_type, port_number)) return MXSIM_E_ARG;
    Bus &b = g_bus[port_type][port_number];
    // Open handles still refer to this bus, and for a bus tied to its file they keep the port's
    // lock; dropping the bus would change the devices under them.
    if (b.sessions > 0) return MXSIM_E_ARG;
    BusClear(b);
    // Must come after BusClear: it is this flag that makes the next Ensure read the file again.
    b.in_memory = false;
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimBusFilePath(int port_type, int port_number, char *path, int size) {
    Guard g(g_lock);
    if (!PortOk(port_type, port_number)) return MXSIM_E_ARG;
    return CopyOut(BusFilePath(port_type, port_number), path, size);
}

MXSIM_ENTRY int MxSimDeviceCount(int port_type, int port_number) {
    BUS_OR_RETURN(port_type, port_number);
    return (int)b->devs.size();
}

MXSIM_ENTRY int MxSimAddDevice(int port_type, int port_number, const uint8_t rom[8], int flags, int *index) {
    BUS_OR_RETURN(port_type, port_number);
    if (!rom || (flags != MXSIM_ROM_AS_GIVEN && flags != MXSIM_ROM_SET_CRC)) return MXSIM_E_ARG;
    // The limit applies to slots, so holes left by removed devices count as well.
    if (b->devs.size() >= 4096) return MXSIM_E_FULL;
    uint8_t r[8];
    memcpy(r, rom, 8);
    // RomCrc reads bytes 0-6 only, so whatever the caller left in byte 7 has no influence. Working
    // on the copy r leaves the caller's array unchanged.
    if (flags == MXSIM_ROM_SET_CRC) r[7] = RomCrc(r);
    int i = BusAddDevice(*b, r);
    if (index) *index = i;
    Done(*b);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimAddFamily(int port_type, int port_number, int family, uint64_t serial, int *index) {
    // The serial has 48 bits; anything above them is refused, not cut off.
    if (family < 0 || family > 255 || serial >> 48) return MXSIM_E_ARG;
    uint8_t rom[8] = {(uint8_t)family, 0, 0, 0, 0, 0, 0, 0};
    // Least significant byte first: serial 0x123456 gives rom[1] = 0x56, rom[2] = 0x34, rom[3] =
    // 0x12 and zeros in rom[4] to rom[6]. Byte 7 is filled in by MxSimAddDevice.
    for (int i = 0; i < 6; i++) rom[1 + i] = (uint8_t)(serial >> (8 * i));
    return MxSimAddDevice(port_type, port_number, rom, MXSIM_ROM_SET_CRC, index);
}

MXSIM_ENTRY int MxSimRemoveDevice(int port_type, int port_number, int index) {
    BUS_OR_RETURN(port_type, port_number);
    DEVICE_OR_RETURN(index);
    *d = Device(); /* a hole: later indices stay as they are */
    // The control functions change a device directly, so they must set dirty themselves; without
    // it Done would skip the write and the change would be missing from the bus file.
    b->dirty = true;
    Done(*b);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimFindDevice(int port_type, int port_number, const uint8_t rom[8]) {
    BUS_OR_RETURN(port_type, port_number);
    if (!rom) return MXSIM_E_ARG;
    // All eight bytes must match, CRC included. Among duplicates the lowest index wins, and a
    // detached device is found too.
    for (size_t i = 0; i < b->devs.size(); i++)
        if (b->devs[i].used && memcmp(b->devs[i].rom, rom, 8) == 0) return (int)i;
    return MXSIM_E_NODEV;
}

MXSIM_ENTRY int MxSimGetRom(int port_type, int port_number, int index, uint8_t rom[8]) {
    BUS_OR_RETURN(port_type, port_number);
    DEVICE_OR_RETURN(index);
    if (!rom) return MXSIM_E_ARG;
    memcpy(rom, d->rom, 8);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimRomCrc(const uint8_t rom[8]) { return rom ? RomCrc(rom) : MXSIM_E_ARG; }

MXSIM_ENTRY int MxSimSetAlarm(int port_type, int port_number, int index, int on) {
    BUS_OR_RETURN(port_type, port_number);
    DEVICE_OR_RETURN(index);
    d->alarm = on != 0;
    b->dirty = true;
    Done(*b);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimSetAttached(int port_type, int port_number, int index, int attached) {
    BUS_OR_RETURN(port_type, port_number);
    DEVICE_OR_RETURN(index);
    // Power is lost only on the step from attached to detached, so detaching a device twice has no
    // further effect. This must be tested before the flag is overwritten.
    if (!attached && d->attached) DevicePowerLoss(*d);
    d->attached = attached != 0;
    b->dirty = true;
    Done(*b);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimMemSize(int port_type, int port_number, int index, int space) {
    BUS_OR_RETURN(port_type, port_number);
    DEVICE_OR_RETURN(index);
    // SpaceRead and SpaceWrite treat every other number as the scratchpad, so this check is what
    // keeps an invalid space from reaching them.
    if (space < MXSIM_SPACE_DATA || space > MXSIM_SPACE_SCRATCHPAD) return MXSIM_E_ARG;
    return SpaceSize(*d, space);
}

MXSIM_ENTRY int MxSimReadMem(int port_type, int port_number, int index, int space, int address, uint8_t *buffer,
                             int length) {
    BUS_OR_RETURN(port_type, port_number);
    DEVICE_OR_RETURN(index);
    if (space < MXSIM_SPACE_DATA || space > MXSIM_SPACE_SCRATCHPAD || !buffer || length < 0 || address < 0)
        return MXSIM_E_ARG;
    // The sum is made in 64 bits because address and length near INT32_MAX would overflow an int.
    // The whole range is tested before the first byte is copied, so there are no partial reads; a
    // length of 0 right at the end is allowed and returns 0.
    if ((int64_t)address + length > SpaceSize(*d, space)) return MXSIM_E_RANGE;
    for (int i = 0; i < length; i++) buffer[i] = (uint8_t)SpaceRead(*d, space, address + i);
    return length;
}

MXSIM_ENTRY int MxSimWriteMem(int port_type, int port_number, int index, int space, int address,
                              const uint8_t *buffer, int length) {
    BUS_OR_RETURN(port_type, port_number);
    DEVICE_OR_RETURN(index);
    if (space < MXSIM_SPACE_DATA || space > MXSIM_SPACE_SCRATCHPAD || !buffer || length < 0 || address < 0)
        return MXSIM_E_ARG;
    if ((int64_t)address + length > SpaceSize(*d, space)) return MXSIM_E_RANGE;
    for (int i = 0; i < length; i++) SpaceWrite(*d, space, address + i, buffer[i]);
    // The scratchpad is volatile, so writing it gives the bus file nothing new and the bus is not
    // marked changed.
    if (space == MXSIM_SPACE_SCRATCHPAD) return length;
    b->dirty = true;
    Done(*b);
    return length;
}

MXSIM_ENTRY int MxSimLockPage(int port_type, int port_number, int index, int page, int what) {
    BUS_OR_RETURN(port_type, port_number);
    DEVICE_OR_RETURN(index);
    int t = MemType(*d);
    // Pages are 32 bytes here: 2048 bytes of data make pages 0-63.
    int pages = (int)d->data.size() / 32;
    if (page < 0 || page >= pages || what < 1 || what > 3) return MXSIM_E_ARG;
    if (t == 3) {
        // A cleared bit means locked, as EPROM bits are programmed from 1 to 0. Page 10 is bit 2
        // of status[1], so that byte is ANDed with 0xFB.
        if (what & MXSIM_LOCK_PAGE) d->status[page / 8] &= (uint8_t) ~(1u << (page % 8));
        // The redirection locks use the same layout 0x20 bytes further on: page 10 is bit 2 of
        // status[0x21]. With what equal to 3, both locks are set in one call.
        if (what & MXSIM_LOCK_REDIRECTION) d->status[0x20 + page / 8] &= (uint8_t) ~(1u << (page % 8));
    } else if (t == 2 || t == 4) {
        if (what != MXSIM_LOCK_PAGE) return MXSIM_E_ARG;
        // For these types the page locks share status byte 0, one bit per page: page 2 clears bit
        // 2.
        d->status[0] &= (uint8_t) ~(1u << page);
    } else if (!d->protect.empty() && what == MXSIM_LOCK_PAGE) {
        // Devices with protect flags keep one entry per page outside status memory, and have no
        // redirection lock to set.
        d->protect[page] = 1;
    } else {
        return MXSIM_E_ARG;
    }
    b->dirty = true;
    Done(*b);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimFault(int port_type, int port_number, int kind, int32_t after, int32_t count, int32_t period,
                           int32_t arg) {
    BUS_OR_RETURN(port_type, port_number);
    if (kind < MXSIM_FAULT_NO_PRESENCE || kind > MXSIM_FAULT_DEVICE_GONE || after < 0 || count < -1 || period < 0)
        return MXSIM_E_ARG;
    // Counts every entry in the list, not just those with events left; MxSimClearFaults empties
    // it.
    if (b->faults.size() >= 256) return MXSIM_E_FULL;
    Fault f;
    f.kind = kind;
    f.wait = after;
    // Zero in left means used up, so a count of 0 is stored as 1 to apply once. A count of -1 is
    // kept and stands for no end.
    f.left = count == 0 ? 1 : count;
    f.period = period;
    f.arg = arg;
    b->faults.push_back(f);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimClearFaults(int port_type, int port_number) {
    BUS_OR_RETURN(port_type, port_number);
    b->faults.clear();
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimFaultsPending(int port_type, int port_number) {
    BUS_OR_RETURN(port_type, port_number);
    int n = 0;
    // A fault without end has left at -1 and therefore counts as pending until it is cleared.
    for (const Fault &f : b->faults) n += f.left != 0;
    return n;
}

MXSIM_ENTRY int MxSimSetPower(int port_type, int port_number, int on) {
    BUS_OR_RETURN(port_type, port_number);
    // Cutting power is skipped when it is already off, so a repeated call does not run BusPowerOff
    // again; switching on is passed through each time.
    if (on)
        BusPowerOn(*b);
    else if (b->power)
        BusPowerOff(*b);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimLogTransactions(int port_type, int port_number) {
    BUS_OR_RETURN(port_type, port_number);
    return (int)b->log.size();
}

MXSIM_ENTRY int MxSimLogGet(int port_type, int port_number, int back, MxSimLogEntry *entries, int max) {
    BUS_OR_RETURN(port_type, port_number);
    if (back < 0 || (size_t)back >= b->log.size()) return MXSIM_E_ARG;
    // The newest transaction is last in the log. With five held, back 0 is index 4 and back 1 is
    // index 3. The check above also covers an empty log, where every back is refused.
    const std::vector<MxSimLogEntry> &e = b->log[b->log.size() - 1 - back].entries;
    // A null entries pointer or a max of 0 copies nothing, so the call can be used first to learn
    // how many entries to allow for.
    for (int i = 0; entries && i < max && (size_t)i < e.size(); i++) entries[i] = e[i];
    return (int)e.size();
}

MXSIM_ENTRY int MxSimLogText(int port_type, int port_number, int back, char *text, int size) {
    BUS_OR_RETURN(port_type, port_number);
    if (back < 0 || (size_t)back >= b->log.size()) return MXSIM_E_ARG;
    std::string s;
    // Large enough for the longest piece, b255/255, with its terminator, as every printed field is
    // one byte.
    char buf[16];
    for (const MxSimLogEntry &e : b->log[b->log.size() - 1 - back].entries) {
        if (!s.empty()) s += ' ';
        switch (e.kind) {
        case MXSIM_LOG_RESET: snprintf(buf, sizeof buf, "R%u", e.read); break;
        case MXSIM_LOG_BYTE: snprintf(buf, sizeof buf, "%02X/%02X", e.wrote, e.read); break;
        case MXSIM_LOG_BIT: snprintf(buf, sizeof buf, "b%u/%u", e.wrote, e.read); break;
        case MXSIM_LOG_PULSE: snprintf(buf, sizeof buf, "P"); break;
        case MXSIM_LOG_HOLD: snprintf(buf, sizeof buf, "H"); break;
        case MXSIM_LOG_RELEASE: snprintf(buf, sizeof buf, "L"); break;
        // Speed changes have no case of their own and are printed here.
        default: snprintf(buf, sizeof buf, "S%u", e.wrote); break;
        }
        s += buf;
    }
    return CopyOut(s, text, size);
}

MXSIM_ENTRY int MxSimLogClear(int port_type, int port_number) {
    BUS_OR_RETURN(port_type, port_number);
    b->log.clear();
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimGetCounters(int port_type, int port_number, MxSimCounters *counters) {
    BUS_OR_RETURN(port_type, port_number);
    if (!counters) return MXSIM_E_ARG;
    *counters = b->cnt;
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimResetCounters(int port_type, int port_number) {
    BUS_OR_RETURN(port_type, port_number);
    // Clears bus traffic and entry calls together; timing, log, faults and the count of refused
    // session starts are kept.
    memset(&b->cnt, 0, sizeof b->cnt);
    memset(&b->calls, 0, sizeof b->calls);
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimGetEntryCalls(int port_type, int port_number, MxSimEntryCalls *calls) {
    BUS_OR_RETURN(port_type, port_number);
    if (!calls) return MXSIM_E_ARG;
    *calls = b->calls;
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimSetTiming(int port_type, int port_number, const MxSimTiming *timing) {
    BUS_OR_RETURN(port_type, port_number);
    if (!timing) return MXSIM_E_ARG;
    // The whole record is replaced, so to change one duration, fetch the current record with
    // MxSimGetTiming, edit it and pass it back.
    b->tim = *timing;
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimGetTiming(int port_type, int port_number, MxSimTiming *timing) {
    BUS_OR_RETURN(port_type, port_number);
    if (!timing) return MXSIM_E_ARG;
    *timing = b->tim;
    return MXSIM_OK;
}

MXSIM_ENTRY int MxSimHoldElapsed(int port_type, int port_number, uint32_t milliseconds) {
    BUS_OR_RETURN(port_type, port_number);
    // Widened before multiplying: 5000000 ms is 5000000000 microseconds, which no longer fits 32
    // bits.
    return BusHoldElapsed(*b, (uint64_t)milliseconds * 1000u) ? 1 : 0;
}

MXSIM_ENTRY int MxSimGetSpeed(int port_type, int port_number) {
    BUS_OR_RETURN(port_type, port_number);
    return b->speed;
}
