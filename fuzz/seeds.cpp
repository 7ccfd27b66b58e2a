// Writes the seed corpora into corpus folders: devices of every family with
// memory, formatted and filled by the library itself (empty, with files,
// with a tree, rewritten after the first layout, on EPROM kinds in program
// jobs), in the image target's input form; and call sequences that walk
// through the common uses of the interface.
//
// Usage: fuzz_seeds IMAGE_CORPUS_DIR CALLS_CORPUS_DIR
#include "devices.h"
#include "harness.h"
#include "image_format.h"
#include "model.h"

#include <cstdio>
#include <string>
#include <vector>

namespace fuzz {
namespace {

constexpr int kPort = 3;

bool WriteFile(const std::string &path, const Bytes &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Scripts of file operations, 4 bytes each (image_script.h).
const std::vector<Bytes> kScripts = {
    {0, 2, 0, 20, 1, 0, 0, 0, 4, 5, 0, 0, 6, 2, 0, 0, 0, 3, 1, 9},
    {2, 1, 4, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 60},
    {6, 2, 0, 0, 0, 1, 2, 10, 5, 0, 0, 0, 6, 1, 0, 0, 1, 1, 0, 0},
    {8, 3, 1, 30, 9, 0, 1, 12, 10, 0, 0, 0, 11, 0, 0, 0, 0, 4, 0, 5},
    {7, 0, 0, 0, 0, 2, 1, 100, 4, 6, 0, 0},
};

Bytes ImageSeed(const FamilyFacts &f, int variant, const Bytes &script) {
    MxSimReset(kSim, kPort);
    int32_t h = SessionOn(kPort);
    HoldsGoTo(kPort);
    int index = -1;
    MxSimAddFamily(kSim, kPort, f.code, 0x5EED00 + uint64_t(variant), &index);
    Exact state(BRELLIN_STATE_SIZE);
    SelectDevice(h, state.data(), kPort, index);
    if (variant > 0) FillDevice(h, state.data(), f.memory_type, Fill(variant - 1));
    DeviceImage image;
    image.family = &f;
    image.flags = uint8_t(kFlagReadPages | (variant > 0 ? kFlagMutate : 0) | (variant == 3 ? kFlagOverdrive : 0));
    image.packet_length = variant == 2 ? 255 : 29;
    image.script = script;
    image.data = DeviceMemory(kPort, index, MXSIM_SPACE_DATA);
    image.status = DeviceMemory(kPort, index, MXSIM_SPACE_STATUS);
    return EncodeImage(image);
}

int ImageSeeds(const std::string &dir) {
    int written = 0;
    const std::vector<FamilyFacts> &families = MemoryFamilies();
    for (size_t i = 0; i < families.size(); ++i) {
        const FamilyFacts &f = families[i];
        for (int variant = 0; variant <= 4; ++variant) {
            FreshInput();
            Bytes seed = ImageSeed(f, variant, kScripts[(i + size_t(variant)) % kScripts.size()]);
            char name[64];
            std::snprintf(name, sizeof name, "/seed-%02x-%d", f.code, variant);
            if (WriteFile(dir + name, seed)) ++written;
        }
    }
    return written;
}

// ------------------------------------------------------- call sequences --

// Builds an input of the call-sequence target: each helper appends one
// operation with its arguments in the order the target reads them
// (calls_target.cpp). Handle choice 0: the mixed bus, 2: the EPROM bus;
// state choice 0: the first buffer, 2: the second.
class Calls {
public:
    explicit Calls(uint8_t flags) { b_.push_back(flags); }
    Bytes bytes() const { return b_; }

    Calls &Select(int port, int index) { return Op(5, port, {uint8_t((index << 1) | port)}); }
    Calls &List(int port, bool first) { return Op(15, port, {uint8_t(first ? 1 : 0)}); }
    Calls &ListAll(int port) {
        List(port, true);
        for (int i = 0; i < 8; ++i) List(port, false);
        return *this;
    }
    Calls &Open(int port, int name, int extension) { return Op(17, port, {uint8_t(name), uint8_t(extension)}); }
    Calls &Read(int port, int file, int length) { return Op(18, port, Word(file, Word(length))); }
    Calls &Close(int port, int file) { return Op(19, port, Word(file)); }
    Calls &Create(int port, int name, int extension) { return Op(20, port, {uint8_t(name), uint8_t(extension)}); }
    Calls &Write(int port, int file, int length, uint8_t fill) { return Op(21, port, Word(file, Word(length, {fill}))); }
    Calls &Delete(int port, int name, int extension) { return Op(22, port, {0, uint8_t(name), uint8_t(extension)}); }
    Calls &Rename(int port, int file, int name, int extension) {
        return Op(23, port, Word(file, {uint8_t(name), uint8_t(extension)}));
    }
    Calls &ChangeInto(int port, int name) { return Op(16, port, Word(0, {1, '.', uint8_t(name)})); }
    Calls &Root(int port) { return Op(16, port, Word(0, {0, 200})); }  // 200: from the root
    Calls &MakeDir(int port, int name) { return Op(25, port, Word(0, {uint8_t(name), 127})); }
    Calls &Format(int port) { return Op(24, port, {}); }
    Calls &Job(int port) { return Op(26, port, {}); }
    Calls &DoJob(int port) { return Op(27, port, {}); }
    Calls &AddWrite(int port, int file, int count) {
        Bytes args = Word(file, Word(1, Word(0, Word(count))));
        for (int i = 0; i < count; ++i) args.push_back(uint8_t(i * 7));
        return Op(28, port, args);
    }
    Calls &ReadPacket(int port, int page, int length) { return Op(8, port, Word(page, Word(length))); }
    Calls &WritePacket(int port, int page, int length) {
        Bytes args = Word(page, Word(length));
        for (int i = 0; i < length; ++i) args.push_back(uint8_t(i + 1));
        return Op(9, port, args);
    }
    Calls &ExtendedRead(int port, int page, int selector, int size_choice) {
        return Op(10, port, Word(page, Word(selector, {uint8_t(size_choice)})));
    }
    Calls &ProgramByte(int port, int value, int address) {
        return Op(11, port, Word(value, Word(address, Word(0, Word(8, Word(1))))));
    }
    Calls &Search(int port, int which) { return Op(0, port, {uint8_t(which)}); }
    Calls &Fault(int port, int kind, int after) {
        Bytes args = {uint8_t(port), uint8_t(kind - 1)};
        args = Word(after, {1, 0, 0}, args);
        return Raw(33, args);
    }
    Calls &Poke(int offset, const Bytes &bytes) {
        Bytes args = Word(offset, {uint8_t(bytes.size())}, {0});
        args.insert(args.end(), bytes.begin(), bytes.end());
        return Raw(32, args);
    }

private:
    static Bytes Word(int v, const Bytes &rest = {}, const Bytes &before = {}) {
        Bytes out = before;
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    Calls &Op(uint8_t code, int port, const Bytes &args) {
        b_.push_back(code);
        b_.push_back(uint8_t(port ? 2 : 0));   // handle
        b_.push_back(0);                       // state buffer
        b_.insert(b_.end(), args.begin(), args.end());
        return *this;
    }
    Calls &Raw(uint8_t code, const Bytes &args) {
        b_.push_back(code);
        b_.insert(b_.end(), args.begin(), args.end());
        return *this;
    }
    Bytes b_;
};

int CallSeeds(const std::string &dir) {
    std::vector<Bytes> seeds;
    // Reading a tree: the 16-page device of the mixed bus.
    seeds.push_back(Calls(0).Select(0, 1).ListAll(0).Open(0, 1, 1).Read(0, 0, 200).Close(0, 0).ChangeInto(0, 4)
                        .ListAll(0).Open(0, 5, 3).Read(0, 0, 100).Root(0).bytes());
    // Writing, renaming and deleting on the 256-page device.
    seeds.push_back(Calls(0).Select(0, 0).Create(0, 8, 7).Write(0, 0, 100, 0x5A).Open(0, 8, 7).Read(0, 0, 200)
                        .Rename(0, 0, 12, 9).Delete(0, 12, 9).MakeDir(0, 12).ListAll(0).bytes());
    // A program job on the EPROM bus, with an add-only file.
    seeds.push_back(Calls(0).Select(1, 0).Job(1).Create(1, 8, 7).Write(1, 0, 50, 0x33).Create(1, 11, 100)
                        .AddWrite(1, 0, 20).DoJob(1).ListAll(1).bytes());
    // Packets and raw pages on the EEPROM and the counter device.
    seeds.push_back(Calls(0).Select(0, 3).WritePacket(0, 5, 10).ReadPacket(0, 5, 29).ExtendedRead(0, 5, 0, 2)
                        .Select(0, 2).ExtendedRead(0, 3, 0, 0).Format(0).bytes());
    // EPROM programming and status pages.
    seeds.push_back(Calls(0).Select(1, 1).ProgramByte(1, 0xF0, 40).ExtendedRead(1, 0, 1, 3).ExtendedRead(1, 1, 0, 1)
                        .Search(1, 0).Search(1, 1).Search(1, 1).bytes());
    // Faults in the middle of reads, and a damaged state buffer.
    seeds.push_back(Calls(0).Select(0, 1).Fault(0, MXSIM_FAULT_FLIP_READ, 300).Open(0, 2, 2).Read(0, 0, 200)
                        .Poke(36 + 76, {9, 0, 0}).ListAll(0).Fault(0, MXSIM_FAULT_POWER_CUT, 100).Create(0, 8, 1)
                        .Write(0, 0, 60, 1).bytes());
    // A state buffer without the job area.
    seeds.push_back(Calls(1).Select(0, 1).ListAll(0).Select(1, 0).Job(1).ListAll(1).bytes());
    int written = 0;
    for (size_t i = 0; i < seeds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%02d", int(i));
        if (WriteFile(dir + name, seeds[i])) ++written;
    }
    return written;
}

}  // namespace
}  // namespace fuzz

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds IMAGE_CORPUS_DIR CALLS_CORPUS_DIR\n");
        return 2;
    }
    fuzz::InitHarness();
    int images = fuzz::ImageSeeds(argv[1]);
    int calls = fuzz::CallSeeds(argv[2]);
    std::printf("fuzz_seeds: %d device images, %d call sequences\n", images, calls);
    return images > 0 && calls > 0 ? 0 : 1;
}
