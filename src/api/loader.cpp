// Sub-driver loading and the library's start and end in a process.
//
// This is the one file that puts the layers together: the driver slot of a
// loaded port type receives the network and memory layers' own fallbacks
// (net/fallbacks.h, mem/fallbacks.h) where the sub-driver lacks an entry, so
// that every layer above reaches them through the slot, as a sub-driver's
// export. Every other file includes only its own layer and those below it
// (platform, api, net, mem, page, fs, job); tests/frame/check_layers.sh
// holds them to that.
//
// The process entry is here too, above the platform layer: the system calls
// it when the library is attached to a process (DllMain on Windows, a shared
// object's constructor and destructor elsewhere).
#include "api/loader.h"

#include "api/debug_log.h"
#include "api/settings.h"
#include "api/slots.h"
#include "mem/fallbacks.h"
#include "net/fallbacks.h"
#include "platform/platform.h"

#include <cstring>

namespace brellin {
namespace {

constexpr int kWinUsbPortType = 6;
constexpr int kWinUsbPrefix = 5;  // characters compared with the built-in type-6 name
constexpr char16_t kWinUsbServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\WinUSB";

struct SlotRow {
    const char *name;
    bool required;
    EntryPoint fallback;
};

// The library's own implementation of an entry: fallback::<name>.
#define BRELLIN_FALLBACK_0(name) nullptr
#define BRELLIN_FALLBACK_1(name) fallback::name
#define BRELLIN_FALLBACK(has_fallback, name) BRELLIN_FALLBACK_##has_fallback(name)

const SlotRow kSlotRows[kSlotCount] = {
#define BRELLIN_SLOT_ROW(index, name, type, required, has_fallback) \
    {#name, required != 0, reinterpret_cast<EntryPoint>(static_cast<type>(BRELLIN_FALLBACK(has_fallback, name)))},
    BRELLIN_SLOT_TABLE(BRELLIN_SLOT_ROW)
#undef BRELLIN_SLOT_ROW
};

// The order in which the required entries are looked up (and traced).
const int kRequiredOrder[] = {kSlot_VXSetup,          kSlot_VXTouchByte,   kSlot_VXTouchReset,
                              kSlot_VXTouchBit,       kSlot_VXClose,       kSlot_VXExtendedStartSession,
                              kSlot_VXEndSession,     kSlot_VXValidSession, kSlot_VXGetVersion,
                              kSlot_VXPortSetup,      kSlot_VXGetAdapterSpec};

// The order in which the optional entries are looked up.
const int kOptionalOrder[] = {
    kSlot_VXProgramPulse, kSlot_VXDisconnect,       kSlot_VXMoxenCom,      kSlot_VXMoxenLevel,
    kSlot_VXLine,         kSlot_VXBlockStream,      kSlot_VXTransfer,      kSlot_VXGetTransfer,
    kSlot_VXSendTransfer, kSlot_VXSendSleep,        kSlot_VXLookForSleep,  kSlot_VXGetAck,
    kSlot_VXSendAck,      kSlot_VXReadPacket,       kSlot_VXWritePacket,   kSlot_VXBlockIO,
    kSlot_VXExtendedReadPage, kSlot_VXProgramByte,  kSlot_VXProgramBlock,  kSlot_VXStrongAccess,
    kSlot_VXStrongAlarmAccess, kSlot_VXAutoOverDrive, kSlot_VXAccess,      kSlot_VXOverAccess,
    kSlot_VXFirst,        kSlot_VXNext,             kSlot_VXSearch,        kSlot_VXRom,
    kSlot_VXFirstAlarm,   kSlot_VXNextAlarm,        kSlot_VXFamilySearchSetup, kSlot_VXSkipFamily};
static_assert(sizeof kRequiredOrder / sizeof kRequiredOrder[0] + sizeof kOptionalOrder / sizeof kOptionalOrder[0] ==
                  kSlotCount,
              "every slot entry is looked up once");

// The trace of step 5 writes "%s %d" for each entry, but one has no blank.
const char *RequiredLookupFormat(int index) {
    if (index == kSlot_VXExtendedStartSession)
        return "__Brellin64_%04X_LoadDriver>> status after VXExtendedStartSession%d \n";
    return nullptr;
}

bool StartsLikeBuiltInUsbName(const char16_t *file_name) {
    const char16_t *built_in = BuiltInDriverName(kWinUsbPortType);
    for (int i = 0; i < kWinUsbPrefix; ++i) {
        if (file_name[i] != built_in[i]) return false;
        if (file_name[i] == 0) break;
    }
    return true;
}

bool WinUsbInstalled() {
    bool log = DebugLevel() >= kLogWinUsb;
    if (log) DebugPrint("__Brellin64_WinUSBInstalled Check>> \n");
    bool found = platform::MachineKeyExists(kWinUsbServiceKey);
    if (log) {
        DebugPrint(found ? "__Brellin64_WinUSBInstalled Check>> \\HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WinUSB detected \n"
                         : "__Brellin64_WinUSBInstalled Check>> \\HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WinUSB NOT detected \n");
        DebugPrint("__Brellin64_WinUSBInstalled Check>> result = %d\n", found ? 1 : 0);
    }
    return found;
}

int LookUpRequiredEntries(int type, void *module) {
    int status = 1;
    for (int index : kRequiredOrder) {
        EntryPoint entry = reinterpret_cast<EntryPoint>(platform::LibrarySymbol(module, kSlotRows[index].name));
        g_drivers.entry[type][index] = entry;
        if (!entry) status = 0;
        if (DebugLevel() >= kLogLoading) {
            const char *format = RequiredLookupFormat(index);
            if (format) DebugPrint(format, unsigned(type), status);
            else DebugPrint("__Brellin64_%04X_LoadDriver>> status after %s %d \n", unsigned(type), kSlotRows[index].name, status);
        }
    }
    return status;
}

void LookUpOptionalEntries(int type, void *module) {
    for (int index : kOptionalOrder) {
        EntryPoint entry = reinterpret_cast<EntryPoint>(platform::LibrarySymbol(module, kSlotRows[index].name));
        g_drivers.entry[type][index] = entry ? entry : kSlotRows[index].fallback;
    }
}

}  // namespace

int LoadDriver(int port_type) {
    int type = port_type & 15;
    char16_t file_name[kSettingTextSize];
    DriverFileName(type, file_name);
    if (file_name[0] == 0) return 0;

    char narrow[kSettingTextSize];
    NarrowText(file_name, narrow, sizeof narrow);  // file names are logged as 8-bit text
    if (DebugLevel() >= kLogLoading)
        DebugPrint("__Brellin64_%04X_LoadDriver>> sub-driver %s will now be loaded\n", unsigned(type), narrow);

    if (type == kWinUsbPortType && StartsLikeBuiltInUsbName(file_name) && !WinUsbInstalled()) {
        if (DebugLevel() >= kLogLoading)
            DebugPrint("__Brellin64_%04X_LoadDriver>> WinUSB not installed, sub-driver %s will not be loaded\n",
                       unsigned(kWinUsbPortType), narrow);
        return 0;
    }

    void *module = platform::LibraryLoad(file_name);
    g_drivers.module[type] = module;
    if (!module) return 0;

    if (!LookUpRequiredEntries(type, module)) {
        platform::LibraryRelease(module);
        g_drivers.module[type] = nullptr;
        return 0;
    }
    LookUpOptionalEntries(type, module);
    g_drivers.loaded[type] = 1;
    return 1;
}

bool EnsureLoaded(int port_type) {
    int type = port_type & 15;
    if (!g_drivers.loaded[type]) LoadDriver(type);
    return g_drivers.loaded[type] != 0;
}

namespace {

// Clears the loaded flags of all port types, then opens the debug log.
void ProcessAttach() {
    for (int t = 0; t < kPortTypes; ++t) g_drivers.loaded[t] = 0;
    if (OpenDebugLog() != 0) WriteDebugHeader();
}

// Releases every loaded sub-driver (no entry is called), then closes the log.
void ProcessDetach() {
    for (int t = 0; t < kPortTypes; ++t) {
        if (g_drivers.loaded[t]) {
            platform::LibraryRelease(g_drivers.module[t]);
            g_drivers.module[t] = nullptr;
            g_drivers.loaded[t] = 0;
        }
    }
    CloseDebugLog();
}

}  // namespace
}  // namespace brellin

#if defined(_WIN32)
// Windows' entry of a library (BOOL WINAPI DllMain(HINSTANCE, DWORD,
// LPVOID)), in plain types: the system's headers stay in the platform layer.
extern "C" int __stdcall DllMain(void *module, unsigned long reason, void *reserved) {
    (void)reserved;
    if (reason == brellin::platform::kProcessAttach) {
        brellin::platform::RememberModule(module);
        brellin::ProcessAttach();
    } else if (reason == brellin::platform::kProcessDetach) {
        brellin::ProcessDetach();
    }
    return 1;
}
#else
__attribute__((constructor)) static void BrellinAttach() { brellin::ProcessAttach(); }
__attribute__((destructor)) static void BrellinDetach() { brellin::ProcessDetach(); }
#endif
