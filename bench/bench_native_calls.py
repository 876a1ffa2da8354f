"""Times ConfigNode's methods that run on every validation, and the native function type's own
call path, against plain Python versions of the same methods, side by side in one run.

    PYTHONPATH=build/dev python3 bench/bench_native_calls.py [--repeat N] [--quick]

`PyNode` below is ConfigNode written in Python: the same methods on the same pydantic base.
Each model is declared twice, once on each base, so both sides validate the same shapes.

Every row times one statement, as users write it, in a compiled loop as timeit makes it: once with
the native names, once with the Python ones. It prints nanoseconds per call (median of the
repeats, the two sides timed alternately, the empty loop's own cost taken off) and the ratio
Python / native: above 1 means the native method is faster. Goal: never below 1, and at least 1.5
for the hot methods. Exit status 1 when the goal is missed.
"""

import argparse
import gc
import os
import statistics
import sys
import tempfile
import timeit
from typing import Any, Union

import pydantic_core
import yaml
from pydantic import BaseModel, create_model, model_validator

from tavrin.node import ConfigNode
from tavrin.utils import ValidationResult


# ---- ConfigNode's methods in plain Python -------------------------------------------------


class PyNode(BaseModel):
    __doc__ = ""

    @classmethod
    def get_title(cls) -> str:
        name = cls.__name__
        title = cls.model_config.get("title", name)
        return title if title else ""

    @classmethod
    def get_doc(cls) -> str:
        doc = cls.__doc__
        return doc if doc else ""

    @classmethod
    def get_comment(cls) -> str:
        return (cls.get_title() + "\n" + cls.get_doc()).strip()

    @property
    def doc(self):
        return self.get_doc()

    @property
    def title(self):
        return self.get_title()

    @classmethod
    def model_validate_yaml(
        cls, yaml_path: Union[str, os.PathLike], *, encoding: str = "utf-8",
        strict: bool = None, context: dict[str, Any] = None,
    ):
        with open(yaml_path, "r", encoding=encoding) as file:
            try:
                data = yaml.safe_load(file)
            except Exception as e:
                raise yaml.YAMLError(f"Yaml file {yaml_path} failed to load: {e}")
        return cls.model_validate(data, strict=strict, context=context)

    @classmethod
    def get_validate_result(cls, data: dict) -> ValidationResult:
        try:
            cls.model_validate(data)
        except pydantic_core.ValidationError as e:
            # An exception in an error's "ctx" travels as its text, so the result serialises.
            detail = e.errors()
            for error in detail:
                ctx = error.get("ctx")
                if isinstance(ctx, dict):
                    for key, value in ctx.items():
                        if isinstance(value, BaseException):
                            ctx[key] = str(value)
            return ValidationResult(result=False, detail=detail)
        return ValidationResult(result=True)

    def verify_constraints(self) -> None:
        pass

    @model_validator(mode="after")
    def _node_validator(self):
        self.verify_constraints()
        return self

    def edit_data_dict(self, data_dict: dict) -> None:
        pass

    def get_data_dict(self, init_data_dict: dict = None) -> dict:
        data_dict = {} if init_data_dict is None else init_data_dict
        self.edit_data_dict(data_dict)
        for field_name, _ in type(self).model_fields.items():
            value = getattr(self, field_name)
            if isinstance(value, PyNode):
                value.get_data_dict(data_dict)
        return data_dict


# ---- the same models on both bases --------------------------------------------------------


def twins(make):
    """`make(base)` declares a model tree on `base`; returns (native, python) roots."""
    return make(ConfigNode), make(PyNode)


def small_model(base):
    class Address(base):
        """Where the service listens.
        Both fields are required."""

        model_config = {"title": "Address"}
        host: str = "127.0.0.1"
        port: int = 8080

    class Small(base):
        """A small configuration."""

        model_config = {"title": "Small"}
        name: str = "service"
        ratio: float = 0.5
        address: Address = Address()

    return Small


def tree_model(base, groups=20, sections=15, items=19):
    """1 + groups + groups * sections + groups * sections * items nodes (6,021 by default)."""
    item = create_model("Item", __base__=base, __doc__="One item.", name=(str, "x"), n=(int, 1))
    section = create_model(
        "Section", __base__=base, __doc__="A section.",
        **{f"item_{i}": (item, item()) for i in range(items)},
    )
    group = create_model(
        "Group", __base__=base, __doc__="A group.",
        **{f"section_{i}": (section, section()) for i in range(sections)},
    )
    return create_model(
        "Tree", __base__=base, __doc__="The tree.",
        **{f"group_{i}": (group, group()) for i in range(groups)},
    )


# ---- timing -------------------------------------------------------------------------------


def timer(stmt, names):
    """A compiled loop around `stmt`, as timeit makes it: no Python frame between loop and call."""
    return timeit.Timer(stmt, globals=names)


def per_call_ns(loop, number):
    # Each batch starts from a collected heap, so neither side pays for the other's garbage.
    gc.collect()
    return loop.timeit(number) * 1e9 / number


def compare(native, python, number, repeat):
    per_native, per_python = [], []
    per_call_ns(native, max(1, number // 10))
    per_call_ns(python, max(1, number // 10))
    for _ in range(repeat):
        per_native.append(per_call_ns(native, number))
        per_python.append(per_call_ns(python, number))
    return statistics.median(per_native), statistics.median(per_python)


class Cases:
    """Rows of (name, goal, number, native loop, python loop): one statement, timed once with
    the native names and once with the Python ones."""

    def __init__(self):
        self.rows = []

    def add(self, name, goal, number, stmt, native_names, python_names):
        self.rows.append(
            (name, goal, number, timer(stmt, native_names), timer(stmt, python_names)))


def validation_cases(cases, label, pair, number, tmp):
    data = pair[0]().model_dump()
    invalid = pair[0]().model_dump()
    if "address" in invalid:
        invalid["address"]["port"] = "not a port"
        invalid["ratio"] = "not a ratio"
    else:
        for g in range(0, 20, 4):
            invalid[f"group_{g}"]["section_3"]["item_7"]["n"] = "not a number"
    path = os.path.join(tmp, f"{pair[0].__name__}.yaml")
    with open(path, "w", encoding="utf-8") as file:
        yaml.safe_dump(data, file, sort_keys=False, allow_unicode=True)
    names = [
        {"cls": cls, "node": cls.model_validate(data), "data": data, "invalid": invalid,
         "path": path}
        for cls in pair
    ]

    def add(name, goal, n, stmt):
        cases.add(f"{label}: {name}", goal, n, stmt, *names)

    add("model_validate", 1.0, number, "cls.model_validate(data)")
    add("model_validate_yaml", 1.0, max(1, number // 5), "cls.model_validate_yaml(path)")
    add("get_validate_result (valid)", 1.5, number, "cls.get_validate_result(data)")
    add("get_validate_result (invalid)", 1.5, number, "cls.get_validate_result(invalid)")
    add("get_data_dict", 1.5, number, "node.get_data_dict()")


def all_cases(tmp):
    cases = Cases()
    small = twins(small_model)
    for label, pair, number in (("small", small, 5_000), ("6,000-node tree", twins(tree_model), 10)):
        validation_cases(cases, label, pair, number, tmp)

    shared = {}
    names = []
    for cls in small:
        node = cls()
        address = cls.model_fields["address"].annotation
        names.append({
            "node": node,
            "get_title": address.get_title,
            "get_doc": address.get_doc,
            "get_comment": address.get_comment,
            "verify_constraints": node.verify_constraints,
            "edit_data_dict": node.edit_data_dict,
            "shared": shared,
            "validator": cls.__pydantic_decorators__.model_validators["_node_validator"].func,
        })
    for name in ("get_title", "get_doc", "get_comment"):
        cases.add(name, 1.5, 100_000, f"{name}()", *names)
    cases.add("title (property)", 1.5, 100_000, "node.title", *names)
    cases.add("doc (property)", 1.5, 100_000, "node.doc", *names)
    cases.add("_node_validator", 1.5, 200_000, "validator(node)", *names)
    cases.add("verify_constraints", 1.5, 200_000, "verify_constraints()", *names)
    cases.add("edit_data_dict (the call path)", 1.5, 200_000, "edit_data_dict(shared)", *names)
    # For scale, no goal: the cheapest call of any C function (a bound dict.clear, which finds
    # nothing to clear) against a Python method that does nothing. No native method that is
    # called by the interpreter can be faster than the former.
    cases.add("any C call, for scale (dict.clear)", 0.0, 200_000, "call()",
              {"call": {}.clear}, {"call": names[1]["verify_constraints"]})
    return cases.rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="a tenth of the calls")
    parser.add_argument("--only", default="", help="only the cases whose name contains this")
    args = parser.parse_args()
    missed = []
    empty = timer("pass", {})
    loop = statistics.median(per_call_ns(empty, 1_000_000) for _ in range(args.repeat))
    print(f"the timing loop itself: {loop:.1f} ns per pass, taken off every row below")
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'case':48} {'native ns':>12} {'python ns':>12} {'ratio':>6}  goal")
        for name, goal, number, native, python in all_cases(tmp):
            if args.only not in name:
                continue
            if args.quick:
                number = max(1, number // 10)
            ns_native, ns_python = (t - loop for t in compare(native, python, number, args.repeat))
            ratio = ns_python / ns_native
            flag = "" if ratio >= goal else "  MISSED"
            if flag:
                missed.append(name)
            print(f"{name:48} {ns_native:12,.1f} {ns_python:12,.1f} {ratio:6.2f}  {goal or '-'}{flag}")
    if missed:
        print("goal missed:", ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
