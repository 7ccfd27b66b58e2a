#include "api/crc.h"

#include "api/state_buffer.h"
#include "brellin.h"

namespace brellin {
namespace {

// Entry i is the CRC-8 of the single byte i with seed 0.
constexpr uint8_t MakeCrc8Entry(int i) {
    uint8_t c = uint8_t(i);
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? uint8_t((c >> 1) ^ 0x8C) : uint8_t(c >> 1);
    return c;
}

struct Crc8Table {
    uint8_t entry[256];
    constexpr Crc8Table() : entry() {
        for (int i = 0; i < 256; ++i) entry[i] = MakeCrc8Entry(i);
    }
};
constexpr Crc8Table kCrc8Table;
static_assert(kCrc8Table.entry[1] == 0x5E && kCrc8Table.entry[2] == 0xBC && kCrc8Table.entry[255] == 0x35,
              "CRC-8 table");

// 1 where the nibble has an odd number of set bits.
constexpr uint8_t kOddParity[16] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};

}  // namespace

uint8_t Crc8Update(uint8_t crc, uint8_t byte) { return kCrc8Table.entry[crc ^ byte]; }

// The parity method: no 256-entry table for the 16-bit CRC.
uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
    uint16_t i = uint16_t((byte ^ crc) & 0xFF);
    uint16_t c = uint16_t(crc >> 8);
    if (kOddParity[i & 0x0F] != kOddParity[i >> 4]) c ^= 0xC001;
    return uint16_t(c ^ (i << 6) ^ (i << 7));
}

uint8_t Crc8(const uint8_t *data, int length, uint8_t seed) {
    for (int i = 0; i < length; ++i) seed = Crc8Update(seed, data[i]);
    return seed;
}

uint16_t Crc16(const uint8_t *data, int length, uint16_t seed) {
    for (int i = 0; i < length; ++i) seed = Crc16Update(seed, data[i]);
    return seed;
}

uint8_t AccumulateCrc8(int32_t handle, void *state, uint8_t value) {
    uint8_t *record = PortRecordLookup(handle, state);
    if (!record) return 0;
    record[sb::kCrc8] = Crc8Update(record[sb::kCrc8], value);
    return record[sb::kCrc8];
}

uint16_t AccumulateCrc16(int32_t handle, void *state, uint8_t value) {
    uint8_t *record = PortRecordLookup(handle, state);
    if (!record) return 0;
    uint16_t crc = Crc16Update(Get16(record + sb::kCrc16), value);
    Put16(record + sb::kCrc16, crc);
    return crc;
}

}  // namespace brellin

extern "C" int32_t VXCRC(int16_t length, const uint8_t *data, uint16_t seed, int16_t type) {
    if (type != 0 && type != 1) return BR_NOT_ALLOWED;
    if (length < 1 || !data) return type == 0 ? int32_t(seed & 0xFF) : int32_t(seed);
    if (type == 0) return brellin::Crc8(data, length, uint8_t(seed));
    return brellin::Crc16(data, length, seed);
}
