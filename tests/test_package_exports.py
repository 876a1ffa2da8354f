"""What `import tavrin` binds, in which order the module bodies run, and how it fails.

Import order and failures are observed in a fresh interpreter each time: the package
and its submodules load only once per process.
"""

import json
import os
import sys
import textwrap

import pytest

import tavrin

from child_process import run_python

SUBMODULES = ["node", "leaf", "cli", "decorators", "utils"]
EXPORTS = [
    ("ConfigNode", "node"),
    ("ConfigLeaf", "leaf"),
    ("UserSelect", "cli"),
    ("print_md", "cli"),
    ("set_title", "decorators"),
    ("set_doc", "decorators"),
    ("set_discriminator", "decorators"),
    ("add_multi_type_field", "decorators"),
    ("add_union_field", "decorators"),
]
ALL_MODULES = ["tavrin"] + [f"tavrin.{name}" for name in SUBMODULES]


def run_fresh(code):
    """Runs `code` in a new interpreter that finds the same tavrin; returns its JSON output."""
    done = run_python("-c", textwrap.dedent(code))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("name, module", EXPORTS)
def test_exports_are_the_submodules_objects(name, module):
    submodule = sys.modules[f"tavrin.{module}"]
    assert getattr(tavrin, name) is getattr(submodule, name)
    assert getattr(tavrin, module) is submodule


def test_package_has_no_all():
    assert not hasattr(tavrin, "__all__")


def test_star_import_and_binding_order():
    result = run_fresh(
        """
        import json
        import tavrin
        ns = {}
        exec("from tavrin import *", ns)
        print(json.dumps({
            "star": sorted(k for k in ns if not k.startswith("_")),
            "order": [k for k in vars(tavrin) if not k.startswith("_")],
        }))
        """
    )
    names = [name for name, _ in EXPORTS]
    assert result["star"] == sorted(names + SUBMODULES)
    # Submodule attributes appear as each submodule finishes: cli and utils while node runs.
    assert result["order"] == ["cli", "utils", "node", "ConfigNode", "leaf", "ConfigLeaf",
                               "UserSelect", "print_md", "decorators"] + names[4:]


def test_importing_one_submodule_loads_the_whole_package():
    result = run_fresh(
        """
        import json, sys
        import tavrin.cli
        print(json.dumps(sorted(m for m in sys.modules if m.split(".")[0] == "tavrin")))
        """
    )
    assert result == sorted(ALL_MODULES)


def test_order_of_module_bodies():
    # The audit event "import" fires when a module not yet in sys.modules is looked for; at
    # that moment a module whose spec is still _initializing has a body that is running.
    events = run_fresh(
        """
        import json, sys
        NAMES = %r
        events = []

        def state():
            found = {}
            for name in NAMES:
                module = sys.modules.get(name)
                if module is not None:
                    spec = module.__dict__.get("__spec__")
                    found[name] = "running" if getattr(spec, "_initializing", False) else "done"
            return found

        def hook(event, args):
            # Loading an extension file raises "import" a second time, with its path.
            if event == "import" and args[1] is None:
                events.append([args[0], state()])

        sys.addaudithook(hook)
        import tavrin
        events.append(["<end>", state()])
        print(json.dumps(events))
        """
        % (ALL_MODULES,)
    )
    ours = [(name, seen) for name, seen in events if name.split(".")[0] == "tavrin" or name == "<end>"]
    R, D = "running", "done"
    assert ours == [
        ("tavrin", {}),
        ("tavrin.node", {"tavrin": R}),
        ("tavrin.cli", {"tavrin": R, "tavrin.node": R}),
        ("tavrin.utils", {"tavrin": R, "tavrin.node": R, "tavrin.cli": D}),
        ("tavrin.leaf", {"tavrin": R, "tavrin.node": D, "tavrin.cli": D, "tavrin.utils": D}),
        ("tavrin.decorators",
         {"tavrin": R, "tavrin.node": D, "tavrin.cli": D, "tavrin.utils": D, "tavrin.leaf": D}),
        ("<end>", {name: D for name in ALL_MODULES}),
    ]
    order = [name for name, _ in events]
    # node's outside imports come before it imports cli; cli's own imports run inside cli.
    assert order.index("tavrin.node") < order.index("yaml") < order.index("tavrin.cli")
    assert order.index("tavrin.node") < order.index("fastapi") < order.index("tavrin.cli")
    assert order.index("tavrin.cli") < order.index("noneprompt") < order.index("tavrin.utils")


def test_missing_dependency_fails_from_cli_and_leaves_nothing_behind():
    result = run_fresh(
        """
        import json, sys, traceback

        class Blocker:
            def find_spec(self, name, path=None, target=None):
                if name.split(".")[0] == "noneprompt":
                    raise ModuleNotFoundError(f"No module named {name!r}", name=name)
                return None

        def ours():
            return sorted(m for m in sys.modules if m.split(".")[0] == "tavrin")

        blocker = Blocker()
        sys.meta_path.insert(0, blocker)
        try:
            import tavrin
        except ModuleNotFoundError as exc:
            failure = {
                "type": type(exc).__name__,
                "name": exc.name,
                "traceback": [[f.filename, f.lineno] for f in traceback.extract_tb(exc.__traceback__)],
                "left": ours(),
            }
        else:
            failure = None
        sys.meta_path.remove(blocker)
        import tavrin
        print(json.dumps({
            "failure": failure,
            "dir": tavrin.__path__[0],
            "again": ours(),
            "works": tavrin.ConfigNode is tavrin.node.ConfigNode,
        }))
        """
    )
    failure = result["failure"]
    assert failure is not None, "import tavrin should have failed"
    assert (failure["type"], failure["name"]) == ("ModuleNotFoundError", "noneprompt")
    assert failure["left"] == []
    package_dir = result["dir"]
    ours = [(os.path.relpath(f, package_dir), line) for f, line in failure["traceback"]
            if os.path.dirname(f) == package_dir]
    # Statement 1 imports node, and node imports cli before anything else of the package.
    assert [f for f, _ in ours] == ["__init__.py", "node.py", "cli.py"]
    assert ours[0] == ("__init__.py", 1)
    assert all(line > 0 for _, line in ours)
    # A later import starts from scratch and succeeds.
    assert result["again"] == sorted(ALL_MODULES)
    assert result["works"] is True


def test_missing_name_fails_at_its_statement():
    # A tavrin.cli without print_md: node and leaf complete, statement 3 fails.
    result = run_fresh(
        """
        import json, sys, traceback, types
        fake = types.ModuleType("tavrin.cli")
        fake.__file__ = "/nowhere/tavrin/cli.py"
        fake.UserSelect = object()
        sys.modules["tavrin.cli"] = fake
        try:
            import tavrin
        except ImportError as exc:
            last = traceback.extract_tb(exc.__traceback__)[-1]
            print(json.dumps({
                "type": type(exc).__name__,
                "message": str(exc),
                "name": exc.name,
                "path": exc.path,
                "where": [last.filename.rsplit("/", 2)[-2:], last.lineno],
                "left": sorted(m for m in sys.modules if m.split(".")[0] == "tavrin"),
            }))
        """
    )
    assert result["type"] == "ImportError"
    assert result["message"] == "cannot import name 'print_md' from 'tavrin.cli' (/nowhere/tavrin/cli.py)"
    assert (result["name"], result["path"]) == ("tavrin.cli", "/nowhere/tavrin/cli.py")
    assert result["where"] == [["tavrin", "__init__.py"], 3]
    # The package is gone; submodules that completed stay.
    assert result["left"] == ["tavrin.cli", "tavrin.leaf", "tavrin.node", "tavrin.utils"]
