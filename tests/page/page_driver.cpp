// A test sub-driver for the page functions: the eleven required entries and
// the four entries the page layer calls (VXRom, VXReadPacket, VXWritePacket,
// VXExtendedReadPage), answering from a scripted page model and recording
// every call of those four.
#include "brellin_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#define PD_EXPORT extern "C" __declspec(dllexport)
#else
#define PD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kPages = BRELLIN_PAGE_COUNT_MAX;
constexpr int kPacketMax = BRELLIN_PACKET_MAX;
// VXExtendedReadPage copies all 33 bytes but answers 32, so the redirection byte reaches the
// caller without being counted in the result.
constexpr int kRawImage = 33;  // 32 page bytes and the redirection byte
constexpr int kStatusPage = BRELLIN_STATUS_PAGE_SIZE;
constexpr int kQueueMax = 16;
constexpr int kLogSize = 16384;

// These numbers index the queues and call counters, and the tests pass the same numbers to PdQueue
// and PdCalls. VXRom has no number, so its calls are logged but neither counted nor queued.
enum Entry { kRead = 0, kWrite = 1, kExtended = 2, kEntries = 3 };

struct Page {
    int length;  // packet length; above the reader's limit it answers -5
    uint8_t packet[kPacketMax];
    int redirect_to;    // -1: not redirected
    int redirect_left;  // redirected answers left; -1: for ever
    uint8_t raw[kRawImage];
    uint8_t status[kStatusPage];
};

Page g_pages[kPages];
uint8_t g_rom[8];
int16_t g_rom_result = 1;
// First in, first out per entry: g_queue[e][0] is the next answer and g_queued[e] says how many
// slots hold one.
int16_t g_queue[kEntries][kQueueMax];
int g_queued[kEntries];
int g_calls[kEntries];
char g_log[kLogSize];

void Record(const char *text) {
    size_t used = std::strlen(g_log);
    // The bound is the space left, so a full log is cut off but stays terminated.
    std::snprintf(g_log + used, sizeof g_log - used, "%s", text);
}

// A queued answer for the entry, taken in order before the page model.
bool TakeQueued(Entry entry, int16_t *result) {
    // Counting comes before the queue is looked at, so calls answered from the queue and calls for
    // an invalid page count too.
    ++g_calls[entry];
    if (g_queued[entry] == 0) return false;
    *result = g_queue[entry][0];
    // The ranges overlap by all but one element, which is why this is a memmove and not a memcpy.
    std::memmove(g_queue[entry], g_queue[entry] + 1, sizeof(int16_t) * (kQueueMax - 1));
    --g_queued[entry];
    return true;
}

bool ValidPage(int16_t page) { return page >= 0 && page < kPages; }

}  // namespace

// --- control for tests -------------------------------------------------------------
PD_EXPORT void PdReset() {
    for (Page &p : g_pages) {
        p.length = 0;
        std::memset(p.packet, 0, sizeof p.packet);
        // A negative target alone switches redirection off in VXReadPacket, whatever redirect_left
        // holds.
        p.redirect_to = -1;
        p.redirect_left = 0;
        std::memset(p.raw, 0xFF, sizeof p.raw);
        p.raw[32] = 0;
        std::memset(p.status, 0xFF, sizeof p.status);
    }
    // The same bytes as kRom in page_io_test.cpp. The tests look up cache entries and open jobs
    // under that ROM, so both must change together.
    const uint8_t rom[8] = {0x0B, 1, 2, 3, 4, 5, 6, 0x77};
    std::memcpy(g_rom, rom, 8);
    g_rom_result = 1;
    // Zero counts are enough to empty the queues, because PdQueue overwrites a slot before
    // counting it.
    std::memset(g_queued, 0, sizeof g_queued);
    std::memset(g_calls, 0, sizeof g_calls);
    g_log[0] = 0;
}
PD_EXPORT void PdSetRom(const uint8_t *rom, int result) {
    std::memcpy(g_rom, rom, 8);
    g_rom_result = int16_t(result);
}
PD_EXPORT void PdSetPacket(int page, const uint8_t *data, int length) {
    // The length is stored uncapped while the copy stops at kPacketMax, so a test can give a page
    // a length that the reader has to refuse with -5.
    g_pages[page].length = length;
    if (length > 0) std::memcpy(g_pages[page].packet, data, size_t(length < kPacketMax ? length : kPacketMax));
}
PD_EXPORT void PdSetRedirect(int page, int target, int times) {
    g_pages[page].redirect_to = target;
    g_pages[page].redirect_left = times;
}
PD_EXPORT void PdSetRaw(int page, const uint8_t *image33) { std::memcpy(g_pages[page].raw, image33, kRawImage); }
PD_EXPORT void PdSetStatus(int page, const uint8_t *bytes8) { std::memcpy(g_pages[page].status, bytes8, kStatusPage); }
PD_EXPORT void PdQueue(int entry, int result) {
    // Answers beyond the sixteenth waiting one are dropped.
    if (g_queued[entry] < kQueueMax) g_queue[entry][g_queued[entry]++] = int16_t(result);
}
PD_EXPORT int PdCalls(int entry) { return g_calls[entry]; }
PD_EXPORT int PdLog(char *out, int size) {
    // Reading the log also empties it, so each call returns just what was recorded since the
    // previous one.
    std::snprintf(out, size_t(size), "%s", g_log);
    g_log[0] = 0;
    return 0;
}

// --- required entries ---------------------------------------------------------------
PD_EXPORT int16_t VXSetup(int32_t) { return 1; }
PD_EXPORT int16_t VXTouchByte(int32_t, uint8_t b) { return b; }
PD_EXPORT int16_t VXTouchReset(int32_t) { return 1; }
PD_EXPORT int16_t VXTouchBit(int32_t, int16_t bit) { return bit; }
PD_EXPORT int16_t VXClose(int32_t) { return 1; }
PD_EXPORT int16_t VXPortSetup(int32_t) { return 1; }
PD_EXPORT int32_t VXExtendedStartSession(int16_t number, int16_t type, void *) {
    // The number sits in bits 0-3 and the type in bits 4-7; bit 8 keeps the handle above zero.
    // Type 9 and number 0 give 256 + 144 = 400.
    return (1 << 8) | ((type & 15) << 4) | (number & 15);
}
PD_EXPORT int16_t VXEndSession(int32_t) { return 1; }
PD_EXPORT int16_t VXValidSession(int32_t) { return 1; }
PD_EXPORT int16_t VXGetVersion(char *text) {
    std::strcpy(text, "page test sub-driver");
    return 1;
}
PD_EXPORT int16_t VXGetAdapterSpec(int32_t, void *) { return 1; }

// --- the page layer's entries ---------------------------------------------------------
PD_EXPORT int16_t VXRom(int32_t, void *, int16_t *rom) {
    Record("Rom;");
    // Only a zero in rom[0] asks for the ROM; otherwise the array is left as it is and the
    // scripted result is not used.
    if (rom[0] != 0) return 1;
    for (int i = 0; i < 8; ++i) rom[i] = g_rom[i];
    return g_rom_result;
}

PD_EXPORT int16_t VXReadPacket(int32_t, void *, int16_t page, uint8_t *buffer, int16_t max_length) {
    char text[32];
    std::snprintf(text, sizeof text, "Read(%d,%d);", page, max_length);
    Record(text);
    int16_t result;
    // A queued answer returns before the buffer is written, so even a positive one delivers no
    // data.
    if (TakeQueued(kRead, &result)) return result;
    if (!ValidPage(page)) return -4;
    Page &p = g_pages[page];
    if (p.redirect_to >= 0 && p.redirect_left != 0) {
        // A count of -1 is never decremented and so redirects for ever; a positive count runs down
        // to 0, after which the page's own packet is served.
        if (p.redirect_left > 0) --p.redirect_left;
        buffer[0] = uint8_t(p.redirect_to);
        return -10;
    }
    if (p.length > max_length) return -5;
    std::memcpy(buffer, p.packet, size_t(p.length));
    return int16_t(p.length);
}

PD_EXPORT int16_t VXWritePacket(int32_t, void *, int16_t page, uint8_t *data, int16_t length) {
    char text[160];
    int used = std::snprintf(text, sizeof text, "Write(%d,%d", page, length);
    // Stopping at 150 characters leaves room for the last byte's three characters, the closing two
    // and the terminator: 149 + 3 + 2 + 1 = 155 of 160.
    for (int i = 0; i < length && i < kPacketMax && used < 150; ++i)
        used += std::snprintf(text + used, sizeof text - size_t(used), ",%02X", data[i]);
    std::snprintf(text + used, sizeof text - size_t(used), ");");
    Record(text);
    int16_t result;
    // A queued answer also skips the store, so after a scripted failure the page still holds its
    // old packet.
    if (TakeQueued(kWrite, &result)) return result;
    // Such a write is answered with its own length but changes no page of the model.
    if (!ValidPage(page) || length < 0 || length > kPacketMax) return length;
    PdSetPacket(page, data, length);
    return length;
}

PD_EXPORT int16_t VXExtendedReadPage(int32_t, void *, int16_t page, uint8_t *buffer, int16_t selector) {
    char text[32];
    std::snprintf(text, sizeof text, "Extended(%d,%d);", page, selector);
    Record(text);
    int16_t result;
    if (TakeQueued(kExtended, &result)) return result;
    if (!ValidPage(page)) return -4;
    // Any selector other than 0 reads the 8 status bytes; 0 reads the raw page image.
    if (selector != 0) {
        std::memcpy(buffer, g_pages[page].status, kStatusPage);
        return kStatusPage;
    }
    std::memcpy(buffer, g_pages[page].raw, kRawImage);
    return 32;
}
