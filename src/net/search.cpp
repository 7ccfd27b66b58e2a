// Device search: the search protocol walks the binary tree of ROM numbers one
// branch per pass. At each of the 64 bit positions every device still taking
// part sends its bit and its complement; where both values occur the pass
// remembers the position so that a later pass can take the other branch.
// The search state lives in the caller's port record, so every caller and
// every port searches on its own.
#include "api/crc.h"
#include "api/debug_log.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "net/fallbacks.h"
#include "net/rom_commands.h"
#include "net/selection.h"

#include <cstring>

namespace brellin {
namespace {

using namespace net;

// The bit loop of one pass: position p (1-64), ROM byte k with mask m, and
// the latest position of the pass where 0 was chosen at a discrepancy.
struct BitWalk {
    int32_t handle;
    uint8_t *record;
    int position;
    int byte;
    uint8_t mask;
    int last_zero;
    uint8_t crc8;  // the record's running CRC-8 over the ROM bytes read so far
};

// Two reads in a row of the same slot pair: what the remaining devices sent.
enum Answer { kDiscrepancy = 0, kAllZero = 1, kAllOne = 2, kNobody = 3 };

void ClearSearchState(uint8_t *record) {
    record[sb::kLastDiscrepancy] = 0;
    record[sb::kLastDevice] = 0;
    record[sb::kLastFamilyDiscrepancy] = 0;
}

// Anything but a clear 0 counts as the idle line, so a failing primitive
// looks like a bus where nobody answers and the pass ends.
int ReadSlot(int32_t handle) {
    int16_t bit = SlotCall<kSlot_VXTouchBit>(handle, int16_t(1), handle, int16_t(1));
    return bit == 0 ? 0 : 1;
}

int CurrentRomBit(const BitWalk &w) { return (w.record[sb::kRom + w.byte] & w.mask) ? 1 : 0; }

// At a discrepancy: follow the previous path before the last discrepancy,
// take the 1 branch at it, and the 0 branch beyond it.
int ChooseAtDiscrepancy(BitWalk &w) {
    int last = w.record[sb::kLastDiscrepancy];
    int direction;
    if (w.position < last) direction = CurrentRomBit(w);
    else if (w.position == last) direction = 1;
    else direction = 0;
    if (direction == 0) w.last_zero = w.position;
    if (w.last_zero <= kFamilyBits) w.record[sb::kLastFamilyDiscrepancy] = uint8_t(w.last_zero);
    return direction;
}

void StoreRomBit(BitWalk &w, int direction) {
    uint8_t &rom_byte = w.record[sb::kRom + w.byte];
    rom_byte = direction ? uint8_t(rom_byte | w.mask) : uint8_t(rom_byte & ~w.mask);
}

// A complete ROM byte enters the running CRC-8; byte 1 of the families that
// leave it out of their CRC counts as a fixed value.
void FeedRomByte(BitWalk &w) {
    uint8_t value = w.record[sb::kRom + w.byte];
    bool exempt = w.byte == kCrcExemptByte &&
                  (w.record[sb::kRom] & kFamilyCodeMask) == kCrcExemptFamily;
    w.crc8 = Crc8Update(w.crc8, exempt ? kCrcExemptStandIn : value);
}

void AdvanceBit(BitWalk &w) {
    ++w.position;
    w.mask = uint8_t(w.mask << 1);
    if (w.mask != 0) return;
    FeedRomByte(w);
    ++w.byte;
    w.mask = 1;
}

// Runs the 64 bit positions, or fewer when nobody answers; the CRC-8 of
// the bytes read goes to the port record.
void WalkBits(BitWalk &w) {
    while (w.byte < kRomBytes) {
        int a = ReadSlot(w.handle);
        int b = ReadSlot(w.handle);
        int answer = 2 * a + b;
        if (answer == kNobody) break;
        int direction = answer == kDiscrepancy ? ChooseAtDiscrepancy(w) : a;
        StoreRomBit(w, direction);
        SlotCall<kSlot_VXTouchBit>(w.handle, int16_t(0), w.handle, int16_t(direction));
        AdvanceBit(w);
    }
    StoreCrc8(w.record, w.crc8);
}

// The last byte of a ROM number is the CRC-8 of the others: two devices that
// agree on bit positions 1-56 agree on all 64, so a discrepancy after bit
// 56 can only be a misread bit.
constexpr int kLastIdentifyingBit = kRomBits - 8;

// A pass that goes on with a round: a pass found a device and left a
// discrepancy to branch at. (Beyond bit 56 none is left by a pass; 64 is
// the family search's set-up, whose path need be no device.)
bool ContinuesRound(const uint8_t *record) {
    int last = record[sb::kLastDiscrepancy];
    return last > 0 && last <= kLastIdentifyingBit;
}

int RomBit(const uint8_t *rom, int position) { return (rom[(position - 1) / 8] >> ((position - 1) % 8)) & 1; }

// Such a pass follows the previous device's bits up to the last
// discrepancy and takes the 1 branch there, so what it finds comes after
// that device in the walk (the 0 branch first, bit position 1 first). The
// search's bits carry no check of their own: a device that does not come
// after it can only come from a misread bit, and would be listed twice or
// out of order.
bool WalkedAfter(const uint8_t *previous, const uint8_t *found) {
    for (int p = 1; p <= kRomBits; ++p) {
        int before = RomBit(previous, p), now = RomBit(found, p);
        if (before != now) return now > before;
    }
    return false;
}

// A pass succeeds when all 64 bits were read, the CRC-8 over them is 0, the
// family code is not 0, no discrepancy was met after bit 56 and, going on
// with a round, the device comes after the previous one (previous, else
// null); anything else returns the state to fresh, as a misread does.
int16_t FinishPass(const BitWalk &w, const uint8_t *previous) {
    uint8_t *record = w.record;
    bool in_order = !previous || WalkedAfter(previous, record + sb::kRom);
    bool read_right = record[sb::kCrc8] == 0 && w.last_zero <= kLastIdentifyingBit && in_order;
    if (w.position == kRomBits + 1 && read_right) {
        record[sb::kLastDiscrepancy] = uint8_t(w.last_zero);
        record[sb::kLastDevice] = w.last_zero == 0 ? 1 : 0;
        if (record[sb::kRom] != 0) return BR_OK;
    }
    ClearSearchState(record);
    return BR_NONE;
}

void TraceSearchPass(int32_t handle, int16_t reset, int16_t command, const uint8_t *record, int16_t result) {
    if (DebugLevel() < kLogSearch) return;
    DebugPrint("__Brellin32_%04X_Search>> reset %d, cmd %02X, ld %d, lf %d, last %d\n", unsigned(handle), int(reset),
               unsigned(uint16_t(command)), int(record[sb::kLastDiscrepancy]),
               int(record[sb::kLastFamilyDiscrepancy]), int(record[sb::kLastDevice]));
    if (result != BR_OK) return;
    const uint8_t *rom = record + sb::kRom;
    DebugPrint("  found device: %02X %02X %02X %02X %02X %02X %02X %02X \n", rom[0], rom[1], rom[2], rom[3], rom[4],
               rom[5], rom[6], rom[7]);
}

// VXFirst and VXFirstAlarm: a fresh search state, then a restarting pass.
int16_t FirstPass(CallContext &c, uint8_t command) {
    uint8_t *record = PortRecord(c);
    if (!record) return kNoPortRecord;
    if (!SessionValid(c)) return kSessionNotValid;
    ClearSearchState(record);
    return Search(c, 1, 1, command);
}

// One pass of a search; the port record's ROM number is the device found.
int16_t SearchPass(CallContext &c, int16_t reset, int16_t command) {
    int32_t handle = c.handle;
    uint8_t *record = c.record;
    int16_t result = BR_NONE;
    if (record[sb::kLastDevice] == 1) {
        // The previous pass found the last device: this call ends the round
        // without bus traffic, and the next one starts over.
        ClearSearchState(record);
    } else {
        if (reset != 0 && !DeviceAnswered(SlotCall<kSlot_VXTouchReset>(handle, kNoEntry, handle))) {
            record[sb::kLastDiscrepancy] = 0;
            return BR_NONE;
        }
        uint8_t previous[kRomBytes];
        bool continues = ContinuesRound(record);
        if (continues) std::memcpy(previous, record + sb::kRom, kRomBytes);
        SlotCall<kSlot_VXTouchByte>(handle, int16_t(0), handle, uint8_t(command & 0xFF));
        BitWalk walk = {handle, record, 1, 0, 1, 0, 0};
        WalkBits(walk);
        result = FinishPass(walk, continues ? previous : nullptr);
    }
    TraceSearchPass(handle, reset, command, record, result);
    return result;
}

}  // namespace

int16_t Search(CallContext &c, int16_t restart, int16_t reset, int16_t command) {
    int16_t begin = BeginCall(c, true);
    if (begin != BR_OK) return begin;
    uint8_t *record = c.record;
    record[sb::kCrc8] = 0;
    ResetListPosition(record);
    if (restart != 0) ClearSearchState(record);
    // Whatever the pass finds, the current device is another one now.
    CurrentDeviceChanged(c);
    return SearchPass(c, reset, command);
}

int16_t First(CallContext &c) { return FirstPass(c, kSearchRom); }
int16_t Next(CallContext &c) { return Search(c, 0, 1, kSearchRom); }

int16_t FirstEntry(CallContext &c) { return EntryForCall<kSlot_VXFirst>(c, kNoEntry, fallback::VXFirst, First); }
int16_t NextEntry(CallContext &c) { return EntryForCall<kSlot_VXNext>(c, kNoEntry, fallback::VXNext, Next); }

namespace fallback {

int16_t VXSearch(int32_t handle, void *state, int16_t restart, int16_t reset, int16_t command) {
    CallContext c = NewCall(handle, state);
    return brellin::Search(c, restart, reset, command);
}

int16_t VXFirst(int32_t handle, void *state) {
    CallContext c = NewCall(handle, state);
    return FirstPass(c, kSearchRom);
}
int16_t VXFirstAlarm(int32_t handle, void *state) {
    CallContext c = NewCall(handle, state);
    return FirstPass(c, kAlarmSearchRom);
}
int16_t VXNext(int32_t handle, void *state) { return VXSearch(handle, state, 0, 1, kSearchRom); }
int16_t VXNextAlarm(int32_t handle, void *state) { return VXSearch(handle, state, 0, 1, kAlarmSearchRom); }

// Points the next VXNext at the family: the path is the family code followed
// by zeros, and a last discrepancy of 64 makes the pass follow that path at
// every discrepancy before the last bit.
int16_t VXFamilySearchSetup(int32_t handle, void *state, int16_t family) {
    if (family > 255) return BR_NONE;
    CallContext c = NewCall(handle, state);
    int16_t begin = BeginCall(c, true);
    if (begin != BR_OK) return begin;
    uint8_t *record = c.record;
    int16_t path[kRomBytes] = {family, 0, 0, 0, 0, 0, 0, 0};
    SlotCall<kSlot_VXRom>(handle, kNoEntry, handle, state, path);
    record[sb::kLastDiscrepancy] = kRomBits;
    record[sb::kLastDevice] = 0;
    return BR_OK;
}

// Continues after the last branch taken within the family code; when there
// was none, no other family remains and the next VXNext ends the round.
int16_t VXSkipFamily(int32_t handle, void *state) {
    CallContext c = NewCall(handle, state);
    int16_t begin = BeginCall(c, true);
    if (begin != BR_OK) return begin;
    uint8_t *record = c.record;
    uint8_t last = record[sb::kLastFamilyDiscrepancy];
    record[sb::kLastDiscrepancy] = last;
    if (last == 0 || last > kFamilyBits) record[sb::kLastDevice] = 1;
    return BR_OK;
}

}  // namespace fallback
}  // namespace brellin

// Search-state record:
//  OFFSET  SIZE  MEANING
//  0       8     ROM number
//  8       1     last discrepancy
//  9       1     last family discrepancy
//  10      1     last device flag
static_assert(sizeof(VXSearchStateRecord::rom) == brellin::net::kRomBytes &&
                  offsetof(VXSearchStateRecord, last_device) + 1 == BRELLIN_SEARCH_STATE_SIZE,
              "the public search-state record holds the ROM number and the three search fields");
extern "C" int16_t VXSearchState(int32_t handle, void *state, int16_t read, VXSearchStateRecord *record) {
    using namespace brellin;
    uint8_t *port = PortRecordLookup(handle, state);
    if (!port || !record) return BR_NONE;
    if (read != 0) {
        for (int i = 0; i < net::kRomBytes; ++i) record->rom[i] = port[sb::kRom + i];
        record->last_discrepancy = port[sb::kLastDiscrepancy];
        record->last_family_discrepancy = port[sb::kLastFamilyDiscrepancy];
        record->last_device = port[sb::kLastDevice];
    } else {
        for (int i = 0; i < net::kRomBytes; ++i) port[sb::kRom + i] = record->rom[i];
        port[sb::kLastDiscrepancy] = record->last_discrepancy;
        port[sb::kLastFamilyDiscrepancy] = record->last_family_discrepancy;
        port[sb::kLastDevice] = record->last_device;
    }
    return BR_OK;
}
