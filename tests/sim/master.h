// A small bus master for the simulator's own tests: it drives the sub-driver
// entries the way the library's protocol code does and applies the checks a
// master makes (echoes, device CRCs, completion answers), so a device model
// that answers wrongly fails here.
#ifndef MXSIM_TEST_MASTER_H
#define MXSIM_TEST_MASTER_H

#include "../support/packet_format.h"
#include "brellin.h"
#include "moxensim.h"

#include <array>
#include <cstdint>
#include <vector>

// The sub-driver's version entry (the library exports VXGetTypeVersion).
extern "C" int16_t VXGetVersion(char *text);

namespace mxtest {

using Bytes = std::vector<uint8_t>;
using Rom = std::array<uint8_t, 8>;

// Master-side CRCs, written independently of the simulator (over v[from, to)).
inline uint8_t Crc8Of(const Bytes &v, size_t from, size_t to, uint8_t seed = 0) {
    return brellin_test::Crc8(v.data() + from, to - from, seed);
}
inline uint16_t Crc16Of(const Bytes &v, size_t from, size_t to, uint16_t seed = 0) {
    return brellin_test::Crc16(v.data() + from, to - from, seed);
}

constexpr int kOk = 1;
constexpr int kEcho = -4;     // echo or read-back differs
constexpr int kDevice = -7;   // device CRC or completion answer wrong
constexpr int kNoDevice = -2; // no presence / selection failed

struct Master {
    int32_t h = 0;
    // Told to the bus, piece by piece, while the line is held; empty: the
    // hold lasts what the host's clock measures.
    std::vector<uint32_t> hold_told_ms;

    void HoldLine() const {
        VXMoxenLevel(h, 0, 1, 0);
        for (uint32_t ms : hold_told_ms) MxSimHoldElapsed((h >> 4) & 15, h & 15, ms);
        VXMoxenLevel(h, 0, 0, 0);
    }

    int Reset() const { return VXTouchReset(h); }
    uint8_t Byte(uint8_t b) const { return uint8_t(VXTouchByte(h, b)); }
    void Stream(Bytes &v, size_t from = 0) const {
        for (size_t i = from; i < v.size(); i++) v[i] = Byte(v[i]);
    }
    // Reset, then the block; false without presence.
    bool BlockIO(Bytes &v) const {
        int r = Reset();
        if (r != 1 && r != 2) return false;
        Stream(v);
        return true;
    }

    // Match command and ROM, as the selection sends it; checks the echo.
    Bytes Match(const Rom &rom) const {
        Bytes v{0x55};
        v.insert(v.end(), rom.begin(), rom.end());
        return v;
    }
    bool Select(const Rom &rom) const {
        Bytes v = Match(rom);
        return BlockIO(v) && v == Match(rom);
    }

    // The search of the library: last-discrepancy walk over the ROM tree.
    std::vector<Rom> Search(uint8_t command) const {
        std::vector<Rom> found;
        Rom rom{};
        int last = 0;
        for (int guard = 0; guard < 10000; guard++) {
            if (Reset() != 1) break;
            Byte(command);
            int zero = 0;
            bool ok = true;
            for (int p = 1; p <= 64; p++) {
                int a = VXTouchBit(h, 1), b = VXTouchBit(h, 1);
                int k = (p - 1) / 8, m = 1 << ((p - 1) % 8);
                int d;
                if (a && b) {
                    ok = false;
                    break;
                } else if (a != b) {
                    d = a;
                } else {
                    d = p < last ? ((rom[k] & m) != 0) : (p == last);
                    if (!d) zero = p;
                }
                rom[k] = uint8_t(d ? (rom[k] | m) : (rom[k] & ~m));
                VXTouchBit(h, int16_t(d));
            }
            if (!ok || MxSimRomCrc(rom.data()) != rom[7]) break;
            found.push_back(rom);
            last = zero;
            if (last == 0) break;
        }
        return found;
    }

    // ---- scratchpad devices (memory types 1, 5, 6, 7, 8, 10) ----------

    // Writes n bytes for byte 0 of page and checks them: read-back (types
    // 1, 5, 6) or the device's CRC-16 (types 7, 8, 10).
    int WriteScratchpad(const Rom &rom, int type, int page, const Bytes &bytes) const {
        uint8_t a0 = uint8_t(page * 32), a1 = uint8_t(page >> 3);
        size_t n = bytes.size();
        if (type == 10) {
            if (!Select(rom)) return kNoDevice;
            Bytes prep{0xC3, 0xFF, 0xFF, 0xFF, 0xFF};
            Stream(prep);
            if ((prep[4] >> 4) != 0x5 && (prep[4] >> 4) != 0xA) return kEcho;
        }
        Bytes v = Match(rom);
        size_t cmd = v.size();
        v.push_back(0x0F);
        v.push_back(a0);
        if (type != 5) v.push_back(a1);
        v.insert(v.end(), bytes.begin(), bytes.end());
        bool crc_kind = type == 7 || type == 8 || type == 10;
        if (crc_kind) v.insert(v.end(), 34 - n, 0xFF);
        if (!BlockIO(v)) return kNoDevice;
        if (crc_kind) {
            if (Crc16Of(v, cmd, v.size()) != 0xB001) return kDevice;
            if (v[cmd] != 0x0F || v[cmd + 1] != a0 || v[cmd + 2] != a1) return kDevice;
            return kOk;
        }
        Bytes r = Match(rom);
        r.push_back(0xAA);
        if (type == 5) {
            r.push_back(a0);
        } else {
            r.insert(r.end(), 3, 0xFF);
        }
        r.insert(r.end(), n, 0xFF);
        if (!BlockIO(r)) return kNoDevice;
        if (r[10] != uint8_t((page & 7) << 5)) return kEcho;
        if (type != 5 && (r[11] != uint8_t(page >> 3) || r[12] != uint8_t(n - 1))) return kEcho;
        if (!std::equal(bytes.begin(), bytes.end(), r.end() - long(n))) return kEcho;
        return kOk;
    }

    // Commits the scratchpad to page and checks the completion answer.
    int CopyScratchpad(const Rom &rom, int type, int page, int n, bool hold = true, uint8_t auth5 = 0xA5) const {
        uint8_t a0 = uint8_t(page * 32), a1 = uint8_t(page >> 3);
        Bytes image;
        if (type == 5) {
            Bytes r = Match(rom);
            r.push_back(0xAA);
            r.push_back(a0);
            r.insert(r.end(), 32, 0xFF);
            if (!BlockIO(r)) return kNoDevice;
            if (r[10] != uint8_t((page & 7) << 5)) return kDevice;
            image.assign(r.begin() + 11, r.end());
        }
        Bytes v = Match(rom);
        v.push_back(type == 6 ? 0x5A : 0x55);
        uint8_t es = uint8_t(n - 1);
        if (type == 5) {
            v.push_back(auth5);
        } else if (type == 7 || type == 8 || type == 10) {
            es = 0x1F;
            v.insert(v.end(), {a0, a1, es});
            if (type != 7) v.insert(v.end(), 4, 0xFF);
        } else {
            v.insert(v.end(), {a0, a1, es, 0xFF});
        }
        if (!BlockIO(v)) return kNoDevice;
        uint8_t last = v.back();
        if (type == 7) {
            if (hold) HoldLine();
            last = Byte(0xFF);
        }
        if (type == 5) {
            if (v[10] != auth5) return kEcho;
            if (hold) HoldLine();
            Bytes p = Match(rom);
            p.insert(p.end(), {0xF0, a0});
            p.insert(p.end(), 32, 0xFF);
            if (!BlockIO(p)) return kDevice;
            return Bytes(p.begin() + 11, p.end()) == image ? kOk : kDevice;
        }
        if (v[10] != uint8_t((page & 7) << 5) || v[11] != uint8_t(page >> 3) || v[12] != es) return kEcho;
        int nib = last >> 4;
        if (type == 1) return nib == 0 ? kOk : kDevice;
        return nib == 0xA || nib == 0x5 ? kOk : kDevice;
    }

    // Read memory 0xF0 from byte 0 of page, len bytes, checking the address
    // echo (types 1, 6, 7, 8, 10), the CRC-8 (type 2) or nothing (type 5).
    int ReadMemory(const Rom &rom, int type, int page, size_t len, Bytes &out) const {
        Bytes v = Match(rom);
        v.push_back(0xF0);
        v.push_back(uint8_t(page * 32));
        if (type != 5) v.push_back(uint8_t(page >> 3));
        size_t head = v.size();
        if (type == 2) v.push_back(0xFF), head++;
        v.insert(v.end(), len, 0xFF);
        if (!BlockIO(v)) return kNoDevice;
        if (type == 2 && Crc8Of(v, 9, 13) != 0) return kDevice;
        if (type != 5 && (v[10] != uint8_t((page & 7) << 5) || v[11] != uint8_t(page >> 3))) return kDevice;
        out.assign(v.begin() + long(head), v.end());
        return kOk;
    }

    // ---- extended page read of the library, with all its checks --------
    // Returns the count of bytes (8, 32 or 40) or a negative code; for
    // types 2, 3, 4 in data memory out[32] is the replacement page.
    int ExtendedRead(const Rom &rom, int type, int page, bool status, Bytes &out, int speed = 0) const {
        Bytes v = Match(rom);
        size_t c = v.size();
        int count;
        if (status) {
            if (type != 2 && type != 3 && type != 4) return -9;
            v.insert(v.end(), {0xAA, uint8_t(page * 8), uint8_t(page >> 5)});
            if (type == 2) v.push_back(0xFF);
            v.insert(v.end(), 8 + (type == 2 ? 1 : 2), 0xFF);
            count = 8;
        } else {
            uint8_t a0 = uint8_t(page * 32), a1 = uint8_t(page >> 3);
            switch (type) {
            case 2: v.insert(v.end(), {0xC3, a0, a1}); v.insert(v.end(), 34, 0xFF); count = 32; break;
            case 3:
            case 4: v.insert(v.end(), {0xA5, a0, a1}); v.insert(v.end(), 37, 0xFF); count = 32; break;
            case 6: v.insert(v.end(), {0xA5, a0, a1}); v.insert(v.end(), 42, 0xFF); count = 40; break;
            case 10:
                v.insert(v.end(), {0xA5, a0, a1});
                v.insert(v.end(), 42 + (speed == 0 ? 2 : 10), 0xFF);
                count = 40;
                break;
            case 8: v.insert(v.end(), {0xA5, a0, a1}); v.insert(v.end(), 34, 0xFF); count = 32; break;
            case 9: v.insert(v.end(), {0xAA, uint8_t(page * 8), 0x00}); v.insert(v.end(), 10, 0xFF); count = 8; break;
            default: return -9;
            }
        }
        if (!BlockIO(v)) return kNoDevice;
        const uint8_t *r = v.data() + c;  // r[0] is the command
        out.assign(size_t(count), 0);
        if (status) {
            if (type == 2) {
                if (Crc8Of(v, c, c + 4) != 0) return kDevice;
                if (r[1] != uint8_t((page & 31) << 3) || r[2] != uint8_t(page >> 5)) return kDevice;
                if (Crc8Of(v, c + 4, c + 13) != 0) return kDevice;
                out.assign(r + 4, r + 12);
            } else {
                if (Crc16Of(v, c, c + 13) != 0xB001) return kDevice;
                if (r[1] != uint8_t((page & 31) << 3) || r[2] != uint8_t(page >> 5)) return kDevice;
                out.assign(r + 3, r + 11);
            }
            return count;
        }
        bool echo = r[1] == uint8_t((page & 7) << 5) && r[2] == uint8_t(page >> 3);
        switch (type) {
        case 2:
            if (Crc8Of(v, c, c + 4) != 0 || !echo || Crc8Of(v, c + 4, c + 37) != 0) return kDevice;
            out.assign(r + 4, r + 36);
            out.push_back(0);
            break;
        case 3:
        case 4:
            if (Crc16Of(v, c, c + 6) != 0xB001 || !echo || Crc16Of(v, c + 6, c + 40) != 0xB001) return kDevice;
            out.assign(r + 6, r + 38);
            out.push_back(uint8_t(~r[3]));
            break;
        default:
            if (Crc16Of(v, c, c + 3 + size_t(count) + 2) != 0xB001) return kDevice;
            out.assign(r + 3, r + 3 + count);
            break;
        }
        return count;
    }

    // ---- EPROM programming engine of the library (one byte) ------------
    // Programs value at address; new_cmd 0 continues a running write.
    // bits: bits per pass (2, 4, 8), halved when a pulse does not take.
    int ProgramByte(const Rom &rom, int type, uint8_t value, uint16_t address, bool status_space, int &bits,
                    bool accept_zeros, bool new_cmd) const {
        uint8_t image = 0xFF;
        int passes = 0, counter = 0;
        for (;;) {
            int n = bits;
            bool fresh = new_cmd || n < 8 || passes > 0;
            int cleared = 0;
            for (int i = 0; i < 8 && cleared < n; i++) {
                int vb = (value >> i) & 1, ib = (image >> i) & 1;
                if (!vb && ib) {
                    image = uint8_t(image & ~(1 << i));
                    cleared++;
                } else if (vb && !ib && !accept_zeros) {
                    return -11;
                }
            }
            if (cleared == 0 && passes > 0) return kOk;
            Bytes v;
            size_t c = 0;
            if (fresh) {
                v = Match(rom);
                c = v.size();
                v.insert(v.end(), {uint8_t(status_space ? 0x55 : 0x0F), uint8_t(address & 0xFF), uint8_t(address >> 8)});
            }
            size_t img = v.size();
            v.push_back(image);
            v.insert(v.end(), type == 2 ? 1 : 2, 0xFF);
            Bytes sent = v;
            if (fresh) {
                if (!BlockIO(v)) return kNoDevice;
            } else {
                Stream(v);
            }
            if (type == 2) {
                uint8_t crc = fresh ? Crc8Of(v, c, v.size()) : Crc8Of(v, img, v.size(), uint8_t(address));
                if (crc != 0) return kDevice;
            } else {
                uint16_t crc = fresh ? Crc16Of(v, c, v.size()) : Crc16Of(v, img, v.size(), address);
                if (crc != 0xB001) return kDevice;
            }
            if (fresh && !std::equal(sent.begin(), sent.begin() + long(img), v.begin())) return kDevice;
            VXProgramPulse(h);
            uint8_t back = Byte(0xFF);
            if ((back & ~image & 0xFF) && bits > 2) {
                bits /= 2;
                counter = 0;
            }
            if (counter > 8 / bits + 2) return kEcho;
            counter++;
            passes++;
            image = back;
            new_cmd = true;  // after the first pass every pass re-addresses
        }
    }
};

}  // namespace mxtest

#endif
