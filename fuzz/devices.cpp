// Laying down file systems with the library (see devices.h).
#include "devices.h"

#include <cstring>
#include <string>
#include <vector>

namespace fuzz {
namespace {

// Builds a file system on the session's current device, wholly through the library's own calls.
// Run picks the stages by Fill: format, root files, the directory tree, then later changes. On
// EPROM kinds the layout up to the tree goes into one program job and the later changes into a
// second. The ok_ flag drops only through Ok, which sees the format and job calls; results of file
// and directory steps never reach it. SelectDevice chooses the device beforehand.
class Filler {
public:
    Filler(int32_t h, void *state, int type) : h_(h), s_(state), type_(type), eprom_(IsEprom(type)) {}

    bool Run(Fill fill) {
        if (eprom_ && !Ok(VXCreateProgramJob(h_, s_))) return false;
        // A failed format does not stop the run; it only makes the final result false.
        Ok(VXFormat(h_, s_));
        if (fill != Fill::kFormatted) Files();
        if (fill == Fill::kTree || fill == Fill::kRewritten) Tree();
        if (eprom_ && !Ok(VXDoProgramJob(h_, s_))) return false;
        // Comes after the first job has been carried out, because Rewrite opens a job of its own.
        if (fill == Fill::kRewritten) Rewrite();
        return ok_;
    }

private:
    bool Ok(int16_t r) {
        if (r < 0) ok_ = false;
        return r >= 0;
    }

    // Small devices get what fits; a failing step only makes the seed less
    // full.
    void Create(const char *name, int extension, int length, int seed) {
        VXFileEntry e = EntryFor(name, extension);
        uint16_t limit = 0;
        int16_t hf = VXCreateFile(h_, s_, &limit, &e);
        if (hf < 0) return;
        // VXCreateFile reports the room left in limit, and longer data is cut to it. Extensions
        // from kExtLastPages6 upward keep their full length.
        if (length > limit && extension < kExtLastPages6) length = limit;
        Bytes data = Pattern(length, seed);
        // The handle is closed here only when the write fails.
        if (VXWriteFile(h_, s_, hf, data.data(), int16_t(data.size())) < 0) VXCloseFile(h_, s_, uint16_t(hf));
    }

    void MakeDir(const char *name) {
        uint8_t n[4];
        std::memcpy(n, name, 4);
        VXDirectoryMR(h_, s_, 0, n);
    }

    int16_t ChangeDir(const std::vector<std::string> &names) {
        // Byte 0 holds the number of names, byte 1 the backslash, and the names follow
        // unterminated, four bytes each. DATA and DEEP give a count of 2, with names at offsets 2
        // and 6. An empty list leaves a count of 0, the root.
        Bytes path(sizeof(VXDirectoryPath) + 4 * names.size(), 0);
        path[0] = uint8_t(names.size());
        path[1] = '\\';
        for (size_t k = 0; k < names.size(); ++k) std::memcpy(path.data() + 2 + 4 * k, names[k].data(), 4);
        return VXChangeDirectory(h_, s_, 0, reinterpret_cast<VXDirectoryPath *>(path.data()));
    }

    void Files() {
        Create("EMPT", 0, 0, 1);
        Create("ONE ", 1, 28, 2);
        Create("TWO ", 2, 29, 3);
        if (type_ == 6) Create("LAST", kExtLastPages6, 20, 4);
        if (type_ == 10) Create("LAST", kExtLastPages10, 20, 4);
    }

    void Tree() {
        Create("LONG", 99, 150, 5);      // the root's fourth entry: a second directory page
        MakeDir("DATA");
        if (ChangeDir({"DATA"}) == BR_OK) {
            Create("IN  ", 3, 40, 6);
            MakeDir("DEEP");
            if (ChangeDir({"DATA", "DEEP"}) == BR_OK) Create("BOT ", 4, 10, 7);
        }
        // Back to the root, where ONE lies and where AddOnly and Rewrite expect to work.
        ChangeDir({});
        VXFileEntry ro = EntryFor("ONE ", 1);
        VXAttribute(h_, s_, 1, &ro);
        if (eprom_) AddOnly();
    }

    // An add-only file left open for adding, and one closed off.
    void AddOnly() {
        for (int k = 0; k < 2; ++k) {
            VXFileEntry e = EntryFor(k == 0 ? "LOGA" : "LOGB", kExtAddOnly);
            uint16_t limit = 0;
            int16_t hf = VXCreateFile(h_, s_, &limit, &e);
            if (hf < 0) continue;
            Bytes data = Pattern(35, 8 + k);
            VXWriteAddFile(h_, s_, hf, BRELLIN_ADD_APPEND, 0, data.data(), int16_t(data.size()));
            VXCloseFile(h_, s_, uint16_t(hf));
            // Both files are closed, but only LOGB is terminated, so LOGA can still take
            // additions.
            if (k == 1) {
                VXFileEntry t = EntryFor("LOGB", kExtAddOnly);
                VXTerminateAddFile(h_, s_, &t);
            }
        }
    }

    // Changes after the first layout: on EPROM devices these redirect pages.
    void Rewrite() {
        if (eprom_ && !Ok(VXCreateProgramJob(h_, s_))) return;
        VXFileEntry gone = EntryFor("TWO ", 2);
        VXDeleteFile(h_, s_, &gone);
        VXFileEntry open = EntryFor("EMPT", 0);
        int16_t hf = VXOpenFile(h_, s_, &open);
        if (hf >= 0) {
            VXFileEntry to = EntryFor("MOVD", 5);
            // The rename works through the open handle, which is closed here only if renaming
            // fails.
            if (VXReNameFile(h_, s_, uint16_t(hf), &to) < 0) VXCloseFile(h_, s_, uint16_t(hf));
        }
        Create("NEW ", 6, 60, 9);
        if (eprom_) Ok(VXDoProgramJob(h_, s_));
    }

    int32_t h_;
    void *s_;
    int type_;
    bool eprom_;
    bool ok_ = true;
};

}  // namespace

bool FillDevice(int32_t h, void *state, int memory_type, Fill fill) { return Filler(h, state, memory_type).Run(fill); }

bool SelectDevice(int32_t h, void *state, int port, int index) {
    uint8_t rom[8];
    if (MxSimGetRom(kSim, port, index, rom) != MXSIM_OK) return false;
    int16_t words[8];
    // VXRom takes the ROM as 16-bit words, so each byte is widened into its own element.
    for (int i = 0; i < 8; ++i) words[i] = rom[i];
    return VXRom(h, state, words) == BR_OK;
}

}  // namespace fuzz
