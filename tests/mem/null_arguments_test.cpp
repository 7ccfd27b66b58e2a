// Every exported function that takes a buffer or a record, given a null
// pointer for it (and every own function given no state buffer), on a
// device that would otherwise let the call reach the bus: the call refuses
// with a status (never success) and touches nothing.
#include "mem_bus.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace brellin_test;

namespace {

// Runs a table of calls against a simulated device, each row passing a null pointer where the
// library expects a buffer or record. A row carries its own device family, and the parameterized
// test selects that device, formats it or opens a program job, snapshots memory, makes the call
// and compares. Two further tests cover what a table row cannot set up: null data for files that
// are already open, and a null state buffer. A result below 1 counts as a refusal in the table and
// in the state buffer test, while the open-file test expects exact codes.
struct NullCall {
    const char *name;
    int family;   // the current device: the call gets past its device check
    std::function<int32_t(int32_t, void *)> call;
};

// Builds the table afresh whenever it is called, so the lambdas must own what they use: bits,
// bytes and entry are captured by value and outlive this function's locals. Those lambdas are
// mutable because the library takes non-const pointers, which a plain lambda's const copies would
// not convert to. In each row the other arguments have to stay plausible, or the call could be
// refused for a reason other than the null pointer.
std::vector<NullCall> NullCalls() {
    int16_t bits = 8;
    uint8_t bytes[64] = {0};
    VXFileEntry entry;
    std::memset(&entry, 0, sizeof entry);
    // Copies four characters and no terminator; the zeroing above has already cleared what follows
    // them.
    std::memcpy(entry.name, "NULL", 4);
    return {
        {"VXRom", kNvram16, [](int32_t h, void *s) { return VXRom(h, s, nullptr); }},
        {"VXSearchState read", kNvram16, [](int32_t h, void *s) { return VXSearchState(h, s, 1, nullptr); }},
        {"VXSearchState write", kNvram16, [](int32_t h, void *s) { return VXSearchState(h, s, 0, nullptr); }},
        {"VXReadPacket", kNvram16, [](int32_t h, void *s) { return VXReadPacket(h, s, 1, nullptr, 29); }},
        {"VXWritePacket", kNvram16, [](int32_t h, void *s) { return VXWritePacket(h, s, 1, nullptr, 5); }},
        {"VXExtendedReadPage", kEprom3, [](int32_t h, void *s) { return VXExtendedReadPage(h, s, 1, nullptr, 0); }},
        {"VXProgramByte bits", kEprom3,
         [](int32_t h, void *s) { return VXProgramByte(h, s, 0x0F, 40, 0, nullptr, 0); }},
        {"VXProgramBlock data", kEprom3,
         [bits](int32_t h, void *s) mutable { return VXProgramBlock(h, s, nullptr, 4, 40, &bits); }},
        {"VXProgramBlock bits", kEprom3,
         [bytes](int32_t h, void *s) mutable { return VXProgramBlock(h, s, bytes, 4, 40, nullptr); }},
        {"VXBlockIO", kNvram16, [](int32_t h, void *) { return VXBlockIO(h, nullptr, 5); }},
        {"VXBlockStream", kNvram16, [](int32_t h, void *) { return VXBlockStream(h, nullptr, 5); }},
        {"VXGetFamilySpec", kNvram16, [](int32_t h, void *s) { return VXGetFamilySpec(h, s, nullptr); }},
        {"GetFamilySpec", kNvram16, [](int32_t h, void *s) { return GetFamilySpec(h, s, nullptr); }},
        {"VXCRC", kNvram16, [](int32_t, void *) { return VXCRC(5, nullptr, 0, 1); }},
        {"VXReadDefaultPort", kNvram16, [](int32_t, void *) { return int32_t(VXReadDefaultPort(nullptr, nullptr)); }},
        {"VXFirstFile", kNvram16, [](int32_t h, void *s) { return VXFirstFile(h, s, nullptr); }},
        {"VXNextFile", kNvram16, [](int32_t h, void *s) { return VXNextFile(h, s, nullptr); }},
        {"VXChangeDirectory", kNvram16, [](int32_t h, void *s) { return VXChangeDirectory(h, s, 0, nullptr); }},
        {"VXChangeDirectory report", kNvram16, [](int32_t h, void *s) { return VXChangeDirectory(h, s, 1, nullptr); }},
        {"VXOpenFile", kNvram16, [](int32_t h, void *s) { return VXOpenFile(h, s, nullptr); }},
        {"VXCreateFile entry", kNvram16,
         [](int32_t h, void *s) {
             // A real limit leaves the null entry as the sole bad argument; the next row is the
             // mirror image, with a real entry and a null limit.
             uint16_t limit = 0;
             return VXCreateFile(h, s, &limit, nullptr);
         }},
        {"VXCreateFile limit", kNvram16,
         [entry](int32_t h, void *s) mutable { return VXCreateFile(h, s, nullptr, &entry); }},
        {"VXDeleteFile", kNvram16, [](int32_t h, void *s) { return VXDeleteFile(h, s, nullptr); }},
        {"VXReNameFile", kNvram16, [](int32_t h, void *s) { return VXReNameFile(h, s, 0, nullptr); }},
        {"VXAttribute", kNvram16, [](int32_t h, void *s) { return VXAttribute(h, s, 1, nullptr); }},
        {"VXDirectoryMR", kNvram16, [](int32_t h, void *s) { return VXDirectoryMR(h, s, 0, nullptr); }},
        {"VXTerminateAddFile", kEprom3, [](int32_t h, void *s) { return VXTerminateAddFile(h, s, nullptr); }},
    };
}

// The parameter is a row index, so the order of NullCalls() must be the same on each call:
// registration, naming and the test body build the table separately.
class NullArguments : public MemBus, public ::testing::WithParamInterface<size_t> {};

TEST_P(NullArguments, AreRefusedAndTouchNothing) {
    const NullCall c = NullCalls()[GetParam()];
    Use(c.family);
    // The file calls need a formatted directory before they can get as far as their pointer.
    // Formatting must also come before the snapshot, since it writes to the device itself.
    if (c.family == kNvram16) {
        ASSERT_EQ(VXFormat(handle, St()), 1);
    } else {
        ASSERT_EQ(VXCreateProgramJob(handle, St()), 1);   // an open job lets every job call through
    }
    // 512 bytes are the whole of kNvram16 but just the first 16 of the 64 pages of kEprom3.
    const Bytes data = Data(0, 16 * 32);
    int32_t r = c.call(handle, St());
    // Success in these calls is 1 or a positive count, so the bound admits negative codes and also
    // 0, which VXSearchState gives for nothing transferred.
    EXPECT_LT(r, 1) << c.name << " did something with a null pointer";
    EXPECT_EQ(Data(0, 16 * 32), data) << c.name;
}

// The range excludes its end, so indexes run from 0 to size - 1 and a new row is picked up without
// a change here.
INSTANTIATE_TEST_SUITE_P(Exports, NullArguments, ::testing::Range(size_t(0), NullCalls().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string name = NullCalls()[info.param].name;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "VXProgramBlock data" becomes
                             // "VXProgramBlock_data". Names must also be unique, which is why rows
                             // for the same function carry a suffix.
                             for (char &ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// Handles of files whose data or buffer pointer is null.
TEST_F(MemBus, NullDataOfOpenFiles) {
    Use(kNvram16);
    ASSERT_EQ(VXFormat(handle, St()), 1);
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, "FILE", 4);
    uint16_t limit = 0;
    int16_t h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    // The refusal must not use up the handle: the ten-byte write below goes through the same h and
    // has to succeed.
    EXPECT_EQ(VXWriteFile(handle, St(), h, nullptr, 5), BR_NOT_ALLOWED);
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(VXWriteFile(handle, St(), h, data, 10), 10);
    // Opened again by the same entry, this time for reading; the ten bytes just written make the
    // file non-empty, so a read has something to deliver.
    h = VXOpenFile(handle, St(), &e);
    ASSERT_GE(h, 0);
    EXPECT_EQ(VXReadFile(handle, St(), h, nullptr, 100), BR_TOO_LARGE) << "no buffer holds nothing";

    // This device joins the first one on the bus. Add and Select are called directly, so dev still
    // names the kNvram16 device.
    int eprom = Add(kEprom3, 0x4E55);
    Select(eprom);
    // The job has to be open before the format, because an EPROM is written through a program job.
    ASSERT_EQ(VXCreateProgramJob(handle, St()), 1);
    ASSERT_EQ(VXFormat(handle, St()), 1);
    e.extension = 100;
    h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    EXPECT_EQ(VXWriteAddFile(handle, St(), h, BRELLIN_ADD_APPEND, 0, nullptr, 5), BR_NOT_ALLOWED);
}

// Without a state buffer every own function refuses.
TEST_F(MemBus, OwnFunctionsWithoutAStateBuffer) {
    Use(kNvram16);
    uint8_t bytes[64] = {0};
    int16_t words[8] = {0};
    int16_t bits = 8;
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, "NULL", 4);
    VXDirectoryPath path;
    std::memset(&path, 0, sizeof path);
    uint16_t limit = 0;
    VXSearchStateRecord search;
    // The braces evaluate the calls in order and all of them finish before the first check, so one
    // failing function does not hide the results of the others. Apart from the state buffer, the
    // pointers passed are valid.
    const std::vector<std::pair<const char *, int32_t>> results = {
        {"VXFirst", VXFirst(handle, nullptr)},
        {"VXNext", VXNext(handle, nullptr)},
        {"VXSearch", VXSearch(handle, nullptr, 1, 1, 0xF0)},
        {"VXSearchState", VXSearchState(handle, nullptr, 1, &search)},
        {"VXRom", VXRom(handle, nullptr, words)},
        {"VXAccess", VXAccess(handle, nullptr)},
        {"VXReadPacket", VXReadPacket(handle, nullptr, 0, bytes, 29)},
        {"VXWritePacket", VXWritePacket(handle, nullptr, 0, bytes, 3)},
        {"VXExtendedReadPage", VXExtendedReadPage(handle, nullptr, 0, bytes, 0)},
        {"VXProgramByte", VXProgramByte(handle, nullptr, 0, 0, 0, &bits, 0)},
        {"VXFirstFile", VXFirstFile(handle, nullptr, &e)},
        {"VXChangeDirectory", VXChangeDirectory(handle, nullptr, 1, &path)},
        {"VXOpenFile", VXOpenFile(handle, nullptr, &e)},
        {"VXReadFile", VXReadFile(handle, nullptr, 0, bytes, 64)},
        {"VXCloseFile", VXCloseFile(handle, nullptr, 0)},
        {"VXCreateFile", VXCreateFile(handle, nullptr, &limit, &e)},
        {"VXWriteFile", VXWriteFile(handle, nullptr, 0, bytes, 3)},
        {"VXDeleteFile", VXDeleteFile(handle, nullptr, &e)},
        {"VXReNameFile", VXReNameFile(handle, nullptr, 0, &e)},
        {"VXAttribute", VXAttribute(handle, nullptr, 1, &e)},
        {"VXFormat", VXFormat(handle, nullptr)},
        {"VXDirectoryMR", VXDirectoryMR(handle, nullptr, 0, e.name)},
        {"VXCreateProgramJob", VXCreateProgramJob(handle, nullptr)},
        {"VXDoProgramJob", VXDoProgramJob(handle, nullptr)},
        {"VXWriteAddFile", VXWriteAddFile(handle, nullptr, 0, 1, 0, bytes, 3)},
        {"VXTerminateAddFile", VXTerminateAddFile(handle, nullptr, &e)},
    };
    // (VXSearchState says 0: nothing read or written.)
    for (const auto &r : results) EXPECT_LT(r.second, 1) << r.first;
}

}  // namespace
