// Family facts, the retry rules of page reads and writes, and the name rule.
#include "api/family.h"
#include "api/status.h"
#include "brellin.h"
#include "fs/fs_internal.h"
#include "fs/fs_services.h"
#include "page/page_io.h"

#include <cstring>

namespace brellin {
namespace fs {

// Wraps single-page device access in bounded retries and supplies small checks on names,
// extensions and open-file records. ReadPagePacket and WritePagePacket carry a Packet through
// PageReadRetry and PageWriteRetry, so a caller can read a page, change it and write it back by
// its length. The open-file helpers work directly on the port record passed in, where a zero first
// name byte marks a free record. GetDeviceFacts leaves the caller's facts untouched when the
// family lookup fails.
bool GetDeviceFacts(CallContext &c, DeviceFacts *facts) {
    uint8_t out[fam::kSize] = {0};
    if (FamilySpec(c, out) != BR_OK) return false;
    facts->highest_page = out[fam::kHighestPage];
    facts->memory_type = out[fam::kMemoryType];
    facts->bitmap_page = out[fam::kBitmapPage];
    return true;
}

int16_t PageReadRetry(CallContext &c, uint8_t *buffer, uint8_t space, uint8_t *page) {
    int16_t r = kPageUnreadable;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        r = PageRead(c, buffer, space, page);
        // Only kPageUnreadable is worth another attempt; a length or any other code ends the loop
        // at once.
        if (r != kPageUnreadable) break;
    }
    return r;
}

int16_t PageWriteRetry(CallContext &c, const uint8_t *data, int page, int length) {
    // A packet that cannot fit a page is never sent: every attempt "fails".
    if (length < 0 || length > kPacketMax) return kWritesFailing;
    int16_t r = kWritesFailing;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        r = PageWrite(c, data, int16_t(page), int16_t(length));
        if (r != kWritesFailing) break;
    }
    return r;
}

int16_t ReadPagePacket(CallContext &c, int page, Packet *p) {
    // A copy of the page number: the file structure names pages as first
    // written, even when the device has redirected them.
    uint8_t number = uint8_t(page);
    std::memset(p->data, 0, sizeof p->data);
    // Length stays 0 on each failing return below, so a failed read never leaves a stale length in
    // p.
    p->length = 0;
    int16_t r = PageReadRetry(c, p->data, kSpaceData, &number);
    if (r < 0) return r;
    if (r > kPacketMax) return kBadStructure;
    p->length = r;
    return r;
}

int16_t WritePagePacket(CallContext &c, int page, const Packet &p) {
    return PageWriteRetry(c, p.data, page, p.length);
}

void CopyEntryFacts(const uint8_t *stored, uint8_t *out) {
    uint8_t extension = stored[dirent::kExtension];
    // A stored byte 0x81 gives extension 1 and attribute 1; 0xFF gives extension 127 and attribute
    // 2.
    out[ofr::kExtension] = extension & kExtensionMask;
    out[ofr::kStartPage] = stored[dirent::kStartPage];
    out[ofr::kPageCount] = stored[dirent::kPageCount];
    out[ofr::kAttribute] = AttributeOf(extension);
}

int OpenRecordHolding(uint8_t *port_record, const uint8_t *name, uint8_t extension) {
    for (int h = 0; h < kFileHandles; ++h) {
        const uint8_t *rec = OpenFileRecord(port_record, h);
        if (rec[ofr::kName] == 0) continue;
        if (std::memcmp(rec + ofr::kName, name, kNameSize) != 0) continue;
        if ((rec[ofr::kExtension] & kExtensionMask) == (extension & kExtensionMask)) return h;
    }
    return -1;
}

void CloseRecordsHolding(uint8_t *port_record, const uint8_t *name, uint8_t extension) {
    // Clearing the name byte makes the next search skip that record, which ends the loop. The name
    // must not point into one of these records, or clearing it would change the search key.
    for (int h = OpenRecordHolding(port_record, name, extension); h >= 0;
         h = OpenRecordHolding(port_record, name, extension))
        OpenFileRecord(port_record, h)[ofr::kName] = 0;
}

// Extensions other than these three pass on any memory type.
int16_t ExtensionAllowed(uint8_t extension, int memory_type) {
    if (extension == kExtAddOnly && !IsEpromType(memory_type)) return kNoDevice;
    if (extension == kExtLastPages6 && memory_type != kMemNvramCounters) return kNoDevice;
    if (extension == kExtLastPages10 && memory_type != kMemAuthentication) return kNoDevice;
    return BR_OK;
}

namespace {

// The 15 punctuation characters a name may hold besides letters and digits.
constexpr char kNamePunctuation[] = " !#$%&'-@^_`{}~";

bool NameCharacter(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating zero, so zero is excluded first.
    return c != 0 && std::strchr(kNamePunctuation, c) != nullptr;
}

}  // namespace

bool CheckFileName(uint8_t *name) {
    if (!name) return false;
    for (int i = 0; i < kNameSize; ++i) {
        // A zero byte fails too, so short names need padding with spaces: "AB" is passed as "AB
        // ".
        if (!NameCharacter(name[i])) return false;
        name[i] = Upper(name[i]);
    }
    return true;
}

}  // namespace fs
}  // namespace brellin
