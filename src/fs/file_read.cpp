// Opening, reading and closing files.
#include "api/family.h"
#include "brellin.h"
#include "api/device_check.h"
#include "api/status.h"
#include "fs/fs_internal.h"
#include "fs/fs_services.h"
#include "page/page_io.h"

#include <cstring>

using namespace brellin;
using namespace brellin::fs;

namespace brellin {
namespace fs {

int16_t FindFreeHandle(CallContext &c) {
    uint8_t *record = PortRecord(c);
    if (!record) return kNoPortRecord;
    for (int h = 0; h < kFileHandles; ++h) {
        if (OpenFileRecord(record, h)[ofr::kName] == 0) return int16_t(h);
    }
    return kNoFreeHandle;
}

}  // namespace fs
}  // namespace brellin

namespace {

constexpr int kExtraBytesEnd = raw::kExtra + fe::kExtraSize;

// An add-only file not yet closed off: the raw data bytes of each page in
// chain order. A chain whose pages a program job has begun to complete into
// packets (the job of its termination failed before it recorded the page
// count) still reads so: a completed page keeps its data bytes, and the last
// one ends with byte 29 = 0 (never a next page).
int16_t ReadAddOnlyRaw(CallContext &c, int start_page, int highest_page, uint8_t *buffer,
                       int capacity) {
    int page = start_page;
    int delivered = 0;
    for (int walked = 0; walked <= highest_page; ++walked) {
        uint8_t image[kRawPageMax] = {0};
        int16_t r = PageReadRaw(c, image, int16_t(page));
        if (r < 0) return r;
        if (r <= raw::kNext) return kBadStructure;
        if (delivered + kContentPerPage > capacity) return kTooLarge;
        std::memcpy(buffer + delivered, image + raw::kData, kContentPerPage);
        delivered += kContentPerPage;
        if (image[raw::kNext] == raw::kUnwritten || image[raw::kNext] == raw::kLastPageNext) return int16_t(delivered);
        page = image[raw::kNext];
        if (page > highest_page) return kBadStructure;
    }
    return kBadStructure;
}

// Extensions 101 and 102: the page's 8 extra bytes land right after where
// its content will go.
int16_t PlaceExtraBytes(CallContext &c, int start_page, uint8_t *buffer, int capacity) {
    uint8_t image[kRawPageMax] = {0};
    int16_t r = PageReadRaw(c, image, int16_t(start_page));
    if (r < 0) return r;
    int length = image[raw::kLength];
    // The content (length - 1 bytes) and the extra bytes must both fit.
    if (length < 1 || length > kPacketMax || length - 1 + fe::kExtraSize > capacity) return kTooLarge;
    if (r < kExtraBytesEnd) return kBadStructure;
    std::memcpy(buffer + length - 1, image + raw::kExtra, fe::kExtraSize);
    return BR_OK;
}

int16_t ReadFile(CallContext &c, uint8_t *record, const uint8_t *attributes, int16_t file, uint8_t *buffer,
                 int16_t length) {
    if (uint16_t(file) >= kFileHandles) return BR_BAD_HANDLE;
    const uint8_t *rec = OpenFileRecord(record, file);
    if (rec[ofr::kName] == 0) return kHandleNotInUse;
    if (rec[ofr::kMode] == ofr::kModeWrite) return kWriteHandle;
    // A negative buffer length holds nothing.
    int capacity = length < 0 ? 0 : length;
    if (!buffer) capacity = 0;
    uint8_t extension = rec[ofr::kExtension] & kExtensionMask;
    int start = rec[ofr::kStartPage];
    if (extension == kExtAddOnly && rec[ofr::kPageCount] == 0)
        return ReadAddOnlyRaw(c, start, attributes[fam::kHighestPage], buffer, capacity);
    if (extension == kExtLastPages6 || extension == kExtLastPages10) {
        int16_t r = PlaceExtraBytes(c, start, buffer, capacity);
        if (r < 0) return r;
    }
    uint8_t scratch[kBitmapSize];
    std::memset(scratch, 0xFF, sizeof scratch);
    return ReadChainRetrying(c, buffer, uint8_t(start), uint16_t(capacity), scratch, false);
}

}  // namespace

extern "C" {

int16_t VXOpenFile(int32_t handle, void *state, VXFileEntry *entry) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    uint8_t attributes[fam::kSize] = {0};
    r = CheckDevice(c, kCheckRead, attributes);
    if (r != BR_OK) return r;
    uint8_t *e = reinterpret_cast<uint8_t *>(entry);
    if (!e || !CheckFileName(e + fe::kName)) return kBadName;
    uint8_t extension = e[fe::kExtension] & kExtensionMask;
    if (extension > kExtCreateMax) return kBadName;
    r = ExtensionAllowed(extension, attributes[fam::kMemoryType]);
    if (r != BR_OK) return r;
    int16_t h = FindFreeHandle(c);
    if (h < 0) return h;
    uint8_t *rec = OpenFileRecord(c.record, h);
    std::memcpy(rec + ofr::kName, e + fe::kName, kNameSize);
    rec[ofr::kExtension] = extension;
    r = FindDirEntry(c, uint8_t(CurrentDirPage(c)), rec);
    if (r < 0) {
        rec[ofr::kName] = 0;
        return r;
    }
    rec[ofr::kMode] = ofr::kModeRead;
    return h;
}

int16_t VXReadFile(int32_t handle, void *state, int16_t file, uint8_t *buffer, int16_t length) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    uint8_t attributes[fam::kSize] = {0};
    r = CheckDevice(c, kCheckRead, attributes);
    if (r != BR_OK) return r;
    return ReadFile(c, c.record, attributes, file, buffer, length);
}

int16_t VXCloseFile(int32_t handle, void *state, uint16_t file) {
    CallContext c = NewCall(handle, state);
    int16_t r = BeginCall(c, false);
    if (r != BR_OK) return r;
    if (file >= kFileHandles) return BR_BAD_HANDLE;
    uint8_t *rec = OpenFileRecord(c.record, file);
    if (rec[ofr::kName] == 0) return BR_BAD_HANDLE;
    rec[ofr::kName] = 0;
    return BR_OK;
}

}  // extern "C"
