// Random sequences of file and directory operations checked against a plain
// in-memory model of the tree; after every step the device image is decoded
// on its own and must hold exactly the model's tree, every reachable page
// marked used and no page lost.
#include "fs_bus.h"

#include <algorithm>
#include <set>

using namespace fs_test;

namespace {

// A small deterministic generator: the same sequences on every platform.
struct Random {
    // State of the generator. It must not be zero, since shifts and XORs of zero give zero again;
    // the + 1 makes seed 0 start from 1.
    uint32_t x;
    explicit Random(uint32_t seed) : x(seed * 2654435761u + 1) {}
    int Below(int n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return int(x % uint32_t(n));
    }
};

// With five names and three extensions a directory has 15 possible file keys, so sequences often
// hit existing entries. Spaces, punctuation and the lower-case e exercise the name handling.
// Below(5) in RandomName must follow this count.
const char *const kNames[] = {"AAAA", "BBBB", "CC-1", "D!D ", "E_e~"};

// What the device should hold after the steps so far. Keys are upper case and spelled as
// CheckStructure spells them, so CheckImage can compare the containers directly.
struct Model {
    std::map<std::string, Bytes> files;   // as the structure check names them
    std::set<std::string> dirs;           // "/A/B/"
    // Keys of files with the flag set, a subset of files that the rename and attribute steps keep
    // up. A flagged file cannot be deleted, so StepDelete has nothing to remove here.
    std::set<std::string> read_only;
    std::vector<std::string> cwd;         // names of the current path

    std::string Here() const {
        std::string s = "/";
        for (const std::string &n : cwd) s += n + "/";
        return s;
    }
    static std::string Upper(std::string n) {
        for (char &c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
        return n;
    }
    std::string FileKey(const std::string &name, int extension) const {
        return Here() + Upper(name) + "." + std::to_string(extension);
    }
    std::string DirKey(const std::string &name) const { return Here() + Upper(name) + "/"; }
    // Looks for a key that starts with dir. The closing slash in dir matters: "/AAAA/" does not
    // match the file "/AAAA.1". The directory's own key is passed over.
    bool Empty(const std::string &dir) const {
        for (const auto &f : files)
            if (f.first.compare(0, dir.size(), dir) == 0) return false;
        for (const auto &d : dirs)
            if (d != dir && d.compare(0, dir.size(), dir) == 0) return false;
        return true;
    }
};

class RandomModel : public FsBus, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    Model m;
    Random rng{1};
    std::string log;

    // Counts the clear bits of the bitmap read straight from device memory, so the prediction does
    // not lean on the library. Steps must call it before their operation. It relies on a sound
    // image, which CheckImage has asserted after the step before.
    int FreePages() {
        Bytes image = ReadMem(dev, MXSIM_SPACE_DATA, 0, pages * kPageBytes);
        Bytes root(image.begin() + 1, image.begin() + 1 + image[0]);
        Bytes bitmap;
        if (root[2] & 0x80) {
            bitmap.assign(root.begin() + 3, root.begin() + 7);
        } else {
            for (int p = root[5]; p != 0;) {
                const uint8_t *raw = image.data() + p * kPageBytes;
                // raw[0] is the length, and the last packet byte at raw[raw[0]] is the next page,
                // so the copy stops before it.
                bitmap.insert(bitmap.end(), raw + 1, raw + raw[0]);
                p = raw[raw[0]];
            }
        }
        int used = 0;
        for (int p = 0; p < pages; ++p) used += (bitmap[size_t(p / 8)] >> (p % 8)) & 1;
        return pages - used;
    }

    std::string RandomName() {
        std::string n = kNames[rng.Below(5)];
        // About one name in three starts in lower case, such as aAAA; the library gets it so,
        // while the keys use the upper-case form.
        if (rng.Below(3) == 0) n[0] = char(std::tolower(static_cast<unsigned char>(n[0])));
        return n;
    }

    // "must" outcomes are checked exactly; "either" accepts success or -10.
    void Expect(bool ok, bool space_either, int16_t r, int16_t code_if_not_ok) {
        // On the boundary both outcomes pass, and the caller then updates the model by what r
        // says.
        if (space_either && (r >= 0 || r == BR_NO_SPACE)) return;
        if (ok) {
            ASSERT_GE(r, 0) << log;
        } else {
            ASSERT_EQ(r, code_if_not_ok) << log;
        }
    }

    void StepCreate() {
        std::string name = RandomName();
        int extension = rng.Below(3);
        int length = rng.Below(4) == 0 ? rng.Below(400) : rng.Below(90);
        std::string key = m.FileKey(name, extension);
        log += " create " + key + " " + std::to_string(length);
        // 28 content bytes fit a page and an empty file still takes one: 28 bytes need 1 page, 29
        // need 2.
        int needed = length == 0 ? 1 : (length + 27) / 28;
        int free_pages = FreePages();
        Bytes data = Pattern(length, rng.Below(1000));
        int16_t r = Create(name.c_str(), extension, data);
        // An existing name wins over lack of space, so this check comes before the page count.
        if (m.files.count(key)) {
            ASSERT_EQ(r, BR_EXISTS) << log;
            return;
        }
        if (needed > free_pages) {
            ASSERT_EQ(r, BR_NO_SPACE) << log;
            return;
        }
        // With a page to spare, creation must succeed even if the directory has to grow by one
        // page. When the content takes exactly what is free, success depends on whether the entry
        // fits the current directory page: with 5 pages free, a file of 4 must work and one of 5
        // may.
        Expect(needed <= free_pages - 1, needed == free_pages, r, BR_NO_SPACE);
        if (r >= 0) {
            ASSERT_EQ(r, length);
            m.files[key] = data;
        }
    }
    void StepRead() {
        std::string name = RandomName();
        int extension = rng.Below(3);
        std::string key = m.FileKey(name, extension);
        log += " read " + key;
        Bytes back;
        int16_t r = Read(name.c_str(), extension, &back);
        if (!m.files.count(key)) {
            ASSERT_EQ(r, BR_NOT_FOUND) << log;
            return;
        }
        ASSERT_EQ(r, int16_t(m.files[key].size())) << log;
        ASSERT_EQ(back, m.files[key]) << log;
    }
    void StepDelete() {
        std::string name = RandomName();
        int extension = rng.Below(3);
        std::string key = m.FileKey(name, extension);
        log += " delete " + key;
        int16_t r = Delete(name.c_str(), extension);
        if (!m.files.count(key)) {
            ASSERT_EQ(r, BR_NOT_FOUND) << log;
        } else if (m.read_only.count(key)) {
            ASSERT_EQ(r, BR_READ_ONLY) << log;
        } else {
            ASSERT_EQ(r, 1) << log;
            m.files.erase(key);
        }
    }
    void StepRename() {
        std::string name = RandomName(), to = RandomName();
        int extension = rng.Below(3), to_extension = rng.Below(3);
        std::string key = m.FileKey(name, extension), to_key = m.FileKey(to, to_extension);
        log += " rename " + key + " " + to_key;
        VXFileEntry e = Entry(name.c_str(), extension);
        int16_t h = VXOpenFile(handle, St(), &e);
        if (!m.files.count(key)) {
            ASSERT_EQ(h, BR_NOT_FOUND) << log;
            return;
        }
        ASSERT_GE(h, 0) << log;
        VXFileEntry n = Entry(to.c_str(), to_extension);
        int16_t r = VXReNameFile(handle, St(), uint16_t(h), &n);
        // VXReNameFile has closed the handle whether it succeeded or not.
        ASSERT_EQ(VXCloseFile(handle, St(), uint16_t(h)), BR_BAD_HANDLE) << log;
        // Renaming a file to its own name also lands here, since to_key is then in the model.
        if (m.files.count(to_key)) {
            ASSERT_EQ(r, BR_EXISTS) << log;
            return;
        }
        ASSERT_EQ(r, 1) << log;
        Bytes content = m.files[key];
        m.files.erase(key);
        m.files[to_key] = content;
        // The flag moves with the entry.
        if (m.read_only.erase(key)) m.read_only.insert(to_key);
    }
    void StepAttribute() {
        std::string name = RandomName();
        int extension = rng.Below(3);
        std::string key = m.FileKey(name, extension);
        uint16_t attribute = uint16_t(rng.Below(2));
        log += " attribute " + key + " " + std::to_string(attribute);
        VXFileEntry e = Entry(name.c_str(), extension);
        int16_t r = VXAttribute(handle, St(), attribute, &e);
        if (!m.files.count(key)) {
            ASSERT_EQ(r, BR_NOT_FOUND) << log;
            return;
        }
        ASSERT_EQ(r, 1) << log;
        if (attribute) m.read_only.insert(key);
        else m.read_only.erase(key);
    }
    void StepMakeDir() {
        std::string name = RandomName();
        std::string key = m.DirKey(name);
        log += " mkdir " + key;
        int free_pages = FreePages();
        int16_t r = MakeDir(name.c_str());
        // The order of the cases is the order of precedence: an existing name, then depth, then
        // space.
        if (m.dirs.count(key)) {
            ASSERT_EQ(r, BR_EXISTS) << log;
        } else if (m.cwd.size() == 10) {
            ASSERT_EQ(r, BR_TOO_DEEP) << log;
        } else if (free_pages == 0) {
            ASSERT_EQ(r, BR_NO_SPACE) << log;
        } else {
            // The new directory takes one page and a full parent page takes another, so 2 free
            // pages suffice and 1 may.
            Expect(free_pages >= 2, free_pages == 1, r, BR_NO_SPACE);
            if (r >= 0) m.dirs.insert(key);
        }
    }
    void StepRemoveDir() {
        std::string name = RandomName();
        std::string key = m.DirKey(name);
        log += " rmdir " + key;
        int16_t r = RemoveDir(name.c_str());
        if (!m.dirs.count(key)) {
            ASSERT_EQ(r, BR_NOT_FOUND) << log;
        } else if (!m.Empty(key)) {
            ASSERT_EQ(r, BR_DIR_NOT_EMPTY) << log;
        } else {
            ASSERT_EQ(r, 1) << log;
            // Names are looked up below the current directory, so the removed one cannot lie on
            // m.cwd.
            m.dirs.erase(key);
        }
    }
    void StepChangeDir() {
        if (rng.Below(3) == 0) {
            log += " cd ..";
            int16_t r = ChDir('.', {"..  "});
            if (m.cwd.empty()) {
                ASSERT_EQ(r, BR_BAD_PATH) << log;
            } else {
                ASSERT_EQ(r, 1) << log;
                m.cwd.pop_back();
            }
            return;
        }
        std::string name = RandomName();
        std::string key = m.DirKey(name);
        log += " cd " + key;
        int16_t r = ChDir('.', {name});
        if (!m.dirs.count(key)) {
            ASSERT_EQ(r, BR_BAD_PATH) << log;
            return;
        }
        ASSERT_EQ(r, 1) << log;
        m.cwd.push_back(Model::Upper(name));
    }
    void StepList() {
        log += " list";
        // A multiset leaves the order free but still catches an entry listed twice.
        std::multiset<std::string> expect;
        std::string here = m.Here();
        if (!m.cwd.empty()) {
            expect.insert(".   .127");
            expect.insert("..  .127");
        }
        for (const auto &f : m.files) {
            if (f.first.compare(0, here.size(), here) != 0) continue;
            std::string rest = f.first.substr(here.size());
            if (rest.find('/') == std::string::npos) expect.insert(rest);
        }
        for (const auto &d : m.dirs) {
            if (d.compare(0, here.size(), here) != 0 || d == here) continue;
            std::string rest = d.substr(here.size());
            // A direct child has its first slash at the very end: "AAAA/" counts, "AAAA/BBBB/"
            // does not.
            if (rest.find('/') == rest.size() - 1) expect.insert(rest.substr(0, 4) + ".127");
        }
        std::vector<std::string> listed = List();
        ASSERT_EQ(std::multiset<std::string>(listed.begin(), listed.end()), expect) << log;
    }

    void CheckImage() {
        Structure s = CheckImageStructure(ReadMem(dev, MXSIM_SPACE_DATA, 0, pages * kPageBytes), pages);
        ASSERT_TRUE(s.error.empty()) << s.error << "\n" << log;
        // Pages left behind by a refused creation or by a deletion would show here.
        ASSERT_EQ(s.lost, 0) << log;
        ASSERT_EQ(s.files, m.files) << log;
        ASSERT_EQ(std::set<std::string>(s.dirs.begin(), s.dirs.end()), m.dirs) << log;
    }
};

TEST_P(RandomModel, SequencesAgreeWithTheModel) {
    const int family = GetParam().first;
    const int sequences = GetParam().second;
    const int steps = 30;
    for (int seq = 0; seq < sequences; ++seq) {
        m = Model();
        // The seed comes from family and sequence alone, so a failing sequence can be repeated on
        // its own; family 6 and sequence 3 give 6003.
        rng = Random(uint32_t(family * 1000 + seq));
        log = "family " + std::to_string(family) + " sequence " + std::to_string(seq) + ":";
        // Clears what the last sequence left in state, as m starts empty and at the root; Use then
        // adds a fresh device.
        std::fill(state.begin(), state.end(), 0);
        Use(family);
        ASSERT_EQ(Format(), 1);
        for (int step = 0; step < steps; ++step) {
            // Creating takes 3 and making directories 2 of the 12 values, the others 1 each, so
            // the tree tends to fill.
            switch (rng.Below(12)) {
            case 0: case 1: case 2: StepCreate(); break;
            case 3: StepRead(); break;
            case 4: StepDelete(); break;
            case 5: StepRename(); break;
            case 6: StepAttribute(); break;
            case 7: case 8: StepMakeDir(); break;
            case 9: StepRemoveDir(); break;
            case 10: StepChangeDir(); break;
            default: StepList(); break;
            }
            // The ASSERTs in the steps return from the step alone, so the test has to stop itself
            // before the image is compared with a model that is out of step.
            if (HasFatalFailure()) return;
            CheckImage();
            if (HasFatalFailure()) return;
        }
    }
}

// 16-page devices of types 1, 6 and 7, and the 256-page type 1 device with
// its two-page bitmap file. (Type 7 waits for every page write.)
INSTANTIATE_TEST_SUITE_P(Devices, RandomModel,
                         ::testing::Values(std::make_pair(kNvram16, 80), std::make_pair(kNvram256, 60),
                                           std::make_pair(kCounter16, 80), std::make_pair(kEeprom16, 30)));

}  // namespace
