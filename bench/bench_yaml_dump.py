"""Times model_dump_yaml with and without comments, and the example generators, on trees of
20, 200, 2,000 and 6,000 nodes.

    PYTHONPATH=build/dev python3 bench/bench_yaml_dump.py [--repeat N]

The goals, medians measured in one run: the commented dump takes at most 1.1 times as long as the
plain one at every size, and with describe=True at most 1.2 times.
"""

import argparse
import math
import statistics
import time
from typing import Dict, List, Literal, Union

from pydantic import Field, create_model

from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode


class Port(ConfigLeaf):
    """TCP port the service listens on.
    Between 1 and 65535."""

    model_config = {"title": "Port"}
    root: int = Field(default=8080, ge=1, le=65535)


class Disk(ConfigNode):
    """Files kept on a local disk."""

    model_config = {"title": "Local disk"}
    kind: Literal["disk"] = "disk"
    path: str = "/var/lib/service/data"


class Bucket(ConfigNode):
    """Objects kept in an S3-compatible bucket."""

    model_config = {"title": "S3 bucket"}
    kind: Literal["s3"] = "s3"
    bucket: str = "service-data"


def make_classes(depth: int, branching: int, leaves: int) -> type:
    """One class per level, each with scalars, `leaves` leaves, lists, a dict, a discriminated
    union every other level and `branching` fields holding nodes of the level below."""
    below = None
    for level in reversed(range(depth)):
        fields = {
            "name": (str, f"section at level {level}"),
            "enabled": (bool, True),
            "ratio": (float, 0.25),
            "tags": (List[str], ["alpha", "beta", "gamma"]),
            "limits": (Dict[str, int], {"requests": 600, "burst": 50}),
            "description": (str, "A longer text that the writer folds over several lines " * 3),
        }
        for i in range(leaves):
            fields[f"port_{i}"] = (Port, Port(8080 + i))
        if level % 2 == 1:
            fields["storage"] = (Union[Disk, Bucket], Field(default=Disk(), discriminator="kind"))
        if below is not None:
            for i in range(branching):
                fields[f"child_{i}"] = (below, below())
        cls = create_model(
            f"Section{level}", __base__=ConfigNode, __doc__=f"Section of level {level}.\n"
            "It holds the settings of one part of the service.", **fields)
        cls.model_config["title"] = f"Section {level}"
        below = cls
    return below


def count_nodes(node) -> int:
    total = 1
    for name in type(node).model_fields:
        value = getattr(node, name)
        if isinstance(value, ConfigNode):
            total += count_nodes(value)
    return total


def tree_of(target: int):
    """The shape whose node count (sections, their leaves and storage nodes) comes closest."""
    best = None
    for depth in range(1, 8):
        for branching in range(1, 12):
            for leaves in range(1, 4):
                nodes = sum(branching ** i * (1 + leaves + i % 2) for i in range(depth))
                if best is None or abs(nodes - target) < abs(best[0] - target):
                    best = (nodes, depth, branching, leaves)
    _, depth, branching, leaves = best
    return make_classes(depth, branching, leaves)()


def best_time(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def median_time(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"{'nodes':>6} {'plain s':>10} {'comment s':>10} {'describe s':>10} {'ratio':>6} "
          f"{'describe':>8}")
    trees = {}
    for target in (20, 200, 2000, 6000):
        instance = tree_of(target)
        trees[target] = instance
        nodes = count_nodes(instance)
        repeat = max(3, args.repeat if nodes < 3000 else math.ceil(args.repeat / 2))
        plain = median_time(lambda: instance.model_dump_yaml(), repeat)
        commented = median_time(lambda: instance.model_dump_yaml(comment=True), repeat)
        described = median_time(lambda: instance.model_dump_yaml(comment=True, describe=True),
                                repeat)
        ratio, describe_ratio = commented / plain, described / plain
        flags = ("" if ratio <= 1.1 else "  comment over the 1.1 goal") + (
            "" if describe_ratio <= 1.2 else "  describe over the 1.2 goal")
        print(f"{nodes:>6} {plain:>10.4f} {commented:>10.4f} {described:>10.4f} {ratio:>6.2f} "
              f"{describe_ratio:>8.2f}{flags}")

    print()
    print(f"{'nodes':>6} {'generator':>18} {'seconds':>10}")
    for target, instance in trees.items():
        cls = type(instance)
        nodes = count_nodes(instance)
        for name in ("mock", "mock_with_default", "mock_with_blank"):
            try:
                seconds = best_time(getattr(cls, name), 1)
            except NotImplementedError:
                print(f"{nodes:>6} {name:>18} {'skipped: not built yet':>10}")
                continue
            print(f"{nodes:>6} {name:>18} {seconds:>10.4f}")


if __name__ == "__main__":
    main()
