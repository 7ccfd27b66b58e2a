"""brellin - the Moxen bus from Python, through the Brellin64 library.

::

    import brellin

    with brellin.Session(port_type=1, port_number=0) as bus:   # the simulated bus
        for dev in bus.devices():
            print(dev.rom_hex, dev.description)
        dev = bus.device(0x06)
        dev.fs.format()
        dev.fs.write_bytes("NOTE.0", b"hello")
        print(dev.fs.read_bytes("NOTE.0"))

Sessions (:class:`Session`) find devices (:class:`Device`); a device's file
system is ``dev.fs`` (:class:`FileSystem`); EPROM devices take their changes
through program jobs (``with dev.job() as job:``, :class:`Job`). Failures
raise :class:`Error` or one of its subclasses. Every C function of
``brellin.h`` is reachable as ``brellin.raw.<name>``.
"""

from . import raw
from ._library import LibraryNotFound, library_path
from ._version import __version__
from .errors import BadName, DeviceGone, Error, Exists, NoSpace, NotFound, check, error_for, status_text
from .fs import Entry, FileSystem
from .job import Job, Plan
from .session import DATA, STATUS, Device, Session, default_port, driver_version, library_version

__all__ = [
    "__version__",
    "raw",
    "Session",
    "Device",
    "FileSystem",
    "Entry",
    "Job",
    "Plan",
    "Error",
    "NotFound",
    "Exists",
    "NoSpace",
    "BadName",
    "DeviceGone",
    "LibraryNotFound",
    "check",
    "error_for",
    "status_text",
    "default_port",
    "driver_version",
    "library_version",
    "library_path",
    "DATA",
    "STATUS",
]
