/*
 * device.cpp - one simulated Moxen device.
 *
 * Slots become bytes here (least significant bit first). A device either
 * transmits the next byte of its output queue or, when the queue is empty
 * and the running command has nothing more to say, receives. The ROM layer
 * runs first after every reset; once selected, the command byte is looked up
 * in the command table of the device's memory type.
 *
 * Device rules, each enforced in exactly one place:
 *  - EPROM: a bit goes from 1 to 0 only when a programming pulse arrives
 *    while the device holds a byte it has received and confirmed with its
 *    CRC (SUB_PROG_ARMED, see DevicePulse); locked pages never change.
 *  - Scratchpad copy: takes effect only when the authorisation bytes equal
 *    the device's target address and ending offset (CopyAuthorised).
 *  - Types 5 and 7: the authorised copy takes effect only when the master
 *    holds the line before the next slot (DeviceHoldEnd).
 */
#include <cstring>

#include "mxsim_internal.h"

namespace mxsim {

namespace {

bool UsesScratchpadCrc(int t) { return t == 7 || t == 8 || t == 10; }

// Does no range check: the caller must already know that the address is below SpaceSize for that
// space.
uint8_t &Space(Device &d, int space, uint32_t a) { return space == MXSIM_SPACE_STATUS ? d.status[a] : d.data[a]; }

void Queue(Device &d, uint8_t b) { d.out.push_back(b); }

// Sends the complement, low byte first: a CRC of 0x1234 becomes 0xEDCB and goes out as CB, ED.
void QueueCrc16(Device &d, uint16_t crc) {
    crc = (uint16_t)~crc;
    Queue(d, (uint8_t)(crc & 0xFF));
    Queue(d, (uint8_t)(crc >> 8));
}

uint16_t HeaderCrc16(const Device &d) {
    uint16_t c = 0;
    for (int i = 0; i < d.hdr_len; i++) c = Crc16(c, d.hdr[i]);
    return c;
}

uint8_t HeaderCrc8(const Device &d) {
    uint8_t c = 0;
    for (int i = 0; i < d.hdr_len; i++) c = Crc8(c, d.hdr[i]);
    return c;
}

// Needs two parameter bytes, low byte first: 20 01 gives 0x0120.
uint32_t HeaderAddress(const Device &d) { return d.hdr[1] | ((uint32_t)d.hdr[2] << 8); }

/* Redirection byte of a data page as the extended read reports it. */
uint8_t Redirection(const Device &d, uint32_t page) {
    // Type 3 keeps these bytes from 0x100 on, the others right after status byte 0, so page 2 is
    // found at 0x102 or at 3.
    uint32_t a = MemType(d) == 3 ? 0x100 + page : 1 + page;
    return a < d.status.size() ? d.status[a] : 0xFF;
}

// Refill, Sent and OpReceived do nothing for OP_DEAD, so the device leaves the line high until the
// next reset.
void Finish(Device &d) { d.op = OP_DEAD; }

/* ----------------------------------------------------- read streams -- */

void StartStream(Device &d, StreamKind kind, int space, uint32_t address) {
    // Only notes where to read; StreamMore queues the data once the queue is empty. Whatever a
    // starter queues after this call therefore goes out ahead of the data.
    d.op = OP_STREAM;
    d.stream = kind;
    d.space = space;
    d.addr = address;
    d.first = true;
}

/* Appends the next piece of a read stream; nothing at the end of the space. */
void StreamMore(Device &d) {
    uint32_t size = (uint32_t)SpaceSize(d, d.space);
    if (d.addr >= size) return;
    uint32_t page_len = (d.space == MXSIM_SPACE_STATUS || d.stream == SK_REG9) ? 8 : 32;
    // A piece ends at the next page boundary: from address 37 with 32-byte pages, end is (37 / 32
    // + 1) * 32 = 64, so 27 bytes go out and the next piece starts on a boundary.
    uint32_t end = (d.addr / page_len + 1) * page_len;
    if (end > size) end = size;
    // The first CRC-16 also covers the command and address; later ones start at 0. The CRC-8
    // leaves the header out, since the type 2 commands have already sent a CRC for it.
    uint16_t c16 = d.first ? HeaderCrc16(d) : 0;
    uint8_t c8 = 0;
    uint32_t page = d.addr / page_len;
    // The redirection byte gets a CRC of its own ahead of the data. Clearing c16 afterwards lets
    // the data CRC stand alone.
    if (d.stream == SK_EXT34) {
        uint8_t r = Redirection(d, page);
        c16 = Crc16(c16, r);
        Queue(d, r);
        QueueCrc16(d, c16);
        c16 = 0;
    }
    for (uint32_t a = d.addr; a < end; a++) {
        uint8_t b = Space(d, d.space, a);
        Queue(d, b);
        c16 = Crc16(c16, b);
        c8 = Crc8(c8, b);
    }
    switch (d.stream) {
    case SK_RAW: break;
    case SK_EXT2:
    case SK_STATUS2: Queue(d, c8); break;
    case SK_EXTCOUNT: {
        // The counter goes out low byte first, followed by four zero bytes that the CRC covers
        // too: 258 is sent as 02 01 00 00 00 00 00 00.
        uint32_t n = page < d.counter.size() ? d.counter[page] : 0;
        for (int i = 0; i < 8; i++) {
            uint8_t b = i < 4 ? (uint8_t)(n >> (8 * i)) : 0;
            Queue(d, b);
            c16 = Crc16(c16, b);
        }
        QueueCrc16(d, c16);
        break;
    }
    default: QueueCrc16(d, c16); break;
    }
    d.addr = end;
    d.first = false;
}

/* ------------------------------------------------ command start-ups -- */

void ReadMemory(Bus &, Device &d) {
    int t = MemType(d);
    // Type 5 takes a one-byte address, so hdr[2] has not been received for it.
    uint32_t a = t == 5 ? d.hdr[1] : HeaderAddress(d);
    StartStream(d, SK_RAW, MXSIM_SPACE_DATA, a);
    if (t == 2) Queue(d, HeaderCrc8(d));
}

void ReadExtended2(Bus &, Device &d) {
    StartStream(d, SK_EXT2, MXSIM_SPACE_DATA, HeaderAddress(d));
    Queue(d, HeaderCrc8(d));
}

void ReadStatus2(Bus &, Device &d) {
    StartStream(d, SK_STATUS2, MXSIM_SPACE_STATUS, HeaderAddress(d));
    Queue(d, HeaderCrc8(d));
}

// This starter and the four below queue nothing themselves; the header is confirmed by the first
// CRC-16 that StreamMore sends.
void ReadExtended34(Bus &, Device &d) { StartStream(d, SK_EXT34, MXSIM_SPACE_DATA, HeaderAddress(d)); }
void ReadStatus34(Bus &, Device &d) { StartStream(d, SK_STATUS34, MXSIM_SPACE_STATUS, HeaderAddress(d)); }
void ReadCounted(Bus &, Device &d) { StartStream(d, SK_EXTCOUNT, MXSIM_SPACE_DATA, HeaderAddress(d)); }
void ReadExtended8(Bus &, Device &d) { StartStream(d, SK_EXT8, MXSIM_SPACE_DATA, HeaderAddress(d)); }
void ReadRegisters(Bus &, Device &d) { StartStream(d, SK_REG9, MXSIM_SPACE_DATA, HeaderAddress(d)); }

// Starts at the low five bits of the address, so 0x0045 means page 2, offset 5. Until a data byte
// arrives sp_valid stays false, so a write without data cannot be copied. The CRC starts with the
// header here and grows in OpReceived.
void WriteScratchpad(Bus &, Device &d) {
    d.ta = MemType(d) == 5 ? d.hdr[1] : (uint16_t)HeaderAddress(d);
    d.sp_off = d.ta & 0x1F;
    d.es = (uint8_t)d.sp_off;
    d.sp_valid = false;
    d.crc = HeaderCrc16(d);
    d.op = OP_WRITE_SP;
    d.sub = SUB_WSP_DATA;
}

void ReadScratchpad(Bus &, Device &d) {
    int t = MemType(d);
    d.op = OP_READ_SP;
    if (t == 5) {
        for (int i = d.hdr[1] & 0x1F; i < 32; i++) Queue(d, d.sp[i]);
        return;
    }
    Queue(d, (uint8_t)(d.ta & 0xFF));
    Queue(d, (uint8_t)(d.ta >> 8));
    Queue(d, d.es);
    // Types with a scratchpad CRC send up to byte 31, the others stop at the ending offset. The
    // mask drops the 0x80 that CommitCopy sets in es.
    int from = d.ta & 0x1F, to = UsesScratchpadCrc(t) ? 31 : (d.es & 0x1F);
    if (!d.sp_valid && !UsesScratchpadCrc(t)) to = from - 1;
    for (int i = from; i <= to; i++) Queue(d, d.sp[i]);
    if (UsesScratchpadCrc(t)) {
        // Starts from the command byte 0xAA and covers everything queued above. This relies on
        // Received emptying the queue before it starts a command.
        uint16_t c = Crc16(0, 0xAA);
        for (size_t i = d.outpos; i < d.out.size(); i++) c = Crc16(c, d.out[i]);
        QueueCrc16(d, c);
    }
}

/* The copy's authorisation: the bytes that follow the copy command must be
 * the target address and ending offset the device reports (type 5: 0xA5). */
bool CopyAuthorised(const Device &d) {
    if (MemType(d) == 5) return d.hdr[1] == 0xA5 && d.sp_valid;
    // A successful copy sets 0x80 in es, so the same bytes do not authorise a second one: after 45
    // 00 1F the device expects 45 00 9F.
    return d.sp_valid && d.hdr[1] == (d.ta & 0xFF) && d.hdr[2] == (d.ta >> 8) && d.hdr[3] == d.es;
}

/* Commits the scratchpad to memory; false when the page refuses it. */
bool CommitCopy(Bus &bus, Device &d) {
    int t = MemType(d);
    uint32_t page = d.ta >> 5;
    uint32_t base = page * 32;
    int from = t == 5 ? 0 : (d.ta & 0x1F), to = t == 5 ? 31 : (d.es & 0x1F);
    // Each refusal comes before the first byte is stored, so a failed copy leaves memory and
    // counter unchanged. The fault is asked about last, once the page itself would accept the
    // copy.
    if (base + 32 > d.data.size()) return false;
    if (page < d.protect.size() && d.protect[page]) return false;
    if (BusFaultHit(bus, MXSIM_FAULT_COPY_FAIL, nullptr)) return false;
    for (int i = from; i <= to; i++) d.data[base + i] = d.sp[i];
    if (page < d.counter.size()) d.counter[page]++;
    d.es |= 0x80;
    bus.dirty = true;
    return true;
}

// Ends refused, waiting for a line hold, or done at once. A refused copy stays in OP_COPY, for
// which Refill queues nothing, so the master reads ones instead of the confirming pattern.
void CopyScratchpad(Bus &bus, Device &d) {
    int t = MemType(d);
    d.op = OP_COPY;
    if (!CopyAuthorised(d)) {
        d.sub = SUB_COPY_FAILED;
        return;
    }
    if (t == 5 || t == 7) { /* takes effect only while the line is held */
        d.sub = SUB_COPY_PENDING;
        return;
    }
    if (t == 10 && !d.prepared) {
        d.sub = SUB_COPY_FAILED;
        return;
    }
    // Cleared before the commit, so one Prepare allows one attempt even when the page then refuses
    // it.
    d.prepared = false;
    if (!CommitCopy(bus, d)) {
        d.sub = SUB_COPY_FAILED;
        return;
    }
    d.sub = SUB_COPY_DONE;
    d.op = OP_FILL;
    d.fill = t == 1 ? 0x00 : 0xAA;
}

// Gives the permission a type 10 copy needs. The flag must outlive DeviceReset, because the device
// takes a new command only after another reset.
void Prepare(Bus &, Device &d) {
    d.prepared = true;
    d.op = OP_FILL;
    d.fill = 0xAA;
}

void Program(Bus &, Device &d) {
    d.space = d.hdr[0] == 0x0F ? MXSIM_SPACE_DATA : MXSIM_SPACE_STATUS;
    d.addr = HeaderAddress(d);
    // Refill and DevicePulse access the cell without a range check, so an address outside the
    // memory has to stop here.
    if (d.addr >= (uint32_t)SpaceSize(d, d.space)) {
        Finish(d);
        return;
    }
    d.op = OP_PROGRAM;
    d.sub = SUB_PROG_DATA;
    d.first = true;
}

/* ------------------------------------------------- command tables -- */

const Cmd kNvram[] = {{0x0F, 2, WriteScratchpad}, {0xAA, 0, ReadScratchpad}, {0x55, 3, CopyScratchpad},
                      {0xF0, 2, ReadMemory}, {0, 0, nullptr}};
// Address and authorisation are one byte each for this type, and reading the scratchpad takes an
// offset, so each command waits for one parameter.
const Cmd kSinglePage[] = {{0x0F, 1, WriteScratchpad}, {0xAA, 1, ReadScratchpad}, {0x55, 1, CopyScratchpad},
                           {0xF0, 1, ReadMemory}, {0, 0, nullptr}};
const Cmd kCounted[] = {{0x0F, 2, WriteScratchpad}, {0xAA, 0, ReadScratchpad}, {0x5A, 3, CopyScratchpad},
                        {0xF0, 2, ReadMemory}, {0xA5, 2, ReadCounted}, {0, 0, nullptr}};
const Cmd kEeprom[] = {{0x0F, 2, WriteScratchpad}, {0xAA, 0, ReadScratchpad}, {0x55, 3, CopyScratchpad},
                       {0xF0, 2, ReadMemory}, {0, 0, nullptr}};
const Cmd kLogger[] = {{0x0F, 2, WriteScratchpad}, {0xAA, 0, ReadScratchpad}, {0x55, 3, CopyScratchpad},
                       {0xF0, 2, ReadMemory}, {0xA5, 2, ReadExtended8}, {0, 0, nullptr}};
const Cmd kAuth[] = {{0x0F, 2, WriteScratchpad}, {0xAA, 0, ReadScratchpad}, {0x55, 3, CopyScratchpad},
                     {0xF0, 2, ReadMemory}, {0xA5, 2, ReadCounted}, {0xC3, 0, Prepare}, {0, 0, nullptr}};
const Cmd kRegisters[] = {{0xAA, 2, ReadRegisters}, {0, 0, nullptr}};
const Cmd kEprom2[] = {{0xF0, 2, ReadMemory}, {0xC3, 2, ReadExtended2}, {0xAA, 2, ReadStatus2},
                       {0x0F, 2, Program}, {0x55, 2, Program}, {0, 0, nullptr}};
const Cmd kEprom34[] = {{0xF0, 2, ReadMemory}, {0xA5, 2, ReadExtended34}, {0xAA, 2, ReadStatus34},
                        {0x0F, 2, Program}, {0x55, 2, Program}, {0, 0, nullptr}};
// Starts with the end marker, so a device without a command table goes idle on whatever memory
// command arrives.
const Cmd kNone[] = {{0, 0, nullptr}};

const Cmd *CommandTable(int mem_type) {
    switch (mem_type) {
    case 1: return kNvram;
    case 2: return kEprom2;
    case 3:
    case 4: return kEprom34;
    case 5: return kSinglePage;
    case 6: return kCounted;
    case 7: return kEeprom;
    case 8: return kLogger;
    case 9: return kRegisters;
    case 10: return kAuth;
    default: return kNone;
    }
}

/* ------------------------------------------------- byte handlers -- */

void RomCommand(Device &d, uint8_t b) {
    switch (b) {
    case 0x33:
        for (int i = 0; i < 8; i++) Queue(d, d.rom[i]);
        d.stage = ST_READROM;
        break;
    case 0x69:
        if (!d.fam->overdrive) {
            d.stage = ST_IDLE;
            break;
        }
        d.stage = ST_MATCH;
        d.match_n = 0;
        // Lets Received restore the old speed when the ROM number turns out to belong to another
        // device.
        d.match_speed = d.speed;
        d.speed = 1; /* the master follows at overdrive right after this byte */
        break;
    case 0x55:
        d.stage = ST_MATCH;
        d.match_n = 0;
        d.match_speed = d.speed;
        break;
    case 0xCC: d.stage = ST_MEMCMD; break;
    // Only devices with the alarm flag join this search; the others stay silent until the next
    // reset.
    case 0xEC:
        if (!d.alarm) {
            d.stage = ST_IDLE;
            break;
        }
        /* fall through */
    case 0xF0:
        d.stage = ST_SEARCH;
        d.search_bit = 0;
        d.search_phase = 0;
        break;
    default: d.stage = ST_IDLE; break;
    }
}

void OpReceived(Bus &, Device &d, uint8_t b) {
    int t = MemType(d);
    if (d.op == OP_WRITE_SP && d.sub == SUB_WSP_DATA) {
        if (d.sp_off >= 32) return; /* past the end of the scratchpad: ignored */
        d.sp[d.sp_off] = b;
        // Follows the last byte stored: three bytes from offset 5 leave es at 7.
        d.es = (uint8_t)d.sp_off;
        d.sp_off++;
        d.sp_valid = true;
        d.crc = Crc16(d.crc, b);
        // The CRC is sent only when byte 31 has been filled; a write that stops earlier gets none.
        if (UsesScratchpadCrc(t) && d.sp_off == 32) {
            QueueCrc16(d, d.crc);
            d.sub = SUB_WSP_CRC;
        }
        return;
    }
    if (d.op == OP_PROGRAM && d.sub == SUB_PROG_DATA) {
        d.pend = b;
        if (t == 2) {
            // The first CRC covers command, address and data. Later bytes arrive without a header,
            // so their CRC starts from the current address: at 0x0011 type 2 starts from 0x11, the
            // other types from 0x0011.
            uint8_t c = d.first ? HeaderCrc8(d) : (uint8_t)(d.addr & 0xFF);
            Queue(d, Crc8(c, b));
        } else {
            uint16_t c = d.first ? HeaderCrc16(d) : (uint16_t)d.addr;
            QueueCrc16(d, Crc16(c, b));
        }
        d.first = false;
        d.sub = SUB_PROG_CRC;
    }
}

void Received(Bus &bus, Device &d, uint8_t b) {
    switch (d.stage) {
    case ST_ROM: RomCommand(d, b); break;
    case ST_MATCH:
        d.match[d.match_n++] = b;
        if (d.match_n < 8) break;
        if (memcmp(d.match, d.rom, 8) == 0) {
            d.stage = ST_MEMCMD;
        } else { /* only the matching device stays at overdrive */
            d.stage = ST_IDLE;
            d.speed = d.match_speed;
        }
        break;
    case ST_MEMCMD: {
        // The scan stops at the entry with a null start, so an unknown code takes the device off
        // the line until the next reset.
        const Cmd *c = CommandTable(MemType(d));
        while (c->start && c->code != b) c++;
        if (!c->start) {
            d.stage = ST_IDLE;
            break;
        }
        d.cmd = c;
        d.out.clear();
        d.outpos = 0;
        d.hdr[0] = b;
        d.hdr_len = 1;
        d.op = OP_NONE;
        d.sub = SUB_NONE;
        if (c->nparams == 0) {
            d.stage = ST_OP;
            c->start(bus, d);
        } else {
            d.stage = ST_PARAMS;
        }
        break;
    }
    case ST_PARAMS:
        d.hdr[d.hdr_len++] = b;
        // hdr also holds the command byte, so a command with two parameters starts when hdr_len
        // reaches 3.
        if (d.hdr_len == 1 + d.cmd->nparams) {
            d.stage = ST_OP;
            d.cmd->start(bus, d);
        }
        break;
    case ST_OP: OpReceived(bus, d, b); break;
    default: break;
    }
}

/* The output queue has run dry after a byte was sent. */
void Sent(Device &d) {
    if (d.outpos < d.out.size()) return;
    if (d.stage == ST_READROM) {
        d.stage = ST_MEMCMD;
        return;
    }
    if (d.stage != ST_OP) return;
    if (d.op == OP_WRITE_SP && d.sub == SUB_WSP_CRC) Finish(d);
    if (d.op == OP_PROGRAM) {
        if (d.sub == SUB_PROG_CRC) {
            // A pulse counts only after the last CRC byte has gone out, when the master can have
            // compared it.
            d.sub = SUB_PROG_ARMED;
        } else if (d.sub == SUB_PROG_READBACK) { /* the running write moves on */
            d.addr++;
            if (d.addr >= (uint32_t)SpaceSize(d, d.space))
                Finish(d);
            else
                d.sub = SUB_PROG_DATA;
        }
    }
}

/* A new byte begins and the output queue is empty: the running command
 * decides whether it has more to send. */
void Refill(Device &d) {
    if (d.stage != ST_OP) return;
    switch (d.op) {
    case OP_STREAM: StreamMore(d); break;
    case OP_FILL: Queue(d, d.fill); break;
    case OP_PROGRAM:
        // The read-back comes with or without a pulse. Without one it shows the unchanged cell,
        // and the write still moves on to the next address.
        if (d.sub == SUB_PROG_ARMED || d.sub == SUB_PROG_PULSED) {
            Queue(d, Space(d, d.space, d.addr));
            d.sub = SUB_PROG_READBACK;
        }
        break;
    case OP_COPY:
        if (d.sub == SUB_COPY_PENDING) d.sub = SUB_COPY_FAILED; /* a slot instead of the hold */
        break;
    default: break;
    }
}

void BeginByte(Device &d) {
    d.byte_active = true;
    d.bitpos = 0;
    // Fixes the direction for the whole byte: queued bytes go first, then Refill may add more, and
    // only a queue that is still empty makes the device listen.
    if (d.outpos >= d.out.size()) {
        d.out.clear();
        d.outpos = 0;
        Refill(d);
    }
    if (d.outpos < d.out.size()) {
        d.tx = true;
        d.cur = d.out[d.outpos++];
    } else {
        d.tx = false;
        d.cur = 0;
    }
}

// Counts from the low bit of the family code: i = 10 is byte 1, bit 2.
int RomBit(const Device &d, int i) { return (d.rom[i >> 3] >> (i & 7)) & 1; }

} // namespace

int MemType(const Device &d) { return d.fam ? d.fam->mem_type : 0; }

int SpaceSize(const Device &d, int space) {
    switch (space) {
    case MXSIM_SPACE_DATA: return (int)d.data.size();
    case MXSIM_SPACE_STATUS: return (int)d.status.size();
    case MXSIM_SPACE_COUNTER: return (int)d.counter.size() * 4;
    case MXSIM_SPACE_SCRATCHPAD: return MemType(d) == 0 || MemType(d) == 9 || MemType(d) == 2 || MemType(d) == 3 ||
                                                MemType(d) == 4
                                            ? 0
                                            : 32;
    default: return 0;
    }
}

void DeviceInit(Device &d, const uint8_t rom[8]) {
    d = Device();
    d.used = true;
    memcpy(d.rom, rom, 8);
    d.fam = &FamilyOf(rom[0]);
    int t = d.fam->mem_type;
    // last_page is an index, hence the + 1: a last page of 3 with 32-byte pages gives 4 * 32 = 128
    // bytes.
    size_t pages = (t == 0) ? 0 : (size_t)d.fam->last_page + 1;
    if (t == 8) pages = 256; /* the whole readable address space */
    size_t page_len = d.fam->page_len ? d.fam->page_len : 32;
    d.data.assign(pages * page_len, 0xFF);
    if (t == 2 || t == 3 || t == 4) d.status.assign(((size_t)d.fam->last_status_page + 1) * 8, 0xFF);
    if (t == 6 || t == 10) d.counter.assign(pages, 0);
    if (t == 1 || t == 5 || t == 6 || t == 7 || t == 8 || t == 10) d.protect.assign(pages, 0);
    DevicePowerLoss(d);
}

// Forgets the volatile state but keeps data, status, counters and page protection. The device ends
// idle and ignores slots until DeviceReset.
void DevicePowerLoss(Device &d) {
    memset(d.sp, 0xFF, sizeof d.sp);
    d.ta = 0;
    d.es = 0;
    d.sp_valid = false;
    d.prepared = false;
    d.speed = 0;
    d.stage = ST_IDLE;
    d.byte_active = false;
    d.out.clear();
    d.outpos = 0;
    d.op = OP_NONE;
    d.sub = SUB_NONE;
}

// Scratchpad, target address and prepared flag stay, because the write, read and copy commands
// each follow a reset of their own. A pending copy is dropped. At a bus speed other than 0 the
// device keeps the speed it had.
void DeviceReset(Device &d, int bus_speed) {
    if (bus_speed == 0) d.speed = 0;
    d.stage = ST_ROM;
    d.byte_active = false;
    d.out.clear();
    d.outpos = 0;
    d.op = OP_NONE;
    d.sub = SUB_NONE;
}

int DeviceOut(Bus &, Device &d) {
    if (d.stage == ST_IDLE) return 1;
    if (d.stage == ST_SEARCH) {
        int bit = RomBit(d, d.search_bit);
        // Each ROM bit takes three slots: the bit, its complement, then one in which the device
        // listens for the master's choice.
        return d.search_phase == 0 ? bit : d.search_phase == 1 ? !bit : 1;
    }
    if (!d.byte_active) BeginByte(d);
    return d.tx ? (d.cur >> d.bitpos) & 1 : 1;
}

void DeviceIn(Bus &bus, Device &d, int level) {
    if (d.stage == ST_IDLE) return;
    if (d.stage == ST_SEARCH) {
        if (d.search_phase == 2) {
            // The master followed the other branch of the search, so this device drops out.
            if (level != RomBit(d, d.search_bit)) {
                d.stage = ST_IDLE;
                return;
            }
            if (++d.search_bit == 64) {
                d.stage = ST_MEMCMD;
                d.byte_active = false;
            }
        }
        d.search_phase = (d.search_phase + 1) % 3;
        return;
    }
    // cur starts at 0, so only ones need storing; the first slot is bit 0.
    if (!d.tx && level) d.cur |= (uint8_t)(1u << d.bitpos);
    if (++d.bitpos < 8) return;
    d.byte_active = false;
    if (d.tx)
        Sent(d);
    else
        Received(bus, d, d.cur);
}

bool DeviceLocked(const Device &d, int space, uint32_t a) {
    int t = MemType(d);
    if (space == MXSIM_SPACE_DATA) {
        uint32_t p = a / 32;
        // A cleared bit means locked: page 10 depends on bit 2 of status[1].
        if (t == 3) return p / 8 < d.status.size() && !((d.status[p / 8] >> (p % 8)) & 1);
        // Only the first four pages have a lock bit here, in the low half of status[0].
        if (t == 2 || t == 4) return p < 4 && !((d.status[0] >> p) & 1);
        return false;
    }
    if (t == 3 && a >= 0x100 && a < 0x200) { /* redirection byte of page p */
        uint32_t p = a - 0x100;
        return !((d.status[0x20 + p / 8] >> (p % 8)) & 1);
    }
    return false;
}

// True only in the gap between the CRC and the next slot, since BeginByte then moves the state on
// to the read-back.
bool DeviceArmed(const Device &d) {
    return d.stage == ST_OP && d.op == OP_PROGRAM && d.sub == SUB_PROG_ARMED && !d.byte_active;
}

/* The one place where EPROM bits are programmed. */
void DevicePulse(Bus &bus, Device &d, bool weak) {
    if (!DeviceArmed(d)) return;
    // Set before the tests below, so a weak pulse or a locked cell also uses up the one pulse a
    // byte gets.
    d.sub = SUB_PROG_PULSED;
    if (weak || DeviceLocked(d, d.space, d.addr)) return;
    uint8_t &cell = Space(d, d.space, d.addr);
    // The AND can clear bits but not set them: a cell of F0 pulsed with 3C becomes 30.
    uint8_t v = cell & d.pend;
    if (v != cell) {
        cell = v;
        bus.dirty = true;
    }
}

void DeviceHoldStart(Device &d) {
    // The hold must begin before another slot; once a byte has begun, Refill has already turned
    // the pending copy into a failed one.
    if (d.stage == ST_OP && d.op == OP_COPY && d.sub == SUB_COPY_PENDING && !d.byte_active) d.sub = SUB_COPY_HOLDING;
}

void DeviceHoldEnd(Bus &bus, Device &d, bool long_enough) {
    if (!(d.stage == ST_OP && d.op == OP_COPY && d.sub == SUB_COPY_HOLDING)) return;
    // The order matters: after too short a hold CommitCopy is not called, so neither memory nor
    // counter changes.
    if (!long_enough || !CommitCopy(bus, d)) {
        d.sub = SUB_COPY_FAILED;
        return;
    }
    d.sub = SUB_COPY_DONE;
    // Type 7 confirms with a repeated 0xAA, while type 5 stays in OP_COPY and leaves the line
    // high.
    if (MemType(d) == 7) {
        d.op = OP_FILL;
        d.fill = 0xAA;
    }
}

} // namespace mxsim
