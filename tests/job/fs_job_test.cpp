// The whole file system on EPROM devices through program jobs: what a job
// collects is what the device holds after VXDoProgramJob, read back through
// the file functions and through an independent reading of the device.
#include "job_bus.h"

using namespace job_test;

namespace {

class FsJob : public JobBus, public ::testing::WithParamInterface<int> {};

TEST_P(FsJob, FormatCreateReadBack) {
    Use(GetParam());
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Create("ONE ", 1, Pattern(30, 1)), 30);
    ASSERT_EQ(Do(), 1);
    EXPECT_EQ(JobFlag(), 0);
    Structure s = CheckStructure(Device());
    ASSERT_TRUE(s.error.empty()) << s.error;
    EXPECT_EQ(s.files["/ONE .1"], Pattern(30, 1));
    Bytes back;
    ASSERT_EQ(Read("ONE ", 1, &back), 30);
    EXPECT_EQ(back, Pattern(30, 1));
}

INSTANTIATE_TEST_SUITE_P(Types, FsJob, ::testing::Values(kEpromType3, kEpromType2, kEpromType4));

}  // namespace
