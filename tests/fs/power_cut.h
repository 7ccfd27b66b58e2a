// The power-cut fixture the file-system tests share: a device with a few
// files, a sub-directory and a full root page; an operation run with the
// power cut before any one slot, once (power_cut_test.cpp) or twice in a row
// with power back in between (two_cuts_test.cpp); and the checks of what
// the device holds afterwards.
#ifndef BRELLIN_TESTS_FS_POWER_CUT_H
#define BRELLIN_TESTS_FS_POWER_CUT_H

#include "fs_bus.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

namespace fs_test {

struct Operation {
    const char *name;
    std::function<int16_t()> run;
};

// The device the fault tests start from and the reading of its image.
class FaultDevice : public FsBus {
protected:
    // A few files, a sub-directory with a file in it, the root page full.
    void Prepare() {
        ASSERT_EQ(Format(), 1);
        ASSERT_EQ(Create("KEEP", 1, Pattern(40, 1)), 40);
        ASSERT_EQ(Create("GONE", 2, Pattern(30, 2)), 30);
        ASSERT_EQ(MakeDir("DATA"), 1);
        ASSERT_EQ(ChDir('\\', {"DATA"}), 1);
        ASSERT_EQ(Create("IN  ", 3, Pattern(5, 3)), 5);
        ASSERT_EQ(ChDir('\\', {}), 1);
    }

    Bytes Image() { return ReadMem(dev, MXSIM_SPACE_DATA, 0, pages * kPageBytes); }
    Structure Decode(const Bytes &image) { return CheckImageStructure(image, pages); }

    // A new bus with a device of the family holding image, selected, with
    // a fresh state buffer (and a ROM number the page cache has never seen).
    void FreshDevice(int family, const Bytes &image) {
        ASSERT_EQ(MxSimReset(brellin_test::kSimPortType, port), MXSIM_OK);
        Use(family);
        WriteMem(dev, MXSIM_SPACE_DATA, 0, image);
        std::fill(state.begin(), state.end(), 0);
        Select(dev);
    }

    uint64_t Slots() {
        MxSimCounters c = Counters();
        return c.slots[0] + c.slots[1];
    }
};

class PowerCut : public FaultDevice, public ::testing::WithParamInterface<int> {
protected:
    void Fresh(const Bytes &image) { FreshDevice(GetParam(), image); }

    // root_may_be_empty: the format's way through, a root page that is no
    // directory until its last write.
    void CutEverywhere(const Operation &op, bool root_may_be_empty = false) {
        Use(GetParam());
        Prepare();
        const Bytes before_image = Image();
        const Structure before = Decode(before_image);
        ASSERT_TRUE(before.error.empty()) << before.error;

        Fresh(before_image);
        uint64_t start = Slots();
        ASSERT_GE(op.run(), 0) << op.name;
        const int slots = int(Slots() - start);
        const Structure after = Decode(Image());
        ASSERT_TRUE(after.error.empty()) << after.error;
        ASSERT_TRUE(after.files != before.files || after.dirs != before.dirs) << op.name << " changed nothing";

        int as_before = 0, as_after = 0;
        for (int cut = 0; cut <= slots; ++cut) {
            Fresh(before_image);
            ASSERT_EQ(MxSimFault(brellin_test::kSimPortType, port, MXSIM_FAULT_POWER_CUT, cut, 1, 0, 0), MXSIM_OK);
            op.run();
            MxSimClearFaults(brellin_test::kSimPortType, port);
            MxSimSetPower(brellin_test::kSimPortType, port, 1);
            const Structure now = Decode(Image());
            if (root_may_be_empty && now.error == "root: no control entry") continue;
            ASSERT_TRUE(now.error.empty()) << op.name << ", cut at slot " << cut << ": " << now.error;
            bool same_as_before = now.files == before.files && now.dirs == before.dirs;
            bool same_as_after = now.files == after.files && now.dirs == after.dirs;
            ASSERT_TRUE(same_as_before || same_as_after) << op.name << ", cut at slot " << cut << ": a half-done tree";
            (same_as_before ? as_before : as_after)++;
        }
        // The last cut lands after the last slot: the operation is whole.
        EXPECT_GT(as_before, 0);
        EXPECT_GT(as_after, 0);
    }

    // --- two cuts in a row -------------------------------------------------

    // Power comes back: a new session and a new caller, in the same process
    // (the library's page cache lives on).
    void PowerBack() {
        MxSimClearFaults(brellin_test::kSimPortType, port);
        MxSimSetPower(brellin_test::kSimPortType, port, 1);
        VXEndSession(handle);
        handle = VXExtendedStartSession(int16_t(port), brellin_test::kSimPortType, nullptr);
        ASSERT_GT(handle, 0);
        std::fill(state.begin(), state.end(), 0);
        Select(dev);
    }

    // Runs op with the power cut before slot cut of its own; the slots it
    // took when uncut (cut < 0).
    uint64_t RunCut(const Operation &op, int64_t cut) {
        if (cut >= 0) {
            EXPECT_EQ(MxSimFault(brellin_test::kSimPortType, port, MXSIM_FAULT_POWER_CUT, int32_t(cut), 1, 0, 0),
                      MXSIM_OK);
        }
        uint64_t start = Slots();
        op.run();
        uint64_t slots = Slots() - start;
        PowerBack();
        return slots;
    }

    // Every file of the tree read through the library, whole.
    void ExpectReadable(const Structure &s, const std::string &when) {
        for (const auto &f : s.files) {
            std::vector<std::string> dirs;
            std::string rest = f.first.substr(1);
            for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1))
                dirs.push_back(rest.substr(0, slash));
            ASSERT_EQ(ChDir('\\', dirs), 1) << when << ": " << f.first;
            Bytes out;
            ASSERT_EQ(Read(rest.substr(0, 4).c_str(), std::stoi(rest.substr(5)), &out), int(f.second.size()))
                << when << ": " << f.first;
            EXPECT_EQ(out, f.second) << when << ": " << f.first;
        }
        ASSERT_EQ(ChDir('\\', {}), 1);
    }

    void ExpectBeforeOrAfter(const Structure &before, const Structure &after, const std::string &when) {
        const Structure now = Decode(Image());
        ASSERT_TRUE(now.error.empty()) << when << ": " << now.error;
        bool same_as_before = now.files == before.files && now.dirs == before.dirs;
        bool same_as_after = now.files == after.files && now.dirs == after.dirs;
        ASSERT_TRUE(same_as_before || same_as_after) << when << ": a half-done tree";
        ExpectReadable(now, when);
    }

    // A first cut at every stride-th slot of the operation; for samples of
    // them, the operation again, cut at every slot of windows of its own
    // run (ending at evenly spread points, the last at its end, where the
    // write that makes the change live lies); then the tree and an uncut
    // retry, which must leave the tree of after.
    void CutTwice(const Operation &op, int stride, int samples, int window) {
        Use(GetParam());
        Prepare();
        const Bytes before_image = Image();
        const Structure before = Decode(before_image);
        Fresh(before_image);
        const int64_t slots = int64_t(RunCut(op, -1));
        const Structure after = Decode(Image());
        ASSERT_TRUE(after.error.empty()) << after.error;

        int first_cuts = 0, double_cuts = 0;
        std::set<int64_t> sampled;
        for (int k = 1; k <= samples; ++k) sampled.insert((slots * k / (samples + 1)) / stride * stride);
        for (int64_t first = 0; first < slots; first += stride) {
            const std::string when = std::string(op.name) + ", cut at " + std::to_string(first);
            Fresh(before_image);
            RunCut(op, first);
            ++first_cuts;
            ExpectBeforeOrAfter(before, after, when);
            if (HasFatalFailure() || !sampled.count(first)) continue;
            const int64_t again = int64_t(RunCut(op, -1));   // how long the second run is
            for (int k = 1; k <= samples; ++k) {
                int64_t end = again * k / samples;
                for (int64_t second = std::max<int64_t>(0, end - window); second < end; ++second) {
                    const std::string twice = when + ", then at " + std::to_string(second);
                    Fresh(before_image);
                    RunCut(op, first);
                    RunCut(op, second);
                    ExpectBeforeOrAfter(before, after, twice);
                    RunCut(op, -1);
                    const Structure done = Decode(Image());
                    ASSERT_TRUE(done.files == after.files && done.dirs == after.dirs)
                        << twice << ": the uncut retry did not complete";
                    if (HasFailure()) return;
                    ++double_cuts;
                }
            }
        }
        std::printf("[ cuts ] %s: %d first cuts of %lld slots, %d double cuts retried whole\n", op.name, first_cuts,
                    (long long)slots, double_cuts);
    }
};

}  // namespace fs_test

#endif
