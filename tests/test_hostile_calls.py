"""Hostile calls: whatever a caller does, the interpreter survives with an ordinary exception.

Each call runs in a fresh interpreter with faulthandler on, so that a crash fails only its own
case and shows where it happened. A case either finishes (its own asserts pass) or ends with the
exception named in the table; deep data may end either way, but never with a crash.

Every public native function and method is also called with bytes, streams, containers, None
and an integer in each position, one interpreter per group of functions, which names each call
before making it; where a function checks a position's type, the TypeError names the parameter.
"""

import json
import re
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


# ---- every public native function and method, given the wrong type in each position --------

# What each position receives in turn, and the type name an error gives for it; the other
# positions keep their valid values.
HOSTILE = {
    "bytes": ('b"x: 2\\n"', "bytes"),
    "StringIO": ('io.StringIO("x: 2\\n")', "_io.StringIO"),
    "BytesIO": ('io.BytesIO(b"x: 2\\n")', "_io.BytesIO"),
    "dict": ('{"x": 2}', "dict"),
    "list": ('["x", 2]', "list"),
    "None": ("None", "NoneType"),
    "int": ("7", "int"),
}


class Checked(str):
    """The valid argument of a position whose type the function checks before use: every hostile
    value but those `accepted` ends in TypeError naming the parameter and what it takes."""

    def __new__(cls, valid, takes, accepted=()):
        self = super().__new__(cls, valid)
        self.takes, self.accepted = takes, set(accepted)
        return self


def text(valid):
    return Checked(valid, "str")


def path(valid):
    # A bytes path is a path, which names no file here.
    return Checked(valid, "str, bytes or os.PathLike", accepted={"bytes"})


API_PRELUDE = '''
import io, json, sys
from typing import List, Optional
import tavrin, tavrin.node, tavrin.utils, tavrin.decorators, tavrin.cli, tavrin._command
from tavrin import ConfigNode
from tavrin.leaf import ConfigLeaf

class Part(ConfigNode):
    """A part."""
    y: int = 2

class Other(ConfigNode):
    z: str = "z"

class Plain(ConfigNode):
    """Plain settings."""
    x: int = 1
    part: Part = Part()
    items: List[int] = [1]

class Leaf(ConfigLeaf):
    root: Optional[int] = 3

with open("config.yaml", "w") as f:
    f.write("x: 1\\n")
with open("leaf.yaml", "w") as f:
    f.write("3\\n")

def endpoint(name):
    return next(r.endpoint for r in Plain.get_api_router().routes if r.endpoint.__name__ == name)

def node_function(name):
    # What the class body defined, before classmethod or property wrapped it.
    member = vars(ConfigNode)[name]
    return getattr(member, "__func__", None) or getattr(member, "fget", None) or member

def attempt(case, call):
    print(case, file=sys.stderr, flush=True)  # names the call if it crashes the interpreter
    try:
        call()
    except BaseException as e:
        return type(e).__name__ + ": " + str(e)
    return "finished"
'''

FLAGS = {"by_alias": "False", "exclude_unset": "False", "exclude_defaults": "False",
         "exclude_none": "False", "round_trip": "False", "warnings": "True", "describe": "False"}
DUMP_OPTIONS = ", ".join(f"{name}={{{name}}}" for name in ("comment", "indent", *FLAGS))
UNION_FIELD = {"field_name": '"u"', "types": "[Part, Other]", "discriminator": "None",
               "field_title": '"t"', "field_doc": '"d"', "cls": "Plain"}

# group -> call -> (expression with a {placeholder} per position, the valid value of each).
# One interpreter runs a group.
API = {
    "tavrin.node and tavrin.utils": {
        "update_yaml_text": ("tavrin.node.update_yaml_text({text}, {data})",
                             {"text": text('"x: 1\\n"'), "data": '{"x": 2}'}),
        "convert_text_to_comment": (
            "tavrin.utils.convert_text_to_comment({comment_text}, {indent}, {indent_level})",
            {"comment_text": '"a\\nb"', "indent": "2", "indent_level": "1"}),
        "remove_intent_of_text": ("tavrin.utils.remove_intent_of_text({text})",
                                  {"text": '"  a\\n  b"'}),
        "get_blank_repr_for_field": ("tavrin.utils.get_blank_repr_for_field({field_value})",
                                     {"field_value": "1"}),
        "ValidationResult.__get_pydantic_json_schema__": (
            "tavrin.utils.ValidationResult.__get_pydantic_json_schema__({schema}, {handler})",
            {"schema": "{}", "handler": "lambda schema: {}"}),
    },
    "tavrin.decorators": {
        "set_title": ("tavrin.set_title({title})({cls})", {"title": '"T"', "cls": "Plain"}),
        "set_doc": ("tavrin.set_doc({doc})({cls})", {"doc": '"D"', "cls": "Plain"}),
        "set_discriminator": ("tavrin.set_discriminator({discriminator})({cls})",
                              {"discriminator": '"kind"', "cls": "Plain"}),
        **{
            name: (f"tavrin.{name}({{field_name}}, {{types}}, {{discriminator}}, "
                   "{field_title}, {field_doc})({cls})", UNION_FIELD)
            for name in ("add_union_field", "add_multi_type_field")
        },
    },
    "tavrin.cli and the command": {
        "print_md": ("tavrin.cli.print_md({md})", {"md": '"# t"'}),
        "UserSelect": ("tavrin.cli.UserSelect({options}, {title}, {desc}, {required})",
                       {"options": '["a"]', "title": '"t"', "desc": '"d"', "required": "True"}),
        **{
            name: (f"tavrin.cli.UserSelect.{name}({{self}})",
                   {"self": 'tavrin.cli.UserSelect(["a"])'})
            for name in ("__post_init__", "single_select", "multiple_select")
        },
        "main": ("tavrin._command.main({argv})", {"argv": '["schema"]'}),
        "_Parser.error": ("tavrin._command._Parser.error({self}, {message})",
                          {"self": "tavrin._command._Parser()", "message": '"m"'}),
    },
    "ConfigNode's class methods": {
        **{
            name: (f"node_function({name!r})({{cls}})", {"cls": "Plain"})
            for name in ("get_title", "get_doc", "get_comment", "mock", "mock_with_default",
                         "mock_with_blank", "mock_cli", "__init_subclass__",
                         "__pydantic_init_subclass__")
        },
        "model_validate_yaml": (
            "node_function('model_validate_yaml')({cls}, {yaml_path}, encoding={encoding}, "
            "strict={strict}, context={context})",
            {"cls": "Plain", "yaml_path": path('"config.yaml"'), "encoding": '"utf-8"',
             "strict": "None", "context": "None"}),
        "ConfigLeaf.model_validate_yaml": ("Leaf.model_validate_yaml({yaml_path})",
                                           {"yaml_path": path('"leaf.yaml"')}),
        "model_dump_mock_yaml": (f"node_function('model_dump_mock_yaml')({{cls}}, {DUMP_OPTIONS})",
                                 {"cls": "Plain", "comment": "True", "indent": "2", **FLAGS}),
        "get_validate_result": ("node_function('get_validate_result')({cls}, {data})",
                                {"cls": "Plain", "data": '{"x": 2}'}),
        "get_api_router": ("node_function('get_api_router')({cls}, {prefix}, {html})",
                           {"cls": "Plain", "prefix": '""', "html": '""'}),
    },
    "ConfigNode's methods": {
        **{
            name: (f"node_function({name!r})({{self}})", {"self": "Plain()"})
            for name in ("doc", "title", "verify_constraints", "_node_validator")
        },
        "model_dump_yaml": (
            "ConfigNode.model_dump_yaml({self}, include={include}, exclude={exclude}, "
            + DUMP_OPTIONS + ")",
            {"self": "Plain()", "include": "None", "exclude": "None", "comment": "True",
             "indent": "2", **FLAGS}),
        "model_update_yaml": ("ConfigNode.model_update_yaml({self}, {yaml_path})",
                              {"self": "Plain(x=5)", "yaml_path": path('"config.yaml"')}),
        "ConfigLeaf.model_update_yaml": ("Leaf(4).model_update_yaml({yaml_path})",
                                         {"yaml_path": path('"leaf.yaml"')}),
        "_add_comment_in_yaml": (
            "ConfigNode._add_comment_in_yaml({self}, {yaml_text}, {intent}, {base_traces})",
            {"self": "Plain()", "yaml_text": '"x: 1\\n"', "intent": "2", "base_traces": "None"}),
        "edit_data_dict": ("ConfigNode.edit_data_dict({self}, {data_dict})",
                           {"self": "Plain()", "data_dict": "{}"}),
        "get_data_dict": ("ConfigNode.get_data_dict({self}, {init_data_dict})",
                          {"self": "Plain()", "init_data_dict": "None"}),
    },
    "the router's endpoints": {
        "_get_schema": ("endpoint('_get_schema')({by_alias})", {"by_alias": "False"}),
        "_mock": ("endpoint('_mock')({default})", {"default": "True"}),
        "_mock_yaml": ("endpoint('_mock_yaml')({default})", {"default": "True"}),
        "_json_to_yaml": ("endpoint('_json_to_yaml')({data}, {comment}, {indent}, {by_alias})",
                          {"data": "Plain()", "comment": "True", "indent": "2",
                           "by_alias": "False"}),
        "_post_for_data_dict": ("endpoint('_post_for_data_dict')({data})", {"data": "Plain()"}),
        "_parse_yaml": ("endpoint('_parse_yaml')({yaml})", {"yaml": text('"x: 1\\n"')}),
        "_check_yaml": ("endpoint('_check_yaml')({yaml})", {"yaml": text('"x: 1\\n"')}),
    },
}


def api_script(calls):
    """A script making every call with each hostile value in each position, which prints the
    outcomes as one JSON line: [call, position, value, outcome] each."""
    lines = [API_PRELUDE, "outcomes = []"]
    for name, (expression, valid) in calls.items():
        for position in valid:
            for label, (hostile, _) in HOSTILE.items():
                call = expression.format(**{**valid, position: hostile})
                case = [name, position, label]
                lines.append(f"outcomes.append({case!r} + [attempt({case!r}, lambda: {call})])")
    lines.append("print(json.dumps(outcomes))")
    return "\n".join(lines)


@pytest.mark.parametrize("group", list(API))
def test_every_public_call_survives_wrong_types(tmp_path, group):
    calls = API[group]
    proc = subprocess.run([sys.executable, "-X", "faulthandler", "-c", api_script(calls)],
                          cwd=tmp_path, env=ENV, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=600)  # fmt: skip
    # The last case the script names is the call that crashed.
    named = [line for line in proc.stderr.splitlines() if line.startswith("['")]
    assert proc.returncode == 0, f"crashed in {named[-1:]}\n{proc.stderr[-3000:]}"
    outcomes = json.loads(proc.stdout.splitlines()[-1])
    assert len(outcomes) == sum(len(valid) for _, valid in calls.values()) * len(HOSTILE)
    for name, position, label, outcome in outcomes:
        valid = calls[name][1][position]
        if isinstance(valid, Checked) and label not in valid.accepted:
            # Named by its qualified name, as the interpreter names functions.
            expected = (rf"TypeError: (\S+\.)?{re.escape(name.split('.')[-1])}\(\) argument "
                        rf"'{position}' must be {re.escape(valid.takes)}, "
                        rf"not {re.escape(HOSTILE[label][1])}")
            assert re.fullmatch(expected, outcome), (name, position, label, outcome)
