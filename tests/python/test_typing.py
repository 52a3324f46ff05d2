"""The package's type hints hold: mypy in strict mode, for Linux and Windows, from Python 3.9."""

import sys

import pytest

from conftest import SOURCE_DIR, run


@pytest.mark.parametrize("platform", ["linux", "win32"])
def test_the_package_passes_mypy_strict(platform):
    # Without the site packages: an installed krjexfu (python3-krjexfu) must not take part.
    result = run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                  "--cache-dir=/dev/null", "--no-site-packages", "--python-version", "3.9",
                  "--platform", platform, "krjexfu"], cwd=SOURCE_DIR / "python")
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success: no issues found")
