// The memory layer's implementations of driver slot entries, stored in the
// slot when a sub-driver does not export them.
#ifndef BRELLIN_MEM_FALLBACKS_H
#define BRELLIN_MEM_FALLBACKS_H

#include "api/call_context.h"

#include <cstdint>

namespace brellin {
namespace fallback {

int16_t VXReadPacket(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t max_length);
int16_t VXWritePacket(int32_t handle, void *state, int16_t page, uint8_t *data, int16_t length);
int16_t VXExtendedReadPage(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t selector);
int16_t VXProgramByte(int32_t handle, void *state, int16_t value, int16_t address, int16_t selector,
                      int16_t *bits_per_pass, int16_t accept_zeros);
int16_t VXProgramBlock(int32_t handle, void *state, uint8_t *data, int16_t length, int16_t address,
                       int16_t *bits_per_pass);

}  // namespace fallback

// The context forms of these fallbacks: the same contract for the call in
// progress (api/call_context.h).
int16_t ReadPacket(CallContext &c, int16_t page, uint8_t *buffer, int16_t max_length);
int16_t WritePacket(CallContext &c, int16_t page, uint8_t *data, int16_t length);
int16_t ExtendedReadPage(CallContext &c, int16_t page, uint8_t *buffer, int16_t selector);
int16_t ProgramByte(CallContext &c, int16_t value, int16_t address, int16_t selector, int16_t *bits_per_pass,
                    int16_t accept_zeros);
int16_t ProgramBlock(CallContext &c, uint8_t *data, int16_t length, int16_t address, int16_t *bits_per_pass);

// The slot's entries for the call in progress: a sub-driver's export, or the
// context form above (StateEntryForCall); substitute when the port type is
// not loaded or the entry is empty.
int16_t ReadPacketEntry(CallContext &c, int16_t substitute, int16_t page, uint8_t *buffer, int16_t max_length);
int16_t WritePacketEntry(CallContext &c, int16_t substitute, int16_t page, uint8_t *data, int16_t length);
int16_t ExtendedReadPageEntry(CallContext &c, int16_t substitute, int16_t page, uint8_t *buffer, int16_t selector);
int16_t ProgramByteEntry(CallContext &c, int16_t substitute, int16_t value, int16_t address, int16_t selector,
                         int16_t *bits_per_pass, int16_t accept_zeros);
int16_t ProgramBlockEntry(CallContext &c, int16_t substitute, uint8_t *data, int16_t length, int16_t address,
                          int16_t *bits_per_pass);

}  // namespace brellin

#endif
