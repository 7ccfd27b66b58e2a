// For test programs linked against the library's core (brellin_core): the
// library's sleep is replaced, for the whole program, by a call that tells
// the simulated bus how long the line was held. A copy that needs the line
// held for some milliseconds then costs simulated bus time only, and the bus
// sees the same transactions as with a real wait. A program gets this by
// adding this file to its sources; the memory tests keep the shared library
// and its real sleep.
#include "moxensim.h"
#include "platform/platform.h"
#include "sim_bus.h"

#include <gtest/gtest.h>

namespace brellin_test {
namespace {

// The port every fixture of these programs uses (SimBus).
constexpr int kHeldPortNumber = 0;

void TellHoldToTheBus(uint32_t milliseconds) { MxSimHoldElapsed(kSimPortType, kHeldPortNumber, milliseconds); }

class SimulatedHolds : public ::testing::Environment {
public:
    void SetUp() override { brellin::platform::SetSleepSink(TellHoldToTheBus); }
    void TearDown() override { brellin::platform::SetSleepSink(nullptr); }
};

const auto *const g_simulated_holds = ::testing::AddGlobalTestEnvironment(new SimulatedHolds);

}  // namespace
}  // namespace brellin_test
