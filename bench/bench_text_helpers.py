"""Times tavrin.utils' text helpers against straightforward Python versions of the same functions.

Run:  PYTHONPATH=build/dev python3 bench/bench_text_helpers.py [--quick]

Prints, per helper and input size, the best time of each and the ratio Python / native
(above 1 means the native helper is faster). Goal: at least 3x at 100 KB, never below 1x.
Exit status 1 when the goal is missed.
"""

import pathlib
import sys
import time

from tavrin import utils

# The Python versions are the tests' oracle, kept in one place.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from text_reference import (  # noqa: E402
    reference_convert_text_to_comment,
    reference_get_blank_repr_for_field,
    reference_remove_intent_of_text,
)


# ---- inputs -------------------------------------------------------------------------------


def docstring(size, words):
    """An indented docstring of about `size` characters: paragraphs, blank lines, deeper lines."""
    lines = ["", ""]
    total = 0
    i = 0
    while total < size:
        if i % 7 == 6:
            line = ""
        else:
            indent = "        " if i % 5 == 4 else "    "
            line = indent + " ".join(words[(i + k) % len(words)] for k in range(9)) + "  "
        lines.append(line)
        total += len(line) + 1
        i += 1
    return "\n".join(lines) + "\n    "


ASCII_WORDS = "the quick brown fox jumps over a lazy dog while config keys wait".split()
CJK_WORDS = "配置 节点 的 标题 和 文档 会 作为 注释 写入 文件 之中".split()

SIZES = [("1 KB", 1_000), ("10 KB", 10_000), ("100 KB", 100_000), ("1 MB", 1_000_000)]


def nested_values():
    scalars = [True, 7, 2.5, "text", None, (1, 2)]
    flat_list = [scalars[i % len(scalars)] for i in range(10_000)]
    flat_dict = {f"key{i}": scalars[i % len(scalars)] for i in range(10_000)}
    # 1,000 records of 10 values each, some of them lists
    records = [
        {"name": "n", "port": i, "ratio": 0.5, "on": False, "tags": ["a", "b", 3], "extra": None,
         "sub": {"x": 1, "y": "z"}}
        for i in range(1_000)
    ]
    deep = []
    for _ in range(200):
        deep = [deep, 1, "s"]
    return [
        ("list of 10,000 scalars", flat_list),
        ("dict of 10,000 scalars", flat_dict),
        ("1,000 records (~10,000 values)", records),
        ("200-deep nesting", deep),
    ]


# ---- timing -------------------------------------------------------------------------------


def best_time(fn, arg_sets, budget):
    """Best time per call over repeated runs within about `budget` seconds."""
    best = float("inf")
    deadline = time.perf_counter() + budget
    runs = 0
    while runs < 3 or time.perf_counter() < deadline:
        start = time.perf_counter()
        for args in arg_sets:
            fn(*args)
        elapsed = (time.perf_counter() - start) / len(arg_sets)
        best = min(best, elapsed)
        runs += 1
    return best


def compare(label, size_label, native, python, args, budget):
    assert native(*args) == python(*args), f"{label} differs from the Python version"
    t_native = best_time(native, [args], budget)
    t_python = best_time(python, [args], budget)
    ratio = t_python / t_native
    print(f"{label:28} {size_label:32} python {t_python * 1e6:11.1f} us   "
          f"native {t_native * 1e6:11.1f} us   ratio {ratio:6.2f}x")
    return ratio


def main():
    quick = "--quick" in sys.argv
    budget = 0.05 if quick else 0.4
    results = []  # (helper, size label, ratio)
    for words_label, words in [("ascii", ASCII_WORDS), ("cjk", CJK_WORDS)]:
        for size_label, size in SIZES:
            text = docstring(size, words)
            label = f"{size_label} {words_label}"
            results.append(("convert_text_to_comment", size_label, compare(
                "convert_text_to_comment", label, utils.convert_text_to_comment,
                reference_convert_text_to_comment, (text, 2, 3), budget)))
            results.append(("remove_intent_of_text", size_label, compare(
                "remove_intent_of_text", label, utils.remove_intent_of_text,
                reference_remove_intent_of_text, (text,), budget)))
    for value_label, value in nested_values():
        results.append(("get_blank_repr_for_field", value_label, compare(
            "get_blank_repr_for_field", value_label, utils.get_blank_repr_for_field,
            reference_get_blank_repr_for_field, (value,), budget)))

    print()
    missed = []
    for helper, size_label, ratio in results:
        if ratio < 1.0:
            missed.append(f"{helper} at {size_label}: slower than Python ({ratio:.2f}x)")
        if size_label == "100 KB" and ratio < 3.0:
            missed.append(f"{helper} at 100 KB: {ratio:.2f}x, below 3x")
    lowest = min(ratio for *_, ratio in results)
    print(f"lowest ratio {lowest:.2f}x")
    if missed:
        print("goal missed:")
        for line in missed:
            print("  " + line)
        return 1
    print("goal met: at least 3x at 100 KB, never slower")
    return 0


if __name__ == "__main__":
    sys.exit(main())
