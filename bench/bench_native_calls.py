"""Times ConfigNode's methods that run on every validation, and the native function type's own
call path, against plain Python versions of the same methods, side by side in one run.

    PYTHONPATH=build/dev python3 bench/bench_native_calls.py [--repeat N] [--quick]

`PyNode` below is ConfigNode written in Python: the same methods on the same pydantic base.
Each model is declared twice, once on each base, so both sides validate the same shapes. Prints
per-call nanoseconds (median of the repeats, the two sides timed alternately) and the ratio
Python / native: above 1 means the native method is faster. Goal: never below 1, and at least 1.5
for the hot methods. Exit status 1 when the goal is missed.
"""

import argparse
import functools
import gc
import os
import statistics
import sys
import tempfile
import time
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


def per_call_ns(fn, number):
    # Each batch starts from a collected heap, so neither side pays for the other's garbage.
    gc.collect()
    start = time.perf_counter_ns()
    for _ in range(number):
        fn()
    return (time.perf_counter_ns() - start) / number


def compare(native, python, number, repeat):
    per_native, per_python = [], []
    per_call_ns(native, max(1, number // 10))
    per_call_ns(python, max(1, number // 10))
    for _ in range(repeat):
        per_native.append(per_call_ns(native, number))
        per_python.append(per_call_ns(python, number))
    return statistics.median(per_native), statistics.median(per_python)


def validation_cases(label, pair, number, tmp):
    rows = []

    def add(name, goal, n, make_call):
        rows.append((f"{label}: {name}", goal, n, make_call(0), make_call(1)))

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
    instances = [cls.model_validate(data) for cls in pair]
    add("model_validate", 1.0, number, lambda i: lambda: pair[i].model_validate(data))
    add("model_validate_yaml", 1.0, max(1, number // 5),
        lambda i: lambda: pair[i].model_validate_yaml(path))
    add("get_validate_result (valid)", 1.5, number,
        lambda i: lambda: pair[i].get_validate_result(data))
    add("get_validate_result (invalid)", 1.5, number,
        lambda i: lambda: pair[i].get_validate_result(invalid))
    add("get_data_dict", 1.5, number, lambda i: lambda: instances[i].get_data_dict())
    return rows


def cases(tmp):
    small = twins(small_model)
    tree = twins(tree_model)
    rows = []

    def add(name, goal, number, make_call):
        rows.append((name, goal, number, make_call(0), make_call(1)))

    for label, pair, number in (("small", small, 5_000), ("6,000-node tree", tree, 10)):
        rows.extend(validation_cases(label, pair, number, tmp))

    cls = small
    inst = [c() for c in small]
    address = [c.model_fields["address"].annotation for c in small]
    for name in ("get_title", "get_doc", "get_comment"):
        add(f"{name}", 1.5, 100_000, lambda i, name=name: getattr(address[i], name))
    add("title (property)", 1.5, 100_000, lambda i: lambda: inst[i].title)
    add("doc (property)", 1.5, 100_000, lambda i: lambda: inst[i].doc)
    add("verify_constraints", 1.5, 200_000, lambda i: inst[i].verify_constraints)
    shared = {}
    add("edit_data_dict (the call path)", 1.5, 200_000,
        lambda i: functools.partial(inst[i].edit_data_dict, shared))
    validators = [c.__pydantic_decorators__.model_validators["_node_validator"].func for c in cls]
    add("_node_validator", 1.5, 200_000, lambda i: lambda: validators[i](inst[i]))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="a tenth of the calls")
    parser.add_argument("--only", default="", help="only the cases whose name contains this")
    args = parser.parse_args()
    missed = []
    floor = statistics.median(per_call_ns(functools.partial(len, ()), 200_000) for _ in range(5))
    print(f"the timing loop itself, calling len(()): {floor:.0f} ns per call")
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'case':48} {'native ns':>12} {'python ns':>12} {'ratio':>6}  goal")
        for name, goal, number, native, python in cases(tmp):
            if args.only not in name:
                continue
            if args.quick:
                number = max(1, number // 10)
            ns_native, ns_python = compare(native, python, number, args.repeat)
            ratio = ns_python / ns_native
            flag = "" if ratio >= goal else "  MISSED"
            if flag:
                missed.append(name)
            print(f"{name:48} {ns_native:12,.0f} {ns_python:12,.0f} {ratio:6.2f}  {goal}{flag}")
    if missed:
        print("goal missed:", ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
