"""The C interface of Brellin64 (``brellin.h``) as it is, through ctypes.

Every exported function is reachable here under its C name, with its
argument and result types declared, for everything the pythonic layer does
not cover::

    from brellin import raw
    handle = raw.VXExtendedStartSession(0, 1, None)
    state = raw.new_state()
    raw.VXFirst(handle, state)

The library is loaded on the first use of a function (see
``brellin._library`` for the search order). The status codes, sizes and the
caller-visible records of the header are plain attributes that need no
library: ``raw.BR_NOT_FOUND``, ``raw.BRELLIN_STATE_SIZE``, ``raw.VXFileEntry``.
"""

import ctypes
from ctypes import POINTER, c_char_p, c_int16, c_int32, c_uint8, c_uint16, c_void_p

from ._library import library, library_path  # library_path: the file loaded, for raw users

# ------------------------------------------------------------------- sizes

BRELLIN_STATE_SIZE = 11532
BRELLIN_STATE_SIZE_NO_JOB = 2500
BRELLIN_VERSION_TEXT_SIZE = 47
BRELLIN_FAMILY_SPEC_SIZE = 114
BRELLIN_SEARCH_STATE_SIZE = 11
BRELLIN_FILE_ENTRY_SIZE = 40
BRELLIN_PORT_TYPES = 16
BRELLIN_BLOCK_MAX = 1024
BRELLIN_DRIVER_TEXT_SIZE = 256
BRELLIN_PATH_NAMES = 10
BRELLIN_ADD_APPEND = 1
BRELLIN_ADD_OFFSET = 0

# ------------------------------------------------------------ status codes

BR_OK = 1
BR_NONE = 0
BR_FILE_LISTED = 204
BR_PORT_NOT_READY = -1
BR_NO_DEVICE = -2
BR_BAD_STRUCTURE = -3
BR_TOO_LARGE = -4
BR_NO_HANDLE = -5
BR_NOT_FOUND = -6
BR_EXISTS = -7
BR_NOT_IN_USE = -8
BR_NO_ROM = -9
BR_NO_SPACE = -10
BR_WRITE_FAILED = -11
BR_READ_HANDLE = -12
BR_NOT_ALLOWED = -13
BR_BAD_NAME = -14
BR_READ_ONLY = -15
BR_BAD_HANDLE = -16
BR_DRIVER = -17
BR_BAD_PATH = -18
BR_DIR_NOT_EMPTY = -19
BR_TOO_DEEP = -20
BR_NO_JOB = -21
BR_JOB_FAILED = -22
BR_NOT_EPROM = -23
BR_NOT_ADD_FILE = -24
BR_NO_SESSION = -200
BR_NO_DRIVER = -201

# ------------------------------------------------- caller-visible records


class VXSearchStateRecord(ctypes.Structure):
    """Search-state record of VXSearchState (11 bytes)."""

    _fields_ = [
        ("rom", c_uint8 * 8),
        ("last_discrepancy", c_uint8),
        ("last_family_discrepancy", c_uint8),
        ("last_device", c_uint8),
    ]


class VXFamilySpec(ctypes.Structure):
    """The family record written by VXGetFamilySpec (114 bytes)."""

    _fields_ = [
        ("data_pages", c_int16),
        ("page_length", c_int16),
        ("status_pages", c_int16),
        ("eprom_marker", c_int16),
        ("overdrive", c_int16),
        ("memory_type", c_int16),
        ("reserved", c_uint8 * 52),
        ("description", ctypes.c_char * 50),
    ]


class VXFileEntry(ctypes.Structure):
    """File entry: the caller's record of the file functions (40 bytes)."""

    _fields_ = [
        ("name", c_uint8 * 4),
        ("extension", c_uint8),
        ("start_page", c_uint8),
        ("page_count", c_uint8),
        ("attribute", c_uint8),
        ("bitmap", c_uint8 * 32),
    ]


class VXDirectoryPath(ctypes.Structure):
    """Directory path of VXChangeDirectory with room for 10 names; longer
    paths use :func:`directory_path`, a record of the same layout."""

    _fields_ = [
        ("count", c_uint8),
        ("reference", c_uint8),
        ("names", (c_uint8 * 4) * BRELLIN_PATH_NAMES),
    ]


def directory_path(names, reference=b"\\"):
    """A directory path for VXChangeDirectory with any number of 4-byte names
    (bytes each): a VXDirectoryPath pointer to a record of the same layout
    that is long enough (the pointer keeps the record alive)."""
    record = (c_uint8 * (2 + 4 * max(1, len(names))))()
    record[0] = len(names)
    record[1] = reference[0]
    for i, name in enumerate(names):
        record[2 + 4 * i : 6 + 4 * i] = bytes(name)
    return ctypes.cast(record, POINTER(VXDirectoryPath))


def new_state(size=BRELLIN_STATE_SIZE):
    """A zeroed state buffer for the network, memory, file and job functions."""
    return (c_uint8 * size)()


# --------------------------------------------------------------- functions

_u8p = POINTER(c_uint8)
_i16p = POINTER(c_int16)
_u16p = POINTER(c_uint16)

# name: (result type, argument types), in the order of brellin.h.
FUNCTIONS = {
    # sessions, ports
    "VXStartSession": (c_int32, [c_int16]),
    "VXExtendedStartSession": (c_int32, [c_int16, c_int16, c_void_p]),
    "VXEndSession": (c_int16, [c_int32]),
    "VXValidSession": (c_int16, [c_int32]),
    "VXSetup": (c_int16, [c_int32]),
    "VXClose": (c_int16, [c_int32]),
    "VXPortSetup": (c_int16, [c_int32]),
    "VXGetTypeVersion": (c_int16, [c_int16, c_char_p]),
    "VXGetAdapterSpec": (c_int16, [c_int32, c_void_p]),
    "VXReadDefaultPort": (c_int16, [_i16p, _i16p]),
    # bus primitives
    "VXTouchReset": (c_int16, [c_int32]),
    "VXTouchByte": (c_int16, [c_int32, c_uint8]),
    "VXTouchBit": (c_int16, [c_int32, c_int16]),
    "VXProgramPulse": (c_int16, [c_int32]),
    "VXLine": (c_int16, [c_int32, c_int16]),
    "VXMoxenCom": (c_int16, [c_int32, c_int16, c_int16]),
    "VXMoxenLevel": (c_int16, [c_int32, c_int16, c_int16, c_int16]),
    "VXBlockStream": (c_int16, [c_int32, _u8p, c_int16]),
    "VXBlockIO": (c_int16, [c_int32, _u8p, c_int16]),
    # device search
    "VXFirst": (c_int16, [c_int32, c_void_p]),
    "VXNext": (c_int16, [c_int32, c_void_p]),
    "VXFirstAlarm": (c_int16, [c_int32, c_void_p]),
    "VXNextAlarm": (c_int16, [c_int32, c_void_p]),
    "VXSearch": (c_int16, [c_int32, c_void_p, c_int16, c_int16, c_int16]),
    "VXFamilySearchSetup": (c_int16, [c_int32, c_void_p, c_int16]),
    "VXSkipFamily": (c_int16, [c_int32, c_void_p]),
    "VXSearchState": (c_int16, [c_int32, c_void_p, c_int16, POINTER(VXSearchStateRecord)]),
    # selection and ROM
    "VXRom": (c_int16, [c_int32, c_void_p, _i16p]),
    "VXAccess": (c_int16, [c_int32, c_void_p]),
    "VXOverAccess": (c_int16, [c_int32, c_void_p]),
    "VXStrongAccess": (c_int16, [c_int32, c_void_p]),
    "VXStrongAlarmAccess": (c_int16, [c_int32, c_void_p]),
    "VXAutoOverDrive": (c_int16, [c_int32, c_void_p, c_int16]),
    # device memory
    "VXReadPacket": (c_int16, [c_int32, c_void_p, c_int16, _u8p, c_int16]),
    "VXWritePacket": (c_int16, [c_int32, c_void_p, c_int16, _u8p, c_int16]),
    "VXExtendedReadPage": (c_int16, [c_int32, c_void_p, c_int16, _u8p, c_int16]),
    "VXProgramByte": (c_int16, [c_int32, c_void_p, c_int16, c_int16, c_int16, _i16p, c_int16]),
    "VXProgramBlock": (c_int16, [c_int32, c_void_p, _u8p, c_int16, c_int16, _i16p]),
    # CRC, family, version
    "VXCRC": (c_int32, [c_int16, _u8p, c_uint16, c_int16]),
    "VXGetFamilySpec": (c_int16, [c_int32, c_void_p, POINTER(VXFamilySpec)]),
    "GetFamilySpec": (c_int16, [c_int32, c_void_p, _u8p]),
    "Get_Version": (c_int16, [c_char_p]),
    "VXGetDebugFileHandle": (c_int16, [POINTER(c_void_p)]),
    # file system
    "VXFirstFile": (c_int16, [c_int32, c_void_p, POINTER(VXFileEntry)]),
    "VXNextFile": (c_int16, [c_int32, c_void_p, POINTER(VXFileEntry)]),
    "VXChangeDirectory": (c_int16, [c_int32, c_void_p, c_uint16, POINTER(VXDirectoryPath)]),
    "VXOpenFile": (c_int16, [c_int32, c_void_p, POINTER(VXFileEntry)]),
    "VXReadFile": (c_int16, [c_int32, c_void_p, c_int16, _u8p, c_int16]),
    "VXCloseFile": (c_int16, [c_int32, c_void_p, c_uint16]),
    "VXCreateFile": (c_int16, [c_int32, c_void_p, _u16p, POINTER(VXFileEntry)]),
    "VXWriteFile": (c_int16, [c_int32, c_void_p, c_int16, _u8p, c_int16]),
    "VXDeleteFile": (c_int16, [c_int32, c_void_p, POINTER(VXFileEntry)]),
    "VXReNameFile": (c_int16, [c_int32, c_void_p, c_uint16, POINTER(VXFileEntry)]),
    "VXAttribute": (c_int16, [c_int32, c_void_p, c_uint16, POINTER(VXFileEntry)]),
    "VXFormat": (c_int16, [c_int32, c_void_p]),
    "VXDirectoryMR": (c_int16, [c_int32, c_void_p, c_uint16, _u8p]),
    # program jobs
    "VXCreateProgramJob": (c_int16, [c_int32, c_void_p]),
    "VXDoProgramJob": (c_int16, [c_int32, c_void_p]),
    # add-only files
    "VXWriteAddFile": (c_int16, [c_int32, c_void_p, c_int16, c_uint16, c_uint16, _u8p, c_int16]),
    "VXTerminateAddFile": (c_int16, [c_int32, c_void_p, POINTER(VXFileEntry)]),
}


def function(name):
    """The C function of that name, loaded and declared."""
    if name not in FUNCTIONS:
        raise AttributeError("brellin.h has no function %s" % name)
    result, arguments = FUNCTIONS[name]
    fn = getattr(library(), name)
    fn.restype = result
    fn.argtypes = arguments
    globals()[name] = fn
    return fn


def __getattr__(name):
    if name in FUNCTIONS:
        return function(name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def __dir__():
    return sorted(set(globals()) | set(FUNCTIONS))


def buffer(data_or_size):
    """A uint8_t array: zeroed of a size, or holding a copy of bytes."""
    if isinstance(data_or_size, int):
        return (c_uint8 * data_or_size)()
    data = bytes(data_or_size)
    return (c_uint8 * max(1, len(data))).from_buffer_copy(data.ljust(1, b"\0"))
