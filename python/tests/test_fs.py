"""The file system of a device: every operation, byte-exact round trips on
every memory type that holds files, and the exceptions of the failures."""

import contextlib
import random

import pytest
from conftest import EPROM_FAMILIES, WRITABLE_FAMILIES, run_tool

import brellin
from brellin import raw

PORT = 8


def fill_size(fs):
    """The largest new file: the free bytes less the 28 held back for a directory page."""
    free = fs.free_bytes()
    return free - 28 if free > 28 else free


@pytest.mark.parametrize("family", WRITABLE_FAMILIES + EPROM_FAMILIES)
def test_a_file_that_fills_the_device_comes_back_byte_for_byte(open_bus, family):
    bus = open_bus(PORT, [family])
    dev = bus.device()
    # One job on EPROM devices: a root already programmed could only be
    # replaced by redirecting it to a free page, which a full device lacks.
    with dev.job() if dev.is_eprom else contextlib.nullcontext():
        dev.fs.format()
        assert dev.fs.listdir() == []
        used = {0x0A: 2, 0x0C: 3}.get(family, 1)  # the root, and the bitmap file of large NVRAM devices
        assert dev.fs.free_bytes() == 28 * (dev.pages - used)
        size = fill_size(dev.fs)
        data = (bytes(range(256)) + random.Random(family).randbytes(size))[:size]
        assert dev.fs.write_bytes("FULL.99", data) == len(data)
    assert dev.fs.read_bytes("FULL.99") == data
    assert dev.fs.stat("FULL.99").size == len(data)
    assert dev.fs.free_bytes() <= 28
    bus.close()
    # A process of its own reads the device as the bus file holds it.
    assert run_tool("--port", "1:%d" % PORT, "--device", dev.rom_hex, "cat", "FULL.99").stdout == data


@pytest.mark.parametrize("family", [0x06, 0x0C, 0x1D, 0x23, 0x21, 0x18, 0x0B])
def test_a_tree_of_files(open_bus, family):
    dev = open_bus(PORT, [family]).device()
    fs = dev.fs
    fs.format()
    files = {
        "/EMPT.0": b"",
        "/ONE.1": b"\x00",
        "/LOGS/DAY1.0": b"08:00 start\n08:15 temperature 21.5\n",
        "/LOGS/DAY2.0": bytes(range(28)),
        "/LOGS/OLD/DAY0.5": bytes(range(29)),
        "/!#$%.99": b"punctuation",
    }
    fs.mkdir("LOGS")
    fs.mkdir("/logs/old")  # lower case is taken as upper case
    for path, data in files.items():
        fs.write_bytes(path, data)
    assert fs.listdir() == ["LOGS", "EMPT.0", "ONE.1", "!#$%.99"]  # in the order the directory holds them
    assert fs.listdir("LOGS") == ["OLD", "DAY1.0", "DAY2.0"]
    assert fs.listdir("LOGS/OLD/..") == fs.listdir("LOGS")
    assert list(fs.walk()) == [
        ("/", ["LOGS"], ["EMPT.0", "ONE.1", "!#$%.99"]),
        ("/LOGS", ["OLD"], ["DAY1.0", "DAY2.0"]),
        ("/LOGS/OLD", [], ["DAY0.5"]),
    ]
    for path, data in files.items():
        assert fs.read_bytes(path) == data
        assert fs.read_bytes(path.lower().replace("\\", "/")) == data
    entries = {e.name: e for e in fs.scandir("LOGS")}
    assert entries["OLD"].is_dir and entries["OLD"].extension == 127 and entries["OLD"].pages == 0
    assert entries["DAY2.0"].pages == 1 and entries["DAY2.0"].path == "/LOGS/DAY2.0"
    assert entries["DAY2.0"].size is None  # the listing reads no file
    day1 = fs.stat("LOGS\\DAY1.0")
    assert (day1.size, day1.pages, day1.read_only, day1.is_dir) == (len(files["/LOGS/DAY1.0"]), 2, False, False)
    assert fs.stat("LOGS").is_dir and fs.stat("/").is_dir
    assert fs.exists("LOGS/OLD/DAY0.5") and not fs.exists("LOGS/OLD/DAY0.6") and not fs.exists("NONE/A.0")


def test_walk_skips_directories_removed_from_dirnames(open_bus):
    fs = open_bus(PORT, [0x0C]).device().fs
    fs.format()
    for path in ("A", "A/B", "C", "C/D"):
        fs.mkdir(path)
    seen = []
    for dirpath, dirnames, _ in fs.walk():
        seen.append(dirpath)
        if "A" in dirnames:
            dirnames.remove("A")
    assert seen == ["/", "/C", "/C/D"]
    assert [d for d, _, _ in fs.walk("C")] == ["/C", "/C/D"]


def test_free_bytes_follow_the_pages(open_bus):
    fs = open_bus(PORT, [0x06]).device().fs
    fs.format()
    assert fs.free_bytes() == 15 * 28
    fs.write_bytes("TWO.0", bytes(29))  # two pages
    assert fs.free_bytes() == 13 * 28
    fs.remove("TWO")
    assert fs.free_bytes() == 15 * 28


def test_replace_rename_and_read_only(open_bus):
    fs = open_bus(PORT, [0x06]).device().fs
    fs.format()
    fs.write_bytes("NOTE.3", b"first")
    with pytest.raises(brellin.Exists) as caught:
        fs.write_bytes("NOTE.3", b"second")
    assert str(caught.value) == "already exists: NOTE.3 (-7)"
    fs.write_bytes("NOTE.3", b"second", replace=True)
    assert fs.read_bytes("NOTE.3") == b"second"
    fs.write_bytes("NEW.0", b"new", replace=True)  # nothing to replace
    fs.set_read_only("NOTE.3")
    assert fs.stat("NOTE.3").read_only
    with pytest.raises(brellin.Error) as caught:
        fs.remove("NOTE.3")
    assert caught.value.code == raw.BR_READ_ONLY and str(caught.value) == "read-only file: NOTE.3 (-15)"
    with pytest.raises(brellin.Error):
        fs.write_bytes("NOTE.3", b"third", replace=True)
    assert fs.read_bytes("NOTE.3") == b"second"
    fs.rename("NOTE.3", "MEMO")  # keeps its extension and its attribute
    assert sorted(fs.listdir()) == ["MEMO.3", "NEW.0"]
    assert fs.stat("MEMO.3").read_only
    fs.rename("NEW.0", "NEWR.4")
    assert fs.read_bytes("NEWR.4") == b"new"
    with pytest.raises(brellin.Exists):
        fs.rename("NEWR.4", "MEMO.3")
    assert fs.read_bytes("NEWR.4") == b"new"
    fs.set_read_only("MEMO.3", False)
    fs.remove("MEMO.3")
    fs.mkdir("DIR")
    fs.set_read_only("DIR")
    assert fs.stat("DIR").read_only
    fs.rmdir("DIR")  # the flag of a directory is only carried
    assert fs.listdir() == ["NEWR.4"]


def test_format_clears_the_file_system(open_bus):
    fs = open_bus(PORT, [0x0A]).device().fs
    fs.format()
    fs.mkdir("D")
    fs.write_bytes("D/F.0", b"x" * 100)
    fs.format()
    assert fs.listdir() == [] and fs.free_bytes() == 62 * 28


# (operation, exception class, status code, message); fs is formatted and holds
# the file FILE.0 (read-only), the directory DIR with the file DIR/IN.0, and
# NVRAM, so add-only files are refused.
FAILURES = [
    (lambda fs: fs.read_bytes("NOPE.0"), brellin.NotFound, -6, "not found: NOPE.0 (-6)"),
    (lambda fs: fs.read_bytes("NDIR/A.0"), brellin.NotFound, -18, "directory not found: NDIR/A.0 (-18)"),
    (lambda fs: fs.listdir("NDIR"), brellin.NotFound, -18, None),
    (lambda fs: fs.remove("NOPE.0"), brellin.NotFound, -6, None),
    (lambda fs: fs.rmdir("NDIR"), brellin.NotFound, -6, None),
    (lambda fs: fs.rename("NOPE.0", "X"), brellin.NotFound, -6, None),
    (lambda fs: fs.set_read_only("NOPE"), brellin.NotFound, -6, None),
    (lambda fs: fs.stat("DIR/NOPE.1"), brellin.NotFound, -6, "not found: DIR/NOPE.1 (-6)"),
    (lambda fs: fs.write_bytes("FILE", b""), brellin.Exists, -7, "already exists: FILE.0 (-7)"),
    (lambda fs: fs.mkdir("DIR"), brellin.Exists, -7, "already exists: DIR (-7)"),
    (lambda fs: fs.write_bytes("BIG", bytes(500)), brellin.NoSpace, -10,
     "not enough free space on the device: BIG.0 needs 500 bytes, 308 bytes free (-10)"),
    (lambda fs: fs.write_bytes("HUGE", bytes(8000)), brellin.NoSpace, -10, None),
    (lambda fs: fs.write_bytes("A*B", b""), brellin.BadName, -14,
     "name or extension not allowed: \"A*B\": the character '*' is not allowed "
     "(letters, digits and  !#$%&'-@^_`{}~ only) (-14)"),
    (lambda fs: fs.read_bytes("TOOLONG"), brellin.BadName, -14, None),
    (lambda fs: fs.read_bytes("A.128"), brellin.BadName, -14, None),
    (lambda fs: fs.read_bytes("FILE.0/A.0"), brellin.BadName, -14, None),
    (lambda fs: fs.rename("FILE.0", "A.B"), brellin.BadName, -14, None),
    (lambda fs: fs.rename("FILE.0", "LOG.100"), brellin.BadName, -14, None),
    (lambda fs: fs.remove("FILE.0"), brellin.Error, -15, "read-only file: FILE.0 (-15)"),
    (lambda fs: fs.rmdir("DIR"), brellin.Error, -19, "directory not empty: DIR (-19)"),
    (lambda fs: fs.append_bytes("LOG", b"x"), brellin.Error, -2, None),
    (lambda fs: fs.close_add("LOG"), brellin.NotFound, -6, None),
]


@pytest.mark.parametrize("operation, cls, code, message", FAILURES)
def test_failures_raise_the_right_exception(open_bus, operation, cls, code, message):
    fs = open_bus(PORT, [0x06]).device().fs
    fs.format()
    fs.write_bytes("FILE.0", b"read-only")
    fs.set_read_only("FILE.0")
    fs.mkdir("DIR")
    fs.write_bytes("DIR/IN.0", b"inside")
    with pytest.raises(brellin.Error) as caught:
        operation(fs)
    assert type(caught.value) is cls
    assert caught.value.code == code
    if message is not None:
        assert str(caught.value) == message
    assert fs.read_bytes("DIR/IN.0") == b"inside"  # the device is still sound


def test_argument_mistakes_are_value_errors(open_bus):
    fs = open_bus(PORT, [0x06]).device().fs
    fs.format()
    fs.mkdir("DIR")
    for operation, cls in [
        (lambda: fs.read_bytes("DIR.127"), IsADirectoryError),
        (lambda: fs.write_bytes("DIR.127", b""), IsADirectoryError),
        (lambda: fs.remove("DIR.127"), IsADirectoryError),
        (lambda: fs.write_bytes("LOG.100", b""), ValueError),
        (lambda: fs.append_bytes("LOG.0", b""), ValueError),
        (lambda: fs.listdir("FILE.0"), ValueError),
        (lambda: fs.mkdir("DIR.5"), ValueError),
        (lambda: fs.read_bytes("/"), ValueError),
        (lambda: fs.rename("A.0", "DIR/B.0"), ValueError),
        (lambda: fs.read_bytes(b"A.0"), TypeError),
        (lambda: fs.write_bytes("A*B", b""), ValueError),  # BadName is a ValueError too
    ]:
        with pytest.raises(cls):
            operation()
    assert fs.listdir() == ["DIR"]


def test_directories_nest_ten_levels(open_bus):
    fs = open_bus(PORT, [0x0C]).device().fs
    fs.format()
    path = ""
    for level in range(10):
        path += "/L%d" % level
        fs.mkdir(path)
    fs.write_bytes(path + "/DEEP.0", b"ten levels down")
    assert fs.read_bytes(path + "/DEEP.0") == b"ten levels down"
    with pytest.raises(brellin.Error) as caught:
        fs.mkdir(path + "/L10")
    assert caught.value.code == raw.BR_TOO_DEEP
    assert [d for d, _, _ in fs.walk()][-1] == path


def test_an_unformatted_device(open_bus):
    fs = open_bus(PORT, [0x06]).device().fs
    with pytest.raises(brellin.Error) as caught:
        fs.listdir()
    assert caught.value.code == raw.BR_BAD_STRUCTURE and type(caught.value) is brellin.Error
