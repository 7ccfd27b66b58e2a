"""Program jobs: changes to EPROM devices collected first, programmed at once.

``with dev.job() as job:`` opens a job for an EPROM device (memory types
2, 3 and 4); every change of ``dev.fs`` inside the block is recorded in it,
and reads see the recorded changes. When the block ends the job is carried
out; when it ends with an exception, or the job was opened with
``dry_run=True``, or :meth:`Job.cancel` was called, nothing is programmed.
:meth:`Job.plan` shows what the job will program - pages written in place,
packets moved to new pages and the redirections that point to them - and
whether it can be carried out.

The library carries out a job only when every device on the bus is an EPROM
device (-23 otherwise).
"""

import ctypes
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

from . import raw
from ._library import LOCK
from .errors import Error, error_for
from .session import DATA, PAGE_BYTES, RAW_PAGE_MAX, STATUS

# Program job area of the state buffer:
#   OFFSET      SIZE MEANING
#   0           1    1 while a job is open
#   2540        32   page bitmap of the device when the job was created
#   2572 + 35p  35   job page record of page p
# Job page record:
#   0           1    bits 0-6 status: 1 write packet, 2 redirect, 3 program
#                    marked bytes, 4 write packet in place; bit 7 keep flag
#   1           1    packet length (status 1 and 4)
#   2-30        29   page bytes 1-29; status 2: byte 2 is the target page
#   31-34       4    status 3: bit k set = page byte k is to be programmed
# EPROM status memory (stored inverted):
#   type 3: page locks 0x00-0x1F, redirection locks 0x20-0x3F,
#           page-use bits 0x40 + p/8, redirection byte of page p at 0x100 + p
#   types 2 and 4: byte 0 bits 0-3 page locks, bits 4-7 page-use bits,
#           redirection byte of page p at 1 + p
JOB_FLAG_OFFSET = 0
JOB_ORIGINAL_BITMAP_OFFSET = 2540
JOB_PAGES_OFFSET = 2572
JOB_RECORD_SIZE = 35
RECORD_LENGTH, RECORD_DATA, RECORD_CHANGED = 1, 2, 31
STATUS_MASK = 0x7F
STATUS_WRITE, STATUS_REDIRECT, STATUS_BYTES, STATUS_COMPLETE = 1, 2, 3, 4
PAGE_PACKET_MAX = 29  # data bytes of the packet of one page
STATUS_PAGE_BYTES = 8
MAX_STEPS = 20481  # the page pass gives up after this many steps
TYPE3_LOCK_PAGE, TYPE3_REDIRECT_LOCK_PAGE, TYPE3_USE_PAGE, TYPE3_REDIRECT_PAGE = 0, 4, 8, 32
SMALL_EPROM_PAGES = 4  # types 2 and 4 keep their tables in status page 0
CRC16 = 1  # VXCRC type


def _bit(data, page):
    return (data[page // 8] >> (page % 8)) & 1


@dataclass
class Plan:
    """What a program job will do, predicted from the job and the device.

    ``steps`` in the order the job's page pass takes them; ``written`` the
    pages whose bytes are programmed; ``redirected`` (page, replacement)
    pairs; ``failure`` the code the job is expected to fail with (None when
    it can be carried out) and ``reason`` why.
    """

    device: str
    steps: List[str] = field(default_factory=list)
    written: List[int] = field(default_factory=list)
    redirected: List[Tuple[int, int]] = field(default_factory=list)
    failure: Optional[int] = None
    reason: str = ""

    @property
    def ok(self):
        return self.failure is None

    @property
    def error(self):
        """The expected failure as an exception, None when the job can be carried out."""
        return None if self.ok else error_for(self.failure, self.reason, names=False)

    def summary(self):
        """``written 1 2 3; redirected 0->3``, pages in ascending order."""
        written = " ".join(str(p) for p in sorted(self.written)) or "none"
        redirected = " ".join("%d->%d" % r for r in sorted(self.redirected)) or "none"
        return "written %s; redirected %s" % (written, redirected)

    def __str__(self):
        lines = ["program job on %s:" % self.device]
        lines += ["  " + step for step in self.steps]
        lines.append("to program: " + self.summary())
        if not self.ok:
            lines.append("the job cannot be carried out: %s" % self.error)
        return "\n".join(lines)

    def _fail(self, code, reason):
        if self.failure is None:
            self.failure, self.reason = code, reason


class _Record:
    __slots__ = ("status", "length", "data", "changed")

    def __init__(self, state, page):
        at = JOB_PAGES_OFFSET + JOB_RECORD_SIZE * page
        self.status = state[at] & STATUS_MASK
        self.length = state[at + RECORD_LENGTH]
        self.data = bytearray(state[at + RECORD_DATA : at + RECORD_DATA + PAGE_PACKET_MAX])
        self.changed = bytes(state[at + RECORD_CHANGED : at + RECORD_CHANGED + 4])

    def copy_from(self, other):
        self.status, self.length = other.status, other.length
        self.data, self.changed = bytearray(other.data), other.changed


class _Tables:
    """The device's EPROM tables in their plain sense, one entry per page."""

    def __init__(self, pages):
        self.lock = [False] * pages
        self.redirect_lock = [False] * pages
        self.used = [False] * pages
        self.redirect = [0] * pages


class _Prediction:
    """Follows the page pass of VXDoProgramJob over the job's records
    without programming anything."""

    def __init__(self, job, plan):
        self.device = job.device
        self.state = job.device.session.state
        self.plan = plan
        self.pages = job.device.pages

    def status_page(self, page):
        buffer = raw.buffer(RAW_PAGE_MAX)
        r = self.device._extended_read(page, buffer, STATUS)
        if r != STATUS_PAGE_BYTES:
            return None
        return bytes(buffer[:STATUS_PAGE_BYTES])

    def status_bits(self, first, count):
        """count bytes of consecutive status pages from first, inverted."""
        out = bytearray()
        for k in range((count + STATUS_PAGE_BYTES - 1) // STATUS_PAGE_BYTES):
            page = self.status_page(first + k)
            if page is None:
                return None
            out += bytes(~b & 0xFF for b in page)
        return bytes(out[:count])

    def tables(self):
        t = _Tables(self.pages)
        if self.device.memory_type == 3:
            count = (self.pages + 7) // 8
            lock = self.status_bits(TYPE3_LOCK_PAGE, count)
            rlock = self.status_bits(TYPE3_REDIRECT_LOCK_PAGE, count)
            redirect = self.status_bits(TYPE3_REDIRECT_PAGE, self.pages)
            if lock is None or rlock is None or redirect is None:
                return None
            # The pass takes the page-use bits of type 3 from the job.
            use = bytes(self.state[JOB_ORIGINAL_BITMAP_OFFSET : JOB_ORIGINAL_BITMAP_OFFSET + 32])
            for p in range(self.pages):
                t.lock[p], t.redirect_lock[p], t.used[p] = bool(_bit(lock, p)), bool(_bit(rlock, p)), bool(_bit(use, p))
                t.redirect[p] = redirect[p]
            return t
        page0 = self.status_page(0)
        if page0 is None:
            return None
        plain = ~page0[0] & 0xFF
        for p in range(min(self.pages, SMALL_EPROM_PAGES)):
            t.lock[p] = bool((plain >> p) & 1)
            t.used[p] = bool((plain >> (4 + p)) & 1)
            t.redirect[p] = ~page0[1 + p] & 0xFF
        return t

    def fits(self, page, record):
        """True when the page's bits can take the packet image (bits only go from 1 to 0)."""
        buffer = raw.buffer(RAW_PAGE_MAX)
        if self.device._extended_read(page, buffer, DATA) < PAGE_BYTES:
            return True  # the pass will tell
        image = bytes([record.length]) + bytes(record.data[: record.length])
        crc = raw.VXCRC(len(image), raw.buffer(image), page, CRC16)
        image += bytes([~crc & 0xFF, (~crc >> 8) & 0xFF])
        return all(buffer[i] & b == b for i, b in enumerate(image))

    def new_page(self):
        t, rec = self.t, self.records
        for q in range(1, self.pages):
            if not t.used[q] and rec[q].status == 0 and t.redirect[q] == 0 and not t.lock[q] and not t.redirect_lock[q]:
                return q
        return -1

    def move(self, p, q):
        """The packet of p goes to q; the pass goes on with the lower of the two."""
        self.records[q].copy_from(self.records[p])
        self.records[q].status = STATUS_WRITE
        self.records[p].status = STATUS_REDIRECT
        self.records[p].data[0] = q
        self.plan.steps.append("move the packet of page %d to page %d" % (p, q))
        return min(p, q)

    def run(self):
        plan = self.plan
        self.t = t = self.tables()
        if t is None:
            plan._fail(raw.BR_BAD_STRUCTURE, "the status memory cannot be read")
            return
        self.records = rec = [_Record(self.state, p) for p in range(self.pages)]
        space = self.pages
        for p in range(self.pages):
            if rec[p].status == STATUS_WRITE:
                space -= 2 if t.used[p] else 1
            elif t.used[p]:
                space -= 1
        if space < 0:
            plan._fail(raw.BR_NO_SPACE, "the job needs more pages than the device has free")
            return
        steps, p = 0, 0
        while p < self.pages:
            steps += 1
            if steps > MAX_STEPS:
                plan._fail(raw.BR_JOB_FAILED, "the page pass does not come to an end")
                return
            r = rec[p]
            if r.status == STATUS_REDIRECT:
                target, current = r.data[0], t.redirect[p]
                if (t.redirect_lock[p] and current != target) or (current | target) != target:
                    plan._fail(raw.BR_JOB_FAILED, "page %d cannot be redirected to %d" % (p, target))
                    return
                if current == target:
                    plan.steps.append("page %d stays redirected to page %d" % (p, target))
                else:
                    plan.steps.append("redirect page %d to page %d" % (p, target))
                    plan.redirected.append((p, target))
                t.redirect[p], t.used[p], r.status = target, True, 0
            elif r.status == STATUS_BYTES:
                count = sum(_bit(r.changed, k) for k in range(1, PAGE_PACKET_MAX + 1))
                plan.steps.append("program %d bytes of page %d" % (count, p))
                plan.written.append(p)
                t.used[p], r.status = True, 0
            elif r.status in (STATUS_WRITE, STATUS_COMPLETE):
                current = t.redirect[p]
                if current != 0:
                    if current >= self.pages or rec[current].status != 0:
                        plan._fail(raw.BR_JOB_FAILED, "page %d is already redirected to a changed page" % p)
                        return
                    p = self.move(p, current)  # to the page that already replaces p
                    continue
                must_redirect = t.lock[p] or (r.status == STATUS_WRITE and t.used[p])
                if must_redirect or not self.fits(p, r):
                    if must_redirect and t.redirect_lock[p]:
                        plan._fail(raw.BR_JOB_FAILED, "page %d is in use and its redirection is locked" % p)
                        return
                    q = self.new_page()
                    if q < 0:
                        plan._fail(raw.BR_NO_SPACE, "no free page is left to replace page %d" % p)
                        return
                    p = self.move(p, q)
                    continue
                plan.steps.append("write page %d in place (%d bytes)" % (p, r.length))
                plan.written.append(p)
                t.used[p], r.status = True, 0
            p += 1


class Job:
    """A program job of one EPROM device; see the module's description."""

    def __init__(self, device, dry_run=False):
        self.device = device
        self.dry_run = dry_run
        self.programmed = False
        self._open = False

    def __repr__(self):
        state = "open" if self._open else ("programmed" if self.programmed else "closed")
        return "<brellin.Job %s %s>" % (self.device.rom_hex, state)

    def __enter__(self):
        device, session = self.device, self.device.session
        with LOCK:
            if session._job is not None:
                raise Error(raw.BR_NOT_ALLOWED, "a program job is already open on %s" % session._job.device.rom_hex)
            device._select()
            if not device.is_eprom:
                raise Error(
                    raw.BR_NO_DEVICE,
                    "%s is not an EPROM device: its changes are made at once, without a job" % device.rom_hex,
                )
            device._check(raw.VXCreateProgramJob(session.handle, session.state), "opening a program job on " + device.rom_hex, names=False)
            session._job = self
            self._open = True
        return self

    def __exit__(self, exc_type, exc, traceback):
        if self._open:
            if exc_type is not None or self.dry_run:
                self.cancel()
            else:
                self.commit()
        return False

    def _require_open(self):
        if not self._open:
            raise Error(raw.BR_NO_JOB, "%s: the job is no longer open" % self.device.rom_hex)

    def _close(self):
        self._open = False
        if self.device.session._job is self:
            self.device.session._job = None

    def _abandon(self):
        """Drops what the library still holds of the job, so that reads see
        the device again: setting another ROM number closes a job."""
        session = self.device.session
        if session.closed:
            return
        other = (ctypes.c_int16 * 8)(*self.device.rom)
        other[0] = other[0] or 0x100
        other[7] ^= 0xFF
        raw.VXRom(session.handle, session.state, other)
        self.device._select()

    def plan(self) -> Plan:
        """What carrying out the job will program, and whether it can."""
        with LOCK:
            self._require_open()
            self.device._select()
            plan = Plan(self.device.rom_hex)
            _Prediction(self, plan).run()
            offender = next(
                (d for d in self.device.session._devices if d.known and not d.is_eprom),
                None,
            )
            if offender is not None:
                plan._fail(raw.BR_NOT_EPROM, offender.rom_hex)
        return plan

    def cancel(self) -> None:
        """Ends the job; nothing is programmed."""
        with LOCK:
            if self._open:
                self._close()
                self._abandon()

    def commit(self) -> None:
        """Programs the job into the device now and ends it."""
        device, session = self.device, self.device.session
        with LOCK:
            self._require_open()
            self._close()
            device._select()
            if session.state[JOB_FLAG_OFFSET] != 1:
                raise Error(raw.BR_NO_JOB, device.rom_hex)
            r = raw.VXDoProgramJob(session.handle, session.state)
            if r == raw.BR_OK:
                self.programmed = True
                return
            # A failed job stays open in the library; what it programmed stays programmed.
            self._abandon()
            offender = next((d for d in session._devices if d.known and not d.is_eprom), None)
            subject = offender.rom_hex if r == raw.BR_NOT_EPROM and offender else device.rom_hex
            device._check(r, subject, names=False)
