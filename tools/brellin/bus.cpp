// The session on the port, the list of devices on the bus and the choice of
// the device a verb works on. A simulated port that another process holds is
// waited for as long as --wait says, then named with its holder; a simulated
// port without a bus file gets the default bus, which is said once.
#include "sim_control.h"
#include "tool.h"
#include "trace.h"

#include <cctype>
#include <cstring>

namespace brellin_tool {

namespace {

constexpr int kRomBytes = BRELLIN_ROM_SIZE;
constexpr int kStartAttempts = 10;  // session starts on a simulated port whose owner left meanwhile
// Two digits for each ROM byte; a buffer for the text needs one more place for the closing zero.
constexpr int kRomHexDigits = 2 * kRomBytes;

// Takes upper and lower case: 'b' gives 'b' - 'a' + 10 = 11. On false *v is left as it was, so
// callers test the result before they use the value.
bool HexValue(char c, int *v) {
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else return false;
    return true;
}

// The text must have exactly two digits per byte, which lets ChooseDevice take a false answer as
// "not this form" and try the next one. Bytes keep the order of the text, so the first pair lands
// in out[0]. A bad digit further on leaves the earlier bytes already written.
bool ParseHexBytes(const std::string &text, uint8_t *out, size_t count) {
    if (text.size() != 2 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        int hi, lo;
        if (!HexValue(text[2 * i], &hi) || !HexValue(text[2 * i + 1], &lo)) return false;
        out[i] = uint8_t(hi * 16 + lo);
    }
    return true;
}

// The library passes a ROM number as eight 16-bit words with one byte in each. The words go in as
// zeros here, while SelectDevice fills them with a ROM number for the same call. rom is written
// whatever the status is, so it may be used only after a result of 1.
int16_t ReadCurrentRom(Bus *bus, uint8_t rom[8]) {
    int16_t words[kRomBytes] = {0};
    int16_t r = VX(VXRom, bus->handle, bus->St(), words);
    for (int i = 0; i < kRomBytes; ++i) rom[i] = uint8_t(words[i]);
    return r;
}

// index counts from 0, but the printed position counts from 1, so the entry at index 2 shows as 3
// and can be chosen with --device #3.
std::string DeviceChoiceLine(const Bus &bus, int index) {
    const DeviceInfo &d = bus.devices[size_t(index)];
    char line[160];
    std::snprintf(line, sizeof line, "  %2d  %s  %02X  %s", index + 1, RomText(d.rom).c_str(), d.rom[0],
                  d.family_status == 1 ? d.family.description : "unknown family");
    return line;
}

int SelectOrFail(Bus *bus, int index) {
    int16_t r = SelectDevice(bus, index);
    if (r != 1) return ReportStatus(r, "selecting " + RomText(bus->devices[size_t(index)].rom));
    return kExitOk;
}

// A single candidate is selected without asking; otherwise nothing is selected and the error lists
// the choices. candidates must not be empty, since an empty list would be reported as "several";
// ChooseDevice rules that out first.
int ChooseAmong(Bus *bus, const std::vector<int> &candidates, const std::string &what) {
    if (candidates.size() == 1) return SelectOrFail(bus, candidates[0]);
    std::string text = "several " + what + " on port " + PortText(*bus) + "; choose one with --device:";
    for (int i : candidates) text += "\n" + DeviceChoiceLine(*bus, i);
    return ReportError(text);
}

}  // namespace

std::string RomText(const uint8_t rom[8]) {
    char text[kRomHexDigits + 1];
    // The size of 3 is two digits and a closing zero. Each round overwrites the zero of the round
    // before, and the last one lands in text[16], the place the extra character is for.
    for (int i = 0; i < kRomBytes; ++i) std::snprintf(text + 2 * i, 3, "%02X", rom[i]);
    return text;
}

std::string PortText(int16_t type, int16_t number) { return std::to_string(type) + ":" + std::to_string(number); }

std::string PortText(const Bus &bus) { return PortText(bus.port_type, bus.port_number); }

bool IsEpromType(int memory_type) { return memory_type == 2 || memory_type == 3 || memory_type == 4; }

// This narrows the choice only when --device is absent. A device named by ROM number, family or
// position is selected without this test, so the verbs may meet one that has no memory.
bool IsMemoryDevice(const DeviceInfo &device) {
    // Converter registers (type 9) hold no file system; type 0 has no memory.
    return device.family_status == 1 && device.family.memory_type != 0 && device.family.memory_type != 9 &&
           device.family.data_pages > 0;
}

const char *MemoryTypeName(int memory_type) {
    switch (memory_type) {
    case 0: return "none";
    case 1: return "NVRAM";
    case 2: return "EPROM";
    case 3: return "EPROM (bitmap in status memory)";
    case 4: return "EPROM (switch)";
    case 5: return "EEPROM (one page)";
    case 6: return "NVRAM with counters";
    case 7: return "EEPROM";
    case 8: return "data logger";
    case 9: return "registers";
    case 10: return "authentication memory";
    default: return "unknown";
    }
}

void ResolvePort(const Options &options, int16_t *type, int16_t *number) {
    *type = options.port_type;
    *number = options.port_number;
    if (options.port_given) return;
    // The library call takes the number before the type, the reverse of this function's own
    // parameters. Both are 16-bit integers, so the compiler would not notice a swap.
    int16_t n = 0, t = 0;
    if (VX(VXReadDefaultPort, &n, &t) == 1) {
        *type = t;
        *number = n;
    } else {
        *type = kSimPortType;
        *number = kSimPortNumber;
    }
}

namespace {

// The session start, with the simulator's options record on its port type.
int32_t StartSession(const Options &options, int16_t type, int16_t number) {
    if (type != kSimPortType) return VX(VXExtendedStartSession, number, type, nullptr);
    MxSimSessionOptions sim_options;
    // Fields that are not set below reach the simulator as zero.
    std::memset(&sim_options, 0, sizeof sim_options);
    sim_options.size = sizeof sim_options;
    // Any negative wait becomes -1, and other values go from seconds to milliseconds: 3 becomes
    // 3000.
    sim_options.lock_wait_ms = options.wait_seconds < 0 ? -1 : int32_t(options.wait_seconds) * 1000;
    return VX(VXExtendedStartSession, number, type, &sim_options);
}

// Whether the simulator gave up a session start because another process held
// the port (it then answers -17, as for a bus file it cannot read); with a
// simulator that cannot tell, whether the port has an owner now.
bool RefusedAsBusy(const Bus &bus, int refusals_before) {
    int refusals = SimPortRefusals(bus.port_number);
    if (refusals < 0 || refusals_before < 0) return SimPortOwner(bus.port_number) != 0;
    // Only a rise during this attempt counts: 4 before and 5 after means the port was busy, while
    // 4 and 4 means the start failed for another reason.
    return refusals > refusals_before;
}

// Starts the session. A simulated port given up on as busy may be free by the
// time its owner is asked for (the owner has just finished): it is then tried
// again. *busy tells whether the last failure was a busy port.
int32_t StartBusSession(const Options &options, const Bus &bus, bool *busy) {
    *busy = false;
    int32_t handle = BR_DRIVER;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        bool simulated = bus.port_type == kSimPortType;
        // The count has to be taken before the start, because RefusedAsBusy compares it with the
        // count afterwards. Other port types have no such count and get -1.
        int refusals = simulated ? SimPortRefusals(bus.port_number) : -1;
        handle = StartSession(options, bus.port_type, bus.port_number);
        // Only BR_DRIVER on a simulated port can lead to another attempt; a valid handle, any
        // other code or another port type ends the loop at once.
        if (handle != BR_DRIVER || !simulated) break;
        *busy = RefusedAsBusy(bus, refusals);
        // If the port still has an owner, the wait allowed by --wait has already been spent, and
        // another attempt would spend it again. Only a busy port whose owner is gone by now is
        // worth a retry.
        if (!*busy || SimPortOwner(bus.port_number) != 0) break;
    }
    return handle;
}

int ReportStartFailure(const Bus &bus, int32_t code, bool busy) {
    if (busy) {
        // The owner is looked up again for the message. Only a positive answer is printed as a
        // process number; with any other answer the port is still reported as busy, but without a
        // number.
        int32_t owner = SimPortOwner(bus.port_number);
        if (owner > 0)
            return ReportError("port " + PortText(bus) + " is in use by process " + std::to_string(owner));
        return ReportError("port " + PortText(bus) + " is in use by another process");
    }
    return ReportStatus(int(code), "cannot open port " + PortText(bus));
}

}  // namespace

int OpenBus(const Options &options, Bus *bus) {
    ResolvePort(options, &bus->port_type, &bus->port_number);
    bus->port_given = options.port_given;
    // Other port types leave the name empty, which makes had_file true below and so rules out the
    // notice about a default bus.
    std::string bus_file = bus->port_type == kSimPortType ? SimBusFile(bus->port_number) : "";
    // This must be looked up before the session starts: afterwards a bus file made by the start
    // could not be told from one that was there already.
    bool had_file = bus_file.empty() || HostPathExists(bus_file);
    bool busy = false;
    int32_t handle = StartBusSession(options, *bus, &busy);
    // Only negative values are failures, so 0 is accepted as a handle. busy is read on this path
    // alone, as it can still be true from an earlier attempt when a later one succeeded.
    if (handle < 0) return ReportStartFailure(*bus, handle, busy);
    if (VX(VXValidSession, handle) != 1) return ReportStatus(BR_NO_SESSION, "port " + PortText(*bus));
    bus->handle = handle;
    // Set only after the session has passed its check, because CloseBus goes by this flag when it
    // decides whether to end a session.
    bus->open = true;
    if (!had_file && bus->say_default_bus && HostPathExists(bus_file))
        Notice("port " + PortText(*bus) + " had no bus file: made the default bus in " + bus_file);
    return kExitOk;
}

// Clearing the flag makes a second call harmless: it finds no open session and does not touch the
// library.
void CloseBus(Bus *bus) {
    if (bus->open) VX(VXEndSession, bus->handle);
    bus->open = false;
}

// Walks the library's search from the first device to the next, reading the ROM number of the one
// just found. The order of discovery fixes the indexes in bus->devices, and with them the
// positions a user gives to --device.
int ListDevices(Bus *bus) {
    bus->devices.clear();
    int16_t r = VX(VXFirst, bus->handle, bus->St());
    while (r > 0 && int(bus->devices.size()) < kMaxDevices) {
        DeviceInfo d;
        std::memset(&d, 0, sizeof d);
        if (ReadCurrentRom(bus, d.rom) != 1) break;
        bool repeated = false;
        for (const DeviceInfo &seen : bus->devices) repeated = repeated || std::memcmp(seen.rom, d.rom, 8) == 0;
        if (repeated) break;  // the search went round: every device is listed
        d.family_status = VX(VXGetFamilySpec, bus->handle, bus->St(), &d.family);
        // The description is later printed with %s, so its last byte is forced to zero in case the
        // text fills the whole field.
        d.family.description[sizeof d.family.description - 1] = 0;
        bus->devices.push_back(d);
        r = VX(VXNext, bus->handle, bus->St());
    }
    // An error after at least one device was found keeps the partial list and counts as success. A
    // search that finds nothing without an error also succeeds here; ChooseDevice then reports the
    // empty port.
    if (r < 0 && bus->devices.empty()) return ReportStatus(r, "searching port " + PortText(*bus));
    return kExitOk;
}

// index must be a valid position in bus->devices, as it is not checked here. bus->selected changes
// only on a result of 1, so after a failure it still names the earlier choice.
int16_t SelectDevice(Bus *bus, int index) {
    int16_t words[kRomBytes];
    for (int i = 0; i < kRomBytes; ++i) words[i] = bus->devices[size_t(index)].rom[i];
    int16_t r = VX(VXRom, bus->handle, bus->St(), words);
    if (r == 1) bus->selected = index;
    return r;
}

std::string FormatCommand(const Bus &bus) {
    std::string command = "brellin";
    if (bus.port_given) command += " --port " + PortText(bus);
    std::string device = bus.device_word;
    if (device.empty() && bus.selected >= 0) {
        // The family code when no other device has it, else the ROM number.
        int same = 0;
        // With family bytes 0C, 0C and 23 on the bus, a selected 23 counts 1 and is named by its
        // code, while a selected 0C counts 2 and needs its full ROM number.
        for (const DeviceInfo &d : bus.devices) same += d.rom[0] == bus.Dev().rom[0];
        char code[8];
        std::snprintf(code, sizeof code, "%02X", bus.Dev().rom[0]);
        device = same == 1 ? code : RomText(bus.Dev().rom);
    }
    return command + " --device " + device + " format";
}

// Tries the forms of --device in a fixed order: full ROM number, two-digit family code, then
// position. Without the option, the memory devices are the candidates. ListDevices must have
// filled bus->devices before this is called.
int ChooseDevice(const Options &options, Bus *bus) {
    bus->device_word = options.device;
    int count = int(bus->devices.size());
    if (count == 0) return ReportError("no device on port " + PortText(*bus));
    const std::string &want = options.device;
    if (want.empty()) {
        std::vector<int> memory;
        for (int i = 0; i < count; ++i)
            if (IsMemoryDevice(bus->devices[size_t(i)])) memory.push_back(i);
        if (memory.empty()) return ReportError("no memory device on port " + PortText(*bus));
        return ChooseAmong(bus, memory, "memory devices");
    }
    uint8_t rom[kRomBytes];
    std::string hex = want;
    // The prefix is dropped for the two hex forms only, so "0x23" is read as family 23. The
    // position below is taken from the text as typed.
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    if (ParseHexBytes(hex, rom, kRomBytes)) {
        for (int i = 0; i < count; ++i)
            if (std::memcmp(bus->devices[size_t(i)].rom, rom, kRomBytes) == 0) return SelectOrFail(bus, i);
        return ReportError("no device with ROM number " + RomText(rom) + " on port " + PortText(*bus));
    }
    // Two bare hex digits are a family code even when they look like a decimal number: "10" means
    // family 10, and the tenth device has to be written "#10".
    if (hex.size() == 2 && ParseHexBytes(hex, rom, 1)) {
        std::vector<int> family;
        for (int i = 0; i < count; ++i)
            if (bus->devices[size_t(i)].rom[0] == rom[0]) family.push_back(i);
        char code[8];
        std::snprintf(code, sizeof code, "%02X", rom[0]);
        if (family.empty())
            return ReportError(std::string("no device of family ") + code + " on port " + PortText(*bus));
        return ChooseAmong(bus, family, std::string("devices of family ") + code);
    }
    std::string digits = want[0] == '#' ? want.substr(1) : want;
    // A position without '#' may have one digit, with '#' up to three. want is not empty here, so
    // looking at its first character is valid.
    bool numeric = !digits.empty() && digits.size() <= 3 && (want[0] == '#' || digits.size() == 1);
    long position = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) numeric = false;
        position = position * 10 + (c - '0');
    }
    if (!numeric)
        return ReportError("bad --device \"" + want +
                           "\": give a ROM number (16 hex digits), a family code (2 hex digits) or a "
                           "position (1-9, or #N)");
    if (position < 1 || position > count)
        return ReportError("no device at position " + digits + " on port " + PortText(*bus) + " (" +
                           std::to_string(count) + " devices)");
    return SelectOrFail(bus, int(position - 1));
}

}  // namespace brellin_tool
