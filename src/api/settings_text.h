// Where the settings live and the form of their text: the one key under
// which the library keeps its settings, and the 8-bit text its readers see.
// Sub-drivers that keep settings of their own under the same key (the serial
// adapter's device names) link this piece and the platform layer.
#ifndef BRELLIN_API_SETTINGS_TEXT_H
#define BRELLIN_API_SETTINGS_TEXT_H

namespace brellin {

// The settings key, the same path under the user's root and the machine's.
constexpr char16_t kSettingsKey[] = u"Software\\Velmora\\Moxen Drivers\\x64";
constexpr char kSettingsKeyText[] = "Software\\Velmora\\Moxen Drivers\\x64";

constexpr int kSettingTextSize = 256;  // 127 characters and the terminator fit

// Settings text is 8-bit for its readers and UTF-16 in the store: each
// byte widens to one character, each character narrows to its low byte.
// Both stop at the terminator or when out (capacity units) is full.
void WidenText(const char *text, char16_t *out, int capacity);
void NarrowText(const char16_t *text, char *out, int capacity);

}  // namespace brellin

#endif
