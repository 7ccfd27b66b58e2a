"""Finding and loading the Brellin64 library.

The search, in this order, stops at the first file that loads:

1. ``BRELLIN_LIBRARY``: the file it names (a path, or a name for the system
   loader), and nothing else when it is set;
2. the library installed next to the package: in the package's own folder,
   then in the library folder that a cmake install recorded in
   ``_installed.py`` (the package sits under the prefix's Python site folder,
   the library under the prefix's library folder);
3. the system's search: ``ctypes.util.find_library("Brellin64")``, then the
   library's file names as the system loader finds them (``LD_LIBRARY_PATH``,
   the loader cache, ``PATH`` on Windows).

A library that cannot be found raises :class:`LibraryNotFound`, which names
every place tried and why each failed.
"""

import ctypes
import ctypes.util
import os
import re
import sys
import threading

LIBRARY_ENV = "BRELLIN_LIBRARY"
LIBRARY_NAME = "Brellin64"

if sys.platform == "win32":
    FILE_NAMES = ("Brellin64.dll",)
elif sys.platform == "darwin":
    FILE_NAMES = ("libBrellin64.dylib",)
else:
    FILE_NAMES = ("libBrellin64.so",)

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class LibraryNotFound(OSError):
    """The Brellin64 library could not be found or loaded.

    ``tried`` lists ``(place, reason)`` for every place the search looked.
    """

    def __init__(self, tried):
        self.tried = list(tried)
        lines = ["the Brellin64 library was not found; tried:"]
        lines += ["  %s: %s" % (place, reason) for place, reason in self.tried]
        lines.append("set %s to the library's file (%s)" % (LIBRARY_ENV, " or ".join(FILE_NAMES)))
        super().__init__("\n".join(lines))


def _version_key(path):
    """Sort key of libBrellin64.so.4.3.0-like names: the numbers after .so."""
    numbers = re.findall(r"\d+", path.rsplit(".so", 1)[-1])
    return [int(n) for n in numbers]


def files_in(folder):
    """The library files a folder may hold, best first: the plain name, then
    versioned names (libBrellin64.so.4, libBrellin64.so.4.3.0), newest first."""
    found = [os.path.join(folder, name) for name in FILE_NAMES]
    if sys.platform not in ("win32", "darwin") and os.path.isdir(folder):
        prefix = FILE_NAMES[0] + "."
        versioned = [os.path.join(folder, n) for n in os.listdir(folder) if n.startswith(prefix)]
        found += sorted(versioned, key=_version_key, reverse=True)
    return found


def installed_folders():
    """Folders next to the package: the package's own, then the one a cmake
    install recorded."""
    folders = [PACKAGE_DIR]
    try:
        from . import _installed  # written by the cmake install only
    except ImportError:
        return folders
    folders.append(os.path.normpath(os.path.join(PACKAGE_DIR, _installed.LIBRARY_DIR)))
    return folders


def candidates(environ=None, find_library=None):
    """The search order as a list of (place, file or name to load, must_exist).

    must_exist is True for paths (a missing file is skipped with its reason)
    and False for names the system loader resolves."""
    environ = os.environ if environ is None else environ
    find_library = ctypes.util.find_library if find_library is None else find_library
    named = environ.get(LIBRARY_ENV)
    if named:
        return [("%s=%s" % (LIBRARY_ENV, named), named, False)]
    places = []
    for folder in installed_folders():
        for path in files_in(folder):
            places.append((path, path, True))
    system = find_library(LIBRARY_NAME)
    if system:
        places.append(("find_library(%r) = %s" % (LIBRARY_NAME, system), system, False))
    else:
        places.append(("find_library(%r)" % LIBRARY_NAME, None, False))
    for name in FILE_NAMES:
        places.append(("system loader: %s" % name, name, False))
    return places


def load(environ=None, find_library=None, loader=None):
    """Loads the library by the search order; returns (CDLL, what was loaded)."""
    loader = ctypes.CDLL if loader is None else loader
    tried = []
    for place, target, must_exist in candidates(environ, find_library):
        if target is None:
            tried.append((place, "nothing found"))
            continue
        if must_exist and not os.path.isfile(target):
            tried.append((place, "no such file"))
            continue
        try:
            return loader(target), target
        except OSError as error:
            tried.append((place, str(error) or "cannot be loaded"))
    raise LibraryNotFound(tried)


_lock = threading.Lock()
_loaded = None  # (CDLL, path) once loaded


def library():
    """The loaded library (loading it on first use), shared by the process."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = load()
        return _loaded[0]


def library_path():
    """The file or name the library was loaded from."""
    library()
    return _loaded[1]


# The library must not be entered by two threads at once: every call of the
# package's own layer holds this lock (brellin.raw leaves it to its caller).
LOCK = threading.RLock()
