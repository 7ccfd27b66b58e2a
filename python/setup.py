"""Builds the brellin package with the project's version.

The version is read from the project's top-level CMakeLists.txt and written
into brellin/_stamp.py of the build (from stamp.py.in, as the cmake install
does), so that an installed package knows it without the source tree.
"""

import importlib.util
import os
import pathlib

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent


def _project_version():
    found = importlib.util.spec_from_file_location("_brellin_version", HERE / "brellin" / "_version.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.version_in_tree(HERE.parent)


VERSION = _project_version()


class StampVersion(build_py):
    """build_py that adds brellin/_stamp.py with the version."""

    def run(self):
        super().run()
        template = (HERE / "stamp.py.in").read_text(encoding="utf-8")
        stamp = os.path.join(self.build_lib, "brellin", "_stamp.py")
        with open(stamp, "w", encoding="utf-8") as f:
            f.write(template.replace("@PROJECT_VERSION@", VERSION))


setup(version=VERSION, cmdclass={"build_py": StampVersion})
