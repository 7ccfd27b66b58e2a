// The driver slot: 43 entry points per port type, in this fixed order.
//
// One row per entry: index, name (also the export looked up in the
// sub-driver), entry type, whether a sub-driver without it is refused, and
// the library's own fallback stored when the sub-driver lacks the export
// (nullptr: the entry stays empty). Loading, dispatch and the tests are all
// driven from this table.
#ifndef BRELLIN_API_SLOT_TABLE_H
#define BRELLIN_API_SLOT_TABLE_H

#include "brellin.h"

#define BRELLIN_SLOT_TABLE(X)                                                   \
    X(0, VXSetup, VXSetupFn, 1, nullptr)                                        \
    X(1, VXTouchByte, VXTouchByteFn, 1, nullptr)                                \
    X(2, VXTouchReset, VXTouchResetFn, 1, nullptr)                              \
    X(3, VXTouchBit, VXTouchBitFn, 1, nullptr)                                  \
    X(4, VXClose, VXCloseFn, 1, nullptr)                                        \
    X(5, VXProgramPulse, VXProgramPulseFn, 0, nullptr)                          \
    X(6, VXPortSetup, VXPortSetupFn, 1, nullptr)                                \
    X(7, VXLine, VXLineFn, 0, nullptr)                                          \
    X(8, VXMoxenCom, VXMoxenComFn, 0, nullptr)                                  \
    X(9, VXMoxenLevel, VXMoxenLevelFn, 0, nullptr)                              \
    X(10, VXDisconnect, VXDisconnectFn, 0, nullptr)                             \
    X(11, VXExtendedStartSession, VXExtendedStartSessionFn, 1, nullptr)         \
    X(12, VXEndSession, VXEndSessionFn, 1, nullptr)                             \
    X(13, VXValidSession, VXValidSessionFn, 1, nullptr)                         \
    X(14, VXGetVersion, VXGetVersionFn, 1, nullptr)                             \
    X(15, VXFirst, VXStateFn, 0, fallback::VXFirst)                             \
    X(16, VXNext, VXStateFn, 0, fallback::VXNext)                               \
    X(17, VXSearch, VXSearchFn, 0, fallback::Search)                            \
    X(18, VXAccess, VXStateFn, 0, fallback::VXAccess)                           \
    X(19, VXOverAccess, VXStateFn, 0, fallback::VXOverAccess)                   \
    X(20, VXStrongAccess, VXStateFn, 0, fallback::VXStrongAccess)               \
    X(21, VXStrongAlarmAccess, VXStateFn, 0, fallback::VXStrongAlarmAccess)     \
    X(22, VXRom, VXRomFn, 0, fallback::VXRom)                                   \
    X(23, VXFirstAlarm, VXStateFn, 0, fallback::VXFirstAlarm)                   \
    X(24, VXNextAlarm, VXStateFn, 0, fallback::VXNextAlarm)                     \
    X(25, VXFamilySearchSetup, VXFamilySearchSetupFn, 0, fallback::VXFamilySearchSetup)\
    X(26, VXSkipFamily, VXStateFn, 0, fallback::VXSkipFamily)                   \
    X(27, VXAutoOverDrive, VXAutoOverDriveFn, 0, fallback::VXAutoOverDrive)     \
    X(28, VXReadPacket, VXPacketFn, 0, fallback::VXReadPacket)                  \
    X(29, VXWritePacket, VXPacketFn, 0, fallback::VXWritePacket)                \
    X(30, VXBlockIO, VXBlockFn, 0, fallback::VXBlockIO)                         \
    X(31, VXExtendedReadPage, VXPacketFn, 0, fallback::VXExtendedReadPage)      \
    X(32, VXProgramByte, VXProgramByteFn, 0, fallback::VXProgramByte)           \
    X(33, VXProgramBlock, VXProgramBlockFn, 0, fallback::VXProgramBlock)        \
    X(34, VXTransfer, VXUnusedEntryFn, 0, nullptr)                              \
    X(35, VXGetTransfer, VXUnusedEntryFn, 0, nullptr)                           \
    X(36, VXSendTransfer, VXUnusedEntryFn, 0, nullptr)                          \
    X(37, VXSendSleep, VXUnusedEntryFn, 0, nullptr)                             \
    X(38, VXLookForSleep, VXUnusedEntryFn, 0, nullptr)                          \
    X(39, VXGetAck, VXUnusedEntryFn, 0, nullptr)                                \
    X(40, VXSendAck, VXUnusedEntryFn, 0, nullptr)                               \
    X(41, VXBlockStream, VXBlockFn, 0, fallback::VXBlockStream)                 \
    X(42, VXGetAdapterSpec, VXGetAdapterSpecFn, 1, nullptr)

namespace brellin {

enum SlotIndex : int {
#define BRELLIN_SLOT_ENUM(index, name, type, required, fallback) kSlot_##name = index,
    BRELLIN_SLOT_TABLE(BRELLIN_SLOT_ENUM)
#undef BRELLIN_SLOT_ENUM
    kSlotCount
};
static_assert(kSlotCount == 43, "the driver slot has 43 entries");

template <int Index>
struct SlotEntryType;
#define BRELLIN_SLOT_TYPE(index, name, type, required, fallback) \
    template <>                                                   \
    struct SlotEntryType<index> {                                 \
        using Type = type;                                        \
    };
BRELLIN_SLOT_TABLE(BRELLIN_SLOT_TYPE)
#undef BRELLIN_SLOT_TYPE

}  // namespace brellin

#endif
