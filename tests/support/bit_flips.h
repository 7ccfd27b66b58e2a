// Every bit of an operation flipped in turn: the operation runs once
// without a fault to count its time slots, then once for each slot with the
// bit the master reads in that slot inverted, and once with the bit the
// devices hear inverted (the simulator's FLIP_READ and FLIP_HEARD faults).
// The test's own check after each run says what a flipped bit may do.
#ifndef BRELLIN_TESTS_BIT_FLIPS_H
#define BRELLIN_TESTS_BIT_FLIPS_H

#include "moxensim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace brellin_test {

// One flipped bit: which side gets it wrong, and in which slot.
struct Flip {
    int kind = 0;       // MXSIM_FAULT_FLIP_READ or MXSIM_FAULT_FLIP_HEARD; 0 for none
    uint64_t slot = 0;  // 0 = the operation's first slot
    std::string Name() const {
        if (kind == 0) return "no flip";
        return std::string(kind == MXSIM_FAULT_FLIP_READ ? "master reads" : "devices hear") +
               " the inverted bit of slot " + std::to_string(slot);
    }
};

inline uint64_t BusSlots(int port_type, int port_number) {
    MxSimCounters c;
    std::memset(&c, 0, sizeof c);
    MxSimGetCounters(port_type, port_number, &c);
    return c.slots[0] + c.slots[1];
}

// What the flipped runs did.
struct FlipCounts {
    uint64_t slots = 0;      // slots of the healthy run
    uint64_t succeeded = 0;  // flipped runs that came out as the healthy one
    uint64_t failed = 0;     // flipped runs that came out otherwise
};

// prepare(flip) sets the device and the caller up afresh; operate(flip)
// runs the operation, checks what it left and returns whether the operation
// came out as it does without a fault. They run once with no flip (the
// slots it takes are counted), then for every slot of that run with each
// kind of flip armed between the two. Stops at the first failed check.
// Unless told otherwise, some flipped runs must come out otherwise: else the
// flips never reached the operation.
inline FlipCounts ForEveryFlip(int port_type, int port_number, const std::function<void(const Flip &)> &prepare,
                               const std::function<bool(const Flip &)> &operate, bool expect_changes = true) {
    FlipCounts counts;
    prepare(Flip{});
    uint64_t start = BusSlots(port_type, port_number);
    EXPECT_TRUE(operate(Flip{})) << "the operation without a flipped bit";
    if (::testing::Test::HasFailure()) return counts;
    counts.slots = BusSlots(port_type, port_number) - start;
    EXPECT_GT(counts.slots, 0u) << "the healthy run crossed the bus";
    for (int kind : {MXSIM_FAULT_FLIP_READ, MXSIM_FAULT_FLIP_HEARD}) {
        for (uint64_t slot = 0; slot < counts.slots; ++slot) {
            Flip flip{kind, slot};
            prepare(flip);
            EXPECT_EQ(MxSimFault(port_type, port_number, kind, int32_t(slot), 1, 0, 0), MXSIM_OK);
            bool ok = operate(flip);
            (ok ? counts.succeeded : counts.failed)++;
            MxSimClearFaults(port_type, port_number);
            if (::testing::Test::HasFailure()) return counts;
        }
    }
    if (expect_changes) {
        EXPECT_GT(counts.failed, 0u) << "no flipped bit changed what the operation did";
    }
    return counts;
}

}  // namespace brellin_test

#endif
