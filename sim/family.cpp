/*
 * family.cpp - what the simulated devices know about their families, and
 * the two CRCs the bus uses.
 */
#include "mxsim_internal.h"

namespace mxsim {

namespace {

struct FamilyRow {
    uint8_t code;
    Family f;
};

/* Memory size, technology and paging of every known family. */
const FamilyRow kFamilies[] = {
    {0x01, {1, 0, 0, 0, 0, 1, 0, 0}},    {0x02, {1, 0, 0, 0, 0, 0, 0, 0}},
    {0x04, {1, 15, 1, 0, 0, 0, 32, 0}},  {0x05, {1, 0, 0, 0, 0, 0, 0, 0}},
    {0x06, {1, 15, 1, 0, 0, 0, 32, 0}},  {0x08, {1, 3, 1, 0, 0, 0, 32, 0}},
    {0x09, {1, 3, 2, 0, 0, 1, 32, 8}},   {0x0A, {1, 63, 1, 1, 0, 1, 32, 0}},
    {0x0B, {1, 63, 3, 8, 39, 1, 32, 8}}, {0x0C, {1, 255, 1, 1, 0, 1, 32, 0}},
    {0x0F, {1, 255, 3, 8, 63, 1, 32, 8}}, {0x10, {1, 0, 0, 0, 0, 0, 0, 0}},
    {0x11, {1, 1, 2, 0, 0, 0, 32, 8}},   {0x12, {1, 3, 4, 0, 0, 0, 32, 8}},
    {0x13, {1, 15, 3, 8, 33, 0, 32, 8}}, {0x14, {1, 0, 5, 0, 0, 0, 32, 0}},
    {0x15, {1, 0, 0, 0, 0, 1, 0, 0}},    {0x16, {1, 0, 0, 0, 0, 0, 0, 0}},
    {0x18, {1, 15, 10, 0, 0, 1, 32, 0}}, {0x1A, {1, 15, 6, 0, 0, 1, 32, 0}},
    {0x1C, {1, 3, 6, 0, 0, 1, 32, 0}},   {0x1D, {1, 15, 6, 0, 0, 1, 32, 0}},
    {0x1F, {1, 0, 0, 0, 0, 0, 32, 0}},   {0x20, {1, 2, 9, 0, 0, 1, 8, 0}},
    {0x21, {1, 15, 8, 1, 0, 1, 32, 0}},  {0x23, {1, 15, 7, 0, 0, 1, 32, 0}},
    {0x40, {1, 15, 1, 0, 0, 0, 32, 0}},
};

const Family kUnknown = {0, 0, 0, 0, 0, 0, 0, 0};

} // namespace

const Family &FamilyOf(uint8_t family_code) {
    uint8_t code = family_code & 0x7F;
    for (const FamilyRow &row : kFamilies)
        if (row.code == code) return row.f;
    return kUnknown;
}

/* Reflected CRC-8, polynomial x^8 + x^5 + x^4 + 1, bit by bit. */
uint8_t Crc8(uint8_t crc, uint8_t byte) {
    crc ^= byte;
    for (int i = 0; i < 8; i++) crc = (crc & 1) ? (uint8_t)((crc >> 1) ^ 0x8C) : (uint8_t)(crc >> 1);
    return crc;
}

/* Reflected CRC-16, polynomial x^16 + x^15 + x^2 + 1, bit by bit. */
uint16_t Crc16(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    for (int i = 0; i < 8; i++) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    return crc;
}

/* CRC-8 of ROM bytes 0-6; family 0x1C (and 0x9C) counts byte 1 as 0x7F. */
uint8_t RomCrc(const uint8_t rom[8]) {
    uint8_t c = 0;
    for (int i = 0; i < 7; i++) {
        uint8_t b = rom[i];
        if (i == 1 && (rom[0] & 0x7F) == 0x1C) b = 0x7F;
        c = Crc8(c, b);
    }
    return c;
}

} // namespace mxsim
