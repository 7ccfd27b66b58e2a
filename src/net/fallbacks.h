// The network layer's implementations of driver slot entries, stored in the
// slot when a sub-driver does not export them. Each keeps the contract of
// the entry of the same name.
#ifndef BRELLIN_NET_FALLBACKS_H
#define BRELLIN_NET_FALLBACKS_H

#include "api/call_context.h"

#include <cstdint>

namespace brellin {
namespace fallback {

// Block transfer.
int16_t VXBlockStream(int32_t handle, uint8_t *buffer, int16_t length);
int16_t VXBlockIO(int32_t handle, uint8_t *buffer, int16_t length);

// Device search.
int16_t VXSearch(int32_t handle, void *state, int16_t restart, int16_t reset, int16_t command);
int16_t VXFirst(int32_t handle, void *state);
int16_t VXNext(int32_t handle, void *state);
int16_t VXFirstAlarm(int32_t handle, void *state);
int16_t VXNextAlarm(int32_t handle, void *state);
int16_t VXFamilySearchSetup(int32_t handle, void *state, int16_t family);
int16_t VXSkipFamily(int32_t handle, void *state);

// Selection, overdrive and ROM number.
int16_t VXRom(int32_t handle, void *state, int16_t *rom);
int16_t VXAccess(int32_t handle, void *state);
int16_t VXOverAccess(int32_t handle, void *state);
int16_t VXStrongAccess(int32_t handle, void *state);
int16_t VXStrongAlarmAccess(int32_t handle, void *state);
int16_t VXAutoOverDrive(int32_t handle, void *state, int16_t mode);

}  // namespace fallback

// The context forms of the fallbacks the library calls itself: the same
// contract for the call in progress (api/call_context.h).
int16_t BlockStream(CallContext &c, uint8_t *buffer, int16_t length);
int16_t BlockIO(CallContext &c, uint8_t *buffer, int16_t length);
int16_t Search(CallContext &c, int16_t restart, int16_t reset, int16_t command);
int16_t First(CallContext &c);
int16_t Next(CallContext &c);
int16_t Access(CallContext &c);
int16_t OverAccess(CallContext &c);

// The slot's entries for the call in progress: a sub-driver's export, or the
// context form above (EntryForCall). Substitutes: VXBlockStream -3,
// VXBlockIO -201, VXAccess 0, VXFirst and VXNext -201.
int16_t BlockStreamEntry(CallContext &c, uint8_t *buffer, int16_t length);
int16_t BlockIOEntry(CallContext &c, uint8_t *buffer, int16_t length);
int16_t AccessEntry(CallContext &c);
int16_t FirstEntry(CallContext &c);
int16_t NextEntry(CallContext &c);

}  // namespace brellin

#endif
