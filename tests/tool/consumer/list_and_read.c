/*
 * list_and_read - lists the devices on the default Moxen port and prints the
 * file HELO.0 of the first device that holds it.
 *
 * The port is the settings' default port, or else the simulated bus (port
 * type 1, port number 0). Exit status 0 when the file was read, 1 otherwise.
 */
#include "brellin.h"

#include <stdio.h>
#include <string.h>

#define SIM_PORT_TYPE 1
#define SIM_PORT_NUMBER 0
#define MAX_DEVICES 16
#define ROM_BYTES 8
#define MAX_FILE 7168 /* 256 pages of 28 bytes */

static uint8_t state[BRELLIN_STATE_SIZE];
static uint8_t content[MAX_FILE];

int main(void) {
    int16_t port_number, port_type, found;
    int16_t roms[MAX_DEVICES][ROM_BYTES];
    int count = 0, i, j;
    int32_t handle;

    if (VXReadDefaultPort(&port_number, &port_type) != BR_OK) {
        port_type = SIM_PORT_TYPE;
        port_number = SIM_PORT_NUMBER;
    }
    handle = VXExtendedStartSession(port_number, port_type, NULL);
    if (handle < 0) {
        fprintf(stderr, "no session on port %d:%d (%ld)\n", port_type, port_number, (long)handle);
        return 1;
    }

    /* Every device: its ROM number (family code first) and family. */
    for (found = VXFirst(handle, state); found > 0 && count < MAX_DEVICES; found = VXNext(handle, state)) {
        VXFamilySpec family;
        memset(roms[count], 0, sizeof roms[count]); /* roms[..][0] = 0: read the current ROM number */
        if (VXRom(handle, state, roms[count]) != BR_OK) break;
        memset(&family, 0, sizeof family);
        if (VXGetFamilySpec(handle, state, &family) != BR_OK) strcpy(family.description, "unknown family");
        for (j = 0; j < ROM_BYTES; ++j) printf("%02X", roms[count][j] & 0xFF);
        printf("  %3d pages  %s\n", family.data_pages, family.description);
        ++count;
    }

    /* The file HELO.0 in the root directory of the first device that has it. */
    for (i = 0; i < count; ++i) {
        VXFileEntry entry;
        int16_t file, length;
        if (VXRom(handle, state, roms[i]) != BR_OK) continue; /* makes it the current device */
        memset(&entry, 0, sizeof entry);
        memcpy(entry.name, "HELO", 4);
        entry.extension = 0;
        file = VXOpenFile(handle, state, &entry);
        if (file < 0) continue; /* no file system, or no such file */
        length = VXReadFile(handle, state, file, content, (int16_t)sizeof content);
        VXCloseFile(handle, state, (uint16_t)file);
        if (length < 0) continue;
        printf("HELO.0: %.*s\n", (int)length, (const char *)content);
        VXEndSession(handle);
        return 0;
    }
    fprintf(stderr, "no device holds HELO.0\n");
    VXEndSession(handle);
    return 1;
}
