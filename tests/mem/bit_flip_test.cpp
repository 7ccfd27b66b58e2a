// Every bit of a memory transaction flipped in turn (bit_flips.h), for the
// packet read of every memory type, the packet write of every writable
// type, the extended page read of data and status pages, and EPROM byte and
// block programming. A flipped bit may make an operation fail, never
// succeed with other data: a read that succeeds delivers exactly the
// device's bytes and changes nothing; a write that succeeds left exactly
// the intended bytes; and no write, failed or not, touched a byte outside
// its target (on EPROM devices: cleared a bit the value keeps).
#include "bit_flips.h"
#include "mem_bus.h"

#include <gtest/gtest.h>

#include <string>

using namespace brellin_test;

namespace {

constexpr uint64_t kSerial = 0xF11B;   // one device, the same ROM number every run

struct Case {
    int family;
    bool overdrive;   // automatic overdrive on: selection at overdrive speed
};

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    char name[32];
    std::snprintf(name, sizeof name, "Family%02X%s", info.param.family, info.param.overdrive ? "Overdrive" : "");
    return name;
}

bool Eprom(int family) { return family == kEprom2 || family == kEprom3 || family == kEprom4; }

class FlipBus : public MemBus {
protected:
    Bytes data_image, status_image;

    // The device as the case starts it: data memory with a pattern, the
    // packet (or whatever the test puts) laid over it.
    void Start(int family, const Bytes &data, const Bytes &status = {}) {
        data_image = data;
        status_image = status;
        Fresh(family, false);
    }
    // A new bus with the device as it started, selected by a new caller.
    void Fresh(int family, bool overdrive) {
        ASSERT_EQ(MxSimReset(kSimPortType, port), MXSIM_OK);
        std::fill(state.begin(), state.end(), 0);
        Use(family, kSerial);
        PutData(0, data_image);
        if (!status_image.empty()) PutStatus(0, status_image);
        if (overdrive) {
            ASSERT_EQ(VXAutoOverDrive(handle, St(), 1), 1);
        }
    }
    Bytes AllData() { return Data(0, MxSimMemSize(kSimPortType, port, dev, MXSIM_SPACE_DATA)); }
    Bytes AllStatus() {
        int size = MxSimMemSize(kSimPortType, port, dev, MXSIM_SPACE_STATUS);
        return size > 0 ? Status(0, size) : Bytes{};
    }
    void ExpectUnchanged(const Flip &f) {
        EXPECT_EQ(AllData(), data_image) << f.Name() << ": a read changed data memory";
        EXPECT_EQ(AllStatus(), status_image) << f.Name() << ": a read changed status memory";
    }
};

Bytes Filled(int size, uint8_t value) { return Bytes(size_t(size), value); }

int DataSize(int family) {
    switch (family) {
    case kSinglePage: return 32;
    case kEprom2: case kEprom4: return 4 * 32;
    case kEprom3: return 64 * 32;
    case kLogger: return 256 * 32;
    case kConverter: return 3 * 8;
    default: return 16 * 32;
    }
}
int StatusSize(int family) {
    if (family == kEprom3) return 40 * 8;
    if (family == kEprom2 || family == kEprom4) return 8;
    return 0;
}

// ------------------------------------------------------------ packet read --

class PacketReadFlips : public FlipBus, public ::testing::WithParamInterface<Case> {};

TEST_P(PacketReadFlips, SucceedsOnlyWithTheDevicesBytes) {
    const Case c = GetParam();
    // Two pages from page 1 (the single-page device: 20 bytes at page 0).
    const int page = c.family == kSinglePage ? 0 : 1;
    const Bytes packet = Pattern(c.family == kSinglePage ? 20 : 40, 3);
    Bytes data = Filled(DataSize(c.family), 0x00);
    Bytes stream = PacketStream(packet, page);
    std::copy(stream.begin(), stream.end(), data.begin() + page * 32);
    Start(c.family, data, Filled(StatusSize(c.family), 0xFF));

    ForEveryFlip(kSimPortType, port, [&](const Flip &) { Fresh(c.family, c.overdrive); },
                 [&](const Flip &f) {
                     Bytes out(packet.size(), 0xEE);
                     int16_t r = VXReadPacket(handle, St(), int16_t(page), out.data(), int16_t(out.size()));
                     if (r >= 0) {
                         EXPECT_EQ(r, int(packet.size())) << f.Name();
                         EXPECT_EQ(out, packet) << f.Name() << ": a read that succeeded with other bytes";
                     }
                     ExpectUnchanged(f);
                     return r >= 0;
                 });
}

INSTANTIATE_TEST_SUITE_P(EveryMemoryType, PacketReadFlips,
                         ::testing::Values(Case{kNvram16, false}, Case{kEprom2, false}, Case{kEprom3, false},
                                           Case{kEprom4, false}, Case{kSinglePage, false}, Case{kCounters, false},
                                           Case{kEeprom, false}, Case{kLogger, false}, Case{kAuthentication, false},
                                           Case{kEprom3, true}, Case{kCounters, true}),
                         CaseName);

// ----------------------------------------------------- extended page read --

struct PageCase {
    int family;
    int page;
    int selector;   // 0 data page, 1 status page
};

class PageReadFlips : public FlipBus, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageReadFlips, SucceedsOnlyWithTheDevicesBytes) {
    const PageCase c = GetParam();
    Bytes data = Pattern(DataSize(c.family), 5);
    Bytes status = Pattern(StatusSize(c.family), 9);
    // The page read is redirected to page 6 (types 3 and 4 report it in
    // byte 32; type 2 keeps its redirections elsewhere and reports 0).
    const int redirection_byte = c.family == kEprom3 ? 0x100 + c.page : 1 + c.page;
    if (Eprom(c.family)) status[size_t(redirection_byte)] = uint8_t(~6);
    const int reported = c.family == kEprom2 ? 0 : 6;
    Start(c.family, data, status);
    const int unit = c.selector != 0 || c.family == kConverter ? 8 : 32;
    Bytes want(data.begin() + c.page * unit, data.begin() + (c.page + 1) * unit);
    if (c.selector != 0) want.assign(status.begin() + c.page * 8, status.begin() + (c.page + 1) * 8);
    // Types 6 and 10: the page's write counter (0) and four zero bytes.
    if (c.selector == 0 && (c.family == kCounters || c.family == kAuthentication)) want.insert(want.end(), 8, 0);

    ForEveryFlip(kSimPortType, port, [&](const Flip &) { Fresh(c.family, false); },
                 [&](const Flip &f) {
                     Bytes out(40, 0xEE);
                     int16_t r = VXExtendedReadPage(handle, St(), int16_t(c.page), out.data(), int16_t(c.selector));
                     if (r >= 0) {
                         EXPECT_EQ(r, int(want.size())) << f.Name();
                         EXPECT_EQ(Bytes(out.begin(), out.begin() + long(want.size())), want) << f.Name();
                         if (Eprom(c.family) && c.selector == 0) {
                             EXPECT_EQ(out[32], reported) << f.Name() << ": the redirection";
                         }
                     }
                     ExpectUnchanged(f);
                     return r >= 0;
                 });
}

INSTANTIATE_TEST_SUITE_P(DataAndStatus, PageReadFlips,
                         ::testing::Values(PageCase{kEprom2, 1, 0}, PageCase{kEprom2, 0, 1}, PageCase{kEprom3, 1, 0},
                                           PageCase{kEprom3, 8, 1}, PageCase{kEprom4, 2, 0}, PageCase{kEprom4, 0, 1},
                                           PageCase{kCounters, 1, 0}, PageCase{kLogger, 1, 0},
                                           PageCase{kConverter, 1, 0}, PageCase{kAuthentication, 1, 0}));

// ----------------------------------------------------------- packet write --

class PacketWriteFlips : public FlipBus, public ::testing::WithParamInterface<Case> {};

TEST_P(PacketWriteFlips, SucceedsOnlyWithThePacketInPlaceAndTouchesNothingElse) {
    const Case c = GetParam();
    const int page = c.family == kSinglePage ? 0 : 1;
    const Bytes packet = Pattern(c.family == kSinglePage ? 20 : 40, 7);
    const Bytes before = Filled(DataSize(c.family), 0x00);
    Start(c.family, before);
    // What the healthy write leaves: the stream from the page on, and on
    // types 7, 8 and 10 (whole scratchpads) 0xFF to the end of its last page.
    Bytes after = before;
    Bytes stream = PacketStream(packet, page);
    std::copy(stream.begin(), stream.end(), after.begin() + page * 32);
    const int span_end = (page * 32 + int(stream.size()) + 31) / 32 * 32;
    // (A fresh single-page device's scratchpad is blank, and its copy
    // commits all of it.)
    if (c.family == kEeprom || c.family == kLogger || c.family == kAuthentication || c.family == kSinglePage)
        std::fill(after.begin() + page * 32 + long(stream.size()), after.begin() + span_end, 0xFF);

    ForEveryFlip(kSimPortType, port, [&](const Flip &) { Fresh(c.family, c.overdrive); },
                 [&](const Flip &f) {
                     Bytes data = packet;
                     int16_t r = VXWritePacket(handle, St(), int16_t(page), data.data(), int16_t(data.size()));
                     Bytes now = AllData();
                     if (r >= 0) {
                         EXPECT_EQ(r, int(packet.size())) << f.Name();
                         EXPECT_EQ(now, after) << f.Name() << ": a write that succeeded left other bytes";
                         return true;
                     }
                     for (int i = 0; i < int(now.size()); ++i) {
                         if (i >= page * 32 && i < span_end) continue;
                         EXPECT_EQ(now[size_t(i)], before[size_t(i)]) << f.Name() << ": byte " << i << " outside the packet's pages";
                         if (now[size_t(i)] != before[size_t(i)]) break;
                     }
                     return false;
                 });
}

INSTANTIATE_TEST_SUITE_P(EveryWritableType, PacketWriteFlips,
                         ::testing::Values(Case{kNvram16, false}, Case{kSinglePage, false}, Case{kCounters, false},
                                           Case{kEeprom, false}, Case{kLogger, false}, Case{kAuthentication, false},
                                           Case{kCounters, true}),
                         CaseName);

// -------------------------------------------------------- EPROM programming --

// Bits a programming run may clear: only those the value has at 0.
void ExpectOnlyValueBitsCleared(const Bytes &before, const Bytes &now, int from, const Bytes &values,
                                const std::string &what) {
    for (int i = 0; i < int(now.size()); ++i) {
        uint8_t cleared = uint8_t(before[size_t(i)] & ~now[size_t(i)]);
        uint8_t allowed = 0;
        if (i >= from && i < from + int(values.size())) allowed = uint8_t(~values[size_t(i - from)]);
        EXPECT_EQ(cleared & ~allowed, 0) << what << ": byte " << i << " lost bits it keeps";
        EXPECT_EQ(now[size_t(i)] & ~before[size_t(i)], 0) << what << ": byte " << i << " gained bits";
        if (::testing::Test::HasFailure()) return;
    }
}

struct ProgramCase {
    int family;
    int selector;   // 0 data memory, 1 status memory
    int address;
    int length;     // 1: VXProgramByte, more: VXProgramBlock
};

class ProgramFlips : public FlipBus, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramFlips, SucceedsOnlyWithTheValueProgrammedAndClearsNoOtherBit) {
    const ProgramCase c = GetParam();
    Start(c.family, Filled(DataSize(c.family), 0xFF), Filled(StatusSize(c.family), 0xFF));
    const Bytes values = Pattern(c.length, 0x35);

    ForEveryFlip(kSimPortType, port, [&](const Flip &) { Fresh(c.family, false); },
                 [&](const Flip &f) {
                     Bytes buffer = values;
                     int16_t bits = 8;
                     int16_t r = c.length == 1 ? VXProgramByte(handle, St(), values[0], int16_t(c.address),
                                                              int16_t(c.selector), &bits, 0)
                                               : VXProgramBlock(handle, St(), buffer.data(), int16_t(c.length),
                                                                int16_t(c.address), &bits);
                     const bool status = c.selector != 0;
                     Bytes before = status ? status_image : data_image;
                     Bytes now = status ? AllStatus() : AllData();
                     EXPECT_EQ(status ? AllData() : AllStatus(), status ? data_image : status_image)
                         << f.Name() << ": the other memory changed";
                     if (r >= 0) {
                         EXPECT_EQ(r, c.length == 1 ? 1 : c.length) << f.Name();
                         Bytes want = before;
                         std::copy(values.begin(), values.end(), want.begin() + c.address);
                         EXPECT_EQ(now, want) << f.Name() << ": programming that succeeded left other bytes";
                         return true;
                     }
                     ExpectOnlyValueBitsCleared(before, now, c.address, values, f.Name());
                     return false;
                 });
}

INSTANTIATE_TEST_SUITE_P(BytesAndBlocks, ProgramFlips,
                         ::testing::Values(ProgramCase{kEprom2, 0, 40, 1}, ProgramCase{kEprom2, 1, 0, 1},
                                           ProgramCase{kEprom3, 0, 40, 1}, ProgramCase{kEprom3, 1, 0x41, 1},
                                           ProgramCase{kEprom4, 0, 40, 1}, ProgramCase{kEprom2, 0, 30, 12},
                                           ProgramCase{kEprom3, 0, 30, 12}, ProgramCase{kEprom4, 0, 30, 12}));

}  // namespace
