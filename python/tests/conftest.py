"""Fixtures of the package tests.

The tests use the package from the source tree and the library of the build
(BRELLIN_LIBRARY, set by ctest; else build/linux of the project). Buses are
described in bus files in a scratch folder (MXSIM_BUS_DIR), the way users
describe them; the simulator's control interface is reached through ctypes
only where a test must act behind the library's back (taking a device off
the bus). The library's page cache is shared by the whole process and keyed
by ROM number, so every bus a test describes gets ROM numbers of its own.
"""

import ctypes
import itertools
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

PYTHON_DIR = pathlib.Path(__file__).resolve().parents[1]
TOP = PYTHON_DIR.parent
sys.path.insert(0, str(PYTHON_DIR))

os.environ.setdefault("BRELLIN_LIBRARY", str(TOP / "build" / "linux" / "bin" / "libBrellin64.so"))
SCRATCH = pathlib.Path(os.environ.get("BRELLIN_TEST_SCRATCH") or tempfile.mkdtemp(prefix="brellin-python-"))
shutil.rmtree(SCRATCH, ignore_errors=True)
SCRATCH.mkdir(parents=True)
BUS_DIR = pathlib.Path(os.environ.setdefault("MXSIM_BUS_DIR", str(SCRATCH / "bus")))
BUS_DIR.mkdir(parents=True, exist_ok=True)
USER_SETTINGS = pathlib.Path(os.environ.setdefault("BRELLIN_USER_SETTINGS", str(SCRATCH / "user")))
os.environ.setdefault("BRELLIN_MACHINE_SETTINGS", str(SCRATCH / "machine"))
LIBRARY = pathlib.Path(os.environ["BRELLIN_LIBRARY"])
SIM_LIBRARY = pathlib.Path(os.environ.get("BRELLIN_SIM_LIBRARY") or LIBRARY.parent / "libvxsim.so")
TOOL = pathlib.Path(os.environ.get("BRELLIN_TOOL") or LIBRARY.parent / "brellin")
SETTINGS_KEY = pathlib.Path("Software", "Velmora", "Moxen Drivers", "x64")

import brellin  # noqa: E402  (after the environment is set)

SIM_PORT_TYPE = 1
WRITABLE_FAMILIES = [0x06, 0x0A, 0x0C, 0x1A, 0x1C, 0x1D, 0x23, 0x21, 0x18]  # types 1, 6, 7, 8, 10
EPROM_FAMILIES = [0x09, 0x11, 0x0B, 0x13, 0x0F, 0x12]  # types 2, 3, 4
_serials = itertools.count(0x100)


def bus_text(families, extra=None):
    """A bus file: one device of each family with a serial number never used
    before in this run; extra maps a family to lines added to its block."""
    lines = ["# written by the package tests"]
    for family in families:
        lines.append("device %02X %012X" % (family, next(_serials)))
        lines += (extra or {}).get(family, [])
    return "\n".join(lines) + "\n"


@pytest.fixture
def describe_bus():
    """describe_bus(port_number, families, extra=None) writes the bus file of
    port 1:port_number with fresh devices of those families."""

    def describe(port_number, families, extra=None):
        (BUS_DIR / ("bus-%d-%d.txt" % (SIM_PORT_TYPE, port_number))).write_text(bus_text(families, extra))

    return describe


@pytest.fixture
def open_bus(describe_bus):
    """open_bus(port_number, families, extra=None): a Session on a freshly
    described bus, closed at the end of the test."""
    sessions = []

    def open_(port_number, families, extra=None):
        describe_bus(port_number, families, extra)
        session = brellin.Session(SIM_PORT_TYPE, port_number)
        sessions.append(session)
        return session

    yield open_
    for session in sessions:
        session.close()


@pytest.fixture
def sim():
    """The simulator's control interface (moxensim.h), the same library the
    Brellin64 library loads as its port type 1 sub-driver."""
    return ctypes.CDLL(str(SIM_LIBRARY))


@pytest.fixture
def settings():
    """settings(name, value) writes a user setting; all are removed afterwards."""
    key = USER_SETTINGS / SETTINGS_KEY
    key.mkdir(parents=True, exist_ok=True)

    def write(name, value):
        (key / name).write_text("%s\n" % value)

    yield write
    shutil.rmtree(USER_SETTINGS, ignore_errors=True)


def run_tool(*args, check=True):
    """The brellin tool in a process of its own: it sees the device as the
    bus file holds it, not as this process's page cache remembers it."""
    if not TOOL.exists():
        pytest.skip("the brellin tool is not built")
    result = subprocess.run([str(TOOL), *args], capture_output=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError("brellin %s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
    return result
