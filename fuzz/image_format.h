// The input of the device-image target: a family, a few flags, a script of
// file operations and the non-blank pages of data and status memory. The
// seed maker writes devices the library itself formatted and filled in this
// form, so mutations start from real file systems.
//
//  OFFSET  SIZE  MEANING
//  0       1     family: index into MemoryFamilies() (modulo its size)
//  1       1     flags (kFlag* below)
//  2       1     packet read length asked for by the page reads (0xF0 and
//                up: 508, the longest packet)
//  3       1     script length n, then n script bytes (4 per operation)
//  4 + n   ...   chunks until the end of the input:
//                  kind (1): bit 0 status page, bit 1 mend the packet CRC
//                  page (1): modulo the pages of that memory
//                  bytes: 32 for a data page (8 on type 9), 8 for a status
//                  page; missing bytes at the end of the input read 0xFF
#ifndef BRELLIN_FUZZ_IMAGE_FORMAT_H
#define BRELLIN_FUZZ_IMAGE_FORMAT_H

#include "harness.h"
#include "model.h"

namespace fuzz {

constexpr uint8_t kFlagMutate = 0x01;      // run the file operations of the script
constexpr uint8_t kFlagOverdrive = 0x02;   // automatic overdrive on
constexpr uint8_t kFlagReadPages = 0x04;   // read every page with the packet and page reads
constexpr uint8_t kChunkStatus = 0x01;
constexpr uint8_t kChunkMendCrc = 0x02;
constexpr int kScriptStep = 4;             // bytes of one script operation

struct DeviceImage {
    const FamilyFacts *family = nullptr;
    uint8_t flags = 0;
    uint8_t packet_length = 0;
    Bytes script;
    Bytes data;     // the whole data memory
    Bytes status;   // the whole status memory
};

// Sizes of a family's memories as the simulator gives them (the data memory
// of type 8 is its whole 256-page space).
int DataMemorySize(const FamilyFacts &f);
int StatusMemorySize(const FamilyFacts &f);
// Bytes of one data chunk of the family.
int DataChunkSize(const FamilyFacts &f);

DeviceImage DecodeImage(const uint8_t *data, size_t size);
Bytes EncodeImage(const DeviceImage &image);

// Sets the packet CRC of the page in place when its length byte names a
// packet that fits the page (0-29).
void MendPacketCrc(uint8_t *raw, int page);

}  // namespace fuzz

#endif
