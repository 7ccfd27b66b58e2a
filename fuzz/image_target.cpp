// Fuzz target: one device whose memory the input gives. Through the exported
// functions the target lists every directory (recursively), opens and reads
// every file, reads every page with the packet and page reads, then runs the
// input's script of file operations (in a program job on EPROM devices).
// Whatever the memory holds, nothing may crash, and:
//  - a listing, an open, a file read, a packet read and a page read succeed
//    exactly when the model reads the same bytes, and deliver those bytes;
//  - on a device whose tree is sound, every listed start page is marked used;
//  - a file written reads back exact, and after every operation (after the
//    job, on EPROM devices) the tree is sound and holds exactly the files of
//    before, changed by the operations that reported success.
#include "harness.h"
#include "image_format.h"
#include "image_script.h"
#include "model.h"

#include <cstring>

namespace fuzz {
namespace {

constexpr int kPort = 0;
constexpr uint64_t kSerial = 0x00F0E0D0C0B0ull;

// A file read's buffer: more than any device's content.
constexpr int kFileBuffer = 8192;
constexpr int kListMax = 300;       // entries listed before the target gives up on a listing
constexpr int kDirectoriesMax = 24; // directories visited per pass
// The listing position is one byte: a listing gives -3 once it has reported
// 255 entries (the sub-directory's two included).
constexpr int kListedMax = 255;

bool NameValid(const uint8_t *name, uint8_t *upper) {
    static const char punctuation[] = " !#$%&'-@^_`{}~";
    for (int i = 0; i < 4; ++i) {
        uint8_t c = name[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  (c != 0 && std::strchr(punctuation, c) != nullptr);
        if (!ok) return false;
        upper[i] = (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c;
    }
    return true;
}

bool ExtensionAllowed(int extension, int type) {
    if (extension == kExtAddOnly) return IsEprom(type);
    if (extension == kExtLastPages6) return type == 6;
    if (extension == kExtLastPages10) return type == 10;
    return true;
}

struct Listing {
    std::vector<VXFileEntry> entries;
    int16_t end = 0;   // 0: the listing's end; negative: its failure
};

Listing ListCurrent(Device &d) {
    Listing l;
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    int16_t r = VXFirstFile(d.h, d.State(), &e);
    FUZZ_CHECK(r == BR_FILE_LISTED || r <= 0, "VXFirstFile returned %d", r);
    while (r > 0) {
        l.entries.push_back(e);
        if (int(l.entries.size()) > kListMax) {
            l.end = -999;
            return l;
        }
        r = VXNextFile(d.h, d.State(), &e);
        FUZZ_CHECK(r <= 1, "VXNextFile returned %d", r);
    }
    l.end = r;
    return l;
}

bool SameBits(const uint8_t *a, const uint8_t *b, int highest) {
    for (int p = 0; p <= highest; ++p)
        if (((a[p / 8] >> (p % 8)) & 1) != ((b[p / 8] >> (p % 8)) & 1)) return false;
    return true;
}

void CheckEntry(const VXFileEntry &got, const Record &want, const uint8_t *bitmap, int highest, int k) {
    FUZZ_CHECK(std::memcmp(got.name, want.name, 4) == 0 && got.extension == want.extension &&
                   got.start_page == want.start_page && got.page_count == want.page_count &&
                   got.attribute == want.attribute,
               "listed entry %d is %.4s.%d at %d (%d pages, attribute %d), the directory holds %.4s.%d at %d", k,
               got.name, got.extension, got.start_page, got.page_count, got.attribute, want.name, want.extension,
               want.start_page);
    FUZZ_CHECK(SameBits(got.bitmap, bitmap, highest), "listed entry %d carries another bitmap", k);
}

// Reading everything there is: the listing of every directory, every file,
// every page.
class Reader {
public:
    Reader(Device &d, const Model &m) : d_(d), m_(m), tree_(m.ReadTree()) { bitmap_ok_ = m.Bitmap(bitmap_); }

    void Run(bool pages) {
        Directory(0, 0, 0, 0);
        if (pages) Pages();
    }

private:
    // The directory the library is in; first its page, then its parent's.
    void Directory(int first, int depth, int parent_first, uint8_t attribute) {
        if (++visited_ > kDirectoriesMax) return;
        Listing l = ListCurrent(d_);
        std::vector<Record> records;
        bool whole = m_.ListDirectory(first, &records);
        CheckListing(l, records, whole, depth, first, parent_first, attribute);
        for (const VXFileEntry &e : l.entries) {
            if (e.name[0] == '.') continue;   // ". ", ".." and what a path would read as them
            if (e.extension == kExtSubdirectory) {
                if (depth < kMaxDepth) SubDirectory(e, first, depth);
                continue;
            }
            File(e, first);
        }
    }

    void CheckListing(const Listing &l, const std::vector<Record> &records, bool whole, int depth, int first,
                      int parent_first, uint8_t attribute) {
        size_t k = 0;
        int cap = kListedMax;
        if (depth > 0) {
            if (!bitmap_ok_) {
                FUZZ_CHECK(l.entries.empty() && l.end < 0, "a sub-directory listed without a bitmap");
                return;
            }
            FUZZ_CHECK(l.entries.size() >= 2, "a sub-directory's listing without . and .. (end %d)", l.end);
            const VXFileEntry &self = l.entries[0], &parent = l.entries[1];
            FUZZ_CHECK(std::memcmp(self.name, ".   ", 4) == 0 && self.start_page == first &&
                           self.attribute == attribute && std::memcmp(parent.name, "..  ", 4) == 0 &&
                           parent.start_page == parent_first,
                       "the . and .. entries of a sub-directory at page %d", first);
            k = 2;
            cap -= 2;
        } else if (!records.empty() && !bitmap_ok_) {
            FUZZ_CHECK(l.entries.empty() && l.end < 0, "the root listed without a bitmap");
            return;
        }
        size_t expected = records.size() < size_t(cap) ? records.size() : size_t(cap);
        FUZZ_CHECK(l.entries.size() - k == expected, "directory at page %d: %d entries listed (then %d), %d there",
                   first, int(l.entries.size() - k), l.end, int(expected));
        for (size_t i = 0; i < expected; ++i) {
            CheckEntry(l.entries[k + i], records[i], bitmap_, m_.family().highest_page, int(i));
            if (tree_.sound)
                FUZZ_CHECK(m_.PageUsed(bitmap_, records[i].start_page), "a listing names page %d, marked free",
                           records[i].start_page);
        }
        bool capped = records.size() > size_t(cap);
        if (whole && !capped) FUZZ_CHECK(l.end == 0, "directory at page %d: the listing failed with %d", first, l.end);
        else FUZZ_CHECK(l.end < 0, "directory at page %d: a listing that cannot end ended", first);
    }

    void SubDirectory(const VXFileEntry &e, int first, int depth) {
        uint8_t upper[4];
        for (int i = 0; i < 4; ++i) upper[i] = (e.name[i] >= 'a' && e.name[i] <= 'z') ? uint8_t(e.name[i] - 32) : e.name[i];
        Record rec;
        int found = m_.FindEntry(first, upper, kExtSubdirectory, &rec);
        int16_t r = ChangeDirectory(d_, '.', {std::string(reinterpret_cast<const char *>(e.name), 4)});
        if (found != 1) {
            FUZZ_CHECK(r < 0, "entered %.4s, which the directory does not hold", e.name);
            return;
        }
        FUZZ_CHECK(r == BR_OK, "could not enter %.4s: %d", e.name, r);
        Directory(rec.start_page, depth + 1, first, rec.attribute);
        r = ChangeDirectory(d_, '.', {"..  "});
        FUZZ_CHECK(r == BR_OK, "could not leave %.4s: %d", e.name, r);
    }

    void File(const VXFileEntry &listed, int first) {
        VXFileEntry e = listed;
        uint8_t upper[4];
        bool valid = NameValid(listed.name, upper);
        int16_t hf = VXOpenFile(d_.h, d_.State(), &e);
        if (!valid || listed.extension > kExtLastPages10) {
            FUZZ_CHECK(hf == BR_BAD_NAME, "opened %.4s.%d: %d", listed.name, listed.extension, hf);
            return;
        }
        if (!ExtensionAllowed(listed.extension, m_.family().memory_type)) {
            FUZZ_CHECK(hf == BR_NO_DEVICE, "opened %.4s.%d on this device: %d", listed.name, listed.extension, hf);
            return;
        }
        Record rec;
        int found = m_.FindEntry(first, upper, listed.extension, &rec);
        if (found == 0) FUZZ_CHECK(hf == BR_NOT_FOUND, "opened %.4s.%d, not there: %d", listed.name, listed.extension, hf);
        if (found < 0) FUZZ_CHECK(hf < 0, "opened %.4s.%d in a damaged directory", listed.name, listed.extension);
        if (found != 1) return;
        FUZZ_CHECK(hf >= 0 && hf <= 3, "could not open %.4s.%d: %d", listed.name, listed.extension, hf);
        Exact buffer(kFileBuffer);
        int16_t r = VXReadFile(d_.h, d_.State(), hf, buffer.data(), int16_t(buffer.size()));
        Bytes want;
        bool readable = m_.FileContent(rec, &want);
        if (readable) {
            FUZZ_CHECK(r == int(want.size()), "read %.4s.%d: %d, the model reads %d bytes", listed.name,
                       listed.extension, r, int(want.size()));
            FUZZ_CHECK(Holds(buffer.data(), want), "read %.4s.%d: other bytes",
                       listed.name, listed.extension);
        } else {
            FUZZ_CHECK(r < 0, "read %.4s.%d: %d bytes the model cannot read", listed.name, listed.extension, r);
        }
        FUZZ_CHECK(VXCloseFile(d_.h, d_.State(), uint16_t(hf)) == BR_OK, "close");
    }

    // Every page with the packet read (at the input's length) and the page
    // reads of data and status memory, one beyond each end included.
    void Pages() {
        const FamilyFacts &f = m_.family();
        int max_length = d_.packet_length;
        for (int p = -1; p <= f.highest_page + 1; ++p) {
            Exact buffer{size_t(max_length)};
            int16_t r = VXReadPacket(d_.h, d_.State(), int16_t(p), buffer.data(), int16_t(max_length));
            Bytes want;
            bool ok = m_.RawPacket(p, max_length, &want);
            if (ok) {
                FUZZ_CHECK(r == int(want.size()) && Holds(buffer.data(), want),
                           "packet read of page %d: %d, the model reads %d bytes", p, r, int(want.size()));
            } else {
                FUZZ_CHECK(r < 0, "packet read of page %d gave %d bytes the model cannot read", p, r);
            }
        }
        int data_bound = f.memory_type == 8 ? 255 : f.highest_page;
        for (int p = -1; p <= data_bound + 1; ++p) ExtendedPage(p, 0);
        for (int p = -1; p <= f.status_pages; ++p) ExtendedPage(p, 1);
        if (IsEprom(f.memory_type))
            for (int p = f.status_pages - 2; p <= f.highest_page + 1; ++p) ExtendedPage(p, 2);
    }

    void ExtendedPage(int page, int selector) {
        const int t = m_.family().memory_type;
        size_t size = 32;
        if (selector != 0 || t == 9) size = 8;
        else if (IsEprom(t)) size = 33;
        else if (t == 6 || t == 10) size = 40;
        Exact buffer(size);
        int16_t r = VXExtendedReadPage(d_.h, d_.State(), int16_t(page), buffer.data(), int16_t(selector));
        Bytes want;
        bool ok = m_.ExtendedPage(page, selector, &want);
        if (!ok) {
            FUZZ_CHECK(r < 0, "page read %d/%d gave %d, the model reads nothing", page, selector, r);
            return;
        }
        int count = IsEprom(t) && selector == 0 ? 32 : int(want.size());
        FUZZ_CHECK(r == count && Holds(buffer.data(), want),
                   "page read %d/%d: %d, other bytes than the model's %d", page, selector, r, count);
    }

    Device &d_;
    const Model &m_;
    Tree tree_;
    uint8_t bitmap_[32];
    bool bitmap_ok_ = false;
    int visited_ = 0;
};

void RunImage(const DeviceImage &image) {
    FreshInput();
    Device d;
    d.h = SessionOn(kPort);
    HoldsGoTo(kPort);
    d.family = image.family;
    // Lengths from 0xF0 up ask for the longest packet there is.
    d.packet_length = image.packet_length >= 0xF0 ? 508 : image.packet_length;
    MxSimReset(kSim, kPort);
    FUZZ_CHECK(MxSimAddFamily(kSim, kPort, image.family->code, kSerial, &d.index) == MXSIM_OK, "device");
    if (!image.data.empty())
        MxSimWriteMem(kSim, kPort, d.index, MXSIM_SPACE_DATA, 0, image.data.data(), int(image.data.size()));
    if (!image.status.empty())
        MxSimWriteMem(kSim, kPort, d.index, MXSIM_SPACE_STATUS, 0, image.status.data(), int(image.status.size()));
    d.Select();
    if (image.flags & kFlagOverdrive) VXAutoOverDrive(d.h, d.State(), 1);

    Model before = d.ReadModel();
    Reader(d, before).Run(image.flags & kFlagReadPages);
    if (!(image.flags & kFlagMutate)) return;
    RunScript(d, before, image.script);
    // What the operations left must read as the model reads it, for a new
    // caller (a job that failed stays open in the old state buffer) through
    // a cache that has forgotten everything.
    FreshInput();
    d.NewCaller();
    if (image.flags & kFlagOverdrive) VXAutoOverDrive(d.h, d.State(), 1);
    Model after = d.ReadModel();
    Reader(d, after).Run(false);
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InitHarness();
    fuzz::RunImage(fuzz::DecodeImage(data, size));
    return 0;
}
