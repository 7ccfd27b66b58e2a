// The sub-driver entries of the serial adapter (libvxser.so / vxser64.dll):
// sessions on port numbers, each port number one serial device opened for
// the first session on it and closed with the last, and the bus primitives
// and block transfers on the wire technique of wire.cpp.
#include "brellin.h"
#include "serial_port.h"
#include "settings.h"
#include "wire.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#define VXSER_ENTRY extern "C"
#else
#define VXSER_ENTRY extern "C" __attribute__((visibility("default")))
#endif

using namespace vxser;

namespace {

const char kVersionText[] = "VXSer V1.00 serial-port adapter";
constexpr int kAdapterSpecSize = 128;  // the text VXGetAdapterSpec writes, with its terminator
constexpr int kPortNumbers = kPortSlots;
constexpr int kPortTypes = 16;
constexpr int kMaxSessions = 64;
constexpr int32_t kLastSequence = 0x7FFFFF;

struct Port {
    int sessions;  // open sessions; the device is open while there are any
    Link link;
};

struct Session {
    int32_t handle;  // 0 = free
    int port_number;
};

std::mutex g_lock;  // one caller at a time in the adapter's state and on its ports
Port g_ports[kPortNumbers];
Session g_sessions[kMaxSessions];
int32_t g_next_sequence = 1;

typedef std::lock_guard<std::mutex> Guard;

// The link of a session, or null for a handle that is not one.
Link *SessionLink(int32_t handle) {
    if (handle == 0) return nullptr;
    for (const Session &s : g_sessions)
        if (s.handle == handle) return &g_ports[s.port_number].link;
    return nullptr;
}

Session *FreeSession() {
    for (Session &s : g_sessions)
        if (s.handle == 0) return &s;
    return nullptr;
}

int32_t NextHandle(int port_type, int port_number) {
    int32_t sequence = g_next_sequence;
    g_next_sequence = g_next_sequence >= kLastSequence ? 1 : g_next_sequence + 1;
    return (sequence << 8) | (port_type << 4) | port_number;
}

void ReportOpenFailure(const char *device, OpenResult result, const char *reason) {
    if (result == OpenResult::kBusy)
        std::fprintf(stderr, "vxser: %s: in use by another program (%s)\n", device, reason);
    else
        std::fprintf(stderr, "vxser: %s: cannot open: %s\n", device, reason);
    std::fflush(stderr);
}

// Opens the device of a port number with the port's settings; BR_OK or BR_DRIVER.
int16_t OpenPort(int port_number) {
    char device[kDeviceSize];
    DeviceSetting(port_number, device);
    ControlLine pull_up = ControlLine::kNone;
    char bad[kDeviceSize];
    if (!PullUpSetting(port_number, &pull_up, bad)) {
        std::fprintf(stderr, "vxser: %s: Serial%dPullUp is '%s'; it names RTS, DTR or none\n", device, port_number,
                     bad);
        return BR_DRIVER;
    }
    char reason[kReasonSize] = "";
    OpenResult opened = PortOpen(port_number, device, reason, sizeof reason);
    if (opened != OpenResult::kOk) {
        ReportOpenFailure(device, opened, reason);
        return BR_DRIVER;
    }
    Link &link = g_ports[port_number].link;
    LinkInit(link, port_number, device, TimeoutMarginSetting(), pull_up);
    // The strong pull-up starts released; a port without the line cannot have one.
    if (pull_up != ControlLine::kNone && !PortSetLine(port_number, pull_up, false, reason, sizeof reason)) {
        std::fprintf(stderr, "vxser: %s: cannot drive %s for the strong pull-up: %s\n", device,
                     pull_up == ControlLine::kRts ? "RTS" : "DTR", reason);
        PortClose(port_number);
        return BR_DRIVER;
    }
    return BR_OK;
}

// The bytes of a block after the session and port checks; the length or a code.
int16_t StreamBlock(int32_t handle, uint8_t *buffer, int16_t length) {
    if (length > kBlockMax) return BR_NOT_IN_USE;
    Link *link = SessionLink(handle);
    if (!link) return BR_NO_SESSION;
    if (link->lost) return BR_PORT_NOT_READY;
    if (length < 1) return length;
    if (!buffer) return BR_PORT_NOT_READY;
    return WireBytes(*link, buffer, length) == length ? length : int16_t(BR_PORT_NOT_READY);
}

}  // namespace

// ============================================================== sessions ==

VXSER_ENTRY int32_t VXExtendedStartSession(int16_t port_number, int16_t port_type, void *options) {
    (void)options;  // nothing of the adapter's own; the library reads its speed bit
    if (port_number < 0 || port_number >= kPortNumbers || port_type < 0 || port_type >= kPortTypes)
        return BR_PORT_NOT_READY;
    Guard g(g_lock);
    Session *session = FreeSession();
    if (!session) return BR_DRIVER;
    Port &port = g_ports[port_number];
    if (port.sessions == 0) {
        int16_t opened = OpenPort(port_number);
        if (opened != BR_OK) return opened;
    }
    port.sessions++;
    session->handle = NextHandle(port_type, port_number);
    session->port_number = port_number;
    return session->handle;
}

VXSER_ENTRY int16_t VXEndSession(int32_t handle) {
    Guard g(g_lock);
    for (Session &s : g_sessions) {
        if (s.handle != handle || handle == 0) continue;
        s.handle = 0;
        Port &port = g_ports[s.port_number];
        if (--port.sessions == 0) PortClose(s.port_number);
        return BR_OK;
    }
    return BR_NONE;
}

VXSER_ENTRY int16_t VXValidSession(int32_t handle) {
    Guard g(g_lock);
    return SessionLink(handle) ? BR_OK : BR_NONE;
}

VXSER_ENTRY int16_t VXSetup(int32_t handle) { return VXValidSession(handle); }
VXSER_ENTRY int16_t VXClose(int32_t handle) { return VXValidSession(handle); }

// Ready while the system has reported no error on the port since it opened.
VXSER_ENTRY int16_t VXPortSetup(int32_t handle) {
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    return link && !link->lost ? BR_OK : BR_NONE;
}

// ========================================================= bus primitives ==

VXSER_ENTRY int16_t VXTouchReset(int32_t handle) {
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    return link ? WireReset(*link) : kWireError;
}

VXSER_ENTRY int16_t VXTouchBit(int32_t handle, int16_t bit) {
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    return link ? WireBit(*link, bit ? 1 : 0) : kWireError;
}

VXSER_ENTRY int16_t VXTouchByte(int32_t handle, uint8_t byte) {
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    if (!link) return kWireError;
    uint8_t value = byte;
    return WireBytes(*link, &value, 1) == 1 ? int16_t(value) : kWireError;
}

VXSER_ENTRY int16_t VXMoxenCom(int32_t handle, int16_t operation, int16_t speed) {
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    if (!link) return kWireError;
    if (operation == 1) return int16_t(link->speed);
    if (operation != 0 || (speed != 0 && speed != 1)) return kWireError;
    return WireSetSpeed(*link, speed);
}

VXSER_ENTRY int16_t VXMoxenLevel(int32_t handle, int16_t a, int16_t level, int16_t c) {
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    if (!link || a != 0 || c != 0 || (level != 0 && level != 1)) return kWireError;
    return WireHold(*link, level == 1);
}

VXSER_ENTRY int16_t VXProgramPulse(int32_t handle) {
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    if (link) ReportNoPulse(*link);
    return BR_NOT_ALLOWED;
}

// ======================================================== block transfer ==

VXSER_ENTRY int16_t VXBlockStream(int32_t handle, uint8_t *buffer, int16_t length) {
    Guard g(g_lock);
    return StreamBlock(handle, buffer, length);
}

VXSER_ENTRY int16_t VXBlockIO(int32_t handle, uint8_t *buffer, int16_t length) {
    if (length > kBlockMax) return BR_NOT_IN_USE;
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    int16_t reset = link ? WireReset(*link) : kWireError;
    if (reset == kLineFailure) return BR_PORT_NOT_READY;
    if (reset < 0) return reset;
    if (reset != kPresence) return BR_EXISTS;
    return StreamBlock(handle, buffer, length);
}

// ================================================================= texts ==

VXSER_ENTRY int16_t VXGetVersion(char *text) {
    if (!text) return BR_NONE;
    std::memcpy(text, kVersionText, sizeof kVersionText);
    return BR_OK;
}

// "serial adapter on DEVICE at RATE baud (...)": at most kAdapterSpecSize bytes.
VXSER_ENTRY int16_t VXGetAdapterSpec(int32_t handle, void *description) {
    Guard g(g_lock);
    Link *link = SessionLink(handle);
    if (!link || !description) return BR_NONE;
    char text[2 * kAdapterSpecSize];
    char overdrive[32] = "off";
    if (!link->overdrive_off) std::snprintf(overdrive, sizeof overdrive, "at %u baud", unsigned(kOverdriveRate));
    std::snprintf(text, sizeof text, "serial adapter on %s at %u baud (resets at %u baud, overdrive %s)",
                  link->device, unsigned(link->speed ? kOverdriveRate : kSlotRate), unsigned(kResetRate), overdrive);
    size_t length = std::strlen(text);
    if (length >= size_t(kAdapterSpecSize)) length = kAdapterSpecSize - 1;  // a long device path is cut
    std::memcpy(description, text, length);
    static_cast<char *>(description)[length] = 0;
    return BR_OK;
}
