"""The package's version: the project's version, as the top-level
CMakeLists.txt names it (``project(Brellin64 VERSION 4.03 ...)``).

A cmake install and a pip build write it into ``_stamp.py`` (from
``python/stamp.py.in``); in the source tree it is read from CMakeLists.txt
two folders up.
"""

import pathlib
import re

_PROJECT = re.compile(r"project\s*\(\s*Brellin64\b[^)]*?\bVERSION\s+([0-9][0-9.]*)", re.IGNORECASE)


def version_in_tree(top):
    """The project version from the CMakeLists.txt of the project folder top."""
    path = pathlib.Path(top) / "CMakeLists.txt"
    match = _PROJECT.search(path.read_text(encoding="utf-8"))
    if match is None:
        raise RuntimeError("no project(Brellin64 VERSION ...) in %s" % path)
    return match.group(1)


try:
    from ._stamp import VERSION as __version__
except ImportError:
    __version__ = version_in_tree(pathlib.Path(__file__).resolve().parents[2])
