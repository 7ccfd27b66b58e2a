"""brellin.raw against brellin.h: every function with its exact C types,
every constant, every record layout, and the status texts."""

import ctypes
import re
import shutil
import subprocess

import pytest
from conftest import SCRATCH, TOP

import brellin
from brellin import raw

HEADER = (TOP / "include" / "brellin.h").read_text()
EXPORTS = (TOP / "src" / "api" / "exports.def").read_text()

C_TYPES = {
    "int16_t": ctypes.c_int16,
    "int32_t": ctypes.c_int32,
    "uint16_t": ctypes.c_uint16,
    "uint8_t": ctypes.c_uint8,
}
POINTER_TYPES = {
    "void": ctypes.c_void_p,
    "char": ctypes.c_char_p,
    "void*": ctypes.POINTER(ctypes.c_void_p),
}


def c_type(declaration):
    """The ctypes type of one C parameter declaration (type and name)."""
    text = re.sub(r"\w+\s*$", "", re.sub(r"\bconst\b", "", declaration)).strip()
    stars = text.count("*")
    base = text.replace("*", "").strip()
    if stars == 0:
        return C_TYPES[base]
    if stars == 2 and base == "void":
        return POINTER_TYPES["void*"]
    if base in POINTER_TYPES:
        return POINTER_TYPES[base]
    return ctypes.POINTER(C_TYPES.get(base) or getattr(raw, base))


def header_functions():
    """name: (result type, [argument types]) of every BRELLIN_API function."""
    functions = {}
    for result, name, arguments in re.findall(r"BRELLIN_API\s+(\w+)\s+(\w+)\(([^)]*)\);", HEADER):
        args = [] if arguments.strip() in ("", "void") else [c_type(a) for a in arguments.split(",")]
        functions[name] = (C_TYPES[result], args)
    return functions


def test_every_function_of_the_header_with_its_c_types():
    declared = header_functions()
    assert len(declared) >= 60
    assert set(raw.FUNCTIONS) == set(declared)
    for name, (result, arguments) in declared.items():
        assert raw.FUNCTIONS[name][0] is result, name
        assert raw.FUNCTIONS[name][1] == arguments, name


def test_every_export_is_reachable_with_its_declared_types():
    exported = set(re.findall(r"^\s+(\w+)\s*$", EXPORTS.split("EXPORTS", 1)[1], re.M))
    assert exported == set(raw.FUNCTIONS)
    for name in sorted(exported):
        fn = getattr(raw, name)
        assert fn.restype is raw.FUNCTIONS[name][0]
        assert fn.argtypes == raw.FUNCTIONS[name][1]
    assert set(raw.FUNCTIONS) <= set(dir(raw))
    with pytest.raises(AttributeError):
        raw.VXNoSuchFunction


def test_every_constant_of_the_header():
    defines = dict(re.findall(r"#define\s+((?:BR|BRELLIN)_[A-Z0-9_]+)\s+\(?(-?\d+)\)?", HEADER))
    assert len(defines) >= 40
    for name, value in defines.items():
        assert getattr(raw, name) == int(value), name


@pytest.mark.parametrize(
    "record, size",
    [
        (raw.VXSearchStateRecord, raw.BRELLIN_SEARCH_STATE_SIZE),
        (raw.VXFamilySpec, raw.BRELLIN_FAMILY_SPEC_SIZE),
        (raw.VXFileEntry, raw.BRELLIN_FILE_ENTRY_SIZE),
        (raw.VXDirectoryPath, 2 + 4 * raw.BRELLIN_PATH_NAMES),
    ],
)
def test_record_layouts(record, size):
    assert ctypes.sizeof(record) == size
    if record is raw.VXFamilySpec:
        assert raw.VXFamilySpec.description.offset == 64
    if record is raw.VXFileEntry:
        assert raw.VXFileEntry.bitmap.offset == 8


def test_a_longer_directory_path_keeps_the_layout():
    names = [b"N%03d" % i for i in range(12)]
    path = raw.directory_path(names, b".")
    assert path.contents.count == 12 and path.contents.reference == ord(".")
    record = ctypes.string_at(path, 2 + 4 * 12)
    assert record[2:] == b"".join(names)


def test_raw_calls_through_the_declared_types():
    # The packet "abc" at page 0 ends in the CRC bytes C7 2C (complemented CRC-16, low byte first).
    crc = raw.VXCRC(4, raw.buffer(b"\x03abc"), 0, 1)
    assert (~crc & 0xFFFF) == 0x2CC7
    assert raw.VXCRC(4, raw.buffer(b"\x03abc"), 1, 1) != crc  # the seed is the page number
    assert raw.VXCRC(1, raw.buffer(b"\x00"), 0, 7) == raw.BR_NOT_ALLOWED
    text = ctypes.create_string_buffer(raw.BRELLIN_VERSION_TEXT_SIZE)
    assert raw.Get_Version(text) == raw.BR_OK
    assert text.value.decode() == brellin.library_version()
    state = raw.new_state()
    handle = raw.VXExtendedStartSession(5, 1, None)
    try:
        assert raw.VXValidSession(handle) == 1
        assert raw.VXFirst(handle, state) == 1
        rom = (ctypes.c_int16 * 8)()
        assert raw.VXRom(handle, state, rom) == 1
        assert raw.VXCRC(7, raw.buffer(bytes(w & 0xFF for w in rom[:7])), 0, 0) == rom[7] & 0xFF
    finally:
        raw.VXEndSession(handle)


def test_every_error_code_has_a_status_text():
    codes = {value for name, value in vars(raw).items() if name.startswith("BR_") and value < 0}
    assert codes == set(brellin.errors.STATUS_TEXTS)
    assert brellin.status_text(raw.BR_NONE) == "nothing found or done"
    assert brellin.status_text(-99) == "unexpected result"


def test_status_texts_are_the_headers():
    if "BrellinStatusText" not in HEADER:
        pytest.skip("brellin.h has no BrellinStatusText")
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    codes = sorted(brellin.errors.STATUS_TEXTS) + [raw.BR_NONE, raw.BR_OK]
    program = SCRATCH / "status_texts.c"
    program.write_text(
        '#include "brellin.h"\n#include <stdio.h>\nint main(void) {\n'
        + "".join('    printf("%%s\\n", BrellinStatusText(%d));\n' % c for c in codes)
        + "    return 0;\n}\n"
    )
    exe = SCRATCH / "status_texts"
    subprocess.run([compiler, "-I", str(TOP / "include"), "-o", str(exe), str(program)], check=True)
    texts = subprocess.run([str(exe)], capture_output=True, text=True, check=True).stdout.splitlines()
    for code, text in zip(codes, texts):
        if code in brellin.errors.STATUS_TEXTS:
            assert brellin.status_text(code) == text, code
