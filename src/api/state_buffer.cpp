// The port record lookup: the state buffer's initialisation on first use,
// and the record of a port, claiming a free pair for a new one.
#include "api/state_buffer.h"

#include "api/slots.h"

#include <cstring>

namespace brellin {
namespace {

void InitialiseIfNeeded(uint8_t *s) {
    if (Get16(s + sb::kMagic) == sb::kMagicValue) return;
    std::memset(s, 0, sb::kJobArea);
    std::memset(s + sb::kPairs, 0xFF, 2 * sb::kPairCount);
    Put16(s + sb::kMagic, sb::kMagicValue);
}

}  // namespace

uint8_t *PortRecordLookup(int32_t handle, void *state) {
    if (!state) return nullptr;
    uint8_t *s = StateBytes(state);
    InitialiseIfNeeded(s);
    uint8_t type = uint8_t(PortTypeOf(handle));
    uint8_t number = uint8_t(PortNumberOf(handle));
    uint8_t *pairs = s + sb::kPairs;
    for (int i = 0; i < sb::kPairCount; ++i) {
        if (pairs[2 * i] == type && pairs[2 * i + 1] == number) return s + sb::kRecords + sb::kRecordSize * i;
    }
    for (int i = 0; i < sb::kPairCount; ++i) {
        if (pairs[2 * i] == 0xFF && pairs[2 * i + 1] == 0xFF) {
            pairs[2 * i] = type;
            pairs[2 * i + 1] = number;
            return s + sb::kRecords + sb::kRecordSize * i;
        }
    }
    return nullptr;
}

}  // namespace brellin
