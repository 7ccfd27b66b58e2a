// Fuzz target: the input is a sequence of exported calls with arbitrary
// arguments, interleaved with arbitrary changes of the caller's state
// buffers, faults on the bus, power cuts and damage to device memory. The
// buffers a call gets are exactly as large as a caller would make them, so
// the sanitizers see any access beyond. Nothing may crash; every status is a
// count or one of the documented codes; a count never exceeds the buffer it
// describes; and a state buffer of 2500 bytes (no program job) is never
// read or written beyond its end.
//
// The buses, made once with the library itself and reloaded from their text
// for every input: port 0 holds one device of every directly writable kind
// (formatted, with files) and a few without a file system; port 1 holds
// EPROM devices only (formatted through program jobs), so jobs can be
// carried out there.
//
// Input: byte 0 flags (bit 0: the first state buffer has 2500 bytes), then
// operations until the end: an operation byte and its arguments.
#include "harness.h"
#include "calls_buses.h"

#include <cstring>
#include <vector>

namespace fuzz {
namespace {

constexpr uint8_t kFlagSmallState = 0x01;
constexpr int kOperationsMax = 200;      // per input
constexpr int kStartedMax = 8;           // sessions an input may start
constexpr int kPokeMax = 64;             // bytes one state change writes

// Port types a session start may name: the simulated bus and the types
// without a built-in sub-driver (types 2-6 would load adapter drivers).
const int16_t kStartTypes[] = {0, 1, 7, 8, 9, 10, 11, 12, 13, 14, 15};

class Calls {
public:
    Calls(Input &in, bool small_state)
        : in_(in), small_(small_state), state0_(small_state ? BRELLIN_STATE_SIZE_NO_JOB : BRELLIN_STATE_SIZE),
          state1_(BRELLIN_STATE_SIZE) {
        handles_[0] = SessionOn(kMixedPort);
        handles_[1] = SessionOn(kEpromPort);
    }
    ~Calls() {
        for (int32_t h : started_) VXEndSession(h);
        MxSimClearFaults(kSim, kMixedPort);
        MxSimClearFaults(kSim, kEpromPort);
    }

    void Run() {
        for (int n = 0; n < kOperationsMax && !in_.Empty(); ++n) {
            Operation(in_.Byte());
            if (small_) FUZZ_CHECK(state0_[0] != 1, "a job opened in a buffer without room for one");
        }
    }

private:
    // ------------------------------------------------------- arguments --

    int32_t Handle() {
        uint8_t which = in_.Byte();
        switch (which % 6) {
        case 0:
        case 1: return handles_[0];
        case 2:
        case 3: return handles_[1];
        case 4: return started_.empty() ? handles_[0] : started_[which % started_.size()];
        default: return in_.Long();
        }
    }
    // The state buffer: one of the two, or none. The small one never goes
    // to a call that opens a program job.
    void *State(bool job = false) {
        uint8_t which = in_.Byte() % 5;
        if (which == 4) return nullptr;
        if (which >= 2 || (job && small_)) return state1_.data();
        return state0_.data();
    }
    Exact Buffer(int length) { return Exact(size_t(length > 0 ? length : 0)); }
    Exact Filled(int length) {
        Exact b = Buffer(length);
        in_.Fill(b.data(), b.size(), 0xFF);
        return b;
    }
    Exact FileEntry() {
        Exact e(BRELLIN_FILE_ENTRY_SIZE);
        uint8_t pick = in_.Byte();
        if (pick < 200) std::memcpy(e.data(), kCallNames[pick % kCallNameCount], 4);
        else in_.Fill(e.data(), 4, ' ');
        e[4] = in_.Byte();
        return e;
    }
    int16_t SmallLength(int max) { return int16_t(in_.Short() % (max + 8)); }

    void Expect(int32_t r, const char *call) { FUZZ_CHECK(KnownStatus(r), "%s returned %d", call, int(r)); }

    // ------------------------------------------------------- operations --

    void Operation(uint8_t code) {
        switch (code % 40) {
        case 0: Search(); break;
        case 1: SearchPass(); break;
        case 2: FamilySetup(); break;
        case 3: SkipFamily(); break;
        case 4: SearchState(); break;
        case 5: Rom(); break;
        case 6: Access(); break;
        case 7: AutoOverdrive(); break;
        case 8: ReadPacket(); break;
        case 9: WritePacket(); break;
        case 10: ExtendedRead(); break;
        case 11: ProgramByte(); break;
        case 12: ProgramBlock(); break;
        case 13: Block(); break;
        case 14: Primitive(); break;
        case 15: List(); break;
        case 16: ChangeDirectory(); break;
        case 17: OpenFile(); break;
        case 18: ReadFile(); break;
        case 19: CloseFile(); break;
        case 20: CreateFile(); break;
        case 21: WriteFile(); break;
        case 22: NamedFileCall(); break;
        case 23: Rename(); break;
        case 24: Format(); break;
        case 25: DirectoryMR(); break;
        case 26: CreateJob(); break;
        case 27: DoJob(); break;
        case 28: WriteAddFile(); break;
        case 29: Crc(); break;
        case 30: Family(); break;
        case 31: Versions(); break;
        case 32: PokeState(); break;
        case 33: Fault(); break;
        case 34: Power(); break;
        case 35: Sessions(); break;
        case 36: SessionQueries(); break;
        case 37: DamageMemory(); break;
        case 38: MxSimClearFaults(kSim, in_.Byte() & 1); break;
        default: FreshInputClock(); break;
        }
    }

    void Search() {
        int32_t h = Handle();
        void *s = State();
        switch (in_.Byte() % 4) {
        case 0: Expect(VXFirst(h, s), "VXFirst"); break;
        case 1: Expect(VXNext(h, s), "VXNext"); break;
        case 2: Expect(VXFirstAlarm(h, s), "VXFirstAlarm"); break;
        default: Expect(VXNextAlarm(h, s), "VXNextAlarm"); break;
        }
    }

    // Each argument is read from the input in its own statement: the order
    // in which a call's arguments are evaluated is the compiler's choice.
    void SearchPass() {
        int32_t h = Handle();
        void *s = State();
        int16_t restart = in_.Short(), reset = in_.Short(), command = in_.Short();
        Expect(VXSearch(h, s, restart, reset, command), "VXSearch");
    }

    void FamilySetup() {
        int32_t h = Handle();
        void *s = State();
        int16_t family = in_.Short();
        Expect(VXFamilySearchSetup(h, s, family), "VXFamilySearchSetup");
    }

    void SkipFamily() {
        int32_t h = Handle();
        void *s = State();
        Expect(VXSkipFamily(h, s), "VXSkipFamily");
    }

    void AutoOverdrive() {
        int32_t h = Handle();
        void *s = State();
        int16_t mode = in_.Short();
        Expect(VXAutoOverDrive(h, s, mode), "VXAutoOverDrive");
    }

    void CloseFile() {
        int32_t h = Handle();
        void *s = State();
        uint16_t file = in_.Word();
        Expect(VXCloseFile(h, s, file), "VXCloseFile");
    }

    void Format() {
        int32_t h = Handle();
        void *s = State();
        Expect(VXFormat(h, s), "VXFormat");
    }

    void CreateJob() {
        int32_t h = Handle();
        void *s = State(true);
        Expect(VXCreateProgramJob(h, s), "VXCreateProgramJob");
    }

    void DoJob() {
        int32_t h = Handle();
        void *s = State(true);
        Expect(VXDoProgramJob(h, s), "VXDoProgramJob");
    }

    void Power() {
        int port = in_.Byte() & 1;
        int on = in_.Byte() & 1;
        MxSimSetPower(kSim, port, on);
    }

    void SearchState() {
        int32_t h = Handle();
        void *s = State();
        Exact record = Filled(BRELLIN_SEARCH_STATE_SIZE);
        Expect(VXSearchState(h, s, in_.Short(), reinterpret_cast<VXSearchStateRecord *>(record.data())), "VXSearchState");
    }

    // Selects a device of one of the buses, or sets (or reads) any ROM.
    void Rom() {
        int32_t h = Handle();
        void *s = State();
        uint8_t how = in_.Byte();
        Exact words(16);
        if (how < 160) {
            uint8_t rom[8] = {0};
            int port = how & 1;
            MxSimGetRom(kSim, port, (how >> 1) % 12, rom);
            int16_t *w = reinterpret_cast<int16_t *>(words.data());
            for (int i = 0; i < 8; ++i) w[i] = rom[i];
            if (w[0] == 0) w[0] = 0x100;   // a family code of 0 is set through the high byte
        } else {
            in_.Fill(words.data(), 16, 0);
        }
        Expect(VXRom(h, s, reinterpret_cast<int16_t *>(words.data())), "VXRom");
    }

    void Access() {
        int32_t h = Handle();
        void *s = State();
        switch (in_.Byte() % 4) {
        case 0: Expect(VXAccess(h, s), "VXAccess"); break;
        case 1: Expect(VXOverAccess(h, s), "VXOverAccess"); break;
        case 2: Expect(VXStrongAccess(h, s), "VXStrongAccess"); break;
        default: Expect(VXStrongAlarmAccess(h, s), "VXStrongAlarmAccess"); break;
        }
    }

    void ReadPacket() {
        int32_t h = Handle();
        void *s = State();
        int16_t page = in_.Short();
        int16_t length = SmallLength(520);
        Exact buffer = Buffer(length);
        int16_t r = VXReadPacket(h, s, page, buffer.data(), length);
        Expect(r, "VXReadPacket");
        FUZZ_CHECK(r < 0 || r <= (length > 0 ? length : 0), "VXReadPacket: %d bytes into a buffer of %d", r, length);
    }

    void WritePacket() {
        int32_t h = Handle();
        void *s = State();
        int16_t page = in_.Short();
        int16_t length = SmallLength(520);
        Exact data = Filled(length);
        Expect(VXWritePacket(h, s, page, data.data(), length), "VXWritePacket");
    }

    void ExtendedRead() {
        int32_t h = Handle();
        void *s = State();
        int16_t page = in_.Short();
        int16_t selector = in_.Short();
        Exact buffer{size_t(PageReadSize(h, s, selector))};
        int16_t r = VXExtendedReadPage(h, s, page, buffer.data(), selector);
        Expect(r, "VXExtendedReadPage");
        if (r > 0) FUZZ_CHECK(r == 8 || r == 32 || r == 40, "VXExtendedReadPage returned %d", r);
    }

    // The buffer a caller gives the page read, sized for the current
    // device: 40 bytes for types 6 and 10, 33 for EPROM data pages (the
    // redirection byte after the page), 8 for status pages and type 9, 32
    // for the others; 40 when the family cannot be had.
    int PageReadSize(int32_t h, void *s, int16_t selector) {
        VXFamilySpec facts;
        if (VXGetFamilySpec(h, s, &facts) != BR_OK) return 40;
        int t = facts.memory_type;
        if (selector != 0 || t == 9) return 8;
        if (t == 6 || t == 10) return 40;
        if (t == 2 || t == 3 || t == 4) return 33;
        return 32;
    }

    void ProgramByte() {
        int32_t h = Handle();
        void *s = State();
        int16_t value = in_.Short(), address = in_.Short(), selector = in_.Short();
        Exact bits(2);
        in_.Fill(bits.data(), 2, 8);
        int16_t accept = in_.Short();
        Expect(VXProgramByte(h, s, value, address, selector, reinterpret_cast<int16_t *>(bits.data()), accept),
               "VXProgramByte");
    }

    void ProgramBlock() {
        int32_t h = Handle();
        void *s = State();
        int16_t length = int16_t(in_.Short() % 300);
        int16_t address = in_.Short();
        Exact data = Filled(length);
        Exact bits(2);
        in_.Fill(bits.data(), 2, 8);
        int16_t r = VXProgramBlock(h, s, data.data(), length, address, reinterpret_cast<int16_t *>(bits.data()));
        Expect(r, "VXProgramBlock");
        FUZZ_CHECK(r < 0 || r == length, "VXProgramBlock of %d returned %d", length, r);
    }

    void Block() {
        int32_t h = Handle();
        bool io = in_.Byte() & 1;
        int16_t length = SmallLength(BRELLIN_BLOCK_MAX + 4);
        Exact data = Filled(length);
        int16_t r = io ? VXBlockIO(h, data.data(), length) : VXBlockStream(h, data.data(), length);
        if (r >= 0) FUZZ_CHECK(r == length || (length <= 0 && r == length), "block transfer of %d returned %d", length, r);
    }

    // The bus primitives pass the sub-driver's answers through; nothing is
    // checked but that they return.
    void Primitive() {
        int32_t h = Handle();
        switch (in_.Byte() % 7) {
        case 0: VXTouchReset(h); break;
        case 1: VXTouchByte(h, in_.Byte()); break;
        case 2: VXTouchBit(h, in_.Short()); break;
        case 3: VXProgramPulse(h); break;
        case 4: {
            int16_t operation = in_.Short(), speed = in_.Short();
            VXMoxenCom(h, operation, speed);
            break;
        }
        case 5: {
            int16_t a = in_.Short(), b = in_.Short(), c = in_.Short();
            VXMoxenLevel(h, a, b, c);
            break;
        }
        default: VXLine(h, in_.Short()); break;
        }
    }

    void List() {
        int32_t h = Handle();
        void *s = State();
        Exact e(BRELLIN_FILE_ENTRY_SIZE);
        int16_t r = (in_.Byte() & 1) ? VXFirstFile(h, s, reinterpret_cast<VXFileEntry *>(e.data()))
                                     : VXNextFile(h, s, reinterpret_cast<VXFileEntry *>(e.data()));
        Expect(r, "VXFirstFile/VXNextFile");
        FUZZ_CHECK(r <= 1 || r == BR_FILE_LISTED, "listing returned %d", r);
    }

    void ChangeDirectory() {
        int32_t h = Handle();
        void *s = State();
        uint16_t mode = in_.Word() % 3;
        uint8_t count = in_.Byte();
        if (count > 16 && count < 250) count %= 4;
        size_t size = 2 + 4 * size_t(count);
        if (size < sizeof(VXDirectoryPath)) size = sizeof(VXDirectoryPath);
        Exact path(size);
        path[0] = count;
        path[1] = in_.Byte() < 128 ? '.' : '\\';
        for (size_t k = 0; k < count; ++k) {
            uint8_t pick = in_.Byte();
            if (pick < 200) std::memcpy(path.data() + 2 + 4 * k, kCallNames[pick % kCallNameCount], 4);
            else in_.Fill(path.data() + 2 + 4 * k, 4, ' ');
        }
        Expect(VXChangeDirectory(h, s, mode, reinterpret_cast<VXDirectoryPath *>(path.data())), "VXChangeDirectory");
    }

    void OpenFile() {
        int32_t h = Handle();
        void *s = State();
        Exact e = FileEntry();
        int16_t r = VXOpenFile(h, s, reinterpret_cast<VXFileEntry *>(e.data()));
        Expect(r, "VXOpenFile");
        FUZZ_CHECK(r < 0 || r <= 3, "VXOpenFile gave handle %d", r);
    }

    void ReadFile() {
        int32_t h = Handle();
        void *s = State();
        int16_t file = in_.Short();
        int16_t length = int16_t(in_.Short() % 9000);
        Exact buffer = Buffer(length);
        int16_t r = VXReadFile(h, s, file, buffer.data(), length);
        Expect(r, "VXReadFile");
        // A negative length holds nothing (a file of 0 bytes still reads).
        FUZZ_CHECK(r < 0 || r <= (length > 0 ? length : 0), "VXReadFile: %d bytes into a buffer of %d", r, length);
    }

    void CreateFile() {
        int32_t h = Handle();
        void *s = State();
        Exact e = FileEntry();
        Exact limit(2);
        int16_t r = VXCreateFile(h, s, reinterpret_cast<uint16_t *>(limit.data()), reinterpret_cast<VXFileEntry *>(e.data()));
        Expect(r, "VXCreateFile");
        FUZZ_CHECK(r < 0 || r <= 3, "VXCreateFile gave handle %d", r);
    }

    void WriteFile() {
        int32_t h = Handle();
        void *s = State();
        int16_t file = in_.Short();
        int16_t length = int16_t(in_.Short() % 8000);
        Exact data(size_t(length > 0 ? length : 0), uint8_t(in_.Byte()));
        Expect(VXWriteFile(h, s, file, data.data(), length), "VXWriteFile");
    }

    void NamedFileCall() {
        int32_t h = Handle();
        void *s = State();
        uint8_t which = in_.Byte();
        Exact e = FileEntry();
        VXFileEntry *entry = reinterpret_cast<VXFileEntry *>(e.data());
        switch (which % 3) {
        case 0: Expect(VXDeleteFile(h, s, entry), "VXDeleteFile"); break;
        case 1: Expect(VXAttribute(h, s, in_.Word(), entry), "VXAttribute"); break;
        default: Expect(VXTerminateAddFile(h, s, entry), "VXTerminateAddFile"); break;
        }
    }

    void Rename() {
        int32_t h = Handle();
        void *s = State();
        uint16_t file = in_.Word();
        Exact e = FileEntry();
        Expect(VXReNameFile(h, s, file, reinterpret_cast<VXFileEntry *>(e.data())), "VXReNameFile");
    }

    void DirectoryMR() {
        int32_t h = Handle();
        void *s = State();
        uint16_t mode = in_.Word() % 3;
        Exact e = FileEntry();
        Exact name(4);
        std::memcpy(name.data(), e.data(), 4);
        Expect(VXDirectoryMR(h, s, mode, name.data()), "VXDirectoryMR");
    }

    void WriteAddFile() {
        int32_t h = Handle();
        void *s = State();
        int16_t file = in_.Short();
        uint16_t operation = in_.Word() % 3;
        uint16_t offset = in_.Word();
        int16_t count = int16_t(in_.Short() % 400);
        Exact data = Filled(count);
        int16_t r = VXWriteAddFile(h, s, file, operation, offset, data.data(), count);
        Expect(r, "VXWriteAddFile");
        FUZZ_CHECK(r < 0 || r == count, "VXWriteAddFile of %d returned %d", count, r);
    }

    void Crc() {
        int16_t length = int16_t(in_.Short() % 300);
        Exact data = Filled(length);
        uint16_t seed = in_.Word();
        int16_t type = in_.Short();
        int32_t r = VXCRC(length, data.data(), seed, type);
        FUZZ_CHECK(r >= 0 || r == BR_NOT_ALLOWED, "VXCRC returned %d", int(r));
    }

    void Family() {
        int32_t h = Handle();
        void *s = State();
        if (in_.Byte() & 1) {
            Exact record(BRELLIN_FAMILY_SPEC_SIZE);
            Expect(VXGetFamilySpec(h, s, reinterpret_cast<VXFamilySpec *>(record.data())), "VXGetFamilySpec");
        } else {
            Exact out(6);
            Expect(GetFamilySpec(h, s, out.data()), "GetFamilySpec");
        }
    }

    void Versions() {
        Exact text(BRELLIN_VERSION_TEXT_SIZE);
        FUZZ_CHECK(Get_Version(reinterpret_cast<char *>(text.data())) == BR_OK, "Get_Version");
        Exact type_text(128);
        int16_t type = kStartTypes[in_.Byte() % (sizeof kStartTypes / sizeof kStartTypes[0])];
        VXGetTypeVersion(type, reinterpret_cast<char *>(type_text.data()));
        Exact number(2), port_type(2);
        int16_t r = VXReadDefaultPort(reinterpret_cast<int16_t *>(number.data()), reinterpret_cast<int16_t *>(port_type.data()));
        Expect(r, "VXReadDefaultPort");
        void *stream = nullptr;
        VXGetDebugFileHandle(&stream);
    }

    // The state buffer is the caller's memory: any bytes at all may be in it
    // at the next call.
    void PokeState() {
        bool second = in_.Byte() & 1;
        Exact &s = second ? state1_ : state0_;
        size_t at = in_.Word() % s.size();
        size_t count = in_.Byte() % kPokeMax;
        for (size_t i = 0; i < count && at + i < s.size(); ++i) s[at + i] = in_.Byte();
        // A buffer without the job area must not say a job is open.
        if (!second && small_ && s[0] == 1) s[0] = 0;
    }

    void Fault() {
        int port = in_.Byte() & 1;
        int kind = 1 + in_.Byte() % 8;
        int32_t after = in_.Word();
        int32_t count = int8_t(in_.Byte());
        int32_t period = in_.Byte() % 64;
        int32_t arg = in_.Byte() % 12;
        MxSimFault(kSim, port, kind, after, count, period, arg);
    }

    void Sessions() {
        uint8_t how = in_.Byte();
        int16_t type = kStartTypes[in_.Byte() % (sizeof kStartTypes / sizeof kStartTypes[0])];
        int16_t number = int16_t(in_.Byte() % 16);
        if (how % 3 == 2) {
            VXEndSession(Handle());
            return;
        }
        if (int(started_.size()) >= kStartedMax) return;
        int32_t h = how % 3 == 0 ? VXStartSession(int16_t((type << 4) | number))
                                 : VXExtendedStartSession(number, type, nullptr);
        if (h > 0) started_.push_back(h);
    }

    void SessionQueries() {
        int32_t h = Handle();
        switch (in_.Byte() % 5) {
        case 0: VXValidSession(h); break;
        case 1: VXSetup(h); break;
        case 2: VXPortSetup(h); break;
        case 3: VXClose(h); break;
        default: {
            Exact text(128);
            VXGetAdapterSpec(h, text.data());
            break;
        }
        }
    }

    // Device memory changed behind the library's back (a damaged device).
    void DamageMemory() {
        int port = in_.Byte() & 1;
        int index = in_.Byte() % 12;
        int space = in_.Byte() % 3;
        int size = MxSimMemSize(kSim, port, index, space);
        if (size <= 0) return;
        int at = in_.Word() % size;
        uint8_t bytes[16];
        int count = 1 + in_.Byte() % 16;
        if (at + count > size) count = size - at;
        in_.Fill(bytes, size_t(count), 0);
        MxSimWriteMem(kSim, port, index, space, at, bytes, count);
    }

    // Time passes: cached pages of this input run out.
    void FreshInputClock() { AdvanceClock(in_.Word()); }

    Input &in_;
    bool small_;
    Exact state0_, state1_;
    int32_t handles_[2];
    std::vector<int32_t> started_;
};

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitHarness();
    fuzz::PrepareCallBuses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InitHarness();
    fuzz::PrepareCallBuses();
    fuzz::FreshInput();
    fuzz::LoadCallBuses();
    fuzz::HoldsGoTo(fuzz::kMixedPort);
    fuzz::Input in(data, size);
    bool small = in.Byte() & fuzz::kFlagSmallState;
    fuzz::Calls(in, small).Run();
    return 0;
}
