#include "mem/transaction.h"

#include "api/crc.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "brellin.h"

#include <cstring>

namespace brellin {
namespace mem {

void Clear(Transaction &t) {
    t.count = 0;
    t.with_reset = false;
    t.overflow = false;
}

void Append(Transaction &t, uint8_t byte) {
    if (t.count >= kTransactionMax) {
        t.overflow = true;
        return;
    }
    t.bytes[t.count++] = byte;
}

void AppendClockIn(Transaction &t, int count) {
    for (int i = 0; i < count; ++i) Append(t, kReadSlot);
}

void AppendBytes(Transaction &t, const uint8_t *bytes, int count) {
    for (int i = 0; i < count; ++i) Append(t, bytes[i]);
}

void OpenMatched(Transaction &t, const uint8_t rom[kRomBytes]) {
    Clear(t);
    Append(t, kMatchRomCmd);
    AppendBytes(t, rom, kRomBytes);
    t.with_reset = true;
}

int16_t OpenSelected(int32_t handle, void *state, const uint8_t *record, bool overdrive_capable,
                     const uint8_t rom[kRomBytes], Transaction &t) {
    // VXAccess takes an overdrive-capable device to overdrive by itself when
    // automatic overdrive is on; it is asked only while the bus is still at
    // normal speed, so a device already selected at overdrive is matched again.
    bool through_access =
        record[sb::kAutoOverdrive] != 0 && BusSpeed(handle) == net::kSpeedNormal && overdrive_capable;
    if (!through_access) {
        OpenMatched(t, rom);
        return BR_OK;
    }
    Clear(t);
    if (SlotCall<kSlot_VXAccess>(handle, int16_t(0), handle, state) != 1) return BR_TOO_LARGE;
    return BR_OK;
}

int16_t Transfer(int32_t handle, Transaction &t) {
    if (t.overflow) return BR_NOT_IN_USE;  // never sent: the bound is sized for every transaction
    if (t.with_reset)
        return SlotCall<kSlot_VXBlockIO>(handle, int16_t(BR_NO_DRIVER), handle, t.bytes, int16_t(t.count));
    return SlotCall<kSlot_VXBlockStream>(handle, int16_t(BR_BAD_STRUCTURE), handle, t.bytes, int16_t(t.count));
}

void SeedCrc8(uint8_t *record, uint8_t seed) { record[sb::kCrc8] = seed; }
void SeedCrc16(uint8_t *record, uint16_t seed) { Put16(record + sb::kCrc16, seed); }
uint16_t RunningCrc16(const uint8_t *record) { return Get16(record + sb::kCrc16); }

uint8_t FeedCrc8(int32_t handle, void *state, const uint8_t *record, const uint8_t *bytes, int count) {
    uint8_t crc = record[sb::kCrc8];
    for (int i = 0; i < count; ++i) crc = AccumulateCrc8(handle, state, bytes[i]);
    return crc;
}

uint16_t FeedCrc16(int32_t handle, void *state, const uint8_t *record, const uint8_t *bytes, int count) {
    uint16_t crc = RunningCrc16(record);
    for (int i = 0; i < count; ++i) crc = AccumulateCrc16(handle, state, bytes[i]);
    return crc;
}

bool Crc16Checks(int32_t handle, void *state, uint8_t *record, uint16_t seed, const uint8_t *bytes, int count) {
    SeedCrc16(record, seed);
    return FeedCrc16(handle, state, record, bytes, count) == kCrc16Residue;
}

bool Crc8Checks(int32_t handle, void *state, uint8_t *record, uint8_t seed, const uint8_t *bytes, int count) {
    SeedCrc8(record, seed);
    return FeedCrc8(handle, state, record, bytes, count) == 0;
}

}  // namespace mem
}  // namespace brellin
