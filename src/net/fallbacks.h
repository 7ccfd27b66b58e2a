// The network layer's implementations of driver slot entries, stored in the
// slot when a sub-driver does not export them. Each keeps the contract of
// the entry of the same name.
#ifndef BRELLIN_NET_FALLBACKS_H
#define BRELLIN_NET_FALLBACKS_H

#include <cstdint>

namespace brellin::fallback {

int16_t VXBlockStream(int32_t handle, uint8_t *buffer, int16_t length);
int16_t VXBlockIO(int32_t handle, uint8_t *buffer, int16_t length);

}  // namespace brellin::fallback

#endif
