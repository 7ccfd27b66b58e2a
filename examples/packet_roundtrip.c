/*
 * packet_roundtrip - writes a packet to a memory device and reads it back.
 *
 * Finds the first device of family 06 (a 16-page NVRAM device) on the
 * default port (the simulated bus when the settings name no default), writes
 * a short text as the packet of page 0 and reads the packet back, printing
 * both. A packet is a length byte, the data and a CRC-16 seeded with the page
 * number; the library checks all of it on the way back.
 *
 * Exit status: 0 when the text came back unchanged, 1 otherwise.
 */
#include "brellin.h"

#include <stdio.h>
#include <string.h>

#define SIM_PORT_TYPE 1
#define SIM_PORT_NUMBER 0
#define FAMILY 0x06
#define PAGE 0

static uint8_t state[BRELLIN_STATE_SIZE_NO_JOB];

int main(void) {
    int16_t port_number = 0, port_type = 0;
    uint8_t text[] = "Hello from Brellin64";
    uint8_t back[64];
    int16_t length = (int16_t)(sizeof text - 1), r;
    int32_t handle;

    if (VXReadDefaultPort(&port_number, &port_type) != BR_OK) {
        port_type = SIM_PORT_TYPE;
        port_number = SIM_PORT_NUMBER;
    }
    handle = VXExtendedStartSession(port_number, port_type, NULL);
    if (handle <= 0) {
        fprintf(stderr, "packet_roundtrip: no session (code %ld)\n", (long)handle);
        return 1;
    }
    /* Point the search at family 06, then check what it found. */
    VXFirst(handle, state);
    VXFamilySearchSetup(handle, state, FAMILY);
    if (VXNext(handle, state) != BR_OK) {
        fprintf(stderr, "packet_roundtrip: no device of family %02X\n", FAMILY);
        VXEndSession(handle);
        return 1;
    }
    {
        int16_t rom[8] = {0};
        VXRom(handle, state, rom);
        if ((rom[0] & 0xFF) != FAMILY) {
            fprintf(stderr, "packet_roundtrip: no device of family %02X\n", FAMILY);
            VXEndSession(handle);
            return 1;
        }
    }

    r = VXWritePacket(handle, state, PAGE, text, length);
    printf("wrote %d bytes to page %d: %s\n", r, PAGE, (char *)text);
    if (r != length) {
        VXEndSession(handle);
        return 1;
    }
    memset(back, 0, sizeof back);
    r = VXReadPacket(handle, state, PAGE, back, (int16_t)(sizeof back - 1));
    printf("read %d bytes from page %d: %s\n", r, PAGE, r > 0 ? (char *)back : "");
    VXEndSession(handle);
    return (r == length && memcmp(back, text, (size_t)length) == 0) ? 0 : 1;
}
