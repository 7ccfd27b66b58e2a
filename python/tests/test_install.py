"""The package installed as users install it: offline with pip into a scratch
folder, and with cmake --install into a scratch prefix, where it finds the
installed library next to it. Both carry the project's version."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest
from conftest import PYTHON_DIR, SCRATCH, TOP

BUILD = os.environ.get("BRELLIN_TEST_BUILD")
CHECK = """
import brellin, importlib.metadata, pathlib, sys
print(brellin.__version__)
print(pathlib.Path(brellin.__file__).resolve().parent)
print(brellin.library_path())
with brellin.Session(1, 0) as bus:
    print(len(bus.devices()))
try:
    print(importlib.metadata.version("brellin"))
except importlib.metadata.PackageNotFoundError:
    print("-")
"""


def run_check(python_path, **env_changes):
    env = {k: v for k, v in os.environ.items() if k not in ("BRELLIN_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(PYTHONPATH=str(python_path), MXSIM_BUS_DIR=str(SCRATCH / "install-bus"), **env_changes)
    result = subprocess.run([sys.executable, "-c", CHECK], capture_output=True, text=True, env=env, timeout=120,
                            cwd=str(SCRATCH))
    assert result.returncode == 0, result.stderr
    version, package, library, devices, metadata = result.stdout.split("\n")[:5]
    return version, pathlib.Path(package), library, int(devices), metadata


def numbers(version):
    return tuple(int(n) for n in version.split("."))


def project_version():
    from brellin._version import version_in_tree

    version = version_in_tree(TOP)
    if "BRELLIN_PROJECT_VERSION" in os.environ:
        assert version == os.environ["BRELLIN_PROJECT_VERSION"]
    return version


def test_pip_install_offline():
    source = SCRATCH / "pip-source"
    shutil.rmtree(source, ignore_errors=True)
    source.mkdir(parents=True)
    shutil.copy(TOP / "CMakeLists.txt", source)
    shutil.copytree(PYTHON_DIR, source / "python", ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    target = SCRATCH / "pip-target"
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", "--quiet",
         "--disable-pip-version-check", "--target", str(target), str(source / "python")],
        check=True, capture_output=True, timeout=300,
    )
    assert not (target / "brellin" / "_installed.py").exists()
    version, package, library, devices, metadata = run_check(target, BRELLIN_LIBRARY=os.environ["BRELLIN_LIBRARY"])
    assert version == project_version()
    assert numbers(metadata) == numbers(version)  # pip shows it normalised: 4.03 is 4.3
    assert package == (target / "brellin").resolve()
    assert library == os.environ["BRELLIN_LIBRARY"] and devices == 5  # the default bus of port 1:0


def cache_value(name):
    text = (pathlib.Path(BUILD) / "CMakeCache.txt").read_text()
    return re.search(r"^%s:\w+=(.*)$" % name, text, re.M).group(1)


@pytest.mark.skipif(not BUILD, reason="needs the build folder (BRELLIN_TEST_BUILD)")
def test_cmake_install_puts_the_package_next_to_the_library():
    prefix = SCRATCH / "cmake-prefix"
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True, timeout=300)
    site = prefix / cache_value("BRELLIN_PYTHON_DIR")
    version, package, library, devices, metadata = run_check(site)
    assert version == project_version()
    assert package == (site / "brellin").resolve()
    # The installed library, found through the folder the install recorded.
    assert pathlib.Path(library).resolve().is_relative_to(prefix.resolve()), library
    assert pathlib.Path(library).name.startswith("libBrellin64.so")
    assert devices == 5  # the default simulated bus of port 1:0, loaded by the installed library from beside it
