// devices, info, dump, map and check: what is on the bus and in a device's
// memory, read without changing anything, as text or (--json) as data with
// one key name per fact across the verbs.
#include "device_fs.h"
#include "layout.h"
#include "trace.h"
#include "verbs.h"

#include <cstdlib>
#include <cstring>

namespace brellin_tool {

namespace {

constexpr int kBytesPerDumpLine = 16;
constexpr int kMapColumns = 16;
// The message for a bad count in VerbDump spells this limit out as 256, so the two belong
// together.
constexpr int kMaxDumpPages = kMaxPages;


const char *kReset = "\x1b[0m";

// Terminal colour sequences: bold blue for the root, blue for other directories, yellow for the
// page bitmap and green for files. Text coloured with one must be followed by kReset, or the
// colour runs on.
const char *OwnerColour(OwnerKind kind) {
    switch (kind) {
    case OwnerKind::kRoot: return "\x1b[1;34m";
    case OwnerKind::kDirectory: return "\x1b[34m";
    case OwnerKind::kBitmap: return "\x1b[33m";
    default: return "\x1b[32m";
    }
}

bool ParsePageNumber(const std::string &text, int limit, int *value) {
    // At most six characters keep the number far below the range of long, so strtol cannot
    // overflow.
    if (text.empty() || text.size() > 6) return false;
    char *end = nullptr;
    // Base 0 takes the notation from the prefix: "16" and "0x10" are both page 16, while "010" is
    // page 8.
    long v = std::strtol(text.c_str(), &end, 0);
    // Text left over after the number, as in "5x", is refused. *value is written on success alone,
    // so a caller's default survives a failure.
    if (!end || *end != 0 || v < 0 || v > limit) return false;
    *value = int(v);
    return true;
}

std::string Hex(const uint8_t *bytes, int count) {
    std::string text;
    // Room for the longest piece: a space, two hex digits and the terminating zero.
    char buf[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        text += buf;
    }
    return text;
}

// The packet that begins a page: its length, data and CRC (seeded with the page number).
void PrintPacket(int page, const RawPage &raw) {
    const uint8_t *b = raw.bytes;
    bool blank = true;
    // A page counts as blank when all its bytes are FF. This is tested first, because FF as a
    // length byte would otherwise be reported as a packet that does not fit.
    for (int i = 0; i < raw.length; ++i) blank = blank && b[i] == 0xFF;
    if (blank) {
        std::printf("  packet: none (blank page)\n");
        return;
    }
    int length = b[0];
    // Besides its data a packet needs 3 bytes: the length in front and two CRC bytes behind. The
    // test also keeps the reads of b[length + 1] and b[length + 2] inside the page.
    if (length + 3 > kPageSize) {
        std::printf("  packet: length %d does not fit in one page\n", length);
        return;
    }
    // The CRC covers the length byte and the data, hence length + 1 bytes, and starts from the
    // page number, so a packet copied to a different page does not check there.
    int32_t crc = VX(VXCRC, int16_t(length + 1), b, uint16_t(page), int16_t(1));
    // The page holds the complement of the CRC, low byte first: a CRC of 1234 is stored as EDCB,
    // in the bytes CB ED.
    unsigned expected = unsigned(~crc) & 0xFFFF;
    unsigned stored = unsigned(b[length + 1]) | (unsigned(b[length + 2]) << 8);
    std::printf("  packet: length %d, data %s, CRC %s", length, length ? Hex(b + 1, length).c_str() : "(none)",
                expected == stored ? "good" : "bad");
    if (expected != stored) std::printf(" (stored %04X, expected %04X)", stored, expected);
    std::printf("\n");
}

void PrintDeviceJson(const Bus &bus, int index, bool last) {
    const DeviceInfo &d = bus.devices[size_t(index)];
    // The family facts are used only when the lookup succeeded; otherwise fixed values (type 0, 0
    // pages, "unknown family") are printed, so every device has the same keys.
    bool known = d.family_status == 1;
    std::printf("  {\"position\": %d, \"rom\": \"%s\", \"family\": \"%02X\", \"description\": %s, "
                "\"memory_type\": %d, \"memory\": %s, \"pages\": %d, \"page_length\": %d, \"overdrive\": %s}%s\n",
                index + 1, RomText(d.rom).c_str(), d.rom[0],
                JsonString(known ? d.family.description : "unknown family").c_str(), known ? d.family.memory_type : 0,
                JsonString(MemoryTypeName(known ? d.family.memory_type : 0)).c_str(), known ? d.family.data_pages : 0,
                known ? d.family.page_length : 0, known && d.family.overdrive ? "true" : "false", last ? "" : ",");
}

// Pages 3 and 7 give "3 7"; JsonPages gives "[3, 7]" for the same list and "[]" for an empty one.
std::string PageList(const std::vector<int> &pages) {
    std::string text;
    for (int p : pages) text += (text.empty() ? "" : " ") + std::to_string(p);
    return text;
}

std::string JsonPages(const std::vector<int> &pages) {
    std::string text;
    for (int p : pages) text += (text.empty() ? "" : ", ") + std::to_string(p);
    return "[" + text + "]";
}

std::string JsonTexts(const std::vector<std::string> &texts) {
    std::string text;
    for (const std::string &t : texts) text += (text.empty() ? "" : ", ") + JsonString(t);
    return "[" + text + "]";
}

// The facts of a walked structure that info, map and check share.
std::string JsonPageFacts(const Layout &l) {
    // Gives the key and value pairs without braces or a leading comma, so each caller can set them
    // into an object of its own. A key added here appears in info, map and check alike.
    return "\"used_pages\": " + std::to_string(l.used_pages) + ", \"free_pages\": " + std::to_string(l.free_pages) +
           ", \"lost_pages\": " + JsonPages(l.lost) + ", \"retired_pages\": " + JsonPages(l.retired) +
           ", \"problems\": " + JsonTexts(l.problems);
}

// "6 used, 10 free, 0 lost" (EPROM devices: "2 retired" besides).
std::string PageCounts(const Layout &l) {
    std::string text = std::to_string(l.used_pages) + " used, " + std::to_string(l.free_pages) + " free, " +
                       std::to_string(l.lost.size()) + " lost";
    if (IsEpromType(l.memory_type)) text += ", " + std::to_string(l.retired.size()) + " retired";
    return text;
}

bool IsRetired(const Layout &l, int p) {
    for (int r : l.retired)
        if (r == p) return true;
    return false;
}

char CellSymbol(const Layout &l, int p) {
    // The order of the tests decides which mark wins. A page in two chains shows '!' even when it
    // is redirected, and an owned page that is redirected shows '>' in place of its owner's
    // symbol.
    int owner = l.owner_of[p];
    if (owner == kTwoOwners) return '!';
    if (l.redirect[p] >= 0 && owner != kNoOwner) return '>';
    if (owner >= 0) return l.owners[size_t(owner)].symbol;
    // For pages without an owner the bitmap has to tell free from used. When it could not be read
    // the cell stays blank, as neither '.' nor '?' could be justified.
    if (!l.bitmap_ok) return ' ';
    if (!PageUsed(l, p)) return '.';
    // Used according to the bitmap but reached by nothing: 'x' if the layout lists the page as
    // retired, '?' if it is lost.
    return IsRetired(l, p) ? 'x' : '?';
}

const char *OwnerKindName(OwnerKind kind) {
    switch (kind) {
    case OwnerKind::kRoot: return "root directory";
    case OwnerKind::kDirectory: return "directory";
    case OwnerKind::kBitmap: return "page bitmap";
    default: return "file";
    }
}

// The room for a new file in the root, from the library's listing.
bool RootRoom(Bus *bus, Room *room) {
    Listing listing;
    // An empty path is the root directory. A failure of either call is returned as false without a
    // message, so info can leave out the free space and print the rest.
    std::vector<FsName> root;
    return OpenDirectory(bus, root, &listing) == 1 && FindRoom(bus, root, listing, room) == 1;
}

// A device's memory walked for map and check; false (reported) when it has no file system.
bool WalkDevice(Bus *bus, Layout *l) {
    const DeviceInfo &d = bus->Dev();
    // Tested before ReadLayout, so that a device without file memory is not walked and gets a
    // message of its own instead of the advice to format it.
    if (!IsMemoryDevice(d)) {
        ReportError("the device " + RomText(d.rom) + " has no file memory");
        return false;
    }
    ReadLayout(bus, l);
    if (l->has_fs) return true;
    ReportError("device is not formatted (" + l->no_fs_reason + "); run: " + FormatCommand(*bus));
    return false;
}

}  // namespace

int VerbDevices(Bus *bus, const Options &options) {
    // An empty bus is an answer, not a failure: exit status 0 either way.
    if (options.json) {
        std::printf("[\n");
        // The last argument suppresses the comma after the final object. An empty bus prints "["
        // and "]", which is still a valid JSON array.
        for (size_t i = 0; i < bus->devices.size(); ++i) PrintDeviceJson(*bus, int(i), i + 1 == bus->devices.size());
        std::printf("]\n");
        return kExitOk;
    }
    if (bus->devices.empty()) {
        ReportError("no device on port " + PortText(*bus));
        return kExitOk;
    }
    std::printf(" #  ROM               FAM  MEMORY                           PAGES  LENGTH  OVERDRIVE  DESCRIPTION\n");
    for (size_t i = 0; i < bus->devices.size(); ++i) {
        const DeviceInfo &d = bus->devices[i];
        bool known = d.family_status == 1;
        std::printf("%2d  %s  %02X   %-31s  %5d  %6d  %-9s  %s\n", int(i + 1), RomText(d.rom).c_str(), d.rom[0],
                    MemoryTypeName(known ? d.family.memory_type : 0), known ? d.family.data_pages : 0,
                    known ? d.family.page_length : 0, known && d.family.overdrive ? "yes" : "no",
                    known ? d.family.description : "unknown family");
    }
    return kExitOk;
}

int VerbInfo(Bus *bus, const Options &options) {
    const DeviceInfo &d = bus->Dev();
    Layout l;
    bool memory = IsMemoryDevice(d);
    // Without file memory the layout stays as constructed; the code below relies on has_fs being
    // false then, and so does not ask for the room either.
    if (memory) ReadLayout(bus, &l);
    Room room;
    bool room_known = l.has_fs && RootRoom(bus, &room);
    if (options.json) {
        std::printf("{\"rom\": \"%s\", \"position\": %d, \"port\": \"%s\", \"family\": \"%02X\", \"description\": %s, "
                    "\"memory_type\": %d, \"memory\": %s, \"pages\": %d, \"page_length\": %d, "
                    "\"status_pages\": %d, \"overdrive\": %s, \"file_system\": %s",
                    RomText(d.rom).c_str(), bus->selected + 1, PortText(*bus).c_str(), d.rom[0],
                    JsonString(d.family.description).c_str(), d.family.memory_type,
                    JsonString(MemoryTypeName(d.family.memory_type)).c_str(), d.family.data_pages,
                    d.family.page_length, d.family.status_pages, d.family.overdrive ? "true" : "false",
                    l.has_fs ? "true" : "false");
        // This key and the page facts after it are left out when they could not be found, so a
        // reader of the JSON must expect them to be missing.
        if (room_known) std::printf(", \"free_bytes\": %d", room.Bytes());
        if (l.has_fs && l.bitmap_ok) std::printf(", %s", JsonPageFacts(l).c_str());
        std::printf("}\n");
        return kExitOk;
    }
    std::printf("device       %s (position %d on port %s)\n", RomText(d.rom).c_str(), bus->selected + 1,
                PortText(*bus).c_str());
    std::printf("family       %02X  %s\n", d.rom[0], d.family_status == 1 ? d.family.description : "unknown family");
    std::printf("memory       %s (type %d), %d pages of %d bytes, %d status pages\n",
                MemoryTypeName(d.family.memory_type), d.family.memory_type, d.family.data_pages, d.family.page_length,
                d.family.status_pages);
    std::printf("overdrive    %s\n", d.family.overdrive ? "yes" : "no");
    if (!memory) {
        std::printf("file system  none (the device has no file memory)\n");
        return kExitOk;
    }
    if (!l.has_fs) {
        std::printf("file system  none (%s; %s makes one)\n", l.no_fs_reason.c_str(), FormatCommand(*bus).c_str());
        return kExitOk;
    }
    std::printf("file system  yes\n");
    // The used, free and lost counts all rest on the bitmap, so the text stops here with the
    // status for a partial answer.
    if (!l.bitmap_ok) {
        std::printf("page bitmap  unreadable\n");
        return kExitPartial;
    }
    if (room_known)
        std::printf("free         %d bytes for a new file in / (%d free page%s)\n", room.Bytes(), room.free_pages,
                    room.free_pages == 1 ? "" : "s");
    std::printf("pages        %s\n", PageCounts(l).c_str());
    if (!l.problems.empty())
        std::printf("problems     %d inconsistencies (see brellin check)\n", int(l.problems.size()));
    return kExitOk;
}

int VerbDump(Bus *bus, const Options &options) {
    const DeviceInfo &d = bus->Dev();
    if (options.args.empty() || options.args.size() > 2) return UsageError("dump", "dump needs PAGE [COUNT]");
    int pages = d.family.data_pages;
    // The page check below passes pages - 1 as the highest page, so there must be at least one
    // page by then.
    if (d.family.memory_type == 0 || pages <= 0) return ReportError("the device " + RomText(d.rom) + " has no memory");
    int first = 0, count = 1;
    if (!ParsePageNumber(options.args[0], pages - 1, &first))
        return ReportError("bad page \"" + options.args[0] + "\": the device has pages 0 to " +
                           std::to_string(pages - 1));
    if (options.args.size() == 2 && (!ParsePageNumber(options.args[1], kMaxDumpPages, &count) || count < 1))
        return ReportError("bad count \"" + options.args[1] + "\": give a number of pages from 1 to 256");
    // A count past the end is cut, not refused: on a device of 16 pages, first 14 and count 5
    // print pages 14 and 15.
    if (first + count > pages) count = pages - first;
    int failed = 0;
    for (int p = first; p < first + count; ++p) {
        RawPage raw;
        int16_t r = ReadRawPage(bus, p, &raw);
        if (count > kMapColumns) Progress("reading page", p - first + 1, count);
        // A page that cannot be read is reported and counted, and the dump goes on with the next
        // one.
        if (r < 0) {
            ProgressDone();
            ReportStatus(r, "page " + std::to_string(p));
            ++failed;
            continue;
        }
        ProgressDone();
        // The address is the page number times the page length: page 3 with 32-byte pages begins
        // at 0x0060.
        std::printf("page %d (address 0x%04X):\n", p, p * raw.length);
        for (int o = 0; o < raw.length; o += kBytesPerDumpLine) {
            // The last line is shorter when the page length is not a multiple of 16.
            int n = raw.length - o < kBytesPerDumpLine ? raw.length - o : kBytesPerDumpLine;
            std::printf("  %02X: %s\n", o, Hex(raw.bytes + o, n).c_str());
        }
        // The extra bytes lie in the same buffer, directly behind the page's own data.
        if (raw.extra > 0) std::printf("  extra: %s\n", Hex(raw.bytes + raw.length, raw.extra).c_str());
        if (raw.redirect >= 0) std::printf("  redirected to page %d\n", raw.redirect);
        // PrintPacket measures a packet against kPageSize, so pages of another length are shown as
        // bytes alone.
        if (raw.length == kPageSize) PrintPacket(p, raw);
    }
    if (failed == 0) return kExitOk;
    // count is at least 1 here, so equality means that not one page could be read; with some pages
    // printed the result is partial.
    return failed == count ? kExitFailure : kExitPartial;
}

namespace {

void PrintMapJson(const Bus &bus, const Layout &l) {
    std::string cells;
    // One character for each page, so the position in the string is the page number.
    for (int p = 0; p < l.pages; ++p) cells += CellSymbol(l, p);
    std::printf("{\"rom\": \"%s\", \"pages\": %d, \"page_length\": %d, \"cells\": %s, \"owners\": [",
                RomText(bus.Dev().rom).c_str(), l.pages, bus.Dev().family.page_length, JsonString(cells).c_str());
    for (size_t i = 0; i < l.owners.size(); ++i) {
        const Owner &o = l.owners[i];
        std::printf("%s\n  {\"symbol\": \"%c\", \"path\": %s, \"type\": %s, \"chain\": %s}", i ? "," : "", o.symbol,
                    JsonString(o.path).c_str(), JsonString(OwnerKindName(o.kind)).c_str(), JsonPages(o.pages).c_str());
    }
    std::string redirections;
    // Lists every redirected page, including one without an owner, which has no '>' in the cells.
    for (int p = 0; p < l.pages; ++p)
        if (l.redirect[p] >= 0)
            redirections += (redirections.empty() ? "" : ", ") + std::string("{\"page\": ") + std::to_string(p) +
                            ", \"to\": " + std::to_string(l.redirect[p]) + "}";
    std::printf("\n], \"redirections\": [%s], %s}\n", redirections.c_str(), JsonPageFacts(l).c_str());
}

}  // namespace

int VerbMap(Bus *bus, const Options &options) {
    const DeviceInfo &d = bus->Dev();
    Layout l;
    if (!WalkDevice(bus, &l)) return kExitFailure;
    if (options.json) {
        PrintMapJson(*bus, l);
        return kExitOk;
    }
    // Colours go to a terminal only; output sent to a file or a pipe carries no escape sequences.
    bool colour = StdoutIsTerminal();
    if (colour) EnableColour();
    std::printf("memory of %s: %d pages of %d bytes\n", RomText(d.rom).c_str(), l.pages, d.family.page_length);
    std::printf("     ");
    // The column heads are single hex digits, 0 to F, and the row labels are decimal page numbers:
    // page 35 stands in row 32 under column 3.
    for (int c = 0; c < kMapColumns && c < l.pages; ++c) std::printf(" %X", c);
    std::printf("\n");
    for (int row = 0; row < l.pages; row += kMapColumns) {
        std::printf("%4d ", row);
        for (int p = row; p < row + kMapColumns && p < l.pages; ++p) {
            char symbol = CellSymbol(l, p);
            const char *start = "";
            if (colour) {
                int owner = l.owner_of[p];
                // The mark is judged before the owner: problem pages are bold red and redirected
                // ones magenta even when they have an owner. Only an ordinary owned page takes the
                // colour of its owner's kind.
                if (symbol == '!' || symbol == '?') start = "\x1b[1;31m";
                else if (symbol == '>') start = "\x1b[35m";
                else if (symbol == '.' || symbol == 'x') start = "\x1b[2m";
                else if (owner >= 0) start = OwnerColour(l.owners[size_t(owner)].kind);
            }
            // The reset is printed only where a colour was started, so blank cells and uncoloured
            // output stay plain.
            std::printf(" %s%c%s", start, symbol, colour && *start ? kReset : "");
        }
        std::printf("\n");
    }
    std::printf("legend:\n");
    for (const Owner &o : l.owners)
        std::printf("  %c  %s (%s, %d page%s)\n", o.symbol, o.path.c_str(), OwnerKindName(o.kind), int(o.pages.size()),
                    o.pages.size() == 1 ? "" : "s");
    std::printf("  .  free page\n  ?  lost page (marked used, reached by nothing)\n");
    if (!l.retired.empty()) std::printf("  x  retired page (programmed, reached by nothing any more, never free again)\n");
    bool redirected = false, doubled = false;
    // A first pass over all pages, so that the legend explains '!' and '>' only when such pages
    // exist.
    for (int p = 0; p < l.pages; ++p) {
        redirected = redirected || l.redirect[p] >= 0;
        doubled = doubled || l.owner_of[p] == kTwoOwners;
    }
    if (doubled) std::printf("  !  page in two chains\n");
    if (redirected) {
        std::printf("  >  redirected page (its replacement carries the owner's mark)\n");
        std::printf("redirections:");
        for (int p = 0; p < l.pages; ++p)
            if (l.redirect[p] >= 0) std::printf(" %d->%d", p, l.redirect[p]);
        std::printf("\n");
    }
    std::printf("%s\n", PageCounts(l).c_str());
    return kExitOk;
}

int VerbCheck(Bus *bus, const Options &options) {
    const DeviceInfo &d = bus->Dev();
    Layout l;
    if (!WalkDevice(bus, &l)) return kExitFailure;
    // Retired pages are what an EPROM device is expected to collect: no damage.
    bool clean = l.problems.empty() && l.lost.empty();
    if (options.json) {
        std::printf("{\"rom\": \"%s\", %s}\n", RomText(d.rom).c_str(), JsonPageFacts(l).c_str());
        // The exit status is the same as for the text output, so scripts can rely on it in either
        // form.
        return clean ? kExitOk : kExitPartial;
    }
    for (const std::string &problem : l.problems) std::printf("%s\n", problem.c_str());
    if (!l.lost.empty()) std::printf("lost pages (marked used, reached by nothing): %s\n", PageList(l.lost).c_str());
    if (!l.retired.empty())
        std::printf("retired pages (programmed, reached by nothing any more, never free again): %s\n",
                    PageList(l.retired).c_str());
    // Empty when there are no retired pages. The text goes at the end of both summary lines, since
    // retired pages are mentioned there without making the result partial.
    std::string retired = l.retired.empty() ? ""
                                            : ", " + std::to_string(l.retired.size()) + " retired page" +
                                                  (l.retired.size() == 1 ? "" : "s");
    if (clean) {
        std::printf("%s: no inconsistencies, no lost pages%s\n", RomText(d.rom).c_str(), retired.c_str());
        return kExitOk;
    }
    std::printf("%s: %d inconsistenc%s, %d lost page%s%s\n", RomText(d.rom).c_str(), int(l.problems.size()),
                l.problems.size() == 1 ? "y" : "ies", int(l.lost.size()), l.lost.size() == 1 ? "" : "s",
                retired.c_str());
    return kExitPartial;
}

}  // namespace brellin_tool
