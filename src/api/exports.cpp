// The exported functions that reach the driver slot: each passes its
// arguments on unchanged and returns the entry's result, or its substitute
// when the port type has no loaded sub-driver or the entry is empty. The
// three that write device memory (VXWritePacket, VXProgramByte,
// VXProgramBlock) also keep the page cache true, and so live in the page
// layer (page/write_exports.cpp).
#include "api/loader.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"

using namespace brellin;

namespace {

// Forwards calls to the sub-driver of a port type through the entry pointers kept in g_drivers.
// The session starts and the version query have no handle yet, so they take the port type from
// their arguments, load the sub-driver if needed and read the pointers directly. The other
// functions find their entry from the session handle. The four device searches also prepare the
// state buffer and the bus speed before their entry runs.
constexpr uint8_t kOptionNoSpeedReset = 0x04;  // bit 2 of the options record's first byte

// Sets normal speed on the port type of the new session's handle.
void ResetSessionSpeed(int32_t session) {
    // Both the entry's result and the substitute 0 are dropped, so a port type without VXMoxenCom
    // still gets its session.
    SlotCall<kSlot_VXMoxenCom>(session, int16_t(0), session, int16_t(0), int16_t(0));
}

// VXFirst, VXNext, VXFirstAlarm and VXNextAlarm prepare the state buffer and
// the bus speed before the search entry runs.
template <int Index>
int16_t PreparedSearch(int32_t handle, void *state) {
    // The lookup comes before the entry test, so the state buffer is set up even when the search
    // entry turns out to be empty.
    uint8_t *record = PortRecordLookup(handle, state);
    auto entry = SlotEntry<Index>(handle);
    // A missing entry and a missing port record give the same code, so a caller cannot tell them
    // apart by the result.
    if (!entry || !record) return kNoEntry;
    // The speed is touched only when the record's auto-overdrive byte is set; otherwise the search
    // runs at whatever speed the port already has.
    if (record[sb::kAutoOverdrive] != 0) ForceNormalSpeed(handle);
    return entry(handle, state);
}

}  // namespace

extern "C" {

int32_t VXStartSession(int16_t port) {
    // One byte carries both values, the type in the high four bits and the number in the low four:
    // port 0x62 is type 6, number 2. Bits above the low byte are ignored.
    int type = (uint8_t(port) >> 4) & 15;
    int number = port & 15;
    // Loads the sub-driver on first use. A failed load leaves the loaded flag at 0, so the next
    // call tries again.
    if (!EnsureLoaded(type)) return kNoSubDriver;
    auto start = reinterpret_cast<VXExtendedStartSessionFn>(g_drivers.entry[type][kSlot_VXExtendedStartSession]);
    if (!start) return kNoSubDriver;
    int32_t session = start(int16_t(number), int16_t(type), nullptr);
    ResetSessionSpeed(session);
    return session;
}

int32_t VXExtendedStartSession(int16_t port_number, int16_t port_type, void *options) {
    // Only the type is masked, so 0x16 is taken as type 6, while port_number reaches the
    // sub-driver unchanged.
    int type = port_type & 15;
    if (!EnsureLoaded(type)) return kNoDriver;
    // The table holds untyped pointers, so the cast must name the signature that belongs to this
    // slot index.
    auto start = reinterpret_cast<VXExtendedStartSessionFn>(g_drivers.entry[type][kSlot_VXExtendedStartSession]);
    if (!start) return kNoEntry;
    int32_t session = start(port_number, int16_t(type), options);
    // The flag is tested after the session has started, and null options count as a clear flag. A
    // first byte of 0x05 has bit 2 set and skips the reset; 0x03 does not.
    if (options && (static_cast<const uint8_t *>(options)[0] & kOptionNoSpeedReset)) return session;
    ResetSessionSpeed(session);
    return session;
}

int16_t VXGetTypeVersion(int16_t port_type, char *text) {
    int type = port_type & 15;
    if (!EnsureLoaded(type)) return kNoDriver;
    auto version = reinterpret_cast<VXGetVersionFn>(g_drivers.entry[type][kSlot_VXGetVersion]);
    if (!version) return kNoEntry;
    return version(text);
}

// LoadDriver refuses a sub-driver that lacks a required entry, VXSetup among them, so for those
// kNoEntry means that the port type is not loaded.
int16_t VXSetup(int32_t h) { return SlotCall<kSlot_VXSetup>(h, kNoEntry, h); }
int16_t VXTouchByte(int32_t h, uint8_t b) { return SlotCall<kSlot_VXTouchByte>(h, kNoEntry, h, b); }
int16_t VXTouchReset(int32_t h) { return SlotCall<kSlot_VXTouchReset>(h, kNoEntry, h); }
int16_t VXTouchBit(int32_t h, int16_t bit) { return SlotCall<kSlot_VXTouchBit>(h, kNoEntry, h, bit); }
int16_t VXClose(int32_t h) { return SlotCall<kSlot_VXClose>(h, kNoEntry, h); }
// This entry is optional and may be absent from a loaded sub-driver, so its substitute is
// kNoOptionalEntry.
int16_t VXProgramPulse(int32_t h) { return SlotCall<kSlot_VXProgramPulse>(h, kNoOptionalEntry, h); }
int16_t VXPortSetup(int32_t h) { return SlotCall<kSlot_VXPortSetup>(h, kNoEntry, h); }
int16_t VXLine(int32_t h, int16_t value) { return SlotCall<kSlot_VXLine>(h, kNoOptionalEntry, h, value); }
int16_t VXMoxenCom(int32_t h, int16_t operation, int16_t speed) {
    return SlotCall<kSlot_VXMoxenCom>(h, kNoOptionalEntry, h, operation, speed);
}
int16_t VXMoxenLevel(int32_t h, int16_t operation, int16_t level, int16_t option) {
    return SlotCall<kSlot_VXMoxenLevel>(h, kNoOptionalEntry, h, operation, level, option);
}
int16_t VXEndSession(int32_t h) { return SlotCall<kSlot_VXEndSession>(h, kNoEntry, h); }
int16_t VXValidSession(int32_t h) { return SlotCall<kSlot_VXValidSession>(h, kNoEntry, h); }
int16_t VXGetAdapterSpec(int32_t h, void *description) {
    return SlotCall<kSlot_VXGetAdapterSpec>(h, kNoEntry, h, description);
}

int16_t VXFirst(int32_t h, void *state) { return PreparedSearch<kSlot_VXFirst>(h, state); }
int16_t VXNext(int32_t h, void *state) { return PreparedSearch<kSlot_VXNext>(h, state); }
int16_t VXFirstAlarm(int32_t h, void *state) { return PreparedSearch<kSlot_VXFirstAlarm>(h, state); }
int16_t VXNextAlarm(int32_t h, void *state) { return PreparedSearch<kSlot_VXNextAlarm>(h, state); }

// Unlike VXFirst and VXNext, this goes straight to the slot, with no port record lookup or speed
// change made here first.
int16_t VXSearch(int32_t h, void *state, int16_t restart, int16_t reset, int16_t command) {
    return SlotCall<kSlot_VXSearch>(h, kNoEntry, h, state, restart, reset, command);
}
int16_t VXSkipFamily(int32_t h, void *state) { return SlotCall<kSlot_VXSkipFamily>(h, kNoEntry, h, state); }
int16_t VXFamilySearchSetup(int32_t h, void *state, int16_t family) {
    return SlotCall<kSlot_VXFamilySearchSetup>(h, kNoEntry, h, state, family);
}
int16_t VXAccess(int32_t h, void *state) { return SlotCall<kSlot_VXAccess>(h, kNoEntry, h, state); }
int16_t VXOverAccess(int32_t h, void *state) { return SlotCall<kSlot_VXOverAccess>(h, kNoEntry, h, state); }
int16_t VXStrongAccess(int32_t h, void *state) {
    return SlotCall<kSlot_VXStrongAccess>(h, kNoEntry, h, state);
}
int16_t VXStrongAlarmAccess(int32_t h, void *state) {
    return SlotCall<kSlot_VXStrongAlarmAccess>(h, kNoEntry, h, state);
}
int16_t VXRom(int32_t h, void *state, int16_t *rom) { return SlotCall<kSlot_VXRom>(h, kNoEntry, h, state, rom); }
int16_t VXAutoOverDrive(int32_t h, void *state, int16_t mode) {
    return SlotCall<kSlot_VXAutoOverDrive>(h, kNoEntry, h, state, mode);
}
int16_t VXBlockStream(int32_t h, uint8_t *buffer, int16_t length) {
    return SlotCall<kSlot_VXBlockStream>(h, kNoOptionalEntry, h, buffer, length);
}
int16_t VXBlockIO(int32_t h, uint8_t *buffer, int16_t length) {
    return SlotCall<kSlot_VXBlockIO>(h, kNoEntry, h, buffer, length);
}
int16_t VXReadPacket(int32_t h, void *state, int16_t page, uint8_t *buffer, int16_t length) {
    return SlotCall<kSlot_VXReadPacket>(h, kNoEntry, h, state, page, buffer, length);
}
int16_t VXExtendedReadPage(int32_t h, void *state, int16_t page, uint8_t *buffer, int16_t selector) {
    return SlotCall<kSlot_VXExtendedReadPage>(h, kNoEntry, h, state, page, buffer, selector);
}

}  // extern "C"
