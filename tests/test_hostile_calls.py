"""Hostile calls: whatever a caller does, the interpreter survives with an ordinary exception.

Each call runs in a fresh interpreter with faulthandler on, so that a crash fails only its own
case and shows where it happened. A case either finishes (its own asserts pass) or ends with the
exception named in the table; deep data may end either way, but never with a crash.
"""

import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tavrin

from child_process import child_env

# The scripts run in a scratch directory: they import the package from where this run found it.
ENV = child_env(Path(tavrin.__path__[0]).parent)

PRELUDE = """
import sys, threading, types
from typing import Optional, Union
import tavrin
from tavrin import ConfigNode

class Chain(ConfigNode):
    x: int = 1
    child: Optional["Chain"] = None

Chain.model_rebuild()

def chain(depth):
    node = None
    for _ in range(depth):
        node = Chain(child=node)
    return node

def nested_lists(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value

def nested_dicts(depth):
    value = {}
    for _ in range(depth):
        value = {"k": value}
    return value

def result_or_recursion_error(call):
    try:
        call()
    except RecursionError:
        pass

def in_thread(call, stack_size):
    threading.stack_size(stack_size)
    failures = []
    def run():
        try:
            call()
        except BaseException as e:
            failures.append(e)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    if failures:
        raise failures[0]

def failing_yaml(error_type):
    def safe_load(stream):
        raise ZeroDivisionError("division by zero")
    tavrin.node.yaml = types.SimpleNamespace(safe_load=safe_load, YAMLError=error_type)
    with open("config.yaml", "w") as f:
        f.write("x: 1")

def raised_from_zero_division(call):
    try:
        call()
    except BaseException as e:
        assert isinstance(e.__context__, ZeroDivisionError), repr(e.__context__)
        raise
"""

DEEP = 15000
FINISHES = None

CASES = {
    # The finder compares module names without encoding them.
    "import of a lone surrogate": ('__import__("\\udcff")', "ModuleNotFoundError"),
    "import of a submodule with a lone surrogate": (
        '__import__("tavrin.\\udcff")', "ModuleNotFoundError"),
    "find_spec of a lone surrogate": (
        'assert tavrin.__loader__.find_spec("\\udcff") is None', FINISHES),
    "find_spec of bytes": ('tavrin.__loader__.find_spec(b"tavrin.node")', "TypeError"),
    # The loader runs bodies only on modules it serves.
    "exec_module of None": ("tavrin.__loader__.exec_module(None)", "TypeError"),
    "exec_module of an int": ("tavrin.__loader__.exec_module(42)", "TypeError"),
    "exec_module of a foreign module": (
        'tavrin.__loader__.exec_module(types.ModuleType("elsewhere"))', "ImportError"),
    "exec_module of a module named with a lone surrogate": (
        'tavrin.__loader__.exec_module(types.ModuleType("\\udcff"))', "ImportError"),
    "exec_module of a module named by an int": (
        'module = types.ModuleType("x")\nmodule.__name__ = 42\n'
        "tavrin.__loader__.exec_module(module)", "ImportError"),
    # A failing body keeps its own exception, whatever its module's __file__ holds.
    "failing body whose __file__ UTF-8 cannot hold": (
        'module = types.ModuleType("tavrin.utils")\n'
        'module.__file__ = "/elsewhere/\\udcff.py"\n'
        'sys.modules["pydantic"] = None\n'
        "try:\n"
        "    tavrin.__loader__.exec_module(module)\n"
        "except ImportError as e:\n"
        "    import traceback\n"
        "    assert traceback.extract_tb(e.__traceback__)[-1].filename == "
        '"/elsewhere/\\\\udcff.py"\n'
        "    raise", "ModuleNotFoundError"),
    # Building a class on bases whose metaclass cannot be compared passes the error on.
    "class built on a base whose metaclass check fails": (
        "class Failing(type):\n"
        "    def __subclasscheck__(cls, other):\n"
        '        raise LookupError("no answer")\n'
        "class Meta(type, metaclass=Failing):\n"
        "    pass\n"
        "class Base(metaclass=Meta):\n"
        "    pass\n"
        "import pydantic\npydantic.BaseModel = Base\n"
        'tavrin.__loader__.exec_module(types.ModuleType("tavrin.utils"))', "LookupError"),
    # Raising what a replaced module attribute gives behaves as Python's `raise` of it.
    "YAMLError that is no exception class": (
        "failing_yaml(str)\n"
        'raised_from_zero_division(lambda: Chain.model_validate_yaml("config.yaml"))',
        "TypeError"),
    "YAMLError whose call gives an exception class": (
        "failing_yaml(lambda message: KeyError)\n"
        'raised_from_zero_division(lambda: Chain.model_validate_yaml("config.yaml"))',
        "KeyError"),
    "YAMLError whose class makes no exception": (
        "class Odd(Exception):\n"
        "    def __new__(cls, *args):\n"
        "        return 5\n"
        "failing_yaml(lambda message: Odd)\n"
        'raised_from_zero_division(lambda: Chain.model_validate_yaml("config.yaml"))',
        "TypeError"),
    # Deep data ends with a result or RecursionError, at any recursion limit.
    "data dictionary of a deep chain": (
        f"sys.setrecursionlimit(100000)\n"
        f"result_or_recursion_error(lambda: chain({DEEP}).get_data_dict())", FINISHES),
    "comment pass over a deep chain": (
        f"sys.setrecursionlimit(100000)\n"
        f'result_or_recursion_error(lambda: chain({DEEP})._add_comment_in_yaml("", 2))',
        FINISHES),
    # pydantic serialises 255 levels at most, and refuses more by itself.
    "commented dump of the deepest chain pydantic writes": (
        "chain(255).model_dump_yaml(comment=True)\n"
        "sys.setrecursionlimit(100000)\n"
        "chain(255).model_dump_yaml(comment=True)", FINISHES),
    "commented dump of a deeper chain": (
        f"sys.setrecursionlimit(100000)\nchain({DEEP}).model_dump_yaml(comment=True)",
        "pydantic_core._pydantic_core.PydanticSerializationError"),
    "deep chain at the default recursion limit": (
        "result_or_recursion_error(lambda: chain(990).get_data_dict())\n"
        'result_or_recursion_error(lambda: chain(990)._add_comment_in_yaml("", 2))', FINISHES),
    # Native levels count against a lowered limit on every version, also where the interpreter
    # no longer counts C calls against it.
    "deep chain at a lowered recursion limit": (
        "deep = chain(1000)\n"
        "sys.setrecursionlimit(200)\n"
        "for call in (deep.get_data_dict, lambda: deep._add_comment_in_yaml('', 2)):\n"
        "    try:\n"
        "        call()\n"
        "    except RecursionError:\n"
        "        continue\n"
        "    raise AssertionError('no RecursionError')", FINISHES),
    # The chain is made and freed outside the thread: freeing it there overflows CPython 3.13's
    # own stack, with or without the package.
    "deep chain on a thread with a small stack": (
        "sys.setrecursionlimit(100000)\n"
        f"deep = chain({DEEP})\n"
        "in_thread(lambda: deep.get_data_dict(), 256 * 1024)", "RecursionError"),
    "placeholders of deeply nested containers": (
        "sys.setrecursionlimit(100000)\n"
        "from tavrin.utils import get_blank_repr_for_field\n"
        f"result_or_recursion_error(lambda: get_blank_repr_for_field(nested_lists({DEEP})))\n"
        f"result_or_recursion_error(lambda: get_blank_repr_for_field(nested_dicts({DEEP})))",
        FINISHES),
    # A union member that builds its own class again ends.
    "mock_cli of a self-referencing model": (
        "assert Chain.mock_cli().child is None", FINISHES),
    "mock_cli of a self-referencing model at a raised limit": (
        "sys.setrecursionlimit(100000)\nassert Chain.mock_cli().child is None", FINISHES),
    "mock_cli whose user never stops nesting": (
        "sys.setrecursionlimit(100000)\n"
        "class Always:\n"
        "    def __init__(self, *args, **kwargs):\n"
        "        pass\n"
        "    def single_select(self):\n"
        "        return 0\n"
        "tavrin.node.UserSelect = Always\n"
        "class Leaf(ConfigNode):\n"
        "    y: int = 2\n"
        "class Loop(ConfigNode):\n"
        '    child: Union["Loop", Leaf]\n'
        "Loop.model_rebuild()\n"
        "Loop.mock_cli()", "RecursionError"),
}

# A user hook that calls back into the native method that called it recurses without end; it must
# end in RecursionError wherever on the Python stack it starts and at any recursion limit. The
# first exception released inside the package once made pybind11's bookkeeping, which failed at
# the bottom of such a recursion and then overflowed the stack describing its own failure: which
# starting depths crashed went by the depth modulo the frames per round, so each shape runs from
# a few consecutive depths, each in a fresh interpreter.
HOOK_RECURSIONS = {
    "edit_data_dict calling get_data_dict": (
        "class Child(ConfigNode):\n"
        "    x: int = 1\n"
        "    def edit_data_dict(self, d):\n"
        "        self.get_data_dict(d)\n"
        "class Parent(ConfigNode):\n"
        "    child: Child = Child()\n",
        "Parent().get_data_dict()"),
    "get_title returning get_comment": (
        "class Titled(ConfigNode):\n"
        "    x: int = 1\n"
        "    @classmethod\n"
        "    def get_title(cls):\n"
        "        return cls.get_comment()\n",
        "Titled.get_comment()"),
    "verify_constraints calling model_validate": (
        "class Checked(ConfigNode):\n"
        "    x: int = 1\n"
        "    def verify_constraints(self):\n"
        '        type(self).model_validate({"x": 1})\n',
        'Checked.model_validate({"x": 1})'),
    "verify_constraints calling get_validate_result": (
        "class Checked(ConfigNode):\n"
        "    x: int = 1\n"
        "    def verify_constraints(self):\n"
        '        type(self).get_validate_result({"x": 1})\n',
        'Checked.get_validate_result({"x": 1})'),
}
# Starting depths per recursion limit (None: the interpreter's default); the raised limit leaves
# the real stack as the bound.
HOOK_STARTS = {None: range(400, 406), 300: range(100, 106), 100000: (0,)}

for shape, (classes, call) in HOOK_RECURSIONS.items():
    for limit, starts in HOOK_STARTS.items():
        for start in starts:
            CASES[f"{shape} from depth {start} at limit {limit or 'default'}"] = (
                (f"sys.setrecursionlimit({limit})\n" if limit else "")
                + classes
                + "def at_depth(n):\n"
                + f"    return at_depth(n - 1) if n else {call}\n"
                + f"at_depth({start})", "RecursionError")


@pytest.mark.parametrize("code, expected", list(CASES.values()), ids=list(CASES))
def test_hostile_call_ends_cleanly(tmp_path, code, expected):
    script = PRELUDE + textwrap.dedent(code)
    proc = subprocess.run([sys.executable, "-X", "faulthandler", "-c", script], cwd=tmp_path, env=ENV,
                          capture_output=True, text=True, timeout=600)
    assert "Fatal Python error" not in proc.stderr, proc.stderr[-3000:]
    if expected is FINISHES:
        assert proc.returncode == 0, proc.stderr[-3000:]
        return
    assert proc.returncode == 1, proc.stderr[-3000:]
    assert raised_type(proc.stderr) == expected, proc.stderr[-3000:]


def raised_type(stderr):
    """The type named by the exception line of the last traceback in `stderr`: its first line
    that is not indented (later versions may add notes and hints after it)."""
    lines = stderr.splitlines()
    last = max(i for i, line in enumerate(lines) if line.startswith("Traceback "))
    line = next(line for line in lines[last + 1:] if line and not line[0].isspace())
    return line.split(":")[0]
