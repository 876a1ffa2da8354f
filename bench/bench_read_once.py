"""Reading once: a failed load with its notes against a valid one, and files with explicit tags,
merge keys or `!=` in values against the same file without, each as medians in one run."""
import statistics
import time

from pydantic import ValidationError

from tavrin.node import ConfigNode


class Job(ConfigNode):
    name: str
    port: int
    when: str = ""
    env: dict[str, str] = {}


class Jobs(ConfigNode):
    jobs: dict[str, Job]


def text(count, shape="", bad=False):
    lines = ["base: &base\n  env: {A: a}\n"] if shape == "merge" else []
    lines.append("jobs:\n")
    for i in range(count):
        name = f"!!str job{i}" if shape == "tags" else f"job{i}"
        when = "a != b" if shape == "ne" else "a"
        port = "x" if bad and i % 50 == 0 else str(8000 + i)
        merge = "    <<: *base\n" if shape == "merge" else "    env: {A: a}\n"
        lines.append(f"  j{i}:\n    name: {name}\n    port: {port}\n    when: {when}\n{merge}")
    return "".join(lines)


def median(call, rounds=7):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def load(source):
    try:
        Jobs.model_validate_yaml_text(source)
    except ValidationError as failed:
        assert failed.__notes__


def main(count=3000):
    plain = median(lambda: load(text(count)))
    print(f"valid load: {plain * 1000:.1f} ms")
    failed = median(lambda: load(text(count, bad=True)))
    print(f"failed load with notes: {failed * 1000:.1f} ms ({failed / plain:.2f}x)")
    for shape in ("tags", "merge", "ne"):
        took = median(lambda: load(text(count, shape)))
        print(f"{shape}: {took * 1000:.1f} ms ({took / plain:.2f}x)")


if __name__ == "__main__":
    main()
