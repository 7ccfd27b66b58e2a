// The family table: what the family code of a ROM number says about a device.
#ifndef BRELLIN_API_FAMILY_H
#define BRELLIN_API_FAMILY_H

#include "api/call_context.h"

#include <cstdint>

namespace brellin {

// Memory type codes.
enum MemoryType : uint8_t {
    kMemNone = 0,
    kMemNvram = 1,
    kMemEprom = 2,
    kMemEpromStatusBitmap = 3,  // page bitmap lives in the status memory
    kMemEpromSwitch = 4,
    kMemEepromSinglePage = 5,
    kMemNvramCounters = 6,
    kMemEeprom = 7,
    kMemLogger = 8,
    kMemConverter = 9,
    kMemAuthentication = 10,
};

inline bool IsEpromType(int type) {
    return type == kMemEprom || type == kMemEpromStatusBitmap || type == kMemEpromSwitch;
}
inline bool IsRewritableType(int type) {
    return type == kMemNvram || type == kMemEepromSinglePage || type == kMemNvramCounters || type == kMemEeprom ||
           type == kMemLogger || type == kMemAuthentication;
}

// A family record: eight attribute bytes and a description.
struct FamilyRecord {
    uint8_t defined;          // 1 for a known family
    uint8_t highest_page;     // page count minus 1
    uint8_t memory_type;
    uint8_t bitmap_page;      // first page of the bitmap area
    uint8_t highest_status;   // highest status page number
    uint8_t overdrive;        // 1 when selectable at overdrive
    uint8_t page_length;
    uint8_t eprom_marker;     // 8 for EPROM families, reported only
    char description[50];
};
static_assert(sizeof(FamilyRecord) == 58, "family record layout");

// The record of a family code (bit 7 ignored).
const FamilyRecord &FamilyOf(uint8_t family_code);

// Indexes of the attributes GetFamilySpec delivers in out[1..5].
namespace fam {
constexpr int kHighestPage = 1;
constexpr int kMemoryType = 2;
constexpr int kBitmapPage = 3;
constexpr int kHighestStatus = 4;
constexpr int kOverdrive = 5;
constexpr int kSize = 6;
}  // namespace fam

// GetFamilySpec within a call: the session check, then the current ROM
// number (both as the context has them), then the family record. 1 with
// out[1..5] = attributes 1 to 5 (out[0] not written); -2 for a family not
// in the table; 0 when the ROM number cannot be read; -200 when the session
// check fails or out is null.
int16_t FamilySpec(CallContext &c, uint8_t *out);

}  // namespace brellin

#endif
