// Every transaction of a file operation made to fail in turn: the bus reset
// that begins the operation's k-th transaction reports no device, either
// once (the retry rules may carry the operation through) or from then on
// (every later transaction fails too). Whatever k, the operation either
// does exactly what it does without the fault or reports a failure; the
// tree is that of before or of after, and sound; a read that succeeds
// delivers exactly what it delivers without the fault.
#include "power_cut.h"

using namespace fs_test;

namespace {

// The operations, by name; the fixture runs them (RunStep).
const char *const kSteps[] = {"list", "read", "read in DATA", "create and write", "delete", "rename",
                              "attribute", "mkdir", "rmdir", "format"};
constexpr size_t kStepCount = sizeof kSteps / sizeof kSteps[0];
constexpr size_t kFormatStep = 9;

struct LoopCase {
    int family;
    size_t step;
};

class EveryTransactionFails : public FaultDevice, public ::testing::WithParamInterface<LoopCase> {
protected:
    uint64_t Resets() {
        MxSimCounters c = Counters();
        return c.resets[0] + c.resets[1];
    }

    // Runs operation step; what it read goes into out.
    int16_t RunStep(size_t step, Bytes *out) {
        switch (step) {
        case 0: return ListTree(out);
        case 1: return Read("KEEP", 1, out);
        case 2: {
            int16_t r = ChDir('\\', {"DATA"});
            return r == 1 ? Read("IN  ", 3, out) : r;
        }
        case 3: return Create("NEW ", 4, Pattern(60, 9));
        case 4: return Delete("GONE", 2);
        case 5: return brellin_test::RenameFile(handle, St(), Entry("KEEP", 1), Entry("MOVE", 1));
        case 6: {
            VXFileEntry e = Entry("GONE", 2);
            return VXAttribute(handle, St(), 1, &e);
        }
        case 7: return MakeDir("SUB ");
        case 8: return RemoveDir("DATA");   // emptied by SetUpStep
        default: return Format();
        }
    }

    // What an operation needs done before it: rmdir an empty directory.
    void SetUpStep(size_t step) {
        if (step != 8) return;
        ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
        ASSERT_EQ(Delete("IN  ", 3), 1);
        ASSERT_EQ(ChDir('\\', {}), 1);
    }

    // The names the listing reports, appended to out.
    int16_t ListCurrent(Bytes *out) {
        VXFileEntry e;
        int16_t r = VXFirstFile(handle, St(), &e);
        for (int n = 0; r > 0 && n < 300; ++n) {
            out->insert(out->end(), e.name, e.name + 5);
            r = VXNextFile(handle, St(), &e);
        }
        return r;
    }
    // The root and DATA.
    int16_t ListTree(Bytes *out) {
        int16_t r = ListCurrent(out);
        if (r == 0) r = ChDir('\\', {"DATA"});
        if (r == 1) r = ListCurrent(out);
        if (r == 0) r = ChDir('\\', {});
        return r;
    }
};

TEST_P(EveryTransactionFails, TheOperationCompletesOrLeavesBeforeOrAfter) {
    const LoopCase c = GetParam();
    const char *name = kSteps[c.step];
    Use(c.family);
    Prepare();
    SetUpStep(c.step);
    const Bytes before_image = Image();
    const Structure before = Decode(before_image);
    FreshDevice(c.family, before_image);
    Bytes healthy_read;
    uint64_t r0 = Resets();
    ASSERT_GE(RunStep(c.step, &healthy_read), 0) << name;
    const uint64_t transactions = Resets() - r0;
    const Structure after = Decode(Image());
    ASSERT_TRUE(after.error.empty()) << after.error;

    int failed = 0;
    for (int32_t lasting : {1, -1}) {
        for (uint64_t k = 0; k < transactions; ++k) {
            std::string when = std::string(name) + ", transaction " + std::to_string(k) +
                               (lasting < 0 ? " and every later one" : "") + " fails";
            FreshDevice(c.family, before_image);
            ASSERT_EQ(MxSimFault(brellin_test::kSimPortType, port, MXSIM_FAULT_NO_PRESENCE, int32_t(k), lasting, 0, 0),
                      MXSIM_OK);
            Bytes read;
            int16_t r = RunStep(c.step, &read);
            MxSimClearFaults(brellin_test::kSimPortType, port);
            const Structure now = Decode(Image());
            // A format has no root from its first write until its last.
            if (c.step == kFormatStep && r < 0 && now.error == "root: no control entry") continue;
            ASSERT_TRUE(now.error.empty()) << when << ": " << now.error;
            bool as_before = now.files == before.files && now.dirs == before.dirs;
            bool as_after = now.files == after.files && now.dirs == after.dirs;
            if (r >= 0) {
                EXPECT_TRUE(as_after) << when << ": success with another tree";
                EXPECT_EQ(read, healthy_read) << when << ": success with other bytes";
            } else {
                ++failed;
                EXPECT_TRUE(as_before || as_after) << when << ": a half-done tree";
            }
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(failed, 0) << name << ": no failing transaction made it fail";
}

std::vector<LoopCase> LoopCases() {
    std::vector<LoopCase> cases;
    for (int family : {kNvram16, kNvram256, kCounter16})
        for (size_t s = 0; s < kStepCount; ++s) cases.push_back({family, s});
    return cases;
}

std::string LoopName(const ::testing::TestParamInfo<LoopCase> &info) {
    std::string name = kSteps[info.param.step];
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    char family[8];
    std::snprintf(family, sizeof family, "%02X_", info.param.family);
    return family + name;
}

INSTANTIATE_TEST_SUITE_P(Operations, EveryTransactionFails, ::testing::ValuesIn(LoopCases()), LoopName);

}  // namespace
