// The page functions against a scripted test sub-driver (port type 9),
// which answers the page layer's four entries from a page model and records
// every call it gets.
#include "api/slots.h"
#include "api/state_buffer.h"
#include "brellin.h"
#include "dynlib.h"
#include "page/job_page.h"
#include "page/page_cache.h"
#include "page/page_io.h"
#include "platform/platform.h"
#include "test_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace brellin_test;
using namespace brellin;

namespace {

constexpr int kPortType = 9;
const char *const kDriverFile = BRELLIN_TEST_LIB("page_driver");
// The values must match the Entry enum of the page driver, since they cross into it as plain ints
// through queue and calls.
enum Entry { kRead = 0, kWrite = 1, kExtended = 2 };

// The test side of the page driver, in the module the library loaded.
struct PageDriver {
    // A module loaded twice from one file in one process shares its globals, so what is scripted
    // through these pointers is what the library's calls run into.
    void *lib = nullptr;
    void (*reset)() = nullptr;
    void (*set_rom)(const uint8_t *, int) = nullptr;
    void (*set_packet)(int, const uint8_t *, int) = nullptr;
    void (*set_redirect)(int, int, int) = nullptr;
    void (*set_raw)(int, const uint8_t *) = nullptr;
    void (*set_status)(int, const uint8_t *) = nullptr;
    void (*queue)(int, int) = nullptr;
    int (*calls)(int) = nullptr;
    int (*log)(char *, int) = nullptr;

    template <typename F>
    void Bind(F *&f, const char *name) {
        f = reinterpret_cast<F *>(Sym(lib, name));
    }
    explicit PageDriver(const char *file) {
        lib = LoadLib(file);
        // On failure lib and the function pointers stay null. SetUpTestSuite asserts on lib, so no
        // test gets to call through them.
        if (!lib) return;
        Bind(reset, "PdReset");
        Bind(set_rom, "PdSetRom");
        Bind(set_packet, "PdSetPacket");
        Bind(set_redirect, "PdSetRedirect");
        Bind(set_raw, "PdSetRaw");
        Bind(set_status, "PdSetStatus");
        Bind(queue, "PdQueue");
        Bind(calls, "PdCalls");
        Bind(log, "PdLog");
    }
    // The packet and page calls since the last look, without the ROM reads.
    std::string Take() {
        // As large as the driver's own log, so nothing is cut when it is copied out.
        static char buf[16384];
        log(buf, sizeof buf);
        std::string s = buf, out;
        for (size_t at = 0; at < s.size();) {
            // Each record ends in a semicolon and contains no other, so "Rom;Read(5,29);" splits
            // into two calls and yields "Read(5,29);".
            size_t end = s.find(';', at);
            std::string call = s.substr(at, end - at + 1);
            if (call != "Rom;") out += call;
            at = end + 1;
        }
        return out;
    }
};

// CachedFlags looks entries up under this ROM and OpenJob records it as the job's device, so it
// must equal what PdReset installs.
const uint8_t kRom[8] = {0x0B, 1, 2, 3, 4, 5, 6, 0x77};  // the driver's current device

// The clock: still by default, so nothing expires during a test; a step
// makes every entry expire before the next lookup.
uint32_t g_now = 50000;
uint32_t g_step = 0;
// The step is added before the value is returned, so with a step above the lifetime two successive
// readings are already too far apart for an entry to survive.
uint32_t Clock() { return g_now += g_step; }

class PageIo : public ::testing::Test {
protected:
    // One pointer serves this fixture and the parameterised ones derived from it. GoogleTest runs
    // the suites one after another, and each suite creates its driver on entry and deletes it at
    // the end.
    static PageDriver *driver;
    int32_t h = 0;
    // GoogleTest builds a new fixture object for each test, so every test starts from an all-zero,
    // uninitialised state.
    std::vector<uint8_t> state = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);
    uint8_t buffer[kRawPageMax];

    static void SetUpTestSuite() {
        ClearSettings();
        // The setting names the sub-driver for port type 9 and is written before SetUp starts the
        // suite's first session.
        SetSetting(Side::kUser, "TYPE9", kDriverFile);
        driver = new PageDriver(kDriverFile);
        ASSERT_NE(driver->lib, nullptr) << kDriverFile;
    }
    static void TearDownTestSuite() {
        delete driver;
        driver = nullptr;
        ClearSettings();
    }
    void SetUp() override {
        h = VXExtendedStartSession(0, kPortType, nullptr);
        ASSERT_GT(h, 0);
        // Resetting after the session has started also clears whatever calls the start itself
        // made, so the logs and counters begin with the test's own calls.
        driver->reset();
        g_step = 0;
        platform::SetTickSource(Clock);
        // The cache outlives a session and the tests share one device ROM, so without this a page
        // read in one test could be a hit in the next.
        PageCacheReset();
        // The pattern lets a test see that a refused read left the buffer alone.
        std::memset(buffer, 0xCC, sizeof buffer);
    }
    void TearDown() override { platform::SetTickSource(nullptr); }

    void *St() { return state.data(); }
    void Packet(int page, const std::string &text) {
        driver->set_packet(page, reinterpret_cast<const uint8_t *>(text.data()), int(text.size()));
    }
    std::string Text(int length) const { return std::string(reinterpret_cast<const char *>(buffer), size_t(length)); }
    // The page is passed by value, so the page reached through a redirection is lost here. Tests
    // that check it call PageRead with a variable of their own.
    int16_t Read(uint8_t page, uint8_t space = kSpaceData) { return PageRead(h, St(), buffer, space, &page); }
    // The page is 16 bits wide here, unlike in Read, so that 256 and -1 can be passed as page
    // numbers.
    int16_t Write(int16_t page, const std::string &text) {
        return PageWrite(h, St(), reinterpret_cast<const uint8_t *>(text.data()), page, int16_t(text.size()));
    }
    // Cache content for the driver's device: flags, or -1 when absent.
    int CachedFlags(uint8_t page, uint8_t space = kSpaceData, uint8_t *data = nullptr) {
        uint8_t local[kCacheDataMax], flags = 0;
        if (PageCacheLookup(kRom, page, space, data ? data : local, &flags) == kCacheNone) return -1;
        return flags;
    }
    // The record lies inside the state buffer, so writing through this pointer changes the job
    // directly. It dangles once the vector gets new storage.
    uint8_t *Record(int page) { return JobPageRecord(St(), page); }
    void OpenJob() {
        // Initialised, and the job recorded for the driver's device, as a
        // created job leaves it.
        PortRecordLookup(h, St());
        std::memcpy(state.data() + sb::kJobRom, kRom, sizeof kRom);
        // This one byte switches the job on; a test that wants reads to see the device again sets
        // it back to 0.
        state[sb::kJobActive] = 1;
    }
    // Plants a record without going through PageWrite, so any status can be set up. Bytes behind
    // the text and the changed bits stay as they were, and the text must fit the record's data
    // field.
    void JobPacket(int page, uint8_t status, const std::string &text) {
        uint8_t *r = Record(page);
        r[jp::kStatus] = status;
        r[jp::kLength] = uint8_t(text.size());
        std::memcpy(r + jp::kData, text.data(), text.size());
    }
};
PageDriver *PageIo::driver = nullptr;

// Empties one slot entry for a test, as for a sub-driver that lacks it and
// has no fallback.
template <int Index>
struct EmptiedEntry {
    EntryPoint saved;
    // The driver table is shared by the whole process, so the entry must come back even when an
    // assertion leaves the test early; the destructor sees to that.
    EmptiedEntry() : saved(g_drivers.entry[kPortType][Index]) { g_drivers.entry[kPortType][Index] = nullptr; }
    ~EmptiedEntry() { g_drivers.entry[kPortType][Index] = saved; }
};

// --- PageRead: redirections and the cache ----------------------------------------------

TEST_F(PageIo, TwiceRedirectedPageColdThenWarm) {
    driver->set_redirect(5, 9, -1);
    driver->set_redirect(9, 12, -1);
    Packet(12, "twelve");
    uint8_t page = 5;
    ASSERT_EQ(PageRead(h, St(), buffer, kSpaceData, &page), 6);
    EXPECT_EQ(Text(6), "twelve");
    EXPECT_EQ(page, 12) << "the caller's page variable names the page read";
    // Each hop is a packet read of its own, asking for at most 29 bytes.
    EXPECT_EQ(driver->Take(), "Read(5,29);Read(9,29);Read(12,29);");

    uint8_t target = 0;
    // Each hop is cached under the page that was asked for, with its target as the data. That is
    // what lets the second read follow 5, 9, 12 without the device.
    EXPECT_EQ(CachedFlags(5, kSpaceData, &target), kCacheRedirectFlags);
    EXPECT_EQ(target, 9);
    EXPECT_EQ(CachedFlags(9, kSpaceData, &target), kCacheRedirectFlags);
    EXPECT_EQ(target, 12);
    EXPECT_EQ(CachedFlags(12), 6);

    // The first read left 12 in the variable, so it has to be set back to start from the
    // redirected page again.
    page = 5;
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(PageRead(h, St(), buffer, kSpaceData, &page), 6);
    EXPECT_EQ(Text(6), "twelve");
    EXPECT_EQ(page, 12);
    EXPECT_EQ(driver->Take(), "") << "a warm cache costs no packet read";
}

TEST_F(PageIo, RedirectionCycleFromTheCacheEndsAtMinus3) {
    driver->set_redirect(5, 9, -1);
    driver->set_redirect(9, 5, -1);
    // Pages 5 and 9 are asked once each and then found in the cache. The read goes round between
    // them until the hop limit ends it.
    EXPECT_EQ(Read(5), BR_BAD_STRUCTURE);
    EXPECT_EQ(driver->Take(), "Read(5,29);Read(9,29);") << "later hops come from the cache";
}

// A page redirected to itself for `redirections` reads, then holding data;
// the clock makes every cached hop expire, so each hop is a device read.
struct HopCase {
    int redirections;
    int16_t result;
};
class RedirectionLimit : public PageIo, public ::testing::WithParamInterface<HopCase> {};

TEST_P(RedirectionLimit, At256HopsFromTheDevice) {
    // With this step no cached hop is still valid when it is looked up, so the counter below sees
    // every hop.
    g_step = kCacheLifetimeMs + 1;
    driver->set_redirect(7, 7, GetParam().redirections);
    Packet(7, "end");
    EXPECT_EQ(Read(7), GetParam().result);
    // Both cases take 257 reads. After 256 redirections the last read brings the packet; with 257
    // the last answer is one more redirection, and that is refused.
    EXPECT_EQ(driver->calls(kRead), 257);
}
INSTANTIATE_TEST_SUITE_P(Hops, RedirectionLimit, ::testing::Values(HopCase{256, 3}, HopCase{257, BR_BAD_STRUCTURE}));

TEST_F(PageIo, RepeatedReadsComeFromTheCache) {
    Packet(3, "abc");
    EXPECT_EQ(Read(3), 3);
    EXPECT_EQ(Read(3), 3);
    EXPECT_EQ(Text(3), "abc");
    EXPECT_EQ(driver->Take(), "Read(3,29);");
    // For a data entry the flags are the packet length.
    EXPECT_EQ(CachedFlags(3), 3);
}

TEST_F(PageIo, StatusPageIsReadWithTheExtendedReadAndCachedApart) {
    const uint8_t status[8] = {0xF0, 1, 2, 3, 4, 5, 6, 7};
    driver->set_status(0, status);
    Packet(0, "data");
    ASSERT_EQ(Read(0, kSpaceStatus), 8);
    EXPECT_EQ(std::memcmp(buffer, status, 8), 0);
    EXPECT_EQ(Read(0, kSpaceStatus), 8);
    EXPECT_EQ(Read(0), 4);
    // Each space reaches the device once: the second status read is a hit, and the data read of
    // the same page does not find the status entry.
    EXPECT_EQ(driver->Take(), "Extended(0,1);Read(0,29);");
    EXPECT_EQ(CachedFlags(0, kSpaceStatus), 0x88);
}

TEST_F(PageIo, AnswerLongerThanAPacketIsADriverFault) {
    // Only the result is scripted. 40 is more than the 29 bytes asked for, so it cannot be a
    // packet length and nothing is cached.
    driver->queue(kRead, 40);
    EXPECT_EQ(Read(3), BR_DRIVER);
    EXPECT_EQ(CachedFlags(3), -1);
}

// --- result mappings ------------------------------------------------------------------------

struct Mapping {
    // One scripted answer: driver_result is queued for entry, and the page function must turn it
    // into page_result.
    int entry;
    int16_t driver_result;
    int16_t page_result;
};

class ReadMapping : public PageIo, public ::testing::WithParamInterface<Mapping> {};
TEST_P(ReadMapping, DriverResultBecomesPageResult) {
    const Mapping &m = GetParam();
    driver->queue(m.entry, m.driver_result);
    // The space decides which driver entry is called: status memory goes through the extended
    // read, data through the packet read.
    EXPECT_EQ(Read(3, m.entry == kExtended ? kSpaceStatus : kSpaceData), m.page_result);
    EXPECT_EQ(CachedFlags(3, m.entry == kExtended ? kSpaceStatus : kSpaceData), -1) << "failures are not cached";
}
// -200 passes through unchanged while its neighbour -201 falls to the general -17. A -10 from the
// extended read is an error, not a redirection to follow.
INSTANTIATE_TEST_SUITE_P(
    Results, ReadMapping,
    ::testing::Values(Mapping{kRead, -200, -200}, Mapping{kRead, -7, -1}, Mapping{kRead, -4, -3},
                      Mapping{kRead, -5, -3}, Mapping{kRead, -8, -17}, Mapping{kRead, -9, -17},
                      Mapping{kRead, -201, -17}, Mapping{kRead, -1, -17}, Mapping{kExtended, -10, -3},
                      Mapping{kExtended, -7, -1}, Mapping{kExtended, -4, -3}, Mapping{kExtended, -9, -17}));

class WriteMapping : public PageIo, public ::testing::WithParamInterface<Mapping> {};
TEST_P(WriteMapping, DriverResultBecomesPageResult) {
    driver->queue(kWrite, GetParam().driver_result);
    EXPECT_EQ(Write(3, "abcd"), GetParam().page_result);
}
// The packet has 4 bytes, so the positive answers 3 and 1 are short writes and count as failures.
// -4 becomes -11 here, where a read turns it into -3.
INSTANTIATE_TEST_SUITE_P(Results, WriteMapping,
                         ::testing::Values(Mapping{kWrite, -7, -1}, Mapping{kWrite, -200, -200},
                                           Mapping{kWrite, -4, -11}, Mapping{kWrite, -6, -17},
                                           Mapping{kWrite, -9, -17}, Mapping{kWrite, 3, -17},
                                           Mapping{kWrite, 1, -17}));

class RawMapping : public PageIo, public ::testing::WithParamInterface<Mapping> {};
TEST_P(RawMapping, DriverResultBecomesPageResult) {
    driver->queue(kExtended, GetParam().driver_result);
    EXPECT_EQ(PageReadRaw(h, St(), buffer, 3), GetParam().page_result);
    // One call for each of these answers; the answer that is retried, -4, has a test of its own.
    EXPECT_EQ(driver->calls(kExtended), 1);
}
// Zero is a failure, but a positive answer is handed on as it is, even 40.
INSTANTIATE_TEST_SUITE_P(Results, RawMapping,
                         ::testing::Values(Mapping{kExtended, -200, -200}, Mapping{kExtended, -9, -2},
                                           Mapping{kExtended, -7, -1}, Mapping{kExtended, 0, -17},
                                           Mapping{kExtended, -6, -17}, Mapping{kExtended, -201, -17},
                                           Mapping{kExtended, 40, 40}));

TEST_F(PageIo, RawReadIsTriedFourTimesWhileItAnswersMinus4) {
    for (int i = 0; i < 3; ++i) driver->queue(kExtended, -4);
    // The three queued failures use up three tries, and the fourth is answered by the page model.
    EXPECT_EQ(PageReadRaw(h, St(), buffer, 3), 32);
    EXPECT_EQ(driver->calls(kExtended), 4);
    driver->reset();
    // One answer more than the limit: the fifth stays in the queue, which shows that the tries
    // stop at four and not at the first good answer.
    for (int i = 0; i < 5; ++i) driver->queue(kExtended, -4);
    EXPECT_EQ(PageReadRaw(h, St(), buffer, 3), BR_BAD_STRUCTURE);
    EXPECT_EQ(driver->calls(kExtended), 4);
    driver->reset();
    driver->queue(kExtended, -4);
    // An answer other than -4 ends the tries at once, with two calls made.
    driver->queue(kExtended, -7);
    EXPECT_EQ(PageReadRaw(h, St(), buffer, 3), BR_PORT_NOT_READY);
    EXPECT_EQ(driver->calls(kExtended), 2);
}

TEST_F(PageIo, RawReadHandsOnTheDevicesImageAndBypassesTheCache) {
    uint8_t image[33];
    for (int i = 0; i < 33; ++i) image[i] = uint8_t(i + 1);
    driver->set_raw(6, image);
    Packet(6, "x");
    // This read puts page 6 in the cache, so the raw reads that follow would be hits if they used
    // it.
    EXPECT_EQ(Read(6), 1);
    EXPECT_EQ(PageReadRaw(h, St(), buffer, 6), 32);
    // All 33 bytes are compared although the result is 32, because the redirection byte has to
    // arrive too.
    EXPECT_EQ(std::memcmp(buffer, image, 33), 0);
    EXPECT_EQ(PageReadRaw(h, St(), buffer, 6), 32);
    EXPECT_EQ(driver->Take(), "Read(6,29);Extended(6,0);Extended(6,0);");
}

TEST_F(PageIo, CurrentRomNotReadable) {
    // A result of 0 from VXRom means no current device. Without a ROM there is no cache key, and
    // neither the read nor the write gets as far as a packet call.
    driver->set_rom(kRom, 0);
    EXPECT_EQ(Read(3), BR_NO_DEVICE);
    EXPECT_EQ(Write(3, "a"), BR_NO_DEVICE);
    EXPECT_EQ(driver->Take(), "");
}

TEST_F(PageIo, MissingEntriesGiveMinus17) {
    {
        // The inner scope ends before the next check, so just one entry is empty at a time.
        EmptiedEntry<kSlot_VXReadPacket> gone;
        EXPECT_EQ(Read(3), BR_DRIVER);
    }
    {
        EmptiedEntry<kSlot_VXWritePacket> gone;
        EXPECT_EQ(Write(3, "a"), BR_DRIVER);
    }
    EmptiedEntry<kSlot_VXExtendedReadPage> gone;
    EXPECT_EQ(Read(3, kSpaceStatus), BR_DRIVER);
    EXPECT_EQ(PageReadRaw(h, St(), buffer, 3), BR_DRIVER);
    OpenJob();
    // The same empty entry is reported differently here: PageReadRaw answers BR_DRIVER, while a
    // job byte that cannot get its page image answers BR_PORT_NOT_READY.
    EXPECT_EQ(JobPutByte(h, St(), 3, 1, 0, 0), BR_PORT_NOT_READY);
    EXPECT_EQ(Record(3)[jp::kStatus], jp::kNotInJob);
}

TEST_F(PageIo, PortTypeWithoutDriver) {
    // Port type 12 sits in the bits from 4 up and port number 0 below them, so the handle is 192.
    const int32_t unloaded = (12 << 4) | 0;
    uint8_t page = 3;
    EXPECT_EQ(PageRead(unloaded, St(), buffer, kSpaceData, &page), BR_NO_DEVICE);
    EXPECT_EQ(PageWrite(unloaded, St(), buffer, 3, 1), BR_NO_DEVICE);
    // A raw read answers BR_DRIVER where the packet functions answer BR_NO_DEVICE.
    EXPECT_EQ(PageReadRaw(unloaded, St(), buffer, 3), BR_DRIVER);
    OpenJob();
    EXPECT_EQ(JobPutByte(unloaded, St(), 3, 1, 0, 0), BR_PORT_NOT_READY);
}

TEST_F(PageIo, NoPortRecordOrNoState) {
    // The handles 32 to 47 are sixteen different ports of type 2. They fill the port records in
    // the state, leaving none for h.
    for (int i = 0; i < 16; ++i) PortRecordLookup((2 << 4) | i, St());  // all pairs taken
    EXPECT_EQ(Read(3), BR_NO_SESSION);
    EXPECT_EQ(Write(3, "a"), BR_NO_SESSION);
    EXPECT_EQ(driver->Take(), "");

    uint8_t page = 3;
    EXPECT_EQ(PageRead(h, nullptr, buffer, kSpaceData, &page), BR_NO_SESSION);
    EXPECT_EQ(PageWrite(h, nullptr, buffer, 3, 1), BR_NO_SESSION);
    // The state is tested for null in all four functions, including the two that are not checked
    // against a full port table above.
    EXPECT_EQ(PageReadRaw(h, nullptr, buffer, 3), BR_NO_SESSION);
    EXPECT_EQ(JobPutByte(h, nullptr, 3, 1, 0, 0), BR_NO_SESSION);
}

TEST_F(PageIo, UninitialisedStateIsInitialisedByReadAndWrite) {
    Packet(3, "abc");
    EXPECT_EQ(Read(3), 3);
    EXPECT_EQ(Get16(&state[sb::kMagic]), sb::kMagicValue);
    EXPECT_EQ(state[sb::kPairs], kPortType);
    std::vector<uint8_t> fresh(BRELLIN_STATE_SIZE, 0);
    // Back to all zeros, so that the write has to initialise the state by itself and cannot lean
    // on the read before it.
    state = fresh;
    EXPECT_EQ(Write(4, "x"), BR_OK);
    EXPECT_EQ(Get16(&state[sb::kMagic]), sb::kMagicValue);
}

// --- PageWrite and the cache -------------------------------------------------------------------

TEST_F(PageIo, DeviceWriteIsCachedForTheNextRead) {
    EXPECT_EQ(Write(3, "hello"), BR_OK);
    EXPECT_EQ(driver->Take(), "Write(3,5,68,65,6C,6C,6F);");
    // The length and text come from the entry the write left behind; the empty log shows that the
    // device was not asked again.
    EXPECT_EQ(Read(3), 5);
    EXPECT_EQ(Text(5), "hello");
    EXPECT_EQ(driver->Take(), "") << "read from the cache";
}

TEST_F(PageIo, EmptyPacketWriteCachesAZeroLengthEntry) {
    driver->queue(kWrite, 0);
    EXPECT_EQ(Write(3, ""), BR_OK);
    // An entry of length 0 is a valid hit and differs from an absent one, which would give -1. The
    // read below returns 0 from it without a packet call.
    EXPECT_EQ(CachedFlags(3), 0);
    EXPECT_EQ(Read(3), 0);
    EXPECT_EQ(driver->Take(), "Write(3,0);");
}

TEST_F(PageIo, FailedDeviceWriteDropsTheCachedPacket) {
    Packet(3, "old");
    EXPECT_EQ(Read(3), 3);
    // The queued failure keeps the driver from storing "new", so the last read finds "old" again,
    // also 3 bytes long.
    driver->queue(kWrite, -7);  // e.g. the completion answer was lost
    EXPECT_EQ(Write(3, "new"), BR_PORT_NOT_READY);
    // After a failed write it is not known what the page holds, so neither the old nor the new
    // packet may stay cached.
    EXPECT_EQ(CachedFlags(3), -1);
    EXPECT_EQ(Read(3), 3);
    EXPECT_EQ(driver->Take(), "Read(3,29);Write(3,3,6E,65,77);Read(3,29);") << "the next read goes to the device";
}

TEST_F(PageIo, LongPacketWriteDropsTheCachedPagesItCovers) {
    Packet(3, "three");
    Packet(4, "four");
    Packet(5, "five");
    EXPECT_EQ(Read(3), 5);
    EXPECT_EQ(Read(4), 4);
    EXPECT_EQ(Read(5), 4);
    EXPECT_EQ(Write(3, std::string(30, 'L')), BR_OK) << "30 bytes run into page 4";
    // Page 3 is dropped as well: the long packet itself is not put in the cache.
    EXPECT_EQ(CachedFlags(3), -1);
    EXPECT_EQ(CachedFlags(4), -1);
    EXPECT_EQ(CachedFlags(5), 4) << "beyond the packet";
}

TEST_F(PageIo, WriteArgumentsOutOfRange) {
    EXPECT_EQ(Write(256, "a"), BR_NOT_FOUND);
    EXPECT_EQ(Write(-1, "a"), BR_NOT_FOUND);
    EXPECT_EQ(PageWrite(h, St(), buffer, 3, -1), BR_TOO_LARGE);
    // Null data with a length of 1 is answered like a null state.
    EXPECT_EQ(PageWrite(h, St(), nullptr, 3, 1), BR_NO_SESSION);
    // The log is empty because the arguments are refused before any packet call is made.
    EXPECT_EQ(driver->Take(), "");
}

// --- the program job's copy ----------------------------------------------------------------------

TEST_F(PageIo, WriteIntoAnOpenJobTouchesNoBus) {
    Packet(3, "device");
    // Gives the cache an entry that the job write has to drop. Otherwise the read after the job
    // could be answered from it without a packet call.
    EXPECT_EQ(Read(3), 6);  // cached
    OpenJob();
    EXPECT_EQ(Write(3, "job"), BR_OK);
    uint8_t *r = Record(3);
    EXPECT_EQ(r[jp::kStatus], jp::kNewPacket);
    EXPECT_EQ(r[jp::kLength], 3);
    EXPECT_EQ(std::memcmp(r + jp::kData, "job", 3), 0);
    EXPECT_EQ(CachedFlags(3), -1) << "the cached packet of that page is dropped";

    EXPECT_EQ(Read(3), 3);
    EXPECT_EQ(Text(3), "job");
    EXPECT_EQ(driver->Take(), "Read(3,29);") << "only the first read reached the device";

    // The job was never carried out, so the device still holds its own 6 bytes and the next read
    // has to fetch them.
    state[sb::kJobActive] = 0;  // after the job, reads see the device again
    EXPECT_EQ(Read(3), 6);
    EXPECT_EQ(driver->Take(), "Read(3,29);");
}

TEST_F(PageIo, JobWriteReplacesTheRecordAndRefusesLongPackets) {
    OpenJob();
    JobPacket(4, jp::kChangedBytes | jp::kKeepFlag, "zzzzzz");
    EXPECT_EQ(Write(4, "ab"), BR_OK);
    // The status is replaced as a whole: the changed-bytes mark and the keep flag are both gone.
    EXPECT_EQ(Record(4)[jp::kStatus], jp::kNewPacket);
    EXPECT_EQ(Record(4)[jp::kLength], 2);

    const std::string thirty(30, 'x');
    EXPECT_EQ(Write(4, thirty), BR_TOO_LARGE);
    EXPECT_EQ(Record(4)[jp::kLength], 2) << "the record is left as it was";
    // The third byte still comes from the first packet, since writing "ab" copied two bytes and
    // the refused packet copied none.
    EXPECT_EQ(Record(4)[jp::kData + 2], 'z');
    // 29 bytes is the longest packet a job record takes.
    EXPECT_EQ(Write(4, std::string(29, 'y')), BR_OK);
    EXPECT_EQ(driver->Take(), "");
}

// Status 1 (a new packet) and 4 (a packet written in place: an add-only page
// completed by its termination) are the page's content in the job.
TEST_F(PageIo, JobCopyServesOnlyDataReadsOfPacketRecords) {
    const uint8_t status[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    driver->set_status(3, status);
    Packet(3, "device");
    OpenJob();
    // Both values have to match exactly; the loop further down shows that kNewPacket with the keep
    // flag added is not served from the job.
    for (uint8_t status_byte : {jp::kNewPacket, jp::kWrittenInPlace}) {
        SCOPED_TRACE(int(status_byte));
        JobPacket(3, status_byte, "job");
        EXPECT_EQ(Read(3), 3);
        EXPECT_EQ(Text(3), "job");
        EXPECT_EQ(driver->Take(), "");
    }
    EXPECT_EQ(Read(3, kSpaceStatus), 8) << "status memory never uses the job copy";
    EXPECT_EQ(driver->Take(), "Extended(3,1);");

    for (uint8_t status_byte : {uint8_t(jp::kNewPacket | jp::kKeepFlag), jp::kChangedBytes, jp::kRedirect}) {
        SCOPED_TRACE(int(status_byte));
        // Without this the first pass would leave the device packet in the cache, and the later
        // passes would log no read.
        PageCacheReset();
        // Only the status changes; the record still holds "job", so a length of 6 proves that the
        // packet came from the device.
        Record(3)[jp::kStatus] = status_byte;
        EXPECT_EQ(Read(3), 6);
        EXPECT_EQ(driver->Take(), "Read(3,29);");
    }
}

TEST_F(PageIo, JobCopyFollowsARedirectionIntoTheJob) {
    driver->set_redirect(5, 9, -1);
    OpenJob();
    JobPacket(9, jp::kNewPacket, "nine");
    uint8_t page = 5;
    // The job is consulted again for the target of a redirection. The driver's page 9 is empty, so
    // "nine" can only come from the job record.
    EXPECT_EQ(PageRead(h, St(), buffer, kSpaceData, &page), 4);
    EXPECT_EQ(page, 9);
    EXPECT_EQ(Text(4), "nine");
}

TEST_F(PageIo, DamagedJobRecordLengthIsRefused) {
    OpenJob();
    JobPacket(3, jp::kNewPacket, "abc");
    // One more than the 29 bytes a packet can have. The length is checked before the copy, so the
    // buffer keeps its fill pattern.
    Record(3)[jp::kLength] = 30;
    EXPECT_EQ(Read(3), BR_BAD_STRUCTURE);
    EXPECT_EQ(buffer[0], 0xCC);
}

TEST_F(PageIo, RawReadReturnsAnyJobRecordAsAPageImage) {
    OpenJob();
    for (uint8_t status_byte : {jp::kNewPacket, jp::kChangedBytes, jp::kKeepFlag}) {
        SCOPED_TRACE(int(status_byte));
        uint8_t *r = Record(8);
        r[jp::kStatus] = status_byte;
        // The record length has no effect on the image: the result is 32, and byte 0 reads 0xFF,
        // not 9.
        r[jp::kLength] = 9;
        for (int k = 0; k < jp::kDataSize; ++k) r[jp::kData + k] = uint8_t(0x40 + k);
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(PageReadRaw(h, St(), buffer, 8), 32);
        EXPECT_EQ(buffer[0], 0xFF);
        // Record data byte 0 is page byte 1, so page byte k holds 0x40 + k - 1, from 0x40 at byte
        // 1 to 0x5C at byte 29.
        for (int k = 1; k <= 29; ++k) EXPECT_EQ(buffer[k], 0x40 + k - 1) << k;
        EXPECT_EQ(buffer[30], 0xFF);
        EXPECT_EQ(buffer[31], 0xFF);
        EXPECT_EQ(buffer[32], 0) << "only bytes 0-31 are filled";
    }
    EXPECT_EQ(driver->Take(), "");
    // Taking the page out of the job sends the same call to the device again.
    Record(8)[jp::kStatus] = jp::kNotInJob;
    EXPECT_EQ(PageReadRaw(h, St(), buffer, 8), 32);
    EXPECT_EQ(driver->Take(), "Extended(8,0);");
}

// --- JobPutByte --------------------------------------------------------------------------------

TEST_F(PageIo, PutByteNeedsAnOpenJob) {
    EXPECT_EQ(JobPutByte(h, St(), 3, 1, 0, 0), BR_NO_JOB);
    EXPECT_EQ(driver->Take(), "");
}

TEST_F(PageIo, PutByteReadsThePageOnceAndKeepsEarlierChanges) {
    uint8_t image[33];
    for (int i = 0; i < 33; ++i) image[i] = uint8_t(0xA0 + i);
    // A value with bits in both halves, so that the AND with 0xF0 further down gives a result
    // different from either operand.
    image[5] = 0x3C;
    driver->set_raw(7, image);
    OpenJob();
    uint8_t *r = Record(7);
    r[jp::kLength] = 0x11;
    std::memset(r + jp::kChanged, 0xFF, jp::kChangedSize);  // stale bits are cleared on entry

    EXPECT_EQ(JobPutByte(h, St(), 7, 2, 0x99, 0), BR_OK);
    EXPECT_EQ(r[jp::kStatus], jp::kChangedBytes);
    EXPECT_EQ(r[jp::kLength], 0x11) << "page byte 0 keeps what the record held";
    // Page byte 0 is not copied into the record, so its data starts with page byte 1, which is
    // 0xA0 + 1.
    EXPECT_EQ(r[jp::kData + 0], 0xA1);
    EXPECT_EQ(r[1 + 2], 0x99);
    EXPECT_EQ(r[jp::kData + 28], image[29]);
    // Offset n is marked at bit n % 8 of byte n / 8. Offset 2 gives 0x04, and offset 5 later adds
    // 0x20 to make 0x24.
    EXPECT_EQ(r[jp::kChanged], 0x04);
    EXPECT_EQ(r[jp::kChanged + 1], 0);

    // The last argument selects how the value is applied: 0 stores it, 1 ANDs it with the byte
    // already in the record.
    EXPECT_EQ(JobPutByte(h, St(), 7, 5, 0xF0, 1), BR_OK);
    EXPECT_EQ(r[1 + 5], 0x30) << "0x3C AND 0xF0";
    EXPECT_EQ(JobPutByte(h, St(), 7, 29, 0x12, 0), BR_OK);
    EXPECT_EQ(r[1 + 29], 0x12);
    EXPECT_EQ(r[jp::kChanged], 0x24);
    EXPECT_EQ(r[jp::kChanged + 3], 0x20) << "offset 29: bit 5 of the fourth byte";
    EXPECT_EQ(driver->Take(), "Extended(7,0);") << "the page was read once";
}

TEST_F(PageIo, PutByteOnAPageAlreadyInTheJob) {
    OpenJob();
    struct Case {
        uint8_t before, after;
    };
    // A new packet turns into changed bytes and loses its keep flag, while a page written in place
    // and one that already has changed bytes keep their status as it is.
    for (Case c : {Case{jp::kNewPacket, jp::kChangedBytes}, Case{jp::kNewPacket | jp::kKeepFlag, jp::kChangedBytes},
                   Case{jp::kWrittenInPlace, jp::kWrittenInPlace},
                   Case{jp::kChangedBytes | jp::kKeepFlag, jp::kChangedBytes | jp::kKeepFlag}}) {
        SCOPED_TRACE(int(c.before));
        JobPacket(4, c.before, "abc");
        EXPECT_EQ(JobPutByte(h, St(), 4, 2, 0x0F, 3), BR_OK);
        EXPECT_EQ(Record(4)[jp::kStatus], c.after);
        // Offset 2 is the second packet byte, because offset 0 is the length. Operation 3 also
        // ANDs: 0x62 AND 0x0F is 0x02.
        EXPECT_EQ(Record(4)[1 + 2], 'b' & 0x0F);
    }
    EXPECT_EQ(driver->Take(), "");
}

TEST_F(PageIo, PutByteImageReadFailure) {
    OpenJob();
    struct Case {
        std::vector<int> answers;
        int calls;
        int16_t result;
    };
    // -4 is tried up to four times and -7 is not repeated. An answer of 8 is no full page image,
    // so it fails although it is positive.
    for (const Case &c : {Case{{-4, -4, -4, -4}, 4, BR_PORT_NOT_READY}, Case{{-7}, 1, BR_PORT_NOT_READY},
                          Case{{-4, 32}, 2, BR_OK}, Case{{8}, 1, BR_PORT_NOT_READY}}) {
        driver->reset();
        // The case that succeeds leaves the page in the job, and the next case would then read no
        // image at all.
        Record(7)[jp::kStatus] = jp::kNotInJob;
        for (int a : c.answers) driver->queue(kExtended, a);
        EXPECT_EQ(JobPutByte(h, St(), 7, 1, 0, 0), c.result);
        EXPECT_EQ(driver->calls(kExtended), c.calls);
        EXPECT_EQ(Record(7)[jp::kStatus], c.result == BR_OK ? jp::kChangedBytes : jp::kNotInJob);
    }
}

TEST_F(PageIo, PutByteWritesNothingOutsideThePacketBytes) {
    OpenJob();
    // The whole state is compared afterwards, so a refused call may not touch a status or a
    // changed bit either.
    std::vector<uint8_t> before = state;
    // Offsets 1 to 29 are the packet bytes. 0 is the length byte, and 30 and -1 lie just outside.
    EXPECT_EQ(JobPutByte(h, St(), 7, 0, 0, 0), BR_NOT_ALLOWED);
    EXPECT_EQ(JobPutByte(h, St(), 7, 30, 0, 0), BR_NOT_ALLOWED);
    EXPECT_EQ(JobPutByte(h, St(), 7, -1, 0, 0), BR_NOT_ALLOWED);
    EXPECT_EQ(JobPutByte(h, St(), 256, 1, 0, 0), BR_NOT_FOUND);
    EXPECT_EQ(JobPutByte(h, St(), -1, 1, 0, 0), BR_NOT_FOUND);
    EXPECT_EQ(state, before);
    EXPECT_EQ(driver->Take(), "");
}

}  // namespace
