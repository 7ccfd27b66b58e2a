// Every bit of a device search and of a verified selection flipped in turn
// (bit_flips.h). The search's own bits carry no check: a flipped one may
// list a device twice or skip one (the protocol's limit), but every ROM
// number a search reports is that of a device on the bus, with a good CRC.
// The strong access answers 1 exactly when the device is on the bus.
#include "bit_flips.h"
#include "net_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace brellin_test;

namespace {

constexpr int kRoundMax = 16;   // calls of one round before the test gives up on it

class NetFlips : public NetBus {
protected:
    std::vector<RomBytes> on_bus;

    void Build() {
        ASSERT_EQ(MxSimReset(kSimPortType, port), MXSIM_OK);
        std::fill(state.begin(), state.end(), 0);
        on_bus.clear();
        // Devices whose numbers meet at several bit positions.
        const std::pair<int, uint64_t> devices[] = {{0x0C, 0x10}, {0x0C, 0x11}, {0x06, 0x10}, {0x0B, 0x8010}};
        for (const auto &d : devices) {
            int index = -1;
            ASSERT_EQ(MxSimAddFamily(kSimPortType, port, d.first, d.second, &index), MXSIM_OK);
            RomBytes rom(8);
            MxSimGetRom(kSimPortType, port, index, rom.data());
            on_bus.push_back(rom);
        }
        MxSimSetAlarm(kSimPortType, port, 1, 1);
        MxSimSetAlarm(kSimPortType, port, 3, 1);
    }

    bool OnBus(const RomBytes &rom) const { return std::find(on_bus.begin(), on_bus.end(), rom) != on_bus.end(); }

    // One round of the search; every device it reports must be on the bus.
    std::vector<RomBytes> CheckedRound(bool alarm, const Flip &f) {
        std::vector<RomBytes> found;
        int16_t r = alarm ? VXFirstAlarm(handle, St()) : VXFirst(handle, St());
        for (int calls = 0; r == 1 && calls < kRoundMax; ++calls) {
            RomBytes rom = CurrentRom();
            EXPECT_EQ(MxSimRomCrc(rom.data()), rom[7]) << f.Name() << ": a ROM number with a bad CRC";
            EXPECT_TRUE(OnBus(rom)) << f.Name() << ": a ROM number of no device on the bus";
            found.push_back(rom);
            r = alarm ? VXNextAlarm(handle, St()) : VXNext(handle, St());
        }
        EXPECT_LE(r, 1) << f.Name();
        return found;
    }
};

// The search and the alarm search (two of the four devices alarmed).
TEST_F(NetFlips, SearchListsOnlyDevicesOnTheBus) {
    for (bool alarm : {false, true}) {
        SCOPED_TRACE(alarm ? "alarm search" : "search");
        std::vector<RomBytes> healthy;
        ForEveryFlip(kSimPortType, port, [&](const Flip &) { Build(); },
                     [&](const Flip &f) {
                         std::vector<RomBytes> found = CheckedRound(alarm, f);
                         std::sort(found.begin(), found.end());
                         if (f.kind == 0) healthy = found;
                         return found == healthy;
                     });
        EXPECT_EQ(healthy.size(), alarm ? 2u : 4u);
        if (HasFailure()) return;
    }
}

// The strong access of a device on the bus may fail under a flipped bit; of
// a device that is not there (its number differs from one that is in a
// single bit, with the CRC made right) it never succeeds.
TEST_F(NetFlips, StrongAccessSucceedsOnlyForADeviceOnTheBus) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "present" : "absent");
        ForEveryFlip(kSimPortType, port,
                     [&](const Flip &) {
                         Build();
                         RomBytes rom = present ? on_bus[1] : WithCrc(FlipBit(on_bus[1], 20));
                         ASSERT_EQ(OnBus(rom), present);
                         int16_t words[8];
                         for (int i = 0; i < 8; ++i) words[i] = rom[size_t(i)];
                         ASSERT_EQ(VXRom(handle, St(), words), 1);
                     },
                     [&](const Flip &f) {
                         int16_t r = VXStrongAccess(handle, St());
                         EXPECT_TRUE(r == 0 || r == 1) << f.Name() << ": " << r;
                         if (!present) {
                             EXPECT_EQ(r, 0) << f.Name() << ": a device not on the bus answered";
                         }
                         return r == (present ? 1 : 0);
                     },
                     present);
        if (HasFailure()) return;
    }
}

}  // namespace
