// What the memory functions share: the command bytes of the memory devices,
// the packet format, page and status addresses, the bounded transaction
// buffer, the selection that opens a transaction and the running CRCs of the
// port record that the device checks are computed in.
#ifndef BRELLIN_MEM_TRANSACTION_H
#define BRELLIN_MEM_TRANSACTION_H

#include "api/call_context.h"
#include "api/crc.h"
#include "net/rom_commands.h"
#include "net/selection.h"  // BusSpeed

#include <cstdint>

namespace brellin {
namespace mem {

// The ROM command that opens a matched transaction, the byte that clocks in
// what the device drives, and the ROM number's size are the network layer's.
using net::kMatchRomCmd;
using net::kReadSlot;
using net::kRomBytes;

// --- memory command bytes ----------------------------------------------------
constexpr uint8_t kReadMemory = 0xF0;       // stream data memory from an address
constexpr uint8_t kReadPageCrc16 = 0xA5;    // types 3, 4, 6, 8, 10: pages with the device's CRC-16
constexpr uint8_t kReadPageCrc8 = 0xC3;     // type 2: data pages with the device's CRC-8
constexpr uint8_t kReadStatus = 0xAA;       // EPROM status memory in 8-byte pages
constexpr uint8_t kReadRegisters = 0xAA;    // type 9: 8-byte register pages
constexpr uint8_t kWriteScratchpad = 0x0F;  // scratchpad devices
constexpr uint8_t kReadScratchpad = 0xAA;   // scratchpad read-back
constexpr uint8_t kCopyScratchpad = 0x55;   // commit the scratchpad (all but type 6)
constexpr uint8_t kCopyScratchpadCounting = 0x5A;  // type 6: commit and count the write
constexpr uint8_t kCopyConfirm = 0xA5;      // type 5: the byte that authorises its copy
constexpr uint8_t kPrepareWrite = 0xC3;     // type 10: preparation before a scratchpad write
constexpr uint8_t kWriteEprom = 0x0F;       // EPROM data memory
constexpr uint8_t kWriteEpromStatus = 0x55; // EPROM status memory

// --- page geometry ---------------------------------------------------------
constexpr int kPageBytes = BRELLIN_PAGE_SIZE;  // every memory type the packet functions accept
constexpr int kStatusPageBytes = BRELLIN_STATUS_PAGE_SIZE;  // EPROM status pages and type 9 register pages
constexpr int kCounterPageBytes = 40; // types 6, 10: page, write counter and reserved bytes
// The most bytes an extended page read hands out: 40 for types 6 and 10; an
// EPROM data page gives 32 and its redirection report in byte 32.
constexpr int kExtendedReadMax = kCounterPageBytes;
constexpr int kRedirectionReport = kPageBytes;  // index of that report
constexpr int kCrc16Bytes = 2;  // a device's CRC-16, one's complemented, low byte first

// Data page p begins at byte address p * 32, status page s at s * 8; both are
// sent low byte first. The device echoes them in the same places.
inline uint8_t PageAddressLow(int page) { return uint8_t((page * kPageBytes) & 0xFF); }
inline uint8_t PageAddressHigh(int page) { return uint8_t((page >> 3) & 0xFF); }
inline uint8_t StatusAddressLow(int page) { return uint8_t((page * kStatusPageBytes) & 0xFF); }
inline uint8_t StatusAddressHigh(int page) { return uint8_t((page >> 5) & 0xFF); }

// --- packet format (device memory, from byte 0 of page P on) ----------------
//  OFFSET        SIZE  MEANING
//  0             1     L when L is 0-254; 0xFF when L is 255 or more
//  1             1     only when L >= 255: L - 255
//  1 or 2        L     the data
//  1+L or 2+L    1     low byte of the packet CRC, one's complemented
//  2+L or 3+L    1     high byte of the packet CRC, one's complemented
// The CRC-16 register is seeded with the page number P and run over the
// length byte(s) and the data; the stream fills page P, then P + 1, ...
constexpr int kPacketMaxLength = 508;     // fills 16 pages exactly
constexpr int kLongLengthFrom = 255;      // from here on the length takes two bytes
constexpr uint8_t kLongLengthMark = 0xFF; // first length byte of a long packet
constexpr int kPacketCrcBytes = 2;

inline int LengthBytes(int length) { return length >= kLongLengthFrom ? 2 : 1; }
inline int PacketPages(int length) { return ((length + 1 + LengthBytes(length)) >> 5) + 1; }

// Redirection byte of an EPROM page: 0xFF = the page is itself; any other
// value R names the replacement page NOT R.
constexpr uint8_t kNotRedirected = 0xFF;

// --- the transaction buffer -------------------------------------------------
// The longest transaction of the memory functions: the selection (match
// command and ROM number), three command and address bytes, and the 52 bytes
// clocked in by an extended read of type 10 at overdrive (40 bytes, CRC-16,
// 10 bytes that follow).
constexpr int kSelectionBytes = 1 + kRomBytes;
constexpr int kCommandBytes = 3;
constexpr int kTrailingNormal = 2;      // type 10: bytes clocked in after an extended read's CRC
constexpr int kTrailingOverdrive = 10;  // the same at overdrive
constexpr int kLongestClockIn = kCounterPageBytes + kCrc16Bytes + kTrailingOverdrive;
constexpr int kTransactionMax = kSelectionBytes + kCommandBytes + kLongestClockIn;

// Bytes of one transfer, exchanged in place with the bytes read back. Append
// never writes beyond the bound; a transaction that would not fit is marked
// and is never sent.
struct Transaction {
    uint8_t bytes[kTransactionMax];
    int count;
    bool with_reset;  // opened with the match command: goes out through VXBlockIO
    bool overflow;
};

void Clear(Transaction &t);
void Append(Transaction &t, uint8_t byte);
void AppendClockIn(Transaction &t, int count);
void AppendBytes(Transaction &t, const uint8_t *bytes, int count);

// Opens a transaction on the call's current device: through VXAccess when
// the port's auto-overdrive flag is set, the bus runs at normal speed and
// the family can run at overdrive (the transaction then starts empty and
// goes out without a reset), otherwise with the match command and the ROM
// number. 1, or -4 when VXAccess does not select the device.
int16_t OpenSelected(CallContext &c, bool overdrive_capable, const uint8_t rom[kRomBytes], Transaction &t);
// Opens a transaction with the match command and the ROM number.
void OpenMatched(Transaction &t, const uint8_t rom[kRomBytes]);

// Sends the transaction through VXBlockIO (opened with the match command) or
// VXBlockStream (selected through VXAccess, or a device still streaming).
// The entry's result: -201 without VXBlockIO, -3 without VXBlockStream.
int16_t Transfer(CallContext &c, Transaction &t);

// --- device checks -----------------------------------------------------------
// A device's CRC-16 of what it sent or heard: run over the bytes from the
// seed, it ends at the residue 0xB001 when the bytes end with the one's
// complement of their CRC. A CRC-8 ends at 0 when they end with their CRC-8.
// The value is what the port record's running CRC holds after the check.
inline bool Crc16Residue(uint16_t crc) { return crc == kCrc16Residue; }

}  // namespace mem
}  // namespace brellin

#endif
