// Device search through the exported functions on the simulated bus: each
// round finds every device once, the search state moves as callers rely on,
// and a pass that goes wrong on the bus fails cleanly.
#include "net_bus.h"

#include <algorithm>
#include <random>
#include <set>

using namespace brellin_test;

namespace {

// ROM numbers of several families with random serial numbers, all different.
// Families 0x1C and 0x9C keep their byte 1 out of the CRC.
std::vector<RomBytes> RandomRoms(int count, uint32_t seed) {
    static const uint8_t kFamilies[] = {0x01, 0x09, 0x0B, 0x0C, 0x10, 0x1C, 0x23, 0x8C, 0x9C};
    std::mt19937 random(seed);
    std::set<RomBytes> seen;
    std::vector<RomBytes> roms;
    while (int(roms.size()) < count) {
        RomBytes rom(8);
        rom[0] = kFamilies[random() % sizeof kFamilies];
        for (int i = 1; i < 7; ++i) rom[i] = uint8_t(random());
        rom = WithCrc(rom);
        if (seen.insert(rom).second) roms.push_back(rom);
    }
    return roms;
}

std::vector<RomBytes> Sorted(std::vector<RomBytes> roms) {
    std::sort(roms.begin(), roms.end());
    return roms;
}

VXSearchStateRecord StateOf(const RomBytes &rom, int ld, int lf, int last) {
    VXSearchStateRecord rec;
    std::memcpy(rec.rom, rom.data(), 8);
    rec.last_discrepancy = uint8_t(ld);
    rec.last_family_discrepancy = uint8_t(lf);
    rec.last_device = uint8_t(last);
    return rec;
}

void ExpectState(const VXSearchStateRecord &rec, int ld, int lf, int last) {
    EXPECT_EQ(rec.last_discrepancy, ld);
    EXPECT_EQ(rec.last_family_discrepancy, lf);
    EXPECT_EQ(rec.last_device, last);
}

const RomBytes kBase = WithCrc({0x0C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00});

class Search : public NetBus {};

// --- enumeration ------------------------------------------------------------------------

class Enumeration : public NetBus, public ::testing::WithParamInterface<int> {};

TEST_P(Enumeration, EveryDeviceOnceThenZeroOnceThenStartsOver) {
    std::vector<RomBytes> roms = RandomRoms(GetParam(), 7000u + uint32_t(GetParam()));
    for (const RomBytes &rom : roms) AddRom(rom);

    std::vector<RomBytes> found = Round();
    EXPECT_EQ(Sorted(found), Sorted(roms));
    EXPECT_EQ(std::set<RomBytes>(found.begin(), found.end()).size(), found.size()) << "a device was found twice";

    // After the closing 0 the next VXNext starts a new round in the same order.
    ASSERT_FALSE(found.empty());
    ASSERT_EQ(VXNext(handle, St()), 1);
    EXPECT_EQ(CurrentRom(), found[0]);
    if (found.size() > 1) {
        ASSERT_EQ(VXNext(handle, St()), 1);
        EXPECT_EQ(CurrentRom(), found[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Buses, Enumeration, ::testing::Values(1, 2, 50));

TEST_F(Search, OneDeviceSetsTheLastDeviceFlagAndTheClosingCallUsesNoBus) {
    int dev = Add(0x23, 0xA1B2C3);
    ASSERT_EQ(VXFirst(handle, St()), 1);
    EXPECT_EQ(CurrentRom(), Rom(dev));
    ExpectState(SearchState(), 0, 0, 1);

    uint64_t resets = Resets(), slots = Slots();
    EXPECT_EQ(VXNext(handle, St()), 0);
    EXPECT_EQ(Resets(), resets);
    EXPECT_EQ(Slots(), slots);
    ExpectState(SearchState(), 0, 0, 0);

    EXPECT_EQ(VXNext(handle, St()), 1);
    EXPECT_EQ(CurrentRom(), Rom(dev));
}

// Two devices equal up to bit position p: the first pass takes the 0 branch
// there, the second the 1 branch.
class FirstDifference : public NetBus, public ::testing::WithParamInterface<int> {};

TEST_P(FirstDifference, ZeroBranchFirstThenOneBranch) {
    int p = GetParam();
    RomBytes a = kBase, b = WithCrc(FlipBit(kBase, p));
    bool a_has_zero = ((a[(p - 1) / 8] >> ((p - 1) % 8)) & 1) == 0;
    RomBytes zero = a_has_zero ? a : b, one = a_has_zero ? b : a;
    AddRom(one);
    AddRom(zero);

    ASSERT_EQ(VXFirst(handle, St()), 1);
    EXPECT_EQ(CurrentRom(), zero);
    ExpectState(SearchState(), p, p <= 8 ? p : 0, 0);

    ASSERT_EQ(VXNext(handle, St()), 1);
    EXPECT_EQ(CurrentRom(), one);
    ExpectState(SearchState(), 0, 0, 1);
    EXPECT_EQ(VXNext(handle, St()), 0);
}

INSTANTIATE_TEST_SUITE_P(BitPositions, FirstDifference, ::testing::Values(1, 2, 5, 8, 9, 33, 56));

TEST_F(Search, EmptyBusFindsNothingAndNoPresenceClearsOnlyTheLastDiscrepancy) {
    EXPECT_EQ(VXFirst(handle, St()), 0);

    VXSearchStateRecord before = StateOf(kBase, 20, 4, 0);
    ASSERT_EQ(VXSearchState(handle, St(), 0, &before), 1);
    ClearLog();
    EXPECT_EQ(VXNext(handle, St()), 0);
    EXPECT_EQ(Log(), "R0") << "no search command after a reset without presence";
    VXSearchStateRecord after = SearchState();
    EXPECT_EQ(RomBytes(after.rom, after.rom + 8), kBase);
    ExpectState(after, 0, 4, 0);
}

TEST_F(Search, FamilyCodesThatLeaveByteOneOutOfTheCrc) {
    RomBytes tag1c = WithCrc({0x1C, 0x42, 0x10, 0x20, 0x30, 0x40, 0x50, 0});
    RomBytes tag9c = WithCrc({0x9C, 0x42, 0x10, 0x20, 0x30, 0x40, 0x51, 0});
    AddRom(tag1c);
    AddRom(tag9c);
    EXPECT_EQ(Sorted(Round()), Sorted({tag1c, tag9c}));

    // Only these families: 0x1D with a CRC made the same way is not a device.
    ASSERT_EQ(MxSimReset(kSimPortType, port), MXSIM_OK);
    RomBytes other = {0x1D, 0x42, 0x10, 0x20, 0x30, 0x40, 0x50, 0};
    RomBytes as_if_exempt = other;
    as_if_exempt[1] = 0x7F;
    other[7] = uint8_t(VXCRC(7, as_if_exempt.data(), 0, 0));
    AddRom(other);
    EXPECT_EQ(VXFirst(handle, St()), 0);
}

// --- a pass that goes wrong -----------------------------------------------------------

// Slots of a pass after its reset: 8 for the command byte, then three per
// bit position (id bit, complement, path bit).
constexpr int SlotOfBit(int position) { return 8 + 3 * (position - 1); }

TEST_F(Search, DeviceLeavingMidPassFailsAndResetsTheState) {
    int dev = Add(0x23, 0x5A5A01);
    VXSearchStateRecord stale = StateOf(RomBytes(8, 0), 30, 5, 0);
    ASSERT_EQ(VXSearchState(handle, St(), 0, &stale), 1);
    Fault(MXSIM_FAULT_DEVICE_GONE, SlotOfBit(13), 1, dev);

    EXPECT_EQ(VXNext(handle, St()), 0);
    VXSearchStateRecord after = SearchState();
    ExpectState(after, 0, 0, 0);
    EXPECT_EQ(after.rom[0], 0x23) << "the bits of the failed pass stay in the record";

    ASSERT_EQ(MxSimSetAttached(kSimPortType, port, dev, 1), MXSIM_OK);
    ASSERT_EQ(VXFirst(handle, St()), 1);
    EXPECT_EQ(CurrentRom(), Rom(dev));
}

TEST_F(Search, BitMisreadMidPassFailsTheCrcAndResetsTheState) {
    int dev = Add(0x0C, 0x123456789ABCull);
    RomBytes rom = Rom(dev);
    // The master reads bit 21 and its complement inverted and writes the
    // inverted path bit, which the device hears right: it stays in, and the
    // pass ends with a wrong ROM number.
    Fault(MXSIM_FAULT_FLIP_READ, SlotOfBit(21), 2);
    Fault(MXSIM_FAULT_FLIP_HEARD, SlotOfBit(21) + 2, 1);

    VXSearchStateRecord stale = StateOf(kBase, 40, 3, 0);
    ASSERT_EQ(VXSearchState(handle, St(), 0, &stale), 1);
    EXPECT_EQ(VXSearch(handle, St(), 1, 1, 0xF0), 0);
    VXSearchStateRecord after = SearchState();
    ExpectState(after, 0, 0, 0);
    EXPECT_EQ(RomBytes(after.rom, after.rom + 8), FlipBit(rom, 21));

    ASSERT_EQ(VXFirst(handle, St()), 1);
    EXPECT_EQ(CurrentRom(), rom);
}

// The order in which the search walks the tree: by the bits from position
// 1 on, the 0 branch first.
bool WalkedBefore(const RomBytes &a, const RomBytes &b) {
    for (int p = 1; p <= 64; ++p) {
        int x = (a[size_t((p - 1) / 8)] >> ((p - 1) % 8)) & 1;
        int y = (b[size_t((p - 1) / 8)] >> ((p - 1) % 8)) & 1;
        if (x != y) return x < y;
    }
    return false;
}

// A misread bit can make a pass take a branch an earlier pass of the round
// took, and the ROM number it ends with still has a good CRC. A pass whose
// device does not come after the round's previous one in the walk fails as
// a pass with a misread does: whatever bit of whichever pass is misread, a
// round lists no device twice and none out of order, and the next round
// lists them all.
TEST_F(Search, AMisreadBitNeverListsADeviceTwiceInARound) {
    std::vector<RomBytes> roms = RandomRoms(4, 515);
    for (const RomBytes &rom : roms) AddRom(rom);
    std::vector<RomBytes> clean = Round();
    ASSERT_EQ(Sorted(clean), Sorted(roms));
    ASSERT_TRUE(std::is_sorted(clean.begin(), clean.end(), WalkedBefore));

    for (size_t pass = 1; pass < roms.size(); ++pass) {
        for (int slot = 0; slot < SlotOfBit(65); ++slot) {
            std::string when = "VXNext " + std::to_string(pass) + ", slot " + std::to_string(slot) + " misread";
            std::vector<RomBytes> found;
            int16_t r = VXFirst(handle, St());
            for (size_t n = 1; r == 1 && n < pass; ++n) {
                found.push_back(CurrentRom());
                r = VXNext(handle, St());
            }
            ASSERT_EQ(r, 1) << when;
            found.push_back(CurrentRom());
            Fault(MXSIM_FAULT_FLIP_READ, slot, 1);
            for (int guard = 0; guard < 10 && (r = VXNext(handle, St())) == 1; ++guard) found.push_back(CurrentRom());
            MxSimClearFaults(kSimPortType, port);
            EXPECT_EQ(r, 0) << when;
            for (size_t i = 1; i < found.size(); ++i)
                EXPECT_TRUE(WalkedBefore(found[i - 1], found[i])) << when << ": result " << i << " not after the one before";
            EXPECT_EQ(Round(), clean) << when << ": the next round";
            if (HasFailure()) return;
        }
    }
}

TEST_F(Search, EveryPassStartsTheFileListingOver) {
    Add(0x0C, 0x4711);
    ASSERT_EQ(VXFirst(handle, St()), 1);
    Record()[15] = 3;  // file listing position
    EXPECT_EQ(VXNext(handle, St()), 0);
    EXPECT_EQ(Record()[15], 0);
}

TEST_F(Search, FamilyCodeZeroIsNotADevice) {
    AddRom(WithCrc({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0}));
    EXPECT_EQ(VXFirst(handle, St()), 0);
    ExpectState(SearchState(), 0, 0, 0);
}

// --- alarm search, family search, skip family -----------------------------------------

TEST_F(Search, AlarmSearchFindsExactlyTheAlarmedDevices) {
    std::vector<RomBytes> roms = RandomRoms(6, 99);
    for (const RomBytes &rom : roms) AddRom(rom);
    EXPECT_EQ(VXFirstAlarm(handle, St()), 0) << "no device in alarm";

    ASSERT_EQ(MxSimSetAlarm(kSimPortType, port, 1, 1), MXSIM_OK);
    ASSERT_EQ(MxSimSetAlarm(kSimPortType, port, 4, 1), MXSIM_OK);
    EXPECT_EQ(Sorted(Round(true)), Sorted({roms[1], roms[4]}));
    EXPECT_EQ(Round().size(), roms.size());
}

class FamilySearch : public NetBus {
protected:
    void SetUp() override {
        NetBus::SetUp();
        // Families below and above the ones searched for, several of 0x10.
        for (uint64_t serial : {1, 2, 3}) Add(0x10, serial);
        for (int family : {0x01, 0x02, 0x09, 0x0B, 0x23, 0x8C}) Add(family, 0x777);
    }
};

TEST_F(FamilySearch, SetupFindsADeviceOfTheFamilyWheneverOneIsPresent) {
    for (int family : {0x01, 0x02, 0x09, 0x0B, 0x10, 0x23, 0x8C}) {
        SCOPED_TRACE(family);
        ASSERT_EQ(VXFirst(handle, St()), 1);  // start from anywhere
        ASSERT_EQ(VXFamilySearchSetup(handle, St(), int16_t(family)), 1);
        ASSERT_EQ(VXNext(handle, St()), 1);
        EXPECT_EQ(CurrentRom()[0], family);
    }
    // An absent family leads to some other device; the caller checks.
    ASSERT_EQ(VXFamilySearchSetup(handle, St(), 0x20), 1);
    ASSERT_EQ(VXNext(handle, St()), 1);
    EXPECT_NE(CurrentRom()[0], 0x20);
}

TEST_F(FamilySearch, SetupWithZeroKeepsTheRomAndAbove255ChangesNothing) {
    ASSERT_EQ(VXFirst(handle, St()), 1);
    RomBytes current = CurrentRom();
    ASSERT_EQ(VXFamilySearchSetup(handle, St(), 0), 1);
    EXPECT_EQ(CurrentRom(), current);
    EXPECT_EQ(SearchState().last_discrepancy, 64);
    EXPECT_EQ(SearchState().last_device, 0);

    std::vector<uint8_t> untouched(BRELLIN_STATE_SIZE_NO_JOB, 0x77);
    EXPECT_EQ(VXFamilySearchSetup(handle, untouched.data(), 256), 0);
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0x77), long(untouched.size()));
}

TEST_F(FamilySearch, SkipFamilyAfterEachDeviceVisitsEveryFamilyOnce) {
    std::vector<int> families;
    int16_t r = VXFirst(handle, St());
    for (int guard = 0; r == 1 && guard < 20; ++guard) {
        families.push_back(CurrentRom()[0]);
        ASSERT_EQ(VXSkipFamily(handle, St()), 1);
        r = VXNext(handle, St());
    }
    EXPECT_EQ(r, 0);
    std::sort(families.begin(), families.end());
    EXPECT_EQ(families, std::vector<int>({0x01, 0x02, 0x09, 0x0B, 0x10, 0x23, 0x8C}));
}

TEST_F(Search, SkipFamilyOnABusOfOneFamilyEndsTheRound) {
    for (uint64_t serial : {10, 20, 30}) Add(0x0C, serial);
    ASSERT_EQ(VXFirst(handle, St()), 1);
    ASSERT_EQ(VXSkipFamily(handle, St()), 1);
    EXPECT_EQ(SearchState().last_device, 1);
    EXPECT_EQ(VXNext(handle, St()), 0);

    // A restored family discrepancy outside the family code ends it as well.
    VXSearchStateRecord restored = StateOf(kBase, 30, 12, 0);
    ASSERT_EQ(VXSearchState(handle, St(), 0, &restored), 1);
    ASSERT_EQ(VXSkipFamily(handle, St()), 1);
    ExpectState(SearchState(), 12, 12, 1);
}

// --- search state ---------------------------------------------------------------------

TEST_F(Search, SavedSearchStateResumesExactly) {
    for (const RomBytes &rom : RandomRoms(8, 4242)) AddRom(rom);
    ASSERT_EQ(VXFirst(handle, St()), 1);
    ASSERT_EQ(VXNext(handle, St()), 1);
    VXSearchStateRecord saved = SearchState();
    EXPECT_EQ(RomBytes(saved.rom, saved.rom + 8), CurrentRom());

    auto rest = [&] {
        std::vector<RomBytes> found;
        while (VXNext(handle, St()) == 1 && found.size() < 20) found.push_back(CurrentRom());
        return found;
    };
    std::vector<RomBytes> first = rest();
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(VXSearchState(handle, St(), 0, &saved), 1);
    EXPECT_EQ(rest(), first);

    // A saved last device flag makes the next VXNext close the round.
    VXSearchStateRecord done = StateOf(first.back(), 0, 0, 1);
    ASSERT_EQ(VXSearchState(handle, St(), 0, &done), 1);
    EXPECT_EQ(VXNext(handle, St()), 0);
}

TEST_F(Search, SearchStateWithoutPortRecordIsZero) {
    // A buffer whose 16 pairs belong to other ports.
    std::vector<uint8_t> full(BRELLIN_STATE_SIZE_NO_JOB, 0);
    full[2] = 0xA5;
    full[3] = 0x5A;
    for (int i = 0; i < 16; ++i) {
        full[4 + 2 * i] = 7;
        full[5 + 2 * i] = uint8_t(i);
    }
    VXSearchStateRecord rec = StateOf(kBase, 1, 2, 3);
    EXPECT_EQ(VXSearchState(handle, full.data(), 1, &rec), 0);
    EXPECT_EQ(RomBytes(rec.rom, rec.rom + 8), kBase);
    EXPECT_EQ(VXSearchState(handle, full.data(), 0, &rec), 0);
}

}  // namespace
