// The driver slots of all port types, and ForceNormalSpeed.
#include "api/slots.h"

namespace brellin {

DriverSlots g_drivers;

void ForceNormalSpeed(int32_t handle) {
    if (SlotCall<kSlot_VXMoxenCom>(handle, int16_t(0), handle, int16_t(1), int16_t(0)) == 1)
        SlotCall<kSlot_VXMoxenCom>(handle, int16_t(0), handle, int16_t(0), int16_t(0));
}

}  // namespace brellin
