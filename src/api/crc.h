// CRC-8 (reflected 0x31, ROM numbers and some device answers) and CRC-16
// (reflected 0x8005, pages and packets), with the running CRCs of a port.
#ifndef BRELLIN_API_CRC_H
#define BRELLIN_API_CRC_H

#include "api/state_buffer.h"

#include <cstdint>

namespace brellin {

namespace crc_tables {

// Entry i is the CRC-8 of the single byte i with seed 0.
constexpr uint8_t Crc8Entry(int i) {
    uint8_t c = uint8_t(i);
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? uint8_t((c >> 1) ^ 0x8C) : uint8_t(c >> 1);
    return c;
}

// The CRC-16 update by the parity method: with i the byte XOR the CRC's low
// byte, the CRC becomes its high byte XOR a term of i alone, 0xC001 when i
// has odd parity XOR i shifted left by 6 and by 7. Entry i is that term.
constexpr uint16_t Crc16Entry(int i) {
    int ones = 0;
    for (int bit = 0; bit < 8; ++bit) ones += (i >> bit) & 1;
    return uint16_t(((ones & 1) ? 0xC001 : 0) ^ (i << 6) ^ (i << 7));
}

struct Tables {
    uint8_t crc8[256];
    uint16_t crc16[256];
    constexpr Tables() : crc8(), crc16() {
        for (int i = 0; i < 256; ++i) {
            crc8[i] = Crc8Entry(i);
            crc16[i] = Crc16Entry(i);
        }
    }
};
inline constexpr Tables kTables;
static_assert(kTables.crc8[1] == 0x5E && kTables.crc8[2] == 0xBC && kTables.crc8[255] == 0x35, "CRC-8 table");

}  // namespace crc_tables

constexpr uint8_t Crc8Update(uint8_t crc, uint8_t byte) { return crc_tables::kTables.crc8[crc ^ byte]; }
constexpr uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
    return uint16_t((crc >> 8) ^ crc_tables::kTables.crc16[(crc ^ byte) & 0xFF]);
}

uint8_t Crc8(const uint8_t *data, int length, uint8_t seed);
uint16_t Crc16(const uint8_t *data, int length, uint16_t seed);

// What the running CRC-16 holds after a block followed by the ones'
// complement of its CRC-16 (low byte first), whatever the seed.
constexpr uint16_t kCrc16Residue = 0xB001;

// The running CRCs of a port record.
// The protocol code computes a transfer's CRC in a local value and stores
// it here once, so the record ends as if it had been fed byte by byte.
inline uint8_t RunningCrc8(const uint8_t *record) { return record[sb::kCrc8]; }
inline void StoreCrc8(uint8_t *record, uint8_t crc) { record[sb::kCrc8] = crc; }
inline uint16_t RunningCrc16(const uint8_t *record) { return Get16(record + sb::kCrc16); }
inline void StoreCrc16(uint8_t *record, uint16_t crc) { Put16(record + sb::kCrc16, crc); }

}  // namespace brellin

#endif
