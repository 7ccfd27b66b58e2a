// A simulated bus with one memory device selected, and the helpers the file
// system tests share: entries and paths, whole-file create/read, packets of
// the device image, and a structure check of the image.
#ifndef BRELLIN_TESTS_FS_FS_BUS_H
#define BRELLIN_TESTS_FS_FS_BUS_H

#include "brellin_format.h"
#include "packet_format.h"
#include "sim_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs_test {

using Bytes = std::vector<uint8_t>;

constexpr int kPageBytes = BRELLIN_PAGE_SIZE;
constexpr int kLogEntriesMax = 512;  // entries of one logged transaction read back

// Family codes by what they are.
constexpr int kNvram16 = 0x06;     // type 1, 16 pages
constexpr int kNvram16b = 0x04;    // type 1, 16 pages
constexpr int kNvram4 = 0x08;      // type 1, 4 pages
constexpr int kNvram64 = 0x0A;     // type 1, 64 pages
constexpr int kNvram256 = 0x0C;    // type 1, 256 pages
constexpr int kCounter16 = 0x1D;   // type 6, 16 pages
constexpr int kEeprom16 = 0x23;    // type 7, 16 pages
constexpr int kLogger16 = 0x21;    // type 8, 16 pages
constexpr int kAuth16 = 0x18;      // type 10, 16 pages
constexpr int kEprom4 = 0x09;      // type 2, 4 pages
constexpr int kEpromStatus16 = 0x13;  // type 3, 16 pages
constexpr int kConverter = 0x20;   // type 9
constexpr int kNoMemory = 0x01;    // type 0

// The packet data of a page of a device image (raw: its 32 bytes), or
// {0xEE, 0xEE, 0xEE} when the page holds no sound packet.
inline Bytes PagePacket(const uint8_t *raw, int page) {
    Bytes data;
    if (!brellin_test::PacketData(raw, page, &data)) return {0xEE, 0xEE, 0xEE};
    return data;
}

inline VXFileEntry Entry(const char *name, int extension) {
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name, 4);
    e.extension = uint8_t(extension);
    return e;
}

inline std::string NameOf(const VXFileEntry &e) { return std::string(reinterpret_cast<const char *>(e.name), 4); }

inline Bytes Pattern(int length, int seed) {
    Bytes b(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) b[size_t(i)] = uint8_t(seed * 31 + i * 7 + (i >> 3));
    return b;
}

class FsBus : public brellin_test::SimBus {
protected:
    int dev = -1;
    int pages = 0;

    // Adds a device of the family, selects it and remembers its page count.
    // Every device gets a serial number of its own: the library's page cache
    // outlives a test's bus and is keyed by the ROM number.
    void Use(int family) {
        static uint64_t next_serial = 0x100000;
        dev = Add(family, ++next_serial);
        Select(dev);
        pages = MxSimMemSize(brellin_test::kSimPortType, port, dev, MXSIM_SPACE_DATA) / kPageBytes;
    }

    Bytes Raw(int page) { return ReadMem(dev, MXSIM_SPACE_DATA, page * kPageBytes, kPageBytes); }
    // The page's packet data as stored (length byte 0-29, CRC checked);
    // a page that holds no sound packet gives {0xEE, 0xEE, 0xEE}.
    Bytes Packet(int page) { return PagePacket(Raw(page).data(), page); }
    // Stores a packet straight into device memory (a device prepared or
    // damaged behind the library's back). The library keeps the pages it
    // read or wrote in its page cache for 8 s, so this is for devices the
    // library has not touched yet.
    void PutPacket(int page, const Bytes &data) {
        WriteMem(dev, MXSIM_SPACE_DATA, page * kPageBytes, brellin_test::PacketPage(data, page));
    }

    // Pages that the scratchpad writes in the simulator's transaction log
    // went to, oldest first (a match of the ROM number, then 0x0F and the
    // two address bytes).
    std::vector<int> WrittenPages() {
        std::vector<int> written;
        int n = MxSimLogTransactions(brellin_test::kSimPortType, port);
        for (int back = n - 1; back >= 0; --back) {
            MxSimLogEntry entries[kLogEntriesMax];
            int count = MxSimLogGet(brellin_test::kSimPortType, port, back, entries, kLogEntriesMax);
            std::vector<uint8_t> wrote;
            for (int i = 0; i < count && i < kLogEntriesMax; ++i)
                if (entries[i].kind == MXSIM_LOG_BYTE) wrote.push_back(entries[i].wrote);
            if (wrote.size() > 11 && wrote[0] == 0x55 && wrote[9] == 0x0F)
                written.push_back((wrote[10] | (wrote[11] << 8)) / kPageBytes);
        }
        return written;
    }

    int16_t Format() { return VXFormat(handle, St()); }

    // Creates and writes a whole file; the write's result (length) or the
    // first failure.
    int16_t Create(const char *name, int extension, const Bytes &data, uint16_t *limit = nullptr) {
        VXFileEntry e = Entry(name, extension);
        uint16_t size = 0;
        int16_t h = VXCreateFile(handle, St(), &size, &e);
        if (limit) *limit = size;
        if (h < 0) return h;
        int16_t r = VXWriteFile(handle, St(), h, data.data(), int16_t(data.size()));
        if (r < 0) VXCloseFile(handle, St(), uint16_t(h));
        return r;
    }
    // Opens, reads and closes; the read's result.
    int16_t Read(const char *name, int extension, Bytes *out, int capacity = 8000) {
        VXFileEntry e = Entry(name, extension);
        int16_t h = VXOpenFile(handle, St(), &e);
        if (h < 0) return h;
        Bytes buffer(size_t(capacity) + 16, 0);
        int16_t r = VXReadFile(handle, St(), h, buffer.data(), int16_t(capacity));
        VXCloseFile(handle, St(), uint16_t(h));
        if (r >= 0 && out) *out = Bytes(buffer.begin(), buffer.begin() + r);
        return r;
    }
    int16_t Delete(const char *name, int extension) {
        VXFileEntry e = Entry(name, extension);
        return VXDeleteFile(handle, St(), &e);
    }
    int16_t MakeDir(const char *name) {
        uint8_t n[4];
        std::memcpy(n, name, 4);
        return VXDirectoryMR(handle, St(), 0, n);
    }
    int16_t RemoveDir(const char *name) {
        uint8_t n[4];
        std::memcpy(n, name, 4);
        return VXDirectoryMR(handle, St(), 1, n);
    }
    // Changes directory: reference '.' or '\', then names of 4 characters.
    int16_t ChDir(char reference, const std::vector<std::string> &names) {
        Bytes path(2 + 4 * names.size() + 4, 0);
        path[0] = uint8_t(names.size());
        path[1] = uint8_t(reference);
        for (size_t k = 0; k < names.size(); ++k) std::memcpy(path.data() + 2 + 4 * k, names[k].data(), 4);
        return VXChangeDirectory(handle, St(), 0, reinterpret_cast<VXDirectoryPath *>(path.data()));
    }
    std::string Pwd() {
        VXDirectoryPath p;
        std::memset(&p, 0, sizeof p);
        EXPECT_EQ(VXChangeDirectory(handle, St(), 1, &p), 1);
        std::string s;
        for (int k = 0; k < p.count && k < BRELLIN_PATH_NAMES; ++k) s += "/" + std::string(reinterpret_cast<char *>(p.names[k]), 4);
        return s.empty() ? "/" : s;
    }
    // Names of the current directory's listing, "NAME.ext" each.
    std::vector<std::string> List() {
        std::vector<std::string> names;
        VXFileEntry e;
        int16_t r = VXFirstFile(handle, St(), &e);
        if (r == 0) return names;
        EXPECT_EQ(r, BR_FILE_LISTED);
        while (r > 0) {
            names.push_back(NameOf(e) + "." + std::to_string(e.extension));
            r = VXNextFile(handle, St(), &e);
            if (names.size() > 300) break;
        }
        EXPECT_EQ(r, 0);
        return names;
    }
};

// What a structure check of a device image finds, decoded from the
// simulator's memory alone (not through the library and its cache).
struct Structure {
    std::string error;                  // empty when sound
    std::map<std::string, Bytes> files; // "/DIR /NAME.ext" -> content
    std::vector<std::string> dirs;      // "/DIR " of every sub-directory
    int lost = 0;                       // marked used, reached by nothing
};

// Walks the image from the root: every chain bounded, every directory page
// of whole records with its control entry, page counts as recorded, no page
// in two chains, every reached page marked used in the bitmap.
// packet(page) gives the page's packet data or {0xEE,0xEE,0xEE}.
Structure CheckStructure(const std::function<Bytes(int)> &packet, int pages);
// The same check of a whole data image of pages pages.
inline Structure CheckImageStructure(const Bytes &image, int pages) {
    return CheckStructure([&](int page) { return PagePacket(image.data() + page * kPageBytes, page); }, pages);
}

}  // namespace fs_test

#endif
