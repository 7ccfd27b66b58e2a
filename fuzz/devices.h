// File systems laid down with the library itself, for the seed corpora and
// the buses of the call-sequence target: formatted devices with files of
// several sizes, sub-directories, a directory of more than one page and, on
// the kinds that have them, add-only and last-pages files.
#ifndef BRELLIN_FUZZ_DEVICES_H
#define BRELLIN_FUZZ_DEVICES_H

#include "harness.h"

namespace fuzz {

// How much a device gets.
enum class Fill {
    kFormatted,     // an empty file system
    kFiles,         // files in the root
    kTree,          // files, sub-directories, a second root page
    kRewritten,     // kTree, then files deleted, renamed and written again
};

// Lays the file system down on the current device of (h, state); on EPROM
// kinds in program jobs (the bus must hold EPROM devices only). True when
// every step succeeded.
bool FillDevice(int32_t h, void *state, int memory_type, Fill fill);

// Makes device index of the bus the current device of (h, state).
bool SelectDevice(int32_t h, void *state, int port, int index);

}  // namespace fuzz

#endif
