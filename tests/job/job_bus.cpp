/*
 * Takes a copy of a simulated device's data and status memory and decodes it without the library,
 * while thin wrappers drive the library's file functions on the same device. Use adds and selects
 * a device and has to run first, because Device reads through the dev and family it sets. Device
 * returns a snapshot, and CheckStructure walks that from the root directory on page 0, following
 * redirections and collecting files and directories. Tests compare the result with what the
 * wrappers return.
 */
#include "job_bus.h"

namespace job_test {

// ------------------------------------------------------------ the device --

bool Eprom::Used(int page) const {
    // A cleared bit means used: page 10 is bit 2 of byte 0x41. The 4-page types keep these bits in
    // the high half of status byte 0, above the lock bits.
    if (type == 3) return !((status[size_t(0x40 + page / 8)] >> (page % 8)) & 1);
    return !((status[0] >> (4 + page)) & 1);
}

int Eprom::Redirection(int page) const {
    // The target is stored complemented, so an erased 0xFF gives 0, not redirected, and 0xFB gives
    // page 4. Page 0 can therefore never be a target.
    if (type == 3) return uint8_t(~status[size_t(0x100 + page)]);
    return uint8_t(~status[size_t(1 + page)]);
}

bool Eprom::Locked(int page) const {
    if (type == 3) return !((status[size_t(page / 8)] >> (page % 8)) & 1);
    return !((status[0] >> page) & 1);
}

int Eprom::Final(int page) const {
    // A path without a loop visits each page at most once, so running out of hops proves a loop. A
    // target beyond the device also gives -1.
    for (int hops = 0; hops <= pages; ++hops) {
        int next = Redirection(page);
        if (next == 0) return page;
        if (next >= pages) return -1;
        page = next;
    }
    return -1;
}

Bytes Eprom::Packet(int page) const {
    const Bytes bad = {0xEE, 0xEE, 0xEE};
    int f = Final(page);
    if (f < 0) return bad;
    Bytes data;
    // The packet is checked against the number of the page it lies on, f, not the one asked for.
    if (!brellin_test::PacketData(Raw(f), f, &data)) return bad;
    return data;
}

// --------------------------------------------------------- structure check --

namespace {

// Fail keeps the first error and returns false, so callers can report and stop in one statement.
// Members are initialized by position in CheckStructure, so their order matters.
struct Walker {
    const Eprom &e;
    Structure out;
    std::vector<int> reached;

    bool Fail(const std::string &what) {
        if (out.error.empty()) out.error = what;
        return false;
    }
    static bool Bad(const Bytes &p) { return p.size() == 3 && p[0] == 0xEE && p[1] == 0xEE && p[2] == 0xEE; }

    // A page of a chain, and the page it is redirected to, reached once and
    // in use.
    bool Claim(int page, const std::string &what) {
        std::string at = what + ": page " + std::to_string(page);
        if (page < 0 || page >= e.pages) return Fail(at + " beyond the device");
        int f = e.Final(page);
        if (f < 0) return Fail(at + " redirected in a loop");
        // Both ends of a redirection are claimed: once page 0 redirected to 4 is reached, a chain
        // that names page 4 directly fails.
        if (reached[size_t(page)] || (f != page && reached[size_t(f)])) return Fail(at + " reached twice");
        if (!e.Used(page) || !e.Used(f)) return Fail(at + " reached but not marked used");
        reached[size_t(page)] = 1;
        reached[size_t(f)] = 1;
        return true;
    }

    // The last byte of each packet is the next page, 0 at the end, so it is left out of the
    // content. An 8-byte packet ending in 0 is a one-page chain with 7 content bytes. count is set
    // only on success.
    bool Chain(int start, const std::string &what, int *count, Bytes *content) {
        int page = start;
        for (int n = 1; n <= e.pages; ++n) {
            if (!Claim(page, what)) return false;
            Bytes p = e.Packet(page);
            if (Bad(p) || p.empty()) return Fail(what + ": page " + std::to_string(page) + " holds no sound packet");
            if (content) content->insert(content->end(), p.begin(), p.end() - 1);
            if (p.back() == 0) {
                *count = n;
                return true;
            }
            page = p.back();
        }
        return Fail(what + ": endless chain");
    }

    bool RawChain(int start, const std::string &what, Bytes *content) {
        int page = start;
        for (int n = 1; n <= e.pages; ++n) {
            if (!Claim(page, what)) return false;
            // Bytes 1 to 28 are data and byte 29 is the next page, stored uncomplemented, with
            // 0xFF ending the chain. Whole pages are collected, so 10 bytes written come back as
            // 28, filled up with 0xFF.
            const uint8_t *raw = e.Raw(e.Final(page));
            if (raw[0] != 0xFF || raw[30] != 0xFF || raw[31] != 0xFF) return Fail(what + ": raw page " + std::to_string(page) + " programmed as a packet");
            content->insert(content->end(), raw + 1, raw + 29);
            if (raw[29] == 0xFF) return true;
            page = raw[29];
            if (page == 0) return Fail(what + ": raw chain names page 0");
        }
        return Fail(what + ": endless raw chain");
    }

    bool Directory(int first, const std::string &path, int depth) {
        // The root has depth 0, so eleven levels of sub-directories pass.
        if (depth > 11) return Fail("directories too deep");
        int count = 0;
        Bytes content;
        if (!Chain(first, "directory " + path, &count, &content)) return false;
        if (content.size() < 7 || content[0] != 0xAA || content[1] != 0x00) return Fail("directory " + path + ": no control entry");
        if (content.size() % 7 != 0) return Fail("directory " + path + ": partial record");
        // Record 0 is the control entry. The others hold the name in bytes 0 to 3, the extension
        // in 4, the first page in 5 and the page count in 6.
        for (size_t o = 7; o + 7 <= content.size(); o += 7) {
            const uint8_t *d = content.data() + o;
            std::string name(reinterpret_cast<const char *>(d), 4);
            // Without the mask, an entry with the top bit set would be listed under another
            // extension.
            int extension = d[4] & 0x7F;
            if (extension == 127) {
                std::string sub = path + name + "/";
                out.dirs.push_back(sub);
                if (!Directory(d[5], sub, depth + 1)) return false;
                continue;
            }
            std::string file = path + name + "." + std::to_string(extension);
            Bytes data;
            // Extension 100 with a nonzero page count is read as an ordinary packet chain.
            if (extension == 100 && d[6] == 0) {
                if (!RawChain(d[5], file, &data)) return false;
            } else {
                int pages = 0;
                if (!Chain(d[5], file, &pages, &data)) return false;
                if (pages != d[6]) return Fail(file + ": " + std::to_string(pages) + " pages, entry says " + std::to_string(d[6]));
            }
            out.files[file] = data;
        }
        return true;
    }
};

}  // namespace

Structure CheckStructure(const Eprom &e) {
    Walker w{e, Structure(), std::vector<int>(size_t(e.pages), 0)};
    // The result can be ignored because a failure is already in out.error; files found before it
    // stay listed.
    w.Directory(0, "/", 0);
    return w.out;
}

// --------------------------------------------------------------- fixture --

void JobBus::Use(int family_code) {
    // A serial number of its own for every device: the library's page cache
    // outlives a test's bus and is keyed by the ROM number.
    static uint64_t next_serial = 0x700000;
    family = family_code;
    // A second call leaves the earlier device on the bus, but family then describes the newest
    // one.
    dev = Add(family_code, ++next_serial);
    Select(dev);
}

Eprom JobBus::Device() {
    Eprom e;
    bool three = family == kEpromType3 || family == kEpromType3Small || family == kEpromType3Large;
    e.type = three ? 3 : family == kEpromType2 ? 2 : family == kEpromType4 ? 4 : 0;
    int data = MxSimMemSize(kSim, port, dev, MXSIM_SPACE_DATA);
    int status = MxSimMemSize(kSim, port, dev, MXSIM_SPACE_STATUS);
    e.pages = data / kPageBytes;
    e.data = ReadMem(dev, MXSIM_SPACE_DATA, 0, data);
    e.status = ReadMem(dev, MXSIM_SPACE_STATUS, 0, status);
    return e;
}

void JobBus::MarkUsedOnDevice(const std::vector<int> &pages) {
    // Starting from the present status keeps other bits as they are. For page 0, an erased byte
    // goes from 0xFF to 0xFE on type 3 and to 0xEF on the 4-page types.
    Eprom e = Device();
    for (int p : pages) {
        if (e.type == 3) e.status[size_t(0x40 + p / 8)] &= uint8_t(~(1 << (p % 8)));
        else e.status[0] &= uint8_t(~(1 << (4 + p)));
    }
    WriteMem(dev, MXSIM_SPACE_STATUS, 0, e.status);
}

void JobBus::PutJobPacket(int page, const Bytes &data) {
    // The record is a flag byte, a length byte and the data, which must fit in the rest of the
    // record.
    uint8_t *r = JobRecord(page);
    r[0] = 1;
    r[1] = uint8_t(data.size());
    std::memcpy(r + 2, data.data(), data.size());
}

int16_t JobBus::Create(const char *name, int extension, const Bytes &data) {
    VXFileEntry e = Entry(name, extension);
    uint16_t size = 0;
    int16_t h = VXCreateFile(handle, St(), &size, &e);
    if (h < 0) return h;
    int16_t r = VXWriteFile(handle, St(), h, data.data(), int16_t(data.size()));
    // Only a failed write is followed by a close here, unlike in CreateAdd, which closes either
    // way.
    if (r < 0) VXCloseFile(handle, St(), uint16_t(h));
    return r;
}

int16_t JobBus::Read(const char *name, int extension, Bytes *out) {
    VXFileEntry e = Entry(name, extension);
    int16_t h = VXOpenFile(handle, St(), &e);
    if (h < 0) return h;
    // The size must stay within int16_t, as it is passed as one. On failure out is left untouched.
    Bytes buffer(8000, 0);
    int16_t r = VXReadFile(handle, St(), h, buffer.data(), int16_t(buffer.size()));
    VXCloseFile(handle, St(), uint16_t(h));
    if (r >= 0 && out) *out = Bytes(buffer.begin(), buffer.begin() + r);
    return r;
}

int16_t JobBus::ChDir(const std::vector<std::string> &names) {
    // A count, a backslash, four bytes per name and four zero bytes: one name takes 10 bytes. An
    // empty list gives count 0, which the tests use to return to the root.
    Bytes path(2 + 4 * names.size() + 4, 0);
    path[0] = uint8_t(names.size());
    path[1] = '\\';
    for (size_t k = 0; k < names.size(); ++k) std::memcpy(path.data() + 2 + 4 * k, names[k].data(), 4);
    return VXChangeDirectory(handle, St(), 0, reinterpret_cast<VXDirectoryPath *>(path.data()));
}

int16_t JobBus::CreateAdd(const char *name, uint16_t operation, uint16_t offset, const Bytes &data) {
    VXFileEntry e = Entry(name, 100);
    uint16_t size = 0;
    int16_t h = VXCreateFile(handle, St(), &size, &e);
    if (h < 0) return h;
    int16_t r = VXWriteAddFile(handle, St(), h, operation, offset, const_cast<uint8_t *>(data.data()),
                               int16_t(data.size()));
    VXCloseFile(handle, St(), uint16_t(h));
    return r;
}

// Unlike CreateAdd this opens an existing file, so a missing one returns the open's error and
// nothing is written.
int16_t JobBus::Append(const char *name, uint16_t operation, uint16_t offset, const Bytes &data) {
    VXFileEntry e = Entry(name, 100);
    int16_t h = VXOpenFile(handle, St(), &e);
    if (h < 0) return h;
    int16_t r = VXWriteAddFile(handle, St(), h, operation, offset, const_cast<uint8_t *>(data.data()),
                               int16_t(data.size()));
    VXCloseFile(handle, St(), uint16_t(h));
    return r;
}

}  // namespace job_test
