// The serial port on 64-bit Windows: a COM port opened without sharing (so
// no other program can open it while it is ours), its rate through the
// device control block, its time bounds through the port's own timeouts.
#include "serial_port.h"

#include "platform/platform.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace vxser {
namespace {

constexpr DWORD kQueueBytes = 16384;  // driver buffers: a whole 1024-byte block's echo fits
constexpr int kPathSize = 300;

HANDLE g_port[kPortSlots] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                             INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                             INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                             INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
DWORD g_timeout_ms[kPortSlots];  // the bound the port's timeouts are set to now (0: not set)

bool SlotOpen(int slot) { return slot >= 0 && slot < kPortSlots && g_port[slot] != INVALID_HANDLE_VALUE; }

void Reason(DWORD error, char *out, int capacity) { brellin::platform::ErrorText(uint32_t(error), out, capacity); }

// "COM3" becomes "\\.\COM3", which also reaches COM10 and above; a name that
// is already a device path is taken as it is.
void DevicePath(const char *device, wchar_t *out, int capacity) {
    const char *prefix = (device[0] == '\\' && device[1] == '\\') ? "" : "\\\\.\\";
    char path[kPathSize];
    std::snprintf(path, sizeof path, "%s%s", prefix, device);
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, out, capacity) == 0) out[0] = 0;
}

OpenResult Classify(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return OpenResult::kMissing;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return OpenResult::kBusy;
    return OpenResult::kFailed;
}

OpenResult Fail(HANDLE port, DWORD error, char *reason, int capacity) {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    Reason(error, reason, capacity);
    return Classify(error);
}

// Raw bytes, 8N1, no flow control of any kind, errors never stop the port.
void MakeRaw(DCB *dcb) {
    dcb->fBinary = TRUE;
    dcb->fParity = FALSE;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fDsrSensitivity = FALSE;
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fErrorChar = FALSE;
    dcb->fNull = FALSE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    dcb->fAbortOnError = FALSE;
    dcb->ByteSize = 8;
    dcb->Parity = NOPARITY;
    dcb->StopBits = ONESTOPBIT;
}

// Reads and writes each end after timeout_ms at the latest.
bool SetBound(int slot, DWORD timeout_ms) {
    if (g_timeout_ms[slot] == timeout_ms) return true;
    COMMTIMEOUTS t;
    std::memset(&t, 0, sizeof t);
    t.ReadTotalTimeoutConstant = timeout_ms;
    t.WriteTotalTimeoutConstant = timeout_ms;
    if (!SetCommTimeouts(g_port[slot], &t)) return false;
    g_timeout_ms[slot] = timeout_ms;
    return true;
}

}  // namespace

OpenResult PortOpen(int slot, const char *device, char *reason, int capacity) {
    if (slot < 0 || slot >= kPortSlots || SlotOpen(slot))
        return Fail(INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER, reason, capacity);
    wchar_t path[kPathSize];
    DevicePath(device, path, kPathSize);
    HANDLE port = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return Fail(port, GetLastError(), reason, capacity);
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return Fail(port, GetLastError(), reason, capacity);
    MakeRaw(&dcb);
    if (!SetCommState(port, &dcb)) return Fail(port, GetLastError(), reason, capacity);
    SetupComm(port, kQueueBytes, kQueueBytes);
    PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    g_port[slot] = port;
    g_timeout_ms[slot] = 0;
    return OpenResult::kOk;
}

void PortClose(int slot) {
    if (!SlotOpen(slot)) return;
    CloseHandle(g_port[slot]);
    g_port[slot] = INVALID_HANDLE_VALUE;
}

bool PortSetRate(int slot, uint32_t rate, uint32_t *actual, char *reason, int capacity) {
    *actual = 0;
    if (!SlotOpen(slot)) return false;
    HANDLE port = g_port[slot];
    FlushFileBuffers(port);  // the bytes written so far leave at the old rate
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) {
        Reason(GetLastError(), reason, capacity);
        return false;
    }
    dcb.BaudRate = rate;
    if (!SetCommState(port, &dcb)) {
        Reason(GetLastError(), reason, capacity);
        return false;
    }
    // Some drivers accept a rate they cannot make and keep another one.
    if (!GetCommState(port, &dcb)) {
        Reason(GetLastError(), reason, capacity);
        return false;
    }
    *actual = dcb.BaudRate;
    return *actual == rate;
}

int PortTransfer(int slot, const uint8_t *out, uint8_t *in, int count, uint32_t timeout_ms, char *reason,
                 int capacity) {
    if (!SlotOpen(slot)) return -1;
    HANDLE port = g_port[slot];
    if (!SetBound(slot, timeout_ms)) {
        Reason(GetLastError(), reason, capacity);
        return -1;
    }
    DWORD written = 0;
    if (!WriteFile(port, out, DWORD(count), &written, nullptr)) {
        Reason(GetLastError(), reason, capacity);
        return -1;
    }
    // One read returns when every echo byte is in or when the bound passes;
    // a driver may hand the bytes over in parts, so the read goes on with
    // what is left of the bound.
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    int got = 0;
    while (got < count) {
        DWORD n = 0;
        if (!ReadFile(port, in + got, DWORD(count - got), &n, nullptr)) {
            Reason(GetLastError(), reason, capacity);
            return -1;
        }
        got += int(n);
        ULONGLONG now = GetTickCount64();
        if (n == 0 || now >= deadline) break;
        if (got < count && !SetBound(slot, DWORD(deadline - now))) break;
    }
    return got;
}

void PortPurge(int slot) {
    if (SlotOpen(slot)) PurgeComm(g_port[slot], PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
}

bool PortSetLine(int slot, ControlLine line, bool asserted, char *reason, int capacity) {
    if (!SlotOpen(slot) || line == ControlLine::kNone) return false;
    DWORD function = line == ControlLine::kRts ? (asserted ? SETRTS : CLRRTS) : (asserted ? SETDTR : CLRDTR);
    if (EscapeCommFunction(g_port[slot], function)) return true;
    Reason(GetLastError(), reason, capacity);
    return false;
}

}  // namespace vxser
