// The library frame through its exports: loading, the driver slot and its
// substitutes, session start, the state buffer, settings, CRC, the family
// table and block transfer. Test sub-drivers record what reaches them.
#include "brellin.h"
#include "recording_driver.h"
#include "test_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace brellin_test;

namespace {

// The tests call the library's exports and check two things: the returned code, and the text log
// in which a recording sub-driver notes the calls that reached it. A global environment writes the
// TYPEn settings before the first test, and each setting names the sub-driver file for port type
// n. A loaded type stays loaded for the rest of the process, so tests about loading need types
// that nothing else has started. Values set in a sub-driver also outlive the test, which is why
// tests that change them call Healthy afterwards.
constexpr int kMinimal = 9;     // sub-driver with the required entries only
constexpr int kFull = 10;       // sub-driver with optional entries too
constexpr int kNoAdapter = 11;  // sub-driver lacking VXGetAdapterSpec
constexpr int kLate = 12;       // named only after a first failed load
constexpr int kNever = 14;      // never has a sub-driver

const char *const kFullFile = BRELLIN_TEST_LIB("rec_full");
const char *const kMinFile = BRELLIN_TEST_LIB("rec_min");
const char *const kNoAdapterFile = BRELLIN_TEST_LIB("rec_noadapter");

// The driver object is built at the first call, which the environment makes in its SetUp, and then
// lives until the process ends.
RecordingDriver &Full() {
    static RecordingDriver driver(kFullFile);
    return driver;
}
RecordingDriver &Minimal() {
    static RecordingDriver driver(kMinFile);
    return driver;
}

class FrameEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ClearSettings();
        SetSetting(Side::kUser, "TYPE9", kMinFile);
        SetSetting(Side::kUser, "TYPE10", kFullFile);
        SetSetting(Side::kUser, "TYPE11", kNoAdapterFile);
        SetSetting(Side::kUser, "TYPE3", kMinFile);
        // No test runs without the test sides of both sub-drivers.
        ASSERT_NE(Full().lib, nullptr) << kFullFile;
        ASSERT_NE(Minimal().lib, nullptr) << kMinFile;
    }
    void TearDown() override { ClearSettings(); }
};
// The variable exists so that registration runs during static initialisation, before the tests are
// started. GoogleTest takes ownership of the environment and deletes it.
const auto *const g_environment = ::testing::AddGlobalTestEnvironment(new FrameEnvironment);

// Packs a handle the way the library reads it: port number in bits 0-3, port type in bits 4-7,
// session above them. Type 14, number 2 and session 1 give 0x1E2. No session is started, so such a
// handle can name a type that has no driver.
int32_t HandleOf(int type, int number, int session = 1) { return (session << 8) | (type << 4) | number; }

// The log is emptied after the start, so a test sees only the calls it causes itself.
int32_t StartFull(int number = 0) {
    int32_t h = VXExtendedStartSession(int16_t(number), kFull, nullptr);
    EXPECT_GT(h, 0);
    Full().clear();
    return h;
}

// --- substitutes and handles -------------------------------------------------------

TEST(Dispatch, PortTypeWithoutDriverGetsEachExportsSubstitute) {
    // No session can be started on this type, so the handle is made by hand. The calls run while
    // the table below is being built, and the loop afterwards only compares their results.
    const int32_t h = HandleOf(kNever, 2);
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    uint8_t bytes[4] = {0};
    struct Case {
        const char *name;
        int result;
        int expected;
    } cases[] = {
        {"VXSetup", VXSetup(h), -201},
        {"VXTouchByte", VXTouchByte(h, 0xFF), -201},
        {"VXTouchReset", VXTouchReset(h), -201},
        {"VXTouchBit", VXTouchBit(h, 1), -201},
        {"VXClose", VXClose(h), -201},
        {"VXProgramPulse", VXProgramPulse(h), -3},
        {"VXPortSetup", VXPortSetup(h), -201},
        {"VXLine", VXLine(h, 0), -3},
        {"VXMoxenCom", VXMoxenCom(h, 1, 0), -3},
        {"VXMoxenLevel", VXMoxenLevel(h, 0, 1, 0), -3},
        {"VXEndSession", VXEndSession(h), -201},
        {"VXValidSession", VXValidSession(h), -201},
        {"VXBlockStream", VXBlockStream(h, bytes, 4), -3},
        {"VXBlockIO", VXBlockIO(h, bytes, 4), -201},
        {"VXGetAdapterSpec", VXGetAdapterSpec(h, bytes), -201},
        {"VXAccess", VXAccess(h, state.data()), -201},
        {"VXReadPacket", VXReadPacket(h, state.data(), 0, bytes, 4), -201},
        {"VXNext", VXNext(h, state.data()), -201},
        {"VXSearch", VXSearch(h, state.data(), 1, 1, 0xF0), -201},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

TEST(Dispatch, FirstOnUnloadedPortTypeStillPreparesTheStateBuffer) {
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    // The buffer is initialised and the port's pair claimed before the missing driver is noticed,
    // so the error code does not mean an untouched buffer.
    EXPECT_EQ(VXFirst(HandleOf(kNever, 7), state.data()), -201);
    EXPECT_EQ(state[2], 0xA5);
    EXPECT_EQ(state[3], 0x5A);
    EXPECT_EQ(state[4], kNever);
    EXPECT_EQ(state[5], 7);
}

TEST(Dispatch, SessionStartWithoutDriver) {
    // The short form packs type and number into one argument, here 0xE1, and reports a missing
    // driver as -1, while the extended form gives -201.
    EXPECT_EQ(VXStartSession(int16_t((kNever << 4) | 1)), -1);
    EXPECT_EQ(VXExtendedStartSession(1, kNever, nullptr), -201);
    char text[64];
    EXPECT_EQ(VXGetTypeVersion(kNever, text), -201);
}

// --- loading ---------------------------------------------------------------------------

TEST(Loading, TypeVersionLoadsTheDriverBeforeAnySession) {
    char text[64] = {0};
    // No other test in this file starts type 3, so the load has to come from this call. The 7 is
    // the sub-driver's own VXGetVersion result, passed through.
    EXPECT_EQ(VXGetTypeVersion(3, text), 7);  // port type 3's setting names the minimal driver
    EXPECT_STREQ(text, "recording sub-driver 1.0");
}

TEST(Loading, RequiredEntriesOnlyGetFallbacksAndEmptyOptionalEntries) {
    int32_t h = VXStartSession(int16_t((kMinimal << 4) | 5));
    ASSERT_EQ(h & 0xFF, (kMinimal << 4) | 5);
    EXPECT_EQ(Minimal().Take(), "Start(5,9,null);");  // no VXMoxenCom to reset the speed with
    EXPECT_EQ(VXProgramPulse(h), -3);
    EXPECT_EQ(VXLine(h, 1), -3);
    EXPECT_EQ(VXMoxenCom(h, 1, 0), -3);
    EXPECT_EQ(VXMoxenLevel(h, 0, 1, 0), -3);
    EXPECT_EQ(Minimal().Take(), "");
    // Block transfer is the library's own, over the driver's primitives.
    uint8_t bytes[2] = {0xCC, 0xFF};
    EXPECT_EQ(VXBlockIO(h, bytes, 2), 2);
    // VXBlockIO resets the bus first, and only then come the session check, the port check and the
    // bytes. The result is the number of bytes moved.
    EXPECT_EQ(Minimal().Take(), "Reset;Valid;PortSetup;Byte(CC);Byte(FF);");
    EXPECT_EQ(VXSetup(h), 1);
    EXPECT_EQ(Minimal().Take(), "Setup(" + std::to_string(h) + ");");
}

TEST(Loading, DriverLackingAdapterSpecIsRefusedAndReleased) {
    EXPECT_EQ(VXStartSession(int16_t(kNoAdapter << 4)), -1);
    EXPECT_EQ(VXExtendedStartSession(0, kNoAdapter, nullptr), -201);
    // Refusing the driver must also release its file, or a rejected library would stay in the
    // process.
    EXPECT_FALSE(IsLoaded(kNoAdapterFile));
}

TEST(Loading, FailedLoadIsRetriedAtTheNextStartAndALoadedTypeStaysLoaded) {
    // TYPE12 is not set yet, so this start fails. The failure must not be remembered, because the
    // same type has to load once the setting names a file. Another test that loaded type 12
    // earlier would spoil this step.
    EXPECT_EQ(VXStartSession(int16_t(kLate << 4)), -1);
    SetSetting(Side::kUser, "TYPE12", kFullFile);
    int32_t h = VXStartSession(int16_t(kLate << 4));
    EXPECT_EQ(h & 0xFF, kLate << 4);
    // The setting now names a file that cannot be loaded, yet the next start succeeds, because a
    // loaded type does not go back to its setting.
    SetSetting(Side::kUser, "TYPE12", "no-such-driver");
    EXPECT_GT(VXExtendedStartSession(1, kLate, nullptr), 0);
}

TEST(Loading, SubDriverExportWinsOverTheFallback) {
    int32_t h = StartFull();
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    // 42 is the answer of the sub-driver's own VXAccess. The log holds no reset or byte either, so
    // the library's version did not run beside it.
    EXPECT_EQ(VXAccess(h, state.data()), 42);
    EXPECT_EQ(Full().Take(), "OwnAccess;");
}

// --- session start and speed ------------------------------------------------------------

TEST(Session, StartResetsTheSpeedUnlessTheOptionBitSaysNot) {
    Full().Healthy();
    VXExtendedStartSession(2, kFull, nullptr);
    EXPECT_EQ(Full().Take(), "Start(2,10,null);Com(0,0);");
    // Bit 2 of the first option byte suppresses the speed reset. 0x0B sets bits 0, 1 and 3 but not
    // bit 2, which shows that the other low bits have no such effect.
    uint8_t skip[4] = {0x04, 0, 0, 0}, keep[4] = {0x0B, 0, 0, 0};
    VXExtendedStartSession(2, kFull, skip);
    EXPECT_EQ(Full().Take(), "Start(2,10,opt);");
    VXExtendedStartSession(2, kFull, keep);
    EXPECT_EQ(Full().Take(), "Start(2,10,opt);Com(0,0);");
    // The low byte of 0x1A3 is 0xA3, so the type is 10 and the number 3. The 1 above it is
    // ignored.
    VXStartSession(int16_t(0x1A3));  // only the low byte's bits 4-7 name the type
    EXPECT_EQ(Full().Take(), "Start(3,10,null);Com(0,0);");
}

TEST(Session, SpeedResetFollowsThePortTypeOfTheReturnedHandle) {
    Full().Healthy();
    // The start goes to type 10 but answers with a handle of type 14. The speed reset looks at the
    // returned handle, finds no driver there and sends nothing, so no Com entry follows.
    Full().set_start_result(HandleOf(kNever, 1));  // a handle of a type without driver
    EXPECT_EQ(VXExtendedStartSession(1, kFull, nullptr), HandleOf(kNever, 1));
    EXPECT_EQ(Full().Take(), "Start(1,10,null);");
    Full().set_start_result(-17);  // a failure code is not tested either: its type bits name 14
    EXPECT_EQ(VXStartSession(int16_t(kFull << 4)), -17);
    // Without this the forced -17 would be the answer to each later start on this sub-driver.
    Full().Healthy();
}

TEST(Session, PreparedSearchSetsNormalSpeedWhenAutoOverdriveIsOn) {
    int32_t h = StartFull();
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    EXPECT_EQ(VXFirst(h, state.data()), 1);
    EXPECT_EQ(Full().Take(), "OwnFirst;");
    // The flag can be set only after the first VXFirst, which initialised the buffer and gave this
    // port pair 0. Set earlier, it would have been cleared. Record 0 begins at byte 36, and the
    // flag is its byte 13.
    state[36 + 13] = 1;  // auto-overdrive flag of port record 0
    Full().set_speed(1);
    EXPECT_EQ(VXFirst(h, state.data()), 1);
    // Com(1,0) asks for the speed and gets 1, so Com(0,0) sets it back to normal before the
    // search. The sub-driver then holds speed 0, so the second search below asks but has nothing
    // to change.
    EXPECT_EQ(Full().Take(), "Com(1,0);Com(0,0);OwnFirst;");
    EXPECT_EQ(VXFirst(h, state.data()), 1);
    EXPECT_EQ(Full().Take(), "Com(1,0);OwnFirst;");
}

// --- state buffer ------------------------------------------------------------------------

TEST(StateBuffer, FirstCallInitialisesAndClaimsPairZero) {
    int32_t h = StartFull(3);
    // The nonzero fill tells cleared bytes from untouched ones.
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0x77);
    state[2] = 0;  // no magic
    VXFirst(h, state.data());
    EXPECT_EQ(state[0], 0);
    EXPECT_EQ(state[1], 0);
    EXPECT_EQ(state[2], 0xA5);
    EXPECT_EQ(state[3], 0x5A);
    EXPECT_EQ(state[4], kFull);
    EXPECT_EQ(state[5], 3);
    // Bytes 6-35 are pairs 1 to 15, and 0xFF marks them as free. The port records after them start
    // at zero.
    for (int i = 6; i < 36; ++i) EXPECT_EQ(state[i], 0xFF) << i;
    for (int i = 36; i < 2500; ++i) ASSERT_EQ(state[i], 0) << i;
    // Initialisation stops at byte 2500, and what the caller has beyond it is kept.
    for (int i = 2500; i < BRELLIN_STATE_SIZE; ++i) ASSERT_EQ(state[i], 0x77) << i;
}

TEST(StateBuffer, BufferWithMagicIsNotCleared) {
    int32_t h = StartFull(3);
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0x33);
    state[2] = 0xA5;
    state[3] = 0x5A;
    // As pair 0 already names port 3 of type 10, the call has no pair to claim, and a changed byte
    // could only come from clearing the buffer.
    state[4] = kFull;  // pair 0 names this port
    state[5] = 3;
    VXFirst(h, state.data());
    for (int i = 6; i < 2500; ++i) ASSERT_EQ(state[i], 0x33) << i;
}

TEST(StateBuffer, SixteenPortsFillThePairsAndASeventeenthGetsNoRecord) {
    // Started only to have type 10 loaded and the log empty. The searches below use handmade
    // handles, whose session bits play no part in choosing a pair.
    StartFull();
    std::vector<uint8_t> state(BRELLIN_STATE_SIZE, 0);
    for (int n = 0; n < 16; ++n) EXPECT_EQ(VXFirst(HandleOf(kFull, n, 9), state.data()), 1);
    // Same type and number, other session bits: the same record.
    EXPECT_EQ(VXFirst(HandleOf(kFull, 4, 77), state.data()), 1);
    std::vector<uint8_t> before = state;
    Full().clear();
    EXPECT_EQ(VXFirst(HandleOf(kMinimal, 0), state.data()), -201);
    // The whole buffer is compared, so a full table neither gives up an old pair for the newcomer
    // nor changes any other byte.
    EXPECT_EQ(state, before);
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(state[4 + 2 * n], kFull);
        EXPECT_EQ(state[5 + 2 * n], n);
    }
}

// --- block transfer -------------------------------------------------------------------------

class BlockTransfer : public ::testing::Test {
protected:
    int32_t h = 0;
    // Healthy comes after the start because it also empties the log, and the tests expect to find
    // no Start entry there.
    void SetUp() override {
        h = VXExtendedStartSession(0, kMinimal, nullptr);
        Minimal().Healthy();
    }
    void TearDown() override { Minimal().Healthy(); }
};

TEST_F(BlockTransfer, LengthLimitIs1024ForBoth) {
    std::vector<uint8_t> bytes(1025, 0xFF);
    EXPECT_EQ(VXBlockStream(h, bytes.data(), 1025), -8);
    EXPECT_EQ(VXBlockIO(h, bytes.data(), 1025), -8);
    // The length is checked before anything else. An oversized block causes no reset and not even
    // a session check.
    EXPECT_EQ(Minimal().Take(), "");
    EXPECT_EQ(VXBlockStream(h, bytes.data(), 1024), 1024);
    EXPECT_EQ(VXBlockIO(h, bytes.data(), 1024), 1024);
}

TEST_F(BlockTransfer, BytesAreReplacedByWhatWasReadBack) {
    // Each answer is the byte sent, XORed with 0x0F, so 0x55 comes back as 0x5A. The caller's
    // buffer is overwritten in place and does not keep what was sent.
    Minimal().set_echo_xor(0x0F);
    uint8_t bytes[3] = {0x55, 0x00, 0xF0};
    EXPECT_EQ(VXBlockStream(h, bytes, 3), 3);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[1], 0x0F);
    EXPECT_EQ(bytes[2], 0xFF);
}

// With a length of 0 the result depends on the reset alone. Resets 1 and 2 go on to the stream
// part and give its count of 0. 0 and 3 become -7, 4 becomes -1, and a negative result is passed
// through. After a failed reset nothing more is called.
TEST_F(BlockTransfer, ResetResultsMapToCodes) {
    struct Case {
        int reset, expected;
        const char *log;
    } cases[] = {
        {1, 0, "Reset;Valid;PortSetup;"},
        {2, 0, "Reset;Valid;PortSetup;"},
        {0, -7, "Reset;"},
        {3, -7, "Reset;"},
        {4, -1, "Reset;"},
        {-5, -5, "Reset;"},
    };
    uint8_t byte = 0xFF;
    for (const Case &c : cases) {
        Minimal().set_reset(c.reset);
        Minimal().clear();
        EXPECT_EQ(VXBlockIO(h, &byte, 0), c.expected) << "reset " << c.reset;
        EXPECT_EQ(Minimal().Take(), c.log) << "reset " << c.reset;
    }
}

TEST_F(BlockTransfer, StreamChecksSessionAndPortFirst) {
    uint8_t bytes[2] = {1, 2};
    // A negative length passes both checks and comes back unchanged, with no byte sent.
    EXPECT_EQ(VXBlockStream(h, bytes, -5), -5);
    EXPECT_EQ(Minimal().Take(), "Valid;PortSetup;");
    Minimal().set_valid(0);
    EXPECT_EQ(VXBlockStream(h, bytes, 2), -200);
    Minimal().set_valid(1);
    Minimal().set_port_ready(0);
    EXPECT_EQ(VXBlockStream(h, bytes, 2), -1);
    // The log was last taken before both failing calls, so this one look covers the bad session
    // and the port that is not ready.
    EXPECT_EQ(Minimal().Take().find("Byte"), std::string::npos);
}

// --- CRC ---------------------------------------------------------------------------------------

TEST(Crc, KnownVectors) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const uint8_t abc[] = {'a', 'b', 'c'};
    const uint8_t one = 1, two = 2, ff = 0xFF;
    struct Case {
        int16_t length;
        const uint8_t *data;
        uint16_t seed;
        int16_t type;
        int32_t expected;
    } cases[] = {
        {9, digits, 0, 0, 0xA1},     {9, digits, 0, 1, 0xBB3D}, {3, abc, 0, 1, 0x9738},
        {1, &one, 0, 0, 0x5E},       {1, &two, 0, 0, 0xBC},     {1, &ff, 0, 0, 0x35},
        {0, abc, 0x1234, 0, 0x34},   {0, abc, 0x1234, 1, 0x1234}, {-3, abc, 0x1234, 1, 0x1234},
        {3, abc, 0, 2, -13},         {3, abc, 0, -1, -13},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VXCRC(c.length, c.data, c.seed, c.type), c.expected) << c.length << "/" << c.type;
}

TEST(Crc, RomNumberWithItsCrcGivesZeroAndPacketResidueIsB001) {
    uint8_t rom[8] = {0x0C, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0};
    rom[7] = uint8_t(VXCRC(7, rom, 0, 0));
    EXPECT_EQ(VXCRC(8, rom, 0, 0), 0);
    for (uint16_t seed : {0, 7, 0x1234, 0xFFFF}) {
        uint8_t block[6] = {3, 'a', 'b', 'c', 0, 0};
        // The CRC is stored inverted and low byte first. Running the CRC on over those two bytes
        // then leaves 0xB001 whatever the seed or data, so a reader can check a packet without
        // splitting the CRC off. Swapping the bytes would break this.
        uint16_t crc = uint16_t(~VXCRC(4, block, seed, 1));
        block[4] = uint8_t(crc);
        block[5] = uint8_t(crc >> 8);
        EXPECT_EQ(VXCRC(6, block, seed, 1), 0xB001) << seed;
    }
}

// --- family table and version --------------------------------------------------------------

class Family : public ::testing::Test {
protected:
    int32_t h = 0;
    std::vector<uint8_t> state = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);
    void SetUp() override { h = StartFull(); }
    void UseFamily(uint8_t family, int rom_result = 1) {
        uint8_t rom[8] = {family, 1, 2, 3, 4, 5, 6, 7};
        Full().set_rom(rom, rom_result);
    }
};

TEST_F(Family, SpecificationRecords) {
    struct Case {
        uint8_t family;
        int16_t pages, page_length, status_pages, marker, overdrive, type;
    } cases[] = {
        {0x8C, 256, 32, 0, 0, 1, 1},  // bit 7 ignored: the record of 0C
        {0x09, 4, 32, 1, 8, 1, 2},    {0x01, 0, 0, 0, 0, 1, 0},   {0x1F, 0, 32, 0, 0, 0, 0},
        {0x0B, 64, 32, 40, 8, 1, 3},  {0x0F, 256, 32, 64, 8, 1, 3}, {0x13, 16, 32, 34, 8, 0, 3},
        {0x12, 4, 32, 1, 8, 0, 4},    {0x20, 3, 8, 0, 0, 1, 9},   {0x14, 1, 32, 0, 0, 0, 5},
        {0x21, 16, 32, 0, 0, 1, 8},   {0x18, 16, 32, 0, 0, 1, 10},
    };
    for (const Case &c : cases) {
        UseFamily(c.family);
        VXFamilySpec record;
        // The fill shows which bytes the call writes, since a field it leaves alone still reads
        // 0xEE.
        std::memset(&record, 0xEE, sizeof record);
        ASSERT_EQ(VXGetFamilySpec(h, state.data(), &record), 1) << int(c.family);
        EXPECT_EQ(record.data_pages, c.pages) << int(c.family);
        EXPECT_EQ(record.page_length, c.page_length) << int(c.family);
        EXPECT_EQ(record.status_pages, c.status_pages) << int(c.family);
        EXPECT_EQ(record.eprom_marker, c.marker) << int(c.family);
        EXPECT_EQ(record.overdrive, c.overdrive) << int(c.family);
        EXPECT_EQ(record.memory_type, c.type) << int(c.family);
        EXPECT_EQ(record.reserved[0], 0xEE) << "bytes 12-63 are not written";
        EXPECT_GT(std::strlen(record.description), 0u);
        EXPECT_LT(std::strlen(record.description), 50u);
    }
}

TEST_F(Family, EveryDefinedFamilyHasADescriptionAndUnknownOnesGiveMinus2) {
    const uint8_t defined[] = {0x01, 0x02, 0x04, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0F, 0x10, 0x11, 0x12,
                               0x13, 0x14, 0x15, 0x16, 0x18, 0x1A, 0x1C, 0x1D, 0x1F, 0x20, 0x21, 0x23, 0x40};
    int known = 0;
    for (int family = 0; family < 128; ++family) {
        UseFamily(uint8_t(family));
        VXFamilySpec record;
        int16_t r = VXGetFamilySpec(h, state.data(), &record);
        // Each entry is one byte, so sizeof gives the number of families as well as the length to
        // search.
        bool is_defined = std::memchr(defined, family, sizeof defined) != nullptr;
        EXPECT_EQ(r, is_defined ? 1 : -2) << family;
        uint8_t out[6] = {0};
        EXPECT_EQ(GetFamilySpec(h, state.data(), out), is_defined ? 1 : -2) << family;
        if (r == 1) {
            ++known;
            EXPECT_GT(std::strlen(record.description), 0u) << family;
        }
    }
    // The count fails if the list above holds a family twice, which the search alone would not
    // notice.
    EXPECT_EQ(known, int(sizeof defined));
}

TEST_F(Family, GetFamilySpecFillsOut1To5Only) {
    UseFamily(0x0B);
    uint8_t out[6] = {0x99, 0, 0, 0, 0, 0};
    ASSERT_EQ(GetFamilySpec(h, state.data(), out), 1);
    // Element 0 keeps the caller's 0x99. The page counts are given as the highest page number, so
    // 64 data pages become 63 and 40 status pages become 39.
    const uint8_t expected[6] = {0x99, 63, 3, 8, 39, 1};
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
}

TEST_F(Family, UnreadableRomNumberAndBadSession) {
    UseFamily(0x0C, 0);  // VXRom answers 0
    uint8_t out[6] = {0};
    EXPECT_EQ(GetFamilySpec(h, state.data(), out), 0);
    VXFamilySpec record;
    std::memset(&record, 0xEE, sizeof record);
    // The two calls differ when no ROM number can be read. GetFamilySpec answers 0, while this one
    // answers 1 and leaves the record as it was, so a result of 1 does not prove that the record
    // was filled.
    EXPECT_EQ(VXGetFamilySpec(h, state.data(), &record), 1);
    EXPECT_EQ(record.data_pages, int16_t(0xEEEE));
    Full().set_valid(0);
    EXPECT_EQ(GetFamilySpec(h, state.data(), out), -200);
    EXPECT_EQ(VXGetFamilySpec(h, state.data(), &record), -200);
    Full().Healthy();
}

TEST(Version, LibraryVersionText) {
    // The 8 extra bytes are a guard. The x just past the documented size must survive, so the text
    // and its terminator fit within that size.
    char text[BRELLIN_VERSION_TEXT_SIZE + 8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Get_Version(text), 1);
    EXPECT_STREQ(text, "FF Brellin64 V4.03Beta 2/18/10 (Brellin64.DLL)");
    EXPECT_EQ(text[BRELLIN_VERSION_TEXT_SIZE], 'x');
}

// Every failure code of the header has a text of its own; success and
// codes the header does not define have the general ones.
TEST(StatusText, EveryCodeHasItsOwnText) {
    const int16_t codes[] = {BR_NONE,          BR_PORT_NOT_READY, BR_NO_DEVICE,   BR_BAD_STRUCTURE, BR_TOO_LARGE,
                             BR_NO_HANDLE,     BR_NOT_FOUND,      BR_EXISTS,      BR_NOT_IN_USE,    BR_NO_ROM,
                             BR_NO_SPACE,      BR_WRITE_FAILED,   BR_READ_HANDLE, BR_NOT_ALLOWED,   BR_BAD_NAME,
                             BR_READ_ONLY,     BR_BAD_HANDLE,     BR_DRIVER,      BR_BAD_PATH,      BR_DIR_NOT_EMPTY,
                             BR_TOO_DEEP,      BR_NO_JOB,         BR_JOB_FAILED,  BR_NOT_EPROM,     BR_NOT_ADD_FILE,
                             BR_NO_SESSION,    BR_NO_DRIVER};
    std::set<std::string> texts;
    for (int16_t code : codes) {
        std::string text = BrellinStatusText(code);
        EXPECT_NE(text, "unexpected result") << code;
        EXPECT_NE(text, "success") << code;
        // insert reports false when the text is already in the set, so two codes sharing a text
        // are caught here.
        EXPECT_TRUE(texts.insert(text).second) << code << " shares its text: " << text;
    }
    EXPECT_STREQ(BrellinStatusText(BR_EXISTS), "already exists");
    for (int16_t code : {int16_t(BR_OK), int16_t(BR_FILE_LISTED), int16_t(508)})
        EXPECT_STREQ(BrellinStatusText(code), "success") << code;
    // -199 and -202 lie directly beside the defined -200 and -201, and -32768 is the lowest value
    // the type can hold.
    for (int16_t code : {int16_t(-25), int16_t(-199), int16_t(-202), int16_t(-32768)})
        EXPECT_STREQ(BrellinStatusText(code), "unexpected result") << code;
}

// --- settings ------------------------------------------------------------------------------------

class DefaultPort : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    // Both sides are cleared because a read copies machine values to the user side, where they
    // would otherwise answer for the next test or table row.
    static void Clear() {
        for (Side side : {Side::kUser, Side::kMachine}) {
            DeleteSetting(side, "DefaultPortNum");
            DeleteSetting(side, "DefaultPortType");
        }
    }
};

// Number and type must both end up in 1 to 15, or the result is -2. Leading blanks and a plus sign
// are accepted, text after the digits is ignored, and text without digits counts as 0. Both
// outputs are written even on failure. 65537 is refused although its 16-bit output is 1, so the
// range is checked before the value is narrowed.
TEST_F(DefaultPort, TableOfTexts) {
    struct Case {
        const char *number;  // nullptr: not set
        const char *type;
        int16_t result, out_number, out_type;
    } cases[] = {
        {nullptr, nullptr, -2, 0, 0}, {"3", nullptr, -2, 3, 0}, {"0", "1", -2, 0, 1},   {"2", "5", 1, 2, 5},
        {"abc", "3", -2, 0, 3},       {" 7", "+3", 1, 7, 3},    {"15", "15", 1, 15, 15}, {"16", "1", -2, 16, 1},
        {"-1", "2", -2, -1, 2},       {"4x", "6 ", 1, 4, 6},    {"65537", "1", -2, 1, 1},
    };
    for (const Case &c : cases) {
        Clear();
        if (c.number) SetSetting(Side::kUser, "DefaultPortNum", c.number);
        if (c.type) SetSetting(Side::kUser, "DefaultPortType", c.type);
        int16_t number = 99, type = 99;
        EXPECT_EQ(VXReadDefaultPort(&number, &type), c.result) << (c.number ? c.number : "-");
        EXPECT_EQ(number, c.out_number) << (c.number ? c.number : "-");
        EXPECT_EQ(type, c.out_type) << (c.number ? c.number : "-");
    }
}

TEST_F(DefaultPort, MachineValueIsCopiedToTheUserAndThenShadowsIt) {
    SetSetting(Side::kMachine, "DefaultPortNum", "4");
    SetSetting(Side::kMachine, "DefaultPortType", "2");
    int16_t number = 0, type = 0;
    EXPECT_EQ(VXReadDefaultPort(&number, &type), 1);
    EXPECT_EQ(number, 4);
    std::string copy;
    ASSERT_TRUE(ReadUserSetting("DefaultPortNum", &copy));
    EXPECT_EQ(copy, "4");
    // From here on the machine side has no number and a different type, yet 4 and 2 are still
    // returned, because the copies made by the first read win.
    DeleteSetting(Side::kMachine, "DefaultPortNum");
    SetSetting(Side::kMachine, "DefaultPortType", "9");
    EXPECT_EQ(VXReadDefaultPort(&number, &type), 1);
    EXPECT_EQ(number, 4);
    EXPECT_EQ(type, 2);
}

TEST_F(DefaultPort, UserValueTooLongForTheBufferCountsAsMissing) {
    // 127 characters are the most a user value may have. The longer one is not cut short but
    // skipped, so the number comes from the machine side as 5, while the type is still read as 3.
    SetSetting(Side::kUser, "DefaultPortNum", "2" + std::string(127, 'x'));  // 128 characters
    SetSetting(Side::kUser, "DefaultPortType", "3" + std::string(126, 'x'));  // 127 characters fit
    SetSetting(Side::kMachine, "DefaultPortNum", "5");
    int16_t number = 0, type = 0;
    EXPECT_EQ(VXReadDefaultPort(&number, &type), 1);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(type, 3);
}

TEST(Settings, FreshProfileGetsTheUserKeyChainOnFirstRead) {
    ClearSettings();
    int16_t number, type;
    // The read fails for want of values but creates the user key all the same.
    EXPECT_EQ(VXReadDefaultPort(&number, &type), -2);
    EXPECT_TRUE(UserKeyExists());
    // Restore the driver names of this suite.
    SetSetting(Side::kUser, "TYPE9", kMinFile);
    // ClearSettings also removed the names the environment sets once per run. A type first loaded
    // after this test, as in a shuffled run, would find no driver without these lines.
    SetSetting(Side::kUser, "TYPE10", kFullFile);
    SetSetting(Side::kUser, "TYPE11", kNoAdapterFile);
    SetSetting(Side::kUser, "TYPE3", kMinFile);
}

}  // namespace
