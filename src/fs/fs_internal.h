// Small helpers shared by the file system's own files: bitmap bits, packet
// buffers and directory records. Not used outside src/fs.
#ifndef BRELLIN_FS_FS_INTERNAL_H
#define BRELLIN_FS_FS_INTERNAL_H

#include "fs/fs_format.h"

#include <cstdint>

namespace brellin {
namespace fs {

// A page's packet as the file system holds it while changing it. The buffer
// is as long as the longest packet PageRead may deliver.
struct Packet {
    uint8_t data[kPacketMax];
    int length;
};

inline bool BitUsed(const uint8_t *bitmap, int page) { return (bitmap[page >> 3] >> (page & 7)) & 1; }
inline void SetBit(uint8_t *bitmap, int page) { bitmap[page >> 3] = uint8_t(bitmap[page >> 3] | (1 << (page & 7))); }

// The lowest page from `from` to highest whose bit is clear, or -1.
inline int LowestFreePage(const uint8_t *bitmap, int highest, int from = 0) {
    for (int p = from; p <= highest; ++p) {
        if (!BitUsed(bitmap, p)) return p;
    }
    return -1;
}

// Number of pages a file of length bytes occupies (at least one).
inline int ChainPages(int length) { return length <= 0 ? 1 : (length + kContentPerPage - 1) / kContentPerPage; }

// A directory page's packet is whole records plus the continuation byte.
inline bool WholeRecords(int length) { return length >= 1 && (length - 1) % kRecordSize == 0; }
// Records of a packet that lie wholly before its continuation byte.
inline int RecordsIn(int length) { return length >= 1 ? (length - 1) / kRecordSize : 0; }
inline bool BeginsControlEntry(const Packet &p) {
    return p.length >= 2 && p.data[0] == ctl::kMarker0 && p.data[1] == ctl::kMarker1;
}
inline uint8_t Continuation(const Packet &p) { return p.data[p.length - 1]; }

inline uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }

// The attribute number of a stored extension byte: 1 for a flagged file, 2
// for a flagged sub-directory, 0 when clear.
inline uint8_t AttributeOf(uint8_t extension_byte) {
    if (!(extension_byte & kAttributeFlag)) return kAttrNone;
    return (extension_byte & kExtensionMask) == kExtSubdirectory ? kAttrDirectory : kAttrReadOnly;
}

// Reads a page's packet with the read retry rule into p.
int16_t ReadPagePacket(CallContext &c, int page, Packet *p);
// Writes p back with the write retry rule.
int16_t WritePagePacket(CallContext &c, int page, const Packet &p);

// Fills bytes 4-7 of an open-file record or a file entry from the directory
// record at packet offset.
void CopyEntryFacts(const uint8_t *stored, uint8_t *out);

// The records 0-3 of the port record that hold name and extension (both
// compared without bit 7); the lowest such, or -1.
int OpenRecordHolding(uint8_t *port_record, const uint8_t *name, uint8_t extension);

// Extensions 100-102 exist only on their own kinds of device: 1 or -2.
int16_t ExtensionAllowed(uint8_t extension, int memory_type);

// Internal forms of the exported operations that VXDirectoryMR builds on:
// VXDeleteFile after its own checks (entry needs only bytes 0-4), and
// VXWriteFile for the call in progress.
int16_t DeleteEntry(CallContext &c, uint8_t *entry);
int16_t WriteFileCall(CallContext &c, int16_t file, const uint8_t *data, int16_t length);

}  // namespace fs
}  // namespace brellin

#endif
