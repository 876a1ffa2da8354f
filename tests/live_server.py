"""Servers run for real on 127.0.0.1, for the tests and the benchmarks: an application under
uvicorn in a thread, the demo application in a process of its own, and how such a process stops."""

import contextlib
import pathlib
import re
import socket
import subprocess
import sys
import threading
import time

import httpx

DEMO = pathlib.Path(__file__).resolve().parents[1] / "examples" / "demo_app.py"
START_TIMEOUT_S = 60  # generous: the suite also runs under AddressSanitizer


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def serve(app, wait_s=20):
    """`app` under uvicorn in a thread of this process; yields its address once it listens."""
    import uvicorn

    port = free_port()
    server = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning"))
    thread = threading.Thread(target=server.run, daemon=True)
    thread.start()
    try:
        deadline = time.monotonic() + wait_s
        while not server.started:
            if not thread.is_alive() or time.monotonic() > deadline:
                raise RuntimeError("uvicorn did not start")
            time.sleep(0.05)
        yield f"http://127.0.0.1:{port}"
    finally:
        server.should_exit = True
        thread.join(10)


def stop(proc):
    """Asks a server process to end, and ends it when it does not."""
    proc.terminate()
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@contextlib.contextmanager
def demo_server(log_path):
    """The demo on a port the system picks; the address it prints must answer at once."""
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(
            [sys.executable, "-u", str(DEMO), "--port", "0"], stdout=log, stderr=subprocess.STDOUT
        )
        try:
            deadline = time.monotonic() + START_TIMEOUT_S
            printed = re.compile(r"Configuration page: (\S+)")
            while (address := printed.search(log_path.read_text())) is None:
                if proc.poll() is not None:
                    output = log_path.read_text()
                    raise RuntimeError(f"demo exited with {proc.returncode}:\n{output}")
                if time.monotonic() > deadline:
                    raise RuntimeError(f"demo printed no address:\n{log_path.read_text()}")
                time.sleep(0.05)
            # No retries: the socket listens before the address is printed.
            first = httpx.get(address[1] + "schema/", timeout=START_TIMEOUT_S)
            assert first.status_code == 200, log_path.read_text()
            yield address[1]
        finally:
            stop(proc)
