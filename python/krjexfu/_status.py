"""Status codes: the table of meanings, the exception and the warnings of the package."""

from __future__ import annotations

import threading
from importlib import resources
from typing import Dict, List, Optional, Tuple

__all__ = [
    "Error",
    "StaleObjectError",
    "StatusWarning",
    "DiscoveryWarning",
    "meaning",
    "status_codes",
]

_TABLE_FILE = "status_codes.txt"
_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1

_table_lock = threading.Lock()
_codes: Optional[Dict[int, str]] = None
_ranges: List[Tuple[int, int, str]] = []


def _parse_code(text: str, where: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise ValueError(f"{where}: '{text}' is not a status code") from None
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError(f"{where}: {value} is not a 32-bit signed code")
    return value


def _parse_table(text: str) -> Tuple[Dict[int, str], List[Tuple[int, int, str]]]:
    """Reads the table in the form the tool's build reads it (see the head of the file)."""
    codes: Dict[int, str] = {}
    ranges: List[Tuple[int, int, str]] = []
    previous: Optional[int] = None
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        where = f"{_TABLE_FILE}:{number}"
        parts = line.split(None, 1)
        if len(parts) != 2:
            raise ValueError(f"{where}: expected a code or range, blanks and a meaning")
        key, text_meaning = parts[0], parts[1].strip()
        if ".." in key:
            low_text, high_text = key.split("..", 1)
            if not low_text and not high_text:
                raise ValueError(f"{where}: a range needs at least one end")
            low = _parse_code(low_text, where) if low_text else _INT32_MIN
            high = _parse_code(high_text, where) if high_text else _INT32_MAX
            if low > high:
                raise ValueError(f"{where}: the range {key} is empty")
            ranges.append((low, high, text_meaning))
        else:
            code = _parse_code(key, where)
            if previous is not None and code <= previous:
                raise ValueError(f"{where}: code {code} does not follow {previous}")
            previous = code
            codes[code] = text_meaning
    return codes, ranges


def _load() -> Dict[int, str]:
    global _codes, _ranges
    with _table_lock:
        if _codes is None:
            text = resources.files(__package__).joinpath(_TABLE_FILE).read_text("utf-8")
            _codes, _ranges = _parse_table(text)
        return _codes


def status_codes() -> Dict[int, str]:
    """Every status code that the library documents, with its meaning, in ascending order.

    The same table as ``krjexfu codes`` prints.
    """
    return dict(_load())


def meaning(code: int) -> str:
    """The short meaning of a status code, as ``krjexfu codes`` and ``krjexfu list`` give it.

    Codes outside the table get the meaning of their range ("platform error", "unknown
    error", ...).
    """
    codes = _load()
    if code in codes:
        return codes[code]
    for low, high, text in _ranges:
        if low <= code <= high:
            return text
    return "unknown status"


def describe(code: int) -> str:
    """``"-313329: the KR-RIVAR registry key cannot be opened"``"""
    return f"{code}: {meaning(code)}"


class Error(Exception):
    """A function of the library reported an error (a negative status).

    Attributes:
        code: the status code, negative.
        meaning: its short meaning from the status code table.
        function: the name of the library function that reported it.
        message: the library's own message about the failure, when it gave one (for a virtual
            system file that does not load: "FILE:LINE:COLUMN: reason"), else None.
    """

    def __init__(self, code: int, function: str, detail: Optional[str] = None,
                 message: Optional[str] = None) -> None:
        self.code = code
        self.meaning = meaning(code)
        self.function = function
        self.detail = detail
        self.message = message
        text = f"{function}: {describe(code)}"
        if message:
            text += f": {message}"
        elif detail:
            text += f" ({detail})"
        super().__init__(text)

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.code, self.function, self.detail, self.message))


class StaleObjectError(Error):
    """A device object was used after a later list of its family, or after its finder closed.

    The library's names are valid only until the next list call of the family; the package
    refuses a stale object instead of asking about a device that may no longer be the one the
    object stood for. ``code`` is -2 after a later list and -3 after the finder closed.
    """


class StatusWarning(UserWarning):
    """A function of the library answered with a warning (a positive status).

    Attributes:
        code: the status code, positive.
        meaning: its short meaning from the status code table.
        function: the name of the library function that reported it.
    """

    def __init__(self, code: int, function: str) -> None:
        self.code = code
        self.meaning = meaning(code)
        self.function = function
        super().__init__(f"{function}: {describe(code)}")

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.code, self.function))


class DiscoveryWarning(StatusWarning):
    """A list call's discovery pass skipped a description or bridge it could not examine.

    The list is still returned (its ``status`` keeps the code); it may lack devices.
    """
