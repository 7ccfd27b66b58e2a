// The bus's CRCs and the packet format, written out once for the tests so
// that they never take the library's (or the simulator's) word for them.
//
// Packet of page p, from byte 0 of the page:
//   OFFSET  SIZE  MEANING
//   0       1     length L (0-254; 0xFF and L - 255 in a second byte when longer)
//   1       L     data
//   1 + L   2     one's complement of the CRC-16 of length and data, seeded
//                 with p, low byte first
// A page holds one packet of at most 29 data bytes; a longer packet runs on
// into the following pages. Over a sound packet the CRC-16 ends at 0xB001.
#ifndef BRELLIN_TESTS_PACKET_FORMAT_H
#define BRELLIN_TESTS_PACKET_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brellin_test {

constexpr int kFormatPageBytes = 32;
constexpr int kPageDataMax = 29;          // data bytes of a packet within one page
constexpr int kLongLengthFrom = 255;      // lengths from here take a second length byte
constexpr uint16_t kCrc16Residue = 0xB001;

// Bitwise reflected CRC-16 (polynomial 0xA001).
inline uint16_t Crc16(const uint8_t *data, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}
inline uint16_t Crc16(const std::vector<uint8_t> &data, uint16_t crc) { return Crc16(data.data(), data.size(), crc); }

// Bitwise reflected CRC-8 (polynomial 0x8C), as ROM numbers carry it.
inline uint8_t Crc8(const uint8_t *data, size_t length, uint8_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}
inline uint8_t Crc8(const std::vector<uint8_t> &data, uint8_t crc) { return Crc8(data.data(), data.size(), crc); }

// The byte stream of a packet of data written from page on.
inline std::vector<uint8_t> PacketStream(const std::vector<uint8_t> &data, int page) {
    std::vector<uint8_t> s;
    int length = int(data.size());
    if (length < kLongLengthFrom) {
        s.push_back(uint8_t(length));
    } else {
        s.push_back(0xFF);
        s.push_back(uint8_t(length - kLongLengthFrom));
    }
    s.insert(s.end(), data.begin(), data.end());
    uint16_t crc = uint16_t(~Crc16(s, uint16_t(page)));
    s.push_back(uint8_t(crc));
    s.push_back(uint8_t(crc >> 8));
    return s;
}

// The whole page a packet of at most 29 bytes makes, the rest blank (0xFF).
inline std::vector<uint8_t> PacketPage(const std::vector<uint8_t> &data, int page) {
    std::vector<uint8_t> raw = PacketStream(data, page);
    raw.resize(kFormatPageBytes, 0xFF);
    return raw;
}

// The data of the packet a page holds (raw: its 32 bytes); false when the
// page holds no sound single-page packet.
inline bool PacketData(const uint8_t *raw, int page, std::vector<uint8_t> *data) {
    int length = raw[0];
    if (length > kPageDataMax || Crc16(raw, size_t(length) + 3, uint16_t(page)) != kCrc16Residue) return false;
    data->assign(raw + 1, raw + 1 + length);
    return true;
}

}  // namespace brellin_test

#endif
