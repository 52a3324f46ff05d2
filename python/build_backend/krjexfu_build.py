"""Builds the wheel and the source archive of the krjexfu package with the standard library
alone (a PEP 517 backend kept in the source tree).

The package is pure Python, so a wheel is a zip file of its files and its metadata. Building
needs nothing installed, not even setuptools or wheel: pip installs the package offline with
any Python 3.9 or later, with or without build isolation.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

_ROOT = Path(__file__).resolve().parent.parent
_PACKAGE = "krjexfu"
# The files of the package; the module that `cmake --install` writes beside an installed
# package is no part of it.
_SUFFIXES = (".py", ".txt", ".typed")
_SKIPPED = {"_installed.py"}
# A fixed time for every archive member, so that two builds of the same sources are equal.
_DATE = (1980, 1, 1, 0, 0, 0)


def _project() -> Dict[str, object]:
    """The few fields of pyproject.toml's [project] table that the metadata needs."""
    text = (_ROOT / "pyproject.toml").read_text(encoding="utf-8")
    table = text.split("[project]", 1)[1].split("\n[", 1)[0]
    fields: Dict[str, object] = {}
    for key in ("name", "version", "description", "requires-python", "readme"):
        match = re.search(rf'^{re.escape(key)}\s*=\s*"([^"]*)"', table, re.MULTILINE)
        if match:
            fields[key] = match.group(1)
    match = re.search(r'^license\s*=\s*\{\s*text\s*=\s*"([^"]*)"', table, re.MULTILINE)
    if match:
        fields["license"] = match.group(1)
    match = re.search(r"^classifiers\s*=\s*\[(.*?)\]", table, re.MULTILINE | re.DOTALL)
    fields["classifiers"] = re.findall(r'"([^"]*)"', match.group(1)) if match else []
    return fields


def _metadata() -> str:
    p = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {p['name']}", f"Version: {p['version']}"]
    if "description" in p:
        lines.append(f"Summary: {p['description']}")
    if "license" in p:
        lines.append(f"License: {p['license']}")
    if "requires-python" in p:
        lines.append(f"Requires-Python: {p['requires-python']}")
    for classifier in p["classifiers"]:  # type: ignore[attr-defined]
        lines.append(f"Classifier: {classifier}")
    body = ""
    if "readme" in p:
        lines.append("Description-Content-Type: text/markdown")
        body = (_ROOT / str(p["readme"])).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + body


def _dist_name() -> Tuple[str, str]:
    p = _project()
    return str(p["name"]).replace("-", "_"), str(p["version"])


def _package_files() -> List[Path]:
    folder = _ROOT / _PACKAGE
    return sorted(f for f in folder.iterdir()
                  if f.is_file() and f.suffix in _SUFFIXES and f.name not in _SKIPPED)


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(folder: str, files: List[Tuple[str, bytes]]) -> str:
    name, version = _dist_name()
    info = f"{name}-{version}.dist-info"
    files = files + [
        (f"{info}/METADATA", _metadata().encode("utf-8")),
        (f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: krjexfu_build\n"
                          b"Root-Is-Purelib: true\nTag: py3-none-any\n"),
        (f"{info}/top_level.txt", f"{_PACKAGE}\n".encode()),
    ]
    record = [_record_line(n, d) for n, d in files] + [f"{info}/RECORD,,"]
    files.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode()))
    wheel = f"{name}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(folder, wheel), "w", zipfile.ZIP_DEFLATED) as archive:
        for member, data in files:
            entry = zipfile.ZipInfo(member, _DATE)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    return wheel


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    files = [(f"{_PACKAGE}/{f.name}", f.read_bytes()) for f in _package_files()]
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    # The source folder on the path: edits to the sources take effect at once.
    return _write_wheel(wheel_directory, [(f"{_PACKAGE}.pth", f"{_ROOT}\n".encode())])


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    name, version = _dist_name()
    base = f"{name}-{version}"
    members = [Path("pyproject.toml"), Path("README.md"),
               Path("build_backend") / "krjexfu_build.py"]
    members += [f.relative_to(_ROOT) for f in _package_files()]
    archive_name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive_name), "w:gz") as archive:
        for member in members:
            data = (_ROOT / member).read_bytes()
            entry = tarfile.TarInfo(f"{base}/{member.as_posix()}")
            entry.size = len(data)
            entry.mode = 0o644
            archive.addfile(entry, io.BytesIO(data))
        data = _metadata().encode("utf-8")
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size = len(data)
        entry.mode = 0o644
        archive.addfile(entry, io.BytesIO(data))
    return archive_name
