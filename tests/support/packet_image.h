// The bytes a packet of data occupies from the start of a page: its length,
// the data and the CRC-16 seeded with the page number, one's complemented,
// low byte first (the library's VXCRC computes the CRC).
#ifndef BRELLIN_TESTS_PACKET_IMAGE_H
#define BRELLIN_TESTS_PACKET_IMAGE_H

#include "brellin.h"

#include <cstdint>
#include <vector>

namespace brellin_test {

inline std::vector<uint8_t> PacketImage(int page, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> image;
    image.push_back(uint8_t(data.size()));
    image.insert(image.end(), data.begin(), data.end());
    int32_t crc = VXCRC(int16_t(image.size()), image.data(), uint16_t(page), 1);
    image.push_back(uint8_t(~crc & 0xFF));
    image.push_back(uint8_t((~crc >> 8) & 0xFF));
    return image;
}

}  // namespace brellin_test

#endif
