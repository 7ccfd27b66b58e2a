// The wire of a serial adapter as the emulator plays it: what a UART byte
// at a bit rate does to the bus line (how long it holds the line low and how
// long the byte lasts), which bus event that is, and what echo the UART
// reads back when devices pull the line low after or during it.
//
// A byte holds the line low for its start bit and the 0 bits that follow it,
// least significant first, and then leaves it high; any later 0 bit would be
// a second pulse within one byte, which no bus event has. Windows (us):
//
//   event                 line low        byte length (10 bit times)
//   reset                 480 or more     any
//   read / write-1 slot   1 to 15         60 to 120
//   write-0 slot          60 to 120       60 to 120
//   overdrive reset       48 to 60        60 to 120
//   overdrive read / 1    0.5 to 2.5      6 to 16
//   overdrive write-0     6 to 16         6 to 16
//
// Echo: the UART samples data bit i in the middle of its time, at
// (1.5 + i) bit times; a bit reads 0 when the line is low then.
#ifndef MXSER_LINE_MODEL_H
#define MXSER_LINE_MODEL_H

#include <cstdint>

namespace mxser {

enum class Event { kGarbage, kReset, kOverdriveReset, kSlotOne, kSlotZero, kOverdriveSlotOne, kOverdriveSlotZero };

// How long a byte holds the line low, in microseconds (start bit included);
// negative for a byte whose low time is not one run from its start.
double LowTimeUs(uint8_t byte, uint32_t rate);
Event Classify(uint8_t byte, uint32_t rate);
bool IsReset(Event e);
bool IsOverdrive(Event e);

// The echo of a reset byte: with a presence pulse the devices pull the line
// low a little after the master lets it go.
uint8_t ResetEcho(uint8_t sent, uint32_t rate, bool overdrive, bool presence);
// The echo of a slot byte in which the devices drove read_bit (a device
// sending 0 holds the line low past the sample point).
uint8_t SlotEcho(uint8_t sent, uint32_t rate, bool overdrive, int read_bit);

}  // namespace mxser

#endif
