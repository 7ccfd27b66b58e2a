// How a UART drives the Moxen bus: its transmit and receive lines are joined
// onto the bus line, so every byte sent is a pattern of low and high times on
// the bus and the byte received is what the line showed meanwhile (its echo).
//
//   what               rate        byte   line low for            echo
//   reset              9600        0xF0   start + 4 bits, 520 us  0xF0: nobody; 0x00: line held low;
//                                                                 anything else: a presence pulse
//   write-1 / read     115200      0xFF   start bit, 8.7 us       0xFF reads 1, anything else 0
//   write-0            115200      0x00   start + 8 bits, 78 us   0x00
//   overdrive reset    115200      0xE0   start + 5 bits, 52 us   as the reset
//   overdrive slots    1000000     0xFF   1 us / 0x00: 9 us       as the slots
//
// A bus byte is eight slots, least significant bit first, so a block of n
// bus bytes is one write of 8n UART bytes and one read of their 8n echoes.
// Every exchange has a time bound derived from its length and rate; an
// exchange that fails leaves the port to be purged before the next one.
#ifndef VXSER_WIRE_H
#define VXSER_WIRE_H

#include "serial_port.h"

#include <cstdint>

namespace vxser {

constexpr uint32_t kResetRate = 9600;
constexpr uint32_t kSlotRate = 115200;
constexpr uint32_t kOverdriveResetRate = 115200;
constexpr uint32_t kOverdriveRate = 1000000;

constexpr uint8_t kResetByte = 0xF0;
constexpr uint8_t kOverdriveResetByte = 0xE0;
constexpr uint8_t kSlotOne = 0xFF;
constexpr uint8_t kSlotZero = 0x00;

constexpr int kUartBitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr int kSlotsPerBusByte = 8;
constexpr int kBlockMax = 1024;       // bus bytes of one block transfer
constexpr int kDeviceSize = 128;      // a device path or name and its terminator
constexpr uint32_t kDefaultMarginMs = 100;

// Results of a reset, as the library reads them.
constexpr int16_t kPresence = 1;
constexpr int16_t kNobody = 0;
constexpr int16_t kLineFailure = 4;   // the line is held low
constexpr int16_t kWireError = -1;    // no echo, a false echo, or the port failed

// What went wrong last, so that a fault that lasts is reported once.
enum class Fault { kNone, kNoEcho, kShort, kNoise, kSystem, kRate, kPulse };

// One open port and the bus behind it.
struct Link {
    int slot;                   // the port slot (the port number)
    char device[kDeviceSize];
    uint32_t margin_ms;         // allowed beyond twice the wire time
    ControlLine pull_up;        // line asserted while the bus is held at level 1
    uint32_t rate;              // the port's rate now; 0 = to be set
    int speed;                  // 0 normal, 1 overdrive
    bool overdrive_off;         // the port cannot run at the overdrive rate
    bool purge;                 // an exchange failed: purge before the next
    bool lost;                  // the system reported an error: the port is not ready
    Fault reported;
    uint8_t out[kBlockMax * kSlotsPerBusByte];
    uint8_t in[kBlockMax * kSlotsPerBusByte];
};

// Prepares a link for a port just opened.
void LinkInit(Link &link, int slot, const char *device, uint32_t margin_ms, ControlLine pull_up);

// The time bound of an exchange of count UART bytes at rate: twice the time
// the bytes take on the wire, plus the margin.
uint32_t ExchangeBoundMs(int count, uint32_t rate, uint32_t margin_ms);

// A bus reset at the present speed: kPresence, kNobody, kLineFailure or kWireError.
int16_t WireReset(Link &link);
// Sends the bus bytes and puts the bytes read back in their place; the
// count, or kWireError.
int16_t WireBytes(Link &link, uint8_t *bytes, int count);
// One slot: the bit read back (0 or 1), or kWireError.
int16_t WireBit(Link &link, int bit);
// Normal (0) or overdrive (1) speed: the speed now in force, or kWireError
// when the port refuses the overdrive rate (the speed stays normal).
int16_t WireSetSpeed(Link &link, int speed);
// Level 1 held (on) or released: the line left idle, with the strong
// pull-up line asserted while held when one is set. 1, or kWireError.
int16_t WireHold(Link &link, bool on);
// Reports that a UART cannot make a programming pulse.
void ReportNoPulse(Link &link);

// Writes one line about the link to standard error.
void Report(Link &link, Fault fault, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace vxser

#endif
