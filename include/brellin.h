/*
 * brellin.h - the public interface of Brellin64, the Moxen bus library.
 *
 * One programming interface to the Moxen bus for C and C++ programs on Linux
 * (libBrellin64.so) and 64-bit Windows (Brellin64.dll). Applications open a
 * session on a port (a port type and a port number), find and select devices,
 * read and write their memory, keep files in device memory and collect writes
 * to one-time-programmable (EPROM) devices into program jobs.
 *
 * Conventions
 *  - Every function returns a status: 1 or a non-negative count for success,
 *    0 for "nothing found / not done", a negative BR_* code for an error.
 *    The comment of each function ends in its results; BrellinStatusText()
 *    gives a short text for a code.
 *  - Network, memory, file and job functions take the session handle and a
 *    caller-owned state buffer of BRELLIN_STATE_SIZE bytes (or
 *    BRELLIN_STATE_SIZE_NO_JOB bytes when no program job is ever created).
 *    The library initialises the buffer itself on first use; do not change it
 *    between calls and do not share one buffer between concurrent calls.
 *    One buffer serves up to 16 ports (port type and number); each has a port
 *    record in it holding its search state, current device, current
 *    directory and open files.
 *  - Results every such function can give, listed below as "the common
 *    results": BR_NO_SESSION (-200) when the state buffer is null, its 16
 *    port records all belong to other ports, or VXValidSession does not
 *    report 1; BR_PORT_NOT_READY (-1) when a function that uses the bus finds
 *    VXPortSetup not reporting 1; BR_NO_DRIVER (-201) when the handle's port
 *    type has no loaded sub-driver (a function that dispatches to it).
 *  - The device functions work on the port's current device: the one the
 *    last search found or VXRom set.
 *  - A null pointer where a buffer or record is needed is never read or
 *    written through; the functions refuse it with a negative code, except
 *    the few whose comment says otherwise (Get_Version, VXCRC,
 *    VXSearchState, VXGetDebugFileHandle).
 *  - Calls into the library must not run concurrently on several threads.
 *
 * Sub-driver authors: the entry-point types of a port sub-driver are declared
 * at the end of this header.
 */
#ifndef BRELLIN_H
#define BRELLIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define BRELLIN_API
#else
#define BRELLIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- sizes -- */

#define BRELLIN_STATE_SIZE 11532        /* state buffer with a program job  */
#define BRELLIN_STATE_SIZE_NO_JOB 2500  /* state buffer without a job       */
#define BRELLIN_VERSION_TEXT_SIZE 47    /* Get_Version text with terminator */
#define BRELLIN_FAMILY_SPEC_SIZE 114    /* VXGetFamilySpec output record    */
#define BRELLIN_SEARCH_STATE_SIZE 11    /* VXSearchState record             */
#define BRELLIN_FILE_ENTRY_SIZE 40      /* file entry record                */
#define BRELLIN_PORT_TYPES 16
#define BRELLIN_BLOCK_MAX 1024          /* longest VXBlockIO/VXBlockStream  */
/* Text buffer the caller provides to VXGetTypeVersion and VXGetAdapterSpec:
 * a sub-driver writes at most this many bytes, its terminator included. */
#define BRELLIN_DRIVER_TEXT_SIZE 256

/* --------------------------------------------------------- status codes -- */

#define BR_OK 1                 /* success                                             */
#define BR_NONE 0               /* nothing found or nothing done                       */
#define BR_FILE_LISTED 204      /* VXFirstFile reported an entry                       */
/* The negative codes. Several carry more than one meaning; the comment of
 * each function says which of them it gives and when. */
#define BR_PORT_NOT_READY (-1)  /* port not ready (VXPortSetup); a device CRC or echo
                                   failure passed up by the file functions; no sub-
                                   driver (VXStartSession); reset failure (VXBlockIO) */
#define BR_NO_DEVICE (-2)       /* device unknown, without memory or of the wrong
                                   memory type; its ROM number not readable; default
                                   port not set or out of range                        */
#define BR_BAD_STRUCTURE (-3)   /* invalid file structure; a page still unreadable
                                   after its retries; too many redirections; optional
                                   sub-driver entry missing (pulse, line, speed,
                                   level, block stream)                                */
#define BR_TOO_LARGE (-4)       /* data larger than the buffer; packet CRC wrong or
                                   packet read failed; page beyond the device (reads);
                                   selection or verification failed; too many
                                   programming passes                                 */
#define BR_NO_HANDLE (-5)       /* all open-file records in use; packet longer than
                                   the buffer (VXReadPacket)                           */
#define BR_NOT_FOUND (-6)       /* name not found; beyond the device's memory (writes,
                                   programming)                                        */
#define BR_EXISTS (-7)          /* name already present; device CRC, address echo or
                                   completion answer wrong; no presence after a reset
                                   (VXBlockIO)                                         */
#define BR_NOT_IN_USE (-8)      /* file handle not in use; transfer longer than allowed */
#define BR_NO_ROM (-9)          /* device, family or ROM number cannot be had for a
                                   memory or job operation; the device's memory type
                                   not served; a handle created for writing given to
                                   VXReadFile                                          */
#define BR_NO_SPACE (-10)       /* not enough free pages; page redirected (packet read) */
#define BR_WRITE_FAILED (-11)   /* page writes still failing; EPROM bit already 0      */
#define BR_READ_HANDLE (-12)    /* write on a handle opened for reading                */
#define BR_NOT_ALLOWED (-13)    /* value or mode not allowed; add-only file written with
                                   VXWriteFile; programming entry missing or failed;
                                   unknown CRC type; null buffer                       */
#define BR_BAD_NAME (-14)       /* name character or extension not allowed; a sub-
                                   directory given to VXDeleteFile                    */
#define BR_READ_ONLY (-15)      /* read-only file                                      */
#define BR_BAD_HANDLE (-16)     /* file handle out of range                            */
#define BR_DRIVER (-17)         /* driver or port set-up missing or failed; other
                                   driver failure; ROM transfer incomplete; port held
                                   by another process (simulated bus)                 */
#define BR_BAD_PATH (-18)       /* directory path cannot be followed                   */
#define BR_DIR_NOT_EMPTY (-19)  /* sub-directory not empty                             */
#define BR_TOO_DEEP (-20)       /* directory depth limit reached                       */
#define BR_NO_JOB (-21)         /* EPROM write without an open program job             */
#define BR_JOB_FAILED (-22)     /* program job cannot be carried out on the device     */
#define BR_NOT_EPROM (-23)      /* a device on the bus is not an EPROM kind            */
#define BR_NOT_ADD_FILE (-24)   /* not an add-only file open for adding                */
#define BR_NO_SESSION (-200)    /* no port record, session not valid, no state buffer  */
#define BR_NO_DRIVER (-201)     /* port type without sub-driver, or slot entry empty   */

/* A short English text for a result of this library, for messages: a
 * general meaning of the code; the function's own comment says what it
 * meant there. 1 and positive counts are "success"; a code this header does
 * not define gives "unexpected result". The text is static; no export. */
static inline const char *BrellinStatusText(int16_t code) {
    if (code > 0) return "success";
    switch (code) {
    case BR_NONE: return "nothing found or done";
    case BR_PORT_NOT_READY: return "port not ready or device not answering correctly";
    case BR_NO_DEVICE: return "no usable device, or the device has the wrong kind of memory";
    case BR_BAD_STRUCTURE: return "invalid file structure or unreadable page";
    case BR_TOO_LARGE: return "data too large, or a packet or verification check failed";
    case BR_NO_HANDLE: return "too many open files";
    case BR_NOT_FOUND: return "not found";
    case BR_EXISTS: return "already exists";
    case BR_NOT_IN_USE: return "file handle not in use";
    case BR_NO_ROM: return "device not available";
    case BR_NO_SPACE: return "not enough free space on the device";
    case BR_WRITE_FAILED: return "write failed";
    case BR_READ_HANDLE: return "file is open for reading only";
    case BR_NOT_ALLOWED: return "operation not allowed";
    case BR_BAD_NAME: return "name or extension not allowed";
    case BR_READ_ONLY: return "read-only file";
    case BR_BAD_HANDLE: return "bad file handle";
    case BR_DRIVER: return "driver or port failure";
    case BR_BAD_PATH: return "directory not found";
    case BR_DIR_NOT_EMPTY: return "directory not empty";
    case BR_TOO_DEEP: return "directory depth limit reached";
    case BR_NO_JOB: return "no program job open for this EPROM device";
    case BR_JOB_FAILED: return "program job cannot be carried out on the device";
    case BR_NOT_EPROM: return "a device on the bus is not an EPROM device";
    case BR_NOT_ADD_FILE: return "not an add-only file open for adding";
    case BR_NO_SESSION: return "no session on the port";
    case BR_NO_DRIVER: return "no driver for the port type";
    default: return "unexpected result";
    }
}

/* ------------------------------------------------- caller-visible records -- */

/* Search-state record of VXSearchState (11 bytes). */
typedef struct VXSearchStateRecord {
    uint8_t rom[8];                /* ROM number, family code first          */
    uint8_t last_discrepancy;      /* 0-64                                   */
    uint8_t last_family_discrepancy; /* 0-8                                  */
    uint8_t last_device;           /* 1 when the last device was found       */
} VXSearchStateRecord;

/* Family specification written by VXGetFamilySpec (114 bytes, little-endian). */
typedef struct VXFamilySpec {
    int16_t data_pages;      /* number of data pages                         */
    int16_t page_length;     /* bytes per page                               */
    int16_t status_pages;    /* number of status pages                       */
    int16_t eprom_marker;    /* 8 for EPROM families, else 0 (reported only) */
    int16_t overdrive;       /* 1 when the device can run at overdrive       */
    int16_t memory_type;     /* memory type code (0-10)                      */
    uint8_t reserved[52];    /* not written                                  */
    char description[50];    /* zero-terminated family description           */
} VXFamilySpec;

/* File entry: the caller's record of the file functions (40 bytes). */
typedef struct VXFileEntry {
    uint8_t name[4];       /* 4 characters, upper-cased in place              */
    uint8_t extension;     /* 0-127 (127 = sub-directory)                     */
    uint8_t start_page;    /* reported by the listing                         */
    uint8_t page_count;    /* reported by the listing                         */
    uint8_t attribute;     /* 0, 1 read-only file, 2 sub-directory flag set   */
    uint8_t bitmap[32];    /* page bitmap of the device (listing)             */
} VXFileEntry;

#ifdef __cplusplus
static_assert(sizeof(VXSearchStateRecord) == BRELLIN_SEARCH_STATE_SIZE, "search-state record layout");
static_assert(sizeof(VXFamilySpec) == BRELLIN_FAMILY_SPEC_SIZE, "family specification layout");
static_assert(offsetof(VXFamilySpec, description) == 64, "family description offset");
static_assert(sizeof(VXFileEntry) == BRELLIN_FILE_ENTRY_SIZE, "file entry layout");
#else
typedef char brellin_check_search_state[sizeof(VXSearchStateRecord) == BRELLIN_SEARCH_STATE_SIZE ? 1 : -1];
typedef char brellin_check_family_spec[sizeof(VXFamilySpec) == BRELLIN_FAMILY_SPEC_SIZE ? 1 : -1];
typedef char brellin_check_file_entry[sizeof(VXFileEntry) == BRELLIN_FILE_ENTRY_SIZE ? 1 : -1];
#endif

/* ------------------------------------------------------- sessions, ports -- */
/* A session is started on a port: a port type (0-15, the kind of adapter,
 * whose sub-driver library the library loads on first use; port type 1 is
 * the simulated bus) and a port number (0-15) of that type. The session
 * handle carries the port number in bits 0-3 and the port type in bits 4-7;
 * the other bits are the sub-driver's own. Functions that only pass a call on
 * to the sub-driver return its result unchanged, or BR_NO_DRIVER (-201) when
 * the port type has none. */

/* Starts a session; port: bits 4-7 the port type, bits 0-3 the port number
 * (only the low byte counts). Sets the bus to normal speed.
 * Results: the session handle (positive); the sub-driver's own code when it
 * refuses the port (the simulated bus: -1 for a bad port, -17 when its bus
 * file cannot be read or another process holds the port); BR_PORT_NOT_READY
 * (-1) when the port type has no sub-driver (none named or built in, not
 * loadable, or lacking a required entry). */
BRELLIN_API int32_t VXStartSession(int16_t port);
/* Starts a session on port number port_number of port type port_type.
 * options is the sub-driver's options record (may be null); the library
 * reads only bit 2 (value 4) of its first byte, which keeps the bus speed as
 * it is instead of setting normal speed. The simulated bus's record is
 * MxSimSessionOptions (moxensim.h).
 * Results: the session handle (positive); the sub-driver's own code (as for
 * VXStartSession); BR_NO_DRIVER (-201) when the port type has no sub-driver. */
BRELLIN_API int32_t VXExtendedStartSession(int16_t port_number, int16_t port_type, void *options);
/* Ends the session (the sub-driver stays loaded).
 * Results: the sub-driver's (1 = ended; the simulated bus: 0 for an unknown
 * handle); BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXEndSession(int32_t handle);
/* Asks whether the session is valid.
 * Results: 1 valid; any other value (the sub-driver's) not valid;
 * BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXValidSession(int32_t handle);
/* Adapter set-up, as the sub-driver does it.
 * Results: the sub-driver's (1 = done); BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXSetup(int32_t handle);
/* Releases the port, as the sub-driver does it.
 * Results: the sub-driver's (1 = done); BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXClose(int32_t handle);
/* Asks whether the port is ready for bus traffic.
 * Results: 1 ready; any other value (the sub-driver's) not ready;
 * BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXPortSetup(int32_t handle);
/* Writes the version text of port type port_type's sub-driver into text,
 * loading the sub-driver when needed (no session is required). text must
 * hold BRELLIN_DRIVER_TEXT_SIZE bytes.
 * Results: the sub-driver's (1 = text written); BR_NO_DRIVER (-201) when
 * the port type has no sub-driver. */
BRELLIN_API int16_t VXGetTypeVersion(int16_t port_type, char *text);
/* Writes the sub-driver's description of the session's adapter into
 * description (the sub-driver's format; the simulated bus writes a text).
 * description must hold BRELLIN_DRIVER_TEXT_SIZE bytes.
 * Results: the sub-driver's (1 = written; the simulated bus: 0 for an
 * invalid session or a null buffer); BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXGetAdapterSpec(int32_t handle, void *description);
/* Reads the default port from the settings (DefaultPortNum and
 * DefaultPortType) into *port_number and *port_type; both are set to 0
 * first and keep a value that was read even when it is refused.
 * Results: 1 when both were read and both lie in 1-15; BR_NO_DEVICE (-2)
 * when a setting is missing, a value lies outside 1-15, or a pointer is
 * null. */
BRELLIN_API int16_t VXReadDefaultPort(int16_t *port_number, int16_t *port_type);

/* ---------------------------------------------------------- bus primitives -- */
/* Passed to the sub-driver unchanged. Results as the sub-driver gives them;
 * the codes named are the library's substitutes when it has no such entry. */

/* Bus reset with presence detect.
 * Results: 1 or 2 a device answered; 3 try again; 4 failure; any other
 * non-negative value no device; negative an error of the sub-driver;
 * BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXTouchReset(int32_t handle);
/* Sends byte in eight time slots (0xFF reads a byte).
 * Results: the byte read back (0-255); negative an error of the sub-driver;
 * BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXTouchByte(int32_t handle, uint8_t byte);
/* Sends one bit (1 reads a bit).
 * Results: the bit read back (0 or 1); negative an error of the sub-driver;
 * BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXTouchBit(int32_t handle, int16_t bit);
/* One EPROM programming pulse.
 * Results: the sub-driver's (1 = pulse sent, negative an error);
 * BR_BAD_STRUCTURE (-3) when the sub-driver has no pulse entry or the port
 * type no driver. */
BRELLIN_API int16_t VXProgramPulse(int32_t handle);
/* Line control of the sub-driver; value is passed through.
 * Results: the sub-driver's; BR_BAD_STRUCTURE (-3) when it has no line
 * entry or no driver. */
BRELLIN_API int16_t VXLine(int32_t handle, int16_t value);
/* Bus speed: (h, 1, 0) reads it, (h, 0, 0) sets normal speed, (h, 0, 1)
 * sets overdrive.
 * Results: for a read, 0 normal or 1 overdrive; for a change, the speed set
 * (0 or 1); other arguments the sub-driver's (the simulated bus: -1);
 * BR_BAD_STRUCTURE (-3) when the sub-driver has no speed entry or no
 * driver. */
BRELLIN_API int16_t VXMoxenCom(int32_t handle, int16_t operation, int16_t speed);
/* Line level: operation 0 with level 1 holds the line at level 1 (what an
 * EEPROM copy needs while the device writes its page), operation 0 with
 * level 0 returns the line to normal; option is 0. Other operations and
 * options belong to the sub-driver.
 * Results: the sub-driver's (the simulated bus: 1, or -1 for other
 * arguments); BR_BAD_STRUCTURE (-3) when the sub-driver has no level entry
 * or no driver. */
BRELLIN_API int16_t VXMoxenLevel(int32_t handle, int16_t operation, int16_t level, int16_t option);
/* Sends length bytes of buffer and replaces each by the byte read back in
 * the same slots (no reset). A length of 0 or below sends nothing.
 * Results: length; BR_NOT_IN_USE (-8) when length is above
 * BRELLIN_BLOCK_MAX (nothing sent); BR_NOT_ALLOWED (-13) for a null buffer;
 * BR_BAD_STRUCTURE (-3) when the port type has no driver; the common
 * results -200 and -1. */
BRELLIN_API int16_t VXBlockStream(int32_t handle, uint8_t *buffer, int16_t length);
/* A bus reset, then VXBlockStream of the buffer.
 * Results: length; BR_NOT_IN_USE (-8) above BRELLIN_BLOCK_MAX (no reset);
 * BR_EXISTS (-7) when no device answered the reset (nothing sent);
 * BR_PORT_NOT_READY (-1) when the reset reports failure (4); the reset's
 * own negative code; BR_BAD_STRUCTURE (-3) without a block-stream entry;
 * BR_NO_DRIVER (-201) without a driver or reset entry; and VXBlockStream's
 * results. */
BRELLIN_API int16_t VXBlockIO(int32_t handle, uint8_t *buffer, int16_t length);

/* ------------------------------------------------------------ device search -- */
/* The search finds the devices of the bus one per call; the device found
 * becomes the port's current device. The search state lives in the port
 * record, so every caller and port searches on its own. A search loop:
 *     for (r = VXFirst(h, st); r == 1; r = VXNext(h, st)) { ... VXRom ... }
 */

/* Starts a search from the beginning (VXFirstAlarm: among the devices in an
 * alarm condition only). With automatic overdrive on, the bus is set to
 * normal speed first.
 * Results: 1 a device was found; 0 none (no presence, nobody answered, CRC
 * of the ROM number wrong, family code 0); BR_NO_SESSION (-200) invalid
 * session; BR_PORT_NOT_READY (-1); BR_NO_DRIVER (-201) without a driver or
 * when no port record is free in the state buffer. */
BRELLIN_API int16_t VXFirst(int32_t handle, void *state);
/* Finds the next device (VXNextAlarm: the next alarmed one). After the last
 * device one more call returns 0 without bus traffic, and the call after
 * that starts over with the first device.
 * Results: 1 found; 0 the round is over or the pass failed (as VXFirst);
 * -200, -1, -201 as VXFirst. */
BRELLIN_API int16_t VXNext(int32_t handle, void *state);
BRELLIN_API int16_t VXFirstAlarm(int32_t handle, void *state); /* as VXFirst, alarmed devices */
BRELLIN_API int16_t VXNextAlarm(int32_t handle, void *state);  /* as VXNext, alarmed devices  */
/* One search pass: restart != 0 starts from the beginning, reset != 0 resets
 * the bus first, command is the search command byte (0xF0 every device,
 * 0xEC alarmed devices). Unlike VXFirst it leaves the bus speed alone.
 * Results: 1 found; 0 none or the round is over; the common results -200,
 * -1, -201. */
BRELLIN_API int16_t VXSearch(int32_t handle, void *state, int16_t restart, int16_t reset, int16_t command);
/* Points the next VXNext at the family code family (0-255): it finds a
 * device of that family when one is on the bus, otherwise another device
 * (check the family code of what it found).
 * Results: 1; 0 when family is above 255 (nothing changed); the common
 * results -200, -1, -201. */
BRELLIN_API int16_t VXFamilySearchSetup(int32_t handle, void *state, int16_t family);
/* Makes the next VXNext skip the remaining devices of the current device's
 * family.
 * Results: 1; the common results -200, -1, -201. */
BRELLIN_API int16_t VXSkipFamily(int32_t handle, void *state);
/* read != 0 copies the port's search state (the current ROM number and the
 * search position) into *record; read == 0 restores it from *record, so a
 * search can be resumed where it stood. No bus traffic, no session check.
 * Results: 1; 0 when there is no port record or record is null. */
BRELLIN_API int16_t VXSearchState(int32_t handle, void *state, int16_t read, VXSearchStateRecord *record);

/* ---------------------------------------------------- selection and ROM -- */

/* The current device's ROM number as eight 16-bit values, one byte each,
 * family code first. rom[0] == 0 reads it into rom; otherwise the low bytes
 * of rom become the current ROM number (so family code 0 is set as 0x100).
 * Setting returns the bus to normal speed when automatic overdrive is on,
 * restarts the file listing, and closes a program job that belongs to
 * another device. No bus traffic, no port check.
 * Results: 1; BR_NOT_ALLOWED (-13) for a null rom; BR_NO_SESSION (-200);
 * BR_NO_DRIVER (-201). */
BRELLIN_API int16_t VXRom(int32_t handle, void *state, int16_t *rom);
/* Selects the current device (reset, match command, ROM number; with
 * automatic overdrive on, at overdrive when the family can).
 * Results: 1 selected and its echo verified; 0 not selected (no presence,
 * wrong echo, ROM number not readable); the common results -200, -1,
 * -201. */
BRELLIN_API int16_t VXAccess(int32_t handle, void *state);
/* Selects the current device with the overdrive match and leaves the bus at
 * overdrive speed.
 * Results: 1 selected; 0 not selected (no presence after four resets, wrong
 * echo, no speed entry); BR_NO_ROM (-9) the ROM number cannot be had;
 * BR_DRIVER (-17) the ROM number did not go out whole (the bus stays at
 * overdrive); the common results -200, -1, -201. */
BRELLIN_API int16_t VXOverAccess(int32_t handle, void *state);
/* Checks that the current device is on the bus by a search pass along its
 * ROM number (VXStrongAlarmAccess: only when it is in an alarm condition).
 * Results: 1 it answered; 0 it did not; BR_NO_ROM (-9) the ROM number
 * cannot be had; the common results -200, -1, -201. */
BRELLIN_API int16_t VXStrongAccess(int32_t handle, void *state);
BRELLIN_API int16_t VXStrongAlarmAccess(int32_t handle, void *state); /* as VXStrongAccess, alarmed */
/* mode 1 turns automatic overdrive on for the port, mode 0 off (and the bus
 * back to normal speed).
 * Results: 1; 0 for any other mode (nothing changed); the common results
 * -200, -1, -201. */
BRELLIN_API int16_t VXAutoOverDrive(int32_t handle, void *state, int16_t mode);

/* ---------------------------------------------------------- device memory -- */
/* A packet: a length byte (0xFF and L - 255 for L of 255 or more), L data
 * bytes and an inverted CRC-16 seeded with the page number, from byte 0 of
 * a page on over the following pages. The library's own packet, page and
 * programming functions serve every sub-driver that lacks them; a
 * sub-driver's own keep these contracts. */

/* Reads the packet that begins at page into buffer (max_length bytes).
 * Results: the length L (0-508); BR_NO_HANDLE (-5) when L is above
 * max_length; BR_TOO_LARGE (-4) when page is negative or beyond the device,
 * the selection or a transfer failed, L is above 508, the packet runs past
 * the last page or its CRC is wrong; BR_EXISTS (-7) a device CRC or
 * address echo is wrong; BR_NO_SPACE (-10) the page is redirected (EPROM):
 * buffer[0] holds the page it is redirected to; BR_NO_ROM (-9) the device
 * cannot be read this way (unknown family, no memory, memory type 9, ROM
 * number not readable); BR_NOT_ALLOWED (-13) null buffer; memory type 2:
 * the status-page read's result when it is 0 or negative; the common
 * results -200, -1, -201. On a failure buffer may hold part of the data. */
BRELLIN_API int16_t VXReadPacket(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t max_length);
/* Writes data (length bytes, 0-508) as a packet from page on, page after
 * page, to a rewritable device (memory types 1, 5, 6, 7, 8, 10). Not atomic:
 * a failure leaves the earlier pages written.
 * Results: length; BR_NOT_FOUND (-6) when page is negative or the packet
 * would run past the last page (nothing written); BR_NOT_IN_USE (-8) when
 * length is above 508 (nothing written); BR_NOT_ALLOWED (-13) a negative
 * length or null data; BR_NO_ROM (-9) the device cannot be written this way
 * (unknown family, no or read-only memory, an EPROM device: those are
 * written through a program job; ROM number not readable); BR_TOO_LARGE
 * (-4) the selection failed, the scratchpad read back differs or the copy's
 * echo is wrong; BR_EXISTS (-7) the device's CRC, echo or completion answer
 * is wrong (also a write-protected page); BR_BAD_STRUCTURE (-3) or
 * BR_NO_DRIVER (-201) without a block entry; a failed transfer's own code;
 * the common results -200, -1. */
BRELLIN_API int16_t VXWritePacket(int32_t handle, void *state, int16_t page, uint8_t *data, int16_t length);
/* Reads one raw page into buffer, each byte checked by the device's CRC:
 * selector 0 a data page, 1 an 8-byte status page of an EPROM device (any
 * other non-zero selector: status memory, bounded by the data pages).
 * buffer must hold 33 bytes for data pages of memory types 2, 3 and 4 (byte
 * 32: the page this page is redirected to, 0 when none), 40 for types 6 and
 * 10 (the page and its counter bytes), 32 for type 8, 8 for type 9 and for
 * status pages.
 * Results: the count of bytes returned (8, 32 or 40); BR_TOO_LARGE (-4)
 * page negative or above the bound, or the selection failed; BR_EXISTS (-7)
 * a CRC or address echo is wrong; BR_NO_ROM (-9) the memory type has no
 * such page (types 1, 5, 7; status memory of other than types 2, 3, 4) or
 * the device cannot be had; BR_NOT_ALLOWED (-13) null buffer;
 * BR_BAD_STRUCTURE (-3) or BR_NO_DRIVER (-201) without a block entry; a
 * failed transfer's own code; the common results -200, -1. */
BRELLIN_API int16_t VXExtendedReadPage(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t selector);
/* Programs one byte of an EPROM device (memory types 2, 3, 4) straight away,
 * at address of data memory (selector 0) or status memory (other). Bits go
 * only from 1 to 0; *bits_per_pass (2, 4 or 8; anything else becomes 2) is
 * how many bits one pulse programs, halved when a pulse fails, and the caller
 * sees the new value. accept_zeros != 0 lets bits the device already holds
 * at 0 be (the byte ends as value AND its old content). The file functions
 * reach EPROM devices through a program job instead.
 * Results: 1; BR_NOT_FOUND (-6) address negative or beyond the data memory
 * (also for status memory); BR_WRITE_FAILED (-11) a bit is already 0 where
 * value has 1 and accept_zeros is 0; BR_EXISTS (-7) the device's CRC or
 * echo is wrong; BR_TOO_LARGE (-4) the selection failed, too many passes,
 * or the read-back of a zero byte (type 2) differs; BR_NO_ROM (-9) not an
 * EPROM device, or its family or ROM number cannot be had;
 * BR_NOT_ALLOWED (-13) null bits_per_pass; BR_BAD_STRUCTURE (-3) no pulse or
 * block-stream entry; BR_NO_DRIVER (-201) no block, byte or page-read entry;
 * a failed call's own code; the common results -200, -1. */
BRELLIN_API int16_t VXProgramByte(int32_t handle, void *state, int16_t value, int16_t address, int16_t selector,
                                  int16_t *bits_per_pass, int16_t accept_zeros);
/* Programs length bytes (1-4095) of data into EPROM data memory from
 * address on, as one running write; bits_per_pass as for VXProgramByte.
 * Results: length; BR_NOT_IN_USE (-8) length above 4095 (no bus traffic);
 * BR_NOT_ALLOWED (-13) length below 1, null data or bits_per_pass;
 * BR_NOT_FOUND (-6) address negative or the block beyond the data memory;
 * BR_TOO_LARGE (-4) also when the read-back of an all-zero block (type 2)
 * differs; the other results as VXProgramByte (a byte already 0 is always
 * BR_WRITE_FAILED here). */
BRELLIN_API int16_t VXProgramBlock(int32_t handle, void *state, uint8_t *data, int16_t length, int16_t address,
                                   int16_t *bits_per_pass);

/* ------------------------------------------------- CRC, family, version -- */

/* The CRC of length bytes of data: type 0 the 8-bit CRC from the low byte of
 * seed, type 1 the 16-bit CRC from seed.
 * Results: the CRC (0-255 or 0-65535); the seed (type 0: its low byte) when
 * length is below 1 or data is null; BR_NOT_ALLOWED (-13) for another
 * type. */
BRELLIN_API int32_t VXCRC(int16_t length, const uint8_t *data, uint16_t seed, int16_t type);
/* Fills *record (VXFamilySpec) with the facts of the current device's family.
 * Results: 1 filled; 1 with nothing written when the current ROM number
 * cannot be read; BR_NO_DEVICE (-2) the family is not known;
 * BR_NO_SESSION (-200) the session is not valid or record is null. */
BRELLIN_API int16_t VXGetFamilySpec(int32_t handle, void *state, VXFamilySpec *record);
/* The family attributes of the current device into out[1..5] (out has 6
 * bytes; out[0] is not written): highest page number, memory type, first
 * bitmap page, highest status page, 1 when it can run at overdrive.
 * Results: 1; 0 the current ROM number cannot be read; BR_NO_DEVICE (-2)
 * the family is not known; BR_NO_SESSION (-200) the session is not valid
 * or out is null. */
BRELLIN_API int16_t GetFamilySpec(int32_t handle, void *state, uint8_t *out);
/* Copies the library's version text with its terminator into text, which
 * must hold BRELLIN_VERSION_TEXT_SIZE bytes.
 * Results: 1 (also for a null text, which receives nothing). */
BRELLIN_API int16_t Get_Version(char *text);
/* Stores the debug log's C stream (FILE *, null when no log is open) in
 * *stream. On Windows the stream belongs to the C runtime the library uses
 * (msvcrt).
 * Results: 0, always. */
BRELLIN_API int16_t VXGetDebugFileHandle(void **stream);

/* ------------------------------------------------------------- file system -- */
/* Files and directories in the memory of the current device. A name is 4
 * characters (letters, digits and " !#$%&'-@^_`{}~"; lower case is converted
 * in the caller's record), the extension 0-127 (127 = sub-directory, 100
 * add-only file on EPROM devices, 101/102 one-page files among the last
 * pages of types 6/10). File handles are 0-3; a file is read and written
 * whole, in one call. On EPROM devices every write goes into the open
 * program job (BR_NO_JOB without one).
 *
 * Every file function checks the device first, and then reads and writes
 * its pages; "the device results" below are: BR_DRIVER (-17) the port is
 * not ready (VXPortSetup) or the sub-driver failed otherwise; BR_NO_DEVICE
 * (-2) the device is unknown, has no memory (for a change: no writable
 * memory) or its ROM number cannot be read; BR_NO_JOB (-21) a change on an
 * EPROM device without a program job for it; BR_BAD_STRUCTURE (-3) the file
 * structure is invalid, or a page stays unreadable after its retries;
 * BR_PORT_NOT_READY (-1) a device CRC or echo wrong; BR_WRITE_FAILED (-11)
 * page writes still failing after their retries; BR_NO_SESSION (-200) as
 * for every function with a state buffer. */

#define BRELLIN_PATH_NAMES 10           /* directory depth limit            */

/* Directory path of VXChangeDirectory: count names from the current
 * directory (reference '.') or from the root (any other reference; the
 * library reports '\'). A name ".." goes up, ". " stays. A caller that
 * passes more than 10 names provides a longer record of the same layout. */
typedef struct VXDirectoryPath {
    uint8_t count;
    uint8_t reference;
    uint8_t names[BRELLIN_PATH_NAMES][4];
} VXDirectoryPath;
#ifdef __cplusplus
static_assert(sizeof(VXDirectoryPath) == 2 + 4 * BRELLIN_PATH_NAMES, "directory path layout");
#endif

/* Listing of the current directory, one entry per call: VXFirstFile starts
 * it, VXNextFile goes on. In a sub-directory ".   " (itself) and "..  " (its
 * parent) come first. Each entry receives the name, extension, start page,
 * page count, attribute and the device's whole page bitmap.
 * VXFirstFile results: BR_FILE_LISTED (204) an entry was reported; 0 the
 * directory is empty (the root; a sub-directory always lists ".   ");
 * BR_NOT_ALLOWED (-13) null entry; the device results. */
BRELLIN_API int16_t VXFirstFile(int32_t handle, void *state, VXFileEntry *entry);
/* VXNextFile results: 1 the next entry; 0 the listing is at its end (entry
 * byte 0 is 0, bytes 8-39 hold the bitmap; the next call starts again);
 * without a listing under way it does what VXFirstFile does (204 or 0);
 * BR_NOT_ALLOWED (-13) null entry; the device results. A search or a ROM
 * number set on the port restarts the listing. */
BRELLIN_API int16_t VXNextFile(int32_t handle, void *state, VXFileEntry *entry);
/* mode 0 changes the current directory to path, mode 1 reports it into path
 * (a device other than the path's is at its root).
 * Results: 1; BR_BAD_PATH (-18) for another mode, a null path, ".." at the
 * root or a name that is not a sub-directory; BR_TOO_DEEP (-20) a path
 * deeper than 10 levels; the device results. On a failure the current
 * directory is unchanged. */
BRELLIN_API int16_t VXChangeDirectory(int32_t handle, void *state, uint16_t mode, VXDirectoryPath *path);
/* Opens the file of entry's name and extension in the current directory for
 * reading (the same file may be opened more than once).
 * Results: the file handle (0-3); BR_BAD_NAME (-14) a name character or an
 * extension above 102 not allowed (also a null entry); BR_NO_DEVICE (-2)
 * extension 100, 101 or 102 on a device of another memory type;
 * BR_NO_HANDLE (-5) all four handles in use; BR_NOT_FOUND (-6) no such
 * file; the device results. */
BRELLIN_API int16_t VXOpenFile(int32_t handle, void *state, VXFileEntry *entry);
/* Reads the whole content of the opened file into buffer (length bytes);
 * the handle stays open. A buffer shorter than the file gives BR_TOO_LARGE
 * and holds part of the content, never more than length bytes: call again
 * with a larger one. Extensions 101 and 102 need 8 bytes more than the
 * content: the page's 8 extra bytes follow it in buffer. An add-only file
 * not yet closed off is read raw, 28 bytes per page (0xFF where nothing is
 * written yet), so buffer must hold 28 bytes for each of its pages.
 * Results: the content length in bytes; BR_TOO_LARGE (-4) the buffer is too
 * short; BR_BAD_HANDLE (-16) a handle outside 0-3; BR_NOT_IN_USE (-8) the
 * handle is not open; BR_NO_ROM (-9) the handle was created for writing
 * (VXCreateFile); BR_BAD_STRUCTURE (-3) also a chain that leaves the device
 * or does not end; the device results. */
BRELLIN_API int16_t VXReadFile(int32_t handle, void *state, int16_t file, uint8_t *buffer, int16_t length);
/* Gives a handle back (no device access).
 * Results: 1; BR_BAD_HANDLE (-16) a handle above 3 or not in use;
 * BR_NO_SESSION (-200). */
BRELLIN_API int16_t VXCloseFile(int32_t handle, void *state, uint16_t file);
/* Reserves a handle for a new file of entry's name and extension (0-102) in
 * the current directory and stores the largest content it may have in
 * *size_limit: the free space less 28 bytes held back for a directory page
 * (28 for extensions 101 and 102, whose page it also picks: entry byte 5
 * and bytes 8-15). Nothing is written until VXWriteFile.
 * Results: the file handle (0-3); BR_BAD_NAME (-14) a name character or an
 * extension above 102 not allowed; BR_NO_DEVICE (-2) extension 100 on other
 * than an EPROM device, 101 on other than type 6, 102 on other than type
 * 10; BR_EXISTS (-7) the name and extension exist in the current directory
 * or are being created on another handle; BR_NO_HANDLE (-5) all four
 * handles in use; BR_NO_SPACE (-10) no free page for a 101/102 file; the
 * device results. */
BRELLIN_API int16_t VXCreateFile(int32_t handle, void *state, uint16_t *size_limit, VXFileEntry *entry);
/* Writes the whole content (length bytes, 0 up to the size limit) of a
 * created file: the data pages first, the directory entry last, so an
 * interruption never leaves a half-made file in the directory. A success
 * closes the handle; after a failure it stays open for another try or
 * VXCloseFile.
 * Results: length; BR_BAD_HANDLE (-16) a handle outside 0-3;
 * BR_NOT_IN_USE (-8) the handle is not open; BR_READ_HANDLE (-12) it was
 * opened for reading; BR_NOT_ALLOWED (-13) an add-only file (extension 100:
 * VXWriteAddFile), a negative length or null data; BR_NO_SPACE (-10) not
 * enough free pages (101/102: more than 28 bytes, or its page taken
 * meanwhile); the device results. */
BRELLIN_API int16_t VXWriteFile(int32_t handle, void *state, int16_t file, const uint8_t *data, int16_t length);
/* Deletes the file of entry's name and extension from the current directory
 * and frees its pages (on EPROM devices only the pages the open job still
 * holds unwritten); every handle open on it is closed.
 * Results: 1; BR_BAD_NAME (-14) a name character not allowed, or extension
 * 127 (sub-directories are removed with VXDirectoryMR); BR_NO_DEVICE (-2)
 * extension 100 on other than an EPROM device; BR_NOT_FOUND (-6) no such
 * file; BR_READ_ONLY (-15) the file is read-only; the device results. */
BRELLIN_API int16_t VXDeleteFile(int32_t handle, void *state, VXFileEntry *entry);
/* Renames a file opened with VXOpenFile to new_name's name and extension
 * (0-100; an add-only file stays one and no other file becomes one); the
 * entry keeps its attribute, other handles open on the file take the new
 * name, and this handle is closed.
 * Results: 1; BR_BAD_HANDLE (-16) a handle above 3; BR_BAD_NAME (-14) a
 * name character, an extension above 100 or a change to or from 100;
 * BR_NOT_IN_USE (-8) the handle is not open; BR_NOT_FOUND (-6) the handle
 * was created, not opened, or the file is no longer there; BR_EXISTS (-7)
 * the new name exists (the handle is closed); the device results. */
BRELLIN_API int16_t VXReNameFile(int32_t handle, void *state, uint16_t file, VXFileEntry *new_name);
/* Sets or clears (attribute 0) the attribute of entry's name and extension:
 * 1 on a file makes it read-only (VXDeleteFile refuses it), 2 on a
 * sub-directory is only carried.
 * Results: 1 (also when it was already so: nothing written);
 * BR_BAD_NAME (-14) a name character not allowed; BR_NOT_ALLOWED (-13) the
 * attribute does not fit the kind of entry; BR_NOT_FOUND (-6) no such
 * entry; the device results. */
BRELLIN_API int16_t VXAttribute(int32_t handle, void *state, uint16_t attribute, VXFileEntry *entry);
/* Lays down an empty file system on the current device (its root written
 * last) and makes the root the current directory. Old content is not
 * cleared, only freed.
 * Results: 1; the device results. */
BRELLIN_API int16_t VXFormat(int32_t handle, void *state);
/* mode 0 makes the sub-directory name (4 characters, upper-cased in place)
 * in the current directory, mode 1 removes it when it is empty. The current
 * directory stays where it is.
 * Results: 1; BR_DRIVER (-17) the port is not ready; BR_BAD_NAME (-14) a
 * name character not allowed; BR_TOO_DEEP (-20) making one 10 levels down;
 * BR_EXISTS (-7) making one that exists; BR_NOT_FOUND (-6) removing one that
 * does not; BR_DIR_NOT_EMPTY (-19) removing one that is not empty;
 * BR_NOT_ALLOWED (-13) another mode; BR_NO_SPACE (-10) no free page; the
 * device results. */
BRELLIN_API int16_t VXDirectoryMR(int32_t handle, void *state, uint16_t mode, uint8_t *name);

/* ------------------------------------------------------------ program jobs -- */
/* An EPROM device (memory types 2, 3, 4) is changed through a program job
 * held in the state buffer (BRELLIN_STATE_SIZE bytes):
 *   1. VXCreateProgramJob with the EPROM device as the current device;
 *   2. the file operations (VXFormat, VXCreateFile and VXWriteFile,
 *      VXDeleteFile, VXReNameFile, VXAttribute, VXDirectoryMR,
 *      VXWriteAddFile, VXTerminateAddFile): they change the job, not the
 *      device, and reads see the job's changes;
 *   3. VXDoProgramJob programs it all in one pass and closes the job.
 * The job is dropped, with nothing programmed, when another device becomes
 * current (VXRom, a search followed by a file operation), when a file
 * operation meets a device that is not an EPROM kind, or when
 * VXCreateProgramJob is called again. */

/* Opens a program job for the current device, dropping any job the buffer
 * held.
 * Results: 1; BR_NO_DEVICE (-2) not an EPROM device (no job is open
 * afterwards); BR_NO_ROM (-9) the family or the ROM number cannot be read;
 * BR_DRIVER (-17) the port is not ready; the device's bitmap read failed:
 * that result (BR_BAD_STRUCTURE (-3), BR_PORT_NOT_READY (-1), ...);
 * BR_NO_SESSION (-200). */
BRELLIN_API int16_t VXCreateProgramJob(int32_t handle, void *state);
/* Programs the open job into the job's device and closes the job. It first
 * checks that every device on the bus is an EPROM kind (the search leaves
 * the job's device current again). After a failure the job stays open,
 * the device holding what was programmed so far: call again to carry out
 * the rest.
 * Results: 1; BR_NO_JOB (-21) no job is open (or it was dropped: a file
 * operation on another device); BR_NOT_EPROM (-23) a device on the bus is
 * not an EPROM kind (nothing programmed); BR_NO_ROM (-9) the job's device
 * cannot be selected again; BR_NO_SPACE (-10) the job does not fit, or no
 * page is free for a redirection; BR_JOB_FAILED (-22) the device's lock
 * bits or redirections forbid a change, or a byte cannot take its value;
 * BR_PORT_NOT_READY (-1) the device's CRC or echo was wrong while
 * programming; BR_NOT_ALLOWED (-13) a programming entry is missing or
 * failed; a status-page read's result (BR_BAD_STRUCTURE (-3) or other);
 * BR_DRIVER (-17), BR_NO_DEVICE (-2) from the device check;
 * BR_NO_SESSION (-200). */
BRELLIN_API int16_t VXDoProgramJob(int32_t handle, void *state);

/* ---------------------------------------------------------- add-only files -- */
/* Files of extension 100 on EPROM devices that grow in place, page by page,
 * through the open program job. Until VXTerminateAddFile closes one off, its
 * pages are raw: data in bytes 1-28, the next page in byte 29, 0xFF where
 * nothing is programmed (so trailing 0xFF data cannot be told from unwritten
 * bytes). */

#define BRELLIN_ADD_APPEND 1   /* VXWriteAddFile: after the end of the data */
#define BRELLIN_ADD_OFFSET 0   /* VXWriteAddFile: at a data offset (ANDed)   */

/* Writes count bytes into the add-only file of handle file (from
 * VXCreateFile or VXOpenFile): operation BRELLIN_ADD_APPEND appends,
 * BRELLIN_ADD_OFFSET puts them at data offset offset, ANDed with what is
 * there, extending the chain when needed. The first write of a created file
 * also records its directory entry.
 * Results: count; BR_BAD_HANDLE (-16) a handle outside 0-3;
 * BR_NOT_IN_USE (-8) the handle is not open; BR_NOT_ALLOWED (-13) not an
 * add-only file, another operation, a negative count or null data;
 * BR_NOT_ADD_FILE (-24) the file is closed off, or a page of its chain is
 * not an add-only page; BR_NO_SPACE (-10) not enough free pages (or the
 * next one would be page 255); BR_NO_JOB (-21) no program job open for the
 * device; the device results. */
BRELLIN_API int16_t VXWriteAddFile(int32_t handle, void *state, int16_t file, uint16_t operation, uint16_t offset,
                                   uint8_t *buffer, int16_t count);
/* Closes off the add-only file of name's name and extension (100; the name
 * is upper-cased in place): after VXDoProgramJob every page is an ordinary
 * packet and the file an ordinary file. Pages appended in the same open job
 * are included. A handle open on it is closed.
 * Results: 1; BR_BAD_NAME (-14) a name character, or an extension other
 * than 100; BR_NOT_FOUND (-6) no such file; BR_NOT_ADD_FILE (-24) it is
 * closed off already, or a page of it is not an add-only page (or is
 * redirected); BR_NO_JOB (-21) no program job open; a failed page read:
 * BR_BAD_STRUCTURE (-3), BR_DRIVER (-17), BR_NO_DEVICE (-2),
 * BR_PORT_NOT_READY (-1); the device results. */
BRELLIN_API int16_t VXTerminateAddFile(int32_t handle, void *state, VXFileEntry *name);

/* ------------------------------------------------------- sub-driver entries -- */
/* The entry points a port sub-driver exports by these names. The library
 * calls them through the driver slot of the sub-driver's port type. A
 * sub-driver's VXGetVersion and VXGetAdapterSpec write at most
 * BRELLIN_DRIVER_TEXT_SIZE bytes. */

typedef int16_t (*VXSetupFn)(int32_t handle);
typedef int16_t (*VXTouchByteFn)(int32_t handle, uint8_t byte);
typedef int16_t (*VXTouchResetFn)(int32_t handle);
typedef int16_t (*VXTouchBitFn)(int32_t handle, int16_t bit);
typedef int16_t (*VXCloseFn)(int32_t handle);
typedef int16_t (*VXProgramPulseFn)(int32_t handle);
typedef int16_t (*VXPortSetupFn)(int32_t handle);
typedef int16_t (*VXLineFn)(int32_t handle, int16_t value);
typedef int16_t (*VXMoxenComFn)(int32_t handle, int16_t operation, int16_t speed);
typedef int16_t (*VXMoxenLevelFn)(int32_t handle, int16_t operation, int16_t level, int16_t option);
typedef int16_t (*VXDisconnectFn)(int32_t handle);
typedef int32_t (*VXExtendedStartSessionFn)(int16_t port_number, int16_t port_type, void *options);
typedef int16_t (*VXEndSessionFn)(int32_t handle);
typedef int16_t (*VXValidSessionFn)(int32_t handle);
typedef int16_t (*VXGetVersionFn)(char *text);
typedef int16_t (*VXStateFn)(int32_t handle, void *state); /* VXFirst, VXAccess, ... */
typedef int16_t (*VXSearchFn)(int32_t handle, void *state, int16_t restart, int16_t reset, int16_t command);
typedef int16_t (*VXRomFn)(int32_t handle, void *state, int16_t *rom);
typedef int16_t (*VXFamilySearchSetupFn)(int32_t handle, void *state, int16_t family);
typedef int16_t (*VXAutoOverDriveFn)(int32_t handle, void *state, int16_t mode);
typedef int16_t (*VXPacketFn)(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t length);
typedef int16_t (*VXBlockFn)(int32_t handle, uint8_t *buffer, int16_t length);
typedef int16_t (*VXProgramByteFn)(int32_t handle, void *state, int16_t value, int16_t address, int16_t selector,
                                   int16_t *bits_per_pass, int16_t accept_zeros);
typedef int16_t (*VXProgramBlockFn)(int32_t handle, void *state, uint8_t *data, int16_t length, int16_t address,
                                    int16_t *bits_per_pass);
typedef int16_t (*VXGetAdapterSpecFn)(int32_t handle, void *description);
typedef int16_t (*VXUnusedEntryFn)(void); /* VXTransfer .. VXSendAck: loaded, never called */

#ifdef __cplusplus
}
#endif

#endif /* BRELLIN_H */
