"""The package's interface over the library: answers, errors, warnings, growing buffers and
stale objects."""

import os
import pickle
import warnings

import pytest

import krjexfu
from krjexfu import _finders

from conftest import (DEMO_SYSTEM, LONG_MODEL, LONG_SERIAL, LONG_VENDOR, SOURCE_DIR,
                      write_long_system)

TOOL_DATA = SOURCE_DIR / "tests" / "tool" / "data"
DESCRIPTIONS = "C:\\Korvath\\KR-RIVAR\\Hardware Descriptions\\Controllers\\"


@pytest.fixture(autouse=True)
def empty_machine_afterwards():
    yield
    krjexfu.load_system(None)


def test_the_demo_controllers(demo):
    with krjexfu.Controllers() as finder:
        found = finder.list()
        assert found.status == 0
        assert [c.name for c in found] == ["Korvath PXI-JEX-2 0a/00/0",
                                           "Korvath PXI-JEX-4 04/00/0"]
        jex2, jex4 = found
        assert isinstance(jex4, krjexfu.Controller)
        assert (jex4.root_bus, jex4.slot_path) == (0, "E0,00,08,00,08")
        assert (jex2.root_bus, jex2.slot_path) == (0, "E1,00")
        assert (jex4.vendor, jex4.model) == ("Korvath", "PXI-JEX-4")
        assert jex4.controller_type == 2
        assert jex4.idsel_map == b"\xff" * 32
        assert jex4.description_file == DESCRIPTIONS + "PXI-JEX-4.ini"
        assert jex4.connection_stats() == (1523, 2)
        assert repr(jex4) == "Controller('Korvath PXI-JEX-4 04/00/0')"


def test_the_demo_upstream_board(demo):
    with krjexfu.UpstreamBoards() as finder:
        (board,) = finder.list()
        assert isinstance(board, krjexfu.UpstreamBoard)
        assert board.name == "Korvath PCIe-JEX-4 02/00/0"
        assert board.serial_number == "01A2B3C4"
        assert (board.root_bus, board.slot_path) == (0, "E0,00,08")
        assert (board.vendor, board.model) == ("Korvath", "PCIe-JEX-4")


def test_the_demo_links(demo, tmp_path):
    with krjexfu.Controllers() as finder:
        jex2, jex4 = finder.list()
        link = jex4.link
        assert isinstance(link, krjexfu.Link)
        assert (link.speed, link.width, link.capable_speed, link.capable_width) == \
            ("2.5GT/s", 1, "5GT/s", 4)
        assert link.degraded
        assert (link.other_end, link.other_capable_speed, link.other_capable_width) == \
            ("03:01.0", "5GT/s", 4)
        assert str(link) == "2.5GT/s x1 (capable 5GT/s x4: degraded)"
        # The root port can do 5 GT/s, the controller's bridge 2.5: trained at 2.5, it is whole.
        assert not jex2.link.degraded
        assert jex2.link.other_end == "00:1c.1"
    with krjexfu.UpstreamBoards() as finder:
        (board,) = finder.list()
        assert str(board.link) == "5GT/s x4 (capable 5GT/s x4)"
        assert board.cable_link.degraded
        assert board.cable_link.other_end == "04:00.0"
    # A machine whose functions tell no link: None.
    system = tmp_path / "no-links.json"
    text = DEMO_SYSTEM.read_text()
    import re
    system.write_text(re.sub(r',\s*"link": \{[^}]*\}', "", text))
    (tmp_path / "c-drive").symlink_to(DEMO_SYSTEM.parent / "c-drive")
    krjexfu.load_system(system)
    with krjexfu.Controllers() as finder:
        assert [c.link for c in finder.list()] == [None, None]
    with krjexfu.UpstreamBoards() as finder:
        (board,) = finder.list()
        assert board.link is None and board.cable_link is None


def test_an_error_carries_code_meaning_and_function(demo):
    with krjexfu.Controllers() as finder:
        jex2 = finder.list()[0]
        with pytest.raises(krjexfu.Error) as caught:
            jex2.connection_stats()
    error = caught.value
    assert error.code == -5
    assert error.meaning == "the device lacks the asked data" == krjexfu.meaning(-5)
    assert error.function == "KrPxiControllerFinder_GetConnectionStats"
    assert str(error) == ("KrPxiControllerFinder_GetConnectionStats: "
                          "-5: the device lacks the asked data")
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.code, copy.function, str(copy)) == (
        krjexfu.Error, -5, error.function, str(error))


@pytest.mark.parametrize("finder_class, function", [
    (krjexfu.Controllers, "KrPxiControllerFinder_GetControllerList"),
    (krjexfu.UpstreamBoards, "KrPxiUpstreamJexFinder_GetUpstreamJexList"),
])
def test_a_failed_list_raises(finder_class, function):
    krjexfu.load_system(TOOL_DATA / "no-registry.json")
    with finder_class() as finder:
        with pytest.raises(krjexfu.Error) as caught:
            finder.list()
    assert (caught.value.code, caught.value.function) == (-313329, function)
    assert caught.value.meaning == "the KR-RIVAR registry key cannot be opened"


@pytest.mark.parametrize("name, code", [("missing.json", -313400), ("malformed.json", -313401),
                                        ("no-dump.json", -313401)])
def test_a_system_that_does_not_load_raises_and_keeps_the_machine(demo, name, code, capfd):
    with pytest.raises(krjexfu.Error) as caught:
        krjexfu.load_system(TOOL_DATA / name)
    assert caught.value.code == code
    assert caught.value.function == "KrVirtualSystem_Load"
    assert name in str(caught.value)
    # The library's reason travels with the exception, located as compilers locate a fault.
    place = {"missing.json": ": No such file or directory", "malformed.json": ":4:12: syntax error",
             "no-dump.json": ":5:21: "}[name]
    assert caught.value.message.startswith(str(TOOL_DATA / name) + place)
    assert caught.value.message in str(caught.value)
    assert pickle.loads(pickle.dumps(caught.value)).message == caught.value.message
    reason = capfd.readouterr().err  # the library's reason
    assert reason
    if name == "no-dump.json":  # a PCI source that holds no function: no empty machine
        assert "no-dump.json: holds no PCI function (is it `lspci -x` output?)" in reason
    with krjexfu.UpstreamBoards() as finder:
        assert [b.name for b in finder.list()] == ["Korvath PCIe-JEX-4 02/00/0"]


def test_a_discovery_warning_is_kept_and_issued():
    krjexfu.load_system(TOOL_DATA / "demo-bridge-fault.json")
    with krjexfu.Controllers() as finder:
        with pytest.warns(krjexfu.DiscoveryWarning) as caught:
            found = finder.list()
        assert found.status == 1
        assert [c.name for c in found] == ["Korvath PXI-JEX-4 04/00/0"]
        assert found[0].connection_stats() == (1523, 2)
    (record,) = caught
    warning = record.message
    assert isinstance(warning, krjexfu.StatusWarning)
    assert (warning.code, warning.function) == (1, "KrPxiControllerFinder_GetControllerList")
    assert warning.meaning == krjexfu.meaning(1)
    assert record.filename == __file__  # issued at the caller's line


def test_a_discovery_warning_can_be_made_an_error():
    krjexfu.load_system(TOOL_DATA / "demo-bridge-fault.json")
    with krjexfu.Controllers() as finder, warnings.catch_warnings():
        warnings.simplefilter("error", krjexfu.DiscoveryWarning)
        with pytest.raises(krjexfu.DiscoveryWarning):
            finder.list()


def test_a_quiet_list_issues_no_warning(demo):
    with krjexfu.Controllers() as finder, warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(finder.list()) == 2


def _answers(controllers, boards):
    return ([(c.name, c.root_bus, c.slot_path, c.vendor, c.model, c.controller_type,
              c.idsel_map, c.description_file) for c in controllers],
            [(b.name, b.root_bus, b.slot_path, b.vendor, b.model, b.serial_number)
             for b in boards])


def _everything():
    with krjexfu.Controllers() as controllers, krjexfu.UpstreamBoards() as boards:
        return _answers(controllers.list(), boards.list())


def test_long_answers_are_whole(tmp_path):
    krjexfu.load_system(write_long_system(tmp_path, controllers=20))
    controllers, boards = _everything()
    assert len(controllers) == 20 > _finders.FIRST_LIST_CAPACITY
    assert [c[0] for c in controllers] == sorted(c[0] for c in controllers)
    name, root_bus, slot_path, vendor, model, _, _, path = controllers[19]
    assert name == f"{LONG_VENDOR} {LONG_MODEL} 00/14/0"
    assert (root_bus, slot_path) == (0, "A0")
    assert len(vendor.encode()) > _finders.FIRST_TEXT_SIZE
    assert (vendor, model) == (LONG_VENDOR, LONG_MODEL)
    assert len(path) > _finders.FIRST_PATH_LENGTH
    assert path.endswith("\\Hardware Descriptions\\Controllers\\Long.ini")
    assert path.startswith("C:\\Bäse")
    assert boards[0][5] == LONG_SERIAL


@pytest.mark.parametrize("system", ["demo", "long"])
def test_every_buffer_grows_from_one(monkeypatch, tmp_path, system):
    path = DEMO_SYSTEM if system == "demo" else write_long_system(tmp_path, controllers=3)
    krjexfu.load_system(path)
    expected = _everything()
    for name in ("FIRST_LIST_CAPACITY", "FIRST_TEXT_SIZE", "FIRST_PATH_LENGTH"):
        monkeypatch.setattr(_finders, name, 1)
    assert _everything() == expected
    monkeypatch.setattr(_finders, "FIRST_LIST_CAPACITY", 0)  # the size asked with no array
    assert _everything() == expected


def test_a_later_list_makes_the_devices_stale(demo):
    with krjexfu.Controllers() as finder:
        old = finder.list()[1]
        new = finder.list()[1]
        assert new.name == old.name
        with pytest.raises(krjexfu.StaleObjectError) as caught:
            old.vendor
        assert new.vendor == "Korvath"
    assert isinstance(caught.value, krjexfu.Error)
    assert caught.value.code == -2
    assert caught.value.function == "KrPxiControllerFinder_GetControllerVendorName"


def test_a_list_through_another_finder_of_the_family_makes_them_stale(demo):
    with krjexfu.Controllers() as first, krjexfu.Controllers() as second, \
            krjexfu.UpstreamBoards() as boards:
        device = first.list()[1]
        board = boards.list()[0]
        boards.list()  # the other family's list leaves the controllers alone
        assert device.connection_stats() == (1523, 2)
        second.list()
        with pytest.raises(krjexfu.StaleObjectError):
            device.connection_stats()
        with pytest.raises(krjexfu.StaleObjectError):
            board.serial_number


def test_a_failed_list_makes_the_devices_stale(demo, monkeypatch):
    with krjexfu.Controllers() as finder:
        device = finder.list()[0]
        real = _finders._library.function

        def out_of_memory(handle, names, count, status):
            status._obj.value = -52000

        monkeypatch.setattr(_finders._library, "function", lambda name: out_of_memory if (
            name == "KrPxiControllerFinder_GetControllerList") else real(name))
        with pytest.raises(krjexfu.Error) as caught:
            finder.list()
        assert caught.value.code == -52000
        monkeypatch.undo()
        with pytest.raises(krjexfu.StaleObjectError):
            device.model


@pytest.mark.parametrize("query", [
    lambda c: c.slot_path, lambda c: c.root_bus, lambda c: c.vendor,
    lambda c: c.model, lambda c: c.controller_type, lambda c: c.idsel_map,
    lambda c: c.description_file, lambda c: c.connection_stats(),
])
def test_a_closed_finders_devices_are_stale(demo, query):
    finder = krjexfu.Controllers()
    device = finder.list()[1]
    query(device)
    finder.close()
    with pytest.raises(krjexfu.StaleObjectError) as caught:
        query(device)
    assert caught.value.code == -3
    assert device.name == "Korvath PXI-JEX-4 04/00/0"  # the name stays readable


def test_a_closed_finder_refuses_to_list_and_closes_once(demo):
    finder = krjexfu.Controllers()
    other = krjexfu.Controllers()  # the library's finder lives on through this one
    device = other.list()[0]
    finder.close()
    finder.close()
    assert not finder.is_open
    with pytest.raises(krjexfu.Error) as caught:
        finder.list()
    assert caught.value.code == -3
    assert device.vendor == "Korvath"
    other.close()
    # Every Initialize was matched by one Finalize: a new finder starts afresh.
    with krjexfu.Controllers() as again:
        assert len(again.list()) == 2


def test_version():
    assert krjexfu.version() == (0x0E00C000, 0x01000000)
    assert krjexfu.version().current == 0x0E00C000
    assert krjexfu.version().oldest_compatible == 0x01000000


@pytest.mark.parametrize("oldest, newest, code", [
    (0x0E00C000, 0x0E00C000, 0),
    (0x01000000, 0x01000000, 0),
    (0x03000000, 0xFFFFFFFF, 0),
    (0x0E00C001, 0xFFFFFFFF, -50252),
    (0, 0x00FFFFFF, -50253),
    (0x02000000, 0x01000000, -50000),
])
def test_compare_version(oldest, newest, code, capfd):
    if code == 0:
        assert krjexfu.compare_version(oldest, newest, "tester") is None
        assert capfd.readouterr().err == ""
        return
    with pytest.raises(krjexfu.Error) as caught:
        krjexfu.compare_version(oldest, newest, "tester")
    assert caught.value.code == code
    assert caught.value.function == "nKRJEX_3_0::compareVersion"
    message = capfd.readouterr().err
    assert f"status = {code}. Component 'tester' desires the range 0x{oldest:08X}" in message


def test_compare_version_without_a_component(capfd):
    with pytest.raises(krjexfu.Error):
        krjexfu.compare_version(0x0F000000)
    assert "The calling component desires the range 0x0F000000 - 0xFFFFFFFF" in \
        capfd.readouterr().err


@pytest.mark.parametrize("oldest, newest, error", [
    (-1, 5, ValueError), (0, 2**32, ValueError), ("1", 5, TypeError), (1.0, 5, TypeError),
    (True, 5, TypeError),
])
def test_compare_version_refuses_what_is_no_version(oldest, newest, error):
    with pytest.raises(error):
        krjexfu.compare_version(oldest, newest)


def test_the_library_is_the_one_named_by_the_environment():
    assert krjexfu.library_path() == os.environ["KRJEXFU_LIBRARY"]


def test_the_guides_example_runs(monkeypatch, capsys):
    guide = (SOURCE_DIR / "docs" / "python.md").read_text("utf-8")
    block = guide[guide.index("```python\n") + 10:]
    block = block[:block.index("```\n")]
    monkeypatch.chdir(SOURCE_DIR)
    exec(compile(block, "docs/python.md", "exec"), {})
    lines = capsys.readouterr().out.splitlines()
    assert lines[:4] == [
        "Korvath PXI-JEX-2 0a/00/0 E1,00 0 Korvath PXI-JEX-2 2",
        "-5 the device lacks the asked data KrPxiControllerFinder_GetConnectionStats",
        "Korvath PXI-JEX-4 04/00/0 E0,00,08,00,08 0 Korvath PXI-JEX-4 2",
        "(1523, 2)"]
    assert lines[-1] == "Korvath PCIe-JEX-4 02/00/0 01A2B3C4 E0,00,08"


def test_threads_get_answers_or_stale_objects(demo):
    import threading

    outcomes = []
    with krjexfu.Controllers() as finder:
        devices = finder.list()

        def lister():
            for _ in range(50):
                finder.list()

        def asker():
            for _ in range(200):
                try:
                    outcomes.append(devices[1].description_file)
                except krjexfu.StaleObjectError:
                    outcomes.append(None)

        threads = [threading.Thread(target=lister), threading.Thread(target=asker)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        with pytest.raises(krjexfu.StaleObjectError):
            devices[1].model
    assert len(outcomes) == 200
    assert set(outcomes) <= {DESCRIPTIONS + "PXI-JEX-4.ini", None}


def test_a_pending_driver_request_holds_no_other_thread_of_the_program():
    import threading
    import time

    # The driver of 00/09 leaves its first statistic pending for 500 ms.
    krjexfu.load_system(SOURCE_DIR / "tests" / "processlock" / "data" / "pending.json")
    with krjexfu.Controllers() as finder:
        devices = {c.slot_path: c for c in finder.list()}
        waiting, prompt = devices["48"], devices["10"]
        started = threading.Event()
        answers = {}

        def ask_the_pending_one():
            started.set()
            answers["pending"] = waiting.connection_stats()
            answers["pending done"] = time.monotonic()

        def ask_the_others():
            started.wait()
            time.sleep(0.1)  # the other thread is in the library by now
            answers["prompt"] = prompt.connection_stats()
            answers["type"] = waiting.controller_type
            answers["others done"] = time.monotonic()

        threads = [threading.Thread(target=ask_the_pending_one),
                   threading.Thread(target=ask_the_others)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert answers["type"] == prompt.controller_type
    assert answers["pending"] == (7, 9)
    assert answers["prompt"] == (17, 3)
    # The other thread's questions were answered while the request was pending, not after.
    assert answers["others done"] < answers["pending done"]


def test_a_machine_loaded_while_no_finder_is_open_is_seen_whole(tmp_path):
    krjexfu.load_system(DEMO_SYSTEM)
    with krjexfu.Controllers() as finder:
        assert len(finder.list()) == 2
    krjexfu.load_system(write_long_system(tmp_path, controllers=3))
    with krjexfu.Controllers() as finder:
        assert [c.model for c in finder.list()] == [LONG_MODEL] * 3
    krjexfu.load_system(None)
    with krjexfu.Controllers() as finder, pytest.raises(krjexfu.Error) as caught:
        finder.list()
    assert caught.value.code == -313329


# The example system's machine as a Linux host's folders: location, identifiers, subsystem, the
# bus behind a bridge, the bound driver.
LIVE_FUNCTIONS = [
    ("00:00.0", 0x8086, 0x2440, 0, 0, None, ""),
    ("00:1c.0", 0x8086, 0x2448, 0, 0, 0x02, "pcieport"),
    ("00:1c.1", 0x8086, 0x244A, 0, 0, 0x0A, "pcieport"),
    ("02:00.0", 0x10B5, 0x8114, 0x1093, 0x75A1, 0x03, "pcieport"),
    ("03:00.0", 0x1093, 0x75A2, 0x1093, 0x75A1, None, ""),
    ("03:01.0", 0x10B5, 0x8114, 0, 0, 0x04, "pcieport"),
    ("04:00.0", 0x10B5, 0x8112, 0x1093, 0x7222, 0x05, ""),
    ("05:00.0", 0x1093, 0x7121, 0x1093, 0x7222, None, "krlink"),
    ("05:01.0", 0x10B5, 0x8111, 0, 0, 0x06, ""),
    ("0a:00.0", 0x104C, 0x8231, 0x1093, 0x70A2, 0x0B, ""),
]


def write_live_host(root):
    """Folders shaped like /sys and the settings file of a Linux host: (sysfs, settings)."""
    sys_dir = root / "sys"
    devices = sys_dir / "bus" / "pci" / "devices"
    devices.mkdir(parents=True)
    for at, vendor, device, sub_vendor, sub, secondary, driver in LIVE_FUNCTIONS:
        name = "0000:" + at
        folder = sys_dir / "devices" / "pci0000:00" / name
        folder.mkdir(parents=True)
        config = bytearray(256)
        config[0:4] = vendor.to_bytes(2, "little") + device.to_bytes(2, "little")
        if secondary is None:
            config[0x2C:0x30] = sub_vendor.to_bytes(2, "little") + sub.to_bytes(2, "little")
        else:
            config[0x0E] = 1
            config[0x19] = config[0x1A] = secondary
            config[0x06] = 0x10                     # a capability list, from 0x40
            config[0x34] = 0x40
            config[0x40] = 0x0D                     # Subsystem Vendor ID
            config[0x44:0x48] = sub_vendor.to_bytes(2, "little") + sub.to_bytes(2, "little")
        (folder / "config").write_bytes(bytes(config))
        (devices / name).symlink_to(f"../../../devices/pci0000:00/{name}")
        if driver:
            (sys_dir / "bus" / "pci" / "drivers" / driver).mkdir(parents=True, exist_ok=True)
            (folder / "driver").symlink_to(f"../../../bus/pci/drivers/{driver}")
    settings = root / "krjexfu.conf"
    settings.write_text("[Descriptions]\n"
                        f"Path = {SOURCE_DIR}/examples/demo/c-drive/Korvath/KR-RIVAR/\n"
                        "[Interfaces]\n"
                        "krlink = {DFC32E22-044D-41A4-831C-A68E8740CC0B}\n")
    return sys_dir, settings


def test_the_controllers_of_the_live_machine(tmp_path, monkeypatch):
    sys_dir, settings = write_live_host(tmp_path)
    monkeypatch.setenv("KRJEXFU_SYSFS", str(sys_dir))
    monkeypatch.setenv("KRJEXFU_CONFIG", str(settings))
    with krjexfu.Controllers() as finder:
        found = finder.list()
        assert [c.name for c in found] == ["Korvath PXI-JEX-2 0a/00/0",
                                           "Korvath PXI-JEX-4 04/00/0"]
        jex4 = found[1]
        assert (jex4.root_bus, jex4.slot_path) == (0, "E0,00,08,00,08")
        # A host path the caller can open, spelled as the host's folders spell it.
        assert jex4.description_file.endswith(
            "/Korvath/KR-RIVAR/Hardware Descriptions/Controllers/PXI-JEX-4.ini")
        assert os.path.isfile(jex4.description_file)
        # No Linux driver answers the statistics requests.
        with pytest.raises(krjexfu.Error) as caught:
            jex4.connection_stats()
        assert caught.value.code == -52002
