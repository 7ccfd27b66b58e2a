// ROM commands of the Moxen bus and the layout of a ROM number: what the
// search and the selection send before any memory or function command.
//
// ROM number, 8 bytes, sent byte 0 first, each byte least significant bit
// first (search bit position p = 1..64 is bit (p-1) mod 8 of byte (p-1) div 8):
//  OFFSET  SIZE  MEANING
//  0       1     family code
//  1       6     serial number
//  7       1     CRC-8 of bytes 0-6 (family 0x1C/0x9C: byte 1 counts as 0x7F)
#ifndef BRELLIN_NET_ROM_COMMANDS_H
#define BRELLIN_NET_ROM_COMMANDS_H

#include "brellin_format.h"

#include <cstdint>

namespace brellin::net {

constexpr uint8_t kSearchRom = 0xF0;         // every device takes part in the search
constexpr uint8_t kAlarmSearchRom = 0xEC;    // only devices in an alarm condition take part
constexpr uint8_t kMatchRomCmd = 0x55;       // the device whose ROM number follows stays selected
constexpr uint8_t kOverdriveMatchRom = 0x69; // the same, and the matching device goes to overdrive
constexpr uint8_t kReadRom = 0x33;           // every device sends its ROM number
constexpr uint8_t kReadSlot = 0xFF;          // sent to read what the devices drive

constexpr int kRomBytes = BRELLIN_ROM_SIZE;
constexpr int kRomBits = 64;
constexpr int kFamilyBits = 8;               // search bit positions 1-8 hold the family code

// Families whose ROM byte 1 is not covered by the CRC-8: it counts as 0x7F.
constexpr uint8_t kFamilyCodeMask = 0x7F;
constexpr uint8_t kCrcExemptFamily = 0x1C;
constexpr uint8_t kCrcExemptStandIn = 0x7F;
constexpr int kCrcExemptByte = 1;

// Bus speeds as VXMoxenCom reports and sets them.
constexpr int16_t kSpeedNormal = 0;
constexpr int16_t kSpeedOverdrive = 1;
constexpr int16_t kComSet = 0;    // VXMoxenCom operation: set the speed
constexpr int16_t kComQuery = 1;  // VXMoxenCom operation: read the speed

// VXTouchReset answers.
constexpr int16_t kResetPresence = 1;
constexpr int16_t kResetPresenceAlarm = 2;
constexpr int16_t kResetRetry = 3;
constexpr int16_t kResetFailure = 4;  // the adapter failed: block I/O reports -1
inline bool DeviceAnswered(int16_t reset) { return reset == kResetPresence || reset == kResetPresenceAlarm; }

}  // namespace brellin::net

#endif
