// The page cache: one process-wide table of recently read or written device
// pages, so that a repeated page read within a few seconds costs no bus
// transaction. Keyed by (ROM number, page, memory space).
//
// Entry flags byte:
//  BITS  MEANING
//  0-4   data length (0-29 stored; 30 and 31 store nothing and never hit)
//  5     not used
//  6     redirection marker: the page is redirected, data byte 0 is the target
//  7     memory space: 0 data memory, 1 status memory
//
// No lock: calls that use pages must not run on several threads at once.
#ifndef BRELLIN_PAGE_PAGE_CACHE_H
#define BRELLIN_PAGE_PAGE_CACHE_H

#include "api/call_context.h"  // kRomSize
#include "brellin_format.h"

#include <cstdint>

namespace brellin {

constexpr int kCacheEntries = 254;          // also the number of buckets
constexpr uint8_t kCacheNone = 0xFF;        // no entry / end of chain / free
constexpr uint32_t kCacheLifetimeMs = 8000; // validity after the last store
constexpr int kCacheDataMax = BRELLIN_PACKET_MAX;  // data bytes an entry holds

constexpr uint8_t kCacheLengthMask = 0x1F;
constexpr uint8_t kCacheRedirected = 0x40;
constexpr uint8_t kCacheStatusSpace = 0x80;
constexpr uint8_t kCacheRedirectFlags = 0x41;  // marker, one data byte: the target page

// Empties the cache. The round-robin index keeps its value.
void PageCacheReset();
// Copies the entry's flags and data (data_out holds 29 bytes) and returns its
// index on a hit; returns kCacheNone on a miss and writes nothing. space is
// 0 (data memory) or 0x80 (status memory).
uint8_t PageCacheLookup(const uint8_t *rom, uint8_t page, uint8_t space, uint8_t *data_out, uint8_t *flags_out);
// Inserts or updates the entry for (rom, page, bit 7 of flags); returns its index.
uint8_t PageCacheStore(const uint8_t *rom, uint8_t page, const uint8_t *data, uint8_t flags);
// Removes the data-memory entry for (rom, page) if there is one.
void PageCacheInvalidate(const uint8_t *rom, uint8_t page);
// Removes the data-memory entries of pages first to last of the device
// (pages outside 0-255 have none).
void PageCacheInvalidatePages(const uint8_t *rom, int first, int last);
// Removes every entry of the device, data and status memory alike.
void PageCacheInvalidateDevice(const uint8_t *rom);

// Internal steps, visible for the cache's own tests.
uint8_t PageCacheBucket(const uint8_t *rom, uint8_t page);
uint8_t PageCacheAllocate(uint8_t bucket);
void PageCacheUnlink(uint8_t index);

}  // namespace brellin

#endif
