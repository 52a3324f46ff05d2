"""The PCI Express links of found devices: trained speed and width against what both ends of
each link can do, read through the library's bridge-access entries as ``krjexfu list`` reads
them. A library without those entries (krjexfu.dll) gives no links."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from . import _library

_SPEEDS = ("2.5GT/s", "5GT/s", "8GT/s", "16GT/s", "32GT/s", "64GT/s")
_NO_FUNCTION = -313003
_ARRAY_TOO_SMALL = -313002
_SECONDARY_BUS = 3


def speed_text(code: int) -> str:
    """A link speed code (1-6) as lspci writes it; "unknown" for any other."""
    return _SPEEDS[code - 1] if 1 <= code <= 6 else "unknown"


def _named(code: int) -> bool:
    return 1 <= code <= 6


@dataclass(frozen=True)
class _LinkCodes:
    speed: int
    width: int
    capable_speed: int
    capable_width: int
    port_type: Optional[int]


@dataclass(frozen=True)
class Link:
    """A PCI Express link as it trained and as this end can train it, with the verdict.

    ``degraded`` is true when the speed or the width is below the lesser of the two ends'
    capabilities; ``other_end`` is the location ("bb:dd.f") of the other end when it could be
    read, None when the link was measured against this end alone.
    """

    speed: str
    width: int
    capable_speed: str
    capable_width: int
    degraded: bool
    other_end: Optional[str]
    other_capable_speed: Optional[str]
    other_capable_width: Optional[int]
    _text: str

    def __str__(self) -> str:
        return self._text


@dataclass
class _Function:
    at: Tuple[int, int, int]
    secondary: Optional[int]
    link: Optional[_LinkCodes]


class Hierarchy:
    """The functions of the PCI hierarchy that the bridge-access entries show, walked once."""

    def __init__(self) -> None:
        self.functions: Dict[Tuple[int, int, int], _Function] = {}
        self.parent: Dict[int, Tuple[int, int, int]] = {}  # bus -> the bridge the walk came by
        self.walked = False
        if not _library.has_function("KrBridgeAccess_GetFunctionLink"):
            return
        lib = _library.library()
        names = ("Initialize", "Finalize", "GetRootBuses", "OpenFunction", "GetBridgeProperty",
                 "GetFunctionLink")
        f = {n: getattr(lib, "KrBridgeAccess_" + n) for n in names}
        u8 = ctypes.POINTER(ctypes.c_uint8)
        u32 = ctypes.POINTER(ctypes.c_uint32)
        f["Initialize"].argtypes = []
        f["Finalize"].argtypes = []
        f["GetRootBuses"].argtypes = [u8, u32]
        f["OpenFunction"].argtypes = [u32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint8]
        f["GetBridgeProperty"].argtypes = [ctypes.c_uint32, ctypes.c_uint32, u32]
        f["GetFunctionLink"].argtypes = [ctypes.c_uint32, u8, u8, u8, u8, u8]
        for function in f.values():
            function.restype = ctypes.c_int32
        if f["Initialize"]() < 0:
            return
        try:
            buses = (ctypes.c_uint8 * 256)()
            count = ctypes.c_uint32(256)
            status = f["GetRootBuses"](buses, ctypes.byref(count))
            if status == _ARRAY_TOO_SMALL and count.value > 256:
                buses = (ctypes.c_uint8 * count.value)()
                status = f["GetRootBuses"](buses, ctypes.byref(count))
            if status < 0:
                return
            roots = sorted(set(buses[i] for i in range(min(count.value, len(buses)))))
            claimed = set(roots)
            for bus in roots:
                self._walk(f, bus, claimed)
            self.walked = True
        finally:
            f["Finalize"]()

    def _walk(self, f: Dict[str, object], bus: int, claimed: set) -> None:  # type: ignore[type-arg]
        found: List[_Function] = []
        for device in range(32):
            for function in range(8):
                handle = ctypes.c_uint32(0)
                if f["OpenFunction"](ctypes.byref(handle), bus, device, function) < 0:  # type: ignore[operator]
                    continue
                value = ctypes.c_uint32(0)
                secondary: Optional[int] = None
                if (f["GetBridgeProperty"](handle.value, _SECONDARY_BUS,  # type: ignore[operator]
                                           ctypes.byref(value)) >= 0 and value.value <= 0xFF):
                    secondary = value.value
                codes = [ctypes.c_uint8(0) for _ in range(5)]
                link: Optional[_LinkCodes] = None
                if f["GetFunctionLink"](handle.value, *[ctypes.byref(c) for c in codes]) == 1:  # type: ignore[operator]
                    port = codes[4].value
                    link = _LinkCodes(codes[0].value, codes[1].value, codes[2].value,
                                      codes[3].value, None if port == 0xFF else port)
                found.append(_Function((bus, device, function), secondary, link))
        for fn in found:
            self.functions[fn.at] = fn
        for fn in found:
            if fn.secondary is not None and fn.secondary not in claimed:
                claimed.add(fn.secondary)
                self.parent[fn.secondary] = fn.at
                self._walk(f, fn.secondary, claimed)

    def _faces_down(self, fn: _Function, depth: int = 0) -> bool:
        if fn.link is not None and fn.link.port_type is not None:
            return fn.link.port_type in (4, 6, 8)
        if fn.secondary is None:
            return False
        above = self.parent.get(fn.at[0])
        if above is None or depth > 256:
            return True
        return not self._faces_down(self.functions[above], depth + 1)

    def link_at(self, at: Tuple[int, int, int]) -> Optional[Link]:
        """The link of the function at (bus, device, function) with its verdict; None when no
        function is there or it has no PCI Express link."""
        fn = self.functions.get(at)
        if fn is None or fn.link is None:
            return None
        if self._faces_down(fn):
            other_at = (fn.secondary, 0, 0) if fn.secondary is not None else None
        else:
            other_at = self.parent.get(fn.at[0])
        other = self.functions.get(other_at) if other_at is not None else None
        other_link = other.link if other is not None else None
        own = fn.link
        capable_speed, capable_width = own.capable_speed, own.capable_width
        named = _named(own.speed) and _named(own.capable_speed)
        if other_link is not None:
            capable_speed = min(capable_speed, other_link.capable_speed)
            capable_width = min(capable_width, other_link.capable_width)
            named = named and _named(other_link.capable_speed)
        degraded = (named and own.speed < capable_speed) or own.width < capable_width
        text = (f"{speed_text(own.speed)} x{own.width} (capable "
                f"{speed_text(own.capable_speed)} x{own.capable_width}")
        if other_link is not None and (other_link.capable_speed < own.capable_speed
                                       or other_link.capable_width < own.capable_width):
            text += (f", other end {speed_text(other_link.capable_speed)} "
                     f"x{other_link.capable_width}")
        if degraded:
            text += ": degraded"
        if other_link is None:
            text += "; other end not read"
        text += ")"
        return Link(
            speed=speed_text(own.speed), width=own.width,
            capable_speed=speed_text(own.capable_speed), capable_width=own.capable_width,
            degraded=degraded,
            other_end=("%02x:%02x.%x" % other_at) if other_link is not None and other_at else None,
            other_capable_speed=speed_text(other_link.capable_speed) if other_link else None,
            other_capable_width=other_link.capable_width if other_link else None,
            _text=text)

    def end_of_slot_path(self, root_bus: int, steps: List[Tuple[int, int]]) -> Optional[Tuple[int, int, int]]:
        """The function a slot path ends at, from its root bus down through its bridges."""
        if not steps:
            return None
        bus = root_bus
        for i, (device, function) in enumerate(steps):
            fn = self.functions.get((bus, device, function))
            if fn is None:
                return None
            if i + 1 == len(steps):
                return fn.at
            if fn.secondary is None:
                return None
            bus = fn.secondary
        return None


def location_of_name(name: str) -> Optional[Tuple[int, int, int]]:
    """The top bridge's (bus, device, function) from the "%02x/%02x/%01x" that ends a name."""
    parts = name.rsplit(" ", 1)[-1].split("/")
    if [len(p) for p in parts] != [2, 2, 1]:
        return None
    try:
        return int(parts[0], 16), int(parts[1], 16), int(parts[2], 16)
    except ValueError:
        return None


def link_json(link: Optional[Link]) -> Optional[Dict[str, object]]:
    """The link as ``krjexfu list --json`` writes it."""
    if link is None:
        return None
    other = None
    if link.other_end is not None:
        other = {"at": link.other_end, "capableSpeed": link.other_capable_speed,
                 "capableWidth": link.other_capable_width}
    return {"speed": link.speed, "width": link.width, "capableSpeed": link.capable_speed,
            "capableWidth": link.capable_width, "degraded": link.degraded, "otherEnd": other}
