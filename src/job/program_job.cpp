// Program jobs: the file system's writes to an EPROM device, gathered in the
// caller's state buffer while the job is open and carried out in one pass by
// VXDoProgramJob.
//
// The pass visits the pages in ascending order and decides there what
// becomes of each one: written in place, moved to a new page, redirected.
// Programming in that same order could, when power is lost or the device
// leaves the bus half-way, leave a page redirected to a page whose packet is
// not yet there, or a directory naming pages not yet programmed, so that
// files readable before the job are lost. So only what nothing on the device
// can reach yet is programmed as the pass meets it; what makes data
// reachable waits until all the data it reaches is on the device:
//  1. packets on pages nothing reaches (free when the job was created),
//     each after its page-use bit, and the page-use bits of redirected
//     pages;
//  2. changed bytes of pages already in use (data appended to add-only
//     files, the next-page byte that links a new page);
//  3. redirection bytes, each after the redirection of its own target:
//     first those of pages nothing reaches (a packet that could not be
//     programmed where the job put it), as the new pages that name them
//     become reachable only through the redirections that follow; then
//     those of pages in use, the root's last;
//  4. the root page written in place (a device formatted in this job),
//     its page-use bit first.
// A page-use bit always comes before anything else on its page: a page
// whose programming is cut short is in use from then on and is never taken
// as a free page again, by this job or the next one.
// The device holds the same after a completed job as after a plain
// ascending pass, and the pass fails with the same codes at the same pages.
#include "api/crc.h"
#include "api/device_check.h"
#include "api/family.h"
#include "api/slots.h"
#include "api/state_buffer.h"
#include "api/status.h"
#include "brellin.h"
#include "fs/fs_services.h"
#include "mem/fallbacks.h"
#include "net/fallbacks.h"
#include "job/job_internal.h"
#include "page/job_page.h"
#include "page/page_cache.h"
#include "page/page_io.h"

#include <cstring>

using namespace brellin;
using namespace brellin::job;

namespace {

constexpr int16_t kBitsPerPassStart = 8;
constexpr int kStepsAllowed = 20480;       // steps taken before the last allowed one
constexpr int kBusDevicesMax = 1024;       // a search that never ends is cut short here
constexpr uint8_t kSelectData = 0;
constexpr uint8_t kSelectStatus = 1;
constexpr int16_t kAcceptZeros = 1;
constexpr int16_t kExactBits = 0;          // redirection bytes: a 0 where 1 is needed fails

// Why a page's programming waits for the end of the pass (0: it does not).
enum Held : uint8_t {
    kNotHeld = 0,
    kHeldRedirection = 1,   // its redirection byte
    kHeldChangedBytes = 2,  // changed bytes of a page in use
    kHeldRoot = 3,          // page 0 written in place
};

// The working tables of one call, in their plain (not inverted) sense.
struct Tables {
    uint8_t page_lock[kBitmapBytes];
    uint8_t redirection_lock[kBitmapBytes];
    uint8_t used[kBitmapBytes];
    // In use when the job was created: what the device's files may reach.
    // A page in use now but not then was taken by this job itself.
    uint8_t reachable[kBitmapBytes];
    uint8_t redirection[kPages];
};

struct Pass {
    CallContext *call;
    void *state;
    uint8_t *port_record;
    int highest;
    int type;
    int16_t bits_per_pass;
    int steps;
    bool root_postponed;
    bool root_now;
    Tables t;
    uint8_t held[kPages];
};

uint8_t *Record(const Pass &x, int page) { return JobPageRecord(x.state, page); }
uint8_t StatusOf(const uint8_t *record) { return record[jp::kStatus] & jp::kStatusMask; }
void SetStatus(uint8_t *record, uint8_t status) { record[jp::kStatus] = status; }

bool TypeThree(int type) { return type == kMemEpromStatusBitmap; }

// ---------------------------------------------------------------- bus check --

// True when the search meets a device that is not an EPROM kind. A device
// whose family cannot be read counts as such: programming pulses reach every
// device on the bus, and nothing says this one bears them.
bool BusHoldsOtherKind(CallContext &c) {
    int16_t r = FirstEntry(c);
    CurrentDeviceChanged(c);
    for (int found = 0; r > 0 && found < kBusDevicesMax; ++found) {
        uint8_t attributes[fam::kSize] = {0};
        if (FamilySpec(c, attributes) != BR_OK || !IsEpromType(attributes[fam::kMemoryType])) return true;
        r = NextEntry(c);
        CurrentDeviceChanged(c);
    }
    return false;
}

bool SelectJobDevice(CallContext &c) {
    int16_t words[kRomSize];
    for (int i = 0; i < kRomSize; ++i) words[i] = StateBytes(c.state)[sb::kJobRom + i];
    int16_t r = SlotCall<kSlot_VXRom>(c.handle, kNoEntry, c.handle, c.state, words);
    CurrentDeviceChanged(c);
    return r == BR_OK;
}

// ----------------------------------------------------------- working tables --

static_assert(st::kPageSize == fs::kStatusPageBytes, "one status page size");

// One 8-byte status page, inverted into its plain sense. Any result other
// than 8 is the caller's to return; one that is not a page's worth would
// read as success, so it is -3.
int16_t ReadPlainStatusPage(CallContext &c, int status_page, uint8_t *plain) {
    uint8_t stored[st::kPageSize];
    int16_t r = fs::ReadStatusPage(c, status_page, stored);
    if (r != BR_OK) return r;
    for (int i = 0; i < st::kPageSize; ++i) plain[i] = uint8_t(~stored[i]);
    return BR_OK;
}

// Reads count bytes of status memory from address (a multiple of 8) on.
int16_t ReadStatusBytes(CallContext &c, int address, int count, uint8_t *plain) {
    for (int done = 0; done < count; done += st::kPageSize) {
        uint8_t page[st::kPageSize];
        int16_t r = ReadPlainStatusPage(c, (address + done) / st::kPageSize, page);
        if (r != BR_OK) return r;
        int n = count - done < st::kPageSize ? count - done : st::kPageSize;
        std::memcpy(plain + done, page, size_t(n));
    }
    return BR_OK;
}

// Memory type 3. The page-use bits are those of the job's creation, and also
// those the device holds now: after an interrupted call, pages programmed by
// it are in use although the creation bitmap shows them free, and choosing
// one of them again as a new page would overwrite data already reachable.
int16_t ReadTypeThreeTables(Pass &x) {
    int bytes = (x.highest + 1 + 7) / 8;
    int16_t r = ReadStatusBytes(*x.call, st::kLocks, bytes, x.t.page_lock);
    if (r == BR_OK) r = ReadStatusBytes(*x.call, st::kRedirectionLocks, bytes, x.t.redirection_lock);
    if (r == BR_OK) r = ReadStatusBytes(*x.call, st::kRedirection, x.highest + 1, x.t.redirection);
    if (r != BR_OK) return r;
    uint8_t device_used[kBitmapBytes] = {0};
    r = ReadStatusBytes(*x.call, st::kPageUse, bytes, device_used);
    if (r != BR_OK) return r;
    const uint8_t *created = StateBytes(x.state) + sb::kJobOriginalBitmap;
    for (int i = 0; i < bytes; ++i) x.t.used[i] = uint8_t(created[i] | device_used[i]);
    return BR_OK;
}

// Memory types 2 and 4: status page 0 alone.
int16_t ReadSmallTables(Pass &x) {
    uint8_t plain[st::kPageSize];
    int16_t r = ReadPlainStatusPage(*x.call, 0, plain);
    if (r != BR_OK) return r;
    x.t.page_lock[0] = plain[st::kSmallFlags] & st::kLowNibble;
    x.t.used[0] = (plain[st::kSmallFlags] >> st::kSmallUseShift) & st::kLowNibble;
    for (int p = 0; p < st::kSmallPages; ++p) x.t.redirection[p] = plain[st::kSmallRedirection + p];
    return BR_OK;
}

int16_t ReadWorkingTables(Pass &x) {
    std::memset(&x.t, 0, sizeof x.t);
    std::memcpy(x.t.reachable, StateBytes(x.state) + sb::kJobOriginalBitmap, kBitmapBytes);
    return TypeThree(x.type) ? ReadTypeThreeTables(x) : ReadSmallTables(x);
}

bool Reachable(const Pass &x, int page) { return BitSet(x.t.reachable, page); }

// ------------------------------------------------------------- space check --

// Every page in use stays in use, every new packet takes a page and one for
// a page the files may reach takes a second for its replacement.
// (The rule is the public header's, which the tool's plans use too.)
bool JobFits(const Pass &x) { return BrellinJobPagesLeft(StateBytes(x.state), x.t.used, x.highest + 1) >= 0; }

// ------------------------------------------------------------- programming --

// The pass's reading of a programming call's result: 1, or the code to end
// with. -11 is left for the caller, which knows what it means there.
int16_t ProgrammingOutcome(int16_t r) {
    if (r >= 0) return BR_OK;
    if (r == BR_EXISTS) return kDeviceCheckFailed;
    if (r == BR_NO_SESSION) return r;
    if (r == BR_WRITE_FAILED) return r;
    return kProgrammingFailed;
}

int16_t ProgramByte(Pass &x, uint8_t value, int address, int16_t selector, int16_t accept_zeros) {
    int16_t r = ProgramByteEntry(*x.call, kNoEntry, int16_t(value), int16_t(address), selector, &x.bits_per_pass,
                                 accept_zeros);
    return ProgrammingOutcome(r);
}

int16_t ProgramPageUseBit(Pass &x, int page) {
    int shift = TypeThree(x.type) ? (page & 7) : st::kSmallUseShift + page;
    int address = TypeThree(x.type) ? st::kPageUse + page / 8 : st::kSmallFlags;
    int16_t r = ProgramByte(x, uint8_t(~(1 << shift)), address, kSelectStatus, kAcceptZeros);
    if (r == kBitAlreadyZero) return kProgrammingFailed;
    if (r != BR_OK) return r;
    SetBit(x.t.used, page);
    return BR_OK;
}

int16_t ProgramRedirection(Pass &x, int page, uint8_t target) {
    int address = TypeThree(x.type) ? st::kRedirection + page : st::kSmallRedirection + page;
    int16_t r = ProgramByte(x, uint8_t(~target), address, kSelectStatus, kExactBits);
    return r == kBitAlreadyZero ? kProgrammingFailed : r;
}

// Programs the marked bytes 1-29 of a status-3 record, one by one.
int16_t ProgramChangedBytes(Pass &x, int page) {
    const uint8_t *record = Record(x, page);
    for (int k = jp::kFirstPutOffset; k <= jp::kLastPutOffset; ++k) {
        if (!((record[jp::kChanged + k / 8] >> (k % 8)) & 1)) continue;
        int16_t r = ProgramByte(x, record[jp::kPageByteBase + k], kPageBytes * page + k, kSelectData, kAcceptZeros);
        if (r == kBitAlreadyZero) return BR_JOB_FAILED;
        if (r != BR_OK) return r;
    }
    return BR_OK;
}

// The packet image: length, data, then the complement of the CRC-16 seeded
// with the page number, low byte first.
int BuildPacketImage(Pass &x, int page, uint8_t *image) {
    const uint8_t *record = Record(x, page);
    int length = record[jp::kLength];
    image[0] = uint8_t(length);
    std::memcpy(image + 1, record + jp::kData, size_t(length));
    uint16_t crc = Crc16(image, length + 1, uint16_t(page));
    StoreCrc16(x.port_record, crc);  // the port record's running CRC-16 ends there
    crc = uint16_t(~crc);
    image[length + 1] = uint8_t(crc);
    image[length + 2] = uint8_t(crc >> 8);
    return length + 1 + kCrcBytes;
}

int16_t ProgramPacket(Pass &x, int page) {
    uint8_t image[kPageBytes];
    int n = BuildPacketImage(x, page, image);
    int16_t r = ProgramBlockEntry(*x.call, kNoEntry, image, int16_t(n), int16_t(kPageBytes * page),
                                  &x.bits_per_pass);
    return ProgrammingOutcome(r);
}

// ------------------------------------------------------------------- moves --

// The lowest page from 1 up that is free, not in the job, not redirected and
// not locked; -10 when there is none. Page 0 is never chosen.
int16_t ChooseNewPage(const Pass &x) {
    if (x.highest < 1) return kNoSpace;
    for (int q = 1; q <= x.highest; ++q) {
        if (BitSet(x.t.used, q) || StatusOf(Record(x, q)) != 0 || x.t.redirection[q] != 0) continue;
        if (BitSet(x.t.page_lock, q) || BitSet(x.t.redirection_lock, q)) continue;
        return int16_t(q);
    }
    return kNoSpace;
}

// The packet of page goes to target; page is to be redirected there. The
// pass goes on with the lower of the two.
void MovePacket(Pass &x, int page, int target, int *next) {
    uint8_t *from = Record(x, page);
    uint8_t *to = Record(x, target);
    int length = from[jp::kLength];
    SetStatus(to, jp::kNewPacket);
    to[jp::kLength] = uint8_t(length);
    std::memcpy(to + jp::kData, from + jp::kData, size_t(length));
    SetStatus(from, jp::kRedirect);
    from[jp::kData] = uint8_t(target);
    *next = target < page ? target : page;
}

int16_t MoveToNewPage(Pass &x, int page, int *next) {
    int16_t q = ChooseNewPage(x);
    if (q < 0) return q;
    MovePacket(x, page, q, next);
    return BR_OK;
}

// -------------------------------------------------------------- page visits --

int16_t VisitRedirection(Pass &x, int page) {
    uint8_t target = Record(x, page)[jp::kData];
    uint8_t current = x.t.redirection[page];
    if (target == 0 || target > x.highest) return BR_JOB_FAILED;
    if (BitSet(x.t.redirection_lock, page) && current != target) return BR_JOB_FAILED;
    if ((current | target) != target) return BR_JOB_FAILED;
    int16_t r = ProgramPageUseBit(x, page);
    if (r != BR_OK) return r;
    x.held[page] = kHeldRedirection;
    return BR_OK;
}

// Programs the page-use bit of a page nothing reaches before anything else
// goes onto it, unless an earlier call of the job did.
int16_t TakePage(Pass &x, int page) {
    return BitSet(x.t.used, page) ? int16_t(BR_OK) : ProgramPageUseBit(x, page);
}

int16_t VisitChangedBytes(Pass &x, int page) {
    if (Reachable(x, page)) {
        x.held[page] = kHeldChangedBytes;
        return BR_OK;
    }
    int16_t r = TakePage(x, page);
    if (r == BR_OK) r = ProgramChangedBytes(x, page);
    if (r != BR_OK) return r;
    SetStatus(Record(x, page), jp::kNotInJob);
    return BR_OK;
}

int16_t VisitPacket(Pass &x, int page, int *next) {
    uint8_t *record = Record(x, page);
    uint8_t status = StatusOf(record);
    if (record[jp::kLength] > kPacketMax) return BR_JOB_FAILED;
    uint8_t current = x.t.redirection[page];
    if (current != 0) {
        // Already redirected on the device: the packet follows the redirection.
        // A target whose own record is still to be carried out (also one
        // held back for the end of the pass) refuses it.
        if (current > x.highest || StatusOf(Record(x, current)) != 0) return BR_JOB_FAILED;
        // No job redirects a page the device marks free: such a redirection
        // is stray, and when it leads to a page in use, that page holds
        // another page's packet, which the move would overwrite.
        if (!BitSet(x.t.used, page) && BitSet(x.t.used, current)) return BR_JOB_FAILED;
        MovePacket(x, page, current, next);
        return BR_OK;
    }
    // A new packet for a page the files may reach goes elsewhere; one for a
    // page this job took in an earlier call goes where that call began it.
    if (BitSet(x.t.page_lock, page) || (status == jp::kNewPacket && Reachable(x, page))) {
        if (BitSet(x.t.redirection_lock, page)) return BR_JOB_FAILED;
        return MoveToNewPage(x, page, next);
    }
    if (page == 0 && !x.root_now) {
        x.held[0] = kHeldRoot;
        x.root_postponed = true;
        return BR_OK;
    }
    int16_t r = TakePage(x, page);
    if (r == BR_OK) r = ProgramPacket(x, page);
    if (r == kBitAlreadyZero) return MoveToNewPage(x, page, next);
    if (r != BR_OK) return r;
    SetStatus(record, jp::kNotInJob);
    return BR_OK;
}

int16_t VisitPage(Pass &x, int page, int *next) {
    if (x.held[page] != kNotHeld) return BR_OK;
    switch (StatusOf(Record(x, page))) {
    case jp::kNewPacket:
    case jp::kWrittenInPlace:
        return VisitPacket(x, page, next);
    case jp::kRedirect:
        return VisitRedirection(x, page);
    case jp::kChangedBytes:
        return VisitChangedBytes(x, page);
    default:
        return BR_OK;
    }
}

// Pages from start to H in ascending order, back to the lower page after a move.
int16_t WalkPages(Pass &x, int start) {
    int page = start;
    while (page <= x.highest) {
        if (x.steps > kStepsAllowed) return BR_JOB_FAILED;
        ++x.steps;
        int next = page + 1;
        int16_t r = VisitPage(x, page, &next);
        if (r != BR_OK) return r;
        page = next;
    }
    return BR_OK;
}

// ------------------------------------------------------------------- links --

int16_t ProgramHeldChangedBytes(Pass &x) {
    for (int p = 0; p <= x.highest; ++p) {
        if (x.held[p] != kHeldChangedBytes) continue;
        int16_t r = ProgramChangedBytes(x, p);
        if (r != BR_OK) return r;
        SetStatus(Record(x, p), jp::kNotInJob);
        x.held[p] = kNotHeld;
    }
    return BR_OK;
}

// The order in which held redirections are programmed. Redirecting a page
// nothing reaches changes nothing the files show, and the new pages that
// name it become reachable only through the redirections of pages in use;
// the root's comes last, as it reaches every other page.
enum RedirectionTurn : int {
    kTurnUnreached = 0,
    kTurnInUse = 1,
    kTurnRoot = 2,
    kTurns = 3,
};

int TurnOf(const Pass &x, int page) {
    if (!Reachable(x, page)) return kTurnUnreached;
    return page == 0 ? kTurnRoot : kTurnInUse;
}

// The held redirections of one turn, each after the one of its target, so
// that a page is never redirected to a page that is itself still waiting
// to be redirected on. A cycle (only a damaged device can give one) is
// programmed as it stands.
int16_t ProgramRedirectionTurn(Pass &x, int turn) {
    bool force = false;
    for (int round = 0; round <= kPages; ++round) {
        bool waiting = false;
        bool progress = false;
        for (int p = 0; p <= x.highest; ++p) {
            if (x.held[p] != kHeldRedirection || TurnOf(x, p) != turn) continue;
            uint8_t target = Record(x, p)[jp::kData];
            if (!force && x.held[target] == kHeldRedirection) {
                waiting = true;
                continue;
            }
            int16_t r = ProgramRedirection(x, p, target);
            if (r != BR_OK) return r;
            SetStatus(Record(x, p), jp::kNotInJob);
            x.held[p] = kNotHeld;
            progress = true;
        }
        if (!waiting) return BR_OK;
        force = !progress;
    }
    return BR_OK;
}

int16_t ProgramHeldRedirections(Pass &x) {
    for (int turn = 0; turn < kTurns; ++turn) {
        int16_t r = ProgramRedirectionTurn(x, turn);
        if (r != BR_OK) return r;
    }
    return BR_OK;
}

int16_t ProgramLinks(Pass &x) {
    int16_t r = ProgramHeldChangedBytes(x);
    return r == BR_OK ? ProgramHeldRedirections(x) : r;
}

// The whole pass: the walk, then the held links; the root page written in
// place, when it was held, with a walk and the links of its own (it may
// have to move).
int16_t CarryOutJob(Pass &x) {
    int16_t r = WalkPages(x, 0);
    if (r == BR_OK) r = ProgramLinks(x);
    if (r != BR_OK || !x.root_postponed) return r;
    x.root_postponed = false;
    x.root_now = true;
    x.held[0] = kNotHeld;
    r = WalkPages(x, 0);
    return r == BR_OK ? ProgramLinks(x) : r;
}

// ----------------------------------------------------------------- creation --

void ClearJobPages(void *state) {
    for (int p = 0; p < sb::kJobPageCount; ++p) {
        uint8_t *record = JobPageRecord(state, p);
        record[jp::kStatus] = jp::kNotInJob;
        std::memset(record + jp::kData, 0xFF, jp::kDataSize);
    }
}

}  // namespace

extern "C" int16_t VXCreateProgramJob(int32_t handle, void *state) {
    CallContext c = NewCall(handle, state);
    if (!PortRecord(c)) return kNoPortRecord;
    if (!SessionValid(c)) return kSessionNotValid;
    if (!PortReady(c)) return kDriverFailed;
    uint8_t attributes[fam::kSize] = {0};
    if (FamilySpec(c, attributes) != BR_OK) return kNoRom;
    uint8_t rom[kRomSize];
    if (!CurrentRom(c, rom)) return kNoRom;
    uint8_t *s = StateBytes(c.state);
    CloseJob(s);
    if (!IsEpromType(attributes[fam::kMemoryType])) return kNoDevice;
    PageCacheReset();
    std::memset(s + sb::kJobBitmap, 0, kBitmapBytes);
    int16_t r = fs::ReadBitmap(c, s + sb::kJobBitmap);
    if (r < 0) return r;
    std::memcpy(s + sb::kJobOriginalBitmap, s + sb::kJobBitmap, kBitmapBytes);
    ClearJobPages(state);
    std::memcpy(s + sb::kJobRom, rom, kRomSize);
    OpenJobFlag(s);
    return BR_OK;
}

extern "C" int16_t VXDoProgramJob(int32_t handle, void *state) {
    CallContext c = NewCall(handle, state);
    uint8_t *port_record = PortRecord(c);
    if (!port_record) return kNoPortRecord;
    if (!SessionValid(c)) return kSessionNotValid;
    uint8_t attributes[fam::kSize] = {0};
    int16_t r = CheckDevice(c, kCheckWrite, attributes);
    if (r != BR_OK) return r;
    uint8_t *s = StateBytes(c.state);
    if (!JobIsOpen(s)) return BR_NO_JOB;

    bool foreign = BusHoldsOtherKind(c);
    if (!SelectJobDevice(c)) return kNoRom;
    if (foreign) return BR_NOT_EPROM;

    Pass x;
    std::memset(&x, 0, sizeof x);
    x.call = &c;
    x.state = state;
    x.port_record = port_record;
    x.highest = attributes[fam::kHighestPage];
    x.type = attributes[fam::kMemoryType];
    x.bits_per_pass = kBitsPerPassStart;

    PageCacheReset();
    r = ReadWorkingTables(x);
    if (r != BR_OK) return r;
    PageCacheReset();
    if (!JobFits(x)) return kNoSpace;

    r = CarryOutJob(x);
    if (r != BR_OK) return r;
    CloseJob(s);
    return BR_OK;
}
