// The emulated wire: bus events from UART bytes and the echoes they give.
#include "line_model.h"

namespace mxser {
namespace {

constexpr int kUartBitsPerByte = 10;

// Windows of the table in line_model.h, in microseconds.
constexpr double kResetLowMin = 480;
constexpr double kNormalSlotMin = 60, kNormalSlotMax = 120;
constexpr double kNormalOneMin = 1, kNormalOneMax = 15;
constexpr double kNormalZeroMin = 60, kNormalZeroMax = 120;
constexpr double kOverdriveResetMin = 48, kOverdriveResetMax = 60;
constexpr double kOverdriveSlotMin = 6, kOverdriveSlotMax = 16;
constexpr double kOverdriveOneMin = 0.5, kOverdriveOneMax = 2.5;
constexpr double kOverdriveZeroMin = 6, kOverdriveZeroMax = 16;

// When the devices pull the line low: a presence pulse after the reset's
// low time, and the hold of a device answering 0 from the slot's start.
constexpr double kPresenceDelayUs[2] = {30, 3};
constexpr double kPresenceWidthUs[2] = {120, 12};
constexpr double kZeroHoldUs[2] = {30, 3};

double BitUs(uint32_t rate) { return 1e6 / double(rate); }

bool Within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// The sent byte with every data bit cleared whose sample time lies within
// [from, to] microseconds of the start bit's edge.
uint8_t PulledLow(uint8_t sent, uint32_t rate, double from, double to) {
    uint8_t echo = sent;
    double bit = BitUs(rate);
    for (int i = 0; i < 8; ++i) {
        double sample = (1.5 + i) * bit;
        if (sample >= from && sample <= to) echo = uint8_t(echo & ~(1u << i));
    }
    return echo;
}

}  // namespace

double LowTimeUs(uint8_t byte, uint32_t rate) {
    int zeros = 0;
    while (zeros < 8 && !((byte >> zeros) & 1)) ++zeros;
    // After the low run every bit must be 1: one pulse per byte.
    for (int i = zeros; i < 8; ++i)
        if (!((byte >> i) & 1)) return -1;
    return (1 + zeros) * BitUs(rate);
}

Event Classify(uint8_t byte, uint32_t rate) {
    if (rate == 0) return Event::kGarbage;
    double low = LowTimeUs(byte, rate);
    double length = kUartBitsPerByte * BitUs(rate);
    if (low < 0) return Event::kGarbage;
    if (low >= kResetLowMin) return Event::kReset;
    if (Within(length, kNormalSlotMin, kNormalSlotMax)) {
        if (Within(low, kNormalOneMin, kNormalOneMax)) return Event::kSlotOne;
        if (Within(low, kNormalZeroMin, kNormalZeroMax)) return Event::kSlotZero;
        if (low >= kOverdriveResetMin && low < kOverdriveResetMax) return Event::kOverdriveReset;
        return Event::kGarbage;
    }
    if (Within(length, kOverdriveSlotMin, kOverdriveSlotMax)) {
        if (Within(low, kOverdriveOneMin, kOverdriveOneMax)) return Event::kOverdriveSlotOne;
        if (Within(low, kOverdriveZeroMin, kOverdriveZeroMax)) return Event::kOverdriveSlotZero;
    }
    return Event::kGarbage;
}

bool IsReset(Event e) { return e == Event::kReset || e == Event::kOverdriveReset; }

bool IsOverdrive(Event e) {
    return e == Event::kOverdriveReset || e == Event::kOverdriveSlotOne || e == Event::kOverdriveSlotZero;
}

uint8_t ResetEcho(uint8_t sent, uint32_t rate, bool overdrive, bool presence) {
    if (!presence) return sent;
    int s = overdrive ? 1 : 0;
    double from = LowTimeUs(sent, rate) + kPresenceDelayUs[s];
    return PulledLow(sent, rate, from, from + kPresenceWidthUs[s]);
}

uint8_t SlotEcho(uint8_t sent, uint32_t rate, bool overdrive, int read_bit) {
    if (read_bit) return sent;
    return PulledLow(sent, rate, 0, kZeroHoldUs[overdrive ? 1 : 0]);
}

}  // namespace mxser
