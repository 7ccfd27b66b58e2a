/*
 * mxsim_internal.h - the simulator's own structures, shared by its sources.
 *
 * A bus holds devices; the bus engine (bus.cpp) runs every time slot through
 * all devices that take part (wired-AND of what they drive and what the
 * master writes) and hands each the level it heard. A device (device.cpp)
 * turns slots into bytes and runs its ROM layer and the command table of its
 * memory type. busfile.cpp reads and writes the plain-text bus description,
 * driver.cpp holds the sub-driver entries and the MxSim control interface,
 * portlock.cpp the cross-process ownership of a port.
 */
#ifndef MXSIM_INTERNAL_H
#define MXSIM_INTERNAL_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "moxensim.h"

namespace mxsim {

/* ----------------------------------------------------------- family table -- */

struct Family {
    uint8_t known;            /* 1 for a known family                          */
    uint8_t last_page;        /* highest data page (with type 0: no memory)    */
    uint8_t mem_type;         /* memory type code 0-10                         */
    uint8_t bitmap_page;      /* not used by the devices                       */
    uint8_t last_status_page; /* highest 8-byte status page                    */
    uint8_t overdrive;        /* 1 = answers the overdrive match              */
    uint8_t page_len;         /* bytes per page                                */
    uint8_t eprom;            /* 8 for the EPROM kinds                         */
};

const Family &FamilyOf(uint8_t family_code);

uint8_t Crc8(uint8_t crc, uint8_t byte);
uint16_t Crc16(uint16_t crc, uint8_t byte);
uint8_t RomCrc(const uint8_t rom[8]);

/* ----------------------------------------------------------------- device -- */

enum Stage {
    ST_IDLE,    /* not selected; waits for the next reset                    */
    ST_ROM,     /* expects a ROM command                                     */
    ST_MATCH,   /* receives the 8 ROM bytes of a match                       */
    ST_READROM, /* sends its ROM number                                      */
    ST_SEARCH,  /* takes part in a search, bit by bit                        */
    ST_MEMCMD,  /* selected; expects a memory command                        */
    ST_PARAMS,  /* receives the command's address or authorisation bytes     */
    ST_OP       /* runs the command                                          */
};

enum Op { OP_NONE, OP_STREAM, OP_WRITE_SP, OP_READ_SP, OP_COPY, OP_PROGRAM, OP_FILL, OP_DEAD };

enum Sub {
    SUB_NONE,
    /* write scratchpad */
    SUB_WSP_DATA, SUB_WSP_CRC,
    /* copy commands that need the line held */
    SUB_COPY_PENDING, SUB_COPY_HOLDING, SUB_COPY_DONE, SUB_COPY_FAILED,
    /* EPROM programming */
    SUB_PROG_DATA, SUB_PROG_CRC, SUB_PROG_ARMED, SUB_PROG_PULSED, SUB_PROG_READBACK
};

enum StreamKind {
    SK_RAW,       /* data bytes to the end of the space                         */
    SK_EXT2,      /* type 2 data pages, CRC-8 after each page                   */
    SK_STATUS2,   /* type 2 status pages, CRC-8 after each page                 */
    SK_EXT34,     /* types 3, 4: redirection byte, CRC-16, page, CRC-16         */
    SK_STATUS34,  /* types 3, 4 status pages with CRC-16                        */
    SK_EXTCOUNT,  /* types 6, 10: page, write counter, 4 zeros, CRC-16          */
    SK_EXT8,      /* type 8: page, CRC-16                                       */
    SK_REG9       /* type 9: 8-byte register page, CRC-16                       */
};

struct Device;
struct Bus;
typedef void (*CmdStart)(Bus &bus, Device &d);

struct Cmd {
    uint8_t code;    /* command byte                                       */
    uint8_t nparams; /* bytes received after it before the command starts */
    CmdStart start;
};

struct Device {
    bool used = false; /* false: a hole left by a removed device */
    uint8_t rom[8] = {0};
    bool alarm = false;
    bool attached = true;
    const Family *fam = nullptr;

    /* committed memory (survives power cuts, written to the bus file) */
    std::vector<uint8_t> data;
    std::vector<uint8_t> status;
    std::vector<uint32_t> counter;
    std::vector<uint8_t> protect; /* write-protected pages, scratchpad types */

    /* volatile state, lost with power */
    uint8_t sp[32];
    uint16_t ta = 0;
    uint8_t es = 0;
    bool sp_valid = false;
    bool prepared = false;
    int speed = 0;
    Stage stage = ST_IDLE;

    /* byte engine */
    bool byte_active = false;
    bool tx = false;
    int bitpos = 0;
    uint8_t cur = 0;
    std::vector<uint8_t> out;
    size_t outpos = 0;

    /* ROM layer */
    uint8_t match[8];
    int match_n = 0;
    int match_speed = 0; /* speed before an overdrive match began */
    int search_bit = 0, search_phase = 0;

    /* command in progress */
    uint8_t hdr[4];
    int hdr_len = 0;
    const Cmd *cmd = nullptr;
    Op op = OP_NONE;
    Sub sub = SUB_NONE;
    StreamKind stream = SK_RAW;
    bool first = true;
    int space = MXSIM_SPACE_DATA;
    uint32_t addr = 0;
    int sp_off = 0;
    uint8_t pend = 0;
    uint16_t crc = 0;
    uint8_t fill = 0xFF;
};

int MemType(const Device &d);
int SpaceSize(const Device &d, int space);
void DeviceInit(Device &d, const uint8_t rom[8]); /* blank memory for the family  */
void DevicePowerLoss(Device &d);                  /* forget all volatile state    */
void DeviceReset(Device &d, int bus_speed);       /* bus reset heard by the device */
int DeviceOut(Bus &bus, Device &d);               /* level driven in this slot    */
void DeviceIn(Bus &bus, Device &d, int level);    /* level heard in this slot     */
bool DeviceArmed(const Device &d);                /* EPROM write waiting for pulse */
void DevicePulse(Bus &bus, Device &d, bool weak); /* programming pulse            */
void DeviceHoldStart(Device &d);
void DeviceHoldEnd(Bus &bus, Device &d, bool long_enough);
bool DeviceLocked(const Device &d, int space, uint32_t address);

/* -------------------------------------------------------------------- bus -- */

struct Fault {
    int kind;
    int64_t wait;   /* events still to let pass before the next application */
    int64_t left;   /* applications left; -1 for ever                         */
    int64_t period; /* events between applications                            */
    int32_t arg;
};

struct Transaction {
    std::vector<MxSimLogEntry> entries;
};

struct Bus {
    int type = 0, number = 0;
    bool in_memory = false;
    bool persist = false;   /* tied to its bus file                     */
    std::string file_text;  /* file content last read or written        */
    std::vector<Device> devs;
    int speed = 0;
    bool power = true;
    int power_resets = 0; /* resets until the power returns (0: manual) */
    bool holding = false;
    std::chrono::steady_clock::time_point hold_start;
    bool hold_told = false;  /* the hold's length was told (MxSimHoldElapsed) */
    uint64_t hold_told_us = 0;
    std::vector<Fault> faults;
    std::deque<Transaction> log;
    MxSimCounters cnt;
    MxSimEntryCalls calls; /* sub-driver entries called on this port */
    MxSimTiming tim;
    int sessions = 0;
    bool dirty = false;
    std::vector<Device *> active; /* scratch list of one slot */
};

void BusClear(Bus &bus); /* empty bus, defaults, not tied to a file */
void BusDefaultDevices(Bus &bus);
int BusSlot(Bus &bus, int master_bit);
int BusReset(Bus &bus);
void BusPulse(Bus &bus);
void BusHold(Bus &bus);
void BusRelease(Bus &bus);
bool BusHoldElapsed(Bus &bus, uint64_t us);
void BusSetSpeed(Bus &bus, int speed);
void BusLog(Bus &bus, uint8_t kind, uint8_t wrote, uint8_t read);
bool BusFaultHit(Bus &bus, int kind, int32_t *arg);
void BusPowerOff(Bus &bus);
void BusPowerOn(Bus &bus);
int BusAddDevice(Bus &bus, const uint8_t rom[8]);

/* --------------------------------------------------------------- bus file -- */

std::string BusDir();
std::string BusFilePath(int type, int number);
/* Parses text into devs; on error writes "mxsim: <name>:<line>: <what>" to
 * stderr and returns false, devs unchanged. */
bool BusParse(const std::string &text, const std::string &name, std::vector<Device> &devs);
std::string BusFormat(const Bus &bus);
bool ReadFileText(const std::string &path, std::string &text, bool &exists);
bool WriteFileAtomic(const std::string &path, const std::string &text);
void MakeParentDir(const std::string &path);
/* Up to max_digits hex digits into v; false on anything else. */
bool ParseHex(const std::string &s, size_t max_digits, uint64_t &v);

/* -------------------------------------------------------------- port lock -- */

/* This process's hold on a port's lock file (portlock.cpp). */
struct PortLock {
    bool held = false;
    intptr_t handle = -1; /* file descriptor or file handle while held */
};

enum LockTry { LOCK_TAKEN, LOCK_BUSY, LOCK_FAILED };

std::string LockFilePath(int type, int number); /* the bus file's path + ".lock" */
/* Takes the lock without waiting and writes this process's pid into the
 * lock file. LOCK_BUSY: another process holds it. */
LockTry LockTake(const std::string &path, PortLock &lock);
/* Clears the pid and drops the lock. */
void LockRelease(PortLock &lock);
/* True when another process holds the lock right now. */
bool LockHeldElsewhere(const std::string &path);
/* The pid written in the lock file; 0 when it holds none. */
int32_t LockHolderPid(const std::string &path);
int32_t OwnPid();
void SleepMs(int ms);

/* ----------------------------------------------------------- control file -- */

/* With MXSIM_CONTROL set: carries out the control file's commands on the bus
 * when the file has changed since they were last carried out (control.cpp). */
void ControlFileApply(Bus &bus);

} // namespace mxsim

#endif
