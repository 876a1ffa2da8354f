"""Times the refusal of YAML alias bombs through model_validate_yaml and the router's parse-yaml/
route, and measures the memory it takes, against an ordinary file with anchors and merge keys.

    PYTHONPATH=build/dev:tests python3 bench/bench_alias_bomb.py

The goal: each bomb is refused in well under a second, with a peak of a few megabytes; the text
bomb (1 MiB aliased 990 times) in at most 0.1 s with a peak of at most 50 MB, on both paths.
Each figure is the median of five runs.
"""

import statistics
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path
from typing import Any

import yaml
from fastapi import FastAPI
from fastapi.testclient import TestClient

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from yaml_bombs import BOMBS, ORDINARY  # noqa: E402

from tavrin import ConfigNode  # noqa: E402


class Anything(ConfigNode):
    value: Any = None


def load(path, _text, _client):
    try:
        Anything.model_validate_yaml(path)
        return "loaded"
    except yaml.YAMLError:
        return "refused"


def parse(_path, text, client):
    answer = client.post("/parse-yaml/", json={"yaml": text})
    return "loaded" if answer.status_code == 200 else f"{answer.status_code}"


def measure(how, path, text, client, runs=5):
    times, peaks = [], []
    for _ in range(runs):
        tracemalloc.start()
        start = time.perf_counter()
        outcome = how(path, text, client)
        times.append(time.perf_counter() - start)
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
    return outcome, statistics.median(times), statistics.median(peaks)


def main():
    app = FastAPI()
    app.include_router(Anything.get_api_router())
    with tempfile.TemporaryDirectory() as folder, TestClient(app) as client:
        print(f"{'document':<16} {'path':<20} {'bytes':>8} {'outcome':>8} {'seconds':>9} "
              f"{'peak MB':>8}")
        for name, text in [*BOMBS.items(), ("ordinary", ORDINARY)]:
            path = Path(folder) / "config.yaml"
            path.write_text(text, encoding="utf-8")
            for label, how in [("model_validate_yaml", load), ("parse-yaml/", parse)]:
                outcome, elapsed, peak = measure(how, path, text, client)
                print(f"{name:<16} {label:<20} {len(text):>8} {outcome:>8} {elapsed:>9.4f} "
                      f"{peak / 2**20:>8.2f}")


if __name__ == "__main__":
    main()
