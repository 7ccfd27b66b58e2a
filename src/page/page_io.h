// The four page functions through which the file system and the program job
// reach device pages: through the page cache, the program job's copy of a
// page, or the driver slot's packet entries.
#ifndef BRELLIN_PAGE_PAGE_IO_H
#define BRELLIN_PAGE_PAGE_IO_H

#include "api/call_context.h"
#include "brellin_format.h"

#include <cstdint>

namespace brellin {

constexpr uint8_t kSpaceData = 0x00;
constexpr uint8_t kSpaceStatus = 0x80;
constexpr int kPacketMax = BRELLIN_PACKET_MAX;  // data bytes of a packet on a 32-byte page
constexpr int kRawPageMax = 40;     // longest raw page image an extended read delivers

// Reads the packet of data page *page (space 0) or the 8-byte status page
// (space 0x80; any other non-zero space counts as status memory) into
// buffer (29 bytes at least), following redirections and replacing *page by
// the page actually read. An open job's copy of a page (status 1 or 4, for
// the job's own device) is served first, then the page cache, then the
// slot's VXReadPacket/VXExtendedReadPage. A page served without the bus
// leaves no device read stream for the next page's packet read to continue.
// Returns the byte count, or -200 (no state, buffer or port record), -2 (ROM
// number not readable), -1 (device CRC/echo), -3 (unreadable page, more than
// 256 redirections, damaged job record), -17 (no entry, other driver failure).
int16_t PageRead(CallContext &c, uint8_t *buffer, uint8_t space, uint8_t *page);
// Writes length bytes as the packet of data page page (0-255), or records
// them in the open program job (at most 29 bytes there). Returns 1, or -200
// (no state, data or port record), -6 (page beyond 255), -4 (negative length,
// or above 29 into a job), -2, -1, -11 (retry), -17. A failed device write
// drops the page's cached packet.
int16_t PageWrite(CallContext &c, const uint8_t *data, int16_t page, int16_t length);
// Reads the raw image of data page page (or, for the job's own device, the
// job's copy) into buffer of kRawPageMax bytes, trying the extended read up
// to 4 times while it answers -4. Returns the byte count of the extended
// read (32 for the job's copy), or -200, -2, -1, -3, -17.
int16_t PageReadRaw(CallContext &c, uint8_t *buffer, int16_t page);
// Changes byte offset (1-29) of the job's copy of page (0-255): mode 0
// stores value, any other mode ANDs it in; a page not yet in the job is read
// once first. Returns 1, or -200 (no state), -21 (no job), -6 (page), -13
// (offset), -1 (the page's image could not be read).
int16_t JobPutByte(CallContext &c, int16_t page, int16_t offset, uint8_t value, uint16_t mode);

// The same four for a call of their own (a fresh context).
int16_t PageRead(int32_t handle, void *state, uint8_t *buffer, uint8_t space, uint8_t *page);
int16_t PageWrite(int32_t handle, void *state, const uint8_t *data, int16_t page, int16_t length);
int16_t PageReadRaw(int32_t handle, void *state, uint8_t *buffer, int16_t page);
int16_t JobPutByte(int32_t handle, void *state, int16_t page, int16_t offset, uint8_t value, uint16_t mode);

}  // namespace brellin

#endif
