// The caller's state buffer: its layout and the port record lookup.
//
//  OFFSET  SIZE  MEANING
//  0       1     job-active flag (1 while a program job is open)
//  1       1     not used
//  2       2     magic 0x5AA5 when initialised
//  4       32    16 port pairs (port type, port number); 0xFF 0xFF = free
//  36      2464  16 port records of 154 bytes
//  2500    8     program job: ROM number of the job's device
//  2508    32    program job: working page-use bitmap
//  2540    32    program job: bitmap as it stood when the job was created
//  2572    8960  program job: 256 job page records of 35 bytes
//
// Port record (154 bytes), offsets from its start:
//  0 last discrepancy          1 running CRC-8        2 running CRC-16 (2)
//  4 ROM number (8)           12 last family discr.  13 auto-overdrive flag
// 14 last device flag         15 file listing position
// 16 four open-file records of 12 bytes            64 fifth open-file record
// 76 directory depth          77 ten path levels of 6 bytes
// 137 ROM of the path's device (8)                 145 directory flag
// 146 chain-read position    147 last packet page  148 bytes read (2)
// 150 chain-write position   151 not used          152 read attempts left
// 153 follow-on page flag
#ifndef BRELLIN_API_STATE_BUFFER_H
#define BRELLIN_API_STATE_BUFFER_H

#include "brellin.h"
#include "brellin_format.h"

#include <cstdint>
#include <cstring>

namespace brellin {
namespace sb {  // state buffer offsets

constexpr int kJobActive = BRELLIN_JOB_ACTIVE;
constexpr int kMagic = 2;
constexpr uint16_t kMagicValue = 0x5AA5;
constexpr int kPairs = 4;
constexpr int kPairCount = 16;
constexpr int kRecords = 36;
constexpr int kRecordSize = 154;
constexpr int kJobArea = BRELLIN_STATE_SIZE_NO_JOB;
constexpr int kJobRom = BRELLIN_JOB_ROM;
constexpr int kJobBitmap = BRELLIN_JOB_BITMAP;
constexpr int kJobOriginalBitmap = BRELLIN_JOB_FOUND_BITMAP;
constexpr int kJobPages = BRELLIN_JOB_PAGES;
constexpr int kJobPageSize = BRELLIN_JOB_RECORD_SIZE;
constexpr int kJobPageCount = BRELLIN_PAGE_COUNT_MAX;
constexpr int kSize = BRELLIN_STATE_SIZE;
static_assert(kJobPages + kJobPageSize * kJobPageCount == kSize, "state buffer size");
static_assert(kRecords + kRecordSize * kPairCount == kJobArea, "port records end where the job begins");
static_assert(kJobRom == kJobArea, "the job area begins with the job's ROM number");

// Port record fields.
constexpr int kLastDiscrepancy = 0;
constexpr int kCrc8 = 1;
constexpr int kCrc16 = 2;
constexpr int kRom = 4;
constexpr int kLastFamilyDiscrepancy = 12;
constexpr int kAutoOverdrive = 13;
constexpr int kLastDevice = 14;
constexpr int kListPosition = 15;
constexpr int kOpenFiles = 16;
constexpr int kOpenFileSize = 12;
constexpr int kDirectoryFile = 64;  // fifth open-file record
constexpr int kDirDepth = 76;
constexpr int kDirPath = 77;
constexpr int kDirPathLevelSize = 6;
constexpr int kDirPathLevels = 10;
static_assert(kDirPathLevels == BRELLIN_PATH_NAMES, "the public depth limit is the port record's");
constexpr int kPathRom = 137;
constexpr int kDirFlag = 145;
constexpr int kChainReadPosition = 146;
constexpr int kLastPacketPage = 147;
// Last packet page when no device is streaming a page a read could carry on
// from (no page number is one below it).
constexpr uint8_t kNoStreamPage = 0xFF;
constexpr int kBytesRead = 148;
constexpr int kChainWritePosition = 150;
constexpr int kReadAttemptsLeft = 152;
constexpr int kFollowOn = 153;

}  // namespace sb

inline uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline uint8_t *StateBytes(void *state) { return static_cast<uint8_t *>(state); }

// The job-active flag: 1 while a program job is open, 0 when closed.
constexpr uint8_t kJobOpenFlag = 1;
inline bool JobIsOpen(const void *state) { return static_cast<const uint8_t *>(state)[sb::kJobActive] == kJobOpenFlag; }
inline void OpenJobFlag(void *state) { StateBytes(state)[sb::kJobActive] = kJobOpenFlag; }
// Closes the job; its content stays but is abandoned.
inline void CloseJob(void *state) { StateBytes(state)[sb::kJobActive] = 0; }
// A job is open and it is the one of the device with this ROM number: only
// then do its copies of pages stand for that device's pages.
inline bool JobIsFor(const void *state, const uint8_t *rom) {
    return JobIsOpen(state) && std::memcmp(static_cast<const uint8_t *>(state) + sb::kJobRom, rom, BRELLIN_ROM_SIZE) == 0;
}
inline uint8_t *JobPageRecord(void *state, int page) {
    return StateBytes(state) + sb::kJobPages + sb::kJobPageSize * (page & 0xFF);
}

// Initialises the buffer when its magic is missing, then finds the port
// record of the handle's (port type, port number), claiming a free pair for
// a new port. Returns null when all 16 pairs belong to other ports, or when
// state is null. Calls in progress look it up through their context
// (api/call_context.h), once.
uint8_t *PortRecordLookup(int32_t handle, void *state);

}  // namespace brellin

#endif
