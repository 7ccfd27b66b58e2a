// Power cuts at every slot of a write, a delete, a rename and a mkdir: the
// device afterwards holds the tree as it was before or as it is after the
// operation, and no directory names a page the bitmap shows free.
#include "fs_bus.h"

#include <functional>

using namespace fs_test;

namespace {

struct Operation {
    const char *name;
    std::function<int16_t()> run;
};

class PowerCut : public FsBus, public ::testing::WithParamInterface<int> {
protected:
    // The device the cut tests start from: a few files, a sub-directory
    // with a file in it, the root page full.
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

    // A device of the test's family holding image, selected, with a fresh
    // state buffer (and a ROM number the page cache has never seen).
    void Fresh(const Bytes &image) {
        ASSERT_EQ(MxSimReset(brellin_test::kSimPortType, port), MXSIM_OK);
        Use(GetParam());
        WriteMem(dev, MXSIM_SPACE_DATA, 0, image);
        std::fill(state.begin(), state.end(), 0);
        Select(dev);
    }

    uint64_t Slots() {
        MxSimCounters c = Counters();
        return c.slots[0] + c.slots[1];
    }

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
};

TEST_P(PowerCut, CreateAndWrite) {
    CutEverywhere({"create and write", [this] {
                       VXFileEntry e = Entry("NEW ", 4);
                       uint16_t limit = 0;
                       int16_t h = VXCreateFile(handle, St(), &limit, &e);
                       if (h < 0) return h;
                       Bytes data = Pattern(60, 9);
                       return VXWriteFile(handle, St(), h, data.data(), int16_t(data.size()));
                   }});
}

TEST_P(PowerCut, Delete) {
    CutEverywhere({"delete", [this] {
                       VXFileEntry e = Entry("GONE", 2);
                       return VXDeleteFile(handle, St(), &e);
                   }});
}

TEST_P(PowerCut, Rename) {
    CutEverywhere({"rename", [this] {
                       VXFileEntry e = Entry("KEEP", 1);
                       int16_t h = VXOpenFile(handle, St(), &e);
                       if (h < 0) return h;
                       VXFileEntry to = Entry("MOVE", 1);
                       return VXReNameFile(handle, St(), uint16_t(h), &to);
                   }});
}

TEST_P(PowerCut, MakeDirectoryInASubDirectory) {
    CutEverywhere({"mkdir", [this] {
                       Bytes path = {1, '\\', 'D', 'A', 'T', 'A'};
                       int16_t r = VXChangeDirectory(handle, St(), 0, reinterpret_cast<VXDirectoryPath *>(path.data()));
                       if (r < 0) return r;
                       uint8_t name[4] = {'S', 'U', 'B', ' '};
                       return VXDirectoryMR(handle, St(), 0, name);
                   }});
}

TEST_P(PowerCut, DeleteInASubDirectory) {
    CutEverywhere({"delete in DATA", [this] {
                       Bytes path = {1, '\\', 'D', 'A', 'T', 'A'};
                       int16_t r = VXChangeDirectory(handle, St(), 0, reinterpret_cast<VXDirectoryPath *>(path.data()));
                       if (r < 0) return r;
                       VXFileEntry e = Entry("IN  ", 3);
                       return VXDeleteFile(handle, St(), &e);
                   }});
}

TEST_P(PowerCut, Format) {
    CutEverywhere({"format", [this] { return VXFormat(handle, St()); }}, true);
}

// Directly writable devices of types 1 (with the bitmap in the root, and in
// a two-page bitmap file), 6 and 7.
INSTANTIATE_TEST_SUITE_P(Devices, PowerCut, ::testing::Values(kNvram16, kNvram256, kCounter16, kEeprom16));

}  // namespace
