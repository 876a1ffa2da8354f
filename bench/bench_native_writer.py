"""Times the plain dump (model_dump_yaml without comments, written by the native writer) against
PyYAML's C dumper and yaml-rs's `dumps` on the same data, from 1.4 KB to 11 MB of text; also the
native writer alone, on data already dumped by pydantic. Medians of --repeat runs.

    PYTHONPATH=build/dev python bench/bench_native_writer.py [--repeat N] [--install-yaml-rs]

yaml-rs (a Rust YAML library following YAML 1.2, so no drop-in) is no dependency of the package:
with --install-yaml-rs it is installed into a temporary directory for this run alone; without it,
or where it cannot be installed, its column is skipped.
The goals: the plain dump at most 0.2 of the C dumper's time and at most 1.0 of yaml-rs's.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import types

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tavrin.node  # noqa: E402
from bench_yaml_dump import count_nodes, tree_of  # noqa: E402
from tavrin.leaf import ConfigLeaf  # noqa: E402


class Zero(ConfigLeaf):
    root: int = 0


def yaml_rs_dumps(install: bool):
    try:
        import yaml_rs
    except ImportError:
        if not install:
            return None
        target = tempfile.mkdtemp(prefix="bench-yaml-rs-")
        done = subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--target", target,
                               "yaml-rs"], capture_output=True)
        if done.returncode != 0:
            return None
        sys.path.insert(0, target)
        try:
            import yaml_rs
        except ImportError:
            return None
    return yaml_rs.dumps


def median_time(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def native_writer_alone(data):
    """model_dump_yaml's writing step on `data`, without the model's own dump before it."""
    original = tavrin.node.json
    tavrin.node.json = types.SimpleNamespace(loads=lambda text: data)
    try:
        return Zero().model_dump_yaml()
    finally:
        tavrin.node.json = original


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--install-yaml-rs", action="store_true")
    args = parser.parse_args()
    rs_dumps = yaml_rs_dumps(args.install_yaml_rs)
    c_dumper = yaml.CSafeDumper if yaml.__with_libyaml__ else yaml.SafeDumper
    header = (f"{'nodes':>6} {'KB':>8} {'plain ms':>9} {'writer ms':>9} {'C dump ms':>9} "
              f"{'rs ms':>9} {'plain/C':>8} {'writer/C':>8} {'plain/rs':>8} {'writer/rs':>9}")
    print(header)
    for target in (12, 60, 2000, 6000, 60000):
        instance = tree_of(target)
        data = instance.model_dump(mode="json")
        text = instance.model_dump_yaml()
        assert native_writer_alone(data) == text
        assert yaml.dump(data, Dumper=c_dumper, sort_keys=False, allow_unicode=True,
                         default_flow_style=False) == text
        repeat = args.repeat if len(text) < 2_000_000 else max(3, args.repeat // 2)
        plain = median_time(lambda: instance.model_dump_yaml(), repeat)
        writer = median_time(lambda: native_writer_alone(data), repeat)
        c_dump = median_time(lambda: yaml.dump(data, Dumper=c_dumper, sort_keys=False,
                                               allow_unicode=True, default_flow_style=False),
                             repeat)
        rs = median_time(lambda: rs_dumps(data), repeat) if rs_dumps else None
        rs_text = f"{rs * 1000:>9.3f}" if rs else f"{'skipped':>9}"
        rs_ratio = f"{plain / rs:>8.2f} {writer / rs:>9.2f}" if rs else ""
        print(f"{count_nodes(instance):>6} {len(text.encode()) / 1000:>8.1f} {plain * 1000:>9.3f} "
              f"{writer * 1000:>9.3f} {c_dump * 1000:>9.3f} {rs_text} {plain / c_dump:>8.2f} "
              f"{writer / c_dump:>8.2f} {rs_ratio}")


if __name__ == "__main__":
    main()
