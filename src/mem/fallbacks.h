// The memory layer's implementations of driver slot entries, stored in the
// slot when a sub-driver does not export them.
#ifndef BRELLIN_MEM_FALLBACKS_H
#define BRELLIN_MEM_FALLBACKS_H

#include <cstdint>

namespace brellin::fallback {

int16_t VXReadPacket(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t max_length);
int16_t VXWritePacket(int32_t handle, void *state, int16_t page, uint8_t *data, int16_t length);
int16_t VXExtendedReadPage(int32_t handle, void *state, int16_t page, uint8_t *buffer, int16_t selector);
int16_t VXProgramByte(int32_t handle, void *state, int16_t value, int16_t address, int16_t selector,
                      int16_t *bits_per_pass, int16_t accept_zeros);
int16_t VXProgramBlock(int32_t handle, void *state, uint8_t *data, int16_t length, int16_t address,
                       int16_t *bits_per_pass);

}  // namespace brellin::fallback

#endif
