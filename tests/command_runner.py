"""Running the tavrin command as a user does: a separate process, models imported from its cwd.

The command runs as `python -m tavrin.__main__` with this interpreter and its import path, so it
uses the same build of tavrin as the tests (a sanitizer build included).
"""

import contextlib
import re
import subprocess
import sys
import threading

import httpx
from pathlib import Path

from child_process import child_env, run_python
from live_server import START_TIMEOUT_S, stop

TESTS = Path(__file__).resolve().parent
COMMAND = [sys.executable, "-m", "tavrin.__main__"]


def tavrin(*args, cwd=TESTS, timeout=120):
    return run_python(*COMMAND[1:], *args, cwd=cwd, timeout=timeout)


@contextlib.contextmanager
def edit_server(*args, options=(), model="command_models:Service", cwd=TESTS):
    """Runs `tavrin edit` on port 0 and yields the address it prints once it listens, which
    carries the run's token (`?token=...`)."""
    proc = subprocess.Popen(
        [*COMMAND, "edit", model, *map(str, args), "--port", "0", *options],
        cwd=cwd, env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )  # fmt: skip
    lines = []
    reader = threading.Thread(target=lambda: lines.append(proc.stdout.readline()), daemon=True)
    reader.start()
    try:
        reader.join(START_TIMEOUT_S)
        found = re.search(r"at (http://\S+:\d+/\?token=[\w-]+) ", lines[0] if lines else "")
        if found is None:
            proc.kill()
            raise RuntimeError(f"edit printed no address: {lines} {proc.stderr.read()}")
        yield found.group(1)
    finally:
        stop(proc)
        proc.stdout.close()
        proc.stderr.close()


def edit_client(address, **options):
    """An httpx client for the server at `address` (as `tavrin edit` printed it), sending its
    token as a script would: in the Authorization header."""
    base, token = address.split("?token=")
    return httpx.Client(base_url=base, headers={"Authorization": f"Token {token}"}, timeout=30, **options)
