"""Load on the demo service: concurrent clients against POST /cfg/yaml/ and POST /cfg/validate/.

    PYTHONPATH=build/dev python bench/load_demo.py [--clients 8] [--seconds 10]

Starts examples/demo_app.py on a port of 127.0.0.1 that the system picks, runs the clients for a
fixed time, prints requests per second and the 99th-percentile latency, and exits non-zero if any
request failed or any answer was wrong.
"""

import argparse
import pathlib
import sys
import tempfile
import threading
import time

import httpx
import yaml

ROOT = pathlib.Path(__file__).resolve().parents[1]
CONFIG = ROOT / "examples" / "demo_config.yaml"
# The demo is started as its own tests start it.
sys.path.insert(0, str(ROOT / "tests"))
from live_server import demo_server  # noqa: E402


def make_checks(valid):
    invalid = {**valid, "server": {**valid["server"], "workers": 0}}

    def yaml_ok(res):
        if res.status_code != 200:
            return False
        body = res.json()
        return body["data"]["name"] == valid["name"] and "# " in body["yaml"]

    def valid_ok(res):
        return res.status_code == 200 and res.json() == {"result": True, "detail": []}

    def invalid_ok(res):
        if res.status_code != 200:
            return False
        body = res.json()
        return body["result"] is False and len(body["detail"]) > 0

    # (path, body, check), taken in turn by every client
    return [
        ("yaml/", valid, yaml_ok),
        ("validate/", valid, valid_ok),
        ("validate/", invalid, invalid_ok),
    ]


def client_loop(base, requests, stop_at, latencies, failures):
    with httpx.Client(base_url=base, timeout=10) as client:
        i = 0
        while time.monotonic() < stop_at:
            path, body, check = requests[i % len(requests)]
            i += 1
            start = time.perf_counter()
            try:
                res = client.post(path, json=body)
                ok = check(res)
            except Exception as exc:  # any transport or decoding error counts as a failure
                failures.append(f"{path}: {exc!r}")
                continue
            latencies.append(time.perf_counter() - start)
            if not ok:
                failures.append(f"{path}: wrong answer {res.status_code} {res.text[:200]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    valid = yaml.safe_load(CONFIG.read_text(encoding="utf-8"))
    requests = make_checks(valid)
    with tempfile.TemporaryDirectory() as scratch, demo_server(pathlib.Path(scratch) / "demo.log") as base:
        latencies, failures = [], []
        stop_at = time.monotonic() + args.seconds
        began = time.perf_counter()
        threads = [
            threading.Thread(target=client_loop, args=(base, requests, stop_at, latencies, failures))
            for _ in range(args.clients)
        ]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - began

    done = len(latencies)
    latencies.sort()
    p99 = latencies[min(done - 1, int(done * 0.99))] if done else float("nan")
    print(f"{args.clients} clients, {elapsed:.1f} s: {done} requests, {done / elapsed:.0f} req/s, "
          f"p99 latency {p99 * 1000:.1f} ms")
    if failures:
        print(f"{len(failures)} failed requests, first: {failures[0]}", file=sys.stderr)
        return 1
    if not done:
        print("no request completed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
