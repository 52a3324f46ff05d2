"""Finding and loading the krjexfu shared library, and the prototypes of its functions."""

from __future__ import annotations

import ctypes
import importlib
import os
import sys
import threading
from pathlib import Path
from typing import List, Optional

__all__ = ["library", "library_path", "LibraryNotFoundError", "NAME_SIZE", "IDSEL_MAP_SIZE"]

# Sizes of the interface (krjexfu/krjexfu.h).
NAME_SIZE = 256
IDSEL_MAP_SIZE = 32

_ENVIRONMENT_VARIABLE = "KRJEXFU_LIBRARY"
if sys.platform == "win32":
    _FILE_NAME = "krjexfu.dll"
else:
    _FILE_NAME = "libkrjexfu.so.3"

# The version functions are C++ functions; the library exports them under these names.
_GET_CURRENT_VERSION = "_ZN10nKRJEX_3_017getCurrentVersionERi"
_GET_OLDEST_COMPATIBLE_VERSION = "_ZN10nKRJEX_3_026getOldestCompatibleVersionERi"
_COMPARE_VERSION = "_ZN10nKRJEX_3_014compareVersionERK10tSSVersionS2_RiPKc"


class LibraryNotFoundError(OSError):
    """The krjexfu shared library could not be found or loaded."""


_Handle = ctypes.c_void_p
_Status = ctypes.POINTER(ctypes.c_int32)
_U32 = ctypes.POINTER(ctypes.c_uint32)
_U8 = ctypes.POINTER(ctypes.c_uint8)
_Names = ctypes.c_void_p  # char names[][NAME_SIZE]
_Text = ctypes.c_void_p  # char* or KrJexWChar*

_PROTOTYPES = {
    "KrPxiControllerFinder_Initialize": [ctypes.POINTER(_Handle), _Status],
    "KrPxiControllerFinder_Finalize": [],
    "KrPxiControllerFinder_GetControllerList": [_Handle, _Names, _U32, _Status],
    "KrPxiControllerFinder_GetControllerSlotPath": [
        _Handle, ctypes.c_char_p, _U8, _Text, _U32, _Status],
    "KrPxiControllerFinder_GetControllerVendorName": [
        _Handle, ctypes.c_char_p, _Text, _U32, _Status],
    "KrPxiControllerFinder_GetControllerModelName": [
        _Handle, ctypes.c_char_p, _Text, _U32, _Status],
    "KrPxiControllerFinder_GetControllerType": [_Handle, ctypes.c_char_p, _U32, _Status],
    "KrPxiControllerFinder_GetControllerIDSELMap": [_Handle, ctypes.c_char_p, _U8, _Status],
    "KrPxiControllerFinder_GetControllerIniFile": [
        _Handle, ctypes.c_char_p, _Text, _U32, _Status],
    "KrPxiControllerFinder_GetConnectionStats": [
        _Handle, ctypes.c_char_p, _U32, _U32, _Status],
    "KrPxiUpstreamJexFinder_Initialize": [ctypes.POINTER(_Handle), _Status],
    "KrPxiUpstreamJexFinder_Finalize": [],
    "KrPxiUpstreamJexFinder_GetUpstreamJexList": [_Handle, _Names, _U32, _Status],
    "KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber": [
        _Handle, ctypes.c_char_p, _Text, _U32, _Status],
    "KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath": [
        _Handle, ctypes.c_char_p, _U8, _Text, _U32, _Status],
    "KrPxiUpstreamJexFinder_GetUpstreamJexVendorName": [
        _Handle, ctypes.c_char_p, _Text, _U32, _Status],
    "KrPxiUpstreamJexFinder_GetUpstreamJexModelName": [
        _Handle, ctypes.c_char_p, _Text, _U32, _Status],
}

# Only the Linux build has a virtual system.
_OPTIONAL_PROTOTYPES = {
    "KrVirtualSystem_Load": [ctypes.c_char_p, _Status],
    "KrVirtualSystem_GetLoadMessage": [ctypes.c_void_p, ctypes.c_uint32, _Status],
}

_load_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None


def _candidates() -> List[str]:
    """Where the library is looked for, in order, when KRJEXFU_LIBRARY is not set."""
    here = Path(__file__).resolve().parent
    places = [here / _FILE_NAME]
    try:
        # Written by `cmake --install` beside the package.
        installed = importlib.import_module("._installed", __package__)
    except ImportError:
        installed = None
    if installed is not None:
        places.append((here / installed.LIBRARY_DIR).resolve() / _FILE_NAME)
    return [str(p) for p in places if p.is_file()]


# Folders added to the DLL search path (Windows); kept, as dropping one removes the folder.
_dll_directories: List[object] = []


def _open(path: str) -> ctypes.CDLL:
    if sys.platform == "win32" and os.path.dirname(path):
        # The library imports the bridge-access library that lies beside it.
        folder = str(Path(path).resolve().parent)
        _dll_directories.append(os.add_dll_directory(folder))
    return ctypes.CDLL(path)


def _declare(lib: ctypes.CDLL) -> None:
    for name, argtypes in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = None
    for name, argtypes in _OPTIONAL_PROTOTYPES.items():
        function = getattr(lib, name, None)
        if function is not None:
            function.argtypes = argtypes
            function.restype = None
    # tSSVersion is one unsigned 32-bit value, returned in a register; references are pointers.
    for name in (_GET_CURRENT_VERSION, _GET_OLDEST_COMPATIBLE_VERSION):
        function = getattr(lib, name)
        function.argtypes = [_Status]
        function.restype = ctypes.c_uint32
    function = getattr(lib, _COMPARE_VERSION)
    function.argtypes = [_U32, _U32, _Status, ctypes.c_char_p]
    function.restype = None


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use.

    Looked for, in order: the file that the environment variable ``KRJEXFU_LIBRARY`` names;
    the library next to the package (as ``cmake --install`` places them); the system's loader
    (``libkrjexfu.so.3``, or ``krjexfu.dll`` on Windows).

    Raises:
        LibraryNotFoundError: when none of them loads, or KRJEXFU_LIBRARY names a file that
            does not load.
    """
    global _library, _library_path
    with _load_lock:
        if _library is not None:
            return _library
        tried: List[str] = []
        named = os.environ.get(_ENVIRONMENT_VARIABLE)
        if named:
            places = [named]
        else:
            places = _candidates() + [_FILE_NAME]
        lib = None
        for place in places:
            try:
                lib = _open(place)
            except OSError as error:
                tried.append(f"{place}: {error}")
                continue
            try:
                _declare(lib)
            except AttributeError as error:
                tried.append(f"{place}: not the krjexfu library ({error})")
                lib = None
                continue
            _library_path = place
            break
        if lib is None:
            where = f" (from {_ENVIRONMENT_VARIABLE})" if named else ""
            raise LibraryNotFoundError(
                f"cannot load the krjexfu library{where}; tried:\n  " + "\n  ".join(tried)
            )
        _library = lib
        return lib


def library_path() -> str:
    """The file name or path under which the library was loaded (loading it if needed)."""
    library()
    assert _library_path is not None
    return _library_path


def function(name: str):  # type: ignore[no-untyped-def]
    """A function of the library by its exported name."""
    return getattr(library(), name)


def has_function(name: str) -> bool:
    """True when the loaded library exports the function."""
    return getattr(library(), name, None) is not None
