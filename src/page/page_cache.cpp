#include "page/page_cache.h"

#include "platform/platform.h"

#include <cstring>

namespace brellin {
namespace {

struct CacheEntry {
    uint8_t rom[kRomSize];  // bus order: family code first, CRC-8 last
    uint32_t expiry;        // tick of the last store + kCacheLifetimeMs
    uint8_t next;           // next entry of the bucket chain, kCacheNone at its end
    uint8_t previous;       // preceding entry; meaningless for the chain's head
    uint8_t bucket;
    uint8_t page;
    uint8_t flags;
    uint8_t data[kCacheDataMax];
};

// All zero at load; the first lookup, store or invalidate resets the cache.
CacheEntry g_entries[kCacheEntries];
uint8_t g_heads[kCacheEntries];   // first entry of each bucket's chain
uint8_t g_owner[kCacheEntries];   // bucket of each entry, kCacheNone when free
uint8_t g_round_robin = 0;
bool g_initialised = false;

void InitialiseOnFirstUse() {
    if (g_initialised) return;
    PageCacheReset();
    g_initialised = true;
}

// Lifetimes are measured as elapsed time since the last store, so a tick
// counter that wraps neither shortens nor lengthens them.
uint32_t Age(const CacheEntry &e, uint32_t now) { return now - (e.expiry - kCacheLifetimeMs); }
bool Expired(const CacheEntry &e, uint32_t now) { return Age(e, now) > kCacheLifetimeMs; }

bool IsFree(uint8_t index) { return g_owner[index] == kCacheNone; }

bool SameKey(const CacheEntry &e, const uint8_t *rom, uint8_t page, uint8_t space) {
    return e.page == page && (e.flags & kCacheStatusSpace) == (space & kCacheStatusSpace) &&
           std::memcmp(e.rom, rom, kRomSize) == 0;
}

uint8_t DataLength(uint8_t flags) { return flags & kCacheLengthMask; }

// Walks a bucket's chain without testing expiry. The walk is bounded by the
// table size, so even a damaged chain cannot hold it for ever.
uint8_t FindInChain(uint8_t bucket, const uint8_t *rom, uint8_t page, uint8_t space) {
    uint8_t index = g_heads[bucket];
    for (int steps = 0; index != kCacheNone && index < kCacheEntries && steps < kCacheEntries; ++steps) {
        if (SameKey(g_entries[index], rom, page, space)) return index;
        index = g_entries[index].next;
    }
    return kCacheNone;
}

void LinkAtHead(uint8_t index, uint8_t bucket) {
    CacheEntry &e = g_entries[index];
    e.next = g_heads[bucket];
    e.previous = kCacheNone;
    if (e.next != kCacheNone) g_entries[e.next].previous = index;
    g_heads[bucket] = index;
    e.bucket = bucket;
}

// Allocation's choice when the round-robin entry is in use and still valid:
// the first free or expired entry in index order, else the entry whose last
// store lies furthest back (ties to the round-robin entry, then the lowest index).
uint8_t ScanForVictim(uint8_t round_robin, uint32_t now) {
    uint8_t candidate = round_robin;
    for (int i = 0; i < kCacheEntries; ++i) {
        uint8_t index = uint8_t(i);
        if (IsFree(index)) return index;
        if (Expired(g_entries[index], now)) {
            PageCacheUnlink(index);
            return index;
        }
        if (Age(g_entries[index], now) > Age(g_entries[candidate], now)) candidate = index;
    }
    PageCacheUnlink(candidate);
    return candidate;
}

uint8_t ChooseEntry() {
    uint8_t r = g_round_robin;
    if (IsFree(r)) return r;
    uint32_t now = platform::TickMs();
    if (Expired(g_entries[r], now)) {
        PageCacheUnlink(r);
        return r;
    }
    return ScanForVictim(r, now);
}

void AdvanceRoundRobin() { g_round_robin = uint8_t(g_round_robin + 1 >= kCacheEntries ? 0 : g_round_robin + 1); }

}  // namespace

uint8_t PageCacheBucket(const uint8_t *rom, uint8_t page) {
    // Each byte is shifted only 4 bits past the previous one, so their bits
    // overlap; the bucket is defined by exactly this mix.
    uint32_t k = rom[1];
    k = (k << 4) | rom[2];
    k = (k << 4) | rom[7];
    k = (k << 4) | page;
    return uint8_t(k % kCacheEntries);
}

void PageCacheReset() {
    std::memset(g_heads, kCacheNone, sizeof g_heads);
    std::memset(g_owner, kCacheNone, sizeof g_owner);
    for (CacheEntry &e : g_entries) {
        e.next = kCacheNone;
        e.previous = kCacheNone;
        e.bucket = kCacheNone;
    }
}

uint8_t PageCacheAllocate(uint8_t bucket) {
    uint8_t chosen = ChooseEntry();
    AdvanceRoundRobin();
    g_owner[chosen] = bucket;
    return chosen;
}

void PageCacheUnlink(uint8_t index) {
    if (index >= kCacheEntries || IsFree(index)) return;
    CacheEntry &e = g_entries[index];
    g_owner[index] = kCacheNone;
    if (e.bucket >= kCacheEntries) return;
    if (g_heads[e.bucket] == index) {
        g_heads[e.bucket] = e.next;
        return;
    }
    if (e.previous != kCacheNone) g_entries[e.previous].next = e.next;
    if (e.next != kCacheNone) g_entries[e.next].previous = e.previous;
}

uint8_t PageCacheLookup(const uint8_t *rom, uint8_t page, uint8_t space, uint8_t *data_out, uint8_t *flags_out) {
    InitialiseOnFirstUse();
    uint8_t bucket = PageCacheBucket(rom, page);
    uint8_t index = g_heads[bucket];
    if (index == kCacheNone) return kCacheNone;
    uint32_t now = platform::TickMs();
    for (int steps = 0; index != kCacheNone && index < kCacheEntries && steps < kCacheEntries; ++steps) {
        CacheEntry &e = g_entries[index];
        // The first expired entry met ends the walk: it is removed, and the
        // caller goes to the device.
        if (Expired(e, now)) {
            PageCacheUnlink(index);
            return kCacheNone;
        }
        if (SameKey(e, rom, page, space)) {
            uint8_t length = DataLength(e.flags);
            if (length > kCacheDataMax) return kCacheNone;
            *flags_out = e.flags;
            std::memcpy(data_out, e.data, length);
            return index;
        }
        index = e.next;
    }
    return kCacheNone;
}

uint8_t PageCacheStore(const uint8_t *rom, uint8_t page, const uint8_t *data, uint8_t flags) {
    InitialiseOnFirstUse();
    uint8_t bucket = PageCacheBucket(rom, page);
    uint8_t index = FindInChain(bucket, rom, page, flags);
    if (index == kCacheNone) {
        index = PageCacheAllocate(bucket);
        LinkAtHead(index, bucket);
        g_entries[index].page = page;
        std::memcpy(g_entries[index].rom, rom, kRomSize);
    }
    CacheEntry &e = g_entries[index];
    e.flags = flags;
    uint8_t length = DataLength(flags);
    if (length <= kCacheDataMax && data) std::memcpy(e.data, data, length);
    e.expiry = platform::TickMs() + kCacheLifetimeMs;
    return index;
}

void PageCacheInvalidate(const uint8_t *rom, uint8_t page) {
    InitialiseOnFirstUse();
    uint8_t index = FindInChain(PageCacheBucket(rom, page), rom, page, 0);
    if (index != kCacheNone) PageCacheUnlink(index);
}

void PageCacheInvalidatePages(const uint8_t *rom, int first, int last) {
    constexpr int kHighestPage = 255;
    if (first < 0) first = 0;
    if (last > kHighestPage) last = kHighestPage;
    for (int page = first; page <= last; ++page) PageCacheInvalidate(rom, uint8_t(page));
}

void PageCacheInvalidateDevice(const uint8_t *rom) {
    InitialiseOnFirstUse();
    for (int i = 0; i < kCacheEntries; ++i) {
        uint8_t index = uint8_t(i);
        if (!IsFree(index) && std::memcmp(g_entries[index].rom, rom, kRomSize) == 0) PageCacheUnlink(index);
    }
}

}  // namespace brellin
