"""krjexfu: finds the remote PXI controllers and upstream Jex boards of cabled PXI links.

A client of the krjexfu shared library through its exported C interface (ctypes; no compiler
needed)::

    import krjexfu
    krjexfu.load_system("examples/demo/system.json")   # Linux: the virtual machine to use
    with krjexfu.Controllers() as finder:
        for c in finder.list():
            print(c.name, c.slot_path, c.root_bus, c.vendor, c.model, c.controller_type)
    with krjexfu.UpstreamBoards() as finder:
        for b in finder.list():
            print(b.name, b.serial_number, b.slot_path)

A negative status of the library raises Error (with ``code``, ``meaning`` and ``function``); a
positive one is issued as a StatusWarning (DiscoveryWarning for a list) and kept on a list's
``status``. The library is found through the environment variable KRJEXFU_LIBRARY, then next to
the package, then the system's loader.
"""

from __future__ import annotations

import ctypes
import os
from typing import NamedTuple, Optional, Union

from . import _library
from ._finders import (
    Controller,
    Controllers,
    Device,
    DeviceList,
    UpstreamBoard,
    UpstreamBoards,
)
from ._library import LibraryNotFoundError, library_path
from ._links import Link
from ._status import (
    DiscoveryWarning,
    Error,
    StaleObjectError,
    StatusWarning,
    describe,
    meaning,
    status_codes,
)

__version__ = "3.0.0"

__all__ = [
    "Controller",
    "Controllers",
    "Device",
    "DeviceList",
    "DiscoveryWarning",
    "Error",
    "LibraryNotFoundError",
    "Link",
    "StaleObjectError",
    "StatusWarning",
    "UpstreamBoard",
    "UpstreamBoards",
    "Version",
    "compare_version",
    "describe",
    "library_path",
    "load_system",
    "meaning",
    "status_codes",
    "version",
]

_LOAD_FUNCTION = "KrVirtualSystem_Load"
_MESSAGE_FUNCTION = "KrVirtualSystem_GetLoadMessage"
_COMPARE_FUNCTION = "nKRJEX_3_0::compareVersion"
_UINT32_MAX = 0xFFFFFFFF


def load_system(path: Union[str, "os.PathLike[str]", None]) -> None:
    """Makes the virtual system file at ``path`` the machine that the library sees (Linux).

    ``None`` installs the empty machine. Load it while no finder is open: the library learns
    the new machine whole (its description files too) at the next Initialize.

    Raises:
        Error: -313400 when the file cannot be read, -313401 when it breaks the format; its
            ``message`` is the library's reason, located as compilers locate a fault
            ("FILE:LINE:COLUMN: reason", or "FILE: reason" with the system's reason when the
            file cannot be read). The library also writes the reason to standard error.
        NotImplementedError: when the library has no virtual system (the Windows build).
    """
    if not _library.has_function(_LOAD_FUNCTION):
        raise NotImplementedError("this build of the krjexfu library has no virtual system")
    encoded = None if path is None else os.fsencode(path)
    status = ctypes.c_int32(0)
    _library.function(_LOAD_FUNCTION)(encoded, ctypes.byref(status))
    if status.value < 0:
        raise Error(status.value, _LOAD_FUNCTION, None if path is None else os.fsdecode(path),
                    _load_message())


def _load_message() -> Optional[str]:
    """The library's message about this thread's last load, or None when it has none."""
    if not _library.has_function(_MESSAGE_FUNCTION):
        return None
    size = 1024
    while True:
        buffer = ctypes.create_string_buffer(size)
        status = ctypes.c_int32(0)
        _library.function(_MESSAGE_FUNCTION)(buffer, size, ctypes.byref(status))
        if status.value == -1 and size < (1 << 24):
            size *= 4  # the message did not fit
            continue
        text = buffer.value.decode("utf-8", errors="replace")
        return text or None


class Version(NamedTuple):
    """The interface versions of the loaded library, as unsigned 32-bit values."""

    current: int
    """The interface version that the library implements (0x0E00C000)."""
    oldest_compatible: int
    """The oldest interface version that the library still serves (0x01000000)."""

    def __str__(self) -> str:
        return f"0x{self.current:08X} (serves 0x{self.oldest_compatible:08X} and later)"


def version() -> Version:
    """The interface version of the loaded library and the oldest it still serves."""
    status = ctypes.c_int32(0)
    current = _library.function(_library._GET_CURRENT_VERSION)(ctypes.byref(status))
    oldest = _library.function(_library._GET_OLDEST_COMPATIBLE_VERSION)(ctypes.byref(status))
    return Version(int(current), int(oldest))


def _check_version_value(value: int, what: str) -> ctypes.c_uint32:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not 0 <= value <= _UINT32_MAX:
        raise ValueError(f"{what} must lie in 0 .. 0xFFFFFFFF, not {value:#x}")
    return ctypes.c_uint32(value)


def compare_version(oldest: int, newest: int = _UINT32_MAX,
                    component: Optional[str] = None) -> None:
    """Checks that the loaded library serves some version of the range [oldest, newest].

    ``component`` names the caller in the library's message.

    Raises:
        Error: with the library's verdict: -50000 when newest is below oldest, -50253 when the
            range lies below every version the library serves, -50252 when it needs a newer
            library. The library also writes one message to standard error.
        TypeError, ValueError: when a version is not an unsigned 32-bit int.
    """
    oldest_value = _check_version_value(oldest, "oldest")
    newest_value = _check_version_value(newest, "newest")
    name = None if component is None else component.encode("utf-8")
    status = ctypes.c_int32(0)
    _library.function(_library._COMPARE_VERSION)(
        ctypes.byref(newest_value), ctypes.byref(oldest_value), ctypes.byref(status), name)
    if status.value < 0:
        raise Error(status.value, _COMPARE_FUNCTION)
