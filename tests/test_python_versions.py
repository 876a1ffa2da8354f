"""One source on each CPython the package supports: a child interpreter of each version imports
its own build of tavrin, writes a commented dump and reads a file back, with the results this
interpreter gets.

Interpreters of other versions are named in TAVRIN_PYTHONS, separated by the path separator:
each is an interpreter with tavrin installed, or `interpreter=build_dir` for a build tree. This
interpreter counts with the build this run imports; a version with neither is skipped."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tavrin

from child_process import other_python_env

VERSIONS = ["3.11", "3.12", "3.13"]

SCRIPT = textwrap.dedent('''
    import json, sys
    from typing import List
    from tavrin import ConfigNode

    class Server(ConfigNode):
        """Server settings.

        Where the service listens."""

        host: str = "127.0.0.1"
        port: int = 8080

    class App(ConfigNode):
        """Application configuration."""

        name: str = "orders"
        server: Server = Server()
        tags: List[str] = ["a", "b"]

    dump = App().model_dump_yaml(comment=True)
    with open("config.yaml", "w", encoding="utf-8") as f:
        f.write(dump.replace("8080", "9090"))
    loaded = App.model_validate_yaml("config.yaml")
    print(json.dumps({
        "version": "%d.%d" % sys.version_info[:2],
        "dump": dump,
        "loaded": loaded.model_dump(),
    }))
''')


def named_interpreters():
    """{version: (interpreter, PYTHONPATH entries)} from TAVRIN_PYTHONS, then this interpreter."""
    found = {}
    for entry in filter(None, os.environ.get("TAVRIN_PYTHONS", "").split(os.pathsep)):
        interpreter, _, build = entry.partition("=")
        done = subprocess.run(
            [interpreter, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
            env=other_python_env(), capture_output=True, text=True, timeout=60,
        )  # fmt: skip
        assert done.returncode == 0, f"TAVRIN_PYTHONS names {interpreter}: {done.stderr}"
        found[done.stdout.strip()] = (interpreter, [Path(build).resolve()] if build else [])
    here = "%d.%d" % sys.version_info[:2]
    found[here] = (sys.executable, [Path(tavrin.__path__[0]).resolve().parent])
    return found


@pytest.fixture(scope="module")
def interpreters():
    return named_interpreters()


@pytest.fixture(scope="module")
def expected(tmp_path_factory):
    """What the script gives in this interpreter."""
    return run_script(sys.executable, [Path(tavrin.__path__[0]).resolve().parent],
                      tmp_path_factory.mktemp("here"))


def run_script(interpreter, paths, folder):
    done = subprocess.run(
        [interpreter, "-c", SCRIPT], cwd=folder, env=other_python_env(*paths),
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120,
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("version", VERSIONS)
def test_each_version_dumps_and_loads_alike(version, interpreters, expected, tmp_path):
    if version not in interpreters:
        pytest.skip(f"no CPython {version} with a build of tavrin (name one in TAVRIN_PYTHONS)")
    interpreter, paths = interpreters[version]
    result = run_script(interpreter, paths, tmp_path)
    assert result["version"] == version
    assert "# Server settings.\n" in result["dump"]
    assert result["loaded"]["server"]["port"] == 9090
    assert {**result, "version": None} == {**expected, "version": None}
