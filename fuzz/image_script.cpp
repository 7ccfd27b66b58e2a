// The script of file operations of the image target (see image_script.h).
#include "image_script.h"

#include "image_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace fuzz {
namespace {

// Four characters each, padded with spaces, because names are copied as 4 bytes. The lower-case
// entry is expected on the device as "X YZ".
const char *const kNames[] = {"A   ", "B   ", "NEW ", "LOG1", "F001", "DATA", "SUB ", "x yz"};
constexpr int kNameCount = 8;
const uint8_t kCreateExtensions[] = {0, 1, 7, 99, 100, 101, 102, 127, 103, 200};
const uint8_t kRenameExtensions[] = {0, 1, 5, 99, 100, 101};
// One script byte thus reaches lengths from 0 to 765.
constexpr int kLengthStep = 3;        // create lengths: 3 x the script byte
constexpr int kAddCountMax = 80;      // add-only writes: count modulo this
constexpr int kOperations = 12;
// A script of up to 255 bytes holds as many as 63 operations; those after the sixteenth are
// ignored.
constexpr int kStepsMax = 16;         // operations run per input

std::string Upper(const std::string &name) {
    std::string u = name;
    for (char &c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

std::string NameOf(const uint8_t *name) { return std::string(reinterpret_cast<const char *>(name), 4); }

// Runs operations through the library and repeats each reported success on expected_, a tree kept
// in memory. The model then reads the device's tree, which must equal expected_: after each
// operation on directly writable devices, after each job on EPROM devices. An operation that
// reports failure leaves expected_ alone, so the comparison also shows that it changed nothing.
class Script {
public:
    Script(Device &d, const Model &before) : d_(d), eprom_(IsEprom(d.family->memory_type)) {
        Tree t = before.ReadTree();
        // If the tree is unsound at the start there is nothing reliable to predict from: the
        // operations still run and their return values are still checked, but trees and read-backs
        // are not compared.
        tracking_ = t.sound;
        expected_ = t;
        committed_ = t;
    }

    void Run(const Bytes &script) {
        if (eprom_) OpenJob();
        int steps = 0;
        // A tail shorter than one operation is dropped: of 10 bytes, the operations at 0 and 4
        // run, and the last two bytes are not used.
        for (size_t at = 0; at + kScriptStep <= script.size() && steps < kStepsMax; at += kScriptStep, ++steps) {
            Step(script[at] % kOperations, script[at + 1], script[at + 2], script[at + 3]);
            if (!eprom_) CheckDevice("after operation " + std::to_string(script[at] % kOperations));
        }
        // Carries out the job still open at the end; without it the operations since the last
        // commit would not be compared with the device.
        if (eprom_) Commit();
    }

private:
    void Step(int code, uint8_t a, uint8_t b, uint8_t c) {
        Trace("script: operation %d (%d %d %d) in %s", code, a, b, c, Here().c_str());
        switch (code) {
        // For example, a=7, b=2, c=10 creates "x yz" with extension 7 and writes 30 bytes from
        // seed 7^2^10 = 15.
        case 0: CreateWrite(kNames[a % kNameCount], kCreateExtensions[b % sizeof kCreateExtensions], c * kLengthStep, a ^ b ^ c); break;
        case 1: Delete(a); break;
        case 2: Rename(a, b, c); break;
        case 3: Attribute(a, b); break;
        case 4: MakeDirectory(kNames[a % kNameCount]); break;
        case 5: RemoveDirectory(a); break;
        case 6: Change(a, b); break;
        case 7: Format(); break;
        case 8: AddNew(kNames[a % kNameCount], b, c); break;
        case 9: AddTo(a, b, c); break;
        case 10: Terminate(a); break;
        default:
            // On other devices this operation does nothing, as their changes are checked step by
            // step.
            if (eprom_) {
                Commit();
                OpenJob();
            }
            break;
        }
    }

    // ----------------------------------------------------------- helpers --

    std::string Here() const {
        std::string p = "/";
        for (const std::string &n : path_) p += n + "/";
        return p;
    }

    // The records of the current directory as the library lists them (in
    // an open job: as the job leaves them).
    std::vector<VXFileEntry> Records(int extension = -1) {
        std::vector<VXFileEntry> out;
        VXFileEntry e;
        std::memset(&e, 0, sizeof e);
        // A negative result ends the loop like the end of the list, so a listing that fails midway
        // yields the records seen so far. The limit bounds the loop on damaged directories.
        for (int16_t r = VXFirstFile(d_.h, d_.State(), &e); r > 0 && out.size() < 300;
             r = VXNextFile(d_.h, d_.State(), &e)) {
            // Keeps "." and ".." from being picked as the target of an operation.
            if (e.name[0] == '.') continue;
            if (extension >= 0 && e.extension != extension) continue;
            out.push_back(e);
        }
        return out;
    }

    // Chooses by position in the present listing: with 3 records, which=7 takes index 1. Returns
    // false and leaves *out alone when nothing matches, which also avoids a modulo by zero.
    bool Pick(uint8_t which, int extension, VXFileEntry *out) {
        std::vector<VXFileEntry> records = Records(extension);
        if (records.empty()) return false;
        *out = records[which % records.size()];
        return true;
    }

    // The expected tree's key of a stored name in the current directory.
    std::string KeyOf(const uint8_t *name, int extension) const {
        // Gives keys such as "/SUB /DATA.7", with the padding kept. The form must match the keys
        // of ReadTree(), because Same compares them as plain strings.
        return Here() + NameOf(name) + "." + std::to_string(extension);
    }

    // Volatile files are left out of both sides, so neither their content nor their presence
    // counts. Directories are compared as sorted copies, since expected_ lists them in the order
    // they were made.
    bool Same(const Tree &a, const Tree &b) const {
        auto files = [this](const Tree &t) {
            std::map<std::string, Bytes> f;
            for (const auto &kv : t.files)
                if (!volatile_.count(kv.first)) f.insert(kv);
            return f;
        };
        std::vector<std::string> da = a.dirs, db = b.dirs;
        std::sort(da.begin(), da.end());
        std::sort(db.begin(), db.end());
        return files(a) == files(b) && da == db;
    }

    std::string Describe(const Tree &t) const {
        std::string s;
        for (const auto &kv : t.files) {
            uint32_t sum = 0;   // enough to tell contents apart in a message
            for (uint8_t b : kv.second) sum = sum * 31 + b;
            char tag[32];
            std::snprintf(tag, sizeof tag, "(%d:%08x)", int(kv.second.size()), unsigned(sum));
            s += " " + kv.first + tag;
        }
        for (const std::string &dir : t.dirs) s += " " + dir;
        return s;
    }

    // Directly writable devices: every operation is on the device at once.
    void CheckDevice(const std::string &when) {
        if (!tracking_) return;
        Tree now = d_.ReadModel().ReadTree();
        FUZZ_CHECK(now.sound, "%s: the tree is no longer sound: %s", when.c_str(), now.error.c_str());
        FUZZ_CHECK(Same(now, expected_), "%s: the device holds%s, expected%s", when.c_str(), Describe(now).c_str(),
                   Describe(expected_).c_str());
    }

    // Opens and reads the file through the library, so a write is tested by the library's own read
    // as well as by the model. On EPROM devices this happens while the job may still be open.
    void ExpectReadBack(const std::string &name, int extension, const Bytes &data) {
        if (!tracking_) return;
        VXFileEntry e = EntryFor(name.c_str(), extension);
        int16_t hf = VXOpenFile(d_.h, d_.State(), &e);
        FUZZ_CHECK(hf >= 0, "%.4s.%d written, then not found: %d", name.c_str(), extension, hf);
        Exact buffer(8192);
        int16_t r = VXReadFile(d_.h, d_.State(), hf, buffer.data(), int16_t(buffer.size()));
        VXCloseFile(d_.h, d_.State(), uint16_t(hf));
        FUZZ_CHECK(r == int(data.size()) && Holds(buffer.data(), data),
                   "%.4s.%d written with %d bytes, reads back %d", name.c_str(), extension, int(data.size()), r);
    }

    // -------------------------------------------------------- operations --

    void CreateWrite(const std::string &name, int extension, int length, int seed) {
        VXFileEntry e = EntryFor(name.c_str(), extension);
        uint16_t limit = 0;
        int16_t hf = VXCreateFile(d_.h, d_.State(), &limit, &e);
        Trace("  create %.4s.%d: %d (limit %d)", name.c_str(), extension, hf, limit);
        if (hf < 0) return;
        FUZZ_CHECK(hf <= 3, "VXCreateFile gave handle %d", hf);
        Bytes data = Pattern(length, seed);
        int16_t r = VXWriteFile(d_.h, d_.State(), hf, data.data(), int16_t(data.size()));
        Trace("  write %d bytes: %d", length, r);
        // A short count is not accepted: a write either returns the full length or an error. After
        // an error expected_ stays as it was, so the next comparison also demands that the file
        // just created has left no trace in the tree.
        if (r != length) {
            FUZZ_CHECK(r < 0, "VXWriteFile of %d bytes returned %d", length, r);
            VXCloseFile(d_.h, d_.State(), uint16_t(hf));
            return;
        }
        std::string upper = Upper(name);
        expected_.files[Here() + upper + "." + std::to_string(extension)] = data;
        ExpectReadBack(upper, extension, data);
    }

    void Delete(uint8_t which) {
        VXFileEntry e;
        // In an empty directory a name from the table is tried instead, which exercises deleting a
        // file that is not there.
        if (!Pick(which, -1, &e)) e = EntryFor(kNames[which % kNameCount], 0);
        std::string key = KeyOf(e.name, e.extension);
        // The library gets a copy, so e still describes the picked record for the trace.
        VXFileEntry arg = e;
        int16_t r = VXDeleteFile(d_.h, d_.State(), &arg);
        Trace("  delete %.4s.%d: %d", e.name, e.extension, r);
        if (r != BR_OK) return;
        expected_.files.erase(key);
        // Drops the mark too; otherwise a later file with the same key would escape comparison.
        volatile_.erase(key);
    }

    void Rename(uint8_t which, uint8_t to, uint8_t extension_choice) {
        VXFileEntry e;
        if (!Pick(which, -1, &e)) return;
        VXFileEntry open = e;
        // The library renames through an open handle, so a file that cannot be opened is skipped.
        int16_t hf = VXOpenFile(d_.h, d_.State(), &open);
        if (hf < 0) return;
        int extension = kRenameExtensions[extension_choice % sizeof kRenameExtensions];
        VXFileEntry target = EntryFor(kNames[to % kNameCount], extension);
        int16_t r = VXReNameFile(d_.h, d_.State(), uint16_t(hf), &target);
        Trace("  rename %.4s.%d to %.4s.%d: %d", e.name, e.extension, target.name, extension, r);
        if (r != BR_OK) {
            VXCloseFile(d_.h, d_.State(), uint16_t(hf));
            return;
        }
        std::string from = KeyOf(e.name, e.extension);
        std::string into = Here() + Upper(kNames[to % kNameCount]) + "." + std::to_string(extension);
        auto it = expected_.files.find(from);
        // The entry can be absent, for instance for an add-only file whose first write failed;
        // then only the volatile mark moves.
        if (it != expected_.files.end()) {
            Bytes content = it->second;
            // Erased before the insertion, because from and into can be the same key; the other
            // order would lose the file.
            expected_.files.erase(it);
            expected_.files[into] = content;
        }
        // The mark follows the file, or its unpredicted content would be compared under the new
        // name.
        if (volatile_.erase(from)) volatile_.insert(into);
    }

    void Attribute(uint8_t which, uint8_t value) {
        VXFileEntry e;
        if (!Pick(which, -1, &e)) return;
        // The result is not needed: attributes are not part of the comparison, and names, contents
        // and directories must stay the same whether or not the call succeeds.
        VXAttribute(d_.h, d_.State(), uint16_t(value % 3), &e);
    }

    void MakeDirectory(const std::string &name) {
        uint8_t n[4];
        std::memcpy(n, name.data(), 4);
        int16_t r = VXDirectoryMR(d_.h, d_.State(), 0, n);
        Trace("  mkdir %.4s: %d", name.c_str(), r);
        // Directory paths end in a slash, as in "/SUB /", the form Here() gives.
        if (r == BR_OK) expected_.dirs.push_back(Here() + Upper(name) + "/");
    }

    void RemoveDirectory(uint8_t which) {
        VXFileEntry e;
        if (!Pick(which, kExtSubdirectory, &e)) return;
        uint8_t n[4];
        std::memcpy(n, e.name, 4);
        if (VXDirectoryMR(d_.h, d_.State(), 1, n) != BR_OK) return;
        std::string dir = Here() + NameOf(e.name) + "/";
        // Files below the directory stay in expected_, so a removal that took compared files with
        // it would show as a difference.
        expected_.dirs.erase(std::remove(expected_.dirs.begin(), expected_.dirs.end(), dir), expected_.dirs.end());
    }

    // path_ must follow the library's current directory, since the keys are built from it; it
    // therefore changes only when the call succeeds.
    void Change(uint8_t how, uint8_t which) {
        switch (how % 3) {
        case 0:
            if (ChangeDirectory(d_, '\\', {}) == BR_OK) path_.clear();
            break;
        case 1:
            // The test for an empty path keeps pop_back off an empty vector if the library accepts
            // ".." in the root.
            if (ChangeDirectory(d_, '.', {"..  "}) == BR_OK && !path_.empty()) path_.pop_back();
            break;
        default: {
            VXFileEntry e;
            if (!Pick(which, kExtSubdirectory, &e)) return;
            if (ChangeDirectory(d_, '.', {NameOf(e.name)}) == BR_OK) path_.push_back(NameOf(e.name));
            break;
        }
        }
    }

    void Format() {
        int16_t r = VXFormat(d_.h, d_.State());
        Trace("  format: %d", r);
        if (r != BR_OK) return;
        expected_.files.clear();
        expected_.dirs.clear();
        volatile_.clear();
        // After a successful format the root is taken to be the current directory, so later keys
        // start from "/" again.
        path_.clear();
    }

    // Writes into an add-only file; true with the bytes written and where.
    bool AddWrite(int16_t hf, uint8_t how, uint8_t count, int seed, Bytes *data, int *offset) {
        *data = Pattern(count % kAddCountMax, seed);
        // Bit 0 of how selects appending, the other bits give the offset in steps of 3: how=10
        // writes at offset 15, how=11 appends. The largest offset is 381.
        uint16_t operation = how & 1 ? BRELLIN_ADD_APPEND : BRELLIN_ADD_OFFSET;
        *offset = operation == BRELLIN_ADD_APPEND ? 0 : (how >> 1) * 3;
        int16_t r = VXWriteAddFile(d_.h, d_.State(), hf, operation, uint16_t((how >> 1) * 3), data->data(),
                                   int16_t(data->size()));
        Trace("  add-only write %d bytes (operation %d, offset %d): %d", int(data->size()), operation, *offset, r);
        FUZZ_CHECK(r < 0 || r == int(data->size()), "VXWriteAddFile of %d bytes returned %d", int(data->size()), r);
        // Closes on success and failure alike, so callers must not use hf afterwards.
        VXCloseFile(d_.h, d_.State(), uint16_t(hf));
        return r >= 0;
    }

    // A new add-only file reads raw: nothing programmed up to the offset,
    // then the bytes, then nothing programmed to the end of the last page.
    void AddNew(const std::string &name, uint8_t how, uint8_t count) {
        VXFileEntry e = EntryFor(name.c_str(), kExtAddOnly);
        uint16_t limit = 0;
        int16_t hf = VXCreateFile(d_.h, d_.State(), &limit, &e);
        if (hf < 0) return;
        const std::string key = Here() + Upper(name) + ".100";
        // Marked before the write, because a failed write returns early and leaves a file whose
        // content is not predicted. The mark is removed once the expected bytes are known.
        volatile_.insert(key);
        Bytes data;
        int offset = 0;
        if (!AddWrite(hf, how, count, how ^ count, &data, &offset)) return;
        Bytes raw(size_t(offset), 0xFF);
        raw.insert(raw.end(), data.begin(), data.end());
        // An empty write still counts as one page. Offset 15 with 20 bytes gives 35 bytes, then
        // padded to whole pages.
        size_t pages = raw.empty() ? 1 : (raw.size() + kContentPerPage - 1) / kContentPerPage;
        raw.resize(pages * kContentPerPage, 0xFF);
        expected_.files[key] = raw;
        volatile_.erase(key);
        ExpectReadBack(Upper(name), kExtAddOnly, raw);
    }

    void AddTo(uint8_t which, uint8_t how, uint8_t count) {
        VXFileEntry e;
        if (!Pick(which, kExtAddOnly, &e)) return;
        VXFileEntry open = e;
        int16_t hf = VXOpenFile(d_.h, d_.State(), &open);
        if (hf < 0) return;
        // The result of writing over existing content is not worked out, so the file is left out
        // of comparisons from here on, whether or not the write succeeds.
        volatile_.insert(KeyOf(e.name, e.extension));
        Bytes data;
        int offset = 0;
        AddWrite(hf, how, count, which ^ count, &data, &offset);
    }

    void Terminate(uint8_t which) {
        VXFileEntry e;
        if (!Pick(which, kExtAddOnly, &e)) return;
        volatile_.insert(KeyOf(e.name, e.extension));
        VXTerminateAddFile(d_.h, d_.State(), &e);
    }

    // ------------------------------------------------------- EPROM jobs --

    void OpenJob() {
        int16_t r = VXCreateProgramJob(d_.h, d_.State());
        Trace("script: job opened: %d", r);
        // If no job opens, Commit returns at once and compares nothing.
        job_open_ = r == BR_OK;
    }

    void Commit() {
        if (!job_open_) return;
        int16_t r = VXDoProgramJob(d_.h, d_.State());
        Trace("script: the job: %d", r);
        // Cleared ahead of the returns below, so another Commit does nothing until OpenJob
        // succeeds again.
        job_open_ = false;
        if (!tracking_) return;
        Tree now = d_.ReadModel().ReadTree();
        FUZZ_CHECK(now.sound, "after the job (%d): the tree is no longer sound: %s", r, now.error.c_str());
        if (r == BR_OK) {
            FUZZ_CHECK(Same(now, expected_), "after the job: the device holds%s, expected%s", Describe(now).c_str(),
                       Describe(expected_).c_str());
            committed_ = expected_;
            return;
        }
        // A failed job must be all or nothing as far as the tree shows: either the state after the
        // last good job or the complete new one, not a mixture.
        FUZZ_CHECK(Same(now, committed_) || Same(now, expected_), "a failed job (%d) left%s: neither%s nor%s", r,
                   Describe(now).c_str(), Describe(committed_).c_str(), Describe(expected_).c_str());
        // Which of the two trees remained is not followed up, so comparisons stop for the rest of
        // the script.
        tracking_ = false;
    }

    Device &d_;
    const bool eprom_;
    bool tracking_ = false;
    bool job_open_ = false;
    Tree expected_;                 // what the tree must hold when the operations are on the device
    Tree committed_;                // EPROM devices: the tree as the last job left it
    std::set<std::string> volatile_;  // add-only files: not compared
    std::vector<std::string> path_;   // stored names of the current directory's levels
};

}  // namespace

// Needs h, port and index to be set. Takes the device's ROM from the simulator and widens each
// byte to the 16-bit word VXRom expects.
void Device::Select() {
    uint8_t rom[8];
    MxSimGetRom(kSim, port, index, rom);
    int16_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = rom[i];
    FUZZ_CHECK(VXRom(h, State(), words) == BR_OK, "VXRom");
}

// Builds the path record by hand: the number of names, the reference character, then 4 bytes per
// name without terminators, so two names take 10 bytes. Each name must have at least 4 characters.
// No names with '\' leads to the root itself.
int16_t ChangeDirectory(Device &d, char reference, const std::vector<std::string> &names) {
    // A caller passes at least the record of the public header.
    size_t size = 2 + 4 * names.size();
    Exact path(size < sizeof(VXDirectoryPath) ? sizeof(VXDirectoryPath) : size);
    path[0] = uint8_t(names.size());
    path[1] = uint8_t(reference);
    for (size_t k = 0; k < names.size(); ++k) std::memcpy(path.data() + 2 + 4 * k, names[k].data(), 4);
    return VXChangeDirectory(d.h, d.State(), 0, reinterpret_cast<VXDirectoryPath *>(path.data()));
}

void RunScript(Device &d, const Model &before, const Bytes &script) { Script(d, before).Run(script); }

}  // namespace fuzz
