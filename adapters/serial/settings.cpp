// Reads the serial adapter's settings through the platform layer's settings
// store, under the library's own key. The adapter only reads: nothing is
// created or copied into the user's key.
#include "settings.h"

#include "api/settings_text.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vxser {
namespace {

using brellin::platform::QueryResult;
using brellin::platform::SettingsKey;
using brellin::platform::SettingsRoot;

constexpr int kNameSize = 32;
constexpr uint32_t kMarginMaxMs = 60000;

#if defined(_WIN32)
void DefaultDevice(int port_number, char *out) { std::snprintf(out, kDeviceSize, "COM%d", port_number + 1); }
#else
void DefaultDevice(int port_number, char *out) { std::snprintf(out, kDeviceSize, "/dev/ttyUSB%d", port_number); }
#endif

// A value of the user's key, else of the machine's, into out (capacity
// bytes); false when neither has it as text (out then empty).
bool ReadSetting(const char *name, char *out, int capacity) {
    char16_t wide_name[kNameSize];
    brellin::WidenText(name, wide_name, kNameSize);
    const SettingsRoot roots[] = {SettingsRoot::kUser, SettingsRoot::kMachine};
    for (SettingsRoot root : roots) {
        SettingsKey key = brellin::platform::SettingsOpen(root, brellin::kSettingsKey, false);
        if (!key) continue;
        char16_t value[brellin::kSettingTextSize / 2];
        QueryResult r = brellin::platform::SettingsQuery(key, wide_name, value, sizeof value);
        brellin::platform::SettingsClose(key);
        if (r == QueryResult::kOk) {
            brellin::NarrowText(value, out, capacity);
            return true;
        }
    }
    out[0] = 0;
    return false;
}

bool SameWord(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    return *a == *b;
}

}  // namespace

void DeviceSetting(int port_number, char *out) {
    char name[kNameSize];
    std::snprintf(name, sizeof name, "Serial%d", port_number);
    if (ReadSetting(name, out, kDeviceSize) && out[0]) return;
    DefaultDevice(port_number, out);
}

bool PullUpSetting(int port_number, ControlLine *line, char *bad_value) {
    char name[kNameSize];
    std::snprintf(name, sizeof name, "Serial%dPullUp", port_number);
    *line = ControlLine::kNone;
    if (!ReadSetting(name, bad_value, kDeviceSize) || !bad_value[0] || SameWord(bad_value, "none")) return true;
    if (SameWord(bad_value, "RTS")) *line = ControlLine::kRts;
    else if (SameWord(bad_value, "DTR")) *line = ControlLine::kDtr;
    else return false;
    return true;
}

uint32_t TimeoutMarginSetting() {
    char text[kNameSize];
    if (!ReadSetting("SerialTimeout", text, sizeof text)) return kDefaultMarginMs;
    char *end = nullptr;
    long ms = std::strtol(text, &end, 10);
    if (end == text || ms < 0) return kDefaultMarginMs;
    return ms > long(kMarginMaxMs) ? kMarginMaxMs : uint32_t(ms);
}

}  // namespace vxser
