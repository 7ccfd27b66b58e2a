// Bytes as hexadecimal text, two digits each, as the emulator's control
// commands carry them.
#ifndef BRELLIN_TESTS_SERIAL_HEX_TEXT_H
#define BRELLIN_TESTS_SERIAL_HEX_TEXT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace serial_test {

inline std::string Hex(const uint8_t *bytes, size_t n) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
}

inline std::string Hex(const std::vector<uint8_t> &bytes) { return Hex(bytes.data(), bytes.size()); }

// False for text that is not pairs of hexadecimal digits.
inline bool FromHex(const std::string &text, std::vector<uint8_t> *bytes) {
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char two[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        long v = std::strtol(two, &end, 16);
        if (*end || end == two) return false;
        bytes->push_back(uint8_t(v));
    }
    return true;
}

}  // namespace serial_test

#endif
