// The file system's internal services: page bitmap, directory walks, chain
// reading and writing, names, open-file records and the retry rules. The
// exported file functions are built on these, and so are the program job and
// the add-only files. All take the context of the call in progress first
// (api/call_context.h) and return a status (1 or a count, or a negative BR_*
// code).
#ifndef BRELLIN_FS_FS_SERVICES_H
#define BRELLIN_FS_FS_SERVICES_H

#include "fs/fs_format.h"

#include <cstdint>

namespace brellin {
namespace fs {

// ---------------------------------------------------------- family facts --

// What the file system needs of the current device's family record.
struct DeviceFacts {
    int highest_page;   // H: number of pages minus 1
    int memory_type;    // T
    int bitmap_page;    // F: first page of the bitmap area
};
// Reads the family attributes through GetFamilySpec; false when they cannot
// be had (the services then report -2).
bool GetDeviceFacts(CallContext &c, DeviceFacts *facts);
// Bitmap byte count B = ceil((H + 1) / 8).
inline int BitmapBytes(int highest_page) { return (highest_page + 1 + 7) / 8; }

// ------------------------------------------------------------ retry rules --

constexpr int kReadAttempts = 4;   // page reads repeated while they report -3
constexpr int kWriteAttempts = 6;  // page writes repeated while they report -11

// PageRead with the read retry rule: at most 4 attempts while -3.
int16_t PageReadRetry(CallContext &c, uint8_t *buffer, uint8_t space, uint8_t *page);
// PageWrite with the write retry rule: at most 6 attempts while -11; a
// length above 29 counts as an attempt that reported -11 and is never sent.
int16_t PageWriteRetry(CallContext &c, const uint8_t *data, int page, int length);

// One 8-byte status page of an EPROM device, as stored (inverted), with
// the read retry rule. 1; -3 for any answer but a whole status page; a
// page-read code.
int16_t ReadStatusPage(CallContext &c, int page, uint8_t *status);

// ------------------------------------------------------------------ names --

// Checks the 4 name characters one by one and upper-cases each accepted one
// in place; false at the first character outside the rule (those before it
// stay converted).
bool CheckFileName(uint8_t *name);

// ------------------------------------------------------------ page bitmap --

// Moves the device's (or the open job's) page bitmap into bitmap (32 bytes).
// 1, -2, -3, -200 or a page-read code.
int16_t ReadBitmap(CallContext &c, uint8_t *bitmap);
// Writes bitmap to the device's bitmap place, or into the open program job
// on EPROM devices (-21 without a job). 1 or a code.
int16_t WriteBitmap(CallContext &c, const uint8_t *bitmap);
// Sets (used 1) or clears (used 0) page's bit; on EPROM devices a bit is
// cleared only for a page whose ordinary write the open job still holds,
// and that write is dropped. 1; 0 for a page above H; -2; -200.
int16_t MarkPage(CallContext &c, uint8_t page, uint8_t used, uint8_t *bitmap);
// 28 times the number of free pages 0 to H of bitmap; -2; -200.
int16_t FreeBytes(CallContext &c, const uint8_t *bitmap);

// ------------------------------------------------------------ directories --

// First page of the current directory; resets the path to the root when the
// current device is not the one the path belongs to. 0 when the ROM number
// cannot be read; -200 without a port record.
int16_t CurrentDirPage(CallContext &c);
// Searches the directory starting at first_page for record's name (bytes
// 0-3, upper case) and extension (byte 4). On a match fills record bytes
// 4-9 and 11 (byte 10 kept) and returns the page that holds the entry; -6
// when there is none; -3 for a damaged directory; page-read codes.
int16_t FindDirEntry(CallContext &c, uint8_t first_page, uint8_t *record);
// index >= 1: the page holding the index-th entry of the current directory,
// copied into entry (name, bytes 4-7, bitmap in 8-39); -6 past the last.
// index -1: the page of the current directory where a new entry can go.
int16_t GetDirEntry(CallContext &c, int16_t index, uint8_t *entry);

// ------------------------------------------------------ open-file records --

// The lowest free open-file record 0-3, or -5.
int16_t FindFreeHandle(CallContext &c);
// Frees every open-file record 0-3 that holds name and extension (both
// compared without bit 7): none of them may read the pages afterwards.
void CloseRecordsHolding(uint8_t *port_record, const uint8_t *name, uint8_t extension);

// ----------------------------------------------------------------- chains --

// ReadChain's own signal that the page read failed and attempts remain: the
// caller calls again with restart false. (Distinct from -2, the family
// attributes being unavailable, which is not repeated.) Never leaves the
// file system.
constexpr int16_t kChainRetry = -2 - 0x4000;
// With buffer length kChainNoCopy the chain is walked without copying.
constexpr uint16_t kChainNoCopy = 0xFFFF;

// Walks the chain from start_page (restart true) or from where the previous
// call stopped (restart false), copying content into buffer, freeing each
// page in bitmap (directly writable devices; EPROM devices when free_pending
// and the job holds the page's ordinary write). Total content bytes, or
// kChainRetry, -3, -4, -1, -17, -200, -2.
int16_t ReadChain(CallContext &c, uint8_t *buffer, uint8_t start_page, bool restart,
                  uint16_t length, uint8_t *bitmap, bool free_pending);
// ReadChain repeated while it signals kChainRetry: the whole rule callers use.
int16_t ReadChainRetrying(CallContext &c, uint8_t *buffer, uint8_t start_page, uint16_t length,
                          uint8_t *bitmap, bool free_pending);
// Writes data (length 0 to the free space) as a chain in the lowest free
// pages of bitmap, marking each written page; resumable at the failed page
// with restart false. 1, -2, -11 or a page-write code.
int16_t WriteChain(CallContext &c, const uint8_t *data, int16_t length, bool restart,
                   uint8_t *bitmap);

}  // namespace fs
}  // namespace brellin

#endif
