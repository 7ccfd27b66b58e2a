// The page cache on its own, with a clock the tests move by hand.
#include "page/page_cache.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <cstring>
#include <vector>

using namespace brellin;

namespace {

uint32_t g_now = 0;
int g_tick_reads = 0;
uint32_t Clock() {
    ++g_tick_reads;
    return g_now;
}

using Rom = std::array<uint8_t, 8>;

// Devices whose ROM bytes 1, 2 and 7 agree share buckets; byte 3 tells them apart.
Rom Device(uint8_t serial, uint8_t tag = 0) { return Rom{0x0C, 0x12, 0x34, tag, 0, 0, serial, 0x56}; }

class PageCache : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 100000;
        g_tick_reads = 0;
        platform::SetTickSource(Clock);
        PageCacheReset();
    }
    void TearDown() override { platform::SetTickSource(nullptr); }

    uint8_t Store(const Rom &rom, uint8_t page, std::vector<uint8_t> data, uint8_t flags) {
        data.resize(kCacheDataMax, 0xEE);
        return PageCacheStore(rom.data(), page, data.data(), flags);
    }
    uint8_t Store(const Rom &rom, uint8_t page) { return Store(rom, page, {page}, 1); }
    bool Hit(const Rom &rom, uint8_t page, uint8_t space = 0) {
        uint8_t data[kCacheDataMax], flags;
        return PageCacheLookup(rom.data(), page, space, data, &flags) != kCacheNone;
    }
    // The index the next new key will get while the cache is empty: the
    // round-robin index.
    uint8_t NextIndex() {
        PageCacheReset();
        uint8_t index = Store(Device(0xA0), 0);
        PageCacheReset();
        return uint8_t((index + 1) % kCacheEntries);
    }
};

TEST_F(PageCache, BucketMixesOverlappingNibbleShifts) {
    const Rom a{0x0C, 0x12, 0x34, 0, 0, 0, 0, 0x56};
    EXPECT_EQ(PageCacheBucket(a.data(), 3), 209);  // k = 79203
    const Rom b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(PageCacheBucket(b.data(), 0xFF), 63);  // k = 1048575
}

TEST_F(PageCache, EmptyCacheMissesWithoutReadingTheClock) {
    EXPECT_FALSE(Hit(Device(1), 0));
    EXPECT_FALSE(Hit(Device(1), 7, kCacheStatusSpace));
    EXPECT_EQ(g_tick_reads, 0);
}

TEST_F(PageCache, HitReturnsExactlyTheFlagsAndDataStored) {
    const Rom rom = Device(1);
    Store(rom, 4, {'a', 'b', 'c'}, 3);
    uint8_t data[kCacheDataMax];
    std::memset(data, 0x77, sizeof data);
    uint8_t flags = 0;
    ASSERT_NE(PageCacheLookup(rom.data(), 4, 0, data, &flags), kCacheNone);
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
    EXPECT_EQ(data[3], 0x77) << "only the data length is copied out";

    EXPECT_FALSE(Hit(rom, 5)) << "other page";
    EXPECT_FALSE(Hit(Device(1, 1), 4)) << "other device in the same bucket";
    EXPECT_FALSE(Hit(rom, 4, kCacheStatusSpace)) << "other space";
}

TEST_F(PageCache, MissWritesNothing) {
    uint8_t data[kCacheDataMax];
    std::memset(data, 0x77, sizeof data);
    uint8_t flags = 0x55;
    Store(Device(1), 4);
    EXPECT_EQ(PageCacheLookup(Device(2).data(), 4, 0, data, &flags), kCacheNone);
    EXPECT_EQ(flags, 0x55);
    EXPECT_EQ(data[0], 0x77);
}

TEST_F(PageCache, EntryLivesExactly8000MsAfterItsLastStore) {
    const Rom rom = Device(1);
    uint8_t first = Store(rom, 4);
    g_now += 5000;
    EXPECT_EQ(Store(rom, 4, {9, 9}, 2), first) << "a store of the same key keeps its index";
    g_now += 8000;
    EXPECT_TRUE(Hit(rom, 4)) << "8000 ms after the last store";
    g_now += 1;
    EXPECT_FALSE(Hit(rom, 4)) << "8001 ms";
    EXPECT_FALSE(Hit(rom, 4));
    EXPECT_NE(Store(rom, 4), first) << "the expired entry was freed, so the key gets a new entry";
}

TEST_F(PageCache, StoreOfTheSameKeyOverwritesFlagsAndData) {
    const Rom rom = Device(1);
    uint8_t index = Store(rom, 4, {1, 2, 3, 4, 5}, 5);
    EXPECT_EQ(Store(rom, 4, {7}, kCacheRedirectFlags), index);
    uint8_t data[kCacheDataMax], flags = 0;
    ASSERT_EQ(PageCacheLookup(rom.data(), 4, 0, data, &flags), index);
    EXPECT_EQ(flags, kCacheRedirectFlags);
    EXPECT_EQ(data[0], 7);
}

TEST_F(PageCache, ExpiredEntryAheadInTheChainEndsTheLookup) {
    const Rom sought = Device(1, 1), stale = Device(1, 2);  // same bucket
    ASSERT_EQ(PageCacheBucket(sought.data(), 4), PageCacheBucket(stale.data(), 4));
    uint8_t index = Store(sought, 4);
    Store(stale, 4);  // new keys go to the head of the chain
    g_now += 5000;
    EXPECT_EQ(Store(sought, 4), index);  // refreshed, still behind the stale one
    g_now += 3001;                       // stale: 8001 ms, sought: 3001 ms
    EXPECT_FALSE(Hit(sought, 4)) << "the walk stops at the first expired entry";
    EXPECT_TRUE(Hit(sought, 4)) << "which is gone now";
    EXPECT_FALSE(Hit(stale, 4));
    EXPECT_EQ(Store(sought, 4), index);
}

TEST_F(PageCache, DataAndStatusEntriesOfOnePageAreApart) {
    const Rom rom = Device(1);
    uint8_t data_index = Store(rom, 0, {1, 2}, 2);
    uint8_t status_index = Store(rom, 0, {8, 7, 6, 5, 4, 3, 2, 1}, 0x88);
    EXPECT_NE(data_index, status_index);
    uint8_t data[kCacheDataMax], flags = 0;
    ASSERT_EQ(PageCacheLookup(rom.data(), 0, kCacheStatusSpace, data, &flags), status_index);
    EXPECT_EQ(flags, 0x88);
    EXPECT_EQ(data[0], 8);
    ASSERT_EQ(PageCacheLookup(rom.data(), 0, 0, data, &flags), data_index);
    EXPECT_EQ(flags, 2);

    PageCacheInvalidate(rom.data(), 0);
    EXPECT_FALSE(Hit(rom, 0)) << "invalidation removes the data entry";
    EXPECT_TRUE(Hit(rom, 0, kCacheStatusSpace)) << "and only that";
}

TEST_F(PageCache, Lengths30And31NeverHitButKeepTheirEntry) {
    for (uint8_t length : {30, 31}) {
        SCOPED_TRACE(length);
        const Rom rom = Device(length);
        uint8_t index = Store(rom, 1, {}, length);
        EXPECT_FALSE(Hit(rom, 1));
        EXPECT_EQ(Store(rom, 1, {5}, 1), index) << "the entry stayed in place";
        EXPECT_TRUE(Hit(rom, 1));
    }
}

TEST_F(PageCache, RoundRobinAdvancesOnEveryAllocationAndWraps) {
    uint8_t next = NextIndex();
    EXPECT_EQ(Store(Device(1), 0), next);
    EXPECT_EQ(Store(Device(1), 1), (next + 1) % kCacheEntries);
    PageCacheReset();
    EXPECT_EQ(Store(Device(1), 2), (next + 2) % kCacheEntries) << "a reset leaves the round-robin index";
    // Walk it round to the end of the table.
    uint8_t index = 0;
    for (int i = 0; i < kCacheEntries && index != kCacheEntries - 1; ++i) index = Store(Device(2), uint8_t(i));
    ASSERT_EQ(index, kCacheEntries - 1);
    PageCacheReset();
    EXPECT_EQ(Store(Device(3), 0), 0) << "from 253 back to 0";
}

// A cache with all 254 entries in use and valid. Entries listed in `older`
// were last stored 100 ms before all others; the next new key must take
// `victim`. The clock is placed so that the 100 ms may cross the tick's wrap.
struct FullCase {
    const char *name;
    uint32_t base;
    std::vector<int> older;  // positions relative to the round-robin index
    int victim;              // the same
};

class FullPageCache : public PageCache, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullPageCache, NewKeyTakesTheEarliestExpiry) {
    const FullCase &c = GetParam();
    g_now = c.base;
    uint8_t r = NextIndex();
    std::vector<uint8_t> page_of(kCacheEntries);
    for (int i = 0; i < kCacheEntries; ++i) page_of[Store(Device(7), uint8_t(i))] = uint8_t(i);
    g_now += 100;
    auto at = [&](int position) { return uint8_t((r + position) % kCacheEntries); };
    for (int index = 0; index < kCacheEntries; ++index) {
        bool old = false;
        for (int p : c.older) old = old || at(p) == index;
        if (!old) Store(Device(7), page_of[index]);
    }
    uint8_t victim = Store(Device(8), 0);
    EXPECT_EQ(victim, at(c.victim));
    EXPECT_FALSE(Hit(Device(7), page_of[victim])) << "the victim's old key is gone";
    EXPECT_TRUE(Hit(Device(8), 0));
}

// r, r+1, ...: positions from the round-robin index r, which is not 0 here
// (other tests have moved it), so "lowest index" is checked by positions on
// both sides of the wrap of the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullPageCache,
    ::testing::Values(FullCase{"AllEqualTiesToRoundRobin", 1000, {}, 0},
                      FullCase{"OneOlderEntryWins", 1000, {5}, 5},
                      FullCase{"OlderRoundRobinEntryWins", 1000, {0, 7}, 0},
                      FullCase{"AcrossTheTickWrap", 0xFFFFFFC0u, {9}, 9}),
    [](const ::testing::TestParamInfo<FullCase> &info) { return std::string(info.param.name); });

TEST_F(PageCache, FullCacheTieAmongOthersGoesToTheLowestIndex) {
    uint8_t r = NextIndex();
    std::vector<uint8_t> page_of(kCacheEntries);
    for (int i = 0; i < kCacheEntries; ++i) page_of[Store(Device(7), uint8_t(i))] = uint8_t(i);
    // Two entries other than r stay older: the lower index must win.
    uint8_t low = r == 3 ? 4 : 3, high = r == 200 ? 201 : 200;
    g_now += 100;
    for (int index = 0; index < kCacheEntries; ++index)
        if (index != low && index != high) Store(Device(7), page_of[index]);
    EXPECT_EQ(Store(Device(8), 0), low);
}

TEST_F(PageCache, ScanTakesAFreeEntryAndStillAdvancesTheRoundRobin) {
    uint8_t r = NextIndex();
    std::vector<uint8_t> index_of(kCacheEntries);
    for (int i = 0; i < kCacheEntries; ++i) index_of[i] = Store(Device(7), uint8_t(i));
    uint8_t freed = index_of[100];
    ASSERT_NE(freed, r);
    PageCacheInvalidate(Device(7).data(), 100);
    EXPECT_EQ(Store(Device(8), 0), freed) << "round-robin entry in use: the scan finds the free one";
    EXPECT_EQ(Store(Device(8), 1), (r + 1) % kCacheEntries) << "the round-robin index moved on";
}

TEST_F(PageCache, ExpiredEntryFoundByTheScanIsReused) {
    uint8_t r = NextIndex();
    uint8_t expired = r == 250 ? 251 : 250;
    std::vector<uint8_t> index_of(kCacheEntries);
    for (int i = 0; i < kCacheEntries; ++i) index_of[i] = Store(Device(7), uint8_t(i));
    g_now += 8001;
    for (int i = 0; i < kCacheEntries; ++i)
        if (index_of[i] != expired) Store(Device(7), uint8_t(i));  // the round-robin entry is valid again
    EXPECT_EQ(Store(Device(8), 0), expired);
}

// The rule a new key's entry follows, on a model of which entries are in use
// and when each was last stored: the round-robin entry when it is free or
// expired, else the first free or expired entry in index order, else the
// entry stored longest ago (ties to the round-robin entry, then the lowest
// index). Ages are tick differences, which wrap.
struct VictimModel {
    std::vector<bool> used = std::vector<bool>(kCacheEntries, false);
    std::vector<uint32_t> stored = std::vector<uint32_t>(kCacheEntries, 0);
    std::vector<int> key_of = std::vector<int>(kCacheEntries, -1);  // the model's key (page) in each entry
    int round_robin = 0;

    bool Expired(int i, uint32_t now) const { return uint32_t(now - stored[i]) > kCacheLifetimeMs; }
    int Victim(uint32_t now) const {
        int r = round_robin;
        if (!used[r] || Expired(r, now)) return r;
        int candidate = r;
        for (int i = 0; i < kCacheEntries; ++i) {
            if (!used[i] || Expired(i, now)) return i;
            if (uint32_t(now - stored[i]) > uint32_t(now - stored[candidate])) candidate = i;
        }
        return candidate;
    }
};

TEST_F(PageCache, NewKeysFollowTheVictimRuleWhateverTheClockDoes) {
    std::mt19937 random(20240501);
    VictimModel model;
    model.round_robin = NextIndex();
    PageCacheReset();
    // 512 keys for 254 entries: the cache is full most of the time.
    const Rom devices[2] = {Device(0x42), Device(0x43)};
    std::vector<int> index_of(512, -1);  // entry of each key, -1 when not cached
    // Steps of the clock: mostly none or short ones (full caches and ties),
    // now and then beyond the lifetime, a quarter of the tick's range (four
    // of them outlive the range) or back.
    const uint32_t short_steps[] = {0, 0, 0, 1, 2, 7};
    const uint32_t long_steps[] = {900, 4000, 8001, 20000, 0x40000000u, 0xFFFFF000u};
    for (int round = 0; round < 40000; ++round) {
        if (random() % 400 == 0) g_now += long_steps[random() % 6];
        else g_now += short_steps[random() % 6];
        int key = int(random() % 512);
        const Rom &rom = devices[key / 256];
        uint8_t page = uint8_t(key % 256);
        if (random() % 60 == 0) {
            PageCacheInvalidate(rom.data(), page);
            if (index_of[size_t(key)] >= 0) {
                model.used[size_t(index_of[size_t(key)])] = false;
                model.key_of[size_t(index_of[size_t(key)])] = -1;
                index_of[size_t(key)] = -1;
            }
            continue;
        }
        int expected = index_of[size_t(key)];
        bool fresh = expected < 0;
        if (fresh) {
            expected = model.Victim(g_now);
            if (model.key_of[size_t(expected)] >= 0) index_of[size_t(model.key_of[size_t(expected)])] = -1;
            model.round_robin = (model.round_robin + 1) % kCacheEntries;
        }
        uint8_t got = Store(rom, page);
        ASSERT_EQ(got, expected) << "round " << round << (fresh ? ", a new key" : ", a stored key");
        model.used[got] = true;
        model.stored[got] = g_now;
        model.key_of[got] = key;
        index_of[size_t(key)] = got;
    }
}

TEST_F(PageCache, WrappingTickChangesNoLifetime) {
    g_now = 0xFFFFFFFFu - 3000;
    const Rom rom = Device(1);
    Store(rom, 4);
    g_now += 8000;  // wrapped past 0
    EXPECT_TRUE(Hit(rom, 4));
    g_now += 1;
    EXPECT_FALSE(Hit(rom, 4));
}

TEST_F(PageCache, ResetEmptiesTheCache) {
    Store(Device(1), 4);
    Store(Device(1), 4, {1, 2, 3, 4, 5, 6, 7, 8}, 0x88);
    PageCacheReset();
    EXPECT_FALSE(Hit(Device(1), 4));
    EXPECT_FALSE(Hit(Device(1), 4, kCacheStatusSpace));
}

}  // namespace
