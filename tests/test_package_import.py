"""Importing the package: module bodies, module attributes, failures and retries.

Most checks need an interpreter that has not imported tavrin yet, so they run a small script
with `sys.executable` and read back what it saw as JSON. The scripts follow the module bodies
through the profiler: each body runs as a C call made by importlib's
`_call_with_frames_removed` (the package's own through `_imp.create_dynamic`).
"""

import importlib.machinery
import json
import os
import shutil
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

import tavrin

from child_process import child_env

SO_DIR = Path(tavrin.__path__[0]).parent
SO_FILE = Path(importlib.machinery.PathFinder.find_spec("tavrin", [str(SO_DIR)]).origin)
PAGE = SO_DIR / "tavrin" / "static" / "index.html"

SUBMODULES = ["node", "leaf", "cli", "decorators", "utils"]
MODULES = ["tavrin"] + [f"tavrin.{name}" for name in SUBMODULES]
REEXPORTED = ["ConfigNode", "ConfigLeaf", "UserSelect", "print_md", "set_title", "set_doc",
              "set_discriminator", "add_multi_type_field", "add_union_field"]
FIRST_IMPORT_ORDER = [
    ["start", "tavrin"],
    ["start", "tavrin.node"],
    ["start", "tavrin.cli"],
    ["end", "tavrin.cli"],
    ["start", "tavrin.utils"],
    ["end", "tavrin.utils"],
    ["end", "tavrin.node"],
    ["start", "tavrin.leaf"],
    ["end", "tavrin.leaf"],
    ["start", "tavrin.decorators"],
    ["end", "tavrin.decorators"],
    ["end", "tavrin"],
]

# Shared by the scripts: records body starts and ends, and describes modules.
PRELUDE = r'''
import builtins, importlib, json, os, sys, traceback, types

EVENTS = []
AT_START = {}

def describe(module):
    d = vars(module)
    spec = d.get("__spec__")
    has_path = "__path__" in d
    return {
        "name": d.get("__name__"),
        "package": d.get("__package__"),
        "file": d.get("__file__"),
        "doc": repr(d.get("__doc__", "<missing>")),
        "cached": repr(d.get("__cached__", "<missing>")),
        "spec_name": getattr(spec, "name", None),
        "spec_origin": getattr(spec, "origin", None),
        "has_location": getattr(spec, "has_location", None),
        "search_locations_is_path": (spec.submodule_search_locations is d["__path__"]) if has_path
                                    else spec.submodule_search_locations is None,
        "path": d.get("__path__"),
        "loader_is_specs": d.get("__loader__") is getattr(spec, "loader", None),
        "loader": type(d.get("__loader__")).__name__,
        "builtins": d.get("__builtins__") is builtins.__dict__ or d.get("__builtins__") is builtins,
        "module_type": type(module) is types.ModuleType,
        "names": [k for k in d if not (k.startswith("__") and k.endswith("__"))],
    }

def on_start(module_name, target):
    if module_name == "tavrin.node":
        AT_START["tavrin"] = describe(sys.modules["tavrin"])
    if module_name != "tavrin":
        AT_START[module_name] = describe(target)

def _profile(frame, event, arg):
    if event not in ("c_call", "c_return", "c_exception"):
        return
    kind = getattr(arg, "__name__", None)
    if kind not in ("_run_body", "create_dynamic"):
        return
    if frame.f_code.co_name != "_call_with_frames_removed":
        return
    target = frame.f_locals["args"][0]
    name = target.name if kind == "create_dynamic" else target.__name__
    if name != "tavrin" and not name.startswith("tavrin."):
        return
    EVENTS.append([{"c_call": "start", "c_return": "end", "c_exception": "fail"}[event], name])
    if event == "c_call":
        on_start(name, target)

sys.setprofile(_profile)

def tb_entries(error):
    return [[f.filename, f.lineno, f.name] for f in traceback.extract_tb(error.__traceback__)]

def loaded():
    return sorted(m for m in sys.modules if m == "tavrin" or m.startswith("tavrin."))

class Blocker:
    """A missing dependency: finding `name` raises ModuleNotFoundError."""
    def __init__(self, name):
        self.name = name
    def find_spec(self, fullname, path=None, target=None):
        if fullname == self.name or fullname.startswith(self.name + "."):
            raise ModuleNotFoundError(f"No module named {fullname!r}", name=fullname)
        return None

def report(**values):
    sys.setprofile(None)
    print("RESULT " + json.dumps(values))
'''


def run_script(body, pythonpath=SO_DIR, cwd=None):
    env = child_env(pythonpath)
    code = PRELUDE + textwrap.dedent(body)
    proc = subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    lines = [line for line in proc.stdout.splitlines() if line.startswith("RESULT ")]
    assert lines, proc.stdout + proc.stderr
    return json.loads(lines[-1][len("RESULT "):])


def expected_attributes(name, directory):
    leaf = "__init__" if name == "tavrin" else name.rsplit(".", 1)[1]
    file = os.path.join(str(directory), "tavrin", leaf + ".py")
    return {
        "name": name,
        "package": "tavrin",
        "file": file,
        "doc": "None",
        "cached": "None",
        "spec_name": name,
        "spec_origin": file,
        "has_location": True,
        "search_locations_is_path": True,
        "path": [os.path.join(str(directory), "tavrin")] if name == "tavrin" else None,
        "loader_is_specs": True,
        "loader": "EmbeddedImporter",
        "builtins": True,
        "module_type": True,
    }


def without_names(description):
    return {k: v for k, v in description.items() if k != "names"}


# ---- a first import, followed step by step ----------------------------------------------------


@pytest.fixture(scope="module")
def first_import():
    return run_script(
        """
        import tavrin
        after = {name: describe(sys.modules[name]) for name in %r}
        events_first = list(EVENTS)
        import tavrin
        import tavrin.node
        from tavrin import utils
        importlib.import_module("tavrin.cli")
        __import__("tavrin.leaf", fromlist=["ConfigLeaf"])
        report(events_first=events_first, events_after_second=EVENTS, at_start=AT_START,
               after=after, again=describe(tavrin), star=sorted(
                   k for k in (lambda ns: (exec("from tavrin import *", ns), ns)[1])({})
                   if not k.startswith("_")))
        """ % (MODULES,)
    )


class TestFirstImport:
    def test_order_of_module_bodies(self, first_import):
        assert first_import["events_first"] == FIRST_IMPORT_ORDER

    def test_a_second_import_runs_nothing(self, first_import):
        assert first_import["events_after_second"] == FIRST_IMPORT_ORDER

    @pytest.mark.parametrize("name", MODULES)
    def test_attributes_before_the_body_runs(self, first_import, name):
        seen = first_import["at_start"][name]
        assert without_names(seen) == dict(expected_attributes(name, SO_DIR), module_type=True)
        assert seen["names"] == []  # nothing bound yet, the package's names included

    @pytest.mark.parametrize("name", MODULES)
    def test_attributes_after_the_import_system_finished(self, first_import, name):
        assert without_names(first_import["after"][name]) == expected_attributes(name, SO_DIR)

    def test_package_binds_the_nine_names_in_order(self, first_import):
        names = first_import["after"]["tavrin"]["names"]
        assert [n for n in names if n in REEXPORTED] == REEXPORTED
        assert set(names) == set(REEXPORTED) | set(SUBMODULES)
        assert without_names(first_import["again"]) == expected_attributes("tavrin", SO_DIR)

    def test_star_import(self, first_import):
        assert first_import["star"] == sorted(REEXPORTED + SUBMODULES)


def test_importing_a_submodule_first_runs_the_package_body_first():
    result = run_script(
        """
        import tavrin.cli
        report(events=EVENTS, loaded=loaded(), bound=hasattr(tavrin, "ConfigNode"))
        """
    )
    assert result["events"] == FIRST_IMPORT_ORDER
    assert result["loaded"] == sorted(MODULES)
    assert result["bound"]


def test_importing_again_after_leaving_sys_modules():
    result = run_script(
        """
        import tavrin
        first = tavrin
        del sys.modules["tavrin"]
        del EVENTS[:]
        import tavrin
        package_only = list(EVENTS)
        again = describe(tavrin)
        for name in loaded():
            del sys.modules[name]
        del EVENTS[:]
        import tavrin
        report(package_only=package_only, again=again, everything=EVENTS,
               fresh=tavrin is not first and tavrin.ConfigNode is not first.ConfigNode,
               last=describe(tavrin))
        """
    )
    # As for a package of Python files: its body runs anew, loaded submodules are reused.
    assert result["package_only"] == [["start", "tavrin"], ["end", "tavrin"]]
    assert result["everything"] == FIRST_IMPORT_ORDER
    assert result["fresh"]
    for seen in [result["again"], result["last"]]:
        assert without_names(seen) == expected_attributes("tavrin", SO_DIR)
        assert set(REEXPORTED) <= set(seen["names"])


def test_a_second_thread_waits_for_the_import_to_finish():
    result = run_script(
        """
        import threading, time
        seen = {}

        def other():
            import tavrin
            seen["names"] = [n for n in dir(tavrin) if not n.startswith("_")]

        thread = threading.Thread(target=other)
        first_start = on_start

        def on_start(module_name, target):
            first_start(module_name, target)
            if module_name == "tavrin.node" and not thread.is_alive():
                thread.start()
                time.sleep(0.3)  # let it reach the package while this import is under way
                seen["waiting"] = thread.is_alive()

        import tavrin
        thread.join(60)
        report(seen=seen)
        """
    )
    assert result["seen"]["waiting"]
    assert set(REEXPORTED) <= set(result["seen"]["names"])


# ---- failing imports ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "blocked, line, used",
    [("yaml", 7, "tavrin.node.yaml.__name__"),
     ("polyfactory", 10, "tavrin.node.ModelFactory.__module__")],
)
def test_missing_dependency_then_retry(blocked, line, used):
    result = run_script(
        f"""
        blocker = Blocker({blocked!r})
        sys.meta_path.insert(0, blocker)
        try:
            import tavrin
        except ModuleNotFoundError as e:
            error = dict(type=type(e).__name__, name=e.name, tb=tb_entries(e))
        events_failed = list(EVENTS)
        loaded_after_failure = loaded()
        sys.meta_path.remove(blocker)
        del EVENTS[:]
        import tavrin
        report(error=error, events_failed=events_failed, loaded_after_failure=loaded_after_failure,
               events_retry=EVENTS, loaded=loaded(), dependency={used})
        """
    )
    package_dir = os.path.join(str(SO_DIR), "tavrin")
    error = result["error"]
    assert error["type"] == "ModuleNotFoundError" and error["name"].split(".")[0] == blocked
    entries = [tuple(entry) for entry in error["tb"]]
    ours = [entry for entry in entries if entry[0].startswith(package_dir)]
    assert ours == [
        (os.path.join(package_dir, "__init__.py"), 1, "<module>"),
        (os.path.join(package_dir, "node.py"), line, "<module>"),
    ]
    assert not any("importlib._bootstrap" in entry[0] for entry in entries)
    assert result["events_failed"] == [
        ["start", "tavrin"], ["start", "tavrin.node"], ["fail", "tavrin.node"], ["fail", "tavrin"]
    ]
    assert result["loaded_after_failure"] == []
    # The retry runs every body anew.
    assert result["events_retry"] == FIRST_IMPORT_ORDER
    assert result["loaded"] == sorted(MODULES)
    assert result["dependency"].split(".")[0] == blocked


def test_failure_after_submodules_completed(tmp_path):
    # The same situations in a package made of Python files: the interpreter's own messages.
    python_pkg = tmp_path / "pypkg"
    python_pkg.mkdir()
    (python_pkg / "__init__.py").write_text("from .leaf import ConfigLeaf\n")
    result = run_script(
        f"""
        sys.path.insert(0, {str(tmp_path)!r})

        def attempt(package, fake):
            sys.modules[package + ".leaf"] = fake
            try:
                importlib.import_module(package)
            except ImportError as e:
                return dict(type=type(e).__name__, message=str(e), name=e.name, path=e.path,
                            tb=tb_entries(e))
            finally:
                del sys.modules[package + ".leaf"]

        results = {{}}
        for label, make in [
            ("halted", lambda package: None),
            ("no such name", lambda package: types.ModuleType(package + ".leaf")),
        ]:
            results[label] = [attempt("tavrin", make("tavrin")), attempt("pypkg", make("pypkg"))]
            results[label + " loaded"] = loaded()
        located = types.ModuleType("tavrin.leaf")
        located.__file__ = "/somewhere/leaf.py"
        results["located"] = [attempt("tavrin", located)]
        located = types.ModuleType("pypkg.leaf")
        located.__file__ = "/somewhere/leaf.py"
        results["located"].append(attempt("pypkg", located))
        del EVENTS[:]
        import tavrin
        report(results=results, events_retry=EVENTS, loaded=loaded(),
               same=tavrin.ConfigNode is sys.modules["tavrin.node"].ConfigNode)
        """
    )
    results = result["results"]
    init = os.path.join(str(SO_DIR), "tavrin", "__init__.py")
    for label in ["halted", "no such name", "located"]:
        native, python = results[label]
        assert native["type"] == python["type"]
        assert native["message"] == python["message"].replace("pypkg", "tavrin")
        assert native["name"] == python["name"].replace("pypkg", "tavrin")
        assert native["path"] == python["path"]
        assert [init, 1, "<module>"] not in native["tb"]
        assert [init, 2, "<module>"] in native["tb"]
    assert results["located"][0]["message"] == (
        "cannot import name 'ConfigLeaf' from 'tavrin.leaf' (/somewhere/leaf.py)")
    # Completed submodules stay; the package does not.
    assert results["halted loaded"] == ["tavrin.cli", "tavrin.node", "tavrin.utils"]
    # The retry runs the package body anew and loads only what is missing.
    assert result["events_retry"] == [
        ["start", "tavrin"],
        ["start", "tavrin.leaf"], ["end", "tavrin.leaf"],
        ["start", "tavrin.decorators"], ["end", "tavrin.decorators"],
        ["end", "tavrin"],
    ]
    assert result["loaded"] == sorted(MODULES) and result["same"]


# ---- the package directory ---------------------------------------------------------------------


@pytest.fixture
def copied_extension(tmp_path):
    """The built extension in a directory of its own, without the page."""
    shutil.copy2(SO_FILE, tmp_path / SO_FILE.name)
    (tmp_path / "tavrin").mkdir()
    return tmp_path


def test_missing_page_fails_the_import(copied_extension):
    page = copied_extension / "tavrin" / "static" / "index.html"
    result = run_script(
        f"""
        try:
            import tavrin
        except FileNotFoundError as e:
            error = dict(filename=e.filename, tb=tb_entries(e))
        loaded_after_failure = loaded()
        os.makedirs(os.path.dirname({str(page)!r}))
        with open({str(page)!r}, "w", encoding="utf-8") as f:
            f.write("<p>页面</p>")
        import tavrin
        report(error=error, loaded_after_failure=loaded_after_failure, page=tavrin.node.ui_html,
               file=tavrin.__file__)
        """,
        pythonpath=copied_extension,
    )
    package_dir = os.path.join(str(copied_extension), "tavrin")
    assert result["error"]["filename"] == str(page)
    ours = [tuple(e) for e in result["error"]["tb"] if e[0].startswith(package_dir)]
    assert ours == [
        (os.path.join(package_dir, "__init__.py"), 1, "<module>"),
        (os.path.join(package_dir, "node.py"), 17, "<module>"),
    ]
    assert result["loaded_after_failure"] == ["tavrin.cli", "tavrin.utils"]
    assert result["page"] == "<p>页面</p>"
    assert result["file"] == os.path.join(package_dir, "__init__.py")


def test_package_directory_beside_the_extension(copied_extension):
    package_dir = copied_extension / "tavrin"
    (package_dir / "static").mkdir()
    (package_dir / "static" / "index.html").write_text("page", encoding="utf-8")
    (package_dir / "extra.py").write_text("VALUE = 'found on __path__'\n")
    (package_dir / "utils.py").write_text("raise RuntimeError('the embedded module comes first')\n")
    result = run_script(
        """
        import tavrin.extra, tavrin.utils
        report(path=tavrin.__path__, extra=tavrin.extra.VALUE, page=tavrin.node.ui_html,
               utils=describe(tavrin.utils), events=EVENTS)
        """,
        pythonpath=copied_extension,
        cwd=copied_extension.parent,
    )
    assert result["path"][0] == str(package_dir)
    assert result["extra"] == "found on __path__"
    assert result["page"] == "page"
    assert without_names(result["utils"]) == expected_attributes("tavrin.utils", copied_extension)
    assert ["start", "tavrin.utils"] in result["events"]


# ---- the package as this interpreter has it --------------------------------------------------


class TestImportedPackage:
    def test_path_is_the_package_directory(self):
        directory = tavrin.__path__[0]
        assert directory == os.path.dirname(tavrin.__file__)
        assert os.path.basename(directory) == "tavrin"
        assert os.path.isfile(os.path.join(directory, "static", "index.html"))
        assert tavrin.__spec__.submodule_search_locations is tavrin.__path__
        assert tavrin.__doc__ is None

    @pytest.mark.parametrize("name", REEXPORTED)
    def test_reexported_names_are_the_submodules_objects(self, name):
        source = {"ConfigNode": tavrin.node, "ConfigLeaf": tavrin.leaf, "UserSelect": tavrin.cli,
                  "print_md": tavrin.cli}.get(name, tavrin.decorators)
        assert getattr(tavrin, name) is getattr(source, name)

    def test_nothing_else_defined(self):
        assert not hasattr(tavrin, "__all__") and not hasattr(tavrin, "__version__")
        public = {k for k in vars(tavrin) if not k.startswith("_")}
        assert public == set(REEXPORTED) | set(SUBMODULES)

    def test_submodules_are_attributes_of_the_package(self):
        for name in SUBMODULES:
            assert getattr(tavrin, name) is sys.modules[f"tavrin.{name}"]
            assert isinstance(getattr(tavrin, name), types.ModuleType)
