// The per-page and per-byte workers of the memory functions.
#ifndef BRELLIN_MEM_MEMORY_ACCESS_H
#define BRELLIN_MEM_MEMORY_ACCESS_H

#include "api/call_context.h"

#include <cstdint>

namespace brellin {

// Writes n (1-32) bytes into the scratchpad of the current device for byte 0
// of page and checks them (device CRC or read-back). The port record's
// running CRC-16 is the same on success as before. 1 or a negative code.
int16_t WriteScratchpad(CallContext &c, const uint8_t *bytes, uint8_t page, uint8_t n);
// Commits the scratchpad to page (n bytes, or all 32 on types 7, 8, 10) and
// checks that the device reports completion. 1 or a negative code.
int16_t CopyScratchpad(CallContext &c, uint8_t page, uint8_t n);

// Programs one EPROM byte in passes of at most *bits_per_pass bits, halving
// it (down to 2) when a pulse leaves a bit unprogrammed. new_command 0
// continues a running write at the address the device moved on to.
// 1 or a negative code.
int16_t ProgramEpromByte(CallContext &c, int16_t value, int16_t address, int16_t selector, int16_t *bits_per_pass,
                         int16_t accept_zeros, int16_t new_command);

}  // namespace brellin

#endif
