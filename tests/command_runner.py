"""Running the tavrin command as a user does: a separate process, models imported from its cwd.

The command runs as `python -m tavrin.__main__` with this interpreter and its import path, so it
uses the same build of tavrin as the tests (a sanitizer build included).
"""

import sys
from pathlib import Path

from child_process import run_python

TESTS = Path(__file__).resolve().parent
COMMAND = [sys.executable, "-m", "tavrin.__main__"]


def tavrin(*args, cwd=TESTS, timeout=120):
    return run_python(*COMMAND[1:], *args, cwd=cwd, timeout=timeout)
