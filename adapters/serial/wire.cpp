// The bus technique of the serial adapter (see wire.h): resets, slots and
// blocks as UART exchanges, the speeds as rates, and the checks that tell
// a sound echo from a missing, shorted or noisy one.
#include "wire.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vxser {
namespace {

constexpr int kReasonTextSize = kReasonSize;

uint32_t SlotRate(const Link &link) { return link.speed ? kOverdriveRate : kSlotRate; }

// The link works again: a fault that comes back is reported anew.
void Sound(Link &link) { link.reported = Fault::kNone; }

// A transfer at the overdrive rate that gets no echo means the port took
// the rate but cannot make it: the bus goes back to normal speed for good.
void GiveUpOverdrive(Link &link) {
    link.overdrive_off = true;
    link.speed = 0;
    Report(link, Fault::kRate, "no echo at %u baud: overdrive stays off while the port is open",
           unsigned(kOverdriveRate));
}

bool UseRate(Link &link, uint32_t rate) {
    if (link.rate == rate) return true;
    char reason[kReasonTextSize] = "";
    uint32_t actual = 0;
    if (PortSetRate(link.slot, rate, &actual, reason, sizeof reason)) {
        link.rate = rate;
        return true;
    }
    link.rate = 0;  // whatever the port runs at now, it is set again next time
    link.purge = true;
    if (actual != 0)
        Report(link, Fault::kRate, "the port does not run at %u baud (it keeps %u baud)", unsigned(rate),
               unsigned(actual));
    else
        Report(link, Fault::kRate, "the port does not take %u baud: %s", unsigned(rate), reason);
    return false;
}

// Sends count UART bytes of link.out at rate and reads their echo into
// link.in within the bound.
bool Exchange(Link &link, uint32_t rate, int count) {
    if (link.purge) {
        PortPurge(link.slot);
        link.purge = false;
    }
    if (!UseRate(link, rate)) return false;
    uint32_t bound = ExchangeBoundMs(count, rate, link.margin_ms);
    char reason[kReasonTextSize] = "";
    int got = PortTransfer(link.slot, link.out, link.in, count, bound, reason, sizeof reason);
    if (got == count) return true;
    link.purge = true;
    if (got < 0) {
        link.lost = true;
        Report(link, Fault::kSystem, "the port failed: %s", reason);
    } else if (rate == kOverdriveRate && link.speed == 1) {
        GiveUpOverdrive(link);
    } else {
        Report(link, Fault::kNoEcho, "no echo of %d of %d bytes at %u baud within %u ms (adapter unplugged?)",
               count - got, count, unsigned(rate), unsigned(bound));
    }
    return false;
}

// An echo bit can only be 0 where the byte sent drove the line low; a 1
// there did not come from the bus.
bool FalseEcho(uint8_t sent, uint8_t echo) { return (echo & uint8_t(~sent)) != 0; }

void ReportNoise(Link &link) {
    link.purge = true;
    Report(link, Fault::kNoise, "an echo bit reads 1 where the line was driven low (noise on the line?)");
}

void EncodeSlots(Link &link, const uint8_t *bytes, int count) {
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < kSlotsPerBusByte; ++b)
            link.out[i * kSlotsPerBusByte + b] = ((bytes[i] >> b) & 1) ? kSlotOne : kSlotZero;
}

// The bus bytes read back; false when an echo did not come from the bus.
bool DecodeSlots(Link &link, uint8_t *bytes, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t value = 0;
        for (int b = 0; b < kSlotsPerBusByte; ++b) {
            int k = i * kSlotsPerBusByte + b;
            if (FalseEcho(link.out[k], link.in[k])) return false;
            if (link.in[k] == kSlotOne) value = uint8_t(value | (1u << b));
        }
        bytes[i] = value;
    }
    return true;
}

}  // namespace

void LinkInit(Link &link, int slot, const char *device, uint32_t margin_ms, ControlLine pull_up) {
    link.slot = slot;
    std::snprintf(link.device, sizeof link.device, "%s", device);
    link.margin_ms = margin_ms;
    link.pull_up = pull_up;
    link.rate = 0;
    link.speed = 0;
    link.overdrive_off = false;
    link.purge = false;
    link.lost = false;
    link.reported = Fault::kNone;
}

uint32_t ExchangeBoundMs(int count, uint32_t rate, uint32_t margin_ms) {
    uint64_t wire_ms = (uint64_t(count) * kUartBitsPerByte * 1000 + rate - 1) / rate;
    return uint32_t(2 * wire_ms) + margin_ms;
}

int16_t WireReset(Link &link) {
    uint32_t rate = link.speed ? kOverdriveResetRate : kResetRate;
    uint8_t sent = link.speed ? kOverdriveResetByte : kResetByte;
    link.out[0] = sent;
    if (!Exchange(link, rate, 1)) return kWireError;
    uint8_t echo = link.in[0];
    if (FalseEcho(sent, echo)) {
        ReportNoise(link);
        return kWireError;
    }
    if (echo == 0) {
        Report(link, Fault::kShort, "the bus line is held low (short circuit, or the adapter is not wired?)");
        return kLineFailure;
    }
    Sound(link);
    return echo == sent ? kNobody : kPresence;
}

int16_t WireBytes(Link &link, uint8_t *bytes, int count) {
    if (count <= 0) return int16_t(count);
    EncodeSlots(link, bytes, count);
    if (!Exchange(link, SlotRate(link), count * kSlotsPerBusByte)) return kWireError;
    if (!DecodeSlots(link, bytes, count)) {
        ReportNoise(link);
        return kWireError;
    }
    Sound(link);
    return int16_t(count);
}

int16_t WireBit(Link &link, int bit) {
    uint8_t sent = bit ? kSlotOne : kSlotZero;
    link.out[0] = sent;
    if (!Exchange(link, SlotRate(link), 1)) return kWireError;
    if (FalseEcho(sent, link.in[0])) {
        ReportNoise(link);
        return kWireError;
    }
    Sound(link);
    return link.in[0] == kSlotOne ? 1 : 0;
}

int16_t WireSetSpeed(Link &link, int speed) {
    if (speed == 0) {
        link.speed = 0;
        return 0;
    }
    if (link.overdrive_off) return kWireError;
    // The rate is set now, so that a refusal fails this call and not the
    // transfer that follows it.
    if (!UseRate(link, kOverdriveRate)) {
        link.overdrive_off = true;
        return kWireError;
    }
    link.speed = 1;
    return 1;
}

int16_t WireHold(Link &link, bool on) {
    if (link.pull_up == ControlLine::kNone) return 1;
    char reason[kReasonTextSize] = "";
    if (PortSetLine(link.slot, link.pull_up, on, reason, sizeof reason)) return 1;
    Report(link, Fault::kSystem, "cannot drive the strong pull-up line: %s", reason);
    return kWireError;
}

void ReportNoPulse(Link &link) {
    Report(link, Fault::kPulse, "a serial adapter cannot make the programming pulse; EPROM programming is refused");
}

void Report(Link &link, Fault fault, const char *format, ...) {
    if (fault == link.reported) return;
    link.reported = fault;
    std::fprintf(stderr, "vxser: %s: ", link.device);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace vxser
