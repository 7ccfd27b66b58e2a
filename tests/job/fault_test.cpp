// Faults while VXDoProgramJob programs: power lost before any one slot, a
// programming pulse that stops taking, the device leaving the bus. Whatever
// the point, every file readable before the job is still readable with its
// content, the job stays open, and a further VXDoProgramJob either completes
// it or fails with a code, never damaging the device.
#include "job_bus.h"

#include <algorithm>
#include <functional>

using namespace job_test;

namespace {

// Reading back through the library costs bus time; it is done at every
// kReadEvery-th cut, the device memory is checked at every one.
constexpr uint64_t kReadEvery = 64;

class JobFault : public JobBus {
protected:
    std::vector<uint8_t> reader = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);  // a second caller
    Bytes data_image, status_image;
    std::vector<uint8_t> job_state;   // the state buffer with the job to carry out
    Structure before;
    std::map<std::string, Bytes> expected_after;

    // Prepares the device with prepare(), then records the job of job() in
    // the state buffer; both are restored before every faulted attempt.
    void Arrange(const std::function<void()> &prepare, const std::function<void()> &job) {
        Prepare(kEpromType3, prepare, job);
        ASSERT_FALSE(before.files.empty());
    }
    void Prepare(int family_code, const std::function<void()> &prepare, const std::function<void()> &job) {
        Use(family_code);
        prepare();
        before = CheckStructure(Device());
        ASSERT_TRUE(before.error.empty()) << before.error;
        Eprom e = Device();
        data_image = e.data;
        status_image = e.status;
        ASSERT_EQ(Job(), 1);
        job();
        job_state = state;
        ASSERT_EQ(Do(), 1) << "the job without a fault";
        Structure after = CheckStructure(Device());
        ASSERT_TRUE(after.error.empty()) << after.error;
        expected_after = after.files;
        ASSERT_NE(expected_after, before.files);
    }

    // A file, a sub-directory with a file and an add-only file, recorded in
    // the open job of a formatted device.
    void FilesAndADirectory() {
        ASSERT_EQ(Create("KEEP", 1, Pattern(40, 1)), 40);
        ASSERT_EQ(MakeDir("DATA"), 1);
        ASSERT_EQ(ChDir({"DATA"}), 1);
        ASSERT_EQ(Create("IN  ", 2, Pattern(5, 2)), 5);
        ASSERT_EQ(ChDir({}), 1);
        ASSERT_EQ(CreateAdd("LOGS", BRELLIN_ADD_APPEND, 0, Pattern(12, 3)), 12);
    }

    void Restore() {
        WriteMem(dev, MXSIM_SPACE_DATA, 0, data_image);
        WriteMem(dev, MXSIM_SPACE_STATUS, 0, status_image);
        state = job_state;
    }

    uint64_t Slots() {
        MxSimCounters c = Counters();
        return c.slots[0] + c.slots[1];
    }
    uint64_t Pulses() { return Counters().pulses; }

    // How many slots and pulses the job takes without a fault.
    void Measure(uint64_t *slots, uint64_t *pulses) {
        Restore();
        uint64_t s0 = Slots(), p0 = Pulses();
        ASSERT_EQ(Do(), 1);
        *slots = Slots() - s0;
        *pulses = Pulses() - p0;
    }

    // The files as they lie in device memory must be those before the job
    // or those after it, nothing in between.
    void ExpectBeforeOrAfter(const std::string &when) {
        Structure now = CheckStructure(Device());
        ASSERT_TRUE(now.error.empty()) << when << ": " << now.error;
        EXPECT_TRUE(now.files == before.files || now.files == expected_after) << when << ": a mixed state";
    }

    // The files as another caller reads them through the library.
    void ExpectReadable(const std::map<std::string, Bytes> &files, const std::string &when) {
        // A job in the reader's buffer empties the library's page cache.
        std::fill(reader.begin(), reader.end(), 0);
        int16_t words[8];
        std::vector<uint8_t> rom = Rom(dev);
        for (int i = 0; i < 8; ++i) words[i] = rom[size_t(i)];
        ASSERT_EQ(VXRom(handle, reader.data(), words), 1);
        ASSERT_EQ(VXCreateProgramJob(handle, reader.data()), 1);
        for (const auto &f : files) {
            std::string path = f.first.substr(1);
            std::vector<std::string> dirs;
            while (path.find('/') != std::string::npos) {
                dirs.push_back(path.substr(0, 4));
                path = path.substr(5);
            }
            Bytes path_record(2 + 4 * dirs.size() + 4, 0);
            path_record[0] = uint8_t(dirs.size());
            path_record[1] = '\\';
            for (size_t k = 0; k < dirs.size(); ++k) std::memcpy(path_record.data() + 2 + 4 * k, dirs[k].data(), 4);
            ASSERT_EQ(VXChangeDirectory(handle, reader.data(), 0, reinterpret_cast<VXDirectoryPath *>(path_record.data())), 1)
                << when << ": " << f.first;
            VXFileEntry entry = Entry(path.substr(0, 4).c_str(), std::stoi(path.substr(5)));
            int16_t h = VXOpenFile(handle, reader.data(), &entry);
            ASSERT_GE(h, 0) << when << ": " << f.first;
            Bytes buffer(8000);
            int16_t r = VXReadFile(handle, reader.data(), h, buffer.data(), int16_t(buffer.size()));
            VXCloseFile(handle, reader.data(), uint16_t(h));
            ASSERT_GE(r, 0) << when << ": " << f.first;
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + r), f.second) << when << ": " << f.first;
        }
    }

    // After a failed attempt: the job is open and the device holds the files
    // of before or after the job; the next attempt completes the job or
    // fails, leaving the same choice. Every read_every-th time the files are
    // also read through the library.
    void ExpectRecovery(int16_t failed, const std::string &when, bool read) {
        ASSERT_LT(failed, 0) << when;
        EXPECT_EQ(JobFlag(), 1) << when << ": the job stays open";
        ExpectBeforeOrAfter(when);
        if (read) ExpectReadable(CheckStructure(Device()).files, when);
        int16_t again = Do();
        if (again == 1) {
            EXPECT_EQ(CheckStructure(Device()).files, expected_after) << when << ", resumed";
            if (read) ExpectReadable(expected_after, when + ", resumed");
        } else {
            EXPECT_LT(again, 0) << when;
            ExpectBeforeOrAfter(when + ", resume failed");
        }
    }

    void CutPowerEverywhere() {
        uint64_t slots = 0, pulses = 0;
        Measure(&slots, &pulses);
        ASSERT_GT(slots, 0u);
        for (uint64_t cut = 0; cut < slots; ++cut) {
            Restore();
            ASSERT_EQ(MxSimFault(kSim, port, MXSIM_FAULT_POWER_CUT, int32_t(cut), 1, 0, 0), MXSIM_OK);
            int16_t r = Do();
            MxSimClearFaults(kSim, port);
            MxSimSetPower(kSim, port, 1);
            if (r == 1) continue;   // the cut came after the last slot that mattered
            ExpectRecovery(r, "power cut before slot " + std::to_string(cut), cut % kReadEvery == 0);
            if (HasFatalFailure() || HasNonfatalFailure()) return;
        }
    }
};

TEST_F(JobFault, PowerCutWhileAddingAFile) {
    Arrange(
        [&] {
            ASSERT_EQ(Job(), 1);
            ASSERT_EQ(Format(), 1);
            FilesAndADirectory();
            ASSERT_EQ(Do(), 1);
        },
        [&] { ASSERT_EQ(Create("NEW ", 3, Pattern(30, 4)), 30); });
    CutPowerEverywhere();
}

TEST_F(JobFault, PowerCutWhileRewritingADirectoryPageRedirectedOnce) {
    Arrange(
        [&] {
            ASSERT_EQ(Job(), 1);
            ASSERT_EQ(Format(), 1);
            ASSERT_EQ(Create("KEEP", 1, Pattern(30, 5)), 30);
            ASSERT_EQ(Do(), 1);
            ASSERT_EQ(Job(), 1);
            ASSERT_EQ(Create("MORE", 1, Pattern(3, 6)), 3);
            ASSERT_EQ(Do(), 1);
            ASSERT_NE(Device().Final(0), 0) << "the root is redirected once";
        },
        [&] { ASSERT_EQ(Create("THRD", 2, Pattern(20, 7)), 20); });
    CutPowerEverywhere();
}

TEST_F(JobFault, PowerCutWhileAppending) {
    Arrange(
        [&] {
            ASSERT_EQ(Job(), 1);
            ASSERT_EQ(Format(), 1);
            ASSERT_EQ(Create("KEEP", 1, Pattern(10, 8)), 10);
            ASSERT_EQ(CreateAdd("LOGS", BRELLIN_ADD_APPEND, 0, Pattern(20, 9)), 20);
            ASSERT_EQ(Do(), 1);
        },
        [&] { ASSERT_EQ(Append("LOGS", BRELLIN_ADD_APPEND, 0, Pattern(30, 10)), 30); });
    // Appending adds to the file: before the job it read as its first page.
    uint64_t slots = 0, pulses = 0;
    Measure(&slots, &pulses);
    for (uint64_t cut = 0; cut < slots; ++cut) {
        Restore();
        ASSERT_EQ(MxSimFault(kSim, port, MXSIM_FAULT_POWER_CUT, int32_t(cut), 1, 0, 0), MXSIM_OK);
        int16_t r = Do();
        MxSimClearFaults(kSim, port);
        MxSimSetPower(kSim, port, 1);
        if (r == 1) continue;
        Structure now = CheckStructure(Device());
        ASSERT_TRUE(now.error.empty()) << "cut before slot " << cut << ": " << now.error;
        EXPECT_EQ(now.files["/KEEP.1"], before.files["/KEEP.1"]);
        const Bytes &logs = now.files["/LOGS.100"];
        const Bytes &old_logs = before.files["/LOGS.100"];
        ASSERT_GE(logs.size(), 20u) << "cut before slot " << cut;
        EXPECT_EQ(Bytes(logs.begin(), logs.begin() + 20), Bytes(old_logs.begin(), old_logs.begin() + 20));
        ASSERT_EQ(Do(), 1) << "cut before slot " << cut;
        EXPECT_EQ(CheckStructure(Device()).files, expected_after);
        if (HasFailure()) return;
    }
}

// A blank device formatted and given files in one job: its root page, named
// by nothing, is written last, so a cut leaves either no file system at all
// or the whole one.
TEST_F(JobFault, PowerCutWhileFormattingWithFiles) {
    Use(kEpromType3);
    Eprom blank = Device();
    data_image = blank.data;
    status_image = blank.status;
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(Format(), 1);
    ASSERT_EQ(Create("ONE ", 1, Pattern(40, 15)), 40);
    ASSERT_EQ(MakeDir("SUB "), 1);
    job_state = state;
    uint64_t slots = 0, pulses = 0;
    Measure(&slots, &pulses);
    expected_after = CheckStructure(Device()).files;
    ASSERT_EQ(expected_after.size(), 1u);
    for (uint64_t cut = 0; cut < slots; cut += 2) {
        Restore();
        ASSERT_EQ(MxSimFault(kSim, port, MXSIM_FAULT_POWER_CUT, int32_t(cut), 1, 0, 0), MXSIM_OK);
        int16_t r = Do();
        MxSimClearFaults(kSim, port);
        MxSimSetPower(kSim, port, 1);
        if (r == 1) continue;
        Eprom e = Device();
        if (e.Packet(0) != Bytes{0xEE, 0xEE, 0xEE}) {
            Structure now = CheckStructure(e);
            ASSERT_TRUE(now.error.empty()) << "cut before slot " << cut << ": " << now.error;
            EXPECT_EQ(now.files, expected_after) << "cut before slot " << cut;
        }
        ASSERT_EQ(Do(), 1) << "cut before slot " << cut;
        Structure done = CheckStructure(Device());
        ASSERT_TRUE(done.error.empty()) << "cut before slot " << cut << ": " << done.error;
        EXPECT_EQ(done.files, expected_after);
        if (HasFailure()) return;
    }
}

// A pulse that stops taking at any point: the programming fails with -13 and
// the job stays open; once pulses take again the same job completes.
TEST_F(JobFault, PulsesFailingFromAnyPoint) {
    Arrange(
        [&] {
            ASSERT_EQ(Job(), 1);
            ASSERT_EQ(Format(), 1);
            ASSERT_EQ(Create("KEEP", 1, Pattern(40, 11)), 40);
            ASSERT_EQ(Do(), 1);
        },
        [&] { ASSERT_EQ(Create("NEW ", 3, Pattern(30, 12)), 30); });
    uint64_t slots = 0, pulses = 0;
    Measure(&slots, &pulses);
    ASSERT_GT(pulses, 0u);
    for (uint64_t from = 0; from < pulses; ++from) {
        Restore();
        ASSERT_EQ(MxSimFault(kSim, port, MXSIM_FAULT_WEAK_PULSE, int32_t(from), -1, 0, 0), MXSIM_OK);
        int16_t r = Do();
        MxSimClearFaults(kSim, port);
        std::string when = "pulses failing from pulse " + std::to_string(from);
        EXPECT_EQ(r, BR_NOT_ALLOWED) << when;
        EXPECT_EQ(JobFlag(), 1) << when;
        ExpectBeforeOrAfter(when);
        ExpectReadable(CheckStructure(Device()).files, when);
        ASSERT_EQ(Do(), 1) << when;
        ExpectReadable(expected_after, when + ", resumed");
        if (HasFailure()) return;
    }
}

// The device leaves the bus before a slot and comes back.
TEST_F(JobFault, DeviceRemovedAndBack) {
    Arrange(
        [&] {
            ASSERT_EQ(Job(), 1);
            ASSERT_EQ(Format(), 1);
            ASSERT_EQ(Create("KEEP", 1, Pattern(40, 13)), 40);
            ASSERT_EQ(Do(), 1);
        },
        [&] { ASSERT_EQ(Create("NEW ", 3, Pattern(30, 14)), 30); });
    uint64_t slots = 0, pulses = 0;
    Measure(&slots, &pulses);
    for (uint64_t gone = 0; gone < slots; gone += 7) {
        Restore();
        ASSERT_EQ(MxSimFault(kSim, port, MXSIM_FAULT_DEVICE_GONE, int32_t(gone), 1, 0, dev), MXSIM_OK);
        int16_t r = Do();
        MxSimClearFaults(kSim, port);
        MxSimSetAttached(kSim, port, dev, 1);
        if (r == 1) continue;
        ExpectRecovery(r, "device gone before slot " + std::to_string(gone), true);
        if (HasFailure()) return;
    }
}

// --- power lost twice -------------------------------------------------------------------

// A job adding a file, on a device of each EPROM kind: on the 64-page type
// 3 next to files and a sub-directory, on the 4-page types 2 and 4 on a
// device just formatted (the only way the retried job still has room).
class TwoPowerCuts : public JobFault, public ::testing::WithParamInterface<int> {
protected:
    // Cuts of the first job: at every kFirstCutStride-th slot. Cuts of the
    // retried job: at every slot of its last kLinkWindow slots, where it
    // programs the links and redirections it held back.
    static constexpr uint64_t kFirstCutStride = 127;
    static constexpr uint64_t kLinkWindow = 200;

    bool Small() const { return GetParam() != kEpromType3; }
    Bytes NewData() const { return Pattern(Small() ? 6 : 30, 4); }
    int16_t AddFile() { return Create("NEW ", 3, NewData()); }

    void PrepareDevice() {
        Prepare(
            GetParam(),
            [&] {
                ASSERT_EQ(Job(), 1);
                ASSERT_EQ(Format(), 1);
                if (!Small()) FilesAndADirectory();
                ASSERT_EQ(Do(), 1);
            },
            [&] { ASSERT_EQ(AddFile(), int16_t(NewData().size())); });
    }

    // A page that holds anything programmed is marked used: a page whose
    // programming was cut short must never be taken again as a free page.
    void ExpectStartedPagesMarkedUsed(const std::string &when) {
        Eprom e = Device();
        for (int p = 0; p < e.pages; ++p) {
            const uint8_t *raw = e.Raw(p);
            bool blank = std::all_of(raw, raw + kPageBytes, [](uint8_t b) { return b == 0xFF; });
            EXPECT_TRUE(blank || e.Used(p)) << when << ": page " << p << " holds programmed bytes, not marked used";
        }
    }

    // After a cut and power back: the files of before or of after, every
    // one of them read completely (through the library when read is set).
    void ExpectSound(const std::string &when, bool read) {
        ExpectBeforeOrAfter(when);
        if (read && !HasFailure()) ExpectReadable(CheckStructure(Device()).files, when);
    }

    // One cut before slot `cut` of a VXDoProgramJob; power is back after it.
    int16_t DoCutAt(uint64_t cut) {
        EXPECT_EQ(MxSimFault(kSim, port, MXSIM_FAULT_POWER_CUT, int32_t(cut), 1, 0, 0), MXSIM_OK);
        int16_t r = Do();
        MxSimClearFaults(kSim, port);
        MxSimSetPower(kSim, port, 1);
        return r;
    }

    void SetDevice(const Eprom &e) {
        WriteMem(dev, MXSIM_SPACE_DATA, 0, e.data);
        WriteMem(dev, MXSIM_SPACE_STATUS, 0, e.status);
    }

    // Power back as a caller meets it: a new session, a state buffer that
    // starts over, the job to be recorded again.
    void NewSessionAndCaller() {
        VXEndSession(handle);
        handle = VXExtendedStartSession(int16_t(port), kSim, nullptr);
        ASSERT_GT(handle, 0);
        std::fill(state.begin(), state.end(), 0);
        Select(dev);
    }
    // The same change in a new job; false when it cannot be recorded or
    // does not fit (then the device must still be sound).
    bool RecordAgain(const std::string &when) {
        EXPECT_EQ(Job(), 1) << when;
        int16_t added = AddFile();
        if (added == BR_EXISTS) return false;  // the cut job got as far as making it live
        if (added == BR_NO_SPACE && Small()) return false;  // 4 pages: the cut job took them
        EXPECT_EQ(added, int16_t(NewData().size())) << when;
        return added == int16_t(NewData().size());
    }
};

TEST_P(TwoPowerCuts, JobCutThenTheSameChangeInANewJobCutWhileItLinks) {
    PrepareDevice();
    uint64_t slots = 0, pulses = 0;
    Measure(&slots, &pulses);
    int windows = 0;
    for (uint64_t first = 0; first < slots && !HasFailure(); first += kFirstCutStride) {
        std::string when = "first cut before slot " + std::to_string(first);
        Restore();
        if (DoCutAt(first) == 1) continue;
        ExpectStartedPagesMarkedUsed(when);
        ExpectSound(when, true);
        Eprom cut_once = Device();

        // The caller starts over with a state buffer of its own.
        std::fill(state.begin(), state.end(), 0);
        Select(dev);
        ASSERT_EQ(Job(), 1) << when;
        int16_t added = AddFile();
        if (added == BR_EXISTS) continue;  // the first job got as far as making it live
        // A device of 4 pages may have lost the pages the retried job needs.
        if (added == BR_NO_SPACE && Small()) continue;
        ASSERT_EQ(added, int16_t(NewData().size())) << when;
        std::vector<uint8_t> retried = state;
        uint64_t s0 = Slots();
        int16_t done = Do();
        uint64_t retried_slots = Slots() - s0;
        if (done == BR_NO_SPACE && Small()) {
            ExpectSound(when + ", the retried job does not fit", false);
            continue;
        }
        ASSERT_EQ(done, 1) << when << ": the retried job without a cut";
        ASSERT_EQ(CheckStructure(Device()).files, expected_after) << when;

        ++windows;
        uint64_t from = retried_slots > kLinkWindow ? retried_slots - kLinkWindow : 0;
        for (uint64_t second = from; second < retried_slots && !HasFailure(); ++second) {
            std::string both = when + ", retried job cut before slot " + std::to_string(second);
            SetDevice(cut_once);
            state = retried;
            int16_t r = DoCutAt(second);
            if (r == 1) continue;
            ExpectSound(both, second % kReadEvery == 0);
            ASSERT_EQ(Do(), 1) << both << ": a further VXDoProgramJob";
            ExpectSound(both + ", completed", second % kReadEvery == 0);
            EXPECT_EQ(CheckStructure(Device()).files, expected_after) << both;
        }
    }
    EXPECT_GT(windows, 0) << "no first cut left room for the retried job";
}

// A page nothing reaches that holds stray programmed bits (what a cut
// short write of an older program leaves) is the lowest free page, so the
// new file's first page goes there, cannot be programmed (-11) and moves
// on. Power lost at any slot from there on: the new directory must never
// become live before that page's redirection.
TEST_P(TwoPowerCuts, CutAfterAPacketMovedOffAPageHoldingStrayBits) {
    PrepareDevice();
    Restore();
    Eprom e = Device();
    int stray = -1;
    for (int p = 1; p < e.pages && stray < 0; ++p)
        if (!e.Used(p)) stray = p;
    ASSERT_GT(stray, 0);
    Bytes bits = Pattern(12, 9);
    bits[0] = 0x00;  // no packet length fits over it
    WriteMem(dev, MXSIM_SPACE_DATA, stray * kPageBytes, bits);
    data_image = Device().data;
    // Record the job again: the page is free and goes to the new file.
    std::fill(state.begin(), state.end(), 0);
    Select(dev);
    ASSERT_EQ(Job(), 1);
    ASSERT_EQ(AddFile(), int16_t(NewData().size()));
    job_state = state;
    ASSERT_EQ(JobRecord(stray)[0], 1) << "the new file's first page";

    uint64_t slots = 0, pulses = 0;
    Measure(&slots, &pulses);
    ASSERT_NE(Device().Redirection(stray), 0) << "the packet moved off the page";
    ASSERT_EQ(CheckStructure(Device()).files, expected_after);

    // The first slot by which the packet has moved: the page's record is no
    // longer a pending packet once the -11 has been met.
    uint64_t low = 0, high = slots;
    while (low < high) {
        uint64_t mid = (low + high) / 2;
        Restore();
        DoCutAt(mid);
        if (JobRecord(stray)[0] != 1) high = mid;
        else low = mid + 1;
    }
    for (uint64_t cut = low; cut < slots && !HasFailure(); ++cut) {
        std::string when = "cut before slot " + std::to_string(cut) + " (the -11 by slot " + std::to_string(low) + ")";
        Restore();
        if (DoCutAt(cut) == 1) continue;
        ExpectSound(when, cut % kReadEvery == 0);
        ASSERT_EQ(Do(), 1) << when << ": a further VXDoProgramJob";
        EXPECT_EQ(CheckStructure(Device()).files, expected_after) << when;
    }
}

// A first cut at every slot; for kSamples of them, spread
// over the job, power back with a new session and the same change recorded
// again, and that job cut at every slot of kSamples windows of kWindow slots
// spread over its whole run (the last at its end).
TEST_P(TwoPowerCuts, DenseFirstCutsThenTheRecordedAgainJobCutAllAlong) {
    constexpr uint64_t kDenseStride = 1;
    constexpr uint64_t kSamples = 8;
    constexpr uint64_t kWindow = 48;
    PrepareDevice();
    uint64_t slots = 0, pulses = 0;
    Measure(&slots, &pulses);
    const uint64_t sample_every = std::max<uint64_t>(1, slots / kDenseStride / kSamples);
    int windows = 0, first_cuts = 0, double_cuts = 0;
    for (uint64_t n = 0, first = 0; first < slots && !HasFailure(); ++n, first += kDenseStride) {
        std::string when = "first cut before slot " + std::to_string(first);
        Restore();
        if (DoCutAt(first) == 1) continue;
        ++first_cuts;
        NewSessionAndCaller();
        ExpectStartedPagesMarkedUsed(when);
        ExpectSound(when, n % kReadEvery == 0);
        if (n % sample_every != 0) continue;
        const Eprom cut_once = Device();
        if (!RecordAgain(when)) {
            ExpectSound(when + ", the job again cannot be recorded", false);
            continue;
        }
        const std::vector<uint8_t> again = state;
        uint64_t s0 = Slots();
        int16_t done = Do();
        const uint64_t again_slots = Slots() - s0;
        if (done == BR_NO_SPACE && Small()) continue;
        ASSERT_EQ(done, 1) << when << ": the job again without a cut";
        ++windows;
        for (uint64_t k = 1; k <= kSamples; ++k) {
            uint64_t end = again_slots * k / kSamples;
            for (uint64_t second = end > kWindow ? end - kWindow : 0; second < end && !HasFailure(); ++second) {
                std::string both = when + ", the job again cut before slot " + std::to_string(second);
                SetDevice(cut_once);
                state = again;
                if (DoCutAt(second) == 1) continue;
                NewSessionAndCaller();
                ExpectSound(both, second % kReadEvery == 0);
                // An uncut retry completes: the change recorded once more
                // (on 4 pages, two cut jobs may have left it no room).
                if (!RecordAgain(both)) continue;
                int16_t retry = Do();
                if (retry == BR_NO_SPACE && Small()) continue;
                ASSERT_EQ(retry, 1) << both << ": the uncut retry";
                EXPECT_EQ(CheckStructure(Device()).files, expected_after) << both;
                ++double_cuts;
            }
        }
    }
    EXPECT_GT(windows, 0) << "no first cut left room for the job again";
    EXPECT_GT(double_cuts, 0);
    std::printf("[ cuts ] %d first cuts of %llu slots, %d of them cut again in %d windows: %d double cuts retried whole\n",
                first_cuts, (unsigned long long)slots, windows, windows * int(kSamples), double_cuts);
}

INSTANTIATE_TEST_SUITE_P(Types, TwoPowerCuts, ::testing::Values(kEpromType3, kEpromType2, kEpromType4));

}  // namespace
