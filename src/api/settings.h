// Settings: string values under "Software\Velmora\Moxen Drivers\x64", read
// per user first and per machine second.
#ifndef BRELLIN_API_SETTINGS_H
#define BRELLIN_API_SETTINGS_H

#include "api/settings_text.h"

namespace brellin {

// Reads a setting into out (kSettingTextSize bytes). Returns 1 when found
// (user key first, then machine key, which is then copied to the user's).
int ReadRegEx(const char *name, char *out);

// The sub-driver file name of a port type: its "TYPE%d" setting when set and
// not empty, else its built-in name. out holds kSettingTextSize characters.
void DriverFileName(int port_type, char16_t *out);

// The built-in sub-driver file name of a port type (empty for 0 and 7-15).
const char16_t *BuiltInDriverName(int port_type);

}  // namespace brellin

#endif
