// The bounded transaction buffer and the opening and transfer of a
// transaction on the current device.
#include "mem/transaction.h"

#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "net/fallbacks.h"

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

namespace {

// How many of count bytes fit; the transaction is marked when not all do.
int Room(Transaction &t, int count) {
    if (count <= kTransactionMax - t.count) return count;
    t.overflow = true;
    return kTransactionMax - t.count;
}

}  // namespace

void AppendClockIn(Transaction &t, int count) {
    if (count <= 0) return;
    count = Room(t, count);
    std::memset(t.bytes + t.count, kReadSlot, size_t(count));
    t.count += count;
}

void AppendBytes(Transaction &t, const uint8_t *bytes, int count) {
    if (count <= 0) return;
    count = Room(t, count);
    std::memcpy(t.bytes + t.count, bytes, size_t(count));
    t.count += count;
}

void OpenMatched(Transaction &t, const uint8_t rom[kRomBytes]) {
    Clear(t);
    Append(t, kMatchRomCmd);
    AppendBytes(t, rom, kRomBytes);
    t.with_reset = true;
}

int16_t OpenSelected(CallContext &c, bool overdrive_capable, const uint8_t rom[kRomBytes], Transaction &t) {
    // VXAccess takes an overdrive-capable device to overdrive by itself when
    // automatic overdrive is on; it is asked only while the bus is still at
    // normal speed, so a device already selected at overdrive is matched again.
    bool through_access =
        c.record[sb::kAutoOverdrive] != 0 && BusSpeed(c.handle) == net::kSpeedNormal && overdrive_capable;
    if (!through_access) {
        OpenMatched(t, rom);
        return BR_OK;
    }
    Clear(t);
    if (AccessEntry(c) != 1) return kNotSelected;
    return BR_OK;
}

int16_t Transfer(CallContext &c, Transaction &t) {
    if (t.overflow) return kTransferTooLong;  // never sent: the bound is sized for every transaction
    if (t.with_reset) return BlockIOEntry(c, t.bytes, int16_t(t.count));
    return BlockStreamEntry(c, t.bytes, int16_t(t.count));
}

}  // namespace mem
}  // namespace brellin
