"""krjexfu: finds the remote PXI controllers and upstream Jex boards of cabled PXI links."""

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
