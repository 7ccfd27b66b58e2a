// The CRCs over blocks, for the library and for applications (VXCRC).
#include "api/crc.h"
#include "api/status.h"

#include "brellin.h"

namespace brellin {
namespace {

// Runs the one-byte updates of crc.h over whole blocks, for the library and for VXCRC, and lets
// the compiler prove the tables against known strings.
constexpr uint16_t Crc16Of(const char *text, uint16_t seed) {
    for (; *text; ++text) seed = Crc16Update(seed, uint8_t(*text));
    return seed;
}
constexpr uint8_t Crc8Of(const char *text, uint8_t seed) {
    for (; *text; ++text) seed = Crc8Update(seed, uint8_t(*text));
    return seed;
}
static_assert(Crc16Of("123456789", 0) == 0xBB3D && Crc16Of("abc", 0) == 0x9738, "CRC-16 check values");
static_assert(Crc8Of("123456789", 0) == 0xA1, "CRC-8 check value");

}  // namespace

// Passing the result of one block as the seed of the next gives the same CRC as one pass over
// both.
uint8_t Crc8(const uint8_t *data, int length, uint8_t seed) {
    for (int i = 0; i < length; ++i) seed = Crc8Update(seed, data[i]);
    return seed;
}

uint16_t Crc16(const uint8_t *data, int length, uint16_t seed) {
    for (int i = 0; i < length; ++i) seed = Crc16Update(seed, data[i]);
    return seed;
}

}  // namespace brellin

extern "C" int32_t VXCRC(int16_t length, const uint8_t *data, uint16_t seed, int16_t type) {
    if (type != 0 && type != 1) return brellin::kUnknownCrcType;
    // An empty or null block returns the seed itself, cut to its low byte for type 0: seed 0x1234
    // gives 0x34.
    if (length < 1 || !data) return type == 0 ? int32_t(seed & 0xFF) : int32_t(seed);
    if (type == 0) return brellin::Crc8(data, length, uint8_t(seed));
    return brellin::Crc16(data, length, seed);
}
