"""The two finder families, their lists and the devices they find."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
import warnings
from types import FrameType
from typing import (Any, Callable, ClassVar, Dict, Generic, Iterable, List, Optional, Tuple,
                    TypeVar)

from . import _library
from ._links import Hierarchy, Link, location_of_name
from ._status import DiscoveryWarning, Error, StaleObjectError, StatusWarning

__all__ = [
    "Controllers",
    "UpstreamBoards",
    "Controller",
    "UpstreamBoard",
    "Device",
    "DeviceList",
]

# First sizes of the growing buffers: entries of a list, bytes of a text, characters of a
# path. Any answer fits, as the buffers grow to the size that the library asks for.
FIRST_LIST_CAPACITY = 16
FIRST_TEXT_SIZE = 64
FIRST_PATH_LENGTH = 260
# A list grows again when the next discovery pass finds still more devices; so many passes at
# most, as the tool does.
_LIST_ATTEMPTS = 8
_TEXT_ATTEMPTS = 4

_BUFFER_TOO_SMALL = -1
_STALE_NAME = -2
_NOT_LIVE = -3

# The names of a list are valid until the next list call of the same family, whichever finder
# object makes it: both objects of a family share the library's one finder. So each family
# counts its list calls, and a device remembers the count it was listed under.
#
# The library serialises its own calls (fairly, and a driver request that it waits for holds
# none of them up), so a question about a device holds no lock of the package while it is in
# the library. The lock guards only the package's own state: a family's count and a finder's
# handle, changed by list, initialise and close, and read by a question before it asks. A
# list call holds it for the whole pass, so that the count names the pass that made the names.
# A question that meets a list or a close while in the library gets the library's answer for
# the name; -2 or -3 from it then means that the device went stale meanwhile.
_state_lock = threading.RLock()
_list_generation: Dict[str, int] = {"controller": 0, "upstream": 0}


_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _warn(warning: Warning) -> None:
    """Issues a warning at the caller's line, the first frame outside this package."""
    level = 2
    frame: Optional[FrameType] = sys._getframe(1)
    while frame is not None and os.path.dirname(
            os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_DIR:
        frame = frame.f_back
        level += 1
    warnings.warn(warning, stacklevel=level)


def _check(function: str, status: int) -> int:
    """Raises for a negative status, warns for a positive one; returns the status."""
    if status < 0:
        raise Error(status, function)
    if status > 0:
        _warn(StatusWarning(status, function))
    return status


def _decode(data: bytes) -> str:
    return data.decode("utf-8", errors="replace")


_SizedCall = Callable[[Any, ctypes.c_uint32, ctypes.c_int32], object]


def _grow_text(function: str, call: _SizedCall, element: Any,
               first_size: int) -> Tuple[Any, int]:
    """Calls a sized query with a buffer that grows to the size the library asks for.

    ``call(buffer, size, status)`` does the C call. Returns the buffer and the status.
    """
    size_wanted = max(1, first_size)
    for _ in range(_TEXT_ATTEMPTS):
        buffer = (element * size_wanted)()
        size = ctypes.c_uint32(size_wanted)
        status = ctypes.c_int32(0)
        call(buffer, size, status)
        if status.value == _BUFFER_TOO_SMALL and size.value > size_wanted:
            size_wanted = size.value
            continue
        _check(function, status.value)
        return buffer, status.value
    raise Error(_BUFFER_TOO_SMALL, function, "the size needed kept growing")


def _narrow_text(buffer: "ctypes.Array[Any]") -> str:
    raw = bytes(buffer)
    end = raw.find(b"\0")
    return _decode(raw if end < 0 else raw[:end])


def _wide_text(buffer: "ctypes.Array[Any]") -> str:
    units = list(buffer)
    try:
        units = units[: units.index(0)]
    except ValueError:
        pass
    data = b"".join(u.to_bytes(2, "little") for u in units)
    return data.decode("utf-16-le", errors="replace")


T = TypeVar("T", bound="Device")
R = TypeVar("R")


class DeviceList(List[T], Generic[T]):
    """The devices that one list call found, in the library's order (by name).

    Attributes:
        status: the status of the list call: 0, or a positive warning (see DiscoveryWarning).
    """

    def __init__(self, devices: Iterable[T] = (), status: int = 0) -> None:
        super().__init__(devices)
        self.status = status


class Device:
    """A device that a list call found: a remote controller or an upstream board.

    It is valid until the next list call of its family or until its finder closes; using it
    afterwards raises StaleObjectError.
    """

    _slot_path_function: ClassVar[str]
    _vendor_function: ClassVar[str]
    _model_function: ClassVar[str]

    def __init__(self, finder: "_Finder", key: bytes, generation: int) -> None:
        self._finder = finder
        self._key = key
        self._generation = generation
        self.name: str = _decode(key)
        """The device's name (vendor, model and the top bridge's location), as listed."""

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.name!r})"

    def _handle(self, function: str) -> int:
        """The finder's handle, for a question about this object that is still valid."""
        with _state_lock:
            return self._check_valid(function)

    def _ask(self, function: str, call: Callable[[int], R]) -> R:
        """Asks the library ``call(handle)`` about this device, holding no lock meanwhile.

        A refusal of the name or the handle that comes from a list or a close made meanwhile
        raises StaleObjectError, as the same question asked after it would.
        """
        handle = self._handle(function)
        try:
            return call(handle)
        except StaleObjectError:
            raise
        except Error as error:
            if error.code in (_STALE_NAME, _NOT_LIVE):
                with _state_lock:
                    self._check_valid(function)
            raise

    def _check_valid(self, function: str) -> int:
        """The finder's handle, after checking that this object is still valid. Lock held."""
        finder = self._finder
        if not finder.is_open:
            raise StaleObjectError(_NOT_LIVE, function, "the finder of this device is closed")
        if _list_generation[finder._family] != self._generation:
            raise StaleObjectError(
                _STALE_NAME, function, "a later list of the family replaced this device")
        assert finder._handle_value is not None
        return finder._handle_value

    def _text(self, function: str) -> str:
        def call(handle: int) -> str:
            c_function = _library.function(function)
            buffer, _ = _grow_text(
                function,
                lambda b, s, st: c_function(handle, self._key, b, ctypes.byref(s),
                                            ctypes.byref(st)),
                ctypes.c_char, FIRST_TEXT_SIZE)
            return _narrow_text(buffer)

        return self._ask(function, call)

    def _slot_path(self) -> Tuple[int, str]:
        function = self._slot_path_function

        def call(handle: int) -> Tuple[int, str]:
            c_function = _library.function(function)
            root_bus = ctypes.c_uint8(0)
            buffer, _ = _grow_text(
                function,
                lambda b, s, st: c_function(handle, self._key, ctypes.byref(root_bus), b,
                                            ctypes.byref(s), ctypes.byref(st)),
                ctypes.c_char, FIRST_TEXT_SIZE)
            return root_bus.value, _narrow_text(buffer)

        return self._ask(function, call)

    @property
    def slot_path(self) -> str:
        """The slot path: "%02X" steps (device * 8 + function) joined by ",", e.g. "E0,00,08".

        The root bus is not part of it (see root_bus).
        """
        return self._slot_path()[1]

    @property
    def root_bus(self) -> int:
        """The PCI bus number at which the slot path starts."""
        return self._slot_path()[0]

    @property
    def vendor(self) -> str:
        """The vendor name of the device's description."""
        return self._text(self._vendor_function)

    @property
    def model(self) -> str:
        """The model name of the device's description."""
        return self._text(self._model_function)

    @property
    def link(self) -> Optional[Link]:
        """The PCI Express link at the device's top bridge, as the machine shows it now: trained
        speed and width, capability and whether it is degraded; None when the top bridge has no
        such link (or the library cannot tell links, as krjexfu.dll)."""
        at = location_of_name(self.name)
        return Hierarchy().link_at(at) if at is not None else None


class Controller(Device):
    """A remote PXI controller that Controllers.list found."""

    _slot_path_function = "KrPxiControllerFinder_GetControllerSlotPath"
    _vendor_function = "KrPxiControllerFinder_GetControllerVendorName"
    _model_function = "KrPxiControllerFinder_GetControllerModelName"

    @property
    def controller_type(self) -> int:
        """The controller type: 1, 2, or 0 for another value."""
        function = "KrPxiControllerFinder_GetControllerType"

        def call(handle: int) -> int:
            value = ctypes.c_uint32(0)
            status = ctypes.c_int32(0)
            _library.function(function)(handle, self._key, ctypes.byref(value),
                                        ctypes.byref(status))
            _check(function, status.value)
            return value.value

        return self._ask(function, call)

    @property
    def idsel_map(self) -> bytes:
        """The IDSEL map, 32 bytes."""
        function = "KrPxiControllerFinder_GetControllerIDSELMap"

        def call(handle: int) -> bytes:
            map_ = (ctypes.c_uint8 * _library.IDSEL_MAP_SIZE)()
            status = ctypes.c_int32(0)
            _library.function(function)(handle, self._key, map_, ctypes.byref(status))
            _check(function, status.value)
            return bytes(map_)

        return self._ask(function, call)

    @property
    def description_file(self) -> str:
        """The path of the hardware description (INI) file that describes the controller."""
        function = "KrPxiControllerFinder_GetControllerIniFile"

        def call(handle: int) -> str:
            c_function = _library.function(function)
            buffer, _ = _grow_text(
                function,
                lambda b, s, st: c_function(handle, self._key, b, ctypes.byref(s),
                                            ctypes.byref(st)),
                ctypes.c_uint16, FIRST_PATH_LENGTH)
            return _wide_text(buffer)

        return self._ask(function, call)

    def connection_stats(self) -> Tuple[int, int]:
        """The two statistics of the controller's link, as its link board driver reports them.

        Only fourth-generation link controllers keep them; for others this raises Error with
        code -5.
        """
        function = "KrPxiControllerFinder_GetConnectionStats"

        def call(handle: int) -> Tuple[int, int]:
            # The library may wait up to a second for the driver here: no other thread of the
            # program waits for that behind a lock of the package.
            first = ctypes.c_uint32(0)
            second = ctypes.c_uint32(0)
            status = ctypes.c_int32(0)
            _library.function(function)(handle, self._key, ctypes.byref(first),
                                        ctypes.byref(second), ctypes.byref(status))
            _check(function, status.value)
            return first.value, second.value

        return self._ask(function, call)


class UpstreamBoard(Device):
    """An upstream Jex board that UpstreamBoards.list found."""

    _slot_path_function = "KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath"
    _vendor_function = "KrPxiUpstreamJexFinder_GetUpstreamJexVendorName"
    _model_function = "KrPxiUpstreamJexFinder_GetUpstreamJexModelName"

    @property
    def serial_number(self) -> str:
        """The board's serial number, as its driver publishes it."""
        return self._text("KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber")

    @property
    def cable_link(self) -> Optional[Link]:
        """The PCI Express link at the board's external bridge (the end of its slot path, where
        the cable leaves), as ``link`` tells it; None when it has none."""
        root_bus, text = self._slot_path()
        steps = []
        for part in text.split(",") if text else []:
            value = int(part, 16)
            steps.append((value >> 3, value & 7))
        hierarchy = Hierarchy()
        at = hierarchy.end_of_slot_path(root_bus, steps)
        return hierarchy.link_at(at) if at is not None else None


class _Finder:
    _family: ClassVar[str]
    _prefix: ClassVar[str]
    _list_function: ClassVar[str]
    _device_class: ClassVar[type]

    def __init__(self) -> None:
        self._handle_value: Optional[int] = None
        function = self._prefix + "_Initialize"
        with _state_lock:
            handle = ctypes.c_void_p(None)
            status = ctypes.c_int32(0)
            _library.function(function)(ctypes.byref(handle), ctypes.byref(status))
            _check(function, status.value)
            self._handle_value = handle.value

    @property
    def is_open(self) -> bool:
        """True from the construction until close."""
        return self._handle_value is not None

    def close(self) -> None:
        """Releases the finder (the library's Finalize); its devices become stale.

        Closing twice does nothing.
        """
        with _state_lock:
            if self._handle_value is None:
                return
            self._handle_value = None
            _library.function(self._prefix + "_Finalize")()

    def __enter__(self: "F") -> "F":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def _list(self) -> DeviceList[Any]:
        function = self._list_function
        with _state_lock:
            if self._handle_value is None:
                raise Error(_NOT_LIVE, function, "the finder is closed")
            c_function = _library.function(function)
            capacity = max(0, FIRST_LIST_CAPACITY)
            for _ in range(_LIST_ATTEMPTS):
                entries = (ctypes.c_char * (_library.NAME_SIZE * capacity))()
                count = ctypes.c_uint32(capacity)
                status = ctypes.c_int32(0)
                # Every call is a discovery pass that ends the names of the one before.
                _list_generation[self._family] += 1
                c_function(self._handle_value, entries if capacity else None,
                           ctypes.byref(count), ctypes.byref(status))
                if status.value == _BUFFER_TOO_SMALL and count.value > capacity:
                    capacity = count.value
                    continue
                if status.value < 0:
                    raise Error(status.value, function)
                generation = _list_generation[self._family]
                raw = bytes(entries)
                devices = []
                for i in range(min(count.value, capacity)):
                    entry = raw[i * _library.NAME_SIZE:(i + 1) * _library.NAME_SIZE]
                    end = entry.find(b"\0")
                    key = entry if end < 0 else entry[:end]
                    devices.append(self._device_class(self, key, generation))
                if status.value > 0:
                    _warn(DiscoveryWarning(status.value, function))
                return DeviceList(devices, status.value)
            raise Error(_BUFFER_TOO_SMALL, function, "the number of devices kept growing")


F = TypeVar("F", bound=_Finder)


class Controllers(_Finder):
    """The finder of remote PXI controllers.

    Construction initialises the family (KrPxiControllerFinder_Initialize), close() or the end
    of a ``with`` block finalises it. Raises Error when the library cannot initialise.
    """

    _family = "controller"
    _prefix = "KrPxiControllerFinder"
    _list_function = "KrPxiControllerFinder_GetControllerList"
    _device_class = Controller

    def list(self) -> DeviceList[Controller]:
        """Runs a discovery pass and returns the controllers found.

        The devices of the family's previous list become stale. A warning of the pass is kept
        in the result's ``status`` and issued as DiscoveryWarning; an error raises Error.
        """
        return self._list()


class UpstreamBoards(_Finder):
    """The finder of upstream Jex boards.

    Construction initialises the family (KrPxiUpstreamJexFinder_Initialize), close() or the end
    of a ``with`` block finalises it. Raises Error when the library cannot initialise.
    """

    _family = "upstream"
    _prefix = "KrPxiUpstreamJexFinder"
    _list_function = "KrPxiUpstreamJexFinder_GetUpstreamJexList"
    _device_class = UpstreamBoard

    def list(self) -> DeviceList[UpstreamBoard]:
        """Runs a discovery pass and returns the upstream boards found.

        The devices of the family's previous list become stale. A warning of the pass is kept
        in the result's ``status`` and issued as DiscoveryWarning; an error raises Error.
        """
        return self._list()
