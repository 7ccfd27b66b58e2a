// The emulator's control commands, one line each, answered by one line that
// starts with "ok" or "error". A is the adapter number, I a device index.
//
//   load A TEXT            the bus: a bus-file description, lines split by '|'
//   rom A I                ok ROM (16 hex digits)
//   read A I SPACE ADDR N  ok HEX (N bytes of a memory space, moxensim.h)
//   write A I SPACE ADDR HEX
//   alarm A I 0|1
//   fault A KIND [ARGS]    noecho | short | refuse RATE | noise SKIP COUNT | slow MS
//   clear A                every fault off
//   counters A             ok name=value ... (Counters, the sim's bus time and
//                          the echo bytes still waiting)
//   zero A                 counters to 0 (the sim's too)
//   quit                   the emulator ends
#ifndef MXSER_CONTROL_H
#define MXSER_CONTROL_H

#include "adapter.h"

#include <string>
#include <vector>

namespace mxser {

struct CommandResult {
    std::string reply;  // without the line end
    bool quit = false;
};

CommandResult RunCommand(const std::string &line, std::vector<Adapter *> &adapters);

}  // namespace mxser

#endif
