/*
 * list_devices - lists the devices on the default Moxen port.
 *
 * The port is the one the settings name as default (VXReadDefaultPort); when
 * none is set, the simulated bus (port type 1, port number 0). For every
 * device a VXFirst/VXNext round finds, one line:
 *
 *     FF  RRRRRRRRRRRRRRRR  description
 *
 * FF is the family code in hex; RRRR... the ROM number as 16 hex digits in
 * the order the bus sends it, byte 0 (the family code) first and the CRC-8
 * byte last; the description is the library's text for the family, or
 * "unknown family" when the family table does not know it.
 *
 * Exit status: 0 when the session started (also for an empty bus), 1 when
 * no session could be started.
 */
#include "brellin.h"

#include <stdio.h>
#include <string.h>

#define SIM_PORT_TYPE 1
#define SIM_PORT_NUMBER 0
#define ROM_BYTES 8

/* No program job is used, so the smaller state buffer is enough. */
static uint8_t state[BRELLIN_STATE_SIZE_NO_JOB];

static void print_device(int32_t handle) {
    int16_t rom[ROM_BYTES] = {0}; /* rom[0] = 0: read the current device's ROM number */
    VXFamilySpec family;
    const char *description;
    int i;

    if (VXRom(handle, state, rom) != BR_OK) return;
    memset(&family, 0, sizeof family);
    if (VXGetFamilySpec(handle, state, &family) == BR_NO_DEVICE)
        description = "unknown family";
    else
        description = family.description;

    printf("%02X  ", rom[0] & 0xFF);
    for (i = 0; i < ROM_BYTES; ++i) printf("%02X", rom[i] & 0xFF);
    printf("  %s\n", description);
}

int main(void) {
    int16_t port_number = 0, port_type = 0;
    int32_t handle;
    int16_t found;
    int count = 0;

    if (VXReadDefaultPort(&port_number, &port_type) != BR_OK) {
        port_type = SIM_PORT_TYPE;
        port_number = SIM_PORT_NUMBER;
    }
    handle = VXExtendedStartSession(port_number, port_type, NULL);
    if (handle <= 0) {
        fprintf(stderr, "list_devices: no session on port type %d, port number %d (code %ld)\n", port_type,
                port_number, (long)handle);
        return 1;
    }

    for (found = VXFirst(handle, state); found == BR_OK; found = VXNext(handle, state)) {
        print_device(handle);
        ++count;
    }
    if (count == 0) fprintf(stderr, "list_devices: no devices on port type %d, port number %d\n", port_type, port_number);

    VXEndSession(handle);
    return 0;
}
