// The emulator's wire: the bytes the serial adapter sends are the bus
// events their low times make, other bytes are none, and the echoes show
// the devices' answers where a UART samples them.
#include "line_model.h"

#include <gtest/gtest.h>

namespace {

using mxser::Event;

TEST(LineModel, BytesAreTheBusEventsTheirLowTimesMake) {
    struct Case {
        uint8_t byte;
        uint32_t rate;
        Event event;
    };
    const Case cases[] = {
        {0xF0, 9600, Event::kReset},                 // 520 us low
        {0x00, 9600, Event::kReset},                 // 937 us: a long reset
        {0xE0, 115200, Event::kOverdriveReset},      // 52 us
        {0xFF, 115200, Event::kSlotOne},             // 8.7 us of an 87 us slot
        {0x00, 115200, Event::kSlotZero},            // 78 us
        {0xFF, 1000000, Event::kOverdriveSlotOne},   // 1 us of a 10 us slot
        {0x00, 1000000, Event::kOverdriveSlotZero},  // 9 us
        {0xFF, 921600, Event::kOverdriveSlotOne},
        {0xFE, 115200, Event::kGarbage},             // 17 us: neither a 1 nor a 0
        {0xF0, 115200, Event::kGarbage},             // 43 us
        {0x55, 115200, Event::kGarbage},             // four pulses in one byte
        {0xFF, 9600, Event::kGarbage},               // a slot ten times too long
        {0xFF, 250000, Event::kGarbage},             // 40 us: between the speeds
        {0xFF, 0, Event::kGarbage},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mxser::Classify(c.byte, c.rate), c.event) << std::hex << int(c.byte) << " at " << std::dec << c.rate;
}

TEST(LineModel, EchoesShowAnswersOnlyWhereTheLineWasHigh) {
    EXPECT_EQ(mxser::ResetEcho(0xF0, 9600, false, false), 0xF0);
    EXPECT_EQ(mxser::ResetEcho(0xF0, 9600, false, true), 0xE0);
    uint8_t od = mxser::ResetEcho(0xE0, 115200, true, true);
    EXPECT_NE(od, 0xE0);
    EXPECT_EQ(od & 0x1F, 0) << "the bits the master drove low stay low";
    for (uint32_t rate : {115200u, 1000000u}) {
        bool overdrive = rate == 1000000u;
        EXPECT_EQ(mxser::SlotEcho(0xFF, rate, overdrive, 1), 0xFF);
        EXPECT_NE(mxser::SlotEcho(0xFF, rate, overdrive, 0), 0xFF) << rate;
        EXPECT_EQ(mxser::SlotEcho(0x00, rate, overdrive, 0), 0x00);
    }
}

}  // namespace
