// The simulated bus driven through its sub-driver entries by a master that
// makes the library's checks: ROM layer, every memory type's transactions,
// EPROM programming rules, faults, counters and the transaction log.
#include "master.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace mxtest;

namespace {

// A session handle carries both values: the port in bits 0 to 3 and the type in bits 4 to 7, so
// type 1 on port 2 ends in 0x12.
constexpr int kType = 1;
constexpr int kPort = 2;

// Each test starts from a freshly reset port with one open session, whose handle lives in m.h.
// Several tests call MxSimReset again inside a loop and go on using m.h, so they rely on a reset
// clearing the devices without ending the session.
class Sim : public ::testing::Test {
protected:
    Master m;
    void SetUp() override {
        ASSERT_EQ(MxSimReset(kType, kPort), MXSIM_OK);
        m.h = VXExtendedStartSession(kPort, kType, nullptr);
        ASSERT_GT(m.h, 0);
    }
    void TearDown() override { VXEndSession(m.h); }

    // Uses EXPECT because gtest's ASSERT macros return without a value and so need a void
    // function. If adding fails, the index stays -1 and the test carries on with whatever ROM
    // comes back.
    Rom Add(int family, uint64_t serial, int *index = nullptr) {
        int i = -1;
        EXPECT_EQ(MxSimAddFamily(kType, kPort, family, serial, &i), MXSIM_OK);
        if (index) *index = i;
        Rom rom{};
        MxSimGetRom(kType, kPort, i, rom.data());
        return rom;
    }
    // Looks up a device by its simulator index instead of its ROM, so a test can compare what a
    // bus transaction claimed with what the memory really holds. A read shorter than asked for
    // fails the test.
    Bytes Mem(int index, int space, int address, int length) {
        Bytes b(size_t(length), 0);
        EXPECT_EQ(MxSimReadMem(kType, kPort, index, space, address, b.data(), length), length);
        return b;
    }
    // A failed ASSERT here returns from this helper alone; the calling test is marked failed but
    // keeps running.
    void Put(int index, int space, int address, const Bytes &b) {
        ASSERT_EQ(MxSimWriteMem(kType, kPort, index, space, address, b.data(), int(b.size())), int(b.size()));
    }
    // Sums the slots of both speeds. Tests take the difference around one transaction to learn its
    // length, then use that length to place a fault in an identical second one.
    uint64_t Slots() {
        MxSimCounters c;
        MxSimGetCounters(kType, kPort, &c);
        return c.slots[0] + c.slots[1];
    }
    // The value after says how many events pass unharmed before the fault strikes, and count how
    // many it then hits; 0 strikes the next one. The event is a slot, a reset, a copy or a pulse,
    // depending on the kind.
    void Fault(int kind, int64_t after, int count = 1, int arg = 0) {
        ASSERT_EQ(MxSimFault(kType, kPort, kind, int32_t(after), count, 0, arg), MXSIM_OK);
    }
};

// The step of 37 is odd, so no value repeats within 256 bytes and a shifted or misplaced byte
// shows up. Seed 3 gives 3, 40, 77 and so on, wrapping modulo 256.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + 37 * i);
    return b;
}

// ------------------------------------------------------- sub-driver frame --

TEST_F(Sim, HandlesNamePortAndSessionAndEndOnce) {
    int32_t other = VXExtendedStartSession(9, 5, nullptr);
    ASSERT_GT(other, 0);
    EXPECT_EQ(m.h & 15, kPort);
    EXPECT_EQ((m.h >> 4) & 15, kType);
    EXPECT_EQ(other & 15, 9);
    EXPECT_EQ((other >> 4) & 15, 5);
    // The bits above the low byte tell sessions apart, which is why flipping bit 8 below yields a
    // handle that still names port 9 and type 5 but is not valid.
    EXPECT_NE(m.h >> 8, other >> 8);
    EXPECT_EQ(VXValidSession(other), 1);
    EXPECT_EQ(VXPortSetup(other), 1);
    EXPECT_EQ(VXValidSession(other ^ 0x100), 0);
    EXPECT_EQ(VXEndSession(other), 1);
    EXPECT_EQ(VXValidSession(other), 0);
    EXPECT_EQ(VXEndSession(other), 0);
    // A dead handle must give a negative result, because 0 from a reset would read as a bus with
    // no device on it.
    EXPECT_LT(VXTouchReset(other), 0);
    // Ports have to fit the handle's four bits: 16 would spill into the type field.
    EXPECT_LT(VXExtendedStartSession(16, 1, nullptr), 0);
    EXPECT_LT(VXExtendedStartSession(0, -1, nullptr), 0);
}

TEST_F(Sim, SpeedAndTextEntriesKeepTheirContract) {
    // With a second argument of 1 the call just reports the speed; with 0 it sets the speed from
    // the third argument and returns the result. Speed 1 is overdrive.
    EXPECT_EQ(VXMoxenCom(m.h, 1, 0), 0);
    EXPECT_EQ(VXMoxenCom(m.h, 0, 1), 1);
    EXPECT_EQ(VXMoxenCom(m.h, 1, 0), 1);
    EXPECT_EQ(MxSimGetSpeed(kType, kPort), 1);
    VXMoxenCom(m.h, 0, 0);
    EXPECT_EQ(VXMoxenCom(m.h, 1, 0), 0);
    char text[64] = {0};
    EXPECT_EQ(VXGetVersion(text), 1);
    EXPECT_GT(strlen(text), 0u);
    char description[64] = {0};
    EXPECT_EQ(VXGetAdapterSpec(m.h, description), 1);
    EXPECT_GT(strlen(description), 0u);
}

// Needs no session, so it stands outside the fixture. It loads the built library by name and looks
// up its exports, so the loader must be able to find the library at run time.
TEST(SimExports, BusPrimitivesOnlyNoNetworkOrMemoryEntries) {
#if defined(_WIN32)
    HMODULE lib = LoadLibraryA("vxsim64.dll");
    auto find = [&](const char *n) { return (void *)GetProcAddress(lib, n); };
#else
    void *lib = dlopen("libvxsim.so", RTLD_NOW);
    auto find = [&](const char *n) { return dlsym(lib, n); };
#endif
    // Stopping here matters: glibc takes a null handle as RTLD_DEFAULT, so after a failed load
    // dlsym would search the whole process and could find these names elsewhere.
    ASSERT_NE(lib, nullptr);
    for (const char *n : {"VXSetup", "VXTouchByte", "VXTouchReset", "VXTouchBit", "VXClose", "VXExtendedStartSession",
                          "VXEndSession", "VXValidSession", "VXGetVersion", "VXPortSetup", "VXGetAdapterSpec",
                          "VXProgramPulse", "VXMoxenCom", "VXMoxenLevel", "MxSimReset"})
        EXPECT_NE(find(n), nullptr) << n;
    for (const char *n : {"VXFirst", "VXNext", "VXSearch", "VXAccess", "VXOverAccess", "VXRom", "VXBlockIO",
                          "VXBlockStream", "VXReadPacket", "VXWritePacket", "VXExtendedReadPage", "VXProgramByte",
                          "VXProgramBlock", "VXLine", "VXDisconnect"})
        EXPECT_EQ(find(n), nullptr) << n;
}

// -------------------------------------------------------------- ROM layer --

TEST_F(Sim, SearchFindsEveryDeviceOnceAndAlarmSearchOnlyFlagged) {
    // The fixed seed gives the same 40 serial numbers on each run, so a failing search can be
    // repeated.
    std::mt19937_64 rng(12345);
    std::set<Rom> added, alarmed;
    const int families[] = {0x0C, 0x1C, 0x9C, 0x09, 0x01, 0x0C};
    for (int i = 0; i < 40; i++) {
        int index;
        // The mask keeps 48 bits, the width of a ROM's serial number between the family byte and
        // the CRC byte.
        Rom r = Add(families[i % 6], rng() & 0xFFFFFFFFFFFFull, &index);
        added.insert(r);
        // Flags i = 3, 10, 17, 24, 31 and 38, six of the 40 devices.
        if (i % 7 == 3) {
            MxSimSetAlarm(kType, kPort, index, 1);
            alarmed.insert(r);
        }
    }
    std::vector<Rom> found = m.Search(0xF0);
    // The sizes are compared as well as the sets, because a set would hide a device that the
    // search returned twice.
    EXPECT_EQ(found.size(), added.size());
    EXPECT_EQ(std::set<Rom>(found.begin(), found.end()), added);
    std::vector<Rom> alarms = m.Search(0xEC);
    EXPECT_EQ(std::set<Rom>(alarms.begin(), alarms.end()), alarmed);
    EXPECT_EQ(alarms.size(), alarmed.size());
}

TEST_F(Sim, ReadRomIsTheWiredAndOfAllAnsweringDevices) {
    Rom a = Add(0x0C, 0x0000A5F00F11);
    // Reads 64 bits either one by one or with the first four bytes as whole byte calls. Both ways
    // must give the same ROM, which shows that a byte call moves the device on by exactly eight
    // slots.
    auto read_rom = [&](bool bitwise) {
        EXPECT_EQ(m.Reset(), 1);
        m.Byte(0x33);
        Rom r{};
        for (int i = 0; i < 64; i++) {
            int bit = bitwise || i >= 32 ? VXTouchBit(m.h, 1) : -1;
            if (bit < 0) {  // first half as bytes, rest as bits: one slot model
                // Writing 0xFF leaves the line free in all eight slots, so each 0 that comes back
                // was pulled low by a device. The 7 added below, plus the loop's own step, moves i
                // on by a whole byte.
                r[size_t(i / 8)] = m.Byte(0xFF);
                i += 7;
                continue;
            }
            r[size_t(i / 8)] |= uint8_t(bit << (i % 8));
        }
        return r;
    };
    EXPECT_EQ(read_rom(false), a);
    EXPECT_EQ(read_rom(true), a);
    Rom b = Add(0x23, 0x00005A0FF022);
    Rom both;
    // A low bit from either device wins. The family bytes, for example, combine as 0x0C & 0x23 =
    // 0x00.
    for (int i = 0; i < 8; i++) both[size_t(i)] = a[size_t(i)] & b[size_t(i)];
    EXPECT_EQ(read_rom(false), both);
}

TEST_F(Sim, MatchSelectsOneDeviceSkipSelectsAll) {
    int ia, ib;
    Rom a = Add(0x0C, 1, &ia), b = Add(0x0C, 2, &ib);
    Put(ia, MXSIM_SPACE_DATA, 0, {0x0F, 0xF0});
    Put(ib, MXSIM_SPACE_DATA, 0, {0x3C, 0x3C});
    Bytes out;
    ASSERT_EQ(m.ReadMemory(a, 1, 0, 2, out), kOk);
    EXPECT_EQ(out, Bytes({0x0F, 0xF0}));
    ASSERT_EQ(m.ReadMemory(b, 1, 0, 2, out), kOk);
    EXPECT_EQ(out, Bytes({0x3C, 0x3C}));
    // Skip ROM, read memory, address 0, then two bytes to read. Both devices drive the line
    // together, so the result is 0x0F & 0x3C = 0x0C and 0xF0 & 0x3C = 0x30.
    Bytes v{0xCC, 0xF0, 0x00, 0x00, 0xFF, 0xFF};
    ASSERT_TRUE(m.BlockIO(v));
    EXPECT_EQ(Bytes(v.begin() + 4, v.end()), Bytes({0x0C, 0x30}));
    // Changing one serial bit gives a ROM that neither device has. Both still answer the reset, so
    // the master sees presence and the read ends in kOk although nobody was selected.
    Rom wrong = a;
    wrong[3] ^= 0x10;
    ASSERT_EQ(m.ReadMemory(wrong, 1, 0, 2, out), kOk);  // nobody answers: the line stays high
    EXPECT_EQ(out, Bytes({0xFF, 0xFF}));
}

TEST_F(Sim, OverdriveMatchOnlyForCapableFamiliesUntilANormalReset) {
    struct Case {
        int family;
        bool capable;
    } cases[] = {{0x0C, true}, {0x23, true}, {0x06, false}, {0x12, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        // Clears the previous case's device. The read-ROM command below works only with a single
        // device on the bus, since several would answer at once.
        MxSimReset(kType, kPort);
        Rom r = Add(c.family, 0x777);
        ASSERT_EQ(m.Reset(), 1);
        EXPECT_EQ(m.Byte(0x69), 0x69);
        // The command byte goes out at normal speed and the ROM that follows at overdrive, so the
        // switch has to come between the two.
        EXPECT_EQ(VXMoxenCom(m.h, 0, 1), 1);
        // Stream puts the bytes it reads back into the buffer it is given, so it gets a copy and r
        // stays intact for the comparisons.
        Bytes v(r.begin(), r.end());
        m.Stream(v);
        // the device now answers only at overdrive
        Bytes q{0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // BlockIO starts with a reset, here at overdrive speed. A device that cannot follow the
        // overdrive match does not answer it, so presence alone separates the two kinds.
        bool present = m.BlockIO(q);
        EXPECT_EQ(present, c.capable);
        if (c.capable) {
            EXPECT_EQ(Bytes(q.begin() + 1, q.end()), Bytes(r.begin(), r.end()));
        }
        VXMoxenCom(m.h, 0, 0);
        Bytes n{0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        ASSERT_TRUE(m.BlockIO(n));  // a normal reset brings everyone back
        EXPECT_EQ(Bytes(n.begin() + 1, n.end()), Bytes(r.begin(), r.end()));
    }
}

TEST_F(Sim, OverdriveMatchLeavesOnlyTheMatchingDeviceAtOverdrive) {
    Rom a = Add(0x0C, 0xA), b = Add(0x23, 0xB);
    for (const Rom &r : {a, b}) {
        // The previous pass left one device at overdrive. A reset at normal speed brings both
        // back, so that both hear the next match command.
        VXMoxenCom(m.h, 0, 0);
        ASSERT_EQ(m.Reset(), 1);
        m.Byte(0x69);
        VXMoxenCom(m.h, 0, 1);
        Bytes v(r.begin(), r.end());
        m.Stream(v);
        Bytes q{0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        ASSERT_TRUE(m.BlockIO(q));
        EXPECT_EQ(Bytes(q.begin() + 1, q.end()), Bytes(r.begin(), r.end()));  // it answers alone
    }
}

TEST_F(Sim, ResetReportsPresenceAndCountedResetFaults) {
    EXPECT_EQ(m.Reset(), 0);
    Add(0x01, 5);
    // Both faults are armed together and count the same resets. The first lets one pass and hides
    // presence on the 2nd and 3rd; the second lets four pass and makes the 5th and 6th return 3.
    // The 7th is normal again.
    Fault(MXSIM_FAULT_NO_PRESENCE, 1, 2);
    Fault(MXSIM_FAULT_RESET_RETRY, 4, 2);
    std::vector<int> got;
    for (int i = 0; i < 7; i++) got.push_back(m.Reset());
    EXPECT_EQ(got, std::vector<int>({1, 0, 0, 1, 3, 3, 1}));
    EXPECT_EQ(MxSimFaultsPending(kType, kPort), 0);
}

// --------------------------------------------------- scratchpad devices --

struct PadCase {
    int family, type, page, n;
};
const PadCase kPads[] = {{0x0C, 1, 200, 3}, {0x06, 1, 15, 32}, {0x14, 5, 0, 10}, {0x1D, 6, 7, 5},
                         {0x23, 7, 3, 3},   {0x21, 8, 15, 32}, {0x18, 10, 2, 7}};

TEST_F(Sim, ScratchpadWriteAndCopyPassMasterChecksAndCommit) {
    for (const PadCase &c : kPads) {
        SCOPED_TRACE(c.family);
        MxSimReset(kType, kPort);
        int idx;
        Rom r = Add(c.family, 0x4242, &idx);
        Bytes data = Pattern(size_t(c.n), uint8_t(c.family));
        ASSERT_EQ(m.WriteScratchpad(r, c.type, c.page, data), kOk);
        ASSERT_EQ(m.CopyScratchpad(r, c.type, c.page, c.n), kOk);
        Bytes page = Mem(idx, MXSIM_SPACE_DATA, c.page * 32, 32);
        EXPECT_EQ(Bytes(page.begin(), page.begin() + c.n), data);
        // types 7, 8, 10 fill and copy the whole scratchpad
        if (c.type >= 7) {
            // The bytes past n come out as 0xFF. With n = 32 both sides are empty and the check
            // passes trivially.
            EXPECT_EQ(Bytes(page.begin() + c.n, page.end()), Bytes(size_t(32 - c.n), 0xFF));
        }
        Bytes read;
        ASSERT_EQ(m.ReadMemory(r, c.type, c.page, 32, read), kOk);
        EXPECT_EQ(read, page);
    }
}

TEST_F(Sim, FaultedScratchpadTransactionsFailTheMasterChecks) {
    for (const PadCase &c : kPads) {
        SCOPED_TRACE(c.family);
        MxSimReset(kType, kPort);
        int idx;
        Rom r = Add(c.family, 0x4343, &idx);
        // Taken before anything is written, so that each refused copy below can be shown to have
        // left the page untouched.
        Bytes before = Mem(idx, MXSIM_SPACE_DATA, c.page * 32, 32);
        Bytes data = Pattern(size_t(c.n), 0x11);
        // a bit read wrongly in the last slot of the scratchpad check
        uint64_t s0 = Slots();
        // This first, good write is there to be measured. If it takes N slots, a fault that lets N
        // - 1 pass hits the last slot of the identical write after it.
        ASSERT_EQ(m.WriteScratchpad(r, c.type, c.page, data), kOk);
        Fault(MXSIM_FAULT_FLIP_READ, int64_t(Slots() - s0 - 1));
        EXPECT_EQ(m.WriteScratchpad(r, c.type, c.page, data), c.type >= 7 ? kDevice : kEcho);
        // a copy that fails its completion answer commits nothing
        ASSERT_EQ(m.WriteScratchpad(r, c.type, c.page, data), kOk);
        Fault(MXSIM_FAULT_COPY_FAIL, 0);
        EXPECT_EQ(m.CopyScratchpad(r, c.type, c.page, c.n), kDevice);
        EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, c.page * 32, 32), before);
        // wrong authorisation (ending offset; type 5: its authorisation byte) commits nothing
        if (c.type == 1 || c.type == 6 || c.type == 5) {
            ASSERT_EQ(m.WriteScratchpad(r, c.type, c.page, data), kOk);
            // For types 1 and 6 the wrong value is the length, n + 1. For type 5 the length stays
            // right and the last argument, 0x5A, is what makes the copy fail.
            EXPECT_EQ(m.CopyScratchpad(r, c.type, c.page, c.type == 5 ? c.n : c.n + 1, true, 0x5A), kDevice);
            EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, c.page * 32, 32), before);
        }
        // types 5 and 7 copy only while the line is held
        if (c.type == 5 || c.type == 7) {
            ASSERT_EQ(m.WriteScratchpad(r, c.type, c.page, data), kOk);
            EXPECT_EQ(m.CopyScratchpad(r, c.type, c.page, c.n, false), kDevice);
            EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, c.page * 32, 32), before);
        }
        // a write-protected page refuses the copy
        ASSERT_EQ(MxSimLockPage(kType, kPort, idx, c.page, MXSIM_LOCK_PAGE), MXSIM_OK);
        ASSERT_EQ(m.WriteScratchpad(r, c.type, c.page, data), kOk);
        EXPECT_EQ(m.CopyScratchpad(r, c.type, c.page, c.n), kDevice);
        EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, c.page * 32, 32), before);
    }
}

// A hold whose length the master tells lasts exactly that long, for the
// bus time and for the shortest hold a held copy needs; the bus sees the
// same transactions as with a hold the host's clock measures.
TEST_F(Sim, ToldHoldLastsWhatWasToldAndCrossesNothing) {
    // One hold may be told in several pieces, which add up: 2 ms and 3 ms reach the 5000 us
    // minimum, while 4 ms alone falls short. A single 0 is a told hold of no length, unlike an
    // empty list, which means measured.
    struct Case {
        std::vector<uint32_t> told_ms;  // empty: measured
        uint32_t hold_min_us;
        bool copies;
    } cases[] = {{{}, 0, true}, {{4}, 5000, false}, {{5}, 5000, true}, {{2, 3}, 5000, true},
                 {{0}, 5000, false}, {{60}, 5000, true}};
    for (int type : {5, 7}) {
        // Filled by the first case and compared with by the later ones, so the measured case has
        // to stay first in the table.
        std::string measured_log;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", " << c.told_ms.size() << " pieces told");
            ASSERT_EQ(MxSimReset(kType, kPort), MXSIM_OK);
            // The current timing is read first so that setting it back changes nothing but the
            // minimum hold.
            MxSimTiming t;
            ASSERT_EQ(MxSimGetTiming(kType, kPort, &t), MXSIM_OK);
            t.hold_min_us = c.hold_min_us;
            ASSERT_EQ(MxSimSetTiming(kType, kPort, &t), MXSIM_OK);
            int idx;
            Rom r = Add(type == 5 ? 0x14 : 0x23, 0x4444, &idx);
            Bytes blank = Mem(idx, MXSIM_SPACE_DATA, 0, 10);
            Bytes data = Pattern(10, 0x21);
            ASSERT_EQ(m.WriteScratchpad(r, type, 0, data), kOk);
            // Cleared after the scratchpad write, so that the counters and the log cover the copy
            // alone.
            MxSimResetCounters(kType, kPort);
            MxSimLogClear(kType, kPort);
            m.hold_told_ms = c.told_ms;
            int copied = m.CopyScratchpad(r, type, 0, 10);
            m.hold_told_ms.clear();
            EXPECT_EQ(copied, c.copies ? kOk : kDevice);
            EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 0, 10), c.copies ? data : blank);

            MxSimCounters n;
            ASSERT_EQ(MxSimGetCounters(kType, kPort, &n), MXSIM_OK);
            EXPECT_EQ(n.holds, 1u);
            // A measured hold depends on the host's clock, so an exact time can be expected just
            // for the told ones.
            if (!c.told_ms.empty()) {
                uint64_t told_us = 0;
                for (uint32_t ms : c.told_ms) told_us += uint64_t(ms) * 1000;
                EXPECT_EQ(n.hold_time_us, told_us);
            }
            EXPECT_EQ(n.total_time_us, n.time_us[0] + n.time_us[1] + n.pulse_time_us + n.hold_time_us);

            std::string logged;
            // Position 0 is the newest transaction, so counting down builds the text from oldest
            // to newest.
            for (int back = MxSimLogTransactions(kType, kPort) - 1; back >= 0; --back) {
                char text[512];
                MxSimLogText(kType, kPort, back, text, sizeof text);
                logged += std::string(text) + "\n";
            }
            EXPECT_NE(logged.find(" H L"), std::string::npos) << logged;
            if (c.told_ms.empty()) {
                measured_log = logged;
            } else if (c.copies) {
                // Cases whose copy fails are left out, since the device's completion answer is
                // then different and so is the log.
                EXPECT_EQ(logged, measured_log);
            }
        }
    }
    // Outside a hold nothing is told: no hold time, nothing logged.
    MxSimResetCounters(kType, kPort);
    MxSimLogClear(kType, kPort);
    EXPECT_EQ(MxSimHoldElapsed(kType, kPort, 5), 0);
    MxSimCounters n;
    ASSERT_EQ(MxSimGetCounters(kType, kPort, &n), MXSIM_OK);
    EXPECT_EQ(n.hold_time_us, 0u);
    EXPECT_EQ(n.total_time_us, 0u);
    EXPECT_EQ(MxSimLogTransactions(kType, kPort), 0);
    EXPECT_EQ(MxSimHoldElapsed(kType, 16, 5), MXSIM_E_ARG);
}

TEST_F(Sim, PreparationIsNeededBeforeAnAuthenticationDeviceCopies) {
    Rom r = Add(0x18, 0x99);
    Bytes data = Pattern(32, 3);
    ASSERT_EQ(m.WriteScratchpad(r, 10, 1, data), kOk);
    ASSERT_EQ(m.CopyScratchpad(r, 10, 1, 32), kOk);
    // The first preparation does not carry over to this second round: the write itself passes its
    // checks, yet the copy is refused.
    ASSERT_EQ(m.WriteScratchpad(r, 7, 1, data), kOk);  // the same write without the preparation
    EXPECT_EQ(m.CopyScratchpad(r, 10, 1, 32), kDevice);
}

TEST_F(Sim, CountedPagesReportTheirWriteCounterInTheExtendedRead) {
    int idx;
    Rom r = Add(0x1D, 0x1234, &idx);
    // Three rounds of write and copy on page 4 leave the last pattern, seed 2, in memory and bring
    // the page's counter to 3.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(m.WriteScratchpad(r, 6, 4, Pattern(8, uint8_t(i))), kOk);
        ASSERT_EQ(m.CopyScratchpad(r, 6, 4, 8), kOk);
    }
    Bytes out;
    // The 40 bytes are the page's 32 data bytes and 8 more: the counter in four bytes, lowest
    // first, then four zeros.
    ASSERT_EQ(m.ExtendedRead(r, 6, 4, false, out), 40);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Pattern(8, 2));
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes({3, 0, 0, 0, 0, 0, 0, 0}));
    // The counter space holds four bytes for each page, so page 4 starts at 16. Page 5, read next,
    // must still be at 0.
    EXPECT_EQ(Mem(idx, MXSIM_SPACE_COUNTER, 16, 4), Bytes({3, 0, 0, 0}));
    ASSERT_EQ(m.ExtendedRead(r, 6, 5, false, out), 40);
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(8, 0));
}

// ------------------------------------------------------ extended reads --

TEST_F(Sim, ExtendedReadsPassMasterChecksAndFailOnACorruptedBit) {
    // The count is what the extended read returns: 32 for a data page, 8 for a status page or a
    // type 9 page, and 40 where counter bytes follow the data.
    struct Case {
        int family, type, page;
        bool status;
        int count;
    } cases[] = {{0x09, 2, 3, false, 32}, {0x09, 2, 0, true, 8},    {0x0B, 3, 63, false, 32},
                 {0x0B, 3, 39, true, 8},  {0x12, 4, 2, false, 32},  {0x12, 4, 0, true, 8},
                 {0x1D, 6, 15, false, 40}, {0x18, 10, 5, false, 40}, {0x21, 8, 255, false, 32},
                 {0x20, 9, 2, false, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.family << " page " << c.page << " status " << c.status);
        MxSimReset(kType, kPort);
        int idx;
        Rom r = Add(c.family, 0x5151, &idx);
        int space = c.status ? MXSIM_SPACE_STATUS : MXSIM_SPACE_DATA;
        int unit = c.status || c.type == 9 ? 8 : 32;
        Bytes want = Pattern(size_t(unit), uint8_t(c.page));
        Put(idx, space, c.page * unit, want);
        Bytes out;
        uint64_t s0 = Slots();
        ASSERT_EQ(m.ExtendedRead(r, c.type, c.page, c.status, out), c.count);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + unit), want);
        if (!c.status && c.type <= 4) {
            // For these types the buffer holds one byte more than the returned count, the page's
            // redirection byte; 0 means the page is not redirected.
            EXPECT_EQ(out[32], 0);  // not redirected
        }
        // Lets all but the last slot of an identical read pass, so the flip lands at its end. For
        // type 10 it lands 16 slots, two bytes, earlier, on a bit that the master's check covers.
        Fault(MXSIM_FAULT_FLIP_READ, int64_t(Slots() - s0 - 1 - (c.type == 10 ? 16 : 0)));
        EXPECT_EQ(m.ExtendedRead(r, c.type, c.page, c.status, out), kDevice);
    }
}

TEST_F(Sim, RedirectionBytesShowInTheExtendedReadOfEpromKinds) {
    struct Case {
        int family, type, page, address;
    } cases[] = {{0x0B, 3, 9, 0x100 + 9}, {0x12, 4, 2, 1 + 2}};
    for (const Case &c : cases) {
        MxSimReset(kType, kPort);
        int idx;
        Rom r = Add(c.family, 0x66, &idx);
        // Status memory holds the page number inverted: ~6 is stored as 0xF9 and the extended read
        // gives back 6. Type 3 keeps these bytes from 0x100 on, type 4 from address 1 on.
        Put(idx, MXSIM_SPACE_STATUS, c.address, {uint8_t(~6)});
        Bytes out;
        ASSERT_EQ(m.ExtendedRead(r, c.type, c.page, false, out), 32);
        EXPECT_EQ(out[32], 6);
    }
}

TEST_F(Sim, ReadsStreamOnIntoTheFollowingPages) {
    int i1, i3;
    Rom nv = Add(0x0C, 1, &i1), ep = Add(0x0B, 2, &i3);
    // The 64 bytes fill pages 1 and 2, so one read that starts at page 1 has to run across the
    // page boundary.
    Put(i1, MXSIM_SPACE_DATA, 32, Pattern(64, 9));
    Bytes out;
    ASSERT_EQ(m.ReadMemory(nv, 1, 1, 64, out), kOk);
    EXPECT_EQ(out, Pattern(64, 9));
    // memory type 2: one CRC-8 after the address, then data to the end
    int i2;
    Rom e2 = Add(0x09, 3, &i2);
    Put(i2, MXSIM_SPACE_DATA, 16, Pattern(40, 5));
    uint64_t s0 = Slots();
    ASSERT_EQ(m.ReadMemory(e2, 2, 0, 128, out), kOk);
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 56), Pattern(40, 5));
    // The 9 bytes of the ROM match and the 3 of command and address take 96 slots. Letting 4 more
    // pass puts the flip on bit 4 of the byte that follows.
    Fault(MXSIM_FAULT_FLIP_READ, (9 + 3) * 8 + 4);  // inside the device's CRC-8
    EXPECT_EQ(m.ReadMemory(e2, 2, 0, 1, out), kDevice);
    // The two reads take 141 and 14 bytes, 1240 slots in all, so the master still reads the data
    // byte after a wrong CRC before it reports the failure.
    EXPECT_EQ(Slots() - s0, uint64_t(9 + 3 + 1 + 128 + 9 + 3 + 1 + 1) * 8);
    // memory type 3: the next page follows with its redirection byte and CRCs
    Put(i3, MXSIM_SPACE_DATA, 64, Pattern(32, 4));
    Put(i3, MXSIM_SPACE_STATUS, 0x102, {0xFD});
    Bytes first;
    // Leaves the device in the middle of its stream. A reset before the next call would end the
    // transaction, and the following page would not come.
    ASSERT_EQ(m.ExtendedRead(ep, 3, 1, false, first), 32);
    Bytes next(37, 0xFF);
    m.Stream(next);
    // 0xB001 is what a CRC-16 leaves after running over data followed by its own inverted CRC. The
    // 37 bytes are one redirection byte and its CRC, then 32 data bytes and theirs.
    EXPECT_EQ(Crc16Of(next, 0, 3), 0xB001);
    EXPECT_EQ(next[0], 0xFD);
    EXPECT_EQ(Crc16Of(next, 3, 37), 0xB001);
    EXPECT_EQ(Bytes(next.begin() + 3, next.begin() + 35), Pattern(32, 4));
}

// ------------------------------------------------------------- EPROM --

struct EpromCase {
    int family, type;
    uint16_t redirect;  // status address of page 2's redirection byte
};
const EpromCase kEproms[] = {{0x09, 2, 3}, {0x0B, 3, 0x102}, {0x12, 4, 3}};

TEST_F(Sim, EpromProgrammingClearsOnlyPulsedConfirmedBits) {
    for (const EpromCase &c : kEproms) {
        SCOPED_TRACE(c.family);
        MxSimReset(kType, kPort);
        int idx;
        Rom r = Add(c.family, 0x3131, &idx);
        // Passed by reference: the number of bits the master programs with one pulse. It shrinks
        // when bits fail to take, so 8 at the end shows that no pulse had to be repeated in
        // smaller groups.
        int bits = 8;
        ASSERT_EQ(m.ProgramByte(r, c.type, 0x5A, 0x21, false, bits, false, true), kOk);
        EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 0x21, 1)[0], 0x5A);
        // Programming can only turn ones into zeros, so 0x0F over 0x5A leaves 0x0A. The seventh
        // argument allows such a write over programmed bits; without it, 0xF0 below would need
        // zeros to become ones and gets -11.
        ASSERT_EQ(m.ProgramByte(r, c.type, 0x0F, 0x21, false, bits, true, true), kOk);
        EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 0x21, 1)[0], 0x0A);
        EXPECT_EQ(m.ProgramByte(r, c.type, 0xF0, 0x21, false, bits, false, true), -11);
        // a running write: the second byte only, CRC seeded with its address
        ASSERT_EQ(m.ProgramByte(r, c.type, 0x12, 0x40, false, bits, false, true), kOk);
        // The last argument, false, continues the transaction begun by the write to 0x40, so
        // nothing that resets the bus may come between these two calls.
        ASSERT_EQ(m.ProgramByte(r, c.type, 0x34, 0x41, false, bits, false, false), kOk);
        EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 0x40, 2), Bytes({0x12, 0x34}));
        // status memory through its own command
        ASSERT_EQ(m.ProgramByte(r, c.type, 0xFD, c.redirect, true, bits, false, true), kOk);
        EXPECT_EQ(Mem(idx, MXSIM_SPACE_STATUS, c.redirect, 1)[0], 0xFD);
        EXPECT_EQ(bits, 8);
        // no pulse, or a pulse before the CRC was read: nothing changes
        for (bool read_crc : {true, false}) {
            Bytes v = m.Match(r);
            v.insert(v.end(), {0x0F, 0x60, 0x00, 0x00});
            ASSERT_TRUE(m.BlockIO(v));
            if (read_crc) {
                // Type 2 answers with a one-byte CRC, types 3 and 4 with two bytes. The extra byte
                // read after it is where a programmed value would show.
                for (int i = 0; i < (c.type == 2 ? 1 : 2); i++) m.Byte(0xFF);
                m.Byte(0xFF);  // read-back without a pulse
            } else {
                VXProgramPulse(m.h);
            }
            EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 0x60, 1)[0], 0xFF);
        }
    }
}

TEST_F(Sim, EpromLockBitsStopProgrammingOfTheirPages) {
    for (const EpromCase &c : kEproms) {
        SCOPED_TRACE(c.family);
        MxSimReset(kType, kPort);
        int idx;
        Rom r = Add(c.family, 0x3232, &idx);
        int bits = 8;
        ASSERT_EQ(MxSimLockPage(kType, kPort, idx, 2, MXSIM_LOCK_PAGE), MXSIM_OK);
        // The device accepts the write but its locked page does not change, so the read-back
        // differs from the value sent and the master reports kEcho.
        EXPECT_EQ(m.ProgramByte(r, c.type, 0x00, 2 * 32 + 5, false, bits, false, true), kEcho);
        EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 2 * 32 + 5, 1)[0], 0xFF);
        // A failed write leaves the group size reduced, so it goes back to 8 before the next one.
        bits = 8;
        ASSERT_EQ(m.ProgramByte(r, c.type, 0x00, 3 * 32, false, bits, false, true), kOk);
        // a lock bit programmed over the bus locks too (stored inverted)
        uint16_t lock_at = 0;
        // Clears bit 3, which locks page 3: the value is 0xF7. Page 2's lock has already cleared
        // bit 2 of this byte, so the write must be allowed over programmed bits; the byte ends as
        // 0xF3.
        uint8_t lock_value = uint8_t(~(1 << 3));
        ASSERT_EQ(m.ProgramByte(r, c.type, lock_value, lock_at, true, bits, true, true), kOk);
        bits = 8;
        EXPECT_EQ(m.ProgramByte(r, c.type, 0x00, 3 * 32 + 1, false, bits, false, true), kEcho);
        if (c.type == 3) {  // redirection lock bits guard the redirection bytes
            ASSERT_EQ(MxSimLockPage(kType, kPort, idx, 5, MXSIM_LOCK_REDIRECTION), MXSIM_OK);
            bits = 8;
            EXPECT_EQ(m.ProgramByte(r, c.type, 0xF0, 0x105, true, bits, false, true), kEcho);
            bits = 8;
            EXPECT_EQ(m.ProgramByte(r, c.type, 0xF0, 0x106, true, bits, false, true), kOk);
        }
    }
}

TEST_F(Sim, WeakBitsNeedMorePulsesAndTheMasterHalvesItsGroups) {
    int idx;
    Rom r = Add(0x0B, 0x77, &idx);
    Fault(MXSIM_FAULT_WEAK_PULSE, 0, 2);
    int bits = 8;
    ASSERT_EQ(m.ProgramByte(r, 3, 0x00, 0x33, false, bits, false, true), kOk);
    EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 0x33, 1)[0], 0x00);
    // The weak pulses spoil the attempts with 8 and with 4 bits, so the master ends at 2 and needs
    // four pulses to cover the byte.
    EXPECT_EQ(bits, 2);
    MxSimCounters cn;
    MxSimGetCounters(kType, kPort, &cn);
    EXPECT_EQ(cn.pulses, 2u + 4u);  // two weak pulses, then four pairs of bits
}

// ------------------------------------------------------------ faults --

TEST_F(Sim, PowerCutLosesTheScratchpadButKeepsCommittedMemory) {
    int idx;
    Rom r = Add(0x0C, 0x88, &idx);
    ASSERT_EQ(m.WriteScratchpad(r, 1, 0, {1, 2, 3}), kOk);
    ASSERT_EQ(m.CopyScratchpad(r, 1, 0, 3), kOk);
    // Page 1 is written to the scratchpad but not copied, so the power cut finds one committed
    // page and one pending.
    ASSERT_EQ(m.WriteScratchpad(r, 1, 1, {4, 5}), kOk);
    Fault(MXSIM_FAULT_POWER_CUT, 0, 1, 2);  // off before the next slot, back at the 2nd reset
    m.Byte(0xFF);
    EXPECT_EQ(m.Reset(), 0);
    EXPECT_EQ(m.Reset(), 1);
    EXPECT_EQ(m.CopyScratchpad(r, 1, 1, 2), kDevice);
    EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 0, 3), Bytes({1, 2, 3}));
    EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 32, 2), Bytes({0xFF, 0xFF}));
    MxSimSetPower(kType, kPort, 0);
    EXPECT_EQ(m.Reset(), 0);
    MxSimSetPower(kType, kPort, 1);
    EXPECT_EQ(m.Reset(), 1);
}

TEST_F(Sim, DeviceLeavingTheBusAndMisheardBitsShowAsFailures) {
    int idx;
    Rom r = Add(0x09, 0x99, &idx);
    // The device leaves after three slots, in the middle of the byte sent next. The last argument
    // names the device by its index.
    Fault(MXSIM_FAULT_DEVICE_GONE, 3, 1, idx);
    m.Byte(0xFF);
    EXPECT_EQ(m.Reset(), 0);
    MxSimSetAttached(kType, kPort, idx, 1);
    EXPECT_EQ(m.Reset(), 1);
    // the device hears one data bit wrong: its CRC exposes it, nothing is programmed
    Fault(MXSIM_FAULT_FLIP_HEARD, 12 * 8 + 2);
    int bits = 8;
    EXPECT_EQ(m.ProgramByte(r, 2, 0x00, 0x10, false, bits, false, true), kDevice);
    EXPECT_EQ(Mem(idx, MXSIM_SPACE_DATA, 0x10, 1)[0], 0xFF);
}

// ------------------------------------------------- counters and the log --

TEST_F(Sim, CountersCountWhatCrossedTheBusAndItsTime) {
    // The case that is not custom checks the timing a reset port starts with, so it has to run
    // before the one that changes it.
    struct Case {
        bool custom;
        uint32_t slot0, slot1, reset0, reset1, pulse;
    } cases[] = {{false, 70, 10, 1000, 100, 500}, {true, 60, 8, 480, 48, 400}};
    Add(0x0C, 1);
    for (const Case &c : cases) {
        if (c.custom) {
            MxSimTiming t{{c.slot0, c.slot1}, {c.reset0, c.reset1}, c.pulse, 0};
            ASSERT_EQ(MxSimSetTiming(kType, kPort, &t), MXSIM_OK);
        }
        MxSimResetCounters(kType, kPort);
        m.Reset();
        m.Byte(0xCC);
        m.Byte(0xFF);
        m.Byte(0xFF);
        VXTouchBit(m.h, 1);
        VXTouchBit(m.h, 0);
        VXProgramPulse(m.h);
        VXMoxenLevel(m.h, 0, 1, 0);
        VXMoxenLevel(m.h, 0, 0, 0);
        VXMoxenCom(m.h, 0, 1);
        m.Reset();
        m.Byte(0xFF);
        VXMoxenCom(m.h, 0, 0);
        MxSimCounters n;
        ASSERT_EQ(MxSimGetCounters(kType, kPort, &n), MXSIM_OK);
        // Three bytes and two single bits at normal speed make 3 * 8 + 2 = 26 slots; the one byte
        // at overdrive makes 8.
        EXPECT_EQ(n.slots[0], 26u);
        EXPECT_EQ(n.slots[1], 8u);
        EXPECT_EQ(n.resets[0], 1u);
        EXPECT_EQ(n.resets[1], 1u);
        EXPECT_EQ(n.bytes[0], 3u);
        EXPECT_EQ(n.bytes[1], 1u);
        EXPECT_EQ(n.bits[0], 2u);
        EXPECT_EQ(n.pulses, 1u);
        EXPECT_EQ(n.holds, 1u);
        // With the default timing this is 26 * 70 + 1000 = 2820 us, and with the custom one 26 *
        // 60 + 480 = 2040 us.
        EXPECT_EQ(n.time_us[0], 26u * c.slot0 + c.reset0);
        EXPECT_EQ(n.time_us[1], 8u * c.slot1 + c.reset1);
        EXPECT_EQ(n.pulse_time_us, c.pulse);
        // The hold between the two level calls was not told a length, so its time is just checked
        // as part of the sum.
        EXPECT_EQ(n.total_time_us, n.time_us[0] + n.time_us[1] + n.pulse_time_us + n.hold_time_us);
    }
}

TEST_F(Sim, EntryCallsCountEachEntryOnItsOwnPort) {
    int32_t other = VXExtendedStartSession(kPort + 1, kType, nullptr);
    ASSERT_GT(other, 0);
    // Comes after both sessions were opened, so their start calls are no longer in the counts
    // checked below.
    ASSERT_EQ(MxSimResetCounters(kType, kPort), MXSIM_OK);
    VXValidSession(m.h);
    VXValidSession(m.h);
    VXPortSetup(m.h);  // answers like VXValidSession, counted as itself
    VXSetup(m.h);
    VXClose(m.h);
    m.Reset();
    m.Byte(0xCC);
    VXTouchBit(m.h, 1);
    VXProgramPulse(m.h);
    VXMoxenCom(m.h, 1, 0);
    VXMoxenLevel(m.h, 0, 0, 0);
    char text[64];
    VXGetAdapterSpec(m.h, text);
    VXValidSession(other);            // another port's
    // Keeps the port and type bits of m.h but names a session that was not opened, so the right
    // port in the low bits is not enough to be counted.
    VXValidSession(0x7FFFFF00 | m.h);  // no such session: no bus, not counted
    MxSimEntryCalls c;
    ASSERT_EQ(MxSimGetEntryCalls(kType, kPort, &c), MXSIM_OK);
    EXPECT_EQ(c.valid_session, 2u);
    EXPECT_EQ(c.port_setup, 1u);
    EXPECT_EQ(c.setup, 1u);
    EXPECT_EQ(c.close, 1u);
    EXPECT_EQ(c.touch_reset, 1u);
    EXPECT_EQ(c.touch_byte, 1u);
    EXPECT_EQ(c.touch_bit, 1u);
    EXPECT_EQ(c.program_pulse, 1u);
    EXPECT_EQ(c.moxen_com, 1u);
    EXPECT_EQ(c.moxen_level, 1u);
    EXPECT_EQ(c.adapter_spec, 1u);
    EXPECT_EQ(c.start_session, 0u) << "cleared with the counters";
    EXPECT_EQ(c.end_session, 0u);

    int32_t third = VXExtendedStartSession(kPort, kType, nullptr);
    VXEndSession(third);
    ASSERT_EQ(MxSimGetEntryCalls(kType, kPort, &c), MXSIM_OK);
    EXPECT_EQ(c.start_session, 1u);
    EXPECT_EQ(c.end_session, 1u);
    ASSERT_EQ(MxSimGetEntryCalls(kType, kPort + 1, &c), MXSIM_OK);
    EXPECT_EQ(c.valid_session, 1u);
    EXPECT_EQ(MxSimGetEntryCalls(kType, kPort, nullptr), MXSIM_E_ARG);
    MxSimResetCounters(kType, kPort);
    ASSERT_EQ(MxSimGetEntryCalls(kType, kPort, &c), MXSIM_OK);
    EXPECT_EQ(c.valid_session + c.touch_byte + c.start_session, 0u);
    // TearDown ends the session in m.h alone, so the one on the neighbouring port has to be ended
    // here.
    VXEndSession(other);
}

TEST_F(Sim, LogKeepsTheLastTransactionsBytes) {
    Rom r = Add(0x0C, 0x10);
    MxSimLogClear(kType, kPort);
    Bytes out;
    ASSERT_EQ(m.ReadMemory(r, 1, 0, 1, out), kOk);
    m.Reset();
    m.Byte(0xCC);
    VXTouchBit(m.h, 1);
    VXProgramPulse(m.h);
    EXPECT_EQ(MxSimLogTransactions(kType, kPort), 2);
    char text[256];
    MxSimLogText(kType, kPort, 0, text, sizeof text);
    // Each entry shows what was sent and what came back: a reset that found a device, the byte
    // 0xCC, a single 1 bit, then the program pulse.
    EXPECT_STREQ(text, "R1 CC/CC b1/1 P");
    MxSimLogEntry e[16];
    // The older of the two transactions: one reset, nine bytes of ROM match, three of command and
    // address and one of data, 14 entries in a buffer for 16. So entry 10 is the read command and
    // entry 13 the blank data byte.
    ASSERT_EQ(MxSimLogGet(kType, kPort, 1, e, 16), 1 + 9 + 3 + 1);
    EXPECT_EQ(e[0].kind, MXSIM_LOG_RESET);
    EXPECT_EQ(e[10].wrote, 0xF0);
    EXPECT_EQ(e[13].read, 0xFF);
}

}  // namespace
