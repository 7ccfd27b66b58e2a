"""Sessions on a port and the devices found on its bus."""

import ctypes
import weakref

from . import raw
from ._library import LOCK
from .errors import BUS_FAILURES, DeviceGone, Error, NotFound, check, error_for

SIM_PORT_TYPE = 1  # the simulated bus, used when the settings name no default port
SIM_PORT_NUMBER = 0
MAX_DEVICES = 128  # devices listed on one port
ROM_BYTES = 8
PACKET_MAX = 508  # the longest packet a reader accepts
EPROM_TYPES = (2, 3, 4)
DATA, STATUS = 0, 1  # memory spaces of read_page
RAW_PAGE_MAX = 64  # room for a page and what the device adds to it
# Memory types whose pages the library's extended page read does not serve;
# their data pages are read with the device's read command instead.
DIRECT_READ_TYPES = (1, 5, 7)
ONE_ADDRESS_BYTE_TYPES = (5,)
CMD_MATCH_ROM = 0x55
CMD_READ_MEMORY = 0xF0
PAGE_BYTES = 32
READ_ATTEMPTS = 4
TRANSIENT = (raw.BR_BAD_STRUCTURE, raw.BR_TOO_LARGE, raw.BR_EXISTS, raw.BR_PORT_NOT_READY)


def default_port():
    """The default port of the settings as (port_type, port_number), or None."""
    number, port_type = ctypes.c_int16(), ctypes.c_int16()
    with LOCK:
        r = raw.VXReadDefaultPort(ctypes.byref(number), ctypes.byref(port_type))
    return (port_type.value, number.value) if r == raw.BR_OK else None


def library_version():
    """The library's version text (Get_Version)."""
    text = ctypes.create_string_buffer(raw.BRELLIN_VERSION_TEXT_SIZE + 1)
    with LOCK:
        raw.Get_Version(text)
    return text.value.decode("latin-1")


def driver_version(port_type):
    """The version text of a port type's sub-driver (VXGetTypeVersion)."""
    text = ctypes.create_string_buffer(1024)
    with LOCK:
        r = raw.VXGetTypeVersion(port_type, text)
    check(r, "port type %d" % port_type, names=False)
    return text.value.decode("latin-1")


def _end_session(handle):
    with LOCK:
        raw.VXEndSession(handle)


class Session:
    """A session on one port, with the state buffer the library keeps for it.

    ``Session()`` opens the settings' default port, else the simulated bus
    (port type 1, port number 0); a port type or number given names the port
    (the one not given is 1 or 0). ``options`` goes to the sub-driver as the
    options record of ``VXExtendedStartSession`` (a ctypes object or bytes).
    Use it as a context manager, or call :meth:`close`.
    """

    def __init__(self, port_type=None, port_number=None, *, options=None):
        if port_type is None and port_number is None:
            port_type, port_number = default_port() or (SIM_PORT_TYPE, SIM_PORT_NUMBER)
        self.port_type = SIM_PORT_TYPE if port_type is None else port_type
        self.port_number = SIM_PORT_NUMBER if port_number is None else port_number
        if options is not None and not isinstance(options, (bytes, bytearray)):
            options = ctypes.byref(options)
        elif isinstance(options, bytearray):
            options = bytes(options)
        with LOCK:
            handle = raw.VXExtendedStartSession(self.port_number, self.port_type, options)
            if handle >= 0 and raw.VXValidSession(handle) != raw.BR_OK:
                raw.VXEndSession(handle)
                handle = raw.BR_NO_SESSION
        check(handle, "port %s" % self.port, names=False)
        self.handle = handle
        self.state = raw.new_state()  # for raw calls on this session too
        self._end = weakref.finalize(self, _end_session, handle)
        self._job = None  # the open Job, at most one per state buffer
        self._devices = []  # the devices of the last full search

    @property
    def port(self):
        """The port as text, "TYPE:NUMBER"."""
        return "%d:%d" % (self.port_type, self.port_number)

    @property
    def closed(self):
        return not self._end.alive

    def close(self):
        """Ends the session (an open program job is dropped, nothing programmed)."""
        if self._job is not None:
            self._job._close()
        self._end()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<brellin.Session port %s%s>" % (self.port, " closed" if self.closed else "")

    def _require_open(self):
        if self.closed:
            raise Error(raw.BR_NO_SESSION, "port %s (the session is closed)" % self.port)

    def _refuse_during_job(self, rom, doing):
        job = self._job
        if job is not None and job.device.rom != rom:
            raise Error(
                raw.BR_NOT_ALLOWED,
                "%s: a program job is open on %s; finish it first" % (doing, job.device.rom_hex),
            )

    def _current_rom(self):
        words = (ctypes.c_int16 * ROM_BYTES)()
        check(raw.VXRom(self.handle, self.state, words), "reading the ROM number", names=False)
        return bytes(w & 0xFF for w in words)

    def devices(self, alarm=False):
        """Every device on the bus, in search order (alarm=True: only the
        devices whose alarm flag is set)."""
        first, following = (raw.VXFirstAlarm, raw.VXNextAlarm) if alarm else (raw.VXFirst, raw.VXNext)
        found = []
        with LOCK:
            self._require_open()
            self._refuse_during_job(None, "searching port %s" % self.port)
            r = first(self.handle, self.state)
            while r > 0 and len(found) < MAX_DEVICES:
                rom = self._current_rom()
                if any(d.rom == rom for d in found):
                    break  # the search went round: every device is listed
                family = raw.VXFamilySpec()
                known = raw.VXGetFamilySpec(self.handle, self.state, ctypes.byref(family)) == raw.BR_OK
                found.append(Device(self, rom, family if known else None))
                r = following(self.handle, self.state)
            if r < 0 and not found:
                check(r, "searching port %s" % self.port, names=False)
        if not alarm:
            self._devices = found
        return found

    def device(self, which=None):
        """One device: by ROM number (8 bytes, or 16 hex digits as
        ``Device.rom_hex`` shows it), by family code (an int, or 2 hex
        digits) when only one device has it, or, without argument, the only
        memory device on the bus."""
        devices = self.devices()
        if which is None:
            chosen = [d for d in devices if d.has_memory]
            what = "memory devices"
        elif isinstance(which, (bytes, bytearray)) and len(which) == ROM_BYTES:
            chosen = [d for d in devices if d.rom == bytes(which)]
            what = "devices with ROM number %s" % bytes(which).hex().upper()
        elif isinstance(which, str) and len(which) == 2 * ROM_BYTES:
            chosen = [d for d in devices if d.rom_hex == which.upper()]
            what = "devices with ROM number %s" % which.upper()
        elif isinstance(which, (int, str)):
            family = which if isinstance(which, int) else int(which, 16)
            chosen = [d for d in devices if d.family == family]
            what = "devices of family %02X" % family
        else:
            raise TypeError("a device is named by ROM number or family code, not %r" % (which,))
        if not chosen:
            raise NotFound(raw.BR_NOT_FOUND, "no %s on port %s" % (what, self.port))
        if len(chosen) > 1:
            raise ValueError(
                "several %s on port %s: %s; name one by ROM number"
                % (what, self.port, ", ".join(d.rom_hex for d in chosen))
            )
        return chosen[0]

    def driver_version(self):
        """The version text of this port type's sub-driver."""
        return driver_version(self.port_type)


class Device:
    """A device on the bus of a session, as the search found it.

    Attributes: ``rom`` (8 bytes, family code first, CRC-8 last), ``rom_hex``,
    ``family``, ``description``, ``memory_type`` (0 none, 1/5/6/7/8/10
    directly writable, 2/3/4 EPROM, 9 registers), ``pages``,
    ``page_length``, ``status_pages``, ``overdrive`` (the device can run at
    overdrive speed) and ``known`` (its family is in the library's table).
    """

    def __init__(self, session, rom, record):
        self.session = session
        self.rom = rom
        self.rom_hex = rom.hex().upper()
        self.family = rom[0]
        self.known = record is not None
        record = record or raw.VXFamilySpec()
        self.description = record.description.decode("latin-1") if self.known else "unknown family"
        self.memory_type = record.memory_type
        self.pages = record.data_pages
        self.page_length = record.page_length
        self.status_pages = record.status_pages
        self.overdrive = bool(record.overdrive)
        self._fs = None

    def __repr__(self):
        return "<brellin.Device %s %s>" % (self.rom_hex, self.description)

    def __eq__(self, other):
        return isinstance(other, Device) and other.session is self.session and other.rom == self.rom

    def __hash__(self):
        return hash(self.rom)

    @property
    def is_eprom(self):
        """True for one-time-programmable memory: changes go through a program job."""
        return self.memory_type in EPROM_TYPES

    @property
    def has_memory(self):
        """True when the device has memory that can hold a file system."""
        return self.known and self.memory_type not in (0, 9) and self.pages > 0

    @property
    def fs(self):
        """The file system in the device's memory (:class:`brellin.FileSystem`)."""
        if self._fs is None:
            from .fs import FileSystem

            self._fs = FileSystem(self)
        return self._fs

    def job(self, dry_run=False):
        """A program job for this EPROM device (:class:`brellin.Job`); use it
        as ``with dev.job() as job:``. dry_run=True programs nothing at the end."""
        from .job import Job

        return Job(self, dry_run=dry_run)

    # ------------------------------------------------------------ internals

    def _select(self):
        """Makes this device the session's current device (call with LOCK held)."""
        session = self.session
        session._require_open()
        session._refuse_during_job(self.rom, "using %s" % self.rom_hex)
        words = (ctypes.c_int16 * ROM_BYTES)(*self.rom)
        if self.family == 0:
            words[0] = 0x100  # family code 0, set through the low byte
        self._check(raw.VXRom(session.handle, session.state, words), "selecting %s" % self.rom_hex, names=False)

    def _answers(self):
        return raw.VXStrongAccess(self.session.handle, self.session.state) == raw.BR_OK

    def _check(self, result, subject=None, names=True):
        """Returns a non-negative result; raises the error of a negative one,
        as DeviceGone when the device no longer answers."""
        if result >= 0:
            return result
        if result in BUS_FAILURES and not self._answers():
            raise self._gone(result, subject)
        raise error_for(result, subject, names)

    def _gone(self, code, subject):
        where = subject if subject and self.rom_hex in subject else self.rom_hex + (": " + subject if subject else "")
        return DeviceGone(code, where, text="the device no longer answers on the bus")

    def _change(self, change):
        """Runs a change of device memory: at once on writable devices; on
        EPROM devices inside the open program job, or in a job of its own
        that is programmed when the change is made."""
        if not self.is_eprom or self.session._job is not None:
            return change()
        with self.job():
            return change()

    def _extended_read(self, page, buffer, space):
        """VXExtendedReadPage, tried again while it reports a transient failure."""
        r = raw.BR_BAD_STRUCTURE
        for _ in range(READ_ATTEMPTS):
            r = raw.VXExtendedReadPage(self.session.handle, self.session.state, page, buffer, space)
            if r >= 0 or r not in TRANSIENT:
                break
        return r

    def _read_page_direct(self, page):
        """A data page of memory types 1, 5 and 7, read with the device's own
        read command: match ROM, read memory, the address, 32 bytes."""
        address = page * PAGE_BYTES
        command = bytes([CMD_MATCH_ROM]) + self.rom + bytes([CMD_READ_MEMORY, address & 0xFF])
        if self.memory_type not in ONE_ADDRESS_BYTE_TYPES:
            command += bytes([address >> 8])
        block = raw.buffer(command + b"\xff" * PAGE_BYTES)
        n = len(command) + PAGE_BYTES
        r = raw.VXBlockIO(self.session.handle, block, n)
        if 0 <= r != n:
            r = raw.BR_PORT_NOT_READY
        self._check(r, "page %d" % page, names=False)
        data = bytes(block[len(command) : n])
        # Nobody answering reads as a blank page: tell the two apart.
        if data == b"\xff" * PAGE_BYTES and not self._answers():
            raise self._gone(raw.BR_PORT_NOT_READY, "page %d" % page)
        return data

    # ---------------------------------------------------------- operations

    def present(self):
        """True when the device answers on the bus now."""
        with LOCK:
            self._select()
            return self._answers()

    def read_packet(self, page):
        """The data of the packet that begins at a page. A redirected EPROM
        page is followed to the page that replaced it."""
        buffer = raw.buffer(PACKET_MAX)
        visited = {page}
        with LOCK:
            self._select()
            while True:
                r = raw.VXReadPacket(self.session.handle, self.session.state, page, buffer, PACKET_MAX)
                if r != raw.BR_NO_SPACE:
                    break
                # Redirected: the device names the page that replaced this one.
                target = buffer[0]
                if target in visited or target >= self.pages:
                    raise Error(raw.BR_BAD_STRUCTURE, "page %d: the redirections loop or leave the memory" % page)
                visited.add(target)
                page = target
            self._check(r, "page %d" % min(visited), names=False)
        return bytes(buffer[:r])

    def write_packet(self, page, data):
        """Writes data (at most 508 bytes) as the packet that begins at a page
        of a directly writable device."""
        data = bytes(data)
        if len(data) > PACKET_MAX:
            raise Error(raw.BR_TOO_LARGE, "page %d: a packet holds at most %d bytes, not %d" % (page, PACKET_MAX, len(data)))
        with LOCK:
            self._select()
            r = raw.VXWritePacket(self.session.handle, self.session.state, page, raw.buffer(data), len(data))
            self._check(r, "page %d" % page, names=False)

    def read_page(self, page, space=DATA):
        """The raw bytes of a page: space DATA (0) the 32 bytes of a data page
        and what the device adds after them (the 8 counter bytes of memory
        types 6 and 10, the redirection byte of types 3 and 4); space STATUS
        (1) an 8-byte page of EPROM status memory."""
        buffer = raw.buffer(RAW_PAGE_MAX)
        with LOCK:
            self._select()
            if space == DATA and self.memory_type in DIRECT_READ_TYPES:
                return self._read_page_direct(page)
            r = self._extended_read(page, buffer, space)
            self._check(r, "%s page %d" % ("status" if space == STATUS else "data", page), names=False)
        return bytes(buffer[: min(r, RAW_PAGE_MAX)])
