"""Compares loading, the commented dump and the plain dump through PyYAML's C reader and writer
with the same calls on the pure-Python reader and writer (libyaml hidden), on realistic
configurations of about 1,000, 10,000 and 100,000 nodes, and the rate of the router's
POST /yaml/ both ways.

    PYTHONPATH=build/dev python3 bench/bench_yaml_c_paths.py [--repeat N]

Goals: load at least 5 times and the commented dump at least 2.5 times as fast as the
pure-Python path at every size; the router's POST /yaml/ at least twice the rate.
"""

import argparse
import contextlib
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional

import yaml
from fastapi import FastAPI
from fastapi.testclient import TestClient

from tavrin import ConfigNode


class Resources(ConfigNode):
    """Resources

    What the service may use."""

    cpu: float = 0.5
    memory: str = "256Mi"
    replicas: int = 1


class Probe(ConfigNode):
    """Health check"""

    path: str = "/healthz"
    interval_s: int = 10
    timeout_s: int = 2


class Service(ConfigNode):
    """Service

    One deployed service."""

    name: str
    image: str
    enabled: bool = True
    ports: List[int] = []
    env: Dict[str, str] = {}
    tags: List[str] = []
    resources: Resources = Resources()
    probe: Optional[Probe] = None


class Cluster(ConfigNode):
    """Cluster

    Every service of one deployment."""

    name: str = "production"
    region: str = "eu-west-1"
    services: List[Service] = []


def cluster(services):
    return Cluster(services=[
        Service(
            name=f"service-{i}", image=f"registry.example.com/team/service-{i}:1.{i % 40}.3",
            enabled=i % 7 != 0, ports=[8000 + i % 100, 9000 + i % 100],
            env={"LOG_LEVEL": "info", "REGION": "eu-west-1", "DATABASE_URL": f"postgres://db-{i % 9}.internal:5432/app"},
            tags=["web", f"tier-{i % 3}", "owned by platform team"],
            resources=Resources(cpu=0.25 * (1 + i % 8), memory=f"{128 * (1 + i % 6)}Mi", replicas=1 + i % 3),
            probe=Probe(path=f"/health/{i}") if i % 2 else None,
        )
        for i in range(services)
    ])


def nodes(value):
    if isinstance(value, dict):
        return 1 + sum(1 + nodes(v) for v in value.values())
    if isinstance(value, list):
        return 1 + sum(nodes(v) for v in value)
    return 1


@contextlib.contextmanager
def python_only():
    yaml.__with_libyaml__ = False
    try:
        yield
    finally:
        yaml.__with_libyaml__ = True


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def both(fn, repeat):
    fast = best(fn, repeat)
    with python_only():
        slow = best(fn, repeat)
    return slow, fast


def row(name, size, slow, fast):
    print(f"{name:<16} {size:>8} {slow * 1000:>11.1f} {fast * 1000:>9.1f} {slow / fast:>7.2f}x")


def router_rate(instance, seconds):
    app = FastAPI()
    app.include_router(Cluster.get_api_router(prefix="/cfg"))
    body = instance.model_dump(mode="json")
    with TestClient(app) as client:
        def rate():
            done, start = 0, time.perf_counter()
            while time.perf_counter() - start < seconds:
                assert client.post("/cfg/yaml/", json=body).status_code == 200
                done += 1
            return done / (time.perf_counter() - start)

        fast = rate()
        with python_only():
            slow = rate()
    return slow, fast


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"yaml {yaml.__version__}, libyaml: {yaml.__with_libyaml__}")
    print(f"{'call':<16} {'nodes':>8} {'python ms':>11} {'C ms':>9} {'speedup':>8}")
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "cluster.yaml"
        for services in (25, 250, 2500):
            instance = cluster(services)
            size = nodes(instance.model_dump(mode="json"))
            path.write_text(instance.model_dump_yaml(comment=True), encoding="utf-8")
            repeat = args.repeat if services < 2500 else max(1, args.repeat - 1)
            row("load", size, *both(lambda: Cluster.model_validate_yaml(path), repeat))
            row("commented dump", size, *both(lambda: instance.model_dump_yaml(comment=True), repeat))
            row("plain dump", size, *both(lambda: instance.model_dump_yaml(), repeat))
    slow, fast = router_rate(cluster(25), seconds=3)
    print(f"POST /yaml/ (1k nodes): {slow:.1f} requests/s on Python, {fast:.1f} on C, {fast / slow:.2f}x")


if __name__ == "__main__":
    main()
