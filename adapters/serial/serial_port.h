// The operating system's serial port as the serial adapter sees it: open a
// device exclusively, set a bit rate, write bytes and read their echo within
// a time bound, throw away what is in flight, drive a modem control line.
// posix_port.cpp and win32_port.cpp are the only files of the adapter that
// include operating-system headers. Ports are named by a slot number (the
// port number, 0-15); each slot holds one open device.
#ifndef VXSER_SERIAL_PORT_H
#define VXSER_SERIAL_PORT_H

#include <cstdint>

namespace vxser {

constexpr int kPortSlots = 16;
constexpr int kReasonSize = 160;  // room for the system's reason text

enum class OpenResult {
    kOk,
    kMissing,  // no such device
    kBusy,     // another program has it open
    kFailed,   // any other reason (not a serial device, no permission, ...)
};

enum class ControlLine { kNone, kRts, kDtr };

// Opens a device (a path such as /dev/ttyUSB0, or a name such as COM3) for
// exclusive use: raw bytes, 8 data bits, no parity, 1 stop bit, no flow
// control. On failure reason holds the system's own text.
OpenResult PortOpen(int slot, const char *device, char *reason, int capacity);
void PortClose(int slot);

// Sets the bit rate after the bytes written so far have left the port.
// Returns false when the system refuses it or keeps another rate; actual
// then holds the rate the port runs at (0 when unknown).
bool PortSetRate(int slot, uint32_t rate, uint32_t *actual, char *reason, int capacity);

// Writes count bytes and reads as many echo bytes into in, all within
// timeout_ms. Returns the number of echo bytes read (count when complete),
// or -1 when the system reports an error (reason then says which).
int PortTransfer(int slot, const uint8_t *out, uint8_t *in, int count, uint32_t timeout_ms, char *reason,
                 int capacity);

// Throws away unread input and unsent output.
void PortPurge(int slot);

// Asserts or releases a modem control line; false when the port has none.
bool PortSetLine(int slot, ControlLine line, bool asserted, char *reason, int capacity);

}  // namespace vxser

#endif
