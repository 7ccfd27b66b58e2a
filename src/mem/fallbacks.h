// The memory layer's implementations of driver slot entries, stored in the
// slot when a sub-driver does not export them.
#ifndef BRELLIN_MEM_FALLBACKS_H
#define BRELLIN_MEM_FALLBACKS_H

#include <cstdint>

namespace brellin::fallback {

}  // namespace brellin::fallback

#endif
