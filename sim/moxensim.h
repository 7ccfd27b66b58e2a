/*
 * moxensim.h - control interface of the simulated Moxen bus (MxSim).
 *
 * The simulator is a port sub-driver (libvxsim.so / vxsim64.dll) that keeps
 * one simulated bus per port (port type 0-15, port number 0-15). The library
 * loads it through its driver slot like any adapter driver; tests and tools
 * link against the same library and use the functions below to build buses,
 * inspect device memory, inject faults and read the bus-time counters.
 *
 * Conventions
 *  - Every function returns MXSIM_OK (0) or a non-negative count on success,
 *    a negative MXSIM_E_* code on failure. Bad arguments never crash.
 *  - A bus is named by (port_type, port_number). A device on a bus is named
 *    by its index, returned by MxSimAdd*; indices stay valid until the bus is
 *    reset or reloaded (a removed device leaves a hole, never a shift).
 *  - A bus is "in memory" once a session start or a control call touched it.
 *    A session start on a bus that is not in memory reads the bus file
 *    (creating the default bus when there is none), see README.md.
 *    MxSimReset makes an empty in-memory bus that is NOT tied to a file:
 *    nothing is read or written unless MxSimSetPersist(.., 1) or MxSimSave.
 *  - Environment: MXSIM_BUS_DIR names the bus-file directory; MXSIM_PERSIST=0
 *    makes session starts use the default bus in memory without any file;
 *    MXSIM_LOCK_WAIT_MS is how long a session start waits for a port that
 *    another process owns (milliseconds, default 5000).
 *  - A process that starts a session on a bus tied to its file owns the port
 *    until its last session there ends (a lock file beside the bus file,
 *    README.md); a session start of another process waits, then fails with
 *    -17. Sessions of one process on one port share the ownership.
 *  - All functions are thread-safe with respect to each other and to the
 *    sub-driver entries (one lock for the whole simulator).
 *
 * Typical test set-up:
 *     int dev;
 *     MxSimReset(1, 0);
 *     MxSimAddFamily(1, 0, 0x0C, 0x123456, &dev);     // 256-page NVRAM
 *     h = VXExtendedStartSession(0, 1, NULL);          // through the library
 *     ...
 *     MxSimReadMem(1, 0, dev, MXSIM_SPACE_DATA, 0, buf, 32);
 */
#ifndef MOXENSIM_H
#define MOXENSIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define MXSIM_API
#else
#define MXSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------- status codes -- */

#define MXSIM_OK 0
#define MXSIM_E_ARG (-1)     /* argument out of range or null pointer          */
#define MXSIM_E_NODEV (-2)   /* no device with that index or ROM number        */
#define MXSIM_E_RANGE (-3)   /* address range outside the device's memory      */
#define MXSIM_E_FILE (-4)    /* bus file unreadable, malformed or not writable */
#define MXSIM_E_FULL (-5)    /* table full (too many devices or faults)        */

/* --------------------------------------------------------------- sessions -- */

/* Options record of VXExtendedStartSession(number, type, options). A null
 * options pointer, or a size smaller than the record, means defaults. */
typedef struct MxSimSessionOptions {
    uint8_t flags;        /* byte 0: bit 2 (value 4) is the library's "keep the bus speed" flag */
    uint8_t reserved[3];  /* 0 */
    uint32_t size;        /* sizeof(MxSimSessionOptions): tells the sim the fields below exist */
    int32_t lock_wait_ms; /* how long to wait for a busy port; -1 = the default (env or 5000) */
} MxSimSessionOptions;

/* Who owns the port: 1 and the owner's pid in *pid when ANOTHER process
 * holds the port's lock right now (pid 0 in the moment before a new owner
 * has written it); 0 (and *pid 0) when the port is free or owned by this
 * process; MXSIM_E_ARG on bad arguments or a null pid. */
MXSIM_API int MxSimPortOwner(int port_type, int port_number, int32_t *pid);
/* How many session starts of this process on the port gave up because
 * another process owned it (a count that only grows), so that a caller can
 * tell a busy port from a bus file that cannot be read, which both end a
 * session start with -17; MXSIM_E_ARG on bad arguments. */
MXSIM_API int MxSimPortRefusals(int port_type, int port_number);

/* ------------------------------------------------------------------ buses -- */

/* Empty bus in memory, not tied to a file. Also clears the bus's faults,
 * transaction log and counters, restores the default timing, returns the bus
 * to normal speed and power on. Open sessions on the port stay valid. */
MXSIM_API int MxSimReset(int port_type, int port_number);
/* Replaces the bus by the default device set (in memory, not tied to a file). */
MXSIM_API int MxSimMakeDefault(int port_type, int port_number);
/* Reads the bus file now (creating the default bus file when there is none);
 * the bus is tied to the file from then on. Malformed file: MXSIM_E_FILE,
 * a message naming file and line on stderr, the bus left as it was. */
MXSIM_API int MxSimLoad(int port_type, int port_number);
/* Replaces the bus by the description in text (bus-file format, README.md).
 * Not tied to a file. Errors as MxSimLoad (the "file" named "<text>"). */
MXSIM_API int MxSimLoadText(int port_type, int port_number, const char *text);
/* Writes the bus description into text (size bytes, zero-terminated).
 * Returns the full length needed without the terminator (like snprintf). */
MXSIM_API int MxSimSaveText(int port_type, int port_number, char *text, int size);
/* Writes the bus file now (atomically: temporary file, then rename). */
MXSIM_API int MxSimSave(int port_type, int port_number);
/* on = 1: tie the bus to its file (written now and after every change of
 * device memory, alarm flag or device list); on = 0: keep it in memory only. */
MXSIM_API int MxSimSetPersist(int port_type, int port_number, int on);
/* Forgets the in-memory bus; the next session start or control call reads
 * the bus file again. Refused (MXSIM_E_ARG) while sessions are open on it. */
MXSIM_API int MxSimUnload(int port_type, int port_number);
/* Full path of the bus file of the port into path (size bytes). */
MXSIM_API int MxSimBusFilePath(int port_type, int port_number, char *path, int size);
/* Number of device slots of the bus (including holes left by removal). */
MXSIM_API int MxSimDeviceCount(int port_type, int port_number);

/* ---------------------------------------------------------------- devices -- */

#define MXSIM_ROM_AS_GIVEN 0  /* byte 7 of rom is used as given (may be wrong)   */
#define MXSIM_ROM_SET_CRC 1   /* byte 7 of rom is replaced by the correct CRC-8  */

/* Adds a device with the full 8-byte ROM number (family code first). Its
 * memory is blank (data and status 0xFF, counters 0). *index may be null. */
MXSIM_API int MxSimAddDevice(int port_type, int port_number, const uint8_t rom[8], int flags, int *index);
/* Adds a device of a family with a 48-bit serial number (ROM bytes 1-6,
 * least significant byte first) and the correct CRC-8. */
MXSIM_API int MxSimAddFamily(int port_type, int port_number, int family, uint64_t serial, int *index);
/* Removes the device for good (its index becomes a hole). */
MXSIM_API int MxSimRemoveDevice(int port_type, int port_number, int index);
/* Index of the device with that ROM number (all 8 bytes), or MXSIM_E_NODEV. */
MXSIM_API int MxSimFindDevice(int port_type, int port_number, const uint8_t rom[8]);
MXSIM_API int MxSimGetRom(int port_type, int port_number, int index, uint8_t rom[8]);
/* The correct CRC-8 of ROM bytes 0-6 (family 0x1C/0x9C: byte 1 counts as 0x7F). */
MXSIM_API int MxSimRomCrc(const uint8_t rom[8]);
/* Alarm flag: a device with the flag set takes part in the alarm search. */
MXSIM_API int MxSimSetAlarm(int port_type, int port_number, int index, int on);
/* Attached 0 takes the device off the bus (it keeps its memory); 1 puts it back. */
MXSIM_API int MxSimSetAttached(int port_type, int port_number, int index, int attached);

/* Memory spaces of a device */
#define MXSIM_SPACE_DATA 0       /* data memory (type 8: whole 256-page space)   */
#define MXSIM_SPACE_STATUS 1     /* EPROM status memory (types 2, 3, 4)          */
#define MXSIM_SPACE_COUNTER 2    /* types 6, 10: 4 bytes per page, little-endian */
#define MXSIM_SPACE_SCRATCHPAD 3 /* the 32-byte scratchpad (volatile)            */

/* Size of a space in bytes (0 when the device has none). */
MXSIM_API int MxSimMemSize(int port_type, int port_number, int index, int space);
/* Raw access without device rules (an EPROM byte can be set back to 0xFF).
 * Return length; MXSIM_E_RANGE (nothing copied) when any byte of the range
 * lies outside the space. */
MXSIM_API int MxSimReadMem(int port_type, int port_number, int index, int space, int address, uint8_t *buffer,
                           int length);
MXSIM_API int MxSimWriteMem(int port_type, int port_number, int index, int space, int address,
                            const uint8_t *buffer, int length);

/* Locks a page. EPROM types: programs the page lock bit in status memory
 * (MXSIM_LOCK_PAGE) and/or, type 3, the redirection lock bit
 * (MXSIM_LOCK_REDIRECTION). Scratchpad types: MXSIM_LOCK_PAGE write-protects
 * the page (copies into it fail their completion answer). */
#define MXSIM_LOCK_PAGE 1
#define MXSIM_LOCK_REDIRECTION 2
MXSIM_API int MxSimLockPage(int port_type, int port_number, int index, int page, int what);

/* ----------------------------------------------------------------- faults -- */

/* A fault waits for `after` events of its kind, then applies to `count`
 * events (count 0 or 1: once; -1: for ever), each `period` events apart
 * (period 0 or 1: consecutive events). Events and meaning per kind:      */
#define MXSIM_FAULT_NO_PRESENCE 1   /* reset: devices reset, but reports 0      */
#define MXSIM_FAULT_RESET_RETRY 2   /* reset: devices reset, reports 3 (retry)   */
#define MXSIM_FAULT_FLIP_READ 3     /* slot: the master reads the inverted bit   */
#define MXSIM_FAULT_FLIP_HEARD 4    /* slot: the devices hear the inverted bit   */
#define MXSIM_FAULT_POWER_CUT 5     /* slot: power off before that slot; arg > 0:
                                       power returns at the arg-th reset after
                                       the cut (that reset sees the devices);
                                       arg 0: until MxSimSetPower(.., 1)         */
#define MXSIM_FAULT_WEAK_PULSE 6    /* pulse that finds an armed EPROM write:
                                       programs nothing                          */
#define MXSIM_FAULT_COPY_FAIL 7     /* authorised scratchpad copy: not committed,
                                       completion answer reports failure         */
#define MXSIM_FAULT_DEVICE_GONE 8   /* slot: device arg leaves the bus before
                                       that slot (MxSimSetAttached brings it back) */

/* Arms a fault; several may be armed at once. Returns MXSIM_OK. */
MXSIM_API int MxSimFault(int port_type, int port_number, int kind, int32_t after, int32_t count, int32_t period,
                         int32_t arg);
/* Disarms every fault of the bus. */
MXSIM_API int MxSimClearFaults(int port_type, int port_number);
/* Number of armed faults that have events left to apply (0 = all used up). */
MXSIM_API int MxSimFaultsPending(int port_type, int port_number);
/* Power of the whole bus: 0 cuts it (devices lose scratchpads and selection,
 * committed memory stays), 1 restores it. */
MXSIM_API int MxSimSetPower(int port_type, int port_number, int on);

/* -------------------------------------------------------- transaction log -- */

/* A transaction is what happened from one reset to the next. The log keeps
 * the last MXSIM_LOG_TRANSACTIONS transactions since MxSimReset/MxSimLogClear. */
#define MXSIM_LOG_TRANSACTIONS 64

#define MXSIM_LOG_RESET 1    /* a reset; read = the result returned (0, 1, 3)   */
#define MXSIM_LOG_BYTE 2     /* VXTouchByte: wrote, read                        */
#define MXSIM_LOG_BIT 3      /* VXTouchBit: wrote, read (0 or 1)                */
#define MXSIM_LOG_PULSE 4    /* programming pulse                               */
#define MXSIM_LOG_HOLD 5     /* line held at level 1 (VXMoxenLevel 0,1,0)       */
#define MXSIM_LOG_RELEASE 6  /* line back to normal (VXMoxenLevel 0,0,0)        */
#define MXSIM_LOG_SPEED 7    /* speed set: wrote = 0 normal, 1 overdrive         */

typedef struct MxSimLogEntry {
    uint8_t kind;  /* MXSIM_LOG_*                          */
    uint8_t speed; /* bus speed at the time: 0 normal, 1 OD */
    uint8_t wrote; /* what the master sent                 */
    uint8_t read;  /* what the master read back            */
} MxSimLogEntry;

/* Number of transactions held (at most MXSIM_LOG_TRANSACTIONS). */
MXSIM_API int MxSimLogTransactions(int port_type, int port_number);
/* Entries of transaction `back` (0 = the latest, 1 = the one before, ...):
 * copies at most max entries, returns the number of entries it has;
 * MXSIM_E_ARG when the log holds no such transaction. */
MXSIM_API int MxSimLogGet(int port_type, int port_number, int back, MxSimLogEntry *entries, int max);
/* The same as text, e.g. "R1 55/55 0C/0C ... FF/3A P H L" (R = reset with its
 * result, wrote/read bytes in hex, b1/1 bits, P pulse, H hold, L release,
 * S1 speed); returns the length needed without the terminator. */
MXSIM_API int MxSimLogText(int port_type, int port_number, int back, char *text, int size);
MXSIM_API int MxSimLogClear(int port_type, int port_number);

/* --------------------------------------------------------- bus-time count -- */

/* Durations in microseconds; index 0 normal speed, 1 overdrive. */
typedef struct MxSimTiming {
    uint32_t slot_us[2];  /* default 70, 10     */
    uint32_t reset_us[2]; /* default 1000, 100  */
    uint32_t pulse_us;    /* default 500        */
    uint32_t hold_min_us; /* shortest hold that lets a held copy take; default 0 */
} MxSimTiming;

/* What crossed the bus. A hold lasts from VXMoxenLevel(h,0,1,0) until
 * VXMoxenLevel(h,0,0,0) or the next slot, reset or pulse, measured on the
 * host's steady clock (the library sleeps while it holds), or exactly as
 * long as MxSimHoldElapsed said. */
typedef struct MxSimCounters {
    uint64_t slots[2];      /* time slots (a byte counts 8)             */
    uint64_t resets[2];     /* resets                                   */
    uint64_t bytes[2];      /* VXTouchByte calls                        */
    uint64_t bits[2];       /* VXTouchBit calls                         */
    uint64_t pulses;        /* programming pulses                       */
    uint64_t holds;         /* line-level holds                         */
    uint64_t time_us[2];    /* slots x slot_us + resets x reset_us      */
    uint64_t pulse_time_us; /* pulses x pulse_us                        */
    uint64_t hold_time_us;  /* measured length of all holds             */
    uint64_t total_time_us; /* sum of the four times above              */
} MxSimCounters;

MXSIM_API int MxSimGetCounters(int port_type, int port_number, MxSimCounters *counters);
/* How often the library (or any master) called each sub-driver entry with
 * a handle of a session on this port: what a master asks of its adapter,
 * bus traffic or not. Calls with a handle that names no session reach no
 * bus and are not counted; session starts count on the port they name.
 * Cleared with the other counters (MxSimResetCounters, MxSimReset). */
typedef struct MxSimEntryCalls {
    uint64_t start_session;  /* VXExtendedStartSession */
    uint64_t end_session;    /* VXEndSession           */
    uint64_t valid_session;  /* VXValidSession         */
    uint64_t setup;          /* VXSetup                */
    uint64_t port_setup;     /* VXPortSetup            */
    uint64_t close;          /* VXClose                */
    uint64_t touch_reset;    /* VXTouchReset           */
    uint64_t touch_byte;     /* VXTouchByte            */
    uint64_t touch_bit;      /* VXTouchBit             */
    uint64_t program_pulse;  /* VXProgramPulse         */
    uint64_t moxen_com;      /* VXMoxenCom             */
    uint64_t moxen_level;    /* VXMoxenLevel           */
    uint64_t adapter_spec;   /* VXGetAdapterSpec       */
} MxSimEntryCalls;
MXSIM_API int MxSimGetEntryCalls(int port_type, int port_number, MxSimEntryCalls *calls);
MXSIM_API int MxSimResetCounters(int port_type, int port_number);
MXSIM_API int MxSimSetTiming(int port_type, int port_number, const MxSimTiming *timing);
MXSIM_API int MxSimGetTiming(int port_type, int port_number, MxSimTiming *timing);
/* Tells the bus that its line has been held for milliseconds more: the hold
 * in progress then lasts the sum of what was told (the host's clock is not
 * asked), for hold_time_us and for hold_min_us. A test that replaces the
 * library's sleep calls this instead of waiting. Nothing crosses the bus and
 * nothing is logged. Returns 1, or 0 when the line is not held (nothing
 * changes). */
MXSIM_API int MxSimHoldElapsed(int port_type, int port_number, uint32_t milliseconds);
/* Current bus speed as the master set it: 0 normal, 1 overdrive. */
MXSIM_API int MxSimGetSpeed(int port_type, int port_number);

#ifdef __cplusplus
}
#endif

#endif /* MOXENSIM_H */
