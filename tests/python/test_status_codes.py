"""The status code table is kept once (python/krjexfu/status_codes.txt): the tool's build turns
it into the tool's table, the package reads it. Both must give the same answers."""

import json
import os
import re
from pathlib import Path

import pytest

import krjexfu
from krjexfu import _status

from conftest import SOURCE_DIR, TOOL, run

TABLE = SOURCE_DIR / "python" / "krjexfu" / "status_codes.txt"
GENERATOR = SOURCE_DIR / "cmake" / "statusCodeTable.cmake"


def test_the_tool_lists_the_packages_table():
    result = run([str(TOOL), "codes", "--json"])
    assert result.returncode == 0, result.stderr
    tool = [(entry["code"], entry["meaning"]) for entry in json.loads(result.stdout)]
    assert tool == list(krjexfu.status_codes().items())
    assert len(tool) > 50


def test_the_tools_ranges_are_the_packages():
    generated = Path(os.environ["KRJEXFU_STATUS_CODE_TABLE"]).read_text("utf-8")
    ranges_part = generated[generated.index("kRanges[]"):]
    found = re.findall(r'\{(INT32_MIN|-?\d+), (-?\d+), "((?:[^"\\]|\\.)*)"\}', ranges_part)
    tool = [(-(2**31) if low == "INT32_MIN" else int(low), int(high), text)
            for low, high, text in found]
    _, ranges = _status._parse_table(TABLE.read_text("utf-8"))
    assert tool == ranges
    assert len(tool) == 5


@pytest.mark.parametrize("code, meaning", [
    (0, "success"),
    (-3, "not a live handle of the family"),
    (1, "warning: the discovery pass skipped a description or bridge it could not examine"),
    (-313301, 'the registry value "Path" cannot be read, is too large or is not REG_SZ'),
    (-313000, "no slot path to fill"),
    (-313250, "bridge access: error of the bridge-access library"),
    (-313299, "bridge access: error of the bridge-access library"),
    (-313300, "description database or driver tools error"),
    (-313399, "description database or driver tools error"),
    (-52099, "platform error"),
    (-52001, "platform error"),
    (-7, "unknown error"),
    (-(2**31), "unknown error"),
    (7, "unknown warning"),
    (2**31 - 1, "unknown warning"),
])
def test_meaning(code, meaning):
    assert krjexfu.meaning(code) == meaning
    assert krjexfu.describe(code) == f"{code}: {meaning}"


BAD_TABLES = [
    ("-2  b\n-3  a\n", 2, "does not follow"),
    ("-2  b\n-2  a\n", 2, "does not follow"),
    ("0\n", 1, "expected a code or range"),
    ("x1  a\n", 1, "neither a code nor a range"),
    ("..  a\n", 1, "at least one end"),
    ("5..4  a\n", 1, "is empty"),
    ("# a comment\n\n2147483648  a\n", 3, "not a 32-bit signed code"),
]


@pytest.mark.parametrize("text, line, message", BAD_TABLES)
def test_the_generator_refuses_a_bad_table(tmp_path, text, line, message):
    table = tmp_path / "codes.txt"
    table.write_text(text)
    output = tmp_path / "table.inc"
    result = run([os.environ["KRJEXFU_CMAKE"], f"-DINPUT={table}", f"-DOUTPUT={output}", "-P",
                  str(GENERATOR)])
    assert result.returncode != 0
    assert f"codes.txt:{line}:" in result.stderr
    assert message in result.stderr
    assert not output.exists()


@pytest.mark.parametrize("text, line", [(t, l) for t, l, _ in BAD_TABLES])
def test_the_package_refuses_a_bad_table(text, line):
    with pytest.raises(ValueError, match=f"status_codes.txt:{line}:"):
        _status._parse_table(text)


def test_the_generator_escapes_meanings(tmp_path):
    table = tmp_path / "codes.txt"
    table.write_text('-1  a "quoted" C:\\path; [x] é\n..-2  below\n')
    output = tmp_path / "table.inc"
    result = run([os.environ["KRJEXFU_CMAKE"], f"-DINPUT={table}", f"-DOUTPUT={output}", "-P",
                  str(GENERATOR)])
    assert result.returncode == 0, result.stderr
    generated = output.read_text("utf-8")
    assert '{-1, "a \\"quoted\\" C:\\\\path; [x] é"},' in generated
    assert '{INT32_MIN, -2, "below"},' in generated
    codes, ranges = _status._parse_table(table.read_text("utf-8"))
    assert codes == {-1: 'a "quoted" C:\\path; [x] é'}
    assert ranges == [(-(2**31), -2, "below")]
