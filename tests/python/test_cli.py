"""``python -m krjexfu list`` prints what ``krjexfu list`` prints, from the package's calls."""

import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import DEMO_SYSTEM, SOURCE_DIR, TOOL, run, run_package, write_long_system

TOOL_DATA = SOURCE_DIR / "tests" / "tool" / "data"


def _both(arguments, **kwargs):
    tool = run([str(TOOL), "list", *arguments], **kwargs)
    package = run_package(["list", *arguments], **kwargs)
    return tool, package


@pytest.mark.parametrize("form", [["--json"], []], ids=["json", "text"])
def test_the_demo_through_the_package_equals_the_tool(form):
    tool, package = _both(["--system", str(DEMO_SYSTEM), *form])
    assert tool.returncode == 0, tool.stderr
    assert package.returncode == 0, package.stderr
    assert package.stdout == tool.stdout
    if form:
        document = json.loads(package.stdout)
        assert [d["name"] for d in document["controllers"]["devices"]] == [
            "Korvath PXI-JEX-2 0a/00/0", "Korvath PXI-JEX-4 04/00/0"]
        assert document["upstreamBoards"]["devices"][0]["serialNumber"] == "01A2B3C4"


@pytest.mark.parametrize("system", [
    TOOL_DATA / "demo-bridge-fault.json",   # a discovery warning
    TOOL_DATA / "no-registry.json",         # both lists fail
    TOOL_DATA / "no-slot-path.json",
], ids=lambda p: p.stem)
@pytest.mark.parametrize("form", [["--json"], []], ids=["json", "text"])
def test_warnings_and_errors_are_shown_as_the_tool_shows_them(system, form):
    tool, package = _both(["--system", str(system), *form])
    assert package.returncode == tool.returncode
    assert package.stdout == tool.stdout
    assert package.stdout


def test_long_answers_are_shown_whole(tmp_path):
    system = write_long_system(tmp_path, controllers=20)
    tool, package = _both(["--system", str(system), "--json"])
    assert tool.returncode == 0, tool.stderr
    assert package.returncode == 0, package.stderr
    assert package.stdout == tool.stdout
    assert len(json.loads(package.stdout)["controllers"]["devices"]) == 20


@pytest.mark.parametrize("system", [DEMO_SYSTEM, TOOL_DATA / "malformed.json"],
                         ids=["demo", "malformed"])
def test_the_system_from_the_environment_is_used_as_the_tool_uses_it(system):
    environment = dict(os.environ, KRJEXFU_SYSTEM=str(system))
    tool, package = _both(["--json"], env=environment)
    assert package.returncode == tool.returncode
    assert package.stdout == tool.stdout
    assert json.loads(package.stdout)["system"] == f"{system} (from KRJEXFU_SYSTEM)"


@pytest.mark.parametrize("name", ["missing.json", "malformed.json", "no-dump.json"])
def test_a_system_that_does_not_load_exits_1_with_the_tools_message(name):
    system = TOOL_DATA / name
    tool, package = _both(["--system", str(system)])
    assert package.returncode == tool.returncode == 1
    assert package.stdout == ""
    message = next(line for line in tool.stderr.splitlines() if "cannot load" in line)
    assert message in package.stderr


@pytest.mark.parametrize("named_by", ["option", "environment"])
@pytest.mark.parametrize("name, code, place", [("missing.json", -313400, ": No such file"),
                                               ("malformed.json", -313401, ":4:12: ")])
def test_with_json_a_system_that_does_not_load_is_the_tools_one_document(name, code, place,
                                                                         named_by):
    system = str(TOOL_DATA / name)
    if named_by == "option":
        tool, package = _both(["--json", "--system", system])
    else:
        tool, package = _both(["--json"], env=dict(os.environ, KRJEXFU_SYSTEM=system))
    assert package.returncode == tool.returncode == 1
    assert package.stdout == tool.stdout
    document = json.loads(package.stdout)
    assert document["status"]["code"] == code
    assert document["message"].startswith(system + place)


@pytest.mark.parametrize("arguments", [[], ["lsit"], ["list", "--tree-of-life"]])
def test_bad_usage_exits_2(arguments):
    result = run_package(arguments)
    assert result.returncode == 2
    assert "usage:" in result.stderr


def test_a_library_that_cannot_be_found_exits_1(tmp_path):
    environment = dict(os.environ, KRJEXFU_LIBRARY=str(tmp_path / "libnothing.so"))
    result = run_package(["list", "--system", str(DEMO_SYSTEM)], env=environment)
    assert result.returncode == 1
    assert "cannot load the krjexfu library (from KRJEXFU_LIBRARY)" in result.stderr
    assert "libnothing.so" in result.stderr


@pytest.mark.parametrize("form", [["--json"], []], ids=["json", "text"])
def test_a_write_error_exits_1_as_for_the_tool(form):
    arguments = ["list", "--system", str(DEMO_SYSTEM), *form]
    results = []
    for command in ([str(TOOL)], [sys.executable, "-m", "krjexfu"]):
        with open("/dev/full", "w") as full:
            results.append(subprocess.run(command + arguments, stdout=full,
                                          stderr=subprocess.PIPE, text=True))
    tool, package = results
    assert tool.returncode == package.returncode == 1
    assert package.stderr == tool.stderr == "krjexfu: write error: No space left on device\n"


def _without_description_notes(stderr: bytes) -> bytes:
    """The tool's standard error without its notes on the description files (how many the
    library skipped, which folders it cannot list): they come from the tool's description
    checker, which the exported interface does not offer."""
    return b"".join(line for line in stderr.splitlines(keepends=True)
                    if not (line.startswith(b"krjexfu: ") and
                            (b" skipped by the library" in line or
                             b"the description folder " in line)))


@pytest.mark.parametrize("form", [["--json"], []], ids=["json", "text"])
@pytest.mark.parametrize("locale", ["C.UTF-8", "C"])
def test_a_system_path_that_is_not_utf8_is_written_as_by_the_tool(tmp_path, form, locale):
    folder = os.fsencode(tmp_path) + b"/caf\xe9"
    shutil.copytree(DEMO_SYSTEM.parent, os.fsdecode(folder))
    system = folder + b"/system.json"
    results = []
    environment = dict(os.environ, LC_ALL=locale)
    for command in ([os.fsencode(TOOL)], [os.fsencode(sys.executable), b"-m", b"krjexfu"]):
        results.append(subprocess.run(command + [b"list", b"--system", system] +
                                      [a.encode() for a in form], capture_output=True,
                                      env=environment))
    tool, package = results
    assert tool.returncode == package.returncode == 0
    assert package.stdout == tool.stdout
    assert package.stderr == _without_description_notes(tool.stderr)
    if form:
        assert "caf\ufffd/system.json" in json.loads(package.stdout)["system"]
        assert b"U+FFFD" in package.stderr
    else:
        assert b"System: " + system + b"\n" in package.stdout


def test_control_characters_in_names_are_shown_escaped_as_by_the_tool(tmp_path):
    folder = tmp_path / "demo"
    shutil.copytree(DEMO_SYSTEM.parent, folder)
    controllers = folder / "c-drive/Korvath/KR-RIVAR/Hardware Descriptions/Controllers"
    description = controllers / "PXI-JEX-4.ini"
    text = description.read_bytes()
    text = text.replace(b"Vendor=Korvath", b"Vendor=Kor\x1b]0;x\x07v\xc2\x9bath", 1)
    text = text.replace(b"Model=PXI-JEX-4", b"Model=PXI\x7f-JEX-4", 1)
    description.write_bytes(text)
    os.rename(controllers / "PXI-JEX-2.ini", os.fsencode(controllers) + b"/PXI\x1b[2J.ini")
    tool, package = _both(["--system", str(folder / "system.json")])
    assert tool.returncode == package.returncode == 0, tool.stderr
    assert package.stdout == tool.stdout
    shown = package.stdout
    assert "Kor\\x1b]0;x\\x07v\\u009bath PXI\\x7f-JEX-4 04/00/0" in shown
    assert "Controllers\\PXI\\x1b[2J.ini\n" in shown
    assert not any(ch < " " and ch != "\n" for ch in shown)


@pytest.mark.parametrize("form", [["--json"], []], ids=["json", "text"])
def test_a_machine_as_it_is_that_cannot_be_read_is_the_tools_failure(tmp_path, form):
    settings = tmp_path / "krjexfu.ini"
    settings.write_text("[Descriptions]\nPath = /opt/kr/\nthis line is no key\n")
    environment = {k: v for k, v in os.environ.items() if k != "KRJEXFU_SYSTEM"}
    environment.update(KRJEXFU_CONFIG=str(settings), KRJEXFU_SYSFS=str(tmp_path / "sys"))
    tool, package = _both(form, env=environment)
    assert package.returncode == tool.returncode == 1
    assert package.stdout == tool.stdout
    if form:
        document = json.loads(package.stdout)
        assert document["status"]["code"] == -313402
        assert document["message"].startswith(f"{settings}:3: ")
    else:
        assert package.stdout == ""
    message = next(line for line in tool.stderr.splitlines() if "cannot read" in line)
    assert message in package.stderr
