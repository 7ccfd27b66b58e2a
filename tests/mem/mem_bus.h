// The memory tests' fixture: a simulated bus with one selected device, the
// port record's bytes, the transaction log, faults, and the packet format
// computed here independently of the library.
#ifndef BRELLIN_TESTS_MEM_BUS_H
#define BRELLIN_TESTS_MEM_BUS_H

#include "packet_format.h"
#include "sim_bus.h"

#include <cstdint>
#include <vector>

namespace brellin_test {

using Bytes = std::vector<uint8_t>;

// Families used for each memory type.
constexpr int kNvram256 = 0x0C;      // type 1, 256 pages
constexpr int kNvram16 = 0x06;       // type 1, 16 pages
constexpr int kEprom2 = 0x09;        // type 2, 4 pages
constexpr int kEprom3 = 0x0B;        // type 3, 64 pages, 40 status pages
constexpr int kEprom4 = 0x12;        // type 4, 4 pages
constexpr int kSinglePage = 0x14;    // type 5, 1 page
constexpr int kCounters = 0x1A;      // type 6, 16 pages
constexpr int kEeprom = 0x23;        // type 7, 16 pages
constexpr int kLogger = 0x21;        // type 8, 16 pages (256 readable)
constexpr int kConverter = 0x20;     // type 9, 3 register pages
constexpr int kAuthentication = 0x18; // type 10, 16 pages

inline Bytes Pattern(int length, int seed = 1) {
    Bytes b(length);
    for (int i = 0; i < length; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

class MemBus : public SimBus {
protected:
    int dev = -1;

    // Adds a device of the family and makes it the current device.
    int Use(int family, uint64_t serial = 0x4D454D) {
        dev = Add(family, serial);
        Select(dev);
        return dev;
    }
    // The port record of the session's port: pair 0 of a fresh buffer.
    uint8_t &Record(int offset) { return state[36 + offset]; }

    std::vector<MxSimLogEntry> Log(int back = 0) {
        std::vector<MxSimLogEntry> e(4096);
        int n = MxSimLogGet(kSimPortType, port, back, e.data(), int(e.size()));
        e.resize(n > 0 ? size_t(n) : 0);
        return e;
    }
    // The bytes the master wrote in a logged transaction, in order.
    static Bytes Wrote(const std::vector<MxSimLogEntry> &log) {
        Bytes w;
        for (const auto &e : log)
            if (e.kind == MXSIM_LOG_BYTE) w.push_back(e.wrote);
        return w;
    }
    static int Count(const std::vector<MxSimLogEntry> &log, int kind) {
        int n = 0;
        for (const auto &e : log) n += e.kind == kind;
        return n;
    }
    void ClearLog() { ASSERT_EQ(MxSimLogClear(kSimPortType, port), MXSIM_OK); }
    // A fault that hits `count` consecutive events after `after` of them.
    void Fault(int kind, int after, int count = 1, int arg = 0) {
        ASSERT_EQ(MxSimFault(kSimPortType, port, kind, after, count, 0, arg), MXSIM_OK);
    }
    // Flips what the master reads in bit `bit` of byte `byte` of the next
    // bytes to cross the bus.
    void FlipRead(int byte, int bit = 0) { Fault(MXSIM_FAULT_FLIP_READ, byte * 8 + bit); }
    void FlipHeard(int byte, int bit = 0) { Fault(MXSIM_FAULT_FLIP_HEARD, byte * 8 + bit); }

    Bytes Data(int address, int length) { return ReadMem(dev, MXSIM_SPACE_DATA, address, length); }
    Bytes Status(int address, int length) { return ReadMem(dev, MXSIM_SPACE_STATUS, address, length); }
    void PutData(int address, const Bytes &b) { WriteMem(dev, MXSIM_SPACE_DATA, address, b); }
    void PutStatus(int address, const Bytes &b) { WriteMem(dev, MXSIM_SPACE_STATUS, address, b); }
};

}  // namespace brellin_test

#endif
