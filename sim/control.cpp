/*
 * control.cpp - the control file: devices taken off a bus, or put back, by
 * another process while a program holds the bus in memory.
 *
 * A program that keeps its session open (the tool's mounted file system)
 * never reads its bus file again, and the MxSim control interface reaches
 * only the buses of the process that calls it. With MXSIM_CONTROL naming a
 * file, every reset of a bus first reads that file; when its text differs
 * from the text last carried out, its lines are carried out on the bus:
 *
 *   detach 0C1000000E5A003A    # the device with this ROM number leaves the bus
 *   attach 0C1000000E5A003A    # and comes back
 *
 * ROM numbers are 16 hex digits, family code first (as the tool shows them);
 * '#' starts a comment; lines naming a device of another bus are skipped.
 * Without MXSIM_CONTROL nothing is read and nothing changes.
 */
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "mxsim_internal.h"

namespace mxsim {

namespace {

const int kPorts = 16;
const size_t kRomHexDigits = 16;

/* The control text last carried out on each bus. */
std::string g_applied[kPorts][kPorts];

/* 16 hex digits, family code first. */
bool ParseRom(const std::string &hex, uint8_t rom[8]) {
    uint64_t value = 0;
    if (hex.size() != kRomHexDigits || !ParseHex(hex, kRomHexDigits, value)) return false;
    for (int i = 7; i >= 0; i--, value >>= 8) rom[i] = (uint8_t)(value & 0xFF);
    return true;
}

void SetAttached(Bus &bus, const uint8_t rom[8], bool attached) {
    for (Device &d : bus.devs) {
        if (!d.used || memcmp(d.rom, rom, 8) != 0 || d.attached == attached) continue;
        if (!attached) DevicePowerLoss(d);
        d.attached = attached;
        bus.dirty = true;
    }
}

void CarryOut(Bus &bus, const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string command, hex;
        uint8_t rom[8];
        if (!(words >> command >> hex) || !ParseRom(hex, rom)) continue;
        if (command == "detach") SetAttached(bus, rom, false);
        if (command == "attach") SetAttached(bus, rom, true);
    }
}

} // namespace

void ControlFileApply(Bus &bus) {
    const char *path = getenv("MXSIM_CONTROL");
    if (!path || !*path || bus.type < 0 || bus.type >= kPorts || bus.number < 0 || bus.number >= kPorts) return;
    std::string text;
    bool exists = false;
    if (!ReadFileText(path, text, exists) || !exists) return;
    std::string &applied = g_applied[bus.type][bus.number];
    if (text == applied) return;
    applied = text;
    CarryOut(bus, text);
}

} // namespace mxsim
