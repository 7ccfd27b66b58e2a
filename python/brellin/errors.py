"""One exception class for the library's status codes, with subclasses for
the cases programs handle most often.

Every failure of the library arrives as :class:`Error` (or a subclass): its
``code`` is the library's status code, its message the code's status text
with what it concerns, e.g. ``not found: LOGS/DATA.0 (-6)``.

=============== ============================================================
class           status codes
=============== ============================================================
NotFound        -6 name not found or beyond the memory, -18 directory path
Exists          -7 name already present (file operations)
NoSpace         -10 not enough free pages
BadName         -14 name or extension not allowed (also a ValueError)
DeviceGone      any failure after which the device no longer answers on the bus
Error           every other code
=============== ============================================================
"""

from . import raw

# The status text of every code: the sentences of BrellinStatusText in brellin.h.
STATUS_TEXTS = {
    raw.BR_PORT_NOT_READY: "port not ready or device not answering correctly",
    raw.BR_NO_DEVICE: "no usable device, or the device has the wrong kind of memory",
    raw.BR_BAD_STRUCTURE: "invalid file structure or unreadable page",
    raw.BR_TOO_LARGE: "data too large, or a packet or verification check failed",
    raw.BR_NO_HANDLE: "too many open files",
    raw.BR_NOT_FOUND: "not found",
    raw.BR_EXISTS: "already exists",
    raw.BR_NOT_IN_USE: "file handle not in use",
    raw.BR_NO_ROM: "device not available",
    raw.BR_NO_SPACE: "not enough free space on the device",
    raw.BR_WRITE_FAILED: "write failed",
    raw.BR_READ_HANDLE: "file is open for reading only",
    raw.BR_NOT_ALLOWED: "operation not allowed",
    raw.BR_BAD_NAME: "name or extension not allowed",
    raw.BR_READ_ONLY: "read-only file",
    raw.BR_BAD_HANDLE: "bad file handle",
    raw.BR_DRIVER: "driver or port failure",
    raw.BR_BAD_PATH: "directory not found",
    raw.BR_DIR_NOT_EMPTY: "directory not empty",
    raw.BR_TOO_DEEP: "directory depth limit reached",
    raw.BR_NO_JOB: "no program job open for this EPROM device",
    raw.BR_JOB_FAILED: "program job cannot be carried out on the device",
    raw.BR_NOT_EPROM: "a device on the bus is not an EPROM device",
    raw.BR_NOT_ADD_FILE: "not an add-only file open for adding",
    raw.BR_NO_SESSION: "no session on the port",
    raw.BR_NO_DRIVER: "no driver for the port type",
}


def status_text(code):
    """The status text of a library status code."""
    if code in STATUS_TEXTS:
        return STATUS_TEXTS[code]
    if code == raw.BR_NONE:
        return "nothing found or done"
    return "unexpected result"


class Error(Exception):
    """A failure reported by the library.

    ``code`` is the status code, ``subject`` what it concerns (a path, a
    device, a page; may be None) and ``text`` the code's status text.
    """

    def __init__(self, code, subject=None, text=None):
        self.code = code
        self.subject = subject
        self.text = text if text is not None else status_text(code)
        message = self.text + (": " + subject if subject else "") + " (%d)" % code
        super().__init__(message)

    def __reduce__(self):
        return (type(self), (self.code, self.subject, self.text))


class NotFound(Error):
    """A name, directory or page that is not there (-6, -18)."""


class Exists(Error):
    """A name that is already present (-7)."""


class NoSpace(Error):
    """Not enough free pages on the device (-10)."""


class BadName(Error, ValueError):
    """A name or extension the file system does not allow (-14)."""


class DeviceGone(Error):
    """The device no longer answers on the bus; ``code`` is the code of the
    operation that failed."""


# Codes whose meaning is the same wherever they come from.
_CLASSES = {
    raw.BR_NOT_FOUND: NotFound,
    raw.BR_BAD_PATH: NotFound,
    raw.BR_NO_SPACE: NoSpace,
    raw.BR_BAD_NAME: BadName,
}

# Codes that can mean the device stopped answering: after one of these the
# device is looked for on the bus before the error is raised.
BUS_FAILURES = frozenset(
    {
        raw.BR_PORT_NOT_READY,
        raw.BR_NO_DEVICE,
        raw.BR_BAD_STRUCTURE,
        raw.BR_TOO_LARGE,
        raw.BR_EXISTS,
        raw.BR_NO_ROM,
        raw.BR_WRITE_FAILED,
        raw.BR_NOT_ALLOWED,
        raw.BR_DRIVER,
        raw.BR_JOB_FAILED,
    }
)


def error_for(code, subject=None, names=True):
    """The exception for a status code. names=True: the code comes from a
    file operation, where -7 means a name already present."""
    if names and code == raw.BR_EXISTS:
        return Exists(code, subject)
    return _CLASSES.get(code, Error)(code, subject)


def check(result, subject=None, names=True):
    """Returns a non-negative result, raises the error of a negative one."""
    if result < 0:
        raise error_for(result, subject, names)
    return result
