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
 *  - Network, memory, file and job functions take the session handle and a
 *    caller-owned state buffer of BRELLIN_STATE_SIZE bytes (or
 *    BRELLIN_STATE_SIZE_NO_JOB bytes when no program job is ever created).
 *    The library initialises the buffer itself on first use; do not change it
 *    between calls and do not share one buffer between concurrent calls.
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

/* --------------------------------------------------------- status codes -- */

#define BR_OK 1                 /* success                                             */
#define BR_NONE 0               /* nothing found or nothing done                       */
#define BR_FILE_LISTED 204      /* VXFirstFile reported an entry                       */
#define BR_PORT_NOT_READY (-1)  /* port not ready; device CRC/echo failure; no driver  */
#define BR_NO_DEVICE (-2)       /* device unknown, no memory or wrong memory type      */
#define BR_BAD_STRUCTURE (-3)   /* invalid file structure; page unreadable; entry gone */
#define BR_TOO_LARGE (-4)       /* data larger than buffer; packet CRC; verify failed  */
#define BR_NO_HANDLE (-5)       /* all open-file records in use; packet too long       */
#define BR_NOT_FOUND (-6)       /* name not found; beyond the device's memory          */
#define BR_EXISTS (-7)          /* name present; device CRC/echo wrong; no presence    */
#define BR_NOT_IN_USE (-8)      /* file handle not in use; transfer too long           */
#define BR_NO_ROM (-9)          /* device, family or ROM cannot be had                 */
#define BR_NO_SPACE (-10)       /* not enough free pages; page redirected              */
#define BR_WRITE_FAILED (-11)   /* page writes still failing; EPROM bit already 0      */
#define BR_READ_HANDLE (-12)    /* write on a handle opened for reading                */
#define BR_NOT_ALLOWED (-13)    /* value or mode not allowed; programming failed       */
#define BR_BAD_NAME (-14)       /* name character or extension not allowed             */
#define BR_READ_ONLY (-15)      /* read-only file                                      */
#define BR_BAD_HANDLE (-16)     /* file handle out of range                            */
#define BR_DRIVER (-17)         /* driver or port set-up missing or failed             */
#define BR_BAD_PATH (-18)       /* directory path cannot be followed                   */
#define BR_DIR_NOT_EMPTY (-19)  /* sub-directory not empty                             */
#define BR_TOO_DEEP (-20)       /* directory depth limit reached                       */
#define BR_NO_JOB (-21)         /* EPROM write without an open program job             */
#define BR_JOB_FAILED (-22)     /* program job cannot be carried out on the device     */
#define BR_NOT_EPROM (-23)      /* a device on the bus is not an EPROM kind            */
#define BR_NOT_ADD_FILE (-24)   /* not an add-only file open for adding                */
#define BR_NO_SESSION (-200)    /* no port record, session not valid, no state buffer  */
#define BR_NO_DRIVER (-201)     /* port type without sub-driver, or slot entry empty   */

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

/* Starts a session; port: bits 4-7 port type, bits 0-3 port number.
 * Returns the session handle (bits 0-3 port number, bits 4-7 port type) or
 * the sub-driver's code; -1 when the port type has no sub-driver. */
BRELLIN_API int32_t VXStartSession(int16_t port);
/* Starts a session on a port number of a port type; options belong to the
 * sub-driver (bit 2 of its first byte skips the reset to normal speed).
 * Returns the session handle or the sub-driver's code; -201 without driver. */
BRELLIN_API int32_t VXExtendedStartSession(int16_t port_number, int16_t port_type, void *options);
BRELLIN_API int16_t VXEndSession(int32_t handle);      /* ends the session     */
BRELLIN_API int16_t VXValidSession(int32_t handle);    /* 1 = session valid    */
BRELLIN_API int16_t VXSetup(int32_t handle);           /* adapter set-up       */
BRELLIN_API int16_t VXClose(int32_t handle);           /* releases the port    */
BRELLIN_API int16_t VXPortSetup(int32_t handle);       /* 1 = port ready       */
/* Writes the sub-driver's version text; -201 when the port type has none. */
BRELLIN_API int16_t VXGetTypeVersion(int16_t port_type, char *text);
/* Adapter description (sub-driver's format). */
BRELLIN_API int16_t VXGetAdapterSpec(int32_t handle, void *description);
/* Reads the default port from the settings: 1 when both lie in 1-15, else -2. */
BRELLIN_API int16_t VXReadDefaultPort(int16_t *port_number, int16_t *port_type);

/* ---------------------------------------------------------- bus primitives -- */

BRELLIN_API int16_t VXTouchReset(int32_t handle);                /* 1/2 presence */
BRELLIN_API int16_t VXTouchByte(int32_t handle, uint8_t byte);   /* byte read back */
BRELLIN_API int16_t VXTouchBit(int32_t handle, int16_t bit);     /* bit read back  */
BRELLIN_API int16_t VXProgramPulse(int32_t handle);              /* -3 if none     */
BRELLIN_API int16_t VXLine(int32_t handle, int16_t value);       /* -3 if none     */
/* (h,1,0) reads the speed (1 overdrive); (h,0,0) normal; (h,0,1) overdrive. */
BRELLIN_API int16_t VXMoxenCom(int32_t handle, int16_t operation, int16_t speed);
BRELLIN_API int16_t VXMoxenLevel(int32_t handle, int16_t a, int16_t b, int16_t c);
/* Sends length bytes and replaces each by the byte read back; returns length,
 * -8 above 1024, -200 bad session, -1 port not ready. */
BRELLIN_API int16_t VXBlockStream(int32_t handle, uint8_t *buffer, int16_t length);
/* A reset, then VXBlockStream; -7 without presence, -1 when the reset fails. */
BRELLIN_API int16_t VXBlockIO(int32_t handle, uint8_t *buffer, int16_t length);

/* ------------------------------------------------------------ device search -- */

BRELLIN_API int16_t VXFirst(int32_t handle, void *state);      /* 1 found, 0 none */
BRELLIN_API int16_t VXNext(int32_t handle, void *state);
BRELLIN_API int16_t VXFirstAlarm(int32_t handle, void *state); /* alarmed devices */
BRELLIN_API int16_t VXNextAlarm(int32_t handle, void *state);
/* One search pass with the given command byte (0xF0 normal, 0xEC alarm). */
BRELLIN_API int16_t VXSearch(int32_t handle, void *state, int16_t restart, int16_t reset, int16_t command);
/* Prepares the next VXNext to find a device of the family; 0 above 255. */
BRELLIN_API int16_t VXFamilySearchSetup(int32_t handle, void *state, int16_t family);
/* Makes the next VXNext skip the rest of the current family. */
BRELLIN_API int16_t VXSkipFamily(int32_t handle, void *state);
/* read != 0 copies the search state into record, read == 0 restores it. */
BRELLIN_API int16_t VXSearchState(int32_t handle, void *state, int16_t read, VXSearchStateRecord *record);

/* ---------------------------------------------------- selection and ROM -- */

/* rom[0] == 0 reads the current ROM number into rom (one byte per element);
 * otherwise the low bytes of rom become the current ROM number. */
BRELLIN_API int16_t VXRom(int32_t handle, void *state, int16_t *rom);
BRELLIN_API int16_t VXAccess(int32_t handle, void *state);            /* 1 selected */
BRELLIN_API int16_t VXOverAccess(int32_t handle, void *state);        /* at overdrive */
BRELLIN_API int16_t VXStrongAccess(int32_t handle, void *state);      /* 1 present */
BRELLIN_API int16_t VXStrongAlarmAccess(int32_t handle, void *state); /* 1 alarmed */
/* mode 1 automatic overdrive on, 0 off; other modes 0. */
BRELLIN_API int16_t VXAutoOverDrive(int32_t handle, void *state, int16_t mode);

/* ---------------------------------------------------------- device memory -- */

/* Reads the packet at page into buffer; returns its length or a code. */
BRELLIN_API int16_t VXReadPacket(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t max_length);
/* Writes data as a packet from page on; returns length or a code. */
BRELLIN_API int16_t VXWritePacket(int32_t handle, void *state, int16_t page, uint8_t *data, int16_t length);
/* Reads a raw page (selector 0: data page, 1: status page) into buffer. */
BRELLIN_API int16_t VXExtendedReadPage(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t selector);
/* Programs one EPROM byte (selector 0 data, 1 status memory). */
BRELLIN_API int16_t VXProgramByte(int32_t handle, void *state, int16_t value, int16_t address, int16_t selector,
                                  int16_t *bits_per_pass, int16_t accept_zeros);
/* Programs length bytes of EPROM data memory from address on; returns length. */
BRELLIN_API int16_t VXProgramBlock(int32_t handle, void *state, uint8_t *data, int16_t length, int16_t address,
                                   int16_t *bits_per_pass);

/* ------------------------------------------------- CRC, family, version -- */

/* type 0: CRC-8 from the low byte of seed; type 1: CRC-16; else -13. */
BRELLIN_API int32_t VXCRC(int16_t length, const uint8_t *data, uint16_t seed, int16_t type);
/* Fills the family specification of the current device; 1, -2, -200. */
BRELLIN_API int16_t VXGetFamilySpec(int32_t handle, void *state, VXFamilySpec *record);
/* Attributes 1-5 of the current device's family into out[1..5]; 1, 0, -2, -200. */
BRELLIN_API int16_t GetFamilySpec(int32_t handle, void *state, uint8_t *out);
/* Copies the library's version text (47 bytes with terminator); returns 1. */
BRELLIN_API int16_t Get_Version(char *text);
/* Stores the debug log's C stream (FILE *, null when no log) and returns 0.
 * On Windows the stream belongs to the C runtime the library uses (msvcrt). */
BRELLIN_API int16_t VXGetDebugFileHandle(void **stream);

/* ------------------------------------------------------------- file system -- */
/* Files and directories in the memory of the current device. A name is 4
 * characters (letters, digits and " !#$%&'-@^_`{}~"; lower case is converted
 * in the caller's record), the extension 0-127 (127 = sub-directory, 100
 * add-only file on EPROM devices, 101/102 one-page files among the last
 * pages of types 6/10). File handles are 0-3; a file is read and written
 * whole, in one call. On EPROM devices every write goes into the open
 * program job (BR_NO_JOB without one). */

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

/* Listing of the current directory: 204 (BR_FILE_LISTED) for the first
 * entry, 0 for an empty directory; then 1 per entry and 0 at the end. In a
 * sub-directory ".   " and "..  " come first. The entry receives the name,
 * extension, start page, page count, attribute and the device's bitmap. */
BRELLIN_API int16_t VXFirstFile(int32_t handle, void *state, VXFileEntry *entry);
BRELLIN_API int16_t VXNextFile(int32_t handle, void *state, VXFileEntry *entry);
/* mode 0 changes the current directory to path (nothing changes on
 * failure, -18 when it cannot be followed); mode 1 reports it into path. */
BRELLIN_API int16_t VXChangeDirectory(int32_t handle, void *state, uint16_t mode, VXDirectoryPath *path);
/* Opens the file of entry's name and extension for reading: handle 0-3. */
BRELLIN_API int16_t VXOpenFile(int32_t handle, void *state, VXFileEntry *entry);
/* Reads the whole file into buffer; returns its length in bytes. */
BRELLIN_API int16_t VXReadFile(int32_t handle, void *state, int16_t file, uint8_t *buffer, int16_t length);
/* Gives the handle back: 1, or -16 when it is not in use. */
BRELLIN_API int16_t VXCloseFile(int32_t handle, void *state, uint16_t file);
/* Reserves a handle for a new file and stores the largest size it may have
 * in *size_limit. Nothing is written until VXWriteFile. */
BRELLIN_API int16_t VXCreateFile(int32_t handle, void *state, uint16_t *size_limit, VXFileEntry *entry);
/* Writes the whole content of a created file and closes the handle;
 * returns length. */
BRELLIN_API int16_t VXWriteFile(int32_t handle, void *state, int16_t file, const uint8_t *data, int16_t length);
/* Deletes the file of entry's name and extension from the current directory. */
BRELLIN_API int16_t VXDeleteFile(int32_t handle, void *state, VXFileEntry *entry);
/* Renames a file opened with VXOpenFile to new_name's name and extension
 * (0-100) and closes the handle. */
BRELLIN_API int16_t VXReNameFile(int32_t handle, void *state, uint16_t file, VXFileEntry *new_name);
/* Sets (1 on a file: read-only; 2 on a sub-directory) or clears (0) the
 * attribute of entry's name and extension. */
BRELLIN_API int16_t VXAttribute(int32_t handle, void *state, uint16_t attribute, VXFileEntry *entry);
/* Lays down an empty file system on the current device. */
BRELLIN_API int16_t VXFormat(int32_t handle, void *state);
/* mode 0 makes the sub-directory name (4 characters) in the current
 * directory, mode 1 removes it when it is empty. */
BRELLIN_API int16_t VXDirectoryMR(int32_t handle, void *state, uint16_t mode, uint8_t *name);

/* ------------------------------------------------------------ program jobs -- */

/* Opens a program job for the current (EPROM) device; 1 or a code. */
BRELLIN_API int16_t VXCreateProgramJob(int32_t handle, void *state);
/* Programs the open job into the device and closes it; 1 or a code. */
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
 * there, extending the chain when needed. Returns count or a code; -13 for
 * another operation or a negative count, -24 when the file is terminated. */
BRELLIN_API int16_t VXWriteAddFile(int32_t handle, void *state, int16_t file, uint16_t operation, uint16_t offset,
                                   uint8_t *buffer, int16_t count);
/* Closes off the add-only file of name's name and extension (100; the name
 * is upper-cased in place): after VXDoProgramJob every page is an ordinary
 * packet and the file an ordinary file. Pages appended in the same open job
 * are included. 1 or a code. */
BRELLIN_API int16_t VXTerminateAddFile(int32_t handle, void *state, VXFileEntry *name);

/* ------------------------------------------------------- sub-driver entries -- */
/* The entry points a port sub-driver exports by these names. The library
 * calls them through the driver slot of the sub-driver's port type. */

typedef int16_t (*VXSetupFn)(int32_t handle);
typedef int16_t (*VXTouchByteFn)(int32_t handle, uint8_t byte);
typedef int16_t (*VXTouchResetFn)(int32_t handle);
typedef int16_t (*VXTouchBitFn)(int32_t handle, int16_t bit);
typedef int16_t (*VXCloseFn)(int32_t handle);
typedef int16_t (*VXProgramPulseFn)(int32_t handle);
typedef int16_t (*VXPortSetupFn)(int32_t handle);
typedef int16_t (*VXLineFn)(int32_t handle, int16_t value);
typedef int16_t (*VXMoxenComFn)(int32_t handle, int16_t operation, int16_t speed);
typedef int16_t (*VXMoxenLevelFn)(int32_t handle, int16_t a, int16_t b, int16_t c);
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
