// Walks the on-device file structure without changing anything.
//
// Root control entry (page 0, packet bytes 0-6):
//   OFFSET SIZE MEANING
//   0      2    AA 00: the first page of a directory
//   2      1    bit 7 set: the page bitmap is in bytes 3-6
//   5      1    otherwise: first page of the bitmap (bitmap file, or status page on EPROM)
//   6      1    number of bitmap pages
// Directory entry (7 bytes, after the control entry of the first page):
//   0      4    name
//   4      1    bits 0-6 extension (127 directory), bit 7 attribute
//   5      1    start page
//   6      1    page count (0 for a directory)
#include "layout.h"

#include "device_fs.h"
#include "trace.h"

#include <cstring>

namespace brellin_tool {

namespace {

constexpr uint8_t kDirMark0 = 0xAA;
constexpr uint8_t kDirMark1 = 0x00;
constexpr int kControlEntrySize = 7;
constexpr int kEntrySize = 7;
constexpr uint8_t kBitmapInEntry = 0x80;
constexpr int kRootBitmapOffset = 3;
constexpr int kRootBitmapPageOffset = 5;
constexpr int kMaxRootBitmapPages = 33;     // devices that keep the bitmap in the root entry
constexpr int kOnePageBitmapLimit = 224;    // highest page served by a one-page bitmap file
constexpr int kReadAttempts = 4;
constexpr uint8_t kMatchRom = 0x55;
constexpr uint8_t kReadMemory = 0xF0;
// Nine bytes address the device (the match command and its 8 ROM bytes), three hold the read
// command and an address of up to two bytes, and the page data follows.
constexpr int kRawReadBufferSize = 9 + 3 + kPageSize;
constexpr int kEpromRedirectStatusPage = 32;  // type 3: status address 0x100 + p
constexpr int kAddRawNext = 29;               // add-only page: byte 29 names the next page
constexpr uint8_t kAddRawEnd = 0xFF;

// Result codes worth another read attempt. BR_NO_SPACE must stay out of this set:
// ReadPacketFollowing takes it as the sign of a redirected page, not as a failure, and has to see
// it at once.
bool Transient(int16_t r) { return r == BR_BAD_STRUCTURE || r == BR_TOO_LARGE || r == BR_EXISTS || r == BR_PORT_NOT_READY; }

// Raw read of data memory with the read command, for the memory types the
// library's extended page read does not serve (1, 5, 7).
int16_t ReadPageDirect(Bus *bus, int page, int memory_type, RawPage *out) {
    uint8_t buffer[kRawReadBufferSize];
    int n = 0;
    buffer[n++] = kMatchRom;
    std::memcpy(buffer + n, bus->Dev().rom, 8);
    n += 8;
    buffer[n++] = kReadMemory;
    int address = page * kPageSize;
    buffer[n++] = uint8_t(address & 0xFF);
    // Type 5 takes a one-byte address, so its data starts one byte earlier in the buffer; data_at
    // records where, whichever form was sent.
    if (memory_type != 5) buffer[n++] = uint8_t(address >> 8);
    int data_at = n;
    // The bus master sends ones while it reads; the device answers by pulling bits low, and the
    // block call puts the answer in the same buffer.
    std::memset(buffer + n, 0xFF, kPageSize);
    n += kPageSize;
    int16_t r = VX(VXBlockIO, bus->handle, buffer, int16_t(n));
    if (r < 0) return r;
    // A short transfer is reported with a code that Transient accepts, so that ReadRawPage tries
    // the page again.
    if (r != n) return BR_PORT_NOT_READY;
    std::memcpy(out->bytes, buffer + data_at, kPageSize);
    out->length = kPageSize;
    return int16_t(kPageSize);
}

// Fills a Layout by walking every chain that can be reached from page 0. Run fixes the order:
// redirections, root packet, bitmap, directory tree, then the accounts. Each chain belongs to an
// owner, an index into the layout's owners, and Claim enters that index in owner_of page by page.
// This one table reveals loops, crossing chains and pages that nothing reaches. Damage is added to
// the layout's problems and the walk goes on with the next entry, so one bad chain does not hide
// the rest.
class Walker {
public:
    Walker(Bus *bus, Layout *layout) : bus_(bus), l_(layout) {}
    void Run();
    bool ReadRoot(uint8_t *root, int *length);

private:
    Bus *bus_;
    Layout *l_;
    int reads_ = 0;
    // Set by WalkChain alone and read by CheckEntries straight after a file's walk; any later walk
    // overwrites it.
    bool chain_broken_ = false;  // the last chain walk stopped at a problem
    // The highest valid page number, not the page count.
    int H() const { return l_->pages - 1; }
    void Problem(const std::string &text) { l_->problems.push_back(text); }
    int16_t ReadPacket(int page, uint8_t *data, std::vector<int> *hops);
    void ReadRedirections();
    void ReadBitmap(const uint8_t *root);
    void TakeLibraryBitmap();
    int NewOwner(const std::string &path, OwnerKind kind, int entry_pages);
    bool Claim(int owner, int page);
    int WalkChain(int owner, int start, std::vector<std::vector<uint8_t>> *packets, std::vector<int> *packet_pages);
    int WalkAddOnlyChain(int owner, int start);
    void WalkDirectory(int owner, int first, const std::string &path, int depth);
    void CheckEntries(const std::string &path, int depth, int page, const std::vector<uint8_t> &p, bool first);
    void Account();
};

// Also enters each redirection met on the way in the layout's redirect table. The progress figure
// counts reads, not distinct pages, so page 0 counts once for ReadRoot and again for the directory
// walk.
int16_t Walker::ReadPacket(int page, uint8_t *data, std::vector<int> *hops) {
    int16_t r = ReadPacketFollowing(bus_, page, data, hops, l_->redirect);
    Progress("reading page", ++reads_, l_->pages);
    return r;
}

// Fills the redirect table from status memory before any packet is read, so that it also covers
// pages no chain leads to. Memory types other than 2, 3 and 4 leave it at -1.
void Walker::ReadRedirections() {
    int type = l_->memory_type;
    if (type == 3) {
        for (int base = 0; base < l_->pages; base += kStatusPageSize) {
            uint8_t s[kStatusPageSize];
            if (ReadStatusPage(bus_, kEpromRedirectStatusPage + base / kStatusPageSize, s) != kStatusPageSize) {
                Problem("the redirection bytes in status memory cannot be read");
                return;
            }
            for (int j = 0; j < kStatusPageSize && base + j < l_->pages; ++j) {
                // An erased byte, 0xFF, inverts to 0 and means no redirection, so the entry stays
                // -1. For page 10, base is 8 and j is 2: a byte of 0xF6 in status page 33 inverts
                // to 9, so page 9 replaces page 10.
                int target = uint8_t(~s[j]);
                if (target != 0) l_->redirect[base + j] = target;
            }
        }
    } else if (type == 2 || type == 4) {
        uint8_t s[kStatusPageSize];
        if (ReadStatusPage(bus_, 0, s) != kStatusPageSize) {
            Problem("status page 0 cannot be read");
            return;
        }
        // Byte 0 of the status page holds lock and use bits, so the byte for page p is at p + 1,
        // and the bound keeps that index inside the page.
        for (int p = 0; p < l_->pages && p + 1 < kStatusPageSize; ++p) {
            int target = uint8_t(~s[p + 1]);
            if (target != 0) l_->redirect[p] = target;
        }
    }
}

// Tells whether page 0 starts a root directory; on false the reason is in no_fs_reason. length is
// set only when a packet could be read, and the caller's buffer must hold a full packet.
bool Walker::ReadRoot(uint8_t *root, int *length) {
    std::vector<int> hops;
    int16_t r = ReadPacket(0, root, &hops);
    if (r < 0) {
        l_->no_fs_reason = "page 0 holds no valid packet: " + StatusMessage(r, "");
        return false;
    }
    *length = r;
    // The length test comes first, because a shorter packet would leave the mark bytes, or the
    // bitmap fields ReadBitmap takes from them on, unset.
    if (r < kControlEntrySize || root[0] != kDirMark0 || root[1] != kDirMark1) {
        l_->no_fs_reason = "page 0 does not hold a root directory";
        return false;
    }
    return true;
}

// Returns an index rather than a reference: the owners vector may move its elements when a later
// owner is added, while the index stays valid.
int Walker::NewOwner(const std::string &path, OwnerKind kind, int entry_pages) {
    static const char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    Owner o;
    o.path = path;
    o.kind = kind;
    o.entry_pages = entry_pages;
    if (kind == OwnerKind::kRoot)
        o.symbol = '/';
    else if (kind == OwnerKind::kBitmap)
        o.symbol = '#';
    else {
        size_t named = 0;
        for (const Owner &other : l_->owners)
            if (other.kind == OwnerKind::kFile || other.kind == OwnerKind::kDirectory) ++named;
        // The -1 leaves out the string's terminating zero. There are 62 symbols, so the 63rd file
        // or directory gets 'A' again: a symbol is a display aid, not a unique key.
        o.symbol = kSymbols[named % (sizeof kSymbols - 1)];
    }
    l_->owners.push_back(o);
    return int(l_->owners.size()) - 1;
}

// Records that the owner reaches the page; false when the walk must stop there.
bool Walker::Claim(int owner, int page) {
    Owner &o = l_->owners[size_t(owner)];
    if (page < 0 || page > H()) {
        Problem(o.path + ": the chain leaves the device's memory at page " + std::to_string(page));
        return false;
    }
    int current = l_->owner_of[page];
    // This test must come before the one for other owners, since a page already held by the same
    // owner means a loop, not two crossing chains.
    if (current == owner) {
        Problem(o.path + ": the chain loops back to page " + std::to_string(page));
        return false;
    }
    if (current != kNoOwner) {
        // An owner below zero here is kTwoOwners: the page was already contested, and the names of
        // its earlier claimants are no longer in the table.
        std::string other = current >= 0 ? l_->owners[size_t(current)].path : "another chain";
        Problem("page " + std::to_string(page) + " is in two chains: " + other + " and " + o.path);
        // The first owner keeps the page in its page list; only the table entry changes, which
        // takes the page out of both findings in Account.
        l_->owner_of[page] = kTwoOwners;
        return false;
    }
    l_->owner_of[page] = owner;
    o.pages.push_back(page);
    return true;
}

// Follows a packet chain; returns the number of pages, packets receive the data.
int Walker::WalkChain(int owner, int start, std::vector<std::vector<uint8_t>> *packets,
                      std::vector<int> *packet_pages) {
    int page = start;
    int count = 0;
    // Broken until proven whole: every early return leaves this set, and only a link byte of 0
    // clears it.
    chain_broken_ = true;
    // Every page can be claimed once, so the walk ends within the device's pages.
    while (Claim(owner, page)) {
        ++count;
        uint8_t data[kPacketMax + 1];
        std::vector<int> hops;
        int16_t r = ReadPacket(page, data, &hops);
        // The replacements of a redirected page belong to the same chain.
        for (size_t i = 1; i < hops.size(); ++i)
            if (!Claim(owner, hops[i])) return count;
        if (r < 0) {
            Problem(l_->owners[size_t(owner)].path + ": page " + std::to_string(page) +
                    " cannot be read: " + StatusMessage(r, ""));
            return count;
        }
        // An empty packet has no link byte, and data[r - 1] below would read before the buffer.
        if (r == 0) {
            Problem(l_->owners[size_t(owner)].path + ": page " + std::to_string(page) + " holds an empty packet");
            return count;
        }
        // The stored packet keeps its link byte at the end; CheckEntries and ReadBitmap both allow
        // for it.
        if (packets) packets->push_back(std::vector<uint8_t>(data, data + r));
        if (packet_pages) packet_pages->push_back(page);
        int next = data[r - 1];
        if (next == 0) {
            chain_broken_ = false;
            return count;
        }
        page = next;
    }
    return count;
}

// An add-only file that is still open for adding: raw pages, byte 29 the next page.
int Walker::WalkAddOnlyChain(int owner, int start) {
    int page = start;
    int count = 0;
    while (Claim(owner, page)) {
        ++count;
        RawPage raw;
        int16_t r = ReadRawPage(bus_, page, &raw);
        Progress("reading page", ++reads_, l_->pages);
        // A read that succeeds but returns less than a page has no error code of its own, so it is
        // reported as a bad structure.
        if (r < kPageSize) {
            Problem(l_->owners[size_t(owner)].path + ": page " + std::to_string(page) +
                    " cannot be read: " + StatusMessage(r < 0 ? r : BR_BAD_STRUCTURE, ""));
            return count;
        }
        if (raw.bytes[kAddRawNext] == kAddRawEnd) return count;
        page = raw.bytes[kAddRawNext];
    }
    return count;
}

void Walker::CheckEntries(const std::string &path, int depth, int page, const std::vector<uint8_t> &p, bool first) {
    int length = int(p.size());
    // Whole entries plus the link byte leave a remainder of 1. A packet of 15 bytes passes: on a
    // first page it is the control entry and one entry, on a later page two entries.
    if (length % kEntrySize != 1)
        Problem("directory " + path + ": page " + std::to_string(page) + " holds " + std::to_string(length) +
                " bytes, not whole entries");
    // The limit length - 1 keeps the link byte out of the last entry, and an incomplete entry at
    // the end is skipped.
    for (int o = first ? kControlEntrySize : 0; o + kEntrySize <= length - 1; o += kEntrySize) {
        const uint8_t *e = p.data() + o;
        int ext = e[4] & 0x7F;
        std::string name = FormatName(e, ext);
        std::string child = (path == "/" ? "" : path + "/") + name;
        int start = e[5];
        // Page 0 belongs to the root directory, and as a link byte 0 means the end of a chain, so
        // it cannot start a file or subdirectory.
        if (start == 0) {
            Problem(child + ": the entry names page 0 as its first page");
            continue;
        }
        if (ext == kExtDirectory) {
            // Limits the recursion between CheckEntries and WalkDirectory. An entry that points
            // back to a parent directory ends sooner: Claim refuses its first page, so no packets
            // come back and nothing is entered.
            if (depth + 1 > kMaxDepth) {
                Problem(child + ": directory deeper than " + std::to_string(kMaxDepth) + " levels");
                continue;
            }
            int sub = NewOwner(child, OwnerKind::kDirectory, 0);
            WalkDirectory(sub, start, child, depth + 1);
            continue;
        }
        int file = NewOwner(child, OwnerKind::kFile, e[6]);
        // On EPROM a page count of 0 marks an add-only file as still open. Any other add-only file
        // is walked as ordinary packets and its count is checked.
        if (ext == kExtAddOnly && e[6] == 0 && IsEpromType(l_->memory_type)) {
            WalkAddOnlyChain(file, start);
            continue;
        }
        int count = WalkChain(file, start, nullptr, nullptr);
        // A chain that broke off has been reported already.
        if (count != e[6] && !chain_broken_)
            Problem(child + ": the entry gives " + std::to_string(e[6]) + " pages, the chain has " +
                    std::to_string(count));
    }
}

// Collects the directory's whole chain before looking at any entry, so all its pages are claimed
// before its children's. A child chain that runs into the directory is then the one reported as
// crossing.
void Walker::WalkDirectory(int owner, int first, const std::string &path, int depth) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int> pages;
    WalkChain(owner, first, &packets, &pages);
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::vector<uint8_t> &p = packets[i];
        int page = pages[i];
        // Only the first page carries a control entry. Without its marks the bytes cannot be
        // trusted as entries, so the whole directory is left unread.
        if (i == 0 && (p.size() < size_t(kControlEntrySize) || p[0] != kDirMark0 || p[1] != kDirMark1)) {
            Problem("directory " + path + ": page " + std::to_string(page) + " does not begin a directory");
            return;
        }
        CheckEntries(path, depth, page, p, i == 0);
    }
}

// Finds the bitmap where the memory type keeps it: in the root entry, in status memory, or in a
// bitmap file. bitmap_ok is set only on the paths that fill the bitmap.
void Walker::ReadBitmap(const uint8_t *root) {
    int type = l_->memory_type;
    int bytes = (l_->pages + 7) / 8;
    if (!IsEpromType(type) && (root[2] & kBitmapInEntry)) {
        if (l_->pages > kMaxRootBitmapPages) {
            Problem("the root entry holds the bitmap, but the device has more than 33 pages");
            return;
        }
        std::memcpy(l_->bitmap, root + kRootBitmapOffset, size_t(bytes < 4 ? bytes : 4));
        l_->bitmap_ok = true;
        return;
    }
    // The same root byte is a status page number on type 3 and a data page number for a bitmap
    // file; types 2 and 4 do not use it.
    int first = root[kRootBitmapPageOffset];
    if (type == 3) {
        int status_pages = (bytes + kStatusPageSize - 1) / kStatusPageSize;
        for (int k = 0; k < status_pages; ++k) {
            uint8_t s[kStatusPageSize];
            if (ReadStatusPage(bus_, first + k, s) != kStatusPageSize) {
                Problem("the page bitmap in status page " + std::to_string(first + k) + " cannot be read");
                return;
            }
            for (int j = 0; j < kStatusPageSize && k * kStatusPageSize + j < bytes; ++j)
                l_->bitmap[k * kStatusPageSize + j] = uint8_t(~s[j]);
        }
        l_->bitmap_ok = true;
        return;
    }
    if (type == 2 || type == 4) {
        uint8_t s[kStatusPageSize];
        if (ReadStatusPage(bus_, 0, s) != kStatusPageSize) {
            Problem("the page bitmap in status page 0 cannot be read");
            return;
        }
        // The use bits are the upper half of the byte and inverted. 0xEF shifts to 0x0E and
        // inverts to 0x01: only page 0 is in use.
        l_->bitmap[0] = uint8_t(~(s[0] >> 4) & 0x0F);
        l_->bitmap_ok = true;
        return;
    }
    // A bitmap file: one page up to 224 pages, two above.
    int owner = NewOwner("bitmap", OwnerKind::kBitmap, 0);
    std::vector<std::vector<uint8_t>> packets;
    WalkChain(owner, first, &packets, nullptr);
    size_t expected_pages = H() <= kOnePageBitmapLimit ? 1 : 2;
    std::vector<uint8_t> content;
    // Drops each packet's link byte, which is not bitmap data; WalkChain passes on no empty
    // packet, so end() - 1 is valid. A device of 256 pages should come to 32 bytes from two
    // packets.
    for (const std::vector<uint8_t> &p : packets) content.insert(content.end(), p.begin(), p.end() - 1);
    if (packets.size() != expected_pages || int(content.size()) != bytes) {
        Problem("the bitmap file at page " + std::to_string(first) + " does not have the expected layout");
        // An odd layout is reported, but the content is still used when it is long enough for the
        // copy below.
        if (content.size() < size_t(bytes)) return;
    }
    std::memcpy(l_->bitmap, content.data(), size_t(bytes));
    l_->bitmap_ok = true;
}

// The bits of the page bitmap as the library reads them (the bitmap its file
// functions allocate from), so that every count of free pages the tool prints
// is the library's; the walk above still claims the bitmap file's pages and
// reports a damaged bitmap file.
void Walker::TakeLibraryBitmap() {
    Listing listing;
    // On failure the bitmap and bitmap_ok stay as ReadBitmap left them.
    if (OpenDirectory(bus_, std::vector<FsName>(), &listing) != 1) return;
    std::memcpy(l_->bitmap, listing.bitmap, sizeof l_->bitmap);
    l_->bitmap_ok = true;
}

// Compares the two views of each page, the bitmap's and the walk's, so it must run after both are
// complete. A page that is reached but marked free is a problem, since a later write could be
// given it; one that is used but unreached goes to the lost or retired list. Both findings need a
// bitmap that could be read.
void Walker::Account() {
    // An EPROM device can never free a page: what nothing reaches any more
    // (the pages of deleted files, replaced packets) is retired, not lost.
    std::vector<int> &unreached = IsEpromType(l_->memory_type) ? l_->retired : l_->lost;
    for (int p = 0; p < l_->pages; ++p) {
        bool used = PageUsed(*l_, p);
        if (used) ++l_->used_pages; else ++l_->free_pages;
        int owner = l_->owner_of[p];
        if (owner >= 0 && !used && l_->bitmap_ok)
            Problem("page " + std::to_string(p) + " is reached by " + l_->owners[size_t(owner)].path +
                    " but marked free");
        if (owner == kNoOwner && used && l_->bitmap_ok) unreached.push_back(p);
    }
}

void Walker::Run() {
    l_->pages = bus_->Dev().family.data_pages;
    l_->memory_type = bus_->Dev().family.memory_type;
    // The tables in Layout are indexed by page, so the count is cut to their size before anything
    // loops over it.
    if (l_->pages > kMaxPages) l_->pages = kMaxPages;
    for (int p = 0; p < kMaxPages; ++p) {
        l_->owner_of[p] = kNoOwner;
        l_->redirect[p] = -1;
    }
    if (l_->pages <= 0) {
        l_->no_fs_reason = "the device has no memory pages";
        return;
    }
    ReadRedirections();
    uint8_t root[kPacketMax + 1];
    int length = 0;
    if (!ReadRoot(root, &length)) {
        ProgressDone();
        return;
    }
    l_->has_fs = true;
    int root_owner = NewOwner("/", OwnerKind::kRoot, 0);
    // The bitmap file is walked before the directories, so its pages are claimed first, and a file
    // chain that enters it is the one reported.
    ReadBitmap(root);
    // Must follow ReadBitmap, whose result it replaces.
    TakeLibraryBitmap();
    WalkDirectory(root_owner, 0, "/", 0);
    Account();
    ProgressDone();
}

}  // namespace

// The lowest bit comes first: page 10 is bit 2 of byte 1. The page must lie within the bitmap, as
// no range check is made.
bool PageUsed(const Layout &layout, int page) {
    return (layout.bitmap[page / 8] >> (page % 8)) & 1;
}

// Reads the packet of a page, through its replacements if it has been redirected, and returns the
// packet's length or a negative code. hops receives the page asked for and then each replacement,
// the last being the page read last. With page 3 replaced by 9, hops is 3, 9 and redirect[3]
// becomes 9. redirect may be null; otherwise it needs an element for every page.
int16_t ReadPacketFollowing(Bus *bus, int page, uint8_t *data, std::vector<int> *hops, int *redirect) {
    int pages = bus->Dev().family.data_pages;
    if (pages > kMaxPages) pages = kMaxPages;
    hops->assign(1, page);
    int holder = page;
    // A chain of replacements visits each page at most once.
    for (int hop = 0; hop < pages; ++hop) {
        int16_t r = BR_BAD_STRUCTURE;
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            r = VX(VXReadPacket, bus->handle, bus->St(), int16_t(holder), data, int16_t(kPacketMax));
            if (r >= 0 || !Transient(r)) break;
        }
        // Every result except the redirection sign is final, be it a length or an error that
        // outlasted the retries.
        if (r != BR_NO_SPACE) return r;
        // Redirected: the device names the page that replaced this one.
        int target = data[0];
        // A target already visited would send the reads round in a circle.
        for (int seen : *hops)
            if (seen == target) return BR_BAD_STRUCTURE;
        if (target >= pages) return BR_BAD_STRUCTURE;
        if (redirect) redirect[holder] = target;
        holder = target;
        hops->push_back(holder);
    }
    return BR_BAD_STRUCTURE;
}

// Returns the number of pages in a directory's chain or a negative code. Only the pages the chain
// names are counted, not their replacements, and the count is given only when the chain reaches
// its closing 0.
int16_t DirectoryPageCount(Bus *bus, int first_page) {
    int pages = bus->Dev().family.data_pages;
    std::vector<bool> seen(size_t(kMaxPages), false);
    int page = first_page, count = 0;
    // seen has kMaxPages elements, so the page is checked against that as well as against the
    // device's size before it is used as an index.
    while (page >= 0 && page < pages && page < kMaxPages && !seen[size_t(page)]) {
        seen[size_t(page)] = true;
        ++count;
        uint8_t data[kPacketMax + 1];
        std::vector<int> hops;
        int16_t r = ReadPacketFollowing(bus, page, data, &hops, nullptr);
        if (r < 0) return r;
        if (r == 0) return BR_BAD_STRUCTURE;
        int next = data[r - 1];
        if (next == 0) return int16_t(count);
        page = next;
    }
    return BR_BAD_STRUCTURE;  // a chain that loops or leaves the memory
}

bool HasFileSystem(Bus *bus, std::string *reason) {
    Layout layout;
    layout.pages = bus->Dev().family.data_pages;
    if (layout.pages <= 0) {
        *reason = "the device has no memory pages";
        return false;
    }
    uint8_t root[kPacketMax + 1];
    int length = 0;
    // Only the root check of the walker is used, without Run; ReadRoot needs the page count set
    // above for its progress display.
    Walker walker(bus, &layout);
    bool formatted = walker.ReadRoot(root, &length);
    *reason = layout.no_fs_reason;
    return formatted;
}

// Returns the length read or a negative code. out is filled only when the result is exactly
// kStatusPageSize, so callers must compare with that and not merely test for an error.
int16_t ReadStatusPage(Bus *bus, int page, uint8_t out[kStatusPageSize]) {
    uint8_t buffer[kRawPageMax];
    int16_t r = BR_BAD_STRUCTURE;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // The last argument selects status memory; ReadRawPage passes 0 there for data memory.
        r = VX(VXExtendedReadPage, bus->handle, bus->St(), int16_t(page), buffer, 1);
        if (r >= 0 || !Transient(r)) break;
    }
    if (r == kStatusPageSize) std::memcpy(out, buffer, kStatusPageSize);
    return r;
}

// Reads a page as stored, without following redirection. The result can exceed kPageSize when
// extra bytes come with the page, so callers test for less than kPageSize rather than for
// equality.
int16_t ReadRawPage(Bus *bus, int page, RawPage *out) {
    std::memset(out, 0, sizeof *out);
    out->redirect = -1;
    int type = bus->Dev().family.memory_type;
    int16_t r = BR_BAD_STRUCTURE;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (type == 1 || type == 5 || type == 7)
            r = ReadPageDirect(bus, page, type, out);
        else
            r = VX(VXExtendedReadPage, bus->handle, bus->St(), int16_t(page), out->bytes, 0);
        if (r >= 0 || !Transient(r)) break;
    }
    if (r < 0) return r;
    if (r > kRawPageMax) return BR_TOO_LARGE;
    out->length = r > kPageSize ? kPageSize : r;
    out->extra = r > kPageSize ? r - kPageSize : 0;
    // The first extra byte names the replacement page, and 0 means none. If no extra bytes came,
    // the byte is still 0 from the memset above, which also gives -1.
    if (type == 3 || type == 4) out->redirect = out->bytes[kPageSize] ? out->bytes[kPageSize] : -1;
    // Type 2 gets its redirection from status page 0 instead, where an erased 0xFF means none. If
    // that read fails, redirect stays -1 and the page data is still returned.
    if (type == 2 && page + 1 < kStatusPageSize) {
        uint8_t s[kStatusPageSize];
        if (ReadStatusPage(bus, 0, s) == kStatusPageSize && s[page + 1] != 0xFF) out->redirect = uint8_t(~s[page + 1]);
    }
    return r;
}

// Expects a fresh Layout: the walk adds to its counters and lists without clearing them.
void ReadLayout(Bus *bus, Layout *layout) {
    Walker walker(bus, layout);
    walker.Run();
}

}  // namespace brellin_tool
