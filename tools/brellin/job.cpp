// The program job as the caller's state buffer holds it, and a prediction of
// the page pass that programs it.
//
// The program job area of the state buffer and its page records are
// brellin_format.h's (BRELLIN_JOB_*), and so is the job's free-space rule.
// EPROM status memory (stored inverted):
//   type 3: page locks 0x00-0x1F, redirection locks 0x20-0x3F,
//           page-use bits 0x40 + p/8, redirection byte of page p at 0x100 + p
//   types 2 and 4: byte 0 bits 0-3 page locks, bits 4-7 page-use bits,
//           redirection byte of page p at 1 + p
#include "job.h"

#include "layout.h"
#include "trace.h"

#include <algorithm>
#include <cstring>

namespace brellin_tool {

namespace {

constexpr size_t kJobFlagOffset = BRELLIN_JOB_ACTIVE;
constexpr size_t kJobOriginalBitmapOffset = BRELLIN_JOB_FOUND_BITMAP;
constexpr size_t kJobPagesOffset = BRELLIN_JOB_PAGES;
constexpr size_t kJobRecordSize = BRELLIN_JOB_RECORD_SIZE;
constexpr int kRecordStatus = BRELLIN_JOB_RECORD_STATUS;
constexpr int kRecordLength = BRELLIN_JOB_RECORD_LENGTH;
constexpr int kRecordData = BRELLIN_JOB_RECORD_DATA;
constexpr int kRecordChanged = BRELLIN_JOB_RECORD_CHANGED;
constexpr uint8_t kStatusMask = BRELLIN_JOB_STATUS_MASK;
constexpr int kStatusWrite = BRELLIN_JOB_NEW_PACKET;
constexpr int kStatusRedirect = BRELLIN_JOB_REDIRECT;
constexpr int kStatusBytes = BRELLIN_JOB_CHANGED_BYTES;
constexpr int kStatusComplete = BRELLIN_JOB_IN_PLACE;
constexpr int kMaxSteps = 20481;  // the page pass gives up after this many steps
constexpr int kType3LockPage = 0;
constexpr int kType3RedirectLockPage = 4;
constexpr int kType3UsePage = 8;
constexpr int kType3RedirectPage = 32;

struct Record {
    int status;
    int length;
    uint8_t data[kPacketMax];  // page bytes 1-29
    uint8_t changed[4];
};

// The device's EPROM tables in their plain sense.
struct EpromTables {
    bool lock[kMaxPages];
    bool redirect_lock[kMaxPages];
    bool used[kMaxPages];
    int redirect[kMaxPages];
};

bool Bit(const uint8_t *bytes, int page) { return (bytes[page / 8] >> (page % 8)) & 1; }

// Reads n bitmap bytes (inverted in status memory) from consecutive status pages.
bool ReadStatusBits(Bus *bus, int first, int bytes, uint8_t *out) {
    for (int k = 0; k * kStatusPageSize < bytes; ++k) {
        uint8_t s[kStatusPageSize];
        if (ReadStatusPage(bus, first + k, s) != kStatusPageSize) return false;
        for (int j = 0; j < kStatusPageSize && k * kStatusPageSize + j < bytes; ++j)
            out[k * kStatusPageSize + j] = uint8_t(~s[j]);
    }
    return true;
}

// use_from_job: take the page-use bits of type 3 from the job (as the pass does).
bool ReadTables(Bus *bus, bool use_from_job, EpromTables *t) {
    std::memset(t, 0, sizeof *t);
    int pages = bus->Dev().family.data_pages;
    int type = bus->Dev().family.memory_type;
    if (type == 3) {
        int bytes = (pages + 7) / 8;
        uint8_t lock[32] = {0}, rlock[32] = {0}, use[32] = {0}, redirect[kMaxPages] = {0};
        if (!ReadStatusBits(bus, kType3LockPage, bytes, lock) ||
            !ReadStatusBits(bus, kType3RedirectLockPage, bytes, rlock) ||
            !ReadStatusBits(bus, kType3RedirectPage, pages, redirect))
            return false;
        if (use_from_job)
            std::memcpy(use, bus->state.data() + kJobOriginalBitmapOffset, sizeof use);
        else if (!ReadStatusBits(bus, kType3UsePage, bytes, use))
            return false;
        for (int p = 0; p < pages; ++p) {
            t->lock[p] = Bit(lock, p);
            t->redirect_lock[p] = Bit(rlock, p);
            t->used[p] = Bit(use, p);
            t->redirect[p] = redirect[p];
        }
        return true;
    }
    uint8_t s[kStatusPageSize];
    if (ReadStatusPage(bus, 0, s) != kStatusPageSize) return false;
    uint8_t plain = uint8_t(~s[0]);
    for (int p = 0; p < pages && p < 4; ++p) {
        t->lock[p] = (plain >> p) & 1;
        t->used[p] = (plain >> (4 + p)) & 1;
        t->redirect[p] = uint8_t(~s[1 + p]);
    }
    return true;
}

Record ReadRecord(const Bus &bus, int page) {
    const uint8_t *r = bus.state.data() + kJobPagesOffset + kJobRecordSize * size_t(page);
    Record rec;
    rec.status = r[kRecordStatus] & kStatusMask;
    rec.length = r[kRecordLength];
    std::memcpy(rec.data, r + kRecordData, sizeof rec.data);
    std::memcpy(rec.changed, r + kRecordChanged, sizeof rec.changed);
    return rec;
}

struct Plan {
    std::vector<std::string> steps;
    std::vector<int> written;                    // pages whose bytes are programmed
    std::vector<std::pair<int, int>> redirected; // page, target
    int16_t failure = 1;                         // predicted failure code, 1 when none
    std::string failure_reason;
};

// Pages in ascending order, so that a plan and the device's changes compare.
std::string Summary(std::vector<int> written, std::vector<std::pair<int, int>> redirected) {
    std::sort(written.begin(), written.end());
    std::sort(redirected.begin(), redirected.end());
    std::string text = "written";
    if (written.empty()) text += " none";
    for (int p : written) text += " " + std::to_string(p);
    text += "; redirected";
    if (redirected.empty()) text += " none";
    for (const auto &r : redirected) text += " " + std::to_string(r.first) + "->" + std::to_string(r.second);
    return text;
}

class PassPrediction {
public:
    PassPrediction(Bus *bus, Plan *plan) : bus_(bus), plan_(plan) {}
    void Run();

private:
    Bus *bus_;
    Plan *plan_;
    EpromTables t_;
    Record rec_[kMaxPages];
    int pages_ = 0;
    void Fail(int16_t code, const std::string &why) {
        if (plan_->failure == 1) {
            plan_->failure = code;
            plan_->failure_reason = why;
        }
    }
    bool Fits(int page, const Record &r);
    int ChooseNewPage();
    int Move(int p, int q);
};

// True when the page's bits can take the packet image (bits only go from 1 to 0).
bool PassPrediction::Fits(int page, const Record &r) {
    RawPage raw;
    if (ReadRawPage(bus_, page, &raw) < kPageSize) return true;  // the pass will tell
    uint8_t image[kPageSize];
    int n = 0;
    image[n++] = uint8_t(r.length);
    std::memcpy(image + n, r.data, size_t(r.length));
    n += r.length;
    int32_t crc = VX(VXCRC, int16_t(r.length + 1), image, uint16_t(page), int16_t(1));
    image[n++] = uint8_t(~crc & 0xFF);
    image[n++] = uint8_t((~crc >> 8) & 0xFF);
    for (int i = 0; i < n; ++i)
        if ((raw.bytes[i] & image[i]) != image[i]) return false;
    return true;
}

int PassPrediction::ChooseNewPage() {
    for (int q = 1; q < pages_; ++q)
        if (!t_.used[q] && rec_[q].status == 0 && t_.redirect[q] == 0 && !t_.lock[q] && !t_.redirect_lock[q])
            return q;
    return -1;
}

// The packet of p goes to q; the pass goes on with the lower of the two.
int PassPrediction::Move(int p, int q) {
    rec_[q] = rec_[p];
    rec_[q].status = kStatusWrite;
    rec_[p].status = kStatusRedirect;
    rec_[p].data[0] = uint8_t(q);
    plan_->steps.push_back("move the packet of page " + std::to_string(p) + " to page " + std::to_string(q));
    return q < p ? q : p;
}

void PassPrediction::Run() {
    pages_ = bus_->Dev().family.data_pages;
    if (!ReadTables(bus_, true, &t_)) {
        Fail(BR_BAD_STRUCTURE, "the status memory cannot be read");
        return;
    }
    for (int p = 0; p < pages_; ++p) rec_[p] = ReadRecord(*bus_, p);
    uint8_t used[BRELLIN_BITMAP_SIZE] = {0};
    for (int p = 0; p < pages_; ++p)
        if (t_.used[p]) used[p / 8] = uint8_t(used[p / 8] | (1 << (p % 8)));
    if (BrellinJobPagesLeft(bus_->state.data(), used, pages_) < 0) {
        Fail(BR_NO_SPACE, "the job needs more pages than the device has free");
        return;
    }
    int steps = 0;
    for (int p = 0; p < pages_;) {
        if (++steps > kMaxSteps) {
            Fail(BR_JOB_FAILED, "the page pass does not come to an end");
            return;
        }
        Record &r = rec_[p];
        if (r.status == kStatusRedirect) {
            int target = r.data[0];
            int current = t_.redirect[p];
            if ((t_.redirect_lock[p] && current != target) || (current | target) != target) {
                Fail(BR_JOB_FAILED, "page " + std::to_string(p) + " cannot be redirected to " + std::to_string(target));
                return;
            }
            if (current == target) {
                plan_->steps.push_back("page " + std::to_string(p) + " stays redirected to page " + std::to_string(target));
            } else {
                plan_->steps.push_back("redirect page " + std::to_string(p) + " to page " + std::to_string(target));
                plan_->redirected.push_back({p, target});
            }
            t_.redirect[p] = target;
            t_.used[p] = true;
            r.status = 0;
        } else if (r.status == kStatusBytes) {
            int count = 0;
            for (int k = 1; k <= kPacketMax; ++k) count += (r.changed[k / 8] >> (k % 8)) & 1;
            plan_->steps.push_back("program " + std::to_string(count) + " bytes of page " + std::to_string(p));
            plan_->written.push_back(p);
            t_.used[p] = true;
            r.status = 0;
        } else if (r.status == kStatusWrite || r.status == kStatusComplete) {
            int current = t_.redirect[p];
            if (current != 0) {
                if (current >= pages_ || rec_[current].status != 0) {
                    Fail(BR_JOB_FAILED, "page " + std::to_string(p) + " is already redirected to a changed page");
                    return;
                }
                // The packet goes to the page that already replaces p.
                p = Move(p, current);
                continue;
            }
            if (t_.lock[p] || (r.status == kStatusWrite && t_.used[p]) || !Fits(p, r)) {
                bool must_redirect = t_.lock[p] || (r.status == kStatusWrite && t_.used[p]);
                if (must_redirect && t_.redirect_lock[p]) {
                    Fail(BR_JOB_FAILED, "page " + std::to_string(p) + " is in use and its redirection is locked");
                    return;
                }
                int q = ChooseNewPage();
                if (q < 0) {
                    Fail(BR_NO_SPACE, "no free page is left to replace page " + std::to_string(p));
                    return;
                }
                p = Move(p, q);
                continue;
            }
            plan_->steps.push_back("write page " + std::to_string(p) + " in place (" + std::to_string(r.length) +
                                   " bytes)");
            plan_->written.push_back(p);
            t_.used[p] = true;
            r.status = 0;
        }
        ++p;
    }
}

// What programming changed on the device: pages whose bytes differ, new redirections.
struct Snapshot {
    bool ok = false;
    EpromTables tables;
    std::vector<std::vector<uint8_t>> pages;
};

void TakeSnapshot(Bus *bus, Snapshot *s) {
    s->ok = ReadTables(bus, false, &s->tables);
    int pages = bus->Dev().family.data_pages;
    s->pages.assign(size_t(pages), std::vector<uint8_t>());
    for (int p = 0; p < pages; ++p) {
        RawPage raw;
        if (ReadRawPage(bus, p, &raw) >= kPageSize) s->pages[size_t(p)].assign(raw.bytes, raw.bytes + kPageSize);
        Progress("reading page", p + 1, pages);
    }
    ProgressDone();
}

std::string Difference(const Bus &bus, const Snapshot &before, const Snapshot &after, bool *changed) {
    std::vector<int> written;
    std::vector<std::pair<int, int>> redirected;
    int pages = bus.Dev().family.data_pages;
    for (int p = 0; p < pages; ++p) {
        if (before.pages[size_t(p)] != after.pages[size_t(p)]) written.push_back(p);
        if (before.ok && after.ok && before.tables.redirect[p] != after.tables.redirect[p])
            redirected.push_back({p, after.tables.redirect[p]});
    }
    *changed = !written.empty() || !redirected.empty();
    return Summary(written, redirected);
}

bool BusAllowsJob(const Bus &bus, std::string *offender) {
    for (const DeviceInfo &d : bus.devices) {
        if (d.family_status == 1 && !IsEpromType(d.family.memory_type)) {
            *offender = RomText(d.rom);
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// The plan, shown on standard output (with --quiet only for a dry run).
void ShowPlan(const Options &options, const std::string &rom, const Plan &plan) {
    if (Quiet() && !options.dry_run) return;
    std::printf("program job on %s:\n", rom.c_str());
    for (const std::string &step : plan.steps) std::printf("  %s\n", step.c_str());
    std::printf("to program: %s\n", Summary(plan.written, plan.redirected).c_str());
    if (plan.failure != 1)
        std::printf("the job cannot be carried out: %s\n", StatusMessage(plan.failure, plan.failure_reason).c_str());
}

}  // namespace

int RunChange(Bus *bus, const Options &options, const std::function<int()> &change) {
    const DeviceInfo &device = bus->Dev();
    if (!IsEpromType(device.family.memory_type)) {
        if (options.dry_run)
            return ReportError("--dry-run works on EPROM devices only, whose changes are collected in a program "
                               "job first; nothing changed on " + RomText(device.rom));
        return change();
    }
    std::string rom = RomText(device.rom);
    int16_t r = VX(VXCreateProgramJob, bus->handle, bus->St());
    if (r != 1) return ReportFsStatus(bus, r, "opening a program job on " + rom);
    // A change over several items may have skipped some (partial): what it
    // recorded is still programmed. A failure records nothing worth keeping.
    int status = change();
    if (status == kExitFailure) {
        ReportError("nothing programmed on " + rom);
        return status;
    }
    if (bus->state[kJobFlagOffset] != 1) return ReportStatus(BR_NO_JOB, rom);
    Plan plan;
    PassPrediction(bus, &plan).Run();
    // Nothing recorded (every item skipped): nothing to program. A plan that
    // fails at its first page has no steps either, and must still be tried
    // and reported.
    if (plan.steps.empty() && plan.failure == 1) return status;
    std::string offender;
    if (!BusAllowsJob(*bus, &offender) && plan.failure == 1) {
        plan.failure = BR_NOT_EPROM;
        plan.failure_reason = offender;
    }
    ShowPlan(options, rom, plan);
    if (options.dry_run) {
        std::printf("dry run: nothing programmed\n");
        return plan.failure == 1 ? status : kExitFailure;
    }
    Snapshot before, after;
    TakeSnapshot(bus, &before);
    r = VX(VXDoProgramJob, bus->handle, bus->St());
    TakeSnapshot(bus, &after);
    bool changed = false;
    std::string done = Difference(*bus, before, after, &changed);
    if (r == 1) {
        if (!Quiet()) std::printf("programmed: %s\n", done.c_str());
        return status;
    }
    // The device that stops a job is another one on the bus.
    std::string subject = r == BR_NOT_EPROM && !offender.empty() ? offender : rom;
    ReportError("program job failed: " + StatusMessage(r, subject));
    ReportError(std::string("programmed before the failure: ") + (changed ? done : "nothing"));
    return changed ? kExitPartial : kExitFailure;
}

}  // namespace brellin_tool
