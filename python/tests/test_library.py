"""Finding the library: the search order, what a missing library says, and
the package's version."""

import os
import subprocess
import sys

import pytest
from conftest import LIBRARY, PYTHON_DIR, TOP

import brellin
from brellin import _library


class Loader:
    """A stand-in for ctypes.CDLL that records every attempt and loads only
    the targets it is told to."""

    def __init__(self, loads=()):
        self.attempts = []
        self.loads = set(loads)

    def __call__(self, target):
        self.attempts.append(target)
        if target in self.loads:
            return "library at " + target
        raise OSError("%s: cannot open shared object file" % target)


@pytest.fixture
def folders(tmp_path, monkeypatch):
    """Two folders next to the package: its own, and a cmake install's."""
    package, installed = tmp_path / "package", tmp_path / "lib"
    package.mkdir()
    installed.mkdir()
    monkeypatch.setattr(_library, "installed_folders", lambda: [str(package), str(installed)])
    return package, installed


def test_brellin_library_is_the_only_place_when_set(folders):
    package, _ = folders
    (package / _library.FILE_NAMES[0]).write_text("")
    loader = Loader(loads=["/opt/x/libBrellin64.so"])
    lib, path = _library.load({"BRELLIN_LIBRARY": "/opt/x/libBrellin64.so"}, lambda name: None, loader)
    assert (lib, path) == ("library at /opt/x/libBrellin64.so", "/opt/x/libBrellin64.so")
    loader = Loader()
    with pytest.raises(_library.LibraryNotFound) as caught:
        _library.load({"BRELLIN_LIBRARY": "/opt/none.so"}, lambda name: "libBrellin64.so.4", loader)
    assert loader.attempts == ["/opt/none.so"]
    assert "BRELLIN_LIBRARY=/opt/none.so" in str(caught.value)


def test_search_order_next_to_the_package_then_the_system(folders):
    package, installed = folders
    name = _library.FILE_NAMES[0]
    for folder in (package, installed):
        (folder / name).write_text("")
    (installed / (name + ".4")).write_text("")
    (installed / (name + ".4.3.0")).write_text("")
    loader = Loader(loads=["libBrellin64.so"])
    lib, path = _library.load({}, lambda n: "libBrellin64.so.4" if n == "Brellin64" else None, loader)
    assert loader.attempts == [
        str(package / name),
        str(installed / name),
        str(installed / (name + ".4.3.0")),
        str(installed / (name + ".4")),
        "libBrellin64.so.4",  # what find_library found
        "libBrellin64.so",  # the system loader by file name
    ]
    assert path == "libBrellin64.so"


def test_a_missing_library_names_every_place_tried(folders):
    package, installed = folders
    with pytest.raises(_library.LibraryNotFound) as caught:
        _library.load({}, lambda name: None, Loader())
    message = str(caught.value)
    assert isinstance(caught.value, OSError)
    assert message.startswith("the Brellin64 library was not found; tried:")
    for place in (str(package / _library.FILE_NAMES[0]), str(installed / _library.FILE_NAMES[0])):
        assert "%s: no such file" % place in message
    assert "find_library('Brellin64'): nothing found" in message
    assert "system loader: libBrellin64.so: libBrellin64.so: cannot open shared object file" in message
    assert "set BRELLIN_LIBRARY" in message
    assert [p for p, _ in caught.value.tried][-2:] == ["find_library('Brellin64')", "system loader: libBrellin64.so"]


def run_python(code, **env_changes):
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    for key, value in env_changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)


def test_import_needs_no_library_and_the_first_use_says_what_is_missing():
    result = run_python(
        "import brellin\n"
        "try:\n    brellin.Session()\n"
        "except brellin.LibraryNotFound as e:\n    print(e)\n",
        BRELLIN_LIBRARY="/nonexistent/libBrellin64.so",
    )
    assert result.returncode == 0, result.stderr
    assert "BRELLIN_LIBRARY=/nonexistent/libBrellin64.so: /nonexistent/libBrellin64.so" in result.stdout


def test_the_system_search_finds_the_library_on_the_loader_path():
    result = run_python(
        "import brellin\nwith brellin.Session(1, 6) as bus:\n    print(len(bus.devices()))\n"
        "print(brellin.library_path())\n",
        BRELLIN_LIBRARY=None,
        LD_LIBRARY_PATH=str(LIBRARY.parent),
    )
    assert result.returncode == 0, result.stderr
    count, path = result.stdout.split()
    assert int(count) == 5  # the default bus of a port other than 1
    # A path, or a name the loader resolved on LD_LIBRARY_PATH: the plain name,
    # or the SONAME (libBrellin64.so.4) that find_library reports.
    assert os.path.samefile(path if os.sep in path else LIBRARY.parent / path, LIBRARY)


def test_version_is_the_projects():
    from brellin._version import version_in_tree

    assert brellin.__version__ == version_in_tree(TOP)
    if "BRELLIN_PROJECT_VERSION" in os.environ:  # cmake's PROJECT_VERSION
        assert brellin.__version__ == os.environ["BRELLIN_PROJECT_VERSION"]
    assert brellin.__version__.split(".")[0] == brellin.library_version().split(" V")[1].split(".")[0]
