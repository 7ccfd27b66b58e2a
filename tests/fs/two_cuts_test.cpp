// Two power cuts in a row: the operation cut, power back, the operation
// again cut somewhere else, power back; the tree is still that of before or
// of after, reads whole through the library, and the operation once more,
// uncut, completes.
#include "power_cut.h"

using namespace fs_test;

namespace {

// First cuts at every kStride-th slot; kSamples of them followed by second
// cuts at every slot of kSamples windows of kWindow slots.
constexpr int kStride = 4;
constexpr int kSamples = 6;
constexpr int kWindow = 96;

class TwoCuts : public PowerCut {};

TEST_P(TwoCuts, CreateAndWrite) {
    CutTwice({"create and write", [this] { return Create("NEW ", 4, Pattern(60, 9)); }}, kStride, kSamples, kWindow);
}

TEST_P(TwoCuts, Delete) {
    CutTwice({"delete", [this] {
                  VXFileEntry e = Entry("GONE", 2);
                  return VXDeleteFile(handle, St(), &e);
              }},
             kStride, kSamples, kWindow);
}

TEST_P(TwoCuts, Rename) {
    CutTwice({"rename", [this] { return brellin_test::RenameFile(handle, St(), Entry("KEEP", 1), Entry("MOVE", 1)); }},
             kStride, kSamples, kWindow);
}

TEST_P(TwoCuts, MakeDirectory) {
    CutTwice({"mkdir", [this] {
                  uint8_t name[4] = {'S', 'U', 'B', ' '};
                  return VXDirectoryMR(handle, St(), 0, name);
              }},
             kStride, kSamples, kWindow);
}

// Type 1 with 16 and 64 pages (the bitmap in the root, and in a bitmap
// file), types 6 and 7.
INSTANTIATE_TEST_SUITE_P(Devices, TwoCuts, ::testing::Values(kNvram16, kNvram64, kCounter16, kEeprom16));

}  // namespace
