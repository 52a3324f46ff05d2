"""``python -m krjexfu list``: a small mirror of ``krjexfu list`` through the package.

It prints the same text and the same JSON document as the tool, from the package's own calls.
Exit status: 0 success, 1 the library reported an error, 2 bad usage.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, TextIO, Tuple, TypeVar

from . import _library
from ._links import Hierarchy, Link, link_json, location_of_name
from ._finders import Controller, Controllers, DeviceList, UpstreamBoard, UpstreamBoards
from ._status import Error, StatusWarning, describe, meaning

EXIT_SUCCESS = 0
EXIT_LIBRARY_ERROR = 1
EXIT_USAGE = 2

V = TypeVar("V")


@dataclass
class Answer:
    """What one query gave: its status, and its value unless it failed."""

    status: int = 0
    value: Any = None


@dataclass
class DeviceFacts:
    name: str
    answers: Dict[str, Answer] = field(default_factory=dict)
    link: Optional[Link] = None
    external_bridge: Optional[str] = None  # upstream boards: where the slot path ends
    cable_link: Optional[Link] = None


@dataclass
class FamilyFacts:
    initialize_status: int = 0
    list_status: int = 0
    devices: List[DeviceFacts] = field(default_factory=list)

    def failed(self) -> bool:
        return self.initialize_status < 0 or self.list_status < 0

    def status(self) -> int:
        return self.initialize_status if self.initialize_status < 0 else self.list_status


def _ask(query: Callable[[], V]) -> Tuple[int, Optional[V]]:
    """Runs one query of the package; returns its status and value (None when it failed)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = query()
        except Error as error:
            return error.code, None
    status = 0
    for warning in caught:
        if isinstance(warning.message, StatusWarning):
            status = warning.message.code
    return status, value


def _answer(query: Callable[[], V]) -> Answer:
    status, value = _ask(query)
    return Answer(status, value)


def _controller_facts(c: Controller) -> DeviceFacts:
    facts = DeviceFacts(c.name)
    a = facts.answers
    slot = _answer(lambda: (c.root_bus, c.slot_path))
    a["slotPath"] = slot
    a["vendor"] = _answer(lambda: c.vendor)
    a["model"] = _answer(lambda: c.model)
    a["controllerType"] = _answer(lambda: c.controller_type)
    a["idselMap"] = _answer(lambda: c.idsel_map)
    a["descriptionFile"] = _answer(lambda: c.description_file)
    a["linkStatistics"] = _answer(c.connection_stats)
    return facts


def _board_facts(b: UpstreamBoard) -> DeviceFacts:
    facts = DeviceFacts(b.name)
    a = facts.answers
    a["slotPath"] = _answer(lambda: (b.root_bus, b.slot_path))
    a["vendor"] = _answer(lambda: b.vendor)
    a["model"] = _answer(lambda: b.model)
    a["serialNumber"] = _answer(lambda: b.serial_number)
    return facts


def _collect_family(finder: Any, family: FamilyFacts, collect: Callable[[Any], DeviceFacts]) -> None:
    status, devices = _ask(finder.list)
    family.list_status = status
    if devices is not None:
        family.devices = [collect(d) for d in devices]


def collect() -> Tuple[FamilyFacts, FamilyFacts]:
    """Asks the library, through the package, everything it answers about both families."""
    controllers = FamilyFacts()
    boards = FamilyFacts()
    controller_finder: Optional[Controllers] = None
    try:
        controller_finder = Controllers()
    except Error as error:
        controllers.initialize_status = error.code
    try:
        if controller_finder is not None:
            _collect_family(controller_finder, controllers, _controller_facts)
        try:
            board_finder = UpstreamBoards()
        except Error as error:
            boards.initialize_status = error.code
        else:
            with board_finder:
                _collect_family(board_finder, boards, _board_facts)
    finally:
        if controller_finder is not None:
            controller_finder.close()
    _add_links(controllers, boards)
    return controllers, boards


def _add_links(controllers: FamilyFacts, boards: FamilyFacts) -> None:
    """The links of the found devices, from one walk of the hierarchy the library sees."""
    if not controllers.devices and not boards.devices:
        return
    hierarchy = Hierarchy()
    if not hierarchy.walked:
        return
    for family in (controllers, boards):
        for d in family.devices:
            at = location_of_name(d.name)
            if at is not None:
                d.link = hierarchy.link_at(at)
            slot = d.answers["slotPath"].value
            if family is boards and slot is not None:
                end = hierarchy.end_of_slot_path(slot[0], _slot_steps(slot[1]) or [])
                if end is not None:
                    d.external_bridge = "%02x:%02x.%x" % end
                    d.cable_link = hierarchy.link_at(end)


# ---- Text -------------------------------------------------------------------------------------


def _slot_steps(text: str) -> Optional[List[Tuple[int, int]]]:
    """The steps of a slot path text as (device, function); None when it is malformed."""
    if text == "":
        return []
    steps = []
    for part in text.split(","):
        if len(part) != 2 or any(ch not in "0123456789abcdefABCDEF" for ch in part):
            return None
        value = int(part, 16)
        steps.append((value >> 3, value & 7))
    return steps


def _shown(text: str) -> str:
    """``text`` with its control characters escaped, as the tool shows them on a terminal: C0
    and DEL as \\x1b, C1 as \\u009b, a byte that is not UTF-8 (kept as a surrogate) as \\x9b
    when it is 0x80 to 0x9F and as it is otherwise."""
    out = []
    for ch in text:
        code = ord(ch)
        if code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code <= 0x9F:
            out.append(f"\\u{code:04x}")
        elif 0xDC80 <= code <= 0xDC9F:
            out.append(f"\\x{code - 0xDC00:02x}")
        else:
            out.append(ch)
    return "".join(out)


def _slot_path_text(value: Tuple[int, str]) -> str:
    root_bus, text = value
    out = f"bus {root_bus:02x}"
    steps = _slot_steps(text)
    if steps:
        out += ", " + " / ".join(f"{d:02x}.{f}" for d, f in steps)
    return out + " (" + (_shown(text) if text else "empty") + ")"


def _top_bridge(name: str) -> Optional[str]:
    """The top bridge as BB:DD.F, from the location that ends the name ("04/00/0")."""
    parts = name.rsplit(" ", 1)[-1].split("/")
    hexdigits = "0123456789abcdefABCDEF"
    if ([len(p) for p in parts] != [2, 2, 1]
            or any(ch not in hexdigits for p in parts for ch in p)):
        return None
    return f"{parts[0]}:{parts[1]}.{parts[2]}"


def _idsel_text(value: bytes) -> str:
    if value and all(b == value[0] for b in value):
        return f"all {len(value)} bytes 0x{value[0]:02x}"
    return value.hex()


def _print_line(out: TextIO, label: str, answer: Answer, form: Callable[[Any], str]) -> None:
    out.write(f"    {label:<17} ")
    if answer.value is not None:
        out.write(form(answer.value))
        if answer.status != 0:
            out.write(f"  [{describe(answer.status)}]")
    else:
        out.write(f"({describe(answer.status)})")
    out.write("\n")


def _print_family(out: TextIO, title: str, family: FamilyFacts, controllers: bool) -> None:
    out.write(f"{title}: ")
    if family.initialize_status < 0:
        out.write(f"cannot initialise ({describe(family.initialize_status)})\n")
        return
    if family.list_status < 0:
        out.write(f"list failed ({describe(family.list_status)})\n")
        return
    out.write(f"{len(family.devices)} found")
    if family.list_status != 0:
        out.write(f"  [{describe(family.list_status)}]")
    out.write("\n")
    for d in family.devices:
        a = d.answers
        out.write(f"  {_shown(d.name)}\n")
        top_bridge = _top_bridge(d.name)
        if top_bridge is not None:
            out.write(f"    {'top bridge':<17} {top_bridge}\n")
        if d.link is not None:
            out.write(f"    {'link':<17} {d.link}\n")
        _print_line(out, "slot path", a["slotPath"], _slot_path_text)
        _print_line(out, "vendor", a["vendor"], _shown)
        _print_line(out, "model", a["model"], _shown)
        if controllers:
            _print_line(out, "controller type", a["controllerType"], str)
            _print_line(out, "IDSEL map", a["idselMap"], _idsel_text)
            _print_line(out, "description file", a["descriptionFile"], _shown)
            _print_line(out, "link statistics", a["linkStatistics"], lambda s: f"{s[0]}, {s[1]}")
        else:
            _print_line(out, "serial number", a["serialNumber"], _shown)
            if d.external_bridge is not None:
                out.write(f"    {'external bridge':<17} {d.external_bridge}\n")
            if d.cable_link is not None:
                out.write(f"    {'cable link':<17} {d.cable_link}\n")


def print_text(out: TextIO, system: str, controllers: FamilyFacts, boards: FamilyFacts) -> None:
    out.write(f"System: {_shown(system)}\n\n")
    _print_family(out, "Remote controllers", controllers, True)
    out.write("\n")
    _print_family(out, "Upstream boards", boards, False)


# ---- JSON -------------------------------------------------------------------------------------


def _status_json(code: int) -> Dict[str, Any]:
    return {"code": code, "meaning": meaning(code)}


_JSON_FORMS: Dict[str, Callable[[Any], Any]] = {
    "slotPath": lambda v: {"rootBus": v[0],
                           "steps": [f"{d:02x}.{f}" for d, f in (_slot_steps(v[1]) or [])],
                           "text": v[1]},
    "idselMap": lambda v: v.hex(),
    "linkStatistics": lambda v: {"first": v[0], "second": v[1]},
}


def _family_json(family: FamilyFacts) -> Dict[str, Any]:
    devices = []
    for d in family.devices:
        device: Dict[str, Any] = {"name": d.name, "topBridge": _top_bridge(d.name),
                                  "link": link_json(d.link)}
        statuses: Dict[str, Any] = {}
        for key, answer in d.answers.items():
            if answer.value is None:
                device[key] = None
            else:
                device[key] = _JSON_FORMS.get(key, lambda v: v)(answer.value)
            if answer.status != 0:
                statuses[key] = _status_json(answer.status)
        if "serialNumber" in d.answers:
            device["externalBridge"] = d.external_bridge
            device["cableLink"] = link_json(d.cable_link)
        device["statuses"] = statuses
        devices.append(device)
    return {
        "status": _status_json(family.status()),
        "initializeStatus": _status_json(family.initialize_status),
        "devices": devices,
    }


def to_json(system: str, controllers: FamilyFacts, boards: FamilyFacts) -> Dict[str, Any]:
    return {
        "system": system,
        "controllers": _family_json(controllers),
        "upstreamBoards": _family_json(boards),
    }


# ---- Command line -----------------------------------------------------------------------------


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m krjexfu",
        description="Finds the remote PXI controllers and upstream Jex boards of a PXI system "
        "through the krjexfu library, as the krjexfu tool does.",
        epilog="Exit status: 0 success, 1 the library reported an error, 2 bad usage.",
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    listing = commands.add_parser(
        "list",
        help="list the remote controllers and upstream boards found",
        description="List the remote controllers and upstream boards found, with everything "
        "the library's interface answers about each.",
    )
    listing.add_argument(
        "--system", metavar="FILE",
        help="virtual system file to load; without it KRJEXFU_SYSTEM or the machine as it is")
    listing.add_argument("--json", action="store_true", help="print one JSON document")
    return parser


# The status of a machine as it is that cannot be read (its settings file or PCI folder).
LIVE_MACHINE_INVALID = -313402


def _load_failed(system: str, code: int, message: str, as_json: bool, out: TextIO, err: TextIO,
                 what: str) -> int:
    """The one answer to a machine that cannot be had: the tool's document and message."""
    if as_json:
        document = {"system": system, "status": {"code": code, "meaning": meaning(code)},
                    "message": message}
        out.write(json.dumps(document, indent=2, ensure_ascii=False) + "\n")
    # The library has written its reason to standard error already.
    err.write(f"krjexfu: {what} ({describe(code)})\n")
    return EXIT_LIBRARY_ERROR


def run_list(system_file: Optional[str], as_json: bool, out: TextIO, err: TextIO) -> int:
    from . import _load_message, load_system

    # A file that KRJEXFU_SYSTEM names is loaded as --system is, so that a broken one fails
    # the same way.
    named = system_file or os.environ.get("KRJEXFU_SYSTEM")
    if system_file:
        system = system_file
    elif named:
        system = named + " (from KRJEXFU_SYSTEM)"
    else:
        system = "the machine as it is"
    if named:
        try:
            load_system(named)
        except Error as error:
            return _load_failed(system, error.code, error.message or "", as_json, out, err,
                                f"cannot load the virtual system {_shown(system)}")
    else:
        # The machine as it is is read at the library's first service; a broken settings file
        # or an unreadable PCI folder leaves it empty and keeps the reason as the load message.
        message = None
        if _library.has_function("KrVirtualSystem_GetLoadMessage"):
            try:
                with Controllers():
                    pass
            except Error:
                pass  # the load message tells whether the machine could be read
            message = _load_message()
        if message:
            return _load_failed(system, LIVE_MACHINE_INVALID, message, as_json, out, err,
                                f"cannot read {system}")

    controllers, boards = collect()
    if as_json:
        text = json.dumps(to_json(system, controllers, boards), indent=2, ensure_ascii=False)
        if any("\udc80" <= ch <= "\udcff" for ch in text):
            # A file name that is not UTF-8 (its bytes kept as surrogates): JSON is UTF-8, so
            # write its bad bytes as U+FFFD and say so, as the tool does.
            text = text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
            err.write("krjexfu: warning: some text is not valid UTF-8; its invalid bytes are "
                      "written as U+FFFD\n")
        out.write(text + "\n")
    else:
        print_text(out, system, controllers, boards)
    return EXIT_LIBRARY_ERROR if controllers.failed() or boards.failed() else EXIT_SUCCESS


def _flush(out: TextIO, err: TextIO, status: int) -> int:
    """Flushes the output; a write error ends with 1, as for the tool."""
    try:
        out.flush()
    except OSError as error:
        reason = f": {error.strerror}" if error.strerror else ""
        err.write(f"krjexfu: write error{reason}\n")
        return EXIT_LIBRARY_ERROR
    return status


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    arguments = _parser().parse_args(argv)
    # The bytes that the tool writes, whatever the locale: UTF-8, and a file name that is not
    # UTF-8 as it is.
    for stream in (sys.stdout, sys.stderr):
        reconfigure = getattr(stream, "reconfigure", None)
        if reconfigure is not None:
            reconfigure(encoding="utf-8", errors="surrogateescape")
    try:
        _library.library()
    except (_library.LibraryNotFoundError, NotImplementedError) as error:
        sys.stderr.write(f"krjexfu: {error}\n")
        return EXIT_LIBRARY_ERROR
    try:
        status = run_list(arguments.system, arguments.json, sys.stdout, sys.stderr)
    except NotImplementedError as error:
        sys.stderr.write(f"krjexfu: {error}\n")
        return EXIT_LIBRARY_ERROR
    except OSError as error:
        if isinstance(error, BrokenPipeError):
            raise
        reason = f": {error.strerror}" if error.strerror else ""
        sys.stderr.write(f"krjexfu: write error{reason}\n")
        return EXIT_LIBRARY_ERROR
    return _flush(sys.stdout, sys.stderr, status)
