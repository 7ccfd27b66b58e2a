// The file system's on-device format and the records it keeps for callers
// and in the port record. Every layout fact of the file system is named here
// once; the services (fs_services.h) and the job code read and write exactly
// these bytes.
//
// Device memory is a row of 32-byte pages, each holding one packet (length
// byte, 0-29 data bytes, CRC-16; the packet layer's business). Here "packet"
// means the data bytes only.
//
// Page chain: the LAST data byte of every page's packet is the continuation
// byte, the next page of the chain or 0 for the last page (page 0 is the
// root's first page and so never a next page). Content of a chain = each
// packet without its continuation byte, page by page: at most 28 bytes a page.
#ifndef BRELLIN_FS_FS_FORMAT_H
#define BRELLIN_FS_FS_FORMAT_H

#include "api/state_buffer.h"
#include "page/job_page.h"
#include "page/page_io.h"

#include <cstddef>
#include <cstdint>

namespace brellin {
namespace fs {

constexpr int kPageCountMax = BRELLIN_PAGE_COUNT_MAX;  // page numbers are one byte
constexpr int kContentPerPage = BRELLIN_CHAIN_CONTENT;  // content bytes a chain page carries
static_assert(kContentPerPage == kPacketMax - 1, "a chain page: its packet less the next-page byte");
constexpr int kBitmapSize = BRELLIN_BITMAP_SIZE;       // one bit per page, 256 pages
constexpr int kNameSize = 4;

// Directory pages hold whole 7-byte records: the first page the control
// entry and at most 3 entries, further pages at most 4 entries. Packet length
// is 7k + 1 (records + continuation byte): 8, 15, 22 or 29.
constexpr int kRecordSize = 7;

// Directory entry (7 bytes)
//  OFFSET  SIZE  MEANING
//  0       4     name, upper case
//  4       1     bits 0-6 extension 0-127, bit 7 attribute flag
//  5       1     start page (file chain or sub-directory's first page)
//  6       1     page count of the file's chain; 0 for a sub-directory
namespace dirent {
constexpr int kName = 0;
constexpr int kExtension = 4;
constexpr int kStartPage = 5;
constexpr int kPageCount = 6;
}  // namespace dirent

constexpr uint8_t kAttributeFlag = 0x80;  // in the extension byte
constexpr uint8_t kExtensionMask = 0x7F;

// Extensions with a meaning of their own.
constexpr uint8_t kExtSubdirectory = 127;
constexpr uint8_t kExtAddOnly = 100;       // EPROM types 2, 3, 4 only
constexpr uint8_t kExtLastPages6 = 101;    // one page among the last pages, type 6
constexpr uint8_t kExtLastPages10 = 102;   // the same, type 10
constexpr uint8_t kExtCreateMax = 102;     // highest extension a caller may create
constexpr uint8_t kExtRenameMax = 100;     // highest extension a caller may rename to

// Attribute numbers as callers see them.
constexpr uint8_t kAttrNone = 0;
constexpr uint8_t kAttrReadOnly = 1;       // flag on a file
constexpr uint8_t kAttrDirectory = 2;      // flag on a sub-directory

// Control entry: bytes 0-6 of the packet of a directory's first page.
//  OFFSET  SIZE  ROOT, BITMAP IN ENTRY  ROOT, BITMAP ELSEWHERE  SUB-DIRECTORY
//  0       1     0xAA                   0xAA                   0xAA
//  1       1     0x00                   0x00                   0x00
//  2       1     0x80 (flag)            0x00                   parent name 0
//  3       4     bitmap bytes 0-3       00 00 F N              parent name 1-3, parent's first page
// (F first page of the bitmap area, N its number of pages; for a
// sub-directory bytes 2-5 are the parent's name, "ROOT" for the root, and
// byte 6 the parent's first page.)
namespace ctl {
constexpr uint8_t kMarker0 = 0xAA;
constexpr uint8_t kMarker1 = 0x00;
constexpr int kFlags = 2;
constexpr uint8_t kBitmapInEntry = 0x80;   // bit 7 of byte 2 (root only)
constexpr int kBitmap = 3;                 // bitmap bytes in the entry
constexpr int kBitmapBytesInEntry = 4;
constexpr int kBitmapAreaPage = 5;         // F
constexpr int kBitmapAreaPages = 6;        // N
constexpr int kParentName = 2;
constexpr int kParentPage = 6;
}  // namespace ctl

constexpr uint8_t kRootPage = 0;
constexpr uint8_t kRootName[kNameSize] = {'R', 'O', 'O', 'T'};
// Devices up to this highest page number keep the bitmap in the root entry.
constexpr int kBitmapInEntryMaxPage = 32;
// The bitmap file is one page (the bitmap bytes and a continuation 0) up to
// the highest page 223, and two from 224 on: 224 needs 29 bitmap bytes, more
// than one page carries.
constexpr int kBitmapFileTwoPagesFrom = 224;
inline bool TwoPageBitmapFile(int highest_page) { return highest_page >= kBitmapFileTwoPagesFrom; }
// EPROM status memory is read in pages of this many bytes; memory type 3
// keeps 8 bitmap bytes in each.
constexpr int kStatusPageBytes = BRELLIN_STATUS_PAGE_SIZE;

// File entry: the caller's 40-byte record of the file functions (VXFileEntry).
//  OFFSET  SIZE  MEANING
//  0       4     name (converted to upper case in place by the checking calls)
//  4       1     extension 0-127
//  5       1     start page (listing; VXCreateFile of 101/102)
//  6       1     page count (listing)
//  7       1     attribute 0, 1, 2 (listing)
//  8       32    page bitmap (listing); after VXCreateFile of 101/102, bytes
//                8-15 the 8 extra bytes of the raw read of the file's page
namespace fe {
constexpr int kName = 0;
constexpr int kExtension = 4;
constexpr int kStartPage = 5;
constexpr int kPageCount = 6;
constexpr int kAttribute = 7;
constexpr int kBitmap = 8;
constexpr int kExtraBytes = 8;
constexpr int kExtraSize = 8;
constexpr int kSize = 40;
}  // namespace fe
static_assert(fe::kSize == BRELLIN_FILE_ENTRY_SIZE && sizeof(VXFileEntry) == fe::kSize, "file entry size");
static_assert(offsetof(VXFileEntry, name) == fe::kName && offsetof(VXFileEntry, extension) == fe::kExtension &&
                  offsetof(VXFileEntry, start_page) == fe::kStartPage &&
                  offsetof(VXFileEntry, page_count) == fe::kPageCount &&
                  offsetof(VXFileEntry, attribute) == fe::kAttribute && offsetof(VXFileEntry, bitmap) == fe::kBitmap,
              "the public file entry is the layout the file functions use");

// Directory path: the caller's record of VXChangeDirectory (VXDirectoryPath).
//  OFFSET  SIZE  MEANING
//  0       1     count of names that follow (at most 10 are ever reported)
//  1       1     '.' start from the current directory; other: from the root
//  2 + 4k  4     name k; ".." parent, ". " current directory
namespace path {
constexpr int kCount = 0;
constexpr int kReference = 1;
constexpr int kNames = 2;
constexpr uint8_t kFromCurrent = 0x2E;   // '.'
constexpr uint8_t kRootMark = 0x5C;      // '\', what the library reports
}  // namespace path
static_assert(offsetof(VXDirectoryPath, count) == path::kCount &&
                  offsetof(VXDirectoryPath, reference) == path::kReference &&
                  offsetof(VXDirectoryPath, names) == path::kNames,
              "the public directory path is the layout VXChangeDirectory uses");

// Open-file record (12 bytes) in the port record; its number 0-3 is the file
// handle, number 4 is used only while a directory is made or removed.
//  OFFSET  SIZE  MEANING
//  0       4     name; byte 0 = 0: the record is free
//  4       1     extension
//  5       1     start page
//  6       1     page count
//  7       1     attribute as reported (0, 1, 2)
//  8       1     directory page that holds the entry
//  9       1     offset of the entry in that page's packet
//  10      1     mode: 1 opened for reading, 0 created for writing
//  11      1     page before byte 8's page in the directory chain (byte 8's
//                page itself when that is the directory's first page)
namespace ofr {
constexpr int kName = 0;
constexpr int kExtension = 4;
constexpr int kStartPage = 5;
constexpr int kPageCount = 6;
constexpr int kAttribute = 7;
constexpr int kDirPage = 8;
constexpr int kDirOffset = 9;
constexpr int kMode = 10;
constexpr int kPrevPage = 11;
constexpr int kSize = 12;
constexpr uint8_t kModeWrite = 0;
constexpr uint8_t kModeRead = 1;
}  // namespace ofr
static_assert(ofr::kSize == sb::kOpenFileSize, "open-file record size");

constexpr int kFileHandles = 4;           // handles 0-3
constexpr int kDirectoryHandle = 4;       // the fifth record, VXDirectoryMR only

// Open-file record h (0-4) of a port record.
inline uint8_t *OpenFileRecord(uint8_t *port_record, int h) {
    return port_record + sb::kOpenFiles + sb::kOpenFileSize * h;
}
static_assert(sb::kOpenFiles + sb::kOpenFileSize * kDirectoryHandle == sb::kDirectoryFile,
              "the fifth record follows the four");

// Path level k (0-9) of the port record's current directory.
//  OFFSET  SIZE  MEANING
//  0       4     the directory's name
//  4       1     its first page
//  5       1     its attribute (0 or 2)
namespace lvl {
constexpr int kName = 0;
constexpr int kFirstPage = 4;
constexpr int kAttribute = 5;
}  // namespace lvl
constexpr int kMaxDepth = sb::kDirPathLevels;  // 10 levels below the root

inline uint8_t *PathLevel(uint8_t *port_record, int k) {
    return port_record + sb::kDirPath + sb::kDirPathLevelSize * k;
}

// Raw page of an add-only file (extension 100) still open for adding, as the
// page image an extended read delivers.
//  OFFSET  SIZE  MEANING
//  0       1     0xFF (becomes the packet length when the file is closed off)
//  1       28    data bytes in order, 0xFF where not yet written
//  29      1     next page of the chain; 0xFF on the last page
//  30      2     0xFF (become the packet CRC)
// Extensions 101/102: the extended read delivers 8 extra bytes after the 32
// page bytes.
namespace raw {
constexpr int kLength = 0;
constexpr int kData = 1;
constexpr int kNext = 29;
constexpr uint8_t kUnwritten = 0xFF;   // also the end mark in byte 29
constexpr uint8_t kLastPageNext = 0;   // byte 29 of a terminated file's last page
constexpr int kPageBytes = BRELLIN_PAGE_SIZE;
constexpr int kExtra = 32;
}  // namespace raw

// Job page record flag (page/job_page.h) as the file system tests it: a
// pending ordinary page write is status 1, a pending add-only-file page write
// status 3 (bytes added) or 4 (the page completed by a termination in the
// same job), each with the keep flag clear. Writing 0 drops the write.
inline bool PendingOrdinaryWrite(uint8_t flag) { return flag == jp::kNewPacket; }
inline bool PendingAddOnlyWrite(uint8_t flag) { return flag == jp::kChangedBytes || flag == jp::kWrittenInPlace; }

}  // namespace fs
}  // namespace brellin

#endif
