// For tests of many held copies: the library does not sleep while it holds
// the line. The simulated bus lets a copy take whatever the hold's length
// (its hold_min_us is 0 unless a test sets it).
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

void NoWait(uint32_t) {}

class NoWaits : public ::testing::Environment {
public:
    void SetUp() override { brellin::platform::SetSleepSink(NoWait); }
    void TearDown() override { brellin::platform::SetSleepSink(nullptr); }
};

const ::testing::Environment *const g_no_waits = ::testing::AddGlobalTestEnvironment(new NoWaits);

}  // namespace
