// Power cuts at every slot of a write, a delete, a rename and a mkdir: the
// device afterwards holds the tree as it was before or as it is after the
// operation, and no directory names a page the bitmap shows free.
#include "power_cut.h"

using namespace fs_test;

namespace {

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
