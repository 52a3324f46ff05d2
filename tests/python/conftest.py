"""Fixtures of the Python package's suites. CTest sets the environment (tests/python/CMakeLists.txt):
KRJEXFU_LIBRARY and KRJEXFU_TOOL name this build's library and tool, PYTHONPATH the package of
the source tree."""

import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest


def _required(variable: str) -> str:
    value = os.environ.get(variable)
    if not value:
        pytest.exit(f"{variable} is not set: run these suites through ctest", returncode=2)
    return value


SOURCE_DIR = Path(_required("KRJEXFU_SOURCE_DIR"))
BUILD_DIR = Path(_required("KRJEXFU_BUILD_DIR"))
TOOL = Path(_required("KRJEXFU_TOOL"))
LIBRARY = Path(_required("KRJEXFU_LIBRARY"))
DEMO_SYSTEM = SOURCE_DIR / "examples" / "demo" / "system.json"
DATA_DIR = Path(__file__).resolve().parent / "data"


def run(command: List[str], **kwargs) -> subprocess.CompletedProcess:
    """Runs a program and captures its output as text."""
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def run_package(arguments: List[str], **kwargs) -> subprocess.CompletedProcess:
    """Runs ``python -m krjexfu`` with this interpreter."""
    return run([sys.executable, "-m", "krjexfu", *arguments], **kwargs)


@pytest.fixture
def demo():
    """The package with the example system loaded."""
    import krjexfu

    krjexfu.load_system(DEMO_SYSTEM)
    yield krjexfu
    krjexfu.load_system(None)
