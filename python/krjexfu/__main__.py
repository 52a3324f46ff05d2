"""``python -m krjexfu``: see krjexfu._cli."""

import signal
import sys

from ._cli import main

if __name__ == "__main__":
    # A closed pipe ends the program quietly, as it ends the tool.
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
