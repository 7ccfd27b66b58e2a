// The meanings of the status codes. Most negative codes of the public
// header (BR_*) stand for several failures; inside the library each
// failure has a name of its own, with the code it is reported as, and the
// functions return the names. Codes with one meaning only are used as the
// header names them (BR_READ_ONLY, BR_NO_JOB, ...).
#ifndef BRELLIN_API_STATUS_H
#define BRELLIN_API_STATUS_H

#include "brellin.h"

#include <cstdint>

namespace brellin {

// -1
constexpr int16_t kPortNotReady = BR_PORT_NOT_READY;       // VXPortSetup missing or not 1
constexpr int16_t kDeviceCheckFailed = BR_PORT_NOT_READY;  // page layer: the device's CRC or echo was wrong
constexpr int16_t kAdapterFailed = BR_PORT_NOT_READY;      // block I/O: the reset reported a failure (4)
constexpr int16_t kNoSubDriver = BR_PORT_NOT_READY;        // VXStartSession: the port type has no sub-driver

// -2
constexpr int16_t kNoDevice = BR_NO_DEVICE;       // device unknown, without memory or of the wrong memory type
constexpr int16_t kRomUnreadable = BR_NO_DEVICE;  // the current ROM number cannot be read
constexpr int16_t kNoDefaultPort = BR_NO_DEVICE;  // a default-port setting missing or out of range

// -3
constexpr int16_t kBadStructure = BR_BAD_STRUCTURE;         // the file structure or a job record is invalid
constexpr int16_t kPageUnreadable = BR_BAD_STRUCTURE;       // a page still unreadable after its retries
constexpr int16_t kTooManyRedirections = BR_BAD_STRUCTURE;  // a redirection chain too long, or a cycle
constexpr int16_t kNoOptionalEntry = BR_BAD_STRUCTURE;      // VXProgramPulse, VXLine, VXMoxenCom, VXMoxenLevel
                                                            // or VXBlockStream missing from the slot

// -4
constexpr int16_t kTooLarge = BR_TOO_LARGE;        // more than the buffer, the device or a packet can hold
constexpr int16_t kPageOutOfRange = BR_TOO_LARGE;  // a read beyond the device's highest page
constexpr int16_t kNotSelected = BR_TOO_LARGE;     // the device's selection failed
constexpr int16_t kTransferFailed = BR_TOO_LARGE;  // the block transfer failed, or its entry is missing
constexpr int16_t kPacketCrcWrong = BR_TOO_LARGE;  // the packet's CRC-16 does not check
constexpr int16_t kVerifyFailed = BR_TOO_LARGE;    // what the device holds now is not what was written
constexpr int16_t kTooManyPasses = BR_TOO_LARGE;   // an EPROM byte still not programmed after its passes

// -5
constexpr int16_t kNoFreeHandle = BR_NO_HANDLE;   // all four open-file records in use
constexpr int16_t kPacketTooLong = BR_NO_HANDLE;  // a packet longer than the caller's buffer

// -6
constexpr int16_t kNotFound = BR_NOT_FOUND;      // no such name in the directory
constexpr int16_t kBeyondMemory = BR_NOT_FOUND;  // a write or page beyond the device's memory

// -7
constexpr int16_t kNameExists = BR_EXISTS;      // the name is already present
constexpr int16_t kCrcOrEchoWrong = BR_EXISTS;  // a device's CRC or address echo is wrong
constexpr int16_t kNoPresence = BR_EXISTS;      // no device answered the reset

// -8
constexpr int16_t kHandleNotInUse = BR_NOT_IN_USE;   // the file handle is not in use
constexpr int16_t kTransferTooLong = BR_NOT_IN_USE;  // a transfer longer than allowed

// -9
constexpr int16_t kNoRom = BR_NO_ROM;        // device, family or ROM number cannot be had for the operation
constexpr int16_t kWriteHandle = BR_NO_ROM;  // a handle created for writing given to a read

// -10
constexpr int16_t kNoSpace = BR_NO_SPACE;         // not enough free pages
constexpr int16_t kPageRedirected = BR_NO_SPACE;  // packet read: the page is redirected

// -11
constexpr int16_t kWritesFailing = BR_WRITE_FAILED;   // page writes still failing: the callers try again
constexpr int16_t kBitAlreadyZero = BR_WRITE_FAILED;  // an EPROM bit already 0 where 1 is needed

// -13
constexpr int16_t kNotAllowed = BR_NOT_ALLOWED;         // a value, mode or argument not allowed
constexpr int16_t kAddOnlyMisused = BR_NOT_ALLOWED;     // an add-only file written as an ordinary one
constexpr int16_t kProgrammingFailed = BR_NOT_ALLOWED;  // a programming entry missing or failed
constexpr int16_t kUnknownCrcType = BR_NOT_ALLOWED;     // VXCRC: a type other than 0 and 1

// -14
constexpr int16_t kBadName = BR_BAD_NAME;    // a name character or extension not allowed
constexpr int16_t kNotAFile = BR_BAD_NAME;   // a sub-directory given to a file deletion

// -17
constexpr int16_t kDriverFailed = BR_DRIVER;           // the port's set-up (VXPortSetup) failed, or an
                                                       // entry the operation needs is missing
constexpr int16_t kDriverFault = BR_DRIVER;            // any other failure a driver entry reported
constexpr int16_t kRomTransferIncomplete = BR_DRIVER;  // VXOverAccess: the ROM bytes did not all go out

// -200
constexpr int16_t kNoPortRecord = BR_NO_SESSION;    // all 16 pairs of the state buffer belong to other ports
constexpr int16_t kSessionNotValid = BR_NO_SESSION; // VXValidSession missing or not 1
constexpr int16_t kNoState = BR_NO_SESSION;         // no state buffer, or no buffer where one is needed

// -201
constexpr int16_t kNoDriver = BR_NO_DRIVER;  // the port type has no sub-driver that could be loaded
constexpr int16_t kNoEntry = BR_NO_DRIVER;   // the slot entry cannot be called: the port type is not
                                             // loaded or the entry is empty

}  // namespace brellin

#endif
