// A read-only picture of one device's memory: which file, directory or
// bitmap owns each page, the page bitmap, redirections, lost pages and every
// inconsistency met on the way. Built from page reads of the public
// interface; everything read from the device is checked before it is used,
// so a damaged device gives a report, never a wrong access or an endless walk.
#ifndef BRELLIN_TOOL_LAYOUT_H
#define BRELLIN_TOOL_LAYOUT_H

#include "tool.h"

namespace brellin_tool {

constexpr int kRawPageMax = 40;  // 32 page bytes and up to 8 bytes the device adds
constexpr int kStatusPageSize = BRELLIN_STATUS_PAGE_SIZE;
constexpr int kNoOwner = -1;
constexpr int kTwoOwners = -2;

// One page as the device holds it, without packet decoding.
struct RawPage {
    int length;                  // page bytes read (32, or 8 for register pages)
    int extra;                   // bytes the device adds after them (8 for types 6/10)
    int redirect;                // replacement page of an EPROM page, -1 when none or not known
    uint8_t bytes[kRawPageMax];
};

int16_t ReadRawPage(Bus *bus, int page, RawPage *out);
int16_t ReadStatusPage(Bus *bus, int page, uint8_t out[kStatusPageSize]);

enum class OwnerKind { kRoot, kDirectory, kFile, kBitmap };

struct Owner {
    std::string path;       // "/", "DATA", "DATA/LOG.100", "bitmap"
    OwnerKind kind;
    int entry_pages;        // page count of the directory entry
    std::vector<int> pages; // in chain order
    char symbol;
};

struct Layout {
    int pages = 0;          // highest page + 1
    int memory_type = 0;
    bool has_fs = false;
    std::string no_fs_reason;
    bool bitmap_ok = false;
    uint8_t bitmap[32] = {0};
    std::vector<Owner> owners;
    int owner_of[kMaxPages];
    int redirect[kMaxPages];    // target page, -1 when not redirected
    std::vector<std::string> problems;
    std::vector<int> lost;      // marked used, reached by nothing (a sign of an interrupted change)
    std::vector<int> retired;   // EPROM: programmed pages nothing reaches any more, never free again
    int used_pages = 0;
    int free_pages = 0;
};

// Reads the structure of the selected device.
void ReadLayout(Bus *bus, Layout *layout);
bool PageUsed(const Layout &layout, int page);
// Reads the packet of a page, following redirections of EPROM pages: hops
// receives every page passed (the page itself first), redirect (when given,
// kMaxPages entries) each redirection met.
int16_t ReadPacketFollowing(Bus *bus, int page, uint8_t *data, std::vector<int> *hops, int *redirect);
// The number of pages of the directory whose first page is given, or a code.
int16_t DirectoryPageCount(Bus *bus, int first_page);
// True when page 0 holds a root directory; reason says why not.
bool HasFileSystem(Bus *bus, std::string *reason);

}  // namespace brellin_tool

#endif
