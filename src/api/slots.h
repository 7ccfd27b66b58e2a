// Driver slots and the dispatch rule.
//
// Per port type: a loaded flag, a module handle and a slot of 43 entries. To
// call entry E for a handle: take the handle's port type T; when T's loaded
// flag is 0 or entry E of slot T is empty, do not call and use the caller's
// substitute instead. The flag is tested before every single call.
#ifndef BRELLIN_API_SLOTS_H
#define BRELLIN_API_SLOTS_H

#include "api/slot_table.h"
#include "brellin.h"

#include <cstdint>

namespace brellin {

constexpr int kPortTypes = 16;
static_assert(kPortTypes == BRELLIN_PORT_TYPES, "one driver slot per public port type");

// Port type: bits 4-7 of the handle (arithmetic shift); port number: bits 0-3.
inline int PortTypeOf(int32_t handle) { return (handle >> 4) & 15; }
inline int PortNumberOf(int32_t handle) { return handle & 15; }

using EntryPoint = void (*)();

struct DriverSlots {
    uint16_t loaded[kPortTypes];
    void *module[kPortTypes];
    EntryPoint entry[kPortTypes][kSlotCount];
};
extern DriverSlots g_drivers;

// The entry of slot index for the handle's port type, or null when the port
// type is not loaded or the entry is empty.
template <int Index>
typename SlotEntryType<Index>::Type SlotEntry(int32_t handle) {
    int type = PortTypeOf(handle);
    if (!g_drivers.loaded[type]) return nullptr;
    return reinterpret_cast<typename SlotEntryType<Index>::Type>(g_drivers.entry[type][Index]);
}

// Calls the entry under the dispatch rule; substitute when it cannot be called.
template <int Index, typename Result, typename... Args>
Result SlotCall(int32_t handle, Result substitute, Args... args) {
    auto entry = SlotEntry<Index>(handle);
    if (!entry) return substitute;
    return static_cast<Result>(entry(args...));
}

// Reads the bus speed with VXMoxenCom(handle, 1, 0) and sets normal speed
// with VXMoxenCom(handle, 0, 0) when it was overdrive.
void ForceNormalSpeed(int32_t handle);

}  // namespace brellin

#endif
