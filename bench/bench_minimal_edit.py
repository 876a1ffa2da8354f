"""Times writing a one-value change back into a user's file: the minimal edit
(ConfigNode.model_update_yaml, and update_yaml_text on plain data) against a full commented
rewrite of the same configuration (model_dump_yaml(comment=True) written to the file), on a
compose-sized file of 4,000 services (about 1 MB), on one of 400 services and on a file of about
100 lines.

model_update_yaml replaces the file atomically, as the package's own rewrites (`tavrin annotate
--rewrite`) and any careful tool do: a temporary file in the same directory, flushed and synced
to disk, renamed over the file, and the directory synced. The full rewrite is timed written the
same way, which is the fair comparison, and also written plainly (Path.write_text, nothing
synced), for reference. Each figure is the median of the runs, with the best beside it.

    PYTHONPATH=build/dev python3 bench/bench_minimal_edit.py

The goals: the minimal edit is no slower than the full (atomic) rewrite at any size, and a
one-value update_yaml_text takes at most 1.5x model_validate_yaml of the same file.
"""

import os
import statistics
import tempfile
import time
from pathlib import Path

import yaml
from pydantic import Field

from tavrin import ConfigNode
from tavrin.node import update_yaml_text


class Service(ConfigNode):
    """Service

    One container of the application."""

    image: str = "busybox"
    restart: str = "no"
    ports: list[str] = Field(default_factory=list)
    environment: dict[str, str] = Field(default_factory=dict)
    depends_on: list[str] = Field(default_factory=list)


class Compose(ConfigNode):
    """Compose file"""

    version: str = "3.8"
    services: dict[str, Service] = Field(default_factory=dict)


def compose_text(count):
    lines = ["# The application's services.", "version: '3.8'", "services:"]
    for i in range(count):
        lines += [
            f"  # service {i}: keep its port free on the host",
            f"  svc{i}:",
            f"    image: registry.example/team/app-{i}:1.{i % 50}.0   # pinned",
            "    restart: unless-stopped",
            f"    ports: ['{8000 + i % 1000}:80', '{9000 + i % 1000}:9000']",
            "    environment:",
            f"      LOG_LEVEL: info",
            f"      DATABASE_URL: postgres://db.example:5432/app{i}",
            f"      FEATURE_FLAGS: \"a,b,c\"",
            f"    depends_on: [db, cache]",
            "",
        ]
    return "\n".join(lines) + "\n"


def write_atomically(path, text):
    """The file replaced in one step, surviving a crash: what model_update_yaml does too."""
    fd, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    directory = os.open(path.parent, os.O_RDONLY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


def best_of(fn, runs, setup=None):
    times = []
    for _ in range(runs):
        if setup is not None:
            setup()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def measure(count, runs):
    text = compose_text(count)
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "compose.yaml"
        path.write_text(text)
        config = Compose.model_validate_yaml(path)
        last = f"svc{count - 1}"
        ports = ["18080:80"]

        def restore():
            path.write_text(text)

        def minimal():
            config.services[last].ports = ports
            assert config.model_update_yaml(path)

        data = yaml.safe_load(text)
        data["services"][last]["ports"] = ports

        def minimal_text():
            update_yaml_text(text, data)

        def rewrite():
            write_atomically(path, config.model_dump_yaml(comment=True))

        def plain_rewrite():
            path.write_text(config.model_dump_yaml(comment=True))

        def load():
            Compose.model_validate_yaml(path)

        results = {
            "model_update_yaml": best_of(minimal, runs, setup=restore),
            "update_yaml_text": best_of(minimal_text, runs),
            "model_validate_yaml": best_of(load, runs, setup=restore),
            "full commented rewrite": best_of(rewrite, runs),
            "  the same, plain write": best_of(plain_rewrite, runs),
        }
    return len(text), text.count("\n"), results


def main():
    for count, runs in ((9, 41), (400, 15), (4000, 7)):
        size, lines, results = measure(count, runs)
        print(f"{count} services: {size:,} bytes, {lines:,} lines")
        for name, (best, median) in results.items():
            print(f"  {name:24} median {median * 1000:9.1f} ms   best {best * 1000:9.1f} ms")
        ratio = results["update_yaml_text"][1] / results["model_validate_yaml"][1]
        print(f"  update_yaml_text / model_validate_yaml: {ratio:.2f} (goal: at most 1.5)")


if __name__ == "__main__":
    main()
