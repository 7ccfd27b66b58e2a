// The simulated bus's control interface (sim/moxensim.h), reached at run time
// in the simulator's own library, the one the library loads for port type 1:
// the tool is linked with the library alone. The bus verbs use it, and the
// session start asks it who holds a busy port and where a port's bus file is.
#ifndef BRELLIN_TOOL_SIM_CONTROL_H
#define BRELLIN_TOOL_SIM_CONTROL_H

#include "moxensim.h"
#include "tool.h"

namespace brellin_tool {

struct SimControl {
    decltype(&MxSimBusFilePath) bus_file_path;
    decltype(&MxSimPortOwner) port_owner;  // null in a simulator without it
    decltype(&MxSimPortRefusals) port_refusals;  // likewise
    decltype(&MxSimReset) reset;
    decltype(&MxSimAddFamily) add_family;
    decltype(&MxSimSetPersist) set_persist;
    decltype(&MxSimSaveText) save_text;
    decltype(&MxSimLoadText) load_text;
    decltype(&MxSimDeviceCount) device_count;
    decltype(&MxSimGetRom) get_rom;
};

// The control interface, or null when the simulator's library cannot be
// loaded or lacks an entry.
const SimControl *Sim();
// The bus file of a simulated port; empty when the simulator is not at hand.
std::string SimBusFile(int16_t port_number);
// The process that holds a simulated port: its pid, kOwnerUnknown when it is
// held but the holder has not written its pid yet, 0 when none does (or this
// process does).
constexpr int32_t kOwnerUnknown = -1;
int32_t SimPortOwner(int16_t port_number);
// How many session starts of this process the simulator gave up on because
// another process held the port (-1 when the simulator cannot tell).
int SimPortRefusals(int16_t port_number);

}  // namespace brellin_tool

#endif
