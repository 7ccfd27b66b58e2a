// The page cache: 254 entries in bucket chains keyed by device, page and
// space, each valid for 8000 ms after its last store, and the choice of the
// entry a new key takes.
#include "page/page_cache.h"

#include "platform/platform.h"

#include <cstdint>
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

// Lifetimes are measured as elapsed time since the last store, so a tick
// counter that wraps neither shortens nor lengthens them.
uint32_t StoreTick(const CacheEntry &e) { return e.expiry - kCacheLifetimeMs; }
uint32_t Age(const CacheEntry &e, uint32_t now) { return now - StoreTick(e); }
bool Expired(const CacheEntry &e, uint32_t now) { return Age(e, now) > kCacheLifetimeMs; }

bool IsFree(uint8_t index) { return g_owner[index] == kCacheNone; }

// --- entries by age ----------------------------------------------------------
// A new key takes the first free or expired entry in index order, else the
// entry whose last store lies furthest back. So that this choice costs no
// walk over all entries, the entries in use are kept in a tournament tree
// by the time of their last store (the smallest key is the oldest entry),
// and the free ones in a bit set.
//
// The keys are times on a clock that only goes forward: each tick read by
// the cache moves it on by the tick's difference from the previous read
// (which wraps). An entry's age on that clock, taken modulo the tick's
// range, is its age as the tick counter gives it (now - stored tick); the
// two are the same while every entry's age on the clock stays below the
// range. When the oldest one's reaches it (the counter stepped back, or an
// entry was left alone that long), every key is taken afresh from the ticks.
constexpr int kAgeLeaves = 256;                         // entries 254 and 255 never exist
constexpr uint64_t kNotInUse = UINT64_MAX;              // the key of a free entry
constexpr uint64_t kClockStart = uint64_t(1) << 33;     // keys of old entries stay above 0
constexpr uint64_t kTickRange = uint64_t(1) << 32;
static_assert(kCacheEntries <= kAgeLeaves, "one leaf per entry");

uint64_t g_age_tree[2 * kAgeLeaves];  // node n: the smallest key below it; leaf kAgeLeaves + i: entry i
uint64_t g_free[kAgeLeaves / 64];     // bit i: entry i is free
uint64_t g_clock = kClockStart;       // the clock at the last tick read
uint32_t g_clock_tick = 0;            // that tick

void SetAge(int index, uint64_t key) {
    int n = kAgeLeaves + index;
    g_age_tree[n] = key;
    // Up to the first node whose smallest key stays what it was.
    for (n >>= 1; n >= 1; n >>= 1) {
        uint64_t left = g_age_tree[2 * n], right = g_age_tree[2 * n + 1];
        uint64_t smallest = left < right ? left : right;
        if (g_age_tree[n] == smallest) break;
        g_age_tree[n] = smallest;
    }
}

// The key of an entry last stored at tick, as of the last tick read.
uint64_t KeyOfStore(uint32_t tick) { return g_clock - uint32_t(g_clock_tick - tick); }

void TakeAllAgesAfresh() {
    for (int i = 0; i < kAgeLeaves; ++i) {
        bool used = i < kCacheEntries && !IsFree(uint8_t(i));
        g_age_tree[kAgeLeaves + i] = used ? KeyOfStore(StoreTick(g_entries[i])) : kNotInUse;
    }
    for (int n = kAgeLeaves - 1; n >= 1; --n) {
        uint64_t left = g_age_tree[2 * n], right = g_age_tree[2 * n + 1];
        g_age_tree[n] = left < right ? left : right;
    }
}

// Reads the tick, moving the cache's clock on with it.
uint32_t ReadTick() {
    uint32_t tick = platform::TickMs();
    g_clock += uint32_t(tick - g_clock_tick);
    g_clock_tick = tick;
    if (g_age_tree[1] != kNotInUse && g_clock - g_age_tree[1] >= kTickRange) TakeAllAgesAfresh();
    return tick;
}

// The lowest entry whose key is below limit, or -1.
int LowestBelow(uint64_t limit) {
    if (g_age_tree[1] >= limit) return -1;
    int n = 1;
    while (n < kAgeLeaves) n = g_age_tree[2 * n] < limit ? 2 * n : 2 * n + 1;
    return n - kAgeLeaves;
}

int LowestFree() {
    for (int w = 0; w < kAgeLeaves / 64; ++w) {
        if (g_free[w] == 0) continue;
        int bit = 0;
        while (!((g_free[w] >> bit) & 1)) ++bit;
        return 64 * w + bit;
    }
    return -1;
}

void MarkFree(uint8_t index, bool free) {
    uint64_t bit = uint64_t(1) << (index % 64);
    if (free) g_free[index / 64] |= bit;
    else g_free[index / 64] &= ~bit;
}

void InitialiseOnFirstUse() {
    if (g_initialised) return;
    PageCacheReset();
    g_initialised = true;
}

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
uint8_t ChooseVictim(uint8_t round_robin) {
    int free = LowestFree();
    int expired = LowestBelow(g_clock - kCacheLifetimeMs);
    if (free >= 0 && (expired < 0 || free < expired)) return uint8_t(free);
    if (expired >= 0) {
        PageCacheUnlink(uint8_t(expired));
        return uint8_t(expired);
    }
    uint64_t oldest = g_age_tree[1];
    int victim = g_age_tree[kAgeLeaves + round_robin] == oldest ? round_robin : LowestBelow(oldest + 1);
    PageCacheUnlink(uint8_t(victim));
    return uint8_t(victim);
}

uint8_t ChooseEntry() {
    uint8_t r = g_round_robin;
    if (IsFree(r)) return r;
    uint32_t now = ReadTick();
    if (Expired(g_entries[r], now)) {
        PageCacheUnlink(r);
        return r;
    }
    return ChooseVictim(r);
}

void AdvanceRoundRobin() { g_round_robin = uint8_t(g_round_robin + 1 >= kCacheEntries ? 0 : g_round_robin + 1); }

// The allocation, without the entry's age: a store gives it at once.
uint8_t TakeEntry(uint8_t bucket) {
    uint8_t chosen = ChooseEntry();
    AdvanceRoundRobin();
    g_owner[chosen] = bucket;
    MarkFree(chosen, false);
    return chosen;
}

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
    std::memset(g_free, 0, sizeof g_free);
    for (int i = 0; i < kCacheEntries; ++i) MarkFree(uint8_t(i), true);
    TakeAllAgesAfresh();
}

uint8_t PageCacheAllocate(uint8_t bucket) {
    uint8_t chosen = TakeEntry(bucket);
    // In use from now on, as old as its last store.
    SetAge(chosen, KeyOfStore(StoreTick(g_entries[chosen])));
    return chosen;
}

void PageCacheUnlink(uint8_t index) {
    if (index >= kCacheEntries || IsFree(index)) return;
    CacheEntry &e = g_entries[index];
    g_owner[index] = kCacheNone;
    MarkFree(index, true);
    SetAge(index, kNotInUse);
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
    uint32_t now = ReadTick();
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
        index = TakeEntry(bucket);
        LinkAtHead(index, bucket);
        g_entries[index].page = page;
        std::memcpy(g_entries[index].rom, rom, kRomSize);
    }
    CacheEntry &e = g_entries[index];
    e.flags = flags;
    uint8_t length = DataLength(flags);
    if (length <= kCacheDataMax && data) std::memcpy(e.data, data, length);
    e.expiry = ReadTick() + kCacheLifetimeMs;
    SetAge(index, g_clock);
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
