// For tests linked against the library's core (brellin_core): the library's
// sleep is replaced by a call that tells the simulated bus how long the line
// was held. A copy that needs the line held for some milliseconds then costs
// simulated bus time only, and the bus sees the same transactions as with a
// real wait. One test of the shared library keeps the real sleep.
#ifndef BRELLIN_TESTS_SIMULATED_HOLDS_H
#define BRELLIN_TESTS_SIMULATED_HOLDS_H

#include "moxensim.h"
#include "platform/platform.h"

#include <cstdint>

namespace brellin_test {

// The simulated bus that the library's holds are told to (the test's port).
inline int g_held_port_type = 1;
inline int g_held_port_number = 0;

inline void TellHoldToTheBus(uint32_t milliseconds) {
    MxSimHoldElapsed(g_held_port_type, g_held_port_number, milliseconds);
}

// While it lives, the library does not sleep: its waits become hold time of
// the bus (port_type, port_number).
class SimulatedHolds {
public:
    SimulatedHolds(int port_type, int port_number) {
        g_held_port_type = port_type;
        g_held_port_number = port_number;
        brellin::platform::SetSleepSink(TellHoldToTheBus);
    }
    ~SimulatedHolds() { brellin::platform::SetSleepSink(nullptr); }
    SimulatedHolds(const SimulatedHolds &) = delete;
    SimulatedHolds &operator=(const SimulatedHolds &) = delete;
};

}  // namespace brellin_test

#endif
