// brellin bus: simulated buses without writing bus files by hand. new writes
// a bus with devices of the families given, show shows a port's bus file,
// reset makes every device blank again, rm removes the file. new and reset
// take the port like any session (another program's session is waited for),
// so they never lose a change someone else is making.
#include "sim_control.h"
#include "verbs.h"

#include <fstream>
#include <sstream>

namespace brellin_tool {

namespace {

// Carries out the words of the bus verb. VerbBus checks the arguments, resolves the port, refuses
// any port type but the simulated one and hands over to one function per word. BusNew and BusReset
// change the bus inside a session of their own: they open it, run steps that stop at the first
// failure, and close it before they report. BusShow and BusRemove work on the bus file without a
// session, though removal first asks who holds the port.
constexpr int kSerialDigits = 12;
constexpr uint64_t kSerialBase = 0x005A0E000000ull;  // as the default buses' serial numbers
constexpr int kFirstNewSerial = 0x20;                // above the default buses' 0x10-0x16

struct NewDevice {
    int family;
    uint64_t serial;
};

// Builds the value digit by digit, so "1A" gives 1 * 16 + 10 = 26. The limit on the length keeps
// it from overflowing: the longest number taken here, 12 digits, needs 48 bits. On failure value
// is left as it was.
bool ParseHex(const std::string &text, size_t most, uint64_t *value) {
    if (text.empty() || text.size() > most) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + uint64_t(d);
    }
    *value = v;
    return true;
}

// FAMILY or FAMILY:SERIAL; without a serial number each device gets its own.
bool ParseNewDevice(const std::string &text, int16_t port_number, int index, NewDevice *out, std::string *error) {
    size_t colon = text.find(':');
    uint64_t family = 0, serial = 0;
    // Without a colon substr takes the whole text. The family needs both digits: "06" passes, "6"
    // does not.
    bool ok = ParseHex(text.substr(0, colon), 2, &family) && text.substr(0, colon).size() == 2;
    // "06:" is refused too, because ParseHex takes no empty text.
    if (ok && colon != std::string::npos) ok = ParseHex(text.substr(colon + 1), kSerialDigits, &serial);
    if (!ok) {
        *error = "bad device \"" + text + "\": a family code of 2 hex digits, then :SERIAL (up to 12 hex digits) if wanted";
        return false;
    }
    // The port number goes above the low byte and the index into it: the third device (index 2) on
    // port 1 gets 0x005A0E000000 | 0x100 | 0x22 = 0x005A0E000122.
    if (colon == std::string::npos) serial = kSerialBase | (uint64_t(port_number) << 8) | uint64_t(kFirstNewSerial + index);
    out->family = int(family);
    out->serial = serial;
    return true;
}

// A file that cannot be opened gives an empty text, not an error.
std::string ReadWholeText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a bus file that describe its devices, not their memory.
std::string WithoutMemory(const std::string &text) {
    static const char *const kMemoryLines[] = {"data", "status", "counter", "protect"};
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        // The whole first word is compared, so a line "data 00" goes and one that starts with
        // "database" would stay. A line with no blank or tab is one word.
        std::string word = line.substr(0, line.find_first_of(" \t"));
        bool memory = false;
        for (const char *m : kMemoryLines) memory = memory || word == m;
        if (!memory) out += line + "\n";
    }
    return out;
}

int BusNew(const Options &options, const SimControl &sim, int16_t number, const std::string &path) {
    if (options.args.size() < 2) return UsageError("bus", "bus new needs the family codes of the devices");
    std::vector<NewDevice> devices;
    std::string error;
    // Argument 0 is the word "new", so devices count from i - 1. All of them are parsed before the
    // session opens: a mistake in the last one leaves the present bus untouched.
    for (size_t i = 1; i < options.args.size(); ++i) {
        NewDevice d;
        if (!ParseNewDevice(options.args[i], number, int(i - 1), &d, &error)) return ReportError(error);
        devices.push_back(d);
    }
    // Asked before OpenBus, which may itself make a default bus on a port that has none.
    if (HostPathExists(path) && !options.force)
        return ReportError("port " + PortText(kSimPortType, number) + " has a bus file already: " + path +
                           " (bus new -f replaces it, bus rm removes it)");
    Bus bus;
    // Such a default bus is reset at once below, so a message about it would mislead.
    bus.say_default_bus = false;
    if (int s = OpenBus(options, &bus)) return s;
    int status = sim.reset(kSimPortType, number);
    // After a failure the remaining devices are passed over, and CloseBus is still reached.
    for (const NewDevice &d : devices)
        if (status == MXSIM_OK) status = sim.add_family(kSimPortType, number, d.family, d.serial, nullptr);
    if (status == MXSIM_OK) status = sim.set_persist(kSimPortType, number, 1);
    CloseBus(&bus);
    if (status != MXSIM_OK) return ReportError("cannot write the bus file " + path);
    // The text is read back from the file, so the user sees what was stored and not what was asked
    // for.
    std::printf("bus file of port %s: %s\n%s", PortText(kSimPortType, number).c_str(), path.c_str(),
                ReadWholeText(path).c_str());
    return kExitOk;
}

// A port without a bus file is no failure here: the message says so and the status is kExitOk.
int BusShow(int16_t number, const std::string &path) {
    if (!HostPathExists(path)) {
        std::printf("port %s has no bus file (%s); the next command on it makes the default bus\n",
                    PortText(kSimPortType, number).c_str(), path.c_str());
        return kExitOk;
    }
    std::printf("bus file of port %s: %s\n%s", PortText(kSimPortType, number).c_str(), path.c_str(),
                ReadWholeText(path).c_str());
    return kExitOk;
}

int BusReset(const Options &options, const SimControl &sim, int16_t number, const std::string &path) {
    Bus bus;
    if (int s = OpenBus(options, &bus)) return s;
    // With no buffer the call only tells the size; a negative result is an error code and becomes
    // the status below.
    int size = sim.save_text(kSimPortType, number, nullptr, 0);
    // One byte more than the size, zero filled, ends the text: 500 characters get 501 bytes. After
    // an error one byte remains, so data() still points at an empty string.
    std::vector<char> text(size_t(size > 0 ? size + 1 : 1), 0);
    int status = size >= 0 ? MXSIM_OK : size;
    if (status == MXSIM_OK && sim.save_text(kSimPortType, number, text.data(), int(text.size())) < 0) status = MXSIM_E_FILE;
    // The bus is loaded from its own description with the memory lines taken out; the other lines
    // go back as they were.
    if (status == MXSIM_OK) status = sim.load_text(kSimPortType, number, WithoutMemory(text.data()).c_str());
    if (status == MXSIM_OK) status = sim.set_persist(kSimPortType, number, 1);
    // Counted while the session is still open; the number is used only in the success message.
    int devices = sim.device_count(kSimPortType, number);
    CloseBus(&bus);
    if (status != MXSIM_OK) return ReportError("cannot write the bus file " + path);
    Notice("every device of port " + PortText(kSimPortType, number) + " is blank again (" + std::to_string(devices) +
           " devices, " + path + ")");
    return kExitOk;
}

int BusRemove(const Options &options, int16_t number, const std::string &path) {
    if (!HostPathExists(path)) {
        // With -f a missing file counts as done, so the command can be repeated.
        if (options.force) return kExitOk;
        return ReportError("port " + PortText(kSimPortType, number) + " has no bus file (" + path + ")");
    }
    int32_t owner = SimPortOwner(number);
    // Any value but 0 refuses, kOwnerUnknown (-1) included; only a positive one is a pid that can
    // be shown.
    if (owner != 0)
        return ReportError("port " + PortText(kSimPortType, number) + " is in use by " +
                           (owner > 0 ? "process " + std::to_string(owner) : std::string("another process")));
    std::string error;
    if (!RemoveHostFile(path, &error)) return ReportError(error);
    return kExitOk;
}

}  // namespace

// The Bus argument is left unused, since new and reset open a session of their own.
int VerbBus(Bus *, const Options &options) {
    if (options.args.empty()) return UsageError("bus", "bus needs what to do: new, show, reset or rm");
    const std::string &what = options.args[0];
    if (what != "new" && options.args.size() > 1) return UsageError("bus", "too many arguments for bus " + what);
    if (options.json) return ReportError("bus has no --json: bus show writes the bus file as it is");
    int16_t type = 0, number = 0;
    ResolvePort(options, &type, &number);
    if (type != kSimPortType)
        return ReportError("bus works on simulated buses (port type 1), not on port " + PortText(type, number));
    const SimControl *sim = Sim();
    std::string path = SimBusFile(number);
    // The path is also empty when the library is loaded but gives no file name for this port.
    if (!sim || path.empty()) return ReportError("the simulated bus's library cannot be loaded");
    if (what == "new") return BusNew(options, *sim, number, path);
    if (what == "show") return BusShow(number, path);
    if (what == "reset") return BusReset(options, *sim, number, path);
    if (what == "rm") return BusRemove(options, number, path);
    return UsageError("bus", "bus does new, show, reset or rm, not " + what);
}

}  // namespace brellin_tool
