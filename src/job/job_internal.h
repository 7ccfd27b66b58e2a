// What the program job and the add-only files share: the layout of the EPROM
// status memory as the job reads and programs it, and page-bitmap bits.
#ifndef BRELLIN_JOB_JOB_INTERNAL_H
#define BRELLIN_JOB_JOB_INTERNAL_H

#include "brellin_format.h"

#include <cstdint>

namespace brellin {
namespace job {

// Status memory of the EPROM kinds. Every bit and byte is stored inverted:
// an unprogrammed bit reads 1 and means clear or zero, a programmed bit reads
// 0 and means set. Byte addresses; status pages are 8 bytes.
//
//  ITEM                          MEMORY TYPE 3                MEMORY TYPES 2, 4
//  page lock bits                0x00 + p/8, bit p%8          byte 0, bit p (0-3)
//  redirection lock bits         0x20 + p/8, bit p%8          none
//  page-use bits                 0x40 + p/8, bit p%8          byte 0, bit 4 + p
//  redirection byte of page p    0x100 + p (0: not redirected) 1 + p
namespace st {
constexpr int kPageSize = BRELLIN_STATUS_PAGE_SIZE;  // bytes of one status page
constexpr int kLocks = 0x00;            // type 3
constexpr int kRedirectionLocks = 0x20; // type 3
constexpr int kPageUse = 0x40;          // type 3
constexpr int kRedirection = 0x100;     // type 3
constexpr int kSmallFlags = 0;          // types 2, 4: locks and page-use bits
constexpr int kSmallUseShift = 4;       // types 2, 4: page-use bit of p is bit 4 + p
constexpr int kSmallRedirection = 1;    // types 2, 4
constexpr int kSmallPages = 4;          // types 2, 4 have pages 0-3
constexpr uint8_t kLowNibble = 0x0F;
}  // namespace st

constexpr int kPages = BRELLIN_PAGE_COUNT_MAX;    // page numbers are one byte
constexpr int kBitmapBytes = BRELLIN_BITMAP_SIZE;  // one bit per page
constexpr int kPageBytes = BRELLIN_PAGE_SIZE;      // bytes of a data page
constexpr int kCrcBytes = 2;       // the packet's CRC-16 after its data

inline bool BitSet(const uint8_t *bitmap, int page) { return (bitmap[(page >> 3) & 31] >> (page & 7)) & 1; }
inline void SetBit(uint8_t *bitmap, int page) {
    bitmap[(page >> 3) & 31] = uint8_t(bitmap[(page >> 3) & 31] | (1 << (page & 7)));
}

}  // namespace job
}  // namespace brellin

#endif
