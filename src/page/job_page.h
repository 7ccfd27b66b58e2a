// The job page record: the program job's copy of one device page, kept in
// the caller's state buffer (256 records of 35 bytes from sb::kJobPages on).
//
//  OFFSET  SIZE  MEANING
//  0       1     bits 0-6 status (below); bit 7 keep flag (PageRead ignores
//                the record; the bitmap keeps a status-1 record)
//  1       1     page byte 0: for status 1 and 4 the packet length (0-29)
//  2       29    page bytes 1-29: for status 1 and 4 the packet data; for
//                status 2 byte 2 is the page this page is redirected to
//  31      4     changed-byte bits (status 3): bit k%8 of byte 31 + k/8 set
//                means page byte k is to be programmed
//
// Status: 0 not in the job, 1 new packet, 2 redirect the page, 3 changed
// bytes, 4 packet written in place.
#ifndef BRELLIN_PAGE_JOB_PAGE_H
#define BRELLIN_PAGE_JOB_PAGE_H

#include "api/state_buffer.h"

#include <cstdint>

namespace brellin {
namespace jp {  // job page record offsets and values

constexpr int kStatus = BRELLIN_JOB_RECORD_STATUS;
constexpr uint8_t kStatusMask = BRELLIN_JOB_STATUS_MASK;
constexpr uint8_t kKeepFlag = 0x80;
constexpr int kLength = BRELLIN_JOB_RECORD_LENGTH;  // page byte 0
constexpr int kData = BRELLIN_JOB_RECORD_DATA;      // page bytes 1-29
constexpr int kDataSize = BRELLIN_PACKET_MAX;
constexpr int kChanged = BRELLIN_JOB_RECORD_CHANGED;
constexpr int kChangedSize = 4;
static_assert(kChanged + kChangedSize == sb::kJobPageSize, "job page record size");

constexpr uint8_t kNotInJob = BRELLIN_JOB_NOT_IN_JOB;
constexpr uint8_t kNewPacket = BRELLIN_JOB_NEW_PACKET;
constexpr uint8_t kRedirect = BRELLIN_JOB_REDIRECT;
constexpr uint8_t kChangedBytes = BRELLIN_JOB_CHANGED_BYTES;
constexpr uint8_t kWrittenInPlace = BRELLIN_JOB_IN_PLACE;

// Page byte k of the page image lives at record byte 1 + k.
constexpr int kPageByteBase = 1;
constexpr int kFirstPutOffset = 1;   // JobPutByte reaches page bytes 1-29
constexpr int kLastPutOffset = 29;

}  // namespace jp
}  // namespace brellin

#endif
