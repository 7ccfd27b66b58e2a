"""The examples of python/README.md (and the project README's) run as
written, in order, each in a process of its own on a fresh simulated bus,
and print what the README shows."""

import os
import re
import shutil
import subprocess
import sys

import pytest
from conftest import PYTHON_DIR, SCRATCH, TOP

EXAMPLE = re.compile(r"```python\n(.*?)```(?:\s*```text\n(.*?)```)?", re.S)


@pytest.mark.parametrize("readme, least", [(PYTHON_DIR / "README.md", 6), (TOP / "README.md", 1)])
def test_the_readme_examples_run_as_written(readme, least):
    examples = EXAMPLE.findall(readme.read_text())
    assert len(examples) >= least
    folder = SCRATCH / "readme"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    env = dict(
        os.environ,
        PYTHONPATH=str(PYTHON_DIR),
        MXSIM_BUS_DIR=str(folder / "bus"),
        BRELLIN_USER_SETTINGS=str(folder / "user"),
        BRELLIN_MACHINE_SETTINGS=str(folder / "machine"),
    )
    for number, (code, expected) in enumerate(examples, 1):
        result = subprocess.run(
            [sys.executable, "-c", code], cwd=folder, env=env, capture_output=True, text=True, timeout=120
        )
        assert result.returncode == 0, "example %d failed:\n%s" % (number, result.stderr)
        if expected:
            assert result.stdout == expected, "example %d printed:\n%s" % (number, result.stdout)
