// The four page functions through which the file system and the program job
// reach device pages: through the page cache, the program job's copy of a
// page, or the driver slot's packet entries.
#ifndef BRELLIN_PAGE_PAGE_IO_H
#define BRELLIN_PAGE_PAGE_IO_H

#include <cstdint>

namespace brellin {

constexpr uint8_t kSpaceData = 0x00;
constexpr uint8_t kSpaceStatus = 0x80;
constexpr int kPacketMax = 29;      // data bytes of a packet on a 32-byte page
constexpr int kRawPageMax = 40;     // longest raw page image an extended read delivers

// Reads the packet of data page *page (space 0) or the 8-byte status page
// (space 0x80) into buffer (29 bytes at least), following redirections and
// replacing *page by the page actually read. Returns the byte count or a code.
int16_t PageRead(int32_t handle, void *state, uint8_t *buffer, uint8_t space, uint8_t *page);
// Writes length (at most 29) bytes as the packet of data page page, or into
// the open program job. Returns 1 or a code.
int16_t PageWrite(int32_t handle, void *state, const uint8_t *data, int16_t page, int16_t length);
// Reads the raw image of data page page (or the job's copy) into buffer of
// kRawPageMax bytes. Returns the byte count of the extended read or a code.
int16_t PageReadRaw(int32_t handle, void *state, uint8_t *buffer, int16_t page);
// Changes byte offset (1-29) of the job's copy of page: mode 0 stores value,
// any other mode ANDs it in. Returns 1 or a code.
int16_t JobPutByte(int32_t handle, void *state, int16_t page, int16_t offset, uint8_t value, uint16_t mode);

}  // namespace brellin

#endif
