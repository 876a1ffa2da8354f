"""Times the refusal of YAML alias bombs through model_validate_yaml and measures the memory it
takes, against an ordinary file with anchors and merge keys.

    PYTHONPATH=build/dev:tests python3 bench/bench_alias_bomb.py

The goal: each bomb is refused in well under a second, with a peak of a few megabytes.
"""

import sys
import tempfile
import time
import tracemalloc
from pathlib import Path
from typing import Any

import yaml

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from yaml_bombs import BOMBS, ORDINARY  # noqa: E402

from tavrin import ConfigNode  # noqa: E402


class Anything(ConfigNode):
    value: Any = None


def measure(path):
    tracemalloc.start()
    start = time.perf_counter()
    try:
        Anything.model_validate_yaml(path)
        outcome = "loaded"
    except yaml.YAMLError:
        outcome = "refused"
    elapsed = time.perf_counter() - start
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return outcome, elapsed, peak


def main():
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'document':<18} {'bytes':>6} {'outcome':>8} {'seconds':>9} {'peak MB':>8}")
        for name, text in [*BOMBS.items(), ("ordinary", ORDINARY)]:
            path = Path(folder) / "config.yaml"
            path.write_text(text, encoding="utf-8")
            outcome, elapsed, peak = measure(path)
            print(f"{name:<18} {len(text):>6} {outcome:>8} {elapsed:>9.4f} {peak / 2**20:>8.2f}")


if __name__ == "__main__":
    main()
