"""Fixtures of the Python package's suites. CTest sets the environment (tests/python/CMakeLists.txt):
KRJEXFU_LIBRARY and KRJEXFU_TOOL name this build's library and tool, PYTHONPATH the package of
the source tree."""

import json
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


LONG_VENDOR = "Korvath Präzisionsmesstechnik " + "V" * 90
LONG_MODEL = "PXI-JEX-2 " + "M" * 50
LONG_SERIAL = "SN-" + "0123456789" * 12
# The base folder is as long as the library takes it (at most 259 characters), so the
# description file's path is longer than the path buffer that a caller would pick by habit (260).
DEEP_FOLDERS = ["Bäse" + "b" * 72, "c" * 76, "d" * 76]

_LONG_CONTROLLER = f"""[Controller]
Type=Bridge
Vendor={LONG_VENDOR}
Model={LONG_MODEL}
RequireUserID=Yes
PossibleLinkTypes=JEX2

[Bridge]
FunctionList=0

[Function0]
Type=ExternalBridge
ManufCode=104C
ModelCode=8231
SubsystemManufCode=1093
SubsystemModelCode=70A2
"""


def write_long_system(root: Path, controllers: int) -> Path:
    """A machine whose answers are all longer than the first buffers of the package and the
    tool: a remote controller model with a long vendor and model, found at `controllers`
    bridges of the root bus, in a description folder more than 300 characters deep, and the
    example's upstream board with a long serial number. Returns the system file."""
    drive = root / "c-drive"
    base = drive.joinpath(*DEEP_FOLDERS)
    (base / "Hardware Descriptions" / "Controllers").mkdir(parents=True)
    (base / "UpstreamJEX").mkdir()
    (base / "Hardware Descriptions" / "Controllers" / "Long.ini").write_text(
        _LONG_CONTROLLER, encoding="utf-8")
    demo_upstream = DEMO_SYSTEM.parent / "c-drive" / "Korvath" / "KR-RIVAR" / "UpstreamJEX"
    (base / "UpstreamJEX" / "PCIe-JEX-4.ini").write_bytes(
        (demo_upstream / "PCIe-JEX-4.ini").read_bytes())

    functions = [
        {"at": f"00:{device:02x}.0", "id": "104c:8231", "subsystem": "1093:70a2",
         "secondaryBus": 0x20 + device}
        for device in range(1, controllers + 1)
    ]
    functions += [
        {"at": "00:1c.0", "id": "8086:2448", "secondaryBus": 2},
        {"at": "02:00.0", "id": "10b5:8114", "subsystem": "1093:75a1", "secondaryBus": 3},
        {"at": "03:00.0", "id": "1093:75a2", "subsystem": "1093:75a1"},
        {"at": "03:01.0", "id": "10b5:8114", "secondaryBus": 4},
    ]
    system = {
        "format": 1,
        "drives": {"C": str(drive)},
        "registry": {
            "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion": {
                "Path": "C:\\" + "\\".join(DEEP_FOLDERS) + "\\"
            }
        },
        "pci": {"rootBuses": [0], "functions": functions},
        "interfaces": [{
            "class": "{0CF2A7C6-A390-44EF-9FAC-B9F44A04C15F}",
            "path": "\\\\?\\pci#ven_1093&dev_75a2#long",
            "function": "03:00.0",
            "hardwareKey": {"DeviceProperties": {"serialNumber": LONG_SERIAL}},
        }],
    }
    path = root / "system.json"
    path.write_text(json.dumps(system, ensure_ascii=False, indent=2), encoding="utf-8")
    return path
