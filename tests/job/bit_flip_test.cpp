// Every bit of a program job that adds a file flipped in turn (bit_flips.h):
// the job either completes with exactly the new tree, or fails leaving the
// tree of before or of after (sound, every listed file whole), and a further
// VXDoProgramJob then completes it or fails the same way.
#include "bit_flips.h"
#include "job_bus.h"

#include <gtest/gtest.h>

using namespace job_test;
using brellin_test::Flip;
using brellin_test::ForEveryFlip;

namespace {

class JobFlips : public JobBus, public ::testing::WithParamInterface<int> {
protected:
    Bytes data_image, status_image;
    std::vector<uint8_t> job_state;

    void Restore() {
        WriteMem(dev, MXSIM_SPACE_DATA, 0, data_image);
        WriteMem(dev, MXSIM_SPACE_STATUS, 0, status_image);
        state = job_state;
        MxSimSetPower(kSim, port, 1);
    }
};

TEST_P(JobFlips, AJobAddingAFileCompletesWholeOrLeavesTheTreeOfBeforeOrAfter) {
    Use(GetParam());
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Create("KEEP", 1, Pattern(10, 1)), 10);
    ASSERT_EQ(Do(), 1);
    const Structure before = CheckStructure(Device());
    ASSERT_TRUE(before.error.empty()) << before.error;
    data_image = Device().data;
    status_image = Device().status;
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(Create("NEW ", 3, Pattern(12, 4)), 12);   // one page: what a 4-page device has room for
    job_state = state;

    std::map<std::string, Bytes> after;
    auto check = [&](const Flip &f, const std::string &when) {
        Structure now = CheckStructure(Device());
        EXPECT_TRUE(now.error.empty()) << f.Name() << when << ": " << now.error;
        EXPECT_TRUE(now.files == before.files || now.files == after) << f.Name() << when << ": a half-done tree";
        return now.files;
    };
    ForEveryFlip(kSim, port, [&](const Flip &) { Restore(); },
                 [&](const Flip &f) {
                     int16_t r = Do();
                     if (f.kind == 0) {
                         after = CheckStructure(Device()).files;
                     }
                     std::map<std::string, Bytes> now = check(f, "");
                     if (r == 1) {
                         EXPECT_EQ(now, after) << f.Name() << ": a job that succeeded left another tree";
                         return true;
                     }
                     EXPECT_LT(r, 0) << f.Name();
                     EXPECT_EQ(JobFlag(), 1) << f.Name() << ": the failed job stays open";
                     int16_t again = Do();
                     now = check(f, ", then the job again");
                     if (again == 1) {
                         EXPECT_EQ(now, after) << f.Name() << ": the job again left another tree";
                     }
                     return false;
                 });
    EXPECT_EQ(after.size(), 2u);
}

// Types 2, 4 (four pages, status page 0) and 3 (16 pages, the bitmap in
// status memory).
INSTANTIATE_TEST_SUITE_P(EpromKinds, JobFlips, ::testing::Values(kEpromType2, kEpromType4, kEpromType3Small));

}  // namespace
