// A session on an empty simulated bus for the network tests: devices with
// chosen ROM numbers, the search as a caller runs it, and what crossed the
// bus as the simulator's transaction log.
#ifndef BRELLIN_TESTS_NET_BUS_H
#define BRELLIN_TESTS_NET_BUS_H

#include "sim_bus.h"

#include <string>
#include <vector>

namespace brellin_test {

using RomBytes = std::vector<uint8_t>;

// The ROM number with bit position p (1-64) inverted.
inline RomBytes FlipBit(RomBytes rom, int position) {
    rom[(position - 1) / 8] ^= uint8_t(1u << ((position - 1) % 8));
    return rom;
}

// The ROM number with its CRC-8 byte made right.
inline RomBytes WithCrc(RomBytes rom) {
    rom[7] = uint8_t(MxSimRomCrc(rom.data()));
    return rom;
}

class NetBus : public SimBus {
protected:
    // The state buffer's first port record: the session's port takes pair 0.
    uint8_t *Record() { return state.data() + 36; }

    int AddRom(const RomBytes &rom) {
        int index = -1;
        EXPECT_EQ(MxSimAddDevice(kSimPortType, port, rom.data(), MXSIM_ROM_AS_GIVEN, &index), MXSIM_OK);
        return index;
    }

    // Every device of one round of VXFirst/VXNext (or the alarm variants),
    // in the order found; the round's closing 0 is consumed.
    std::vector<RomBytes> Round(bool alarm = false) {
        std::vector<RomBytes> found;
        int16_t r = alarm ? VXFirstAlarm(handle, St()) : VXFirst(handle, St());
        for (int guard = 0; r == 1 && guard < 1000; ++guard) {
            found.push_back(CurrentRom());
            r = alarm ? VXNextAlarm(handle, St()) : VXNext(handle, St());
        }
        EXPECT_EQ(r, 0);
        return found;
    }

    VXSearchStateRecord SearchState() {
        VXSearchStateRecord rec;
        std::memset(&rec, 0xEE, sizeof rec);
        EXPECT_EQ(VXSearchState(handle, St(), 1, &rec), 1);
        return rec;
    }

    // The transaction log, oldest first, transactions separated by " | ".
    std::string Log() {
        std::string all;
        int n = MxSimLogTransactions(kSimPortType, port);
        for (int back = n - 1; back >= 0; --back) {
            char text[4096];
            MxSimLogText(kSimPortType, port, back, text, sizeof text);
            if (!all.empty()) all += " | ";
            all += text;
        }
        return all;
    }
    void ClearLog() { MxSimLogClear(kSimPortType, port); }
    std::vector<MxSimLogEntry> Transaction(int back) {
        std::vector<MxSimLogEntry> entries(2048);
        int n = MxSimLogGet(kSimPortType, port, back, entries.data(), int(entries.size()));
        entries.resize(n > 0 ? size_t(n) : 0);
        return entries;
    }
    int Speed() { return MxSimGetSpeed(kSimPortType, port); }
    void Fault(int kind, int32_t after, int32_t count, int32_t arg = 0) {
        ASSERT_EQ(MxSimFault(kSimPortType, port, kind, after, count, 0, arg), MXSIM_OK);
    }
    uint64_t Resets() {
        MxSimCounters c = Counters();
        return c.resets[0] + c.resets[1];
    }
    uint64_t Slots() {
        MxSimCounters c = Counters();
        return c.slots[0] + c.slots[1];
    }
};

// "R1 55/55 0C/0C ...": a reset answered 1 and the bytes, each echoed.
inline std::string EchoedBlock(const std::vector<uint8_t> &bytes) {
    std::string s = "R1";
    char b[8];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, " %02X/%02X", x, x);
        s += b;
    }
    return s;
}

}  // namespace brellin_test

#endif
