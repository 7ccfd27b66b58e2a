// The model's reading of device memory (see model.h).
#include "model.h"

#include <cstring>
#include <set>

namespace fuzz {
namespace {

// Reads packets, chains, files, directories and the page bitmap straight out of byte arrays held
// by the model, without changing them. Reads through the file system go from PagePacket, which
// resolves redirections through FinalPage, down to PacketAt, which checks length and CRC. The
// chain walkers above it take the last byte of a packet as the next page, 0 ending the chain, and
// stop after as many steps as the device has pages. ReadTree sits on top: it needs the bitmap
// first, then claims each page it meets in one shared table, so that overlaps and loops show up as
// errors.
constexpr int kRedirectionsMax = 256;   // the page layer gives up after as many
// Two length bytes, 508 data bytes and two CRC bytes make 512, which is exactly 16 pages of 32
// bytes.
constexpr int kPacketLongest = 508;     // the longest packet a reader accepts
constexpr uint16_t kCrcGood = 0xB001;   // a sound CRC-16 run ends here
constexpr uint8_t kNotRedirected = 0xFF;
constexpr int kRawNext = 29;            // add-only page: next page byte
constexpr uint8_t kRawEnd = 0xFF;
// The control entry has four bitmap bytes, enough for pages 0 to 31. Page 32 is the one page
// beyond them that Bitmap still accepts, by filling in a fifth byte itself.
constexpr int kBitmapInEntryMaxPage = 32;
// One chain page carries 28 bitmap bytes, that is 224 pages (0 to 223). From highest page 224 on,
// a 29th byte is needed and with it a second page.
constexpr int kBitmapFileTwoPagesFrom = 224;

// Family code, memory type, highest page, first bitmap page, status pages.
const std::vector<FamilyFacts> kFamilies = {
    {0x04, 1, 15, 0, 0},  {0x06, 1, 15, 0, 0},   {0x08, 1, 3, 0, 0},    {0x0A, 1, 63, 1, 0},
    {0x0C, 1, 255, 1, 0}, {0x40, 1, 15, 0, 0},   {0x09, 2, 3, 0, 1},    {0x11, 2, 1, 0, 1},
    {0x0B, 3, 63, 8, 40}, {0x0F, 3, 255, 8, 64}, {0x13, 3, 15, 8, 34},  {0x12, 4, 3, 0, 1},
    {0x14, 5, 0, 0, 0},   {0x1A, 6, 15, 0, 0},   {0x1C, 6, 3, 0, 0},    {0x1D, 6, 15, 0, 0},
    {0x23, 7, 15, 0, 0},  {0x21, 8, 15, 1, 0},   {0x20, 9, 2, 0, 0},    {0x18, 10, 15, 0, 0},
};

uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }

// The top bit is the flag, the low seven bits the extension: 0x81 gives 1, 0xFF (flag plus 127)
// gives 2, and 0x7F, a directory without the flag, gives 0.
uint8_t AttributeOf(uint8_t extension_byte) {
    if (!(extension_byte & 0x80)) return 0;
    return (extension_byte & 0x7F) == kExtSubdirectory ? 2 : 1;
}

// Reads seven bytes from stored, so the caller must have checked that a whole record is there. The
// flag bit is split off into attribute, which leaves extension comparable with the kExt constants.
Record RecordAt(const uint8_t *stored) {
    Record r;
    std::memcpy(r.name, stored, 4);
    r.extension = stored[4] & 0x7F;
    r.attribute = AttributeOf(stored[4]);
    r.start_page = stored[5];
    r.page_count = stored[6];
    return r;
}

// Rounds up to whole bytes: highest page 15 gives 2 bytes, 32 gives 5, 255 gives 32.
int BitmapBytes(int highest) { return (highest + 1 + 7) / 8; }

}  // namespace

const std::vector<FamilyFacts> &MemoryFamilies() { return kFamilies; }

// The top bit of code is ignored, so 0x8C finds the entry of 0x0C. The pointer leads into the
// static table and must not be freed; an unknown code gives null.
const FamilyFacts *FamilyByCode(uint8_t code) {
    for (const FamilyFacts &f : kFamilies)
        if (f.code == (code & 0x7F)) return &f;
    return nullptr;
}

// Works bit by bit, lowest bit first. From crc 0, the single byte 0x80 is shifted down to 1 in
// seven steps and the eighth yields 0xA001. Passing an earlier result as crc continues a run, and
// a length of 0 returns crc unchanged.
uint16_t Crc16(const uint8_t *data, int length, uint16_t crc) {
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// The same scheme as Crc16 in eight bits: from crc 0, the byte 0x80 gives 0x8C. A run over data
// followed by its own CRC-8 ends at 0.
uint8_t Crc8(const uint8_t *data, int length, uint8_t crc) {
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}

// The name field has no terminator, hence the explicit length of 4. Padding blanks and letter case
// stay as stored, and the extension is decimal without leading zeros.
std::string RecordName(const Record &r) {
    return std::string(reinterpret_cast<const char *>(r.name), 4) + "." + std::to_string(r.extension);
}

// ------------------------------------------------------------------ pages --

int Model::Redirection(int page) const {
    size_t at;
    // Where the redirection byte of a page lies in status memory depends on the type: page 5 is at
    // 0x105 for type 3 and at 6 for types 2 and 4. Other types have no redirections.
    if (f_.memory_type == 3) at = size_t(0x100 + page);
    else if (f_.memory_type == 2 || f_.memory_type == 4) at = size_t(1 + page);
    else return -1;
    // The target is stored inverted: 0xFD means page 2. The inverse of page 0 would be 0xFF, the
    // mark for no redirection, so page 0 can't be a target. A status array too short for the page
    // counts as not redirected.
    uint8_t r = at < status_.size() ? status_[at] : kNotRedirected;
    return r == kNotRedirected ? -1 : uint8_t(~r);
}

int Model::FinalPage(int page) const {
    // Runs once more than the limit, since the last round only checks the page that the 256th
    // redirection led to. A loop of redirections uses up the rounds and ends in -1.
    for (int hops = 0; hops <= kRedirectionsMax; ++hops) {
        // Checked in each round, because a redirection byte can name a page the device doesn't
        // have.
        if (page < 0 || page > f_.highest_page) return -1;
        int next = Redirection(page);
        if (next < 0) return page;
        page = next;
    }
    return -1;
}

bool Model::PacketAt(int page, int max_length, bool check_redirection, Bytes *out) const {
    const int t = f_.memory_type;
    if (t == 0 || t == 9 || t > 10) return false;
    if (page < 0 || page > f_.highest_page) return false;
    // Only the raw read refuses a redirected page here. PagePacket has already followed the
    // redirections and passes false.
    if (check_redirection && IsEprom(t) && Redirection(page) >= 0) return false;
    // The packet as one stream over as many pages as it takes.
    const uint8_t *p = Raw(page);
    // A first byte of 0xFF announces a second length byte that is added to 255: 0xFF, 0x0A means
    // 265 data bytes.
    int extended = p[0] == 0xFF ? 1 : 0;
    int length = extended ? 255 + p[1] : p[0];
    if (length > kPacketLongest || length > max_length) return false;
    // Everything the CRC runs over: the length bytes, the data and the two stored CRC bytes.
    int stream = 1 + extended + length + 2;
    // Equals the stream length divided by the page size, rounded up. With 32-byte pages, 29 data
    // bytes give 31 / 32 + 1 = 1 page, and 30 give 32 / 32 + 1 = 2.
    int pages = (length + 2 + extended) / kPageBytes + 1;
    // Must come before the CRC run, which would otherwise read past the device's last page.
    if (page + pages - 1 > f_.highest_page) return false;
    // Types 3 and 4 report a redirection on every page the stream crosses.
    for (int k = 1; k < pages; ++k)
        if ((t == 3 || t == 4) && Redirection(page + k) >= 0) return false;
    // The CRC starts from the page number, so a sound packet copied unchanged to another page
    // fails. For a redirected page the number is that of the page the data really lies on.
    if (Crc16(p, stream, uint16_t(page)) != kCrcGood) return false;
    out->assign(p + 1 + extended, p + 1 + extended + length);
    return true;
}

bool Model::PagePacket(int page, Bytes *out) const {
    // The length limit passed below keeps the packet within one page, so only the start page's
    // redirection matters.
    int f = FinalPage(page);
    if (f < 0) return false;
    return PacketAt(f, kPacketMax, false, out);
}

bool Model::RawPacket(int page, int max_length, Bytes *out) const { return PacketAt(page, max_length, true, out); }

bool Model::ExtendedPage(int page, int selector, Bytes *out) const {
    const int t = f_.memory_type;
    int bound = f_.highest_page;
    if (selector == 1) bound = f_.status_pages - 1;
    // Type 8 accepts page numbers up to 255 whatever highest_page says, so data_ has to hold that
    // many pages for it.
    if (t == 8) bound = 255;
    if (page < 0 || page > bound) return false;
    if (selector != 0) {
        if (!IsEprom(t)) return false;
        // Status memory is addressed in its own small pages. The range check guards against a
        // status array shorter than status_pages promises.
        size_t at = size_t(page) * kStatusPageBytes;
        if (at + kStatusPageBytes > status_.size()) return false;
        out->assign(status_.begin() + long(at), status_.begin() + long(at + kStatusPageBytes));
        return true;
    }
    switch (t) {
    case 2:
    case 3:
    case 4: {
        out->assign(Raw(page), Raw(page) + kPageBytes);
        // The page is delivered as it lies, with its redirection reported in one extra byte and
        // not followed. 0 can stand for none because page 0 is never a target. Type 2 gets 0 even
        // when the page is redirected.
        int r = t == 2 ? -1 : Redirection(page);
        out->push_back(uint8_t(r < 0 ? 0 : r));
        return true;
    }
    case 8:
        out->assign(Raw(page), Raw(page) + kPageBytes);
        return true;
    case 9: {
        // Type 9 has its data memory in pages of the status page size, so Raw, which counts in
        // full pages, doesn't fit here.
        size_t at = size_t(page) * kStatusPageBytes;
        if (at + kStatusPageBytes > data_.size()) return false;
        out->assign(data_.begin() + long(at), data_.begin() + long(at + kStatusPageBytes));
        return true;
    }
    case 6:
    case 10: {
        // The page, its write counter and four zero bytes.
        out->assign(Raw(page), Raw(page) + kPageBytes);
        for (int i = 0; i < 4; ++i) {
            size_t at = size_t(page) * 4 + size_t(i);
            // Counter bytes that weren't supplied read as 0.
            out->push_back(at < counters_.size() ? counters_[at] : 0);
        }
        out->insert(out->end(), 4, 0);
        return true;
    }
    default:
        return false;
    }
}

// ------------------------------------------------------------------ files --

bool Model::ChainContent(int start, Bytes *out) const {
    out->clear();
    int page = start;
    // As many rounds as there are pages; a chain that needs more must have come back to a page,
    // and fails.
    for (int reads = 0; reads <= f_.highest_page; ++reads) {
        if (page > f_.highest_page) return false;
        Bytes packet;
        // An empty packet has no link byte, so it is a failure and not the end of the chain. On
        // failure, out keeps what was read up to there.
        if (!PagePacket(page, &packet) || packet.empty()) return false;
        out->insert(out->end(), packet.begin(), packet.end() - 1);
        if (packet.back() == 0) return true;
        page = packet.back();
    }
    return false;
}

bool Model::AddOnlyContent(int start, Bytes *out) const {
    out->clear();
    int page = start;
    for (int walked = 0; walked <= f_.highest_page; ++walked) {
        Bytes image;
        // Taken raw because an open add-only page isn't a finished packet: no CRC is checked and
        // no redirection followed. Byte 0 is skipped, and the link sits at a fixed place instead
        // of behind the data.
        if (!ExtendedPage(page, 0, &image) || int(image.size()) <= kRawNext) return false;
        out->insert(out->end(), image.begin() + 1, image.begin() + 1 + kContentPerPage);
        // 0: the last page of a chain whose termination is under way.
        if (image[kRawNext] == kRawEnd || image[kRawNext] == 0) return true;
        page = image[kRawNext];
        if (page > f_.highest_page) return false;
    }
    return false;
}

bool Model::FileContent(const Record &r, Bytes *out) const {
    // A page count of 0 marks the add-only file as still open. With any other count it is read as
    // an ordinary chain.
    if (r.extension == kExtAddOnly && r.page_count == 0 && IsEprom(f_.memory_type))
        return AddOnlyContent(r.start_page, out);
    if (r.extension == kExtLastPages6 || r.extension == kExtLastPages10) {
        // The start page's raw image must carry a packet length and the
        // extra bytes; types 6 and 10 deliver them.
        if (r.start_page > f_.highest_page) return false;
        // At least 1, since even a packet without content carries its link byte. Past these extra
        // checks the file is read as an ordinary chain.
        int length = Raw(r.start_page)[0];
        if (length < 1 || length > kPacketMax) return false;
        if (f_.memory_type != 6 && f_.memory_type != 10) return false;
    }
    return ChainContent(r.start_page, out);
}

// ------------------------------------------------------------ directories --

bool Model::ListDirectory(int first_page, std::vector<Record> *out) const {
    out->clear();
    int page = first_page;
    for (int walked = 0; walked <= f_.highest_page; ++walked) {
        Bytes p;
        if (!PagePacket(page, &p) || p.empty()) return false;
        bool first = walked == 0;
        if (first && (p.size() < size_t(kRecordSize) || p[0] != 0xAA || p[1] != 0x00)) return false;
        // The link byte isn't part of a record: a 29-byte packet holds 28 / 7 = 4 records. On the
        // first page the control entry takes one of them, which leaves three.
        int records = int(p.size() - 1) / kRecordSize;
        for (int k = first ? 1 : 0; k < records; ++k) out->push_back(RecordAt(p.data() + kRecordSize * k));
        page = p.back();
        if (page == 0) return true;
    }
    return false;
}

int Model::FindEntry(int first_page, const uint8_t *name, int extension, Record *out) const {
    int page = first_page;
    for (int walked = 0; walked <= f_.highest_page; ++walked) {
        Bytes p;
        if (!PagePacket(page, &p) || p.empty()) return -1;
        bool first = walked == 0;
        if (first && (p.size() < 2 || p[0] != 0xAA || p[1] != 0x00)) return -1;
        // The strict comparison keeps the link byte out: with 29 bytes the last record starts at
        // 21, as 28 < 29 holds.
        for (size_t o = first ? kRecordSize : 0; o + kRecordSize < p.size(); o += kRecordSize) {
            const uint8_t *stored = p.data() + o;
            bool match = (stored[4] & 0x7F) == extension;
            // Only the stored side is raised to upper case, so name must arrive in upper case or
            // it won't match.
            for (int i = 0; i < 4 && match; ++i) match = Upper(stored[i]) == name[i];
            if (!match) continue;
            *out = RecordAt(stored);
            // Returns at the first match, so damage on a later page goes unnoticed here, while
            // ListDirectory would fail on it.
            return 1;
        }
        page = p.back();
        if (page == 0) return 0;
    }
    return -1;
}

// ----------------------------------------------------------------- bitmap --

bool Model::Bitmap(uint8_t out[32]) const {
    std::memset(out, 0, 32);
    const int h = f_.highest_page;
    const int bytes = BitmapBytes(h);
    if (IsRewritable(f_.memory_type)) {
        Bytes root;
        if (!PagePacket(0, &root) || root.size() < size_t(kRecordSize) || root[0] != 0xAA || root[1] != 0x00)
            return false;
        // The flag in the control entry says where the bitmap lives: set, it is in bytes 3 to 6 of
        // the entry; clear, byte 5 is the start page of a bitmap file.
        if (root[2] & 0x80) {
            if (h > kBitmapInEntryMaxPage) return false;
            int n = bytes < 4 ? bytes : 4;
            std::memcpy(out, root.data() + 3, size_t(n));
            // With highest page 32 the fifth byte has no place in the entry, so page 32 is
            // reported as used.
            if (bytes > n) out[n] = 0xFF;
            return true;
        }
        int first = root[5];
        if (first == 0 || first > h) return false;
        Bytes p;
        if (!PagePacket(first, &p) || p.empty()) return false;
        if (h < kBitmapFileTwoPagesFrom) {
            if (int(p.size()) - 1 != bytes || p.back() != 0) return false;
            std::memcpy(out, p.data(), size_t(bytes));
            return true;
        }
        // The first of two pages must be full and link on; the second holds the rest. For highest
        // page 255 that is 28 + 4 = 32 bytes.
        if (int(p.size()) != kPacketMax || p.back() == 0 || p.back() > h) return false;
        Bytes q;
        if (!PagePacket(p.back(), &q) || q.empty()) return false;
        if (int(q.size()) + kContentPerPage - 1 != bytes || q.back() != 0) return false;
        std::memcpy(out, p.data(), kContentPerPage);
        std::memcpy(out + kContentPerPage, q.data(), q.size() - 1);
        return true;
    }
    if (f_.memory_type == 3) {
        int pages = (bytes + kStatusPageBytes - 1) / kStatusPageBytes;
        for (int k = 0; k < pages; ++k) {
            Bytes s;
            if (!ExtendedPage(f_.bitmap_page + k, 1, &s)) return false;
            for (int j = 0; j < kStatusPageBytes && j <= bytes; ++j) {
                int at = kStatusPageBytes * k + j;
                // EPROM bits are programmed from 1 to 0, so a cleared bit means used. Inverting
                // gives the common form: a stored 0xFE becomes 0x01, page 0 used.
                if (at < 32) out[at] = uint8_t(~s[size_t(j)]);
            }
        }
        return true;
    }
    if (f_.memory_type == 2 || f_.memory_type == 4) {
        if (status_.empty()) return false;
        // The used bits are the upper half of the first status byte, inverted: 0xEF gives 0x0E,
        // then 0x01, so only page 0 is used.
        out[0] = uint8_t(~(status_[0] >> 4) & 0x0F);
        return true;
    }
    return false;
}

std::vector<int> Model::BitmapFilePages() const {
    std::vector<int> pages;
    Bytes root, first;
    if (!IsRewritable(f_.memory_type) || !PagePacket(0, &root) || root.size() < size_t(kRecordSize) ||
        (root[2] & 0x80))
        return pages;
    // Not range-checked here; ReadTree calls Bitmap first, which has refused a start page of 0 or
    // beyond the device.
    pages.push_back(root[5]);
    if (f_.highest_page >= kBitmapFileTwoPagesFrom && PagePacket(root[5], &first) && !first.empty())
        pages.push_back(first.back());
    return pages;
}

// ------------------------------------------------------------------- tree --

namespace {

// The state of one walk. bitmap must be filled and reached sized to highest_page + 1 before the
// first Claim, which indexes both by page number.
struct TreeWalk {
    const Model &m;
    Tree out;
    uint8_t bitmap[32];
    std::vector<bool> reached;

    bool Fail(const std::string &what) {
        // Keeps the first error, the one nearest the cause, and returns false so that callers can
        // leave in one statement.
        if (out.error.empty()) out.error = what;
        return false;
    }

    // A page of a chain (and the page a read of it ends on): reached once,
    // marked used.
    bool Claim(int page, const std::string &what) {
        const int h = m.family().highest_page;
        std::string at = what + ": page " + std::to_string(page);
        if (page < 0 || page > h) return Fail(at + " beyond the device");
        int f = m.FinalPage(page);
        if (f < 0) return Fail(at + " redirected out of the device or in a loop");
        // Claims cover both ends of a redirection: if page 3 leads to 7, a later chain reaching 3
        // or 7 fails, as does another page redirected to 7. Pages in between on a longer
        // redirection aren't marked.
        if (reached[size_t(page)] || (f != page && reached[size_t(f)])) return Fail(at + " reached twice");
        if (!m.PageUsed(bitmap, page) || !m.PageUsed(bitmap, f)) return Fail(at + " reached but marked free");
        reached[size_t(page)] = true;
        reached[size_t(f)] = true;
        return true;
    }

    bool PacketChain(int start, const std::string &what, std::vector<Bytes> *packets) {
        int page = start;
        for (int n = 0; n <= m.family().highest_page; ++n) {
            // Claimed before it is read, so a chain that runs back into itself is reported as
            // reached twice. The packets handed back still end with their link byte.
            if (!Claim(page, what)) return false;
            Bytes p;
            if (!m.PagePacket(page, &p) || p.empty()) return Fail(what + ": page " + std::to_string(page) + " holds no sound packet");
            packets->push_back(p);
            if (p.back() == 0) return true;
            page = p.back();
        }
        return Fail(what + ": endless chain");
    }

    bool RawChain(int start, const std::string &what) {
        int page = start;
        for (int n = 0; n <= m.family().highest_page; ++n) {
            if (!Claim(page, what)) return false;
            // Follows the same link byte as AddOnlyContent, directly in data memory. Claim has
            // checked the range, so the index stays within the device.
            int next = m.data()[size_t(page * kPageBytes + kRawNext)];
            if (next == kRawEnd || next == 0) return true;   // 0: a termination under way
            page = next;
        }
        return Fail(what + ": endless chain");
    }

    // Goes down into sub-directories by recursion. It ends because each directory must claim at
    // least one page nobody has claimed, so a directory that contains itself fails in Claim.
    bool Directory(int first, const std::string &path) {
        std::vector<Bytes> pages;
        if (!PacketChain(first, "directory " + path, &pages)) return false;
        Bytes content;
        for (size_t i = 0; i < pages.size(); ++i) {
            const Bytes &p = pages[i];
            if ((p.size() - 1) % kRecordSize != 0) return Fail("directory " + path + ": page of broken records");
            // A further page holding only its link byte is an error. On the first page the same
            // case is caught below as a missing control entry.
            if (i > 0 && p.size() < size_t(kRecordSize + 1)) return Fail("directory " + path + ": empty further page");
            content.insert(content.end(), p.begin(), p.end() - 1);
        }
        if (content.size() < size_t(kRecordSize) || content[0] != 0xAA || content[1] != 0x00)
            return Fail("directory " + path + ": no control entry");
        std::set<std::string> names;
        for (size_t o = kRecordSize; o + kRecordSize <= content.size(); o += kRecordSize) {
            Record r = RecordAt(content.data() + o);
            // Duplicates are judged in upper case, as FindEntry matches names, so "ab" and "AB"
            // with the same extension clash. The paths in out keep the stored case.
            std::string key(4, ' ');
            for (int i = 0; i < 4; ++i) key[size_t(i)] = char(Upper(r.name[i]));
            key += "." + std::to_string(r.extension);
            if (!names.insert(key).second) return Fail("directory " + path + ": " + key + " twice");
            std::string name = RecordName(r);
            if (r.extension == kExtSubdirectory) {
                std::string sub = path + std::string(reinterpret_cast<const char *>(r.name), 4) + "/";
                out.dirs.push_back(sub);
                if (!Directory(r.start_page, sub)) return false;
                continue;
            }
            // The same condition as in FileContent, and the two must stay alike: otherwise the
            // pages claimed would not be the pages the content is read from.
            if (r.extension == kExtAddOnly && r.page_count == 0 && IsEprom(m.family().memory_type)) {
                if (!RawChain(r.start_page, "file " + path + name)) return false;
            } else {
                std::vector<Bytes> file_pages;
                if (!PacketChain(r.start_page, "file " + path + name, &file_pages)) return false;
            }
            Bytes data;
            // Can still fail after the chain was claimed, because FileContent adds its own demands
            // for extensions 101 and 102.
            if (!m.FileContent(r, &data)) return Fail("file " + path + name + ": unreadable");
            out.files[path + name] = data;
        }
        return true;
    }
};

}  // namespace

Tree Model::ReadTree() const {
    TreeWalk w{*this, {}, {}, std::vector<bool>(size_t(f_.highest_page) + 1, false)};
    if (!Bitmap(w.bitmap)) {
        w.Fail("bitmap unreadable");
        return w.out;
    }
    // Claimed before the root directory, so a file that shares a page with the bitmap file is
    // reported as reached twice.
    for (int page : BitmapFilePages()) {
        if (!w.Claim(page, "bitmap file")) return w.out;
    }
    // The only place where sound becomes true. After an error, out still holds the files and
    // directories gathered before it.
    w.out.sound = w.Directory(0, "/");
    return w.out;
}

}  // namespace fuzz
