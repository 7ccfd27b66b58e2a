"""Sessions, the devices of a bus, packets and pages."""

import ctypes
import os
import pickle
import random
import subprocess
import sys

import pytest
from conftest import EPROM_FAMILIES, PYTHON_DIR, WRITABLE_FAMILIES

import brellin
from brellin import raw

# family: (memory type, pages, status pages, overdrive, description) as the library's family table has them
FAMILIES = {
    0x01: (0, 0, 0, True, "Serial number tag"),
    0x06: (1, 16, 0, False, "4 Kbit NVRAM"),
    0x0C: (1, 256, 0, True, "64 Kbit NVRAM"),
    0x09: (2, 4, 1, True, "1 Kbit EPROM"),
    0x0B: (3, 64, 40, True, "16 Kbit EPROM"),
    0x12: (4, 4, 1, False, "Dual addressable switch with 1 Kbit EPROM"),
    0x14: (5, 1, 0, False, "256 bit EEPROM"),
    0x1D: (6, 16, 0, True, "4 Kbit NVRAM with external counters"),
    0x23: (7, 16, 0, True, "4 Kbit EEPROM"),
    0x21: (8, 16, 0, True, "Temperature data logger"),
    0x20: (9, 3, 0, True, "Four-channel converter"),
    0x18: (10, 16, 0, True, "4 Kbit memory with authentication"),
}


def test_devices_report_rom_and_family(open_bus):
    bus = open_bus(2, list(FAMILIES) + [0x7E])
    devices = bus.devices()
    assert sorted(d.family for d in devices) == sorted(list(FAMILIES) + [0x7E])
    for dev in devices:
        assert len(dev.rom) == 8 and dev.rom[0] == dev.family
        assert dev.rom_hex == dev.rom.hex().upper()
        assert raw.VXCRC(7, raw.buffer(dev.rom[:7]), 0, 0) == dev.rom[7]
        if dev.family == 0x7E:
            assert (dev.known, dev.description, dev.memory_type, dev.pages, dev.has_memory) == (
                False, "unknown family", 0, 0, False)
            continue
        memory_type, pages, status_pages, overdrive, description = FAMILIES[dev.family]
        assert dev.known
        assert (dev.memory_type, dev.pages, dev.status_pages, dev.overdrive, dev.description) == (
            memory_type, pages, status_pages, overdrive, description)
        assert dev.page_length == (8 if dev.family == 0x20 else 0 if dev.family == 0x01 else 32)
        assert dev.is_eprom == (memory_type in (2, 3, 4))
        assert dev.has_memory == (memory_type not in (0, 9))
        assert dev.rom_hex in repr(dev)


def test_alarm_search_finds_only_alarmed_devices(open_bus):
    bus = open_bus(2, [0x06, 0x0C, 0x01], extra={0x0C: ["alarm"]})
    assert [d.family for d in bus.devices(alarm=True)] == [0x0C]
    assert len(bus.devices()) == 3


def test_choosing_a_device(open_bus):
    bus = open_bus(2, [0x06, 0x0C, 0x0C, 0x01])
    dev06 = bus.device(0x06)
    assert dev06.family == 0x06
    assert bus.device("06") == dev06
    assert bus.device(dev06.rom) == dev06
    assert bus.device(dev06.rom_hex.lower()) == dev06
    with pytest.raises(ValueError, match="several devices of family 0C"):
        bus.device(0x0C)
    with pytest.raises(ValueError, match="several memory devices"):
        bus.device()
    with pytest.raises(brellin.NotFound, match="no devices of family 23 on port 1:2"):
        bus.device(0x23)
    with pytest.raises(TypeError):
        bus.device(1.5)
    only = open_bus(3, [0x01, 0x1D])
    assert only.device().family == 0x1D


def test_session_on_the_settings_default_port(describe_bus, settings):
    describe_bus(4, [0x23])
    assert brellin.default_port() is None
    settings("DefaultPortType", 1)
    settings("DefaultPortNum", 4)
    assert brellin.default_port() == (1, 4)
    with brellin.Session() as bus:
        assert bus.port == "1:4"
        assert [d.family for d in bus.devices()] == [0x23]
        assert bus.driver_version() == brellin.driver_version(1)
    assert bus.closed


def test_a_closed_session_refuses_work(open_bus):
    bus = open_bus(2, [0x06])
    dev = bus.device()
    bus.close()
    bus.close()  # a second close does nothing
    assert bus.closed and "closed" in repr(bus)
    for operation in (bus.devices, lambda: dev.read_packet(0), dev.fs.listdir):
        with pytest.raises(brellin.Error) as caught:
            operation()
        assert caught.value.code == raw.BR_NO_SESSION


def test_a_port_type_without_driver():
    with pytest.raises(brellin.Error) as caught:
        brellin.Session(port_type=9, port_number=0)
    assert caught.value.code < 0 and str(caught.value).endswith("port 9:0 (%d)" % caught.value.code)
    assert type(caught.value) is brellin.Error


def test_versions():
    assert brellin.library_version().startswith("FF Brellin64 V")
    assert brellin.driver_version(1) == "MxSim V1.00 simulated bus"
    with pytest.raises(brellin.Error):
        brellin.driver_version(9)


@pytest.mark.parametrize("family", [f for f in WRITABLE_FAMILIES] + [0x14])
def test_packet_round_trip_on_every_directly_writable_type(open_bus, family):
    bus = open_bus(5, [family])
    dev = bus.device(family)
    rng = random.Random(family)
    longest = min(raw.BRELLIN_BLOCK_MAX, 32 * dev.pages - 3)  # the packet may fill the whole memory
    longest = min(longest, 508)
    for page, length in [(0, 0), (0, 1), (0, 29), (0, 30), (0, longest), (dev.pages - 1, 29)]:
        if length + 3 > 32 * (dev.pages - page):
            continue
        data = rng.randbytes(length)
        dev.write_packet(page, data)
        assert dev.read_packet(page) == data, (page, length)
    # The page as it is: length, data, the complemented CRC-16 seeded with the page number.
    dev.write_packet(0, b"abc")
    page = dev.read_page(0)
    assert page[:6] == bytes([3]) + b"abc" + bytes([0xC7, 0x2C])
    assert len(page) == (40 if dev.memory_type in (6, 10) else 32)


def test_packets_too_long_and_pages_beyond_the_memory(open_bus):
    dev = open_bus(5, [0x0C]).device()
    with pytest.raises(brellin.Error) as caught:
        dev.write_packet(0, bytes(509))
    assert caught.value.code == raw.BR_TOO_LARGE
    with pytest.raises(brellin.Error) as caught:
        dev.read_packet(3)  # blank: no packet
    assert type(caught.value) is brellin.Error and caught.value.code == raw.BR_TOO_LARGE
    with pytest.raises(brellin.Error):
        dev.read_packet(300)


@pytest.mark.parametrize("family", EPROM_FAMILIES)
def test_eprom_pages_and_status_memory(open_bus, family):
    dev = open_bus(5, [family]).device()
    assert dev.read_page(0, brellin.STATUS) == b"\xff" * 8
    assert dev.read_page(dev.pages - 1)[:32] == b"\xff" * 32
    with pytest.raises(brellin.Error) as caught:
        dev.write_packet(0, b"abc")  # EPROM devices change through program jobs only
    assert caught.value.code == raw.BR_NO_ROM


def test_a_device_that_leaves_the_bus(open_bus, sim):
    bus = open_bus(7, [0x06, 0x0C])
    dev = bus.device(0x06)
    dev.fs.format()
    dev.fs.write_bytes("KEEP.0", b"kept")
    assert dev.present()
    index = sim.MxSimFindDevice(1, 7, dev.rom)
    assert sim.MxSimSetAttached(1, 7, index, 0) == 0
    try:
        assert not dev.present()
        operations = [
            lambda: dev.fs.write_bytes("NEW.0", b"x"),
            lambda: dev.fs.mkdir("DIR"),
            dev.fs.format,
            lambda: dev.read_packet(5),
            lambda: dev.write_packet(5, b"x"),
            lambda: dev.read_page(5),
        ]
        for operation in operations:
            with pytest.raises(brellin.DeviceGone) as caught:
                operation()
            assert caught.value.code < 0 and dev.rom_hex in str(caught.value)
        # A name the file system does not allow is refused before the bus is used.
        with pytest.raises(brellin.BadName):
            dev.fs.write_bytes("A*B.0", b"x")
        # The other device still works.
        bus.device(0x0C).write_packet(0, b"still here")
    finally:
        sim.MxSimSetAttached(1, 7, index, 1)
    assert dev.present()
    assert dev.fs.read_bytes("KEEP.0") == b"kept"


def test_session_options_reach_the_sub_driver(describe_bus):
    describe_bus(6, [0x06])
    for options in (bytes(12), bytearray(12), raw.buffer(12)):
        with brellin.Session(1, 6, options=options) as bus:
            assert len(bus.devices()) == 1


def test_errors_of_raw_results():
    assert brellin.check(5) == 5
    for code, cls in [(-6, brellin.NotFound), (-18, brellin.NotFound), (-7, brellin.Exists), (-10, brellin.NoSpace),
                      (-14, brellin.BadName), (-3, brellin.Error), (-201, brellin.Error)]:
        with pytest.raises(cls) as caught:
            brellin.check(code, "subject")
        assert type(caught.value) is cls and caught.value.code == code
        assert str(caught.value) == "%s: subject (%d)" % (brellin.status_text(code), code)
    # -7 outside the file system is a device answering wrongly, not a name.
    assert type(brellin.error_for(-7, names=False)) is brellin.Error
    error = pickle.loads(pickle.dumps(brellin.NoSpace(-10, "BIG.0")))
    assert (type(error), error.code, str(error)) == (brellin.NoSpace, -10, "not enough free space on the device: BIG.0 (-10)")


class SimSessionOptions(ctypes.Structure):
    """MxSimSessionOptions of moxensim.h: the simulated bus's options record."""

    _fields_ = [("flags", ctypes.c_uint8), ("reserved", ctypes.c_uint8 * 3), ("size", ctypes.c_uint32),
                ("lock_wait_ms", ctypes.c_int32)]


def test_a_port_another_process_holds(describe_bus):
    describe_bus(10, [0x06])
    holder = subprocess.Popen(
        [sys.executable, "-c", "import brellin, sys\nwith brellin.Session(1, 10):\n"
         "    print('holding', flush=True)\n    sys.stdin.readline()\n"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=str(PYTHON_DIR)))
    try:
        assert holder.stdout.readline() == "holding\n"
        options = SimSessionOptions(size=ctypes.sizeof(SimSessionOptions), lock_wait_ms=50)
        with pytest.raises(brellin.Error) as caught:
            brellin.Session(1, 10, options=options)
        assert caught.value.code == raw.BR_DRIVER and str(caught.value) == "driver or port failure: port 1:10 (-17)"
    finally:
        holder.communicate("\n", timeout=60)
    with brellin.Session(1, 10, options=options) as bus:
        assert len(bus.devices()) == 1
