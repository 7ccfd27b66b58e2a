// The family table, GetFamilySpec and VXGetFamilySpec for the current
// device, and the library's version text.
#include "api/family.h"
#include "api/status.h"

#include "api/version.h"
#include "brellin.h"

#include <cstring>

namespace brellin {
namespace {

// Builds a table of 128 family records at compile time and answers questions about the current
// device from it. Both specification functions check the session, get the ROM number through the
// call context and then use the record of its family code. FamilySpec delivers the raw attributes,
// while VXGetFamilySpec turns highest page numbers into page counts and adds the description.
// Get_Version needs neither a session nor a device.
constexpr char kVersionText[] = "FF Brellin64 V" BRELLIN_RELEASE " 2/18/10 (Brellin64.DLL)";
// Get_Version copies the whole array into the caller's buffer, so a release text of another length
// must stop the build.
static_assert(sizeof kVersionText == BRELLIN_VERSION_TEXT_SIZE, "version text with terminator");
static_assert(sizeof(FamilyRecord::description) == sizeof(VXFamilySpec::description),
              "the public family description holds the table's text");

struct FamilyRow {
    uint8_t code;
    FamilyRecord record;
};

//  code        def top type bmp stat od len mark  description
constexpr FamilyRow kDefinedFamilies[] = {
    {0x01, {1, 0, 0, 0, 0, 1, 0, 0, "Serial number tag"}},
    {0x02, {1, 0, 0, 0, 0, 0, 0, 0, "Secure memory tag"}},
    {0x04, {1, 15, 1, 0, 0, 0, 32, 0, "4 Kbit NVRAM with real-time clock"}},
    {0x05, {1, 0, 0, 0, 0, 0, 0, 0, "Addressable switch"}},
    {0x06, {1, 15, 1, 0, 0, 0, 32, 0, "4 Kbit NVRAM"}},
    {0x08, {1, 3, 1, 0, 0, 0, 32, 0, "1 Kbit NVRAM"}},
    {0x09, {1, 3, 2, 0, 0, 1, 32, 8, "1 Kbit EPROM"}},
    {0x0A, {1, 63, 1, 1, 0, 1, 32, 0, "16 Kbit NVRAM"}},
    {0x0B, {1, 63, 3, 8, 39, 1, 32, 8, "16 Kbit EPROM"}},
    {0x0C, {1, 255, 1, 1, 0, 1, 32, 0, "64 Kbit NVRAM"}},
    {0x0F, {1, 255, 3, 8, 63, 1, 32, 8, "64 Kbit EPROM"}},
    {0x10, {1, 0, 0, 0, 0, 0, 0, 0, "Temperature sensor"}},
    {0x11, {1, 1, 2, 0, 0, 0, 32, 8, "Switch with 512 bit EPROM"}},
    {0x12, {1, 3, 4, 0, 0, 0, 32, 8, "Dual addressable switch with 1 Kbit EPROM"}},
    {0x13, {1, 15, 3, 8, 33, 0, 32, 8, "4 Kbit EPROM"}},
    {0x14, {1, 0, 5, 0, 0, 0, 32, 0, "256 bit EEPROM"}},
    {0x15, {1, 0, 0, 0, 0, 1, 0, 0, "Crypto processor"}},
    {0x16, {1, 0, 0, 0, 0, 0, 0, 0, "Coprocessor tag"}},
    {0x18, {1, 15, 10, 0, 0, 1, 32, 0, "4 Kbit memory with authentication"}},
    {0x1A, {1, 15, 6, 0, 0, 1, 32, 0, "4 Kbit NVRAM with write counters"}},
    {0x1C, {1, 3, 6, 0, 0, 1, 32, 0, "1 Kbit NVRAM with counters and switch"}},
    {0x1D, {1, 15, 6, 0, 0, 1, 32, 0, "4 Kbit NVRAM with external counters"}},
    {0x1F, {1, 0, 0, 0, 0, 0, 32, 0, "Bus coupler"}},
    {0x20, {1, 2, 9, 0, 0, 1, 8, 0, "Four-channel converter"}},
    {0x21, {1, 15, 8, 1, 0, 1, 32, 0, "Temperature data logger"}},
    {0x23, {1, 15, 7, 0, 0, 1, 32, 0, "4 Kbit EEPROM"}},
    {0x24, {0, 0, 0, 0, 0, 0, 0, 0, "Real-time clock"}},
    {0x40, {1, 15, 1, 0, 0, 0, 32, 0, "4 Kbit NVRAM, second source"}},
};

struct FamilyTable {
    FamilyRecord record[128];
};

constexpr FamilyTable BuildTable() {
    FamilyTable table{};
    // Codes without a row keep the zeroed record, whose defined byte of 0 makes both specification
    // functions answer kNoDevice.
    for (const FamilyRow &row : kDefinedFamilies) table.record[row.code & 0x7F] = row.record;
    return table;
}

constexpr FamilyTable kTable = BuildTable();

}  // namespace

// The mask keeps the index within 0 to 127 for every byte value; 0x89 finds the same record as
// 0x09.
const FamilyRecord &FamilyOf(uint8_t family_code) { return kTable.record[family_code & 0x7F]; }

int16_t FamilySpec(CallContext &c, uint8_t *out) {
    // The session check alone: GetFamilySpec has no port record lookup of its own.
    if (!SessionValid(c)) return kSessionNotValid;
    uint8_t rom[kRomSize];
    if (!CurrentRom(c, rom)) return 0;
    // The pointer is set together with rom, so it may be followed only after CurrentRom has
    // returned true.
    const FamilyRecord &f = *c.family;
    if (f.defined == 0) return kNoDevice;
    // The null test comes last, so a null out with an undefined family still gets kNoDevice.
    if (!out) return kNoState;
    out[fam::kHighestPage] = f.highest_page;
    out[fam::kMemoryType] = f.memory_type;
    out[fam::kBitmapPage] = f.bitmap_page;
    out[fam::kHighestStatus] = f.highest_status;
    out[fam::kOverdrive] = f.overdrive;
    return BR_OK;
}

}  // namespace brellin

using namespace brellin;

extern "C" int16_t GetFamilySpec(int32_t handle, void *state, uint8_t *out) {
    CallContext c = NewCall(handle, state);
    return FamilySpec(c, out);
}

extern "C" int16_t VXGetFamilySpec(int32_t handle, void *state, VXFamilySpec *record) {
    CallContext c = NewCall(handle, state);
    if (!SessionValid(c)) return kSessionNotValid;
    uint8_t rom[kRomSize];
    if (!CurrentRom(c, rom)) return BR_OK;
    const FamilyRecord &f = FamilyOf(rom[0]);
    if (f.defined != 1) return kNoDevice;
    if (!record) return kNoState;
    // A highest page of 0 is ambiguous, so the memory type decides: family 0x14 (type 5) has one
    // page, family 0x01 (type 0) none. Family 0x0C gives 255 + 1 = 256, which needs the 16-bit
    // field.
    record->data_pages = (f.highest_page == 0 && f.memory_type == 0) ? 0 : int16_t(f.highest_page + 1);
    record->page_length = f.page_length;
    // A highest status page of 0 is settled by the type in the same way: family 0x0B gives 39 + 1
    // = 40, EPROM family 0x09 gives 1 and NVRAM family 0x04 gives 0.
    if (f.highest_status != 0) record->status_pages = int16_t(f.highest_status + 1);
    else record->status_pages = IsEpromType(f.memory_type) ? 1 : 0;
    record->eprom_marker = f.eprom_marker;
    record->overdrive = f.overdrive;
    record->memory_type = f.memory_type;
    std::memcpy(record->description, f.description, sizeof record->description);
    // Keeps the text terminated even if a description were to fill the whole field.
    record->description[sizeof record->description - 1] = 0;
    return BR_OK;
}

extern "C" int16_t Get_Version(char *text) {
    if (text) std::memcpy(text, kVersionText, sizeof kVersionText);
    return BR_OK;
}
