// The fuzz targets' model of a device: an independent reading of the memory
// the simulator holds (data and status memory), by the rules the library
// documents for packets, redirections, directories, files and the page
// bitmap. The targets compare what the library reports with what the model
// reads out of the same bytes.
//
// The model never talks to the bus and never calls the library; it is
// plain code over two byte arrays, so what it says does not depend on the
// library's cache, job or retries.
#ifndef BRELLIN_FUZZ_MODEL_H
#define BRELLIN_FUZZ_MODEL_H

#include "brellin_format.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

constexpr int kPageBytes = BRELLIN_PAGE_SIZE;
constexpr int kStatusPageBytes = BRELLIN_STATUS_PAGE_SIZE;
constexpr int kPacketMax = BRELLIN_PACKET_MAX;           // a file-system page's packet
constexpr int kContentPerPage = BRELLIN_CHAIN_CONTENT;   // content bytes of a chain page
constexpr int kRecordSize = 7;          // directory record
constexpr int kMaxDepth = 10;           // directory levels below the root
constexpr int kExtSubdirectory = 127;
constexpr int kExtAddOnly = 100;
constexpr int kExtLastPages6 = 101;
constexpr int kExtLastPages10 = 102;

// What a family is, as far as its memory goes.
struct FamilyFacts {
    uint8_t code;
    int memory_type;     // 1-10
    int highest_page;    // H
    int bitmap_page;     // F (type 3: first status page of the bitmap)
    int status_pages;    // 8-byte status pages (EPROM kinds), else 0
};
// The families with memory that the targets put on the bus.
const std::vector<FamilyFacts> &MemoryFamilies();
const FamilyFacts *FamilyByCode(uint8_t code);

inline bool IsEprom(int type) { return type == 2 || type == 3 || type == 4; }
inline bool IsRewritable(int type) {
    return type == 1 || type == 5 || type == 6 || type == 7 || type == 8 || type == 10;
}

// A directory record as the listing reports it.
struct Record {
    uint8_t name[4];
    uint8_t extension;   // bits 0-6
    uint8_t attribute;   // 0, 1 (read-only file), 2 (flagged directory)
    uint8_t start_page;
    uint8_t page_count;
};

// The model's reading of the file tree: every directory reached from the
// root (at most kMaxDepth levels down) and every file in it.
struct Tree {
    bool sound = false;       // see Model::ReadTree
    std::string error;        // why not, when not
    std::map<std::string, Bytes> files;  // "/DIR /NAME.ext" -> content
    std::vector<std::string> dirs;       // "/DIR /" of every sub-directory
    bool operator==(const Tree &o) const { return files == o.files && dirs == o.dirs; }
};

class Model {
public:
    // counters: types 6 and 10, 4 bytes a page (little-endian), else empty.
    Model(const FamilyFacts &family, Bytes data, Bytes status, Bytes counters = {})
        : f_(family), data_(std::move(data)), status_(std::move(status)), counters_(std::move(counters)) {}

    const FamilyFacts &family() const { return f_; }
    const Bytes &data() const { return data_; }
    const Bytes &status() const { return status_; }

    // The page a read of page ends on, following redirections as the page
    // layer does (at most 256); -1 for a page beyond the device or a longer
    // chain of redirections.
    int FinalPage(int page) const;
    // The packet of data page page as the page layer's read delivers it:
    // redirections followed, at most 29 bytes. False when no sound packet.
    bool PagePacket(int page, Bytes *out) const;
    // The packet that VXReadPacket reads at page (no redirection followed;
    // a redirected page is a failure), up to max_length bytes.
    bool RawPacket(int page, int max_length, Bytes *out) const;
    // The bytes VXExtendedReadPage delivers for page and selector, and
    // the count it returns; false when it must fail.
    bool ExtendedPage(int page, int selector, Bytes *out) const;

    // Content of the chain from start as the file read delivers it.
    bool ChainContent(int start, Bytes *out) const;
    // Content of an add-only file not yet closed off.
    bool AddOnlyContent(int start, Bytes *out) const;
    // Content of the file of a directory record.
    bool FileContent(const Record &r, Bytes *out) const;

    // The records of the directory from first_page in listing order; false
    // when the listing must fail before its end.
    bool ListDirectory(int first_page, std::vector<Record> *out) const;
    // The first record of name (upper case) and extension, as opening it
    // finds it: 1 found, 0 not there, -1 the directory cannot be searched.
    int FindEntry(int first_page, const uint8_t *name, int extension, Record *out) const;

    // The page bitmap as the device keeps it (no program job); false when
    // it cannot be read.
    bool Bitmap(uint8_t out[32]) const;
    // The pages of the bitmap file (none when the bitmap lives elsewhere).
    std::vector<int> BitmapFilePages() const;
    bool PageUsed(const uint8_t *bitmap, int page) const { return (bitmap[page / 8] >> (page % 8)) & 1; }

    // The whole tree. It is sound when: the bitmap reads; every directory
    // reached is a chain of whole records with its control entry first and
    // no empty further page; every chain ends within the device and every
    // page of it holds a sound packet; no page is reached twice (nor its
    // redirection target); and every page reached is marked used. A sound
    // tree is what the library's own operations keep.
    Tree ReadTree() const;

private:
    const uint8_t *Raw(int page) const { return data_.data() + page * kPageBytes; }
    int Redirection(int page) const;   // the page it is redirected to, -1 = none
    bool PacketAt(int page, int max_length, bool check_redirection, Bytes *out) const;

    FamilyFacts f_;
    Bytes data_;
    Bytes status_;
    Bytes counters_;
};

// CRC-16 of the packets (reflected 0xA001), from crc over length bytes.
uint16_t Crc16(const uint8_t *data, int length, uint16_t crc);
// CRC-8 of ROM numbers and type-2 devices (reflected 0x8C).
uint8_t Crc8(const uint8_t *data, int length, uint8_t crc);

// A directory record's "NAME.ext" as the tree names it.
std::string RecordName(const Record &r);

}  // namespace fuzz

#endif
