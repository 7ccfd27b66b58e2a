// Device selection: before a memory or function command the master resets
// the bus and addresses one device by its ROM number, at normal speed or, for
// families that can, at overdrive. The current device is the ROM number in
// the caller's port record, set by a search or by VXRom.
#include "net/selection.h"

#include "api/family.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "net/fallbacks.h"
#include "net/rom_commands.h"

#include <cstring>

namespace brellin {
namespace {

using namespace net;

constexpr int kOverdriveResets = 4;                      // resets tried while the adapter asks to retry
constexpr int kSelectBlock = 1 + kRomBytes;              // ROM command and the eight ROM bytes
constexpr int kSlotsPerSearchBit = 3;                    // id bit, its complement, the path bit
constexpr int kStrongField = kSlotsPerSearchBit * kRomBits;  // 192 slots of a search pass
constexpr int kStrongBlock = 1 + kStrongField / 8;       // search command and 24 bytes of slots
constexpr int kStrongMinimumAgreed = 8;                  // bits a lone answer must confirm

// The last device whose selection at overdrive failed, one byte per value.
// Process-wide and unguarded: a lost update only changes whether overdrive
// is tried once more.
uint32_t g_overdrive_failure_rom[kRomBytes];

bool IsOverdriveFailure(const uint8_t rom[kRomBytes]) {
    for (int i = 0; i < kRomBytes; ++i)
        if (g_overdrive_failure_rom[i] != rom[i]) return false;
    return true;
}

void RememberOverdriveFailure(const uint8_t rom[kRomBytes]) {
    for (int i = 0; i < kRomBytes; ++i) g_overdrive_failure_rom[i] = rom[i];
}

bool FamilyRunsAtOverdrive(CallContext &c) {
    uint8_t attributes[fam::kSize] = {0};
    if (FamilySpec(c, attributes) != BR_OK) return false;
    return attributes[fam::kOverdrive] != 0;
}

// The read-ROM command at overdrive: only a device that went to overdrive
// hears the reset, and it must send exactly the current ROM number.
bool AnswersAloneAtOverdrive(CallContext &c, const uint8_t rom[kRomBytes]) {
    uint8_t block[kSelectBlock];
    block[0] = kReadRom;
    std::memset(block + 1, kReadSlot, kRomBytes);
    int16_t r = BlockIOEntry(c, block, int16_t(kSelectBlock));
    return r > 0 && std::memcmp(block + 1, rom, kRomBytes) == 0;
}

// Tries to reach the device at overdrive; false sends the caller on to the
// match at the current speed. A device that fails the check is remembered,
// so that the next selection at normal speed does not try again.
bool SelectAtOverdrive(CallContext &c, const uint8_t rom[kRomBytes]) {
    bool remembered = IsOverdriveFailure(rom);
    int16_t speed = BusSpeed(c.handle);
    int16_t r = speed;
    if (!remembered && speed == kSpeedNormal)
        r = EntryForCall<kSlot_VXOverAccess>(c, BR_NONE, fallback::VXOverAccess, OverAccess);
    if (r <= 0) return false;
    if (AnswersAloneAtOverdrive(c, rom)) return true;
    SlotCall<kSlot_VXMoxenCom>(c.handle, kNoOptionalEntry, c.handle, kComSet, kSpeedNormal);
    RememberOverdriveFailure(rom);
    return false;
}

// Match at the current speed; the echo of every byte must be what was sent.
int16_t MatchAtCurrentSpeed(CallContext &c, const uint8_t rom[kRomBytes]) {
    uint8_t block[kSelectBlock];
    block[0] = kMatchRomCmd;
    std::memcpy(block + 1, rom, kRomBytes);
    int16_t r = BlockIOEntry(c, block, int16_t(kSelectBlock));
    if (r < 0) return BR_NONE;
    if (block[0] != kMatchRomCmd || std::memcmp(block + 1, rom, kRomBytes) != 0) return BR_NONE;
    return BR_OK;
}

// Resets for the overdrive match; the adapter may ask for a retry (3).
bool ResetForOverdriveMatch(int32_t handle) {
    int16_t r = kNoEntry;
    for (int attempt = 0; attempt < kOverdriveResets; ++attempt) {
        r = SlotCall<kSlot_VXTouchReset>(handle, kNoEntry, handle);
        if (r != kResetRetry) break;
    }
    return DeviceAnswered(r);
}

int RomBit(const uint8_t rom[kRomBytes], int j) { return (rom[j / 8] >> (j % 8)) & 1; }
int FieldBit(const uint8_t *field, int b) { return (field[b / 8] >> (b % 8)) & 1; }
void SetFieldBit(uint8_t *field, int b, int value) {
    uint8_t bit = uint8_t(1u << (b % 8));
    field[b / 8] = value ? uint8_t(field[b / 8] | bit) : uint8_t(field[b / 8] & ~bit);
}

// A whole search pass along the ROM number as one block: each group of three
// slots reads the id bit, reads its complement and writes the path bit.
void BuildSearchPathBlock(uint8_t command, const uint8_t rom[kRomBytes], uint8_t block[kStrongBlock]) {
    block[0] = command;
    uint8_t *field = block + 1;
    std::memset(field, kReadSlot, kStrongBlock - 1);
    for (int j = 0; j < kRomBits; ++j) SetFieldBit(field, kSlotsPerSearchBit * j + 2, RomBit(rom, j));
}

// 1 when the answers confirm the path: no bit without an answer and at least
// eight bits where all remaining devices agreed with it.
int16_t JudgeSearchPath(const uint8_t block[kStrongBlock], const uint8_t rom[kRomBytes]) {
    const uint8_t *field = block + 1;
    int agreed = 0;
    for (int j = 0; j < kRomBits; ++j) {
        int x = FieldBit(field, kSlotsPerSearchBit * j);
        int y = FieldBit(field, kSlotsPerSearchBit * j + 1);
        int v = 2 * x + y;
        if (v == 3) return BR_NONE;
        if ((RomBit(rom, j) == 1 && v == 2) || (RomBit(rom, j) == 0 && v == 1)) ++agreed;
    }
    return agreed >= kStrongMinimumAgreed ? BR_OK : BR_NONE;
}

int16_t StrongAccess(int32_t handle, void *state, uint8_t command) {
    CallContext c = NewCall(handle, state);
    int16_t begin = BeginCall(c, true);
    if (begin != BR_OK) return begin;
    uint8_t rom[kRomBytes];
    if (!CurrentRom(c, rom)) return kNoRom;
    uint8_t block[kStrongBlock];
    BuildSearchPathBlock(command, rom, block);
    int16_t r = BlockIOEntry(c, block, int16_t(kStrongBlock));
    if (r < 0) return BR_NONE;
    return JudgeSearchPath(block, rom);
}

// Setting another device abandons an open program job of a different device.
void CloseJobOfOtherDevice(void *state, const int16_t *rom) {
    uint8_t *s = StateBytes(state);
    if (!JobIsOpen(s)) return;
    for (int i = 0; i < kRomBytes; ++i) {
        if (s[sb::kJobRom + i] != uint8_t(rom[i] & 0xFF)) {
            CloseJob(s);
            return;
        }
    }
}

}  // namespace

void ResetListPosition(uint8_t *record) { record[sb::kListPosition] = 0; }

int16_t BusSpeed(int32_t handle) {
    return SlotCall<kSlot_VXMoxenCom>(handle, kNoOptionalEntry, handle, net::kComQuery, int16_t(0));
}

namespace fallback {

// rom[0] = 0 reads the current ROM number; anything else sets it from the
// low bytes (a family code 0 is set through a value such as 0x100).
int16_t VXRom(int32_t handle, void *state, int16_t *rom) {
    CallContext c = NewCall(handle, state);
    uint8_t *record = PortRecord(c);
    if (!record) return kNoPortRecord;
    if (!SessionValid(c)) return kSessionNotValid;
    if (!rom) return kNotAllowed;
    if (rom[0] == 0) {
        for (int i = 0; i < kRomBytes; ++i) rom[i] = record[sb::kRom + i];
        return BR_OK;
    }
    if (record[sb::kAutoOverdrive] != 0) ForceNormalSpeed(handle);
    ResetListPosition(record);
    CloseJobOfOtherDevice(state, rom);
    for (int i = 0; i < kRomBytes; ++i) record[sb::kRom + i] = uint8_t(rom[i] & 0xFF);
    return BR_OK;
}

int16_t VXAccess(int32_t handle, void *state) {
    CallContext c = NewCall(handle, state);
    return Access(c);
}

int16_t VXOverAccess(int32_t handle, void *state) {
    CallContext c = NewCall(handle, state);
    return OverAccess(c);
}

int16_t VXStrongAccess(int32_t handle, void *state) { return StrongAccess(handle, state, kSearchRom); }
int16_t VXStrongAlarmAccess(int32_t handle, void *state) { return StrongAccess(handle, state, kAlarmSearchRom); }

int16_t VXAutoOverDrive(int32_t handle, void *state, int16_t mode) {
    CallContext c = NewCall(handle, state);
    int16_t begin = BeginCall(c, true);
    if (begin != BR_OK) return begin;
    uint8_t *record = c.record;
    if (mode == 1) {
        record[sb::kAutoOverdrive] = 1;
        return BR_OK;
    }
    if (mode == 0) {
        if (record[sb::kAutoOverdrive] == 1) ForceNormalSpeed(handle);
        record[sb::kAutoOverdrive] = 0;
        return BR_OK;
    }
    return BR_NONE;
}

}  // namespace fallback

int16_t Access(CallContext &c) {
    int16_t begin = BeginCall(c, true);
    if (begin != BR_OK) return begin;
    bool overdrive_capable = FamilyRunsAtOverdrive(c);
    uint8_t rom[kRomBytes];
    if (!CurrentRom(c, rom)) return BR_NONE;
    if (c.record[sb::kAutoOverdrive] != 0 && overdrive_capable && SelectAtOverdrive(c, rom)) return BR_OK;
    return MatchAtCurrentSpeed(c, rom);
}

int16_t AccessEntry(CallContext &c) {
    return EntryForCall<kSlot_VXAccess>(c, BR_NONE, fallback::VXAccess, Access);
}

// The bus stays at overdrive once the speed was changed, even when the ROM
// bytes that follow fail.
int16_t OverAccess(CallContext &c) {
    int16_t begin = BeginCall(c, true);
    if (begin != BR_OK) return begin;
    int32_t handle = c.handle;
    ForceNormalSpeed(handle);
    uint8_t rom[kRomBytes];
    if (!CurrentRom(c, rom)) return kNoRom;
    if (!ResetForOverdriveMatch(handle)) return BR_NONE;
    if (SlotCall<kSlot_VXTouchByte>(handle, kNoEntry, handle, kOverdriveMatchRom) != kOverdriveMatchRom)
        return BR_NONE;
    if (SlotCall<kSlot_VXMoxenCom>(handle, kNoOptionalEntry, handle, kComSet, kSpeedOverdrive) != 1)
        return BR_NONE;
    uint8_t echo[kRomBytes];
    std::memcpy(echo, rom, kRomBytes);
    if (BlockStreamEntry(c, echo, int16_t(kRomBytes)) != kRomBytes) return kRomTransferIncomplete;
    return std::memcmp(echo, rom, kRomBytes) == 0 ? BR_OK : BR_NONE;
}

}  // namespace brellin
