// The simulator's control interface, looked up by name in its library.
#include "sim_control.h"

namespace brellin_tool {

namespace {

#if defined(_WIN32)
// Finds the simulator's functions by name at run time and wraps three of them for callers. The
// first call of Sim loads the library and fills one table that later calls share. Each wrapper
// goes through Sim and returns a fallback value when the table is not available.
const char kSimLibrary[] = "vxsim64.dll";
#else
const char kSimLibrary[] = "libvxsim.so";
#endif

template <typename Function>
bool Look(void *library, const char *name, Function *out) {
    *out = reinterpret_cast<Function>(HostLibrarySymbol(library, name));
    return *out != nullptr;
}

bool Load(SimControl *sim) {
    void *library = HostOpenLibrary(kSimLibrary);
    if (!library) return false;
    // The owner query is newer than the rest: a simulator without it still serves.
    Look(library, "MxSimPortOwner", &sim->port_owner);
    Look(library, "MxSimPortRefusals", &sim->port_refusals);
    // The chain stops at the first missing name; Sim then returns null, so a partly filled table
    // is not handed out.
    return Look(library, "MxSimBusFilePath", &sim->bus_file_path) && Look(library, "MxSimReset", &sim->reset) &&
           Look(library, "MxSimAddFamily", &sim->add_family) && Look(library, "MxSimSetPersist", &sim->set_persist) &&
           Look(library, "MxSimSaveText", &sim->save_text) && Look(library, "MxSimLoadText", &sim->load_text) &&
           Look(library, "MxSimDeviceCount", &sim->device_count) && Look(library, "MxSimGetRom", &sim->get_rom);
}

}  // namespace

const SimControl *Sim() {
    static SimControl sim;
    // Runs once per process; a failed load is remembered and not tried again.
    static const bool loaded = Load(&sim);
    return loaded ? &sim : nullptr;
}

std::string SimBusFile(int16_t port_number) {
    const SimControl *sim = Sim();
    char path[1024] = {0};
    if (!sim || sim->bus_file_path(kSimPortType, port_number, path, int(sizeof path)) < 0) return "";
    // Ends the text even if the call filled the whole buffer.
    path[sizeof path - 1] = 0;
    return path;
}

int32_t SimPortOwner(int16_t port_number) {
    const SimControl *sim = Sim();
    int32_t pid = 0;
    // Zero also covers a missing simulator or one without this query.
    if (!sim || !sim->port_owner || sim->port_owner(kSimPortType, port_number, &pid) != 1) return 0;
    return pid > 0 ? pid : kOwnerUnknown;
}

int SimPortRefusals(int16_t port_number) {
    const SimControl *sim = Sim();
    if (!sim || !sim->port_refusals) return -1;
    return sim->port_refusals(kSimPortType, port_number);
}

}  // namespace brellin_tool
