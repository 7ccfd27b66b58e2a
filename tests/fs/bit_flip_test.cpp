// Every bit of a file read and of a file write flipped in turn
// (bit_flips.h). A read that succeeds delivers exactly the file; a write
// that succeeds leaves the file exactly as written; and whatever a flipped
// bit does, the device's tree stays sound, holds the files of before or of
// after the write, and no page outside those the healthy write changes is
// touched.
#include "bit_flips.h"
#include "fs_bus.h"

#include <gtest/gtest.h>

#include <set>

using namespace fs_test;
using brellin_test::Flip;
using brellin_test::ForEveryFlip;

namespace {

class FsFlips : public FsBus, public ::testing::WithParamInterface<int> {
protected:
    Bytes image;

    Bytes Image() { return ReadMem(dev, MXSIM_SPACE_DATA, 0, pages * kPageBytes); }
    Structure Decode(const Bytes &img) { return CheckImageStructure(img, pages); }

    // The device the runs start from: files of one, two and three pages
    // and a sub-directory.
    void Prepare() {
        Use(GetParam());
        ASSERT_EQ(Format(), 1);
        ASSERT_EQ(Create("ONE ", 1, Pattern(20, 1)), 20);
        ASSERT_EQ(Create("THRE", 3, Pattern(70, 3)), 70);
        ASSERT_EQ(MakeDir("DATA"), 1);
        ASSERT_EQ(Create("TWO ", 2, Pattern(40, 2)), 40);
        image = Image();
    }
    // A new device (a ROM number the page cache has not seen) holding the
    // image, and a new caller.
    void Fresh() {
        ASSERT_EQ(MxSimReset(brellin_test::kSimPortType, port), MXSIM_OK);
        Use(GetParam());
        WriteMem(dev, MXSIM_SPACE_DATA, 0, image);
        std::fill(state.begin(), state.end(), 0);
        Select(dev);
    }
};

TEST_P(FsFlips, AFileReadSucceedsOnlyWithTheFile) {
    Prepare();
    const Bytes content = Pattern(70, 3);
    ForEveryFlip(brellin_test::kSimPortType, port, [&](const Flip &) { Fresh(); },
                 [&](const Flip &f) {
                     Bytes out;
                     int16_t r = Read("THRE", 3, &out);
                     if (r >= 0) {
                         EXPECT_EQ(out, content) << f.Name() << ": a read that succeeded with other bytes";
                     }
                     EXPECT_EQ(Image(), image) << f.Name() << ": a read changed the device";
                     return r >= 0;
                 });
}

TEST_P(FsFlips, AFileWriteSucceedsOnlyWithTheFileWrittenAndTouchesNoOtherPage) {
    Prepare();
    const Structure before = Decode(image);
    ASSERT_TRUE(before.error.empty()) << before.error;
    const Bytes content = Pattern(60, 9);
    Structure after;
    std::set<int> target;   // pages the healthy write changes
    ForEveryFlip(brellin_test::kSimPortType, port, [&](const Flip &) { Fresh(); },
                 [&](const Flip &f) {
                     int16_t r = Create("NEW ", 4, content);
                     Bytes now = Image();
                     Structure s = Decode(now);
                     if (f.kind == 0) {
                         after = s;
                         for (int p = 0; p < pages; ++p)
                             if (!std::equal(now.begin() + p * kPageBytes, now.begin() + (p + 1) * kPageBytes,
                                             image.begin() + p * kPageBytes))
                                 target.insert(p);
                     }
                     EXPECT_TRUE(s.error.empty()) << f.Name() << ": " << s.error;
                     bool as_after = s.files == after.files && s.dirs == after.dirs;
                     if (r >= 0) {
                         EXPECT_EQ(r, int(content.size())) << f.Name();
                         EXPECT_TRUE(as_after) << f.Name() << ": a write that succeeded left another tree";
                     } else {
                         EXPECT_TRUE(as_after || (s.files == before.files && s.dirs == before.dirs))
                             << f.Name() << ": a half-done tree";
                     }
                     for (int p = 0; p < pages; ++p) {
                         if (target.count(p)) continue;
                         EXPECT_TRUE(std::equal(now.begin() + p * kPageBytes, now.begin() + (p + 1) * kPageBytes,
                                                image.begin() + p * kPageBytes))
                             << f.Name() << ": page " << p << " is no page of the write";
                     }
                     return r >= 0;
                 });
    EXPECT_EQ(after.files.count("/NEW .4"), 1u);
}

// Types 1 (the bitmap in the root, and in a bitmap file) and 6.
INSTANTIATE_TEST_SUITE_P(Devices, FsFlips, ::testing::Values(kNvram16, kNvram64, kCounter16));

}  // namespace
