// The driver slot: 43 entry points per port type, in this fixed order.
//
// One row per entry: index, name (also the export looked up in the
// sub-driver), entry type, whether a sub-driver without it is refused, and
// whether the library has a fallback of its own for it, stored when the
// sub-driver lacks the export (fallback::<name> of the network or memory
// layer; otherwise the entry stays empty). Loading, dispatch and the tests
// are all driven from this table; only the loader (api/loader.cpp) names
// the fallbacks themselves.
#ifndef BRELLIN_API_SLOT_TABLE_H
#define BRELLIN_API_SLOT_TABLE_H

#include "brellin.h"

// X(index, name, entry type, required, the library has a fallback)
#define BRELLIN_SLOT_TABLE(X)                                     \
    X(0, VXSetup, VXSetupFn, 1, 0)                                \
    X(1, VXTouchByte, VXTouchByteFn, 1, 0)                        \
    X(2, VXTouchReset, VXTouchResetFn, 1, 0)                      \
    X(3, VXTouchBit, VXTouchBitFn, 1, 0)                          \
    X(4, VXClose, VXCloseFn, 1, 0)                                \
    X(5, VXProgramPulse, VXProgramPulseFn, 0, 0)                  \
    X(6, VXPortSetup, VXPortSetupFn, 1, 0)                        \
    X(7, VXLine, VXLineFn, 0, 0)                                  \
    X(8, VXMoxenCom, VXMoxenComFn, 0, 0)                          \
    X(9, VXMoxenLevel, VXMoxenLevelFn, 0, 0)                      \
    X(10, VXDisconnect, VXDisconnectFn, 0, 0)                     \
    X(11, VXExtendedStartSession, VXExtendedStartSessionFn, 1, 0) \
    X(12, VXEndSession, VXEndSessionFn, 1, 0)                     \
    X(13, VXValidSession, VXValidSessionFn, 1, 0)                 \
    X(14, VXGetVersion, VXGetVersionFn, 1, 0)                     \
    X(15, VXFirst, VXStateFn, 0, 1)                               \
    X(16, VXNext, VXStateFn, 0, 1)                                \
    X(17, VXSearch, VXSearchFn, 0, 1)                             \
    X(18, VXAccess, VXStateFn, 0, 1)                              \
    X(19, VXOverAccess, VXStateFn, 0, 1)                          \
    X(20, VXStrongAccess, VXStateFn, 0, 1)                        \
    X(21, VXStrongAlarmAccess, VXStateFn, 0, 1)                   \
    X(22, VXRom, VXRomFn, 0, 1)                                   \
    X(23, VXFirstAlarm, VXStateFn, 0, 1)                          \
    X(24, VXNextAlarm, VXStateFn, 0, 1)                           \
    X(25, VXFamilySearchSetup, VXFamilySearchSetupFn, 0, 1)       \
    X(26, VXSkipFamily, VXStateFn, 0, 1)                          \
    X(27, VXAutoOverDrive, VXAutoOverDriveFn, 0, 1)               \
    X(28, VXReadPacket, VXPacketFn, 0, 1)                         \
    X(29, VXWritePacket, VXPacketFn, 0, 1)                        \
    X(30, VXBlockIO, VXBlockFn, 0, 1)                             \
    X(31, VXExtendedReadPage, VXPacketFn, 0, 1)                   \
    X(32, VXProgramByte, VXProgramByteFn, 0, 1)                   \
    X(33, VXProgramBlock, VXProgramBlockFn, 0, 1)                 \
    X(34, VXTransfer, VXUnusedEntryFn, 0, 0)                      \
    X(35, VXGetTransfer, VXUnusedEntryFn, 0, 0)                   \
    X(36, VXSendTransfer, VXUnusedEntryFn, 0, 0)                  \
    X(37, VXSendSleep, VXUnusedEntryFn, 0, 0)                     \
    X(38, VXLookForSleep, VXUnusedEntryFn, 0, 0)                  \
    X(39, VXGetAck, VXUnusedEntryFn, 0, 0)                        \
    X(40, VXSendAck, VXUnusedEntryFn, 0, 0)                       \
    X(41, VXBlockStream, VXBlockFn, 0, 1)                         \
    X(42, VXGetAdapterSpec, VXGetAdapterSpecFn, 1, 0)

namespace brellin {

enum SlotIndex : int {
#define BRELLIN_SLOT_ENUM(index, name, type, required, has_fallback) kSlot_##name = index,
    BRELLIN_SLOT_TABLE(BRELLIN_SLOT_ENUM)
#undef BRELLIN_SLOT_ENUM
    kSlotCount
};
static_assert(kSlotCount == 43, "the driver slot has 43 entries");

template <int Index>
struct SlotEntryType;
#define BRELLIN_SLOT_TYPE(index, name, type, required, has_fallback) \
    template <>                                                   \
    struct SlotEntryType<index> {                                 \
        using Type = type;                                        \
    };
BRELLIN_SLOT_TABLE(BRELLIN_SLOT_TYPE)
#undef BRELLIN_SLOT_TYPE

}  // namespace brellin

#endif
