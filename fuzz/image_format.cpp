// Reading and writing the device-image input (see image_format.h).
#include "image_format.h"

#include <cstring>

namespace fuzz {
namespace {

// Decoding fills both memories with this value before it places chunks, and encoding leaves out
// pages that hold nothing else, so an omitted page comes back as it was.
constexpr uint8_t kBlank = 0xFF;

// Compares addresses, not contents: f must point into the vector MemoryFamilies() returns, and a
// pointer to a copy gives 0.
int FamilyIndex(const FamilyFacts *f) {
    const std::vector<FamilyFacts> &all = MemoryFamilies();
    for (size_t i = 0; i < all.size(); ++i)
        if (&all[i] == f) return int(i);
    return 0;
}

bool Blank(const uint8_t *bytes, int n) {
    for (int i = 0; i < n; ++i)
        if (bytes[i] != kBlank) return false;
    return true;
}

}  // namespace

int DataMemorySize(const FamilyFacts &f) {
    if (f.memory_type == 8) return 256 * kPageBytes;
    if (f.memory_type == 9) return (f.highest_page + 1) * kStatusPageBytes;
    return (f.highest_page + 1) * kPageBytes;
}

int StatusMemorySize(const FamilyFacts &f) { return f.status_pages * kStatusPageBytes; }

int DataChunkSize(const FamilyFacts &f) { return f.memory_type == 9 ? kStatusPageBytes : kPageBytes; }

void MendPacketCrc(uint8_t *raw, int page) {
    int length = raw[0];
    if (length > kPacketMax) return;
    // The CRC covers the length byte and the data, starts from the page number and is stored
    // inverted, low byte first. The same packet therefore needs another CRC on another page. With
    // length 29 the CRC takes bytes 30 and 31, the last of the page.
    uint16_t crc = uint16_t(~Crc16(raw, length + 1, uint16_t(page)));
    raw[length + 1] = uint8_t(crc);
    raw[length + 2] = uint8_t(crc >> 8);
}

DeviceImage DecodeImage(const uint8_t *data, size_t size) {
    Input in(data, size);
    DeviceImage image;
    const std::vector<FamilyFacts> &all = MemoryFamilies();
    image.family = &all[in.Byte() % all.size()];
    image.flags = in.Byte();
    image.packet_length = in.Byte();
    image.script.resize(in.Byte());
    in.Fill(image.script.data(), image.script.size(), 0);
    const FamilyFacts &f = *image.family;
    image.data.assign(size_t(DataMemorySize(f)), kBlank);
    image.status.assign(size_t(StatusMemorySize(f)), kBlank);
    const int chunk = DataChunkSize(f);
    while (!in.Empty()) {
        uint8_t kind = in.Byte();
        uint8_t page = in.Byte();
        // Without status memory the status bit is ignored and the chunk goes to data memory; this
        // also keeps the modulo below from dividing by zero.
        if ((kind & kChunkStatus) && !image.status.empty()) {
            int at = (page % f.status_pages) * kStatusPageBytes;
            in.Fill(image.status.data() + at, kStatusPageBytes, kBlank);
            continue;
        }
        int pages = int(image.data.size()) / chunk;
        int p = page % pages;
        uint8_t *raw = image.data.data() + p * chunk;
        in.Fill(raw, size_t(chunk), kBlank);
        // Uses p, the page after the modulo, since the CRC depends on where the bytes land. The
        // 8-byte chunks of type 9 are left as given.
        if ((kind & kChunkMendCrc) && chunk == kPageBytes) MendPacketCrc(raw, p);
    }
    return image;
}

Bytes EncodeImage(const DeviceImage &image) {
    Bytes out;
    out.push_back(uint8_t(FamilyIndex(image.family)));
    out.push_back(image.flags);
    out.push_back(image.packet_length);
    out.push_back(uint8_t(image.script.size()));
    out.insert(out.end(), image.script.begin(), image.script.end());
    const int chunk = DataChunkSize(*image.family);
    for (size_t p = 0; p * size_t(chunk) < image.data.size(); ++p) {
        const uint8_t *raw = image.data.data() + p * size_t(chunk);
        if (Blank(raw, chunk)) continue;
        // Has decoding recompute the CRC, so a page whose data bytes were mutated can still hold a
        // valid packet.
        out.push_back(kChunkMendCrc);
        out.push_back(uint8_t(p));
        out.insert(out.end(), raw, raw + chunk);
    }
    for (size_t p = 0; p * kStatusPageBytes < image.status.size(); ++p) {
        const uint8_t *raw = image.status.data() + p * kStatusPageBytes;
        if (Blank(raw, kStatusPageBytes)) continue;
        out.push_back(kChunkStatus);
        out.push_back(uint8_t(p));
        out.insert(out.end(), raw, raw + kStatusPageBytes);
    }
    return out;
}

}  // namespace fuzz
