// Every transaction of a change to an EPROM device made to fail in turn,
// once and from then on: the change recorded in a program job and the job
// carried out, with the reset that begins the k-th transaction of the two
// reporting no device. Whatever k, the device holds the files of before or
// of after, sound; a job that reported success left those of after; and a
// job left open by the failure completes or fails the same way when it is
// carried out again.
#include "job_bus.h"

using namespace job_test;

namespace {

const char *const kChanges[] = {"create and write", "delete", "rename", "mkdir", "append", "terminate", "format",
                                "new add-only file", "attribute", "rmdir"};
constexpr size_t kChangeCount = sizeof kChanges / sizeof kChanges[0];
// The changes that fit a 4-page device.
const size_t kSmallChanges[] = {0, 1, 2, 6, 8};

struct JobCase {
    int family;
    size_t change;
};

constexpr size_t kAppend = 4;

class EveryJobTransactionFails : public JobBus, public ::testing::WithParamInterface<JobCase> {
protected:
    // An append cut short has programmed some of its bytes: the file keeps
    // its old bytes and may hold some of the new ones; nothing else changed.
    void ExpectAppendedTo(const Structure &before, const Structure &now, const std::string &when) {
        EXPECT_EQ(now.dirs, before.dirs) << when;
        for (const auto &f : before.files) {
            auto it = now.files.find(f.first);
            ASSERT_TRUE(it != now.files.end()) << when << ": " << f.first << " gone";
            if (f.first != "/LOGS.100") {
                EXPECT_EQ(it->second, f.second) << when << ": " << f.first;
                continue;
            }
            ASSERT_GE(it->second.size(), f.second.size()) << when;
            EXPECT_TRUE(std::equal(f.second.begin(), f.second.begin() + 12, it->second.begin()))
                << when << ": the add-only file lost its old bytes";
        }
    }

    Bytes data_image, status_image;

    uint64_t Resets() {
        MxSimCounters c = Counters();
        return c.resets[0] + c.resets[1];
    }

    bool Small() const { return GetParam().family != kEpromType3; }

    // Files, a sub-directory and an add-only file still open for adding (on
    // 4 pages: one small file, all a change in a job leaves room beside).
    void Prepare() {
        Use(GetParam().family);
        ASSERT_EQ(Job(), 1);
        ASSERT_EQ(Format(), 1);
        if (Small()) {
            ASSERT_EQ(Create("GONE", 2, Pattern(10, 1)), 10);
        } else {
            ASSERT_EQ(Create("KEEP", 1, Pattern(40, 1)), 40);
            ASSERT_EQ(Create("GONE", 2, Pattern(30, 2)), 30);
            ASSERT_EQ(MakeDir("DATA"), 1);
            ASSERT_EQ(CreateAdd("LOGS", BRELLIN_ADD_APPEND, 0, Pattern(12, 3)), 12);
        }
        ASSERT_EQ(Do(), 1);
        data_image = Device().data;
        status_image = Device().status;
    }
    // The device as prepared, a new caller.
    void Restore() {
        WriteMem(dev, MXSIM_SPACE_DATA, 0, data_image);
        WriteMem(dev, MXSIM_SPACE_STATUS, 0, status_image);
        std::fill(state.begin(), state.end(), 0);
        Select(dev);
    }

    int16_t Record(size_t change) {
        switch (change) {
        case 0: return Create("NEW ", 3, Pattern(Small() ? 4 : 30, 4));
        case 1: return Delete("GONE", 2);
        case 2: return brellin_test::RenameFile(handle, St(), Small() ? Entry("GONE", 2) : Entry("KEEP", 1), Entry("MOVE", 1));
        case 3: return MakeDir("SUB ");
        case 4: return Append("LOGS", BRELLIN_ADD_APPEND, 0, Pattern(40, 5));
        case 5: return Terminate("LOGS");
        case 6: return Format();
        case 7: return CreateAdd("ADDS", BRELLIN_ADD_APPEND, 0, Pattern(35, 6));
        case 8: {
            VXFileEntry e = Entry("GONE", 2);
            return VXAttribute(handle, St(), 1, &e);
        }
        default: {
            uint8_t name[4] = {'D', 'A', 'T', 'A'};
            return VXDirectoryMR(handle, St(), 1, name);
        }
        }
    }

    // The change in a new job, carried out: the first failure, or 1.
    int16_t Change(size_t change) {
        int16_t r = Job();
        if (r == 1) r = Record(change);
        if (r >= 0) r = Do();
        return r;
    }
};

TEST_P(EveryJobTransactionFails, TheJobCompletesOrLeavesBeforeOrAfter) {
    const size_t change = GetParam().change;
    Prepare();
    const Structure before = CheckStructure(Device());
    ASSERT_TRUE(before.error.empty()) << before.error;
    Restore();
    uint64_t r0 = Resets();
    ASSERT_EQ(Change(change), 1) << kChanges[change];
    const uint64_t transactions = Resets() - r0;
    const Structure after = CheckStructure(Device());
    ASSERT_TRUE(after.error.empty()) << after.error;

    int failed = 0;
    for (int32_t lasting : {1, -1}) {
        for (uint64_t k = 0; k < transactions; ++k) {
            std::string when = std::string(kChanges[change]) + ", transaction " + std::to_string(k) +
                               (lasting < 0 ? " and every later one" : "") + " fails";
            Restore();
            ASSERT_EQ(MxSimFault(kSim, port, MXSIM_FAULT_NO_PRESENCE, int32_t(k), lasting, 0, 0), MXSIM_OK);
            int16_t r = Change(change);
            MxSimClearFaults(kSim, port);
            Structure now = CheckStructure(Device());
            ASSERT_TRUE(now.error.empty()) << when << ": " << now.error;
            if (r == 1) {
                EXPECT_EQ(now.files, after.files) << when << ": success with other files";
                EXPECT_EQ(now.dirs, after.dirs) << when << ": success with other directories";
                continue;
            }
            ++failed;
            if (change == kAppend) {
                ExpectAppendedTo(before, now, when);
            } else {
                EXPECT_TRUE((now.files == before.files && now.dirs == before.dirs) ||
                            (now.files == after.files && now.dirs == after.dirs))
                    << when << ": a half-done tree";
            }
            // A job the failure left open, carried out again.
            if (JobFlag() == 1 && Do() == 1) {
                now = CheckStructure(Device());
                EXPECT_TRUE(now.error.empty()) << when << ", again: " << now.error;
            }
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(failed, 0);
}

std::vector<JobCase> JobCases() {
    std::vector<JobCase> cases;
    for (size_t c = 0; c < kChangeCount; ++c) cases.push_back({kEpromType3, c});
    for (int family : {kEpromType2, kEpromType4})
        for (size_t c : kSmallChanges) cases.push_back({family, c});
    return cases;
}

std::string JobCaseName(const ::testing::TestParamInfo<JobCase> &info) {
    std::string name = kChanges[info.param.change];
    for (char &ch : name)
        if (ch == ' ' || ch == '-') ch = '_';
    char family[8];
    std::snprintf(family, sizeof family, "%02X_", info.param.family);
    return family + name;
}

INSTANTIATE_TEST_SUITE_P(Changes, EveryJobTransactionFails, ::testing::ValuesIn(JobCases()), JobCaseName);

}  // namespace
