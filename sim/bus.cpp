/*
 * bus.cpp - the simulated bus: time slots with wired-AND, resets with
 * presence, speeds, programming pulses, line-level holds, power, faults,
 * the transaction log and the bus-time counters.
 */
#include <cstring>

#include "mxsim_internal.h"

namespace mxsim {

namespace {

const size_t kMaxLogEntries = 65536; /* per transaction */
const int kEpromDefaultPort = 1;      /* the port number whose default bus holds the EPROM devices */

void AddTime(Bus &bus, uint64_t &bucket, uint64_t us) {
    bucket += us;
    bus.cnt.total_time_us += us;
}

/* Devices that hear the bus at its present speed. */
void CollectActive(Bus &bus) {
    bus.active.clear();
    if (!bus.power) return;
    for (Device &d : bus.devs)
        if (d.used && d.attached && d.speed == bus.speed) bus.active.push_back(&d);
}

void EndHold(Bus &bus) {
    if (bus.holding) BusRelease(bus);
}

} // namespace

void BusClear(Bus &bus) {
    bus.in_memory = true;
    bus.persist = false;
    bus.file_text.clear();
    bus.devs.clear();
    bus.speed = 0;
    bus.power = true;
    bus.power_resets = 0;
    bus.holding = false;
    bus.faults.clear();
    bus.log.clear();
    memset(&bus.cnt, 0, sizeof bus.cnt);
    memset(&bus.calls, 0, sizeof bus.calls);
    bus.tim.slot_us[0] = 70;
    bus.tim.slot_us[1] = 10;
    bus.tim.reset_us[0] = 1000;
    bus.tim.reset_us[1] = 100;
    bus.tim.pulse_us = 500;
    bus.tim.hold_min_us = 0;
    bus.dirty = false;
}

int BusAddDevice(Bus &bus, const uint8_t rom[8]) {
    Device d;
    DeviceInit(d, rom);
    bus.devs.push_back(d);
    bus.dirty = true;
    return (int)bus.devs.size() - 1;
}

/* The bus a session gets when no bus file exists, with fixed serial numbers
 * (005A0E0000xx). A program job runs only on a bus of EPROM devices, so the
 * EPROM devices have a port of their own: port number 1 holds them, every
 * other port one device of each other common memory kind. */
void BusDefaultDevices(Bus &bus) {
    struct DefaultDevice {
        uint8_t family;
        uint8_t serial;
    };
    static const DefaultDevice kMemoryBus[] = {{0x0C, 0x10}, {0x06, 0x11}, {0x1D, 0x14}, {0x23, 0x15}, {0x01, 0x16}};
    static const DefaultDevice kEpromBus[] = {{0x09, 0x12}, {0x0B, 0x13}};
    const bool eprom = bus.number == kEpromDefaultPort;
    const DefaultDevice *devices = eprom ? kEpromBus : kMemoryBus;
    size_t count = eprom ? sizeof kEpromBus / sizeof kEpromBus[0] : sizeof kMemoryBus / sizeof kMemoryBus[0];
    bus.devs.clear();
    for (size_t i = 0; i < count; i++) {
        uint8_t rom[8] = {devices[i].family, devices[i].serial, 0x00, 0x00, 0x0E, 0x5A, 0x00, 0};
        rom[7] = RomCrc(rom);
        BusAddDevice(bus, rom);
    }
}

void BusLog(Bus &bus, uint8_t kind, uint8_t wrote, uint8_t read) {
    if (kind == MXSIM_LOG_RESET || bus.log.empty()) {
        bus.log.emplace_back();
        while (bus.log.size() > MXSIM_LOG_TRANSACTIONS) bus.log.pop_front();
    }
    std::vector<MxSimLogEntry> &e = bus.log.back().entries;
    if (e.size() >= kMaxLogEntries) return;
    MxSimLogEntry x;
    x.kind = kind;
    x.speed = (uint8_t)bus.speed;
    x.wrote = wrote;
    x.read = read;
    e.push_back(x);
}

/* Counts one event of the fault's kind for every armed fault of that kind;
 * true when at least one applies to this event. */
bool BusFaultHit(Bus &bus, int kind, int32_t *arg) {
    bool hit = false;
    for (Fault &f : bus.faults) {
        if (f.kind != kind || f.left == 0) continue;
        if (f.wait > 0) {
            f.wait--;
            continue;
        }
        hit = true;
        if (arg) *arg = f.arg;
        if (f.left > 0) f.left--;
        f.wait = f.period > 1 ? f.period - 1 : 0;
    }
    return hit;
}

void BusPowerOff(Bus &bus) {
    EndHold(bus);
    bus.power = false;
    for (Device &d : bus.devs) DevicePowerLoss(d);
}

void BusPowerOn(Bus &bus) {
    bus.power = true;
    bus.power_resets = 0;
}

int BusSlot(Bus &bus, int master_bit) {
    EndHold(bus);
    int32_t arg = 0;
    if (BusFaultHit(bus, MXSIM_FAULT_POWER_CUT, &arg) && bus.power) {
        BusPowerOff(bus);
        bus.power_resets = arg > 0 ? arg : 0;
    }
    if (BusFaultHit(bus, MXSIM_FAULT_DEVICE_GONE, &arg) && arg >= 0 && (size_t)arg < bus.devs.size())
    {
        DevicePowerLoss(bus.devs[arg]);
        bus.devs[arg].attached = false;
    }
    bus.cnt.slots[bus.speed]++;
    AddTime(bus, bus.cnt.time_us[bus.speed], bus.tim.slot_us[bus.speed]);

    CollectActive(bus);
    int line = master_bit ? 1 : 0;
    for (Device *d : bus.active)
        if (!DeviceOut(bus, *d)) line = 0;
    bool flip_read = BusFaultHit(bus, MXSIM_FAULT_FLIP_READ, nullptr);
    bool flip_heard = BusFaultHit(bus, MXSIM_FAULT_FLIP_HEARD, nullptr);
    int heard = flip_heard ? !line : line;
    for (Device *d : bus.active) DeviceIn(bus, *d, heard);
    return flip_read ? !line : line;
}

int BusReset(Bus &bus) {
    EndHold(bus);
    ControlFileApply(bus);
    bus.cnt.resets[bus.speed]++;
    AddTime(bus, bus.cnt.time_us[bus.speed], bus.tim.reset_us[bus.speed]);
    if (!bus.power && bus.power_resets > 0 && --bus.power_resets == 0) BusPowerOn(bus);
    bool presence = false;
    if (bus.power) {
        for (Device &d : bus.devs) {
            if (!d.used || !d.attached) continue;
            /* a normal-speed reset reaches everyone, an overdrive reset only
             * the devices at overdrive */
            if (bus.speed == 0 || d.speed == 1) {
                DeviceReset(d, bus.speed);
                presence = true;
            }
        }
    }
    int r = presence ? 1 : 0;
    if (BusFaultHit(bus, MXSIM_FAULT_NO_PRESENCE, nullptr)) r = 0;
    if (BusFaultHit(bus, MXSIM_FAULT_RESET_RETRY, nullptr)) r = 3;
    BusLog(bus, MXSIM_LOG_RESET, 0, (uint8_t)r);
    return r;
}

void BusPulse(Bus &bus) {
    EndHold(bus);
    bus.cnt.pulses++;
    AddTime(bus, bus.cnt.pulse_time_us, bus.tim.pulse_us);
    BusLog(bus, MXSIM_LOG_PULSE, 0, 0);
    CollectActive(bus);
    bool armed = false;
    for (Device *d : bus.active) armed = armed || DeviceArmed(*d);
    if (!armed) return;
    bool weak = BusFaultHit(bus, MXSIM_FAULT_WEAK_PULSE, nullptr);
    for (Device *d : bus.active) DevicePulse(bus, *d, weak);
}

void BusHold(Bus &bus) {
    if (bus.holding) return;
    bus.holding = true;
    bus.hold_start = std::chrono::steady_clock::now();
    bus.hold_told = false;
    bus.hold_told_us = 0;
    bus.cnt.holds++;
    BusLog(bus, MXSIM_LOG_HOLD, 1, 1);
    CollectActive(bus);
    for (Device *d : bus.active) DeviceHoldStart(*d);
}

/* A hold lasts as long as the host's steady clock says, unless its length
 * was told: then it lasts exactly the told time, whatever the host did. */
static uint64_t HoldLength(const Bus &bus) {
    if (bus.hold_told) return bus.hold_told_us;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - bus.hold_start)
                  .count();
    return us < 0 ? 0 : (uint64_t)us;
}

void BusRelease(Bus &bus) {
    if (!bus.holding) return;
    bus.holding = false;
    uint64_t us = HoldLength(bus);
    AddTime(bus, bus.cnt.hold_time_us, us);
    BusLog(bus, MXSIM_LOG_RELEASE, 0, 0);
    CollectActive(bus);
    for (Device *d : bus.active) DeviceHoldEnd(bus, *d, us >= bus.tim.hold_min_us);
}

/* The master tells how long it has held the line (a test that lets the
 * simulated bus stand for the wait): nothing crosses the bus. */
bool BusHoldElapsed(Bus &bus, uint64_t us) {
    if (!bus.holding) return false;
    bus.hold_told = true;
    bus.hold_told_us += us;
    return true;
}

void BusSetSpeed(Bus &bus, int speed) {
    EndHold(bus);
    bus.speed = speed ? 1 : 0;
    BusLog(bus, MXSIM_LOG_SPEED, (uint8_t)bus.speed, (uint8_t)bus.speed);
}

} // namespace mxsim
