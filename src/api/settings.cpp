// Reading settings (ReadRegEx: the user's key first, the machine's second,
// copied to the user's), the sub-driver file name of a port type, and the
// default port.
#include "api/settings.h"

#include "api/debug_log.h"
#include "api/status.h"
#include "brellin.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brellin {
namespace {

using platform::QueryResult;
using platform::SettingsKey;
using platform::SettingsRoot;

constexpr char16_t kPerUserClass[] = u"Per-User Data";
// Excludes the terminator, so buffers take kNameMax + 1 = 256 characters. That equals
// kSettingTextSize, the room DriverFileName's callers provide; the two must stay in step.
constexpr int kNameMax = 255;
constexpr uint32_t kValueBytes = kSettingTextSize;  // 127 UTF-16 characters and the terminator

// Built-in sub-driver file names by port type; at most 12 characters.
#if defined(_WIN32)
const char16_t *const kBuiltInNames[16] = {u"",           u"vxsim64.dll", u"vxser64.dll", u"vxpar64.dll",
                                           u"vxhid64.dll", u"vxnet64.dll", u"vxusb64.dll", u"", u"", u"", u"",
                                           u"",           u"",            u"",            u"", u""};
#else
const char16_t *const kBuiltInNames[16] = {u"",           u"libvxsim.so", u"libvxser.so", u"libvxpar.so",
                                           u"libvxhid.so", u"libvxnet.so", u"libvxusb.so", u"", u"", u"", u"",
                                           u"",           u"",            u"",            u"", u""};
#endif

bool LogSettings() { return DebugLevel() >= kLogSettings; }


// Creates Velmora, Moxen Drivers and x64 under the user's Software key.
void CreateUserKeyChain() {
    // The last argument is true here and in CopyToUser, which write beneath the key, and false
    // where values are only read.
    SettingsKey software = platform::SettingsOpen(SettingsRoot::kUser, u"Software", true);
    if (!software) return;
    SettingsKey velmora = platform::SettingsCreate(software, u"Velmora", kPerUserClass);
    // Each level is created through its parent's handle, so the parent stays open until its child
    // is done. A failure at one level skips the deeper ones but still closes those above.
    if (velmora) {
        if (LogSettings()) DebugPrint(">> created USER key: Velmora\n");
        SettingsKey drivers = platform::SettingsCreate(velmora, u"Moxen Drivers", kPerUserClass);
        if (drivers) {
            if (LogSettings()) DebugPrint("__Tokra64_ReadRegEx>> created USER key: Moxen Drivers\n");
            SettingsKey x64 = platform::SettingsCreate(drivers, u"x64", kPerUserClass);
            if (x64) {
                if (LogSettings()) DebugPrint("__Tokra64_ReadRegEx>> created USER key: x64\n");
                platform::SettingsClose(x64);
            }
            platform::SettingsClose(drivers);
        }
        platform::SettingsClose(velmora);
    }
    platform::SettingsClose(software);
}

// Even a plain read can therefore create the user's key. CreateUserKeyChain reports nothing back,
// so the second open is what tells whether it worked.
SettingsKey OpenUserKeyCreatingIt() {
    SettingsKey key = platform::SettingsOpen(SettingsRoot::kUser, kSettingsKey, false);
    if (key) return key;
    CreateUserKeyChain();
    key = platform::SettingsOpen(SettingsRoot::kUser, kSettingsKey, false);
    if (!key && LogSettings()) DebugPrint("__Tokra64_ReadRegEx>> failed to open newly created key %s\n", kSettingsKeyText);
    return key;
}

bool ReadUserValue(const char16_t *wide_name, const char *name, char *out) {
    SettingsKey key = OpenUserKeyCreatingIt();
    if (!key) return false;
    char16_t value[kValueBytes / 2];
    QueryResult r = platform::SettingsQuery(key, wide_name, value, kValueBytes);
    platform::SettingsClose(key);
    // Only kFailed is logged; any other result than kOk quietly sends ReadRegEx on to the
    // machine's key.
    if (r == QueryResult::kFailed && LogSettings())
        DebugPrint("__Tokra64_ReadRegEx>> user, failed to read string value: %s\n", name);
    if (r != QueryResult::kOk) return false;
    // Keeps the low byte of each character, so 0x0141 reaches the caller as 0x41.
    NarrowText(value, out, kSettingTextSize);
    return true;
}

void CopyToUser(const char16_t *wide_name, const char *name, const char16_t *value) {
    SettingsKey key = platform::SettingsOpen(SettingsRoot::kUser, kSettingsKey, true);
    if (!key) return;
    uint32_t error = 0;
    // The write must stay the left operand: with the test of LogSettings first, nothing would be
    // stored unless logging was on.
    if (!platform::SettingsSet(key, wide_name, value, &error) && LogSettings()) {
        char reason[128];
        platform::ErrorText(error, reason, sizeof reason);
        DebugPrint("__Tokra64_ReadRegEx>> failed to write value %s to key %s: %s\n", name, kSettingsKeyText, reason);
    }
    platform::SettingsClose(key);
}

}  // namespace

int ReadRegEx(const char *name, char *out) {
    char16_t wide_name[kNameMax + 1];
    // The wide form goes to the store, while the 8-bit name is kept for the log messages.
    WidenText(name, wide_name, kNameMax + 1);
    if (ReadUserValue(wide_name, name, out)) return 1;

    SettingsKey key = platform::SettingsOpen(SettingsRoot::kMachine, kSettingsKey, false);
    if (!key) return 0;
    char16_t value[kValueBytes / 2];
    QueryResult r = platform::SettingsQuery(key, wide_name, value, kValueBytes);
    platform::SettingsClose(key);
    if (r == QueryResult::kFailed && LogSettings())
        DebugPrint("__Tokra64_ReadRegEx>> local, failed to read string value: %s\n", name);
    if (r != QueryResult::kOk) return 0;
    NarrowText(value, out, kSettingTextSize);
    // Passes the wide value, not the narrowed text, so the copy keeps characters above 0xFF. Once
    // stored, it answers later reads of this name before the machine's key is looked at. A failed
    // copy does not change the result.
    CopyToUser(wide_name, name, value);
    return 1;
}

// The mask keeps the index inside the 16 entries: 16 gives entry 0 and -1 gives entry 15.
const char16_t *BuiltInDriverName(int port_type) { return kBuiltInNames[port_type & 15]; }

void DriverFileName(int port_type, char16_t *out) {
    char name[16], text[kSettingTextSize];
    std::snprintf(name, sizeof name, "TYPE%d", port_type);
    // An empty setting counts as unset. With port type 5 and no usable "TYPE5", out receives the
    // built-in network name; types 0 and 7-15 then yield an empty string.
    if (ReadRegEx(name, text) == 1 && text[0] != 0) {
        WidenText(text, out, kNameMax + 1);
        return;
    }
    const char16_t *built_in = BuiltInDriverName(port_type);
    int i = 0;
    for (; built_in[i]; ++i) out[i] = built_in[i];
    out[i] = 0;
}

}  // namespace brellin

extern "C" int16_t VXReadDefaultPort(int16_t *port_number, int16_t *port_type) {
    using brellin::kSettingTextSize;
    // Checked before the zeroing below, which writes through both pointers.
    if (!port_number || !port_type) return brellin::kNoDefaultPort;
    *port_number = 0;
    *port_type = 0;
    char text[kSettingTextSize];
    if (brellin::ReadRegEx("DefaultPortNum", text) != 1) return brellin::kNoDefaultPort;
    // Text without leading digits parses as 0, which the range check below turns down; "3x" parses
    // as 3.
    long number = std::strtol(text, nullptr, 10);
    *port_number = int16_t(number);
    // A failure here leaves the port number already stored and the type at 0, so callers must go
    // by the return value, not by the outputs.
    if (brellin::ReadRegEx("DefaultPortType", text) != 1) return brellin::kNoDefaultPort;
    long type = std::strtol(text, nullptr, 10);
    *port_type = int16_t(type);
    // The whole number is checked, so that 65537 is not taken for port 1.
    if (number < 1 || number > 15 || type < 1 || type > 15) return brellin::kNoDefaultPort;
    return BR_OK;
}
