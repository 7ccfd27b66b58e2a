// The serial adapter's settings, in the library's settings store (the
// registry key Software\Velmora\Moxen Drivers\x64 on Windows, its directory
// tree on Linux), read for the user first and for the machine second:
//
//   Serial<N>        the device of port number N; default /dev/ttyUSB<N>
//                    on Linux, COM<N+1> on Windows
//   Serial<N>PullUp  RTS or DTR: the modem line asserted while the library
//                    holds the bus at level 1 (a strong pull-up); default none
//   SerialTimeout    milliseconds allowed beyond twice the wire time of an
//                    exchange before its echo counts as missing; default 100
#ifndef VXSER_SETTINGS_H
#define VXSER_SETTINGS_H

#include "serial_port.h"
#include "wire.h"

#include <cstdint>

namespace vxser {

// The device of a port number (kDeviceSize bytes).
void DeviceSetting(int port_number, char *out);
// The pull-up line of a port number; false for a value that names no line.
// value (kDeviceSize bytes) receives the setting's text.
bool PullUpSetting(int port_number, ControlLine *line, char *value);
uint32_t TimeoutMarginSetting();

}  // namespace vxser

#endif
