/*
 * busfile.cpp - the plain-text bus description and where bus files live.
 *
 *   # comment
 *   device 0C 005A0E000010 3A     family, serial (12 hex digits), CRC-8
 *   alarm                         alarm flag set
 *   detached                      device kept but off the bus
 *   data 0020 01 02 03 ...        data bytes from a hexadecimal address
 *   status 0100 FE                status-memory bytes
 *   counter 3 17                  write counter of a page (decimal)
 *   protect 5                     write-protected page (decimal)
 *
 * The CRC may be left out; it is then computed. Only non-blank parts of
 * memory are written, without the blank (0xFF) bytes that end a line.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "mxsim_internal.h"

namespace mxsim {

// Turns the text of a bus file into simulated devices and back, and reads or replaces such files
// on disk. BusParse splits the text into words, lets DeviceInit build a blank device from each ROM
// number, then applies the lines below it to that device. BusFormat goes the other way and leaves
// out what equals the blank state, so the defaults in DeviceInit and both functions must change
// together. Failures come back as false, and parse errors are also printed to stderr with file
// name and line.
bool ParseHex(const std::string &s, size_t max_digits, uint64_t &v) {
    if (s.empty() || s.size() > max_digits) return false;
    v = 0;
    for (char c : s) {
        int x;
        if (c >= '0' && c <= '9')
            x = c - '0';
        else if (c >= 'a' && c <= 'f')
            x = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            x = c - 'A' + 10;
        else
            return false;
        // Each digit shifts the value by four bits, so max_digits must not exceed 16 or the top
        // digits would be lost. "3A" gives 3, then 3 * 16 + 10 = 58. After a bad digit v holds a
        // partial value, so the result has to be checked first.
        v = v * 16 + (uint64_t)x;
    }
    return true;
}

namespace {

bool ParseDec(const std::string &s, uint64_t max, uint64_t &v) {
    // Ten digits hold any 32-bit value and cannot overflow 64 bits, so the range is tested once at
    // the end: 4294967296 passes the loop, then fails against a max of 0xFFFFFFFF.
    if (s.empty() || s.size() > 10) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (uint64_t)(c - '0');
    }
    return v <= max;
}

void Complain(const std::string &name, int line, const std::string &what) {
    fprintf(stderr, "mxsim: %s:%d: %s\n", name.c_str(), line, what.c_str());
}

// Writes one line per chunk, cut after its last byte that is not 0xFF. Blank bytes before that
// point stay, because a line gives only its start address: 01 FF 02 at 0x20, then blanks, becomes
// "data 0020 01 FF 02". What is left out reads back as 0xFF from DeviceInit.
void FormatBytes(std::string &s, const char *key, const std::vector<uint8_t> &mem, size_t chunk) {
    char buf[16];
    for (size_t a = 0; a < mem.size(); a += chunk) {
        size_t end = a + chunk < mem.size() ? a + chunk : mem.size();
        while (end > a && mem[end - 1] == 0xFF) end--;
        if (end == a) continue;
        snprintf(buf, sizeof buf, "%s %04X", key, (unsigned)a);
        s += buf;
        for (size_t i = a; i < end; i++) {
            snprintf(buf, sizeof buf, " %02X", mem[i]);
            s += buf;
        }
        s += '\n';
    }
}

} // namespace

// MXSIM_BUS_DIR wins and is used as it stands. A variable that is set but empty counts as unset,
// and without a usable base the path is relative to the current directory.
std::string BusDir() {
    const char *env = getenv("MXSIM_BUS_DIR");
    if (env && *env) return env;
#if defined(_WIN32)
    const char *base = getenv("LOCALAPPDATA");
    if (base && *base) return std::string(base) + "\\Brellin64\\sim";
    return "Brellin64\\sim";
#else
    const char *xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/brellin/sim";
    const char *home = getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/brellin/sim";
#endif
}

std::string BusFilePath(int type, int number) {
    char name[32];
    // Two ints of 11 characters each make a name of 31 characters, which with its terminator just
    // fits the 32 bytes.
    snprintf(name, sizeof name, "bus-%d-%d.txt", type, number);
#if defined(_WIN32)
    return BusDir() + "\\" + name;
#else
    return BusDir() + "/" + name;
#endif
}

// Builds a local list and swaps it into devs only after the last line, so a false return leaves
// the caller's devices as they were. Empty text is valid and gives an empty list.
bool BusParse(const std::string &text, const std::string &name, std::vector<Device> &devs) {
    std::vector<Device> out;
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        no++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream ls(line);
        std::vector<std::string> tok;
        std::string t;
        while (ls >> t) tok.push_back(t);
        if (tok.empty()) continue;
        const std::string &key = tok[0];
        uint64_t v = 0;
        if (key == "device") {
            uint64_t fam, serial, crc;
            if (tok.size() < 3 || tok.size() > 4 || !ParseHex(tok[1], 2, fam) || !ParseHex(tok[2], 12, serial)) {
                Complain(name, no, "expected: device <family, 2 hex digits> <serial, up to 12 hex digits> [<crc>]");
                return false;
            }
            uint8_t rom[8];
            rom[0] = (uint8_t)fam;
            // The serial is written highest byte first but lies in the ROM lowest byte first:
            // 005A0E000010 fills rom[1] to rom[6] with 10 00 00 0E 5A 00.
            for (int i = 0; i < 6; i++) rom[1 + i] = (uint8_t)(serial >> (8 * i));
            rom[7] = RomCrc(rom);
            if (tok.size() == 4) {
                if (!ParseHex(tok[3], 2, crc)) {
                    Complain(name, no, "CRC must be 2 hex digits");
                    return false;
                }
                // A CRC given in the file replaces the computed one without a comparison.
                rom[7] = (uint8_t)crc;
            }
            Device d;
            // Sizes the memories by family, so it must run before the following lines can be
            // range-checked and stored.
            DeviceInit(d, rom);
            out.push_back(d);
            continue;
        }
        if (out.empty()) {
            Complain(name, no, "'" + key + "' before the first 'device' line");
            return false;
        }
        Device &d = out.back();
        if (key == "alarm" && tok.size() == 1) {
            d.alarm = true;
        } else if (key == "detached" && tok.size() == 1) {
            d.attached = false;
        } else if (key == "data" || key == "status") {
            std::vector<uint8_t> &mem = key == "data" ? d.data : d.status;
            if (tok.size() < 3 || !ParseHex(tok[1], 4, v)) {
                Complain(name, no, "expected: " + key + " <address, hex> <bytes, hex>...");
                return false;
            }
            size_t a = (size_t)v;
            // The whole run is checked before its first byte is stored. With 128 bytes of memory,
            // two bytes at 7E end at 128 and pass; three are refused.
            if (a + (tok.size() - 2) > mem.size()) {
                Complain(name, no, key + " bytes beyond the device's " + key + " memory (" +
                                       std::to_string(mem.size()) + " bytes)");
                return false;
            }
            for (size_t i = 2; i < tok.size(); i++) {
                uint64_t b;
                // ParseHex alone would accept a single digit, hence the separate length test.
                if (tok[i].size() != 2 || !ParseHex(tok[i], 2, b)) {
                    Complain(name, no, "bad byte '" + tok[i] + "' (2 hex digits expected)");
                    return false;
                }
                mem[a++] = (uint8_t)b;
            }
        } else if (key == "counter") {
            uint64_t page, n;
            if (tok.size() != 3 || !ParseDec(tok[1], 255, page) || !ParseDec(tok[2], 0xFFFFFFFFull, n)) {
                Complain(name, no, "expected: counter <page> <value>, both decimal");
                return false;
            }
            // The vector is empty for a device type without write counters, so this refuses those
            // too.
            if (page >= d.counter.size()) {
                Complain(name, no, "this device has no write counter for page " + tok[1]);
                return false;
            }
            d.counter[(size_t)page] = (uint32_t)n;
        } else if (key == "protect") {
            if (tok.size() != 2 || !ParseDec(tok[1], 255, v) || v >= d.protect.size()) {
                Complain(name, no, "expected: protect <page>, a page of a scratchpad device");
                return false;
            }
            d.protect[(size_t)v] = 1;
        } else {
            Complain(name, no, "unknown or malformed line '" + key + "'");
            return false;
        }
    }
    devs.swap(out);
    return true;
}

std::string BusFormat(const Bus &bus) {
    char buf[96];
    std::string s;
    snprintf(buf, sizeof buf, "# Simulated Moxen bus, port type %d, port number %d\n", bus.type, bus.number);
    s += buf;
    for (const Device &d : bus.devs) {
        if (!d.used) continue;
        uint64_t serial = 0;
        for (int i = 5; i >= 0; i--) serial = (serial << 8) | d.rom[1 + i];
        // Writing the CRC, although BusParse could compute it, keeps a stored value that differs
        // from the computed one.
        snprintf(buf, sizeof buf, "\ndevice %02X %012llX %02X\n", d.rom[0], (unsigned long long)serial, d.rom[7]);
        s += buf;
        if (d.alarm) s += "alarm\n";
        if (!d.attached) s += "detached\n";
        FormatBytes(s, "data", d.data, 32);
        FormatBytes(s, "status", d.status, 8);
        for (size_t p = 0; p < d.counter.size(); p++) {
            // DeviceInit starts counters at zero, so a zero needs no line.
            if (!d.counter[p]) continue;
            snprintf(buf, sizeof buf, "counter %u %lu\n", (unsigned)p, (unsigned long)d.counter[p]);
            s += buf;
        }
        for (size_t p = 0; p < d.protect.size(); p++) {
            if (!d.protect[p]) continue;
            snprintf(buf, sizeof buf, "protect %u\n", (unsigned)p);
            s += buf;
        }
    }
    return s;
}

bool ReadFileText(const std::string &path, std::string &text, bool &exists) {
    text.clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        // A missing file is a success with exists false and empty text. Any other open failure
        // returns false with exists true, so a caller can tell an unreadable bus from a new one.
        exists = errno != ENOENT;
        return !exists;
    }
    exists = true;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returns 0 at the end of the file and on an error; ferror tells them apart. After an
    // error text may hold the part read so far.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

/* Creates the directory a file goes into (failures show when the file is
 * opened). */
void MakeParentDir(const std::string &path) {
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
}

/* Writes a temporary file beside the target, then renames it over the
 * target, so a reader sees either the old or the new bus, never a torn one. */
bool WriteFileAtomic(const std::string &path, const std::string &text) {
    MakeParentDir(path);
    // The process id keeps two writing processes from sharing a temporary file, and staying in the
    // target's directory keeps the rename within one file system.
    std::string tmp = path + ".tmp" + std::to_string((long)OwnPid());
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // A full disk may show only when buffered bytes are flushed or the file is closed. Each call
    // stands left of && so that it runs even after an earlier failure.
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
#if defined(_WIN32)
    // On Windows a plain rename fails when the target exists, so replacing is asked for
    // explicitly.
    ok = ok && MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
#endif
    if (!ok) remove(tmp.c_str());
    return ok;
}

} // namespace mxsim
