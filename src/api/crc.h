// CRC-8 (reflected 0x31, ROM numbers and some device answers) and CRC-16
// (reflected 0x8005, pages and packets), with the running CRCs of a port.
#ifndef BRELLIN_API_CRC_H
#define BRELLIN_API_CRC_H

#include <cstdint>

namespace brellin {

uint8_t Crc8Update(uint8_t crc, uint8_t byte);
uint16_t Crc16Update(uint16_t crc, uint8_t byte);
uint8_t Crc8(const uint8_t *data, int length, uint8_t seed);
uint16_t Crc16(const uint8_t *data, int length, uint16_t seed);

// What the running CRC-16 holds after a block followed by the ones'
// complement of its CRC-16 (low byte first), whatever the seed.
constexpr uint16_t kCrc16Residue = 0xB001;

// Update the running CRC of the handle's port record; 0 and no change when
// there is no port record.
uint8_t AccumulateCrc8(int32_t handle, void *state, uint8_t value);
uint16_t AccumulateCrc16(int32_t handle, void *state, uint8_t value);

}  // namespace brellin

#endif
