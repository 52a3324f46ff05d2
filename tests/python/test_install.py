"""The package as users get it: installed by `cmake --install` into a fresh prefix, where it
finds the library beside it, and installed with pip into a virtual environment."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BUILD_DIR, DEMO_SYSTEM, LIBRARY, SOURCE_DIR, TOOL, run


def _environment(**changes):
    """The environment of a user: no hint of the build tree."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("KRJEXFU_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    environment.update(changes)
    return environment


def _python(code, **kwargs):
    return run([sys.executable, "-c", code], **kwargs)


@pytest.fixture
def prefix(tmp_path_factory):
    """The build installed into a fresh prefix, once for the file: every test runs in a process
    of its own, so the installation is kept in the run's temporary folder."""
    prefix = tmp_path_factory.getbasetemp() / "prefix"
    done = prefix / ".installed"
    if not done.exists():
        shutil.rmtree(prefix, ignore_errors=True)
        # The library and the package only: what python3-krjexfu and libkrjexfu3 hold.
        for component in ("library", "python"):
            result = run([os.environ["KRJEXFU_CMAKE"], "--install", str(BUILD_DIR), "--prefix",
                          str(prefix), "--component", component])
            assert result.returncode == 0, result.stdout + result.stderr
        done.touch()
    return prefix


def _site(prefix: Path) -> Path:
    """The one folder of Python packages below the prefix that holds the package: for a prefix
    other than the system's, lib/python3.X/site-packages, where a Python of that prefix looks
    (tests/tool/packageTest.cmake checks the system prefixes)."""
    (init,) = prefix.glob("lib/python3*/*-packages/krjexfu/__init__.py")
    return init.parent.parent


def test_the_package_is_installed_into_the_python_folder_of_the_prefix(prefix):
    package = _site(prefix) / "krjexfu"
    for name in ("__init__.py", "__main__.py", "_installed.py", "status_codes.txt", "py.typed"):
        assert (package / name).is_file(), name
    assert not list(package.rglob("__pycache__"))


def test_the_installed_package_finds_the_installed_library(prefix, tmp_path):
    environment = _environment(PYTHONPATH=str(_site(prefix)))
    result = _python("import krjexfu; print(krjexfu.library_path()); print(krjexfu.__file__)",
                     env=environment, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    library, package = result.stdout.splitlines()
    (installed,) = prefix.rglob("libkrjexfu.so.3")
    assert Path(library).resolve() == installed.resolve()
    assert Path(package).resolve().is_relative_to(_site(prefix).resolve())


def test_the_installed_package_lists_the_demo_as_the_tool(prefix, tmp_path):
    environment = _environment(PYTHONPATH=str(_site(prefix)))
    package = run([sys.executable, "-m", "krjexfu", "list", "--json", "--system",
                   str(DEMO_SYSTEM)], env=environment, cwd=tmp_path)
    tool = run([str(TOOL), "list", "--json", "--system", str(DEMO_SYSTEM)])
    assert package.returncode == 0, package.stderr
    assert package.stdout == tool.stdout


def test_krjexfu_library_comes_before_the_installed_library(prefix, tmp_path):
    environment = _environment(PYTHONPATH=str(_site(prefix)), KRJEXFU_LIBRARY=str(LIBRARY))
    result = _python("import krjexfu; print(krjexfu.library_path())", env=environment,
                     cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(LIBRARY)


def test_a_library_named_by_krjexfu_library_that_is_not_krjexfu_is_refused(prefix, tmp_path):
    libc = "libc.so.6"
    environment = _environment(PYTHONPATH=str(_site(prefix)), KRJEXFU_LIBRARY=libc)
    result = _python("import krjexfu; krjexfu.version()", env=environment, cwd=tmp_path)
    assert result.returncode != 0
    assert "LibraryNotFoundError" in result.stderr
    assert "libc.so.6: not the krjexfu library" in result.stderr


def test_without_a_library_beside_it_the_package_asks_the_systems_loader(tmp_path):
    # The package of the source tree has no library beside it.
    environment = _environment(PYTHONPATH=str(SOURCE_DIR / "python"),
                               LD_LIBRARY_PATH=str(LIBRARY.parent))
    result = _python("import krjexfu; print(krjexfu.library_path(), hex(krjexfu.version()[0]))",
                     env=environment, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["libkrjexfu.so.3", "0xe00c000"]


def test_a_library_found_nowhere_is_reported_with_the_places_tried(tmp_path):
    environment = _environment(PYTHONPATH=str(SOURCE_DIR / "python"))
    probe = _python("import ctypes; ctypes.CDLL('libkrjexfu.so.3')", env=environment)
    if probe.returncode == 0:
        # The Debian packages are installed on this machine (package_consumer installs them
        # for a moment): the system's loader finds the library.
        pytest.skip("the system's loader finds libkrjexfu.so.3")
    result = _python("import krjexfu; krjexfu.version()", env=environment, cwd=tmp_path)
    assert result.returncode != 0
    assert "krjexfu._library.LibraryNotFoundError: cannot load the krjexfu library; tried:" in \
        result.stderr
    assert "libkrjexfu.so.3: libkrjexfu.so.3: cannot open shared object file" in result.stderr


def _interpreters():
    """This Python, and the python3 on PATH when it is another one (pyenv's, say)."""
    found = [sys.executable]
    other = shutil.which("python3")
    if other and os.path.realpath(other) != os.path.realpath(sys.executable):
        found.append(other)
    return found


@pytest.mark.parametrize("python", _interpreters())
@pytest.mark.parametrize("isolation", [[], ["--no-build-isolation"]], ids=["isolated", "shared"])
def test_pip_installs_the_package_into_a_virtual_environment(tmp_path, python, isolation):
    # A copy of the source folder, as pip writes its build files beside the sources. The
    # environment sees no site packages: building needs no setuptools or wheel, offline.
    sources = tmp_path / "sources"
    shutil.copytree(SOURCE_DIR / "python", sources,
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    result = run([python, "-m", "venv", str(venv)])
    assert result.returncode == 0, result.stderr
    python = venv / "bin" / "python"
    result = run([str(python), "-m", "pip", "install", *isolation, "--no-index",
                  "--no-deps", "--quiet", str(sources)], env=_environment())
    assert result.returncode == 0, result.stdout + result.stderr
    package = run([str(python), "-m", "krjexfu", "list", "--json", "--system",
                   str(DEMO_SYSTEM)], env=_environment(KRJEXFU_LIBRARY=str(LIBRARY)),
                  cwd=tmp_path)
    assert package.returncode == 0, package.stderr
    assert json.loads(package.stdout)["upstreamBoards"]["devices"][0]["serialNumber"] == \
        "01A2B3C4"
    result = run([str(python), "-c", "import krjexfu, os; print(krjexfu.__file__); "
                  "print(sorted(os.listdir(os.path.dirname(krjexfu.__file__))))"],
                 env=_environment(), cwd=tmp_path)
    where, files = result.stdout.splitlines()
    assert Path(where).is_relative_to(venv)
    for name in ("status_codes.txt", "py.typed", "_finders.py"):
        assert name in files
