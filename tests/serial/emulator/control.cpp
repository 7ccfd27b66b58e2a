// The control commands of control.h.
#include "control.h"

#include "hex_text.h"
#include "moxensim.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace mxser {
namespace {

using serial_test::FromHex;
using serial_test::Hex;

// A command is one line but a bus description has several, so '|' stands for the line break: "a|b"
// becomes two lines. The text itself therefore cannot contain a '|'.
std::string Line(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        if (c == '|') c = '\n';
    return out;
}

// Faults add up: each call changes its own kind and leaves the others as they were; only "clear"
// resets them together.
std::string SetFault(Adapter &a, std::istringstream &in) {
    std::string kind;
    in >> kind;
    Faults &f = a.faults;
    if (kind == "noecho") f.no_echo = true;
    else if (kind == "short") f.short_line = true;
    else if (kind == "refuse") {
        // PlayByte ignores a refused rate of 0, so "refuse 0" ends this fault alone.
        if (!(in >> f.refused_rate)) return "error refuse RATE";
    } else if (kind == "noise") {
        // "noise 10 3" lets 10 echo bytes pass and flips bit 0 in the next 3; a COUNT of -1 never
        // runs down.
        if (!(in >> f.noise_skip >> f.noise_left)) return "error noise SKIP COUNT";
    } else if (kind == "slow") {
        // The delay is added when an echo is queued, so echoes already pending keep their due
        // time.
        if (!(in >> f.slow_ms)) return "error slow MS";
    } else {
        return "error unknown fault " + kind;
    }
    return "ok";
}

std::string CounterLine(Adapter &a) {
    const mxser::Counters &c = a.counters;
    MxSimCounters sim;
    MxSimGetCounters(kSimPortType, a.index(), &sim);
    std::ostringstream out;
    // Adding 0.5 rounds to whole microseconds: one byte at 115200 takes 86.8 and shows as 87.
    out << "ok writes=" << c.writes << " bytes=" << c.bytes << " resets=" << c.resets
        << " overdrive_resets=" << c.overdrive_resets << " slots=" << c.slots << " overdrive_slots=" << c.overdrive_slots
        << " garbage=" << c.garbage << " lost=" << c.lost << " uart_us=" << uint64_t(c.uart_us + 0.5)
        << " bus_us=" << sim.time_us[0] << " overdrive_bus_us=" << sim.time_us[1]
        << " waiting=" << a.EchoBytesWaiting();
    // One field per rate seen, in ascending order, so the number of fields varies between replies.
    for (const auto &w : c.writes_at) out << " writes_at_" << w.first << "=" << w.second;
    return out.str();
}

// Takes its arguments from the stream left to right, each verb returning once it has what it
// needs. Whatever is not rom, alarm or read ends up as a write, so the caller must filter the
// verbs.
std::string Device(Adapter &a, const std::string &verb, std::istringstream &in) {
    int index = -1;
    if (!(in >> index)) return "error no device index";
    int port = a.index();
    if (verb == "rom") {
        uint8_t rom[8];
        if (MxSimGetRom(kSimPortType, port, index, rom) != MXSIM_OK) return "error no such device";
        return "ok " + Hex(rom, 8);
    }
    if (verb == "alarm") {
        int on = 0;
        in >> on;
        return MxSimSetAlarm(kSimPortType, port, index, on) == MXSIM_OK ? "ok" : "error no such device";
    }
    // These parse as decimal: address 16 cannot be given as 0x10.
    int space = 0, address = 0;
    if (!(in >> space >> address)) return "error SPACE ADDR";
    if (verb == "read") {
        int n = 0;
        if (!(in >> n) || n < 0) return "error N";
        // The extra byte keeps the vector non-empty, so data() points at real storage even when N
        // is 0.
        std::vector<uint8_t> bytes(size_t(n) + 1);
        if (MxSimReadMem(kSimPortType, port, index, space, address, bytes.data(), n) != n) return "error range";
        return "ok " + Hex(bytes.data(), size_t(n));
    }
    std::string hex;
    std::vector<uint8_t> bytes;
    if (!(in >> hex) || !FromHex(hex, &bytes)) return "error HEX";
    int n = int(bytes.size());
    return MxSimWriteMem(kSimPortType, port, index, space, address, bytes.data(), n) == n ? "ok" : "error range";
}

}  // namespace

CommandResult RunCommand(const std::string &line, std::vector<Adapter *> &adapters) {
    CommandResult result;
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    // Handled before the adapter number is parsed, since quit takes none.
    if (verb == "quit") {
        result.quit = true;
        result.reply = "ok";
        return result;
    }
    int number = -1;
    if (!(in >> number) || number < 0 || size_t(number) >= adapters.size()) {
        result.reply = "error no adapter in: " + line;
        return result;
    }
    Adapter &a = *adapters[size_t(number)];
    if (verb == "load") {
        std::string rest, error;
        // The rest of the line is taken whole, spaces included, because the description has spaces
        // of its own.
        std::getline(in, rest);
        result.reply = a.LoadBus(Line(rest), &error) ? "ok" : "error " + error;
    } else if (verb == "fault") {
        result.reply = SetFault(a, in);
    } else if (verb == "clear") {
        a.faults = Faults();
        result.reply = "ok";
    } else if (verb == "counters") {
        result.reply = CounterLine(a);
    } else if (verb == "zero") {
        // Pending echoes are not dropped, so "waiting" can stay above 0 afterwards.
        a.ZeroCounters();
        result.reply = "ok";
    } else if (verb == "rom" || verb == "read" || verb == "write" || verb == "alarm") {
        result.reply = Device(a, verb, in);
    } else {
        result.reply = "error unknown command " + verb;
    }
    return result;
}

}  // namespace mxser
