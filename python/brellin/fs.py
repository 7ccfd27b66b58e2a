"""The file system in the memory of one device.

Paths are like the brellin tool's: ``"LOGS/DATA.0"``, names of up to 4
characters with a decimal extension 0-127, directories without extension,
always from the root (see :mod:`brellin.names`). A file is read and written
whole. On EPROM devices every change goes into the open program job
(``with dev.job():``), or into a job of its own that is programmed at once.
"""

import ctypes
import dataclasses
import posixpath
from dataclasses import dataclass
from typing import Iterator, List, Optional, Tuple

from . import raw
from ._library import LOCK
from .errors import NoSpace, NotFound
from .names import EXT_ADD_ONLY, EXT_DIRECTORY, Name, format_name, parse_name, parse_path

CONTENT_PER_PAGE = 28  # file bytes a page holds
MAX_FILE_BYTES = 256 * CONTENT_PER_PAGE + 8  # a whole device, plus the extra bytes of 101/102 files
MAX_DEPTH = 10  # directory levels below the root
MAX_LISTED = 256 * 4 + 2  # entries a directory of a full device can hold, with . and ..
DIR_MAKE, DIR_REMOVE = 0, 1
CHANGE_DIRECTORY = 0
FROM_ROOT = b"\\"
ATTRIBUTE_FILE_READ_ONLY = 1
ATTRIBUTE_DIRECTORY_FLAG = 2


@dataclass(frozen=True)
class Entry:
    """A file or directory as its directory lists it."""

    name: str  # "READ.0", or "LOGS" for a directory
    path: str  # "/LOGS/COPY.1"
    extension: int  # 0-127, 127 for a directory
    is_dir: bool
    read_only: bool  # attribute flag set (a read-only file; only carried on a directory)
    start_page: int
    pages: int  # page count of a file, 0 for a directory
    size: Optional[int] = None  # bytes of a file; filled in by FileSystem.stat


def _entry(record, dirpath):
    name = format_name(record.name, record.extension)
    return Entry(
        name=name,
        path=posixpath.join(dirpath, name),
        extension=record.extension,
        is_dir=record.extension == EXT_DIRECTORY,
        read_only=record.attribute != 0,
        start_page=record.start_page,
        pages=record.page_count,
    )


def _file_entry(name, ext):
    record = raw.VXFileEntry()
    record.name[:] = name.stored
    record.extension = ext
    return record


def _data_length(ext, data):
    """An add-only file's data ends at its last byte that is not 0xFF: the
    positions after it were never programmed."""
    return data.rstrip(b"\xff") if ext == EXT_ADD_ONLY else data


def _file_path(text, default_ext):
    path = parse_path(text)
    leaf = path.leaf
    if leaf is None or leaf.dot or leaf.dotdot:
        raise ValueError('"%s" does not name a file' % text)
    if not leaf.has_ext:
        leaf.ext = default_ext
    return path


def _directory_path(text):
    """A path of which every component is a directory, the root included."""
    path = parse_path(text)
    if path.leaf is not None:
        if path.leaf.has_ext and path.leaf.ext != EXT_DIRECTORY:
            raise ValueError("%s is not a directory" % path.text())
        path.leaf.ext = EXT_DIRECTORY
        path.dirs.append(path.leaf)
        path.leaf = None
    return path


def _dirpath(dirs):
    return "/" + "/".join(d.text(EXT_DIRECTORY) for d in dirs)


class FileSystem:
    """The file system of a device (``dev.fs``)."""

    def __init__(self, device):
        self.device = device

    # ------------------------------------------------------------ internals

    def _call(self, name, *args):
        session = self.device.session
        return getattr(raw, name)(session.handle, session.state, *args)

    def _enter(self, dirs, subject):
        """Makes a directory (names from the root) the current directory."""
        record = raw.directory_path([d.stored for d in dirs], FROM_ROOT)
        self.device._check(self._call("VXChangeDirectory", CHANGE_DIRECTORY, record), subject)

    def _list_current(self, subject):
        """Every entry of the current directory but . and .., and the page
        bitmap the listing reports."""
        records = []
        entry = raw.VXFileEntry()
        r = self._call("VXFirstFile", ctypes.byref(entry))
        while r in (raw.BR_FILE_LISTED, raw.BR_OK) and len(records) < MAX_LISTED:
            if entry.name[0] != ord("."):
                records.append(entry)
            entry = raw.VXFileEntry()
            r = self._call("VXNextFile", ctypes.byref(entry))
        self.device._check(r, subject)
        return records, bytes(entry.bitmap)

    def _scan(self, dirs):
        subject = _dirpath(dirs)
        self._enter(dirs, subject)
        records, _ = self._list_current(subject)
        return [_entry(r, subject) for r in records]

    def _find(self, path):
        """The listed record of a path's leaf: a file of its extension, or,
        for a name given without extension, else a directory of that name."""
        subject = path.text()
        self._enter(path.dirs, subject)
        records, _ = self._list_current(subject)
        leaf = path.leaf
        wanted = [r for r in records if bytes(r.name) == leaf.stored]
        for record in wanted:
            if record.extension == leaf.ext:
                return record
        if not leaf.has_ext:
            for record in wanted:
                if record.extension == EXT_DIRECTORY:
                    return record
        raise NotFound(raw.BR_NOT_FOUND, subject)

    def _read(self, path):
        subject = path.text()
        if path.leaf.ext == EXT_DIRECTORY:
            raise IsADirectoryError("%s is a directory" % subject)
        self._enter(path.dirs, subject)
        handle = self.device._check(self._call("VXOpenFile", ctypes.byref(_file_entry(path.leaf, path.leaf.ext))), subject)
        buffer = raw.buffer(MAX_FILE_BYTES)
        try:
            n = self.device._check(self._call("VXReadFile", handle, buffer, MAX_FILE_BYTES), subject)
        finally:
            self._call("VXCloseFile", handle)
        return _data_length(path.leaf.ext, bytes(buffer[:n]))

    def _write_new(self, path, data):
        subject = path.text()
        self._enter(path.dirs, subject)
        limit = ctypes.c_uint16()
        entry = _file_entry(path.leaf, path.leaf.ext)
        handle = self.device._check(self._call("VXCreateFile", ctypes.byref(limit), ctypes.byref(entry)), subject)
        if len(data) > limit.value:
            self._call("VXCloseFile", handle)
            raise NoSpace(raw.BR_NO_SPACE, "%s needs %d bytes, %d bytes free" % (subject, len(data), limit.value))
        r = self._call("VXWriteFile", handle, raw.buffer(data), len(data))
        if r < 0:
            self._call("VXCloseFile", handle)
        self.device._check(r, subject)

    def _delete(self, path):
        entry = _file_entry(path.leaf, path.leaf.ext)
        self.device._check(self._call("VXDeleteFile", ctypes.byref(entry)), path.text())

    # ------------------------------------------------------------- reading

    def listdir(self, path="/") -> List[str]:
        """The names in a directory: ``["READ.0", "LOGS"]``."""
        return [e.name for e in self.scandir(path)]

    def scandir(self, path="/") -> List[Entry]:
        """The entries of a directory, in the order the directory holds them."""
        dirs = _directory_path(path).dirs
        with LOCK:
            self.device._select()
            return self._scan(dirs)

    def walk(self, top="/") -> Iterator[Tuple[str, List[str], List[str]]]:
        """Like os.walk: (dirpath, dirnames, filenames) for top and every
        directory below it, top-down; dirpath is "/" for the root, else
        "/LOGS"-like. Removing names from dirnames skips those directories."""
        dirs = _directory_path(top).dirs
        entries = self.scandir(_dirpath(dirs))
        dirnames = [e.name for e in entries if e.is_dir]
        yield _dirpath(dirs), dirnames, [e.name for e in entries if not e.is_dir]
        if len(dirs) >= MAX_DEPTH:
            return
        for name in dirnames:
            sub = parse_name(name)
            sub.ext = EXT_DIRECTORY
            yield from self.walk(_dirpath(dirs + [sub]))

    def stat(self, path) -> Entry:
        """The entry of a file (with its size) or directory. A name without
        extension is the file of extension 0, else the directory."""
        parsed = parse_path(path)
        if parsed.leaf is None:
            return Entry("/", "/", EXT_DIRECTORY, True, False, 0, 0)
        if parsed.leaf.dot or parsed.leaf.dotdot:
            raise ValueError('"%s": give the path without . or ..' % path)
        with LOCK:
            self.device._select()
            record = self._find(parsed)
            found = _entry(record, _dirpath(parsed.dirs))
            if found.is_dir:
                return found
            parsed.leaf.ext = record.extension
            size = len(self._read(parsed))
        return dataclasses.replace(found, size=size)

    def exists(self, path) -> bool:
        """True when the file or directory is there."""
        try:
            self.stat(path)
        except NotFound:
            return False
        return True

    def read_bytes(self, path) -> bytes:
        """The whole content of a file (extension 0 when none is given). An
        add-only file's data ends at its last byte that is not 0xFF."""
        parsed = _file_path(path, 0)
        with LOCK:
            self.device._select()
            return self._read(parsed)

    def free_bytes(self) -> int:
        """The bytes files can still take: 28 for every free page."""
        with LOCK:
            self.device._select()
            self._enter([], "/")
            _, bitmap = self._list_current("/")
        pages = min(self.device.pages, 8 * len(bitmap))
        used = sum((bitmap[p // 8] >> (p % 8)) & 1 for p in range(pages))
        return (pages - used) * CONTENT_PER_PAGE

    # ------------------------------------------------------------- changes

    def write_bytes(self, path, data, *, replace=False) -> int:
        """Writes a new file (extension 0 when none is given) with the whole
        of data; returns its length. An existing file raises Exists unless
        replace=True, which removes it first."""
        parsed = _file_path(path, 0)
        data = bytes(data)
        if parsed.leaf.ext == EXT_DIRECTORY:
            raise IsADirectoryError("%s is a directory name" % parsed.text())
        if parsed.leaf.ext == EXT_ADD_ONLY:
            raise ValueError("%s is an add-only file: it grows with append_bytes" % parsed.text())
        if len(data) > MAX_FILE_BYTES:
            raise NoSpace(raw.BR_NO_SPACE, "%s needs %d bytes, more than a device holds" % (parsed.text(), len(data)))

        def change():
            if replace:
                self._enter(parsed.dirs, parsed.text())
                try:
                    self._delete(parsed)
                except NotFound:
                    pass
            self._write_new(parsed, data)
            return len(data)

        with LOCK:
            self.device._select()
            return self.device._change(change)

    def remove(self, path) -> None:
        """Deletes a file (extension 0 when none is given)."""
        parsed = _file_path(path, 0)
        if parsed.leaf.ext == EXT_DIRECTORY:
            raise IsADirectoryError("%s is a directory: use rmdir" % parsed.text())

        def change():
            self._enter(parsed.dirs, parsed.text())
            self._delete(parsed)

        with LOCK:
            self.device._select()
            self.device._change(change)

    def _directory_change(self, path, mode):
        parsed = parse_path(path)
        leaf = parsed.leaf
        if leaf is None or leaf.dot or leaf.dotdot:
            raise ValueError('"%s" does not name a directory' % path)
        if leaf.has_ext and leaf.ext != EXT_DIRECTORY:
            raise ValueError("a directory name has no extension: %s" % path)
        leaf.ext = EXT_DIRECTORY

        def change():
            subject = parsed.text()
            self._enter(parsed.dirs, subject)
            self.device._check(self._call("VXDirectoryMR", mode, raw.buffer(leaf.stored)), subject)

        with LOCK:
            self.device._select()
            self.device._change(change)

    def mkdir(self, path) -> None:
        """Makes a directory; its parent must exist."""
        self._directory_change(path, DIR_MAKE)

    def rmdir(self, path) -> None:
        """Removes an empty directory."""
        self._directory_change(path, DIR_REMOVE)

    def rename(self, path, new_name) -> None:
        """Renames a file within its directory. A new name without extension
        keeps the file's own; the attribute is kept."""
        parsed = _file_path(path, 0)
        if "/" in new_name or "\\" in new_name:
            raise ValueError("the new name is a name in the same directory, without a path: %s" % new_name)
        if parsed.leaf.ext == EXT_DIRECTORY:
            raise IsADirectoryError("%s is a directory; directories keep their names" % parsed.text())
        new = parse_name(new_name)
        if new.dot or new.dotdot:
            raise ValueError('"%s" is not a file name' % new_name)
        new_ext = new.ext if new.has_ext else parsed.leaf.ext

        def change():
            subject = parsed.text()
            self._enter(parsed.dirs, subject)
            entry = _file_entry(parsed.leaf, parsed.leaf.ext)
            handle = self.device._check(self._call("VXOpenFile", ctypes.byref(entry)), subject)
            r = self._call("VXReNameFile", handle, ctypes.byref(_file_entry(new, new_ext)))
            if r != raw.BR_OK:
                self._call("VXCloseFile", handle)
            self.device._check(r, new.text(new_ext))

        with LOCK:
            self.device._select()
            self.device._change(change)

    def set_read_only(self, path, read_only=True) -> None:
        """Sets or clears the attribute flag of a file (read-only: it cannot
        be removed) or of a directory (only carried). A name without
        extension is the file of extension 0, else the directory."""
        parsed = parse_path(path)
        if parsed.leaf is None or parsed.leaf.dot or parsed.leaf.dotdot:
            raise ValueError('"%s" does not name a file or directory' % path)

        def change():
            record = self._find(parsed)
            is_dir = record.extension == EXT_DIRECTORY
            attribute = (ATTRIBUTE_DIRECTORY_FLAG if is_dir else ATTRIBUTE_FILE_READ_ONLY) if read_only else 0
            entry = _file_entry(Name(bytes(record.name), record.extension, True), record.extension)
            self.device._check(self._call("VXAttribute", attribute, ctypes.byref(entry)), parsed.text(record.extension))

        with LOCK:
            self.device._select()
            self.device._change(change)

    def format(self) -> None:
        """Lays down an empty file system; earlier files are lost."""
        with LOCK:
            self.device._select()
            self.device._change(lambda: self.device._check(self._call("VXFormat"), "formatting " + self.device.rom_hex))

    # ------------------------------------------------------- add-only files

    def append_bytes(self, path, data) -> int:
        """Adds data to the end of an add-only file (extension 100, the
        default here; EPROM devices only), making the file when it is not
        there; returns the number of bytes added. Until close_add, data that
        ends in 0xFF bytes cannot be told from unprogrammed bytes."""
        parsed = _file_path(path, EXT_ADD_ONLY)
        data = bytes(data)
        if parsed.leaf.ext != EXT_ADD_ONLY:
            raise ValueError("append_bytes works on add-only files (extension 100), not %s" % parsed.text())
        if len(data) > MAX_FILE_BYTES:
            raise NoSpace(raw.BR_NO_SPACE, "%s cannot grow by %d bytes" % (parsed.text(), len(data)))

        def change():
            subject = parsed.text()
            self._enter(parsed.dirs, subject)
            entry = _file_entry(parsed.leaf, EXT_ADD_ONLY)
            handle = self._call("VXOpenFile", ctypes.byref(entry))
            if handle == raw.BR_NOT_FOUND:
                limit = ctypes.c_uint16()
                entry = _file_entry(parsed.leaf, EXT_ADD_ONLY)
                handle = self._call("VXCreateFile", ctypes.byref(limit), ctypes.byref(entry))
            self.device._check(handle, subject)
            try:
                r = self._call("VXWriteAddFile", handle, raw.BRELLIN_ADD_APPEND, 0, raw.buffer(data), len(data))
            finally:
                self._call("VXCloseFile", handle)
            return self.device._check(r, subject)

        with LOCK:
            self.device._select()
            return self.device._change(change)

    def close_add(self, path) -> None:
        """Closes an add-only file off for good: it becomes an ordinary file
        to which nothing can be appended any more."""
        parsed = _file_path(path, EXT_ADD_ONLY)
        if parsed.leaf.ext != EXT_ADD_ONLY:
            raise ValueError("close_add works on add-only files (extension 100), not %s" % parsed.text())

        def change():
            subject = parsed.text()
            self._enter(parsed.dirs, subject)
            entry = _file_entry(parsed.leaf, EXT_ADD_ONLY)
            self.device._check(self._call("VXTerminateAddFile", ctypes.byref(entry)), subject)

        with LOCK:
            self.device._select()
            self.device._change(change)
