// The context of one exported call: the caller's session handle and state
// buffer, and what the call has established about them so far. An exported
// call makes one context and passes it down the layers, so that a check
// made once holds for the rest of the call:
//  - the port record lookup, made at most once (it initialises the buffer
//    and claims a pair the first time, and finds the same record after);
//  - the session check and the port check: VXValidSession and VXPortSetup
//    are asked until one answers 1, and not again in the same call;
//  - the current ROM number, read through the driver slot's VXRom entry
//    (the sub-driver's export or the library's own) once it has answered 1,
//    until the call itself sets or searches for another current device, and
//    with it the family record of the device.
// A failed check is not remembered: a later step asks again, as it would
// have without the context. Every function that takes a context begins with
// the checks its own contract names, in their order; the context only spares
// the sub-driver the questions already answered in this call.
//
// The library's own fallbacks of the driver slot each have a form that
// takes a context. Reached through the slot from outside (an application's
// export call, or as a sub-driver's entry would be) they make a fresh one,
// and so make all their own checks; called by the library with the context
// of the call in progress, they share its answers.
#ifndef BRELLIN_API_CALL_CONTEXT_H
#define BRELLIN_API_CALL_CONTEXT_H

#include "api/slots.h"
#include "brellin_format.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace brellin {

constexpr int kRomSize = BRELLIN_ROM_SIZE;

struct FamilyRecord;  // api/family.h

struct CallContext {
    int32_t handle;
    void *state;
    uint8_t *record;     // the port record once looked up; null when none could be had
    bool looked_up;
    bool session_valid;  // VXValidSession answered 1 during this call
    bool port_ready;     // VXPortSetup answered 1 during this call
    bool rom_known;      // VXRom answered 1 during this call, with rom
    uint8_t rom[kRomSize];
    const FamilyRecord *family;  // the family record of rom, while rom_known
};

// A call on handle with the caller's state buffer (null for the calls that
// take none); nothing is checked or read yet.
inline CallContext NewCall(int32_t handle, void *state) {
    return CallContext{handle, state, nullptr, false, false, false, false, {0, 0, 0, 0, 0, 0, 0, 0}, nullptr};
}

// The port record lookup of the handle's (port type, port number); null
// when all 16 pairs belong to other ports or there is no state buffer.
uint8_t *PortRecord(CallContext &c);
// Session check: the port type is loaded, its slot has VXValidSession and it
// answers 1.
bool SessionValid(CallContext &c);
// Port check: the slot has VXPortSetup and it answers 1.
bool PortReady(CallContext &c);
// The common start of the library's own functions: port record lookup, the
// session check and, when bus is true, the port check. 1, or the code to
// return: -200 (no record, or the session is not valid), -1 (port).
int16_t BeginCall(CallContext &c, bool bus);

// The current ROM number as the slot's VXRom reads it (rom[0] = 0); true
// when it answered 1. rom receives the eight bytes.
bool ReadRomThroughSlot(CallContext &c);
inline bool CurrentRom(CallContext &c, uint8_t rom[kRomSize]) {
    if (!c.rom_known && !ReadRomThroughSlot(c)) return false;
    std::memcpy(rom, c.rom, kRomSize);
    return true;
}
// The call set the current device, or searched (which changes it): the next
// CurrentRom asks VXRom again.
inline void CurrentDeviceChanged(CallContext &c) { c.rom_known = false; }

// Calls driver slot entry Index for the call in progress, under the dispatch
// rule: substitute when the port type is not loaded or the entry is empty.
// When the entry is the library's own fallback `own`, its context form
// `shared` runs with the call's context; any other entry is a sub-driver's
// export and is called with the handle (and, for the entries that take
// one, the state buffer) before args.
template <int Index, typename Shared, typename... Args>
int16_t EntryForCall(CallContext &c, int16_t substitute, typename SlotEntryType<Index>::Type own, Shared shared,
                     Args... args) {
    using Entry = typename SlotEntryType<Index>::Type;
    Entry entry = SlotEntry<Index>(c.handle);
    if (!entry) return substitute;
    if (entry == own) return shared(c, args...);
    if constexpr (std::is_invocable_v<Entry, int32_t, Args...>) return entry(c.handle, args...);
    else return entry(c.handle, c.state, args...);
}

}  // namespace brellin

#endif
