"""Times the router's parse-yaml/ route against model_validate_yaml on the same YAML text: the
route reads with the C reader only, so a request costs about what loading the file costs.

    PYTHONPATH=build/dev python3 bench/bench_parse_yaml_route.py

The goal: parse-yaml/ takes at most 1.5 times as long as model_validate_yaml, for a large
configuration and for a text of many flow items. Each figure is the median of five runs.
"""

import statistics
import tempfile
import time
from pathlib import Path
from typing import Any

from fastapi import FastAPI
from fastapi.testclient import TestClient
from pydantic import Field

from tavrin import ConfigNode


class Service(ConfigNode):
    image: str = "app"
    replicas: int = 1
    ports: list[int] = Field(default_factory=list)
    env: dict[str, str] = Field(default_factory=dict)


class Services(ConfigNode):
    services: dict[str, Service] = Field(default_factory=dict)


class Anything(ConfigNode):
    value: Any = None


def services_text(count=6000):
    lines = ["services:"]
    for i in range(count):
        lines += [f"  s{i}:", f"    image: app{i}", f"    replicas: {i % 5}",
                  f"    ports: [{8000 + i}, {9000 + i}]", "    env:", f"      NAME: service-{i}",
                  "      MODE: production"]
    return "\n".join(lines) + "\n"


def median_seconds(action, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    cases = [
        ("6,000 services", Services, services_text()),
        ("500,000 flow items", Anything, "value: [" + "1, " * 500_000 + "]\n"),
    ]
    print(f"{'text':<20} {'MB':>6} {'model_validate_yaml':>20} {'parse-yaml/':>12} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as folder:
        for name, model, text in cases:
            app = FastAPI()
            app.include_router(model.get_api_router(max_yaml_size=16 << 20))
            path = Path(folder) / "config.yaml"
            path.write_text(text, encoding="utf-8")
            with TestClient(app) as client:
                def parse():
                    answer = client.post("/parse-yaml/", json={"yaml": text})
                    assert answer.status_code == 200, answer.text[:200]

                load = median_seconds(lambda: model.model_validate_yaml(path))
                route = median_seconds(parse)
            print(f"{name:<20} {len(text) / 2**20:>6.2f} {load:>20.3f} {route:>12.3f} "
                  f"{route / load:>6.2f}")


if __name__ == "__main__":
    main()
