"""Type checkers see tavrin through the stubs it ships.

The stubs agree with the runtime (stubtest imports the same tavrin as this process), and mypy
and pyright accept a typed application (`typing/user_program.py`) and report each marked line
of `typing/mistakes.py`.
"""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tavrin

TYPING = Path(__file__).parent / "typing"
PROGRAM = TYPING / "user_program.py"
MISTAKES = TYPING / "mistakes.py"
PACKAGE_DIR = Path(tavrin.__path__[0])

# Every module that ships a stub: a new stub in stubs/tavrin/ adds its module here, and stubtest
# then checks it with the others.
STUBBED_MODULES = [
    "tavrin",
    "tavrin._command",
    "tavrin.cli",
    "tavrin.decorators",
    "tavrin.leaf",
    "tavrin.node",
    "tavrin.utils",
]


def stub_file(module):
    _, _, name = module.partition(".")
    return PACKAGE_DIR / f"{name or '__init__'}.pyi"


def same_tavrin_env(**extra):
    """The environment of a tool that must find this process's tavrin, stubs included."""
    paths = [str(PACKAGE_DIR.parent), os.environ.get("PYTHONPATH", "")]
    return {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in paths if p), **extra}


def static_checker_env():
    # The checkers only read files; a preloaded sanitizer runtime is no business of theirs.
    env = same_tavrin_env(PYRIGHT_PYTHON_IGNORE_WARNINGS="1")
    env.pop("LD_PRELOAD", None)
    env.pop("MYPYPATH", None)
    return env


def test_every_module_ships_a_stub_and_the_package_is_marked_typed():
    shipped = {path.name for path in PACKAGE_DIR.glob("*.pyi")}
    assert shipped == {stub_file(module).name for module in STUBBED_MODULES}
    assert (PACKAGE_DIR / "py.typed").is_file()


def test_stubs_agree_with_the_runtime(tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tavrin", "--ignore-unused-allowlist",
         "--allowlist", str(TYPING / "stubtest_allowlist.txt")],
        cwd=tmp_path,
        env=same_tavrin_env(),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_typed_program_runs(tmp_path):
    done = subprocess.run(
        [sys.executable, str(PROGRAM)],
        cwd=tmp_path,
        env=same_tavrin_env(),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr


MYPY_LINE = re.compile(r"^(?P<file>[^:\n]+):(?P<line>\d+): (?P<severity>error|note): (?P<text>.*)$")


def run_mypy(options, cache_dir):
    done = subprocess.run(
        [sys.executable, "-m", "mypy", *options, "--cache-dir", str(cache_dir),
         "--no-error-summary", "--show-error-codes", str(PROGRAM), str(MISTAKES)],
        cwd=TYPING,
        env=static_checker_env(),
        capture_output=True,
        text=True,
        timeout=300,
    )
    reported = {}
    for line in done.stdout.splitlines():
        match = MYPY_LINE.match(line)
        assert match, f"unexpected mypy output: {line}\n{done.stderr}"
        if match["severity"] == "error":
            key = (Path(match["file"]).name, int(match["line"]))
            reported.setdefault(key, []).append(match["text"])
    assert done.returncode == (1 if reported else 0), done.stdout + done.stderr
    return reported


def run_pyright():
    if shutil.which("node") is None:
        pytest.skip("pyright needs Node.js (Debian's nodejs)")
    done = subprocess.run(
        [sys.executable, "-m", "pyright", "--outputjson", "--pythonpath", sys.executable,
         "-p", str(TYPING / "pyrightconfig.json"), str(PROGRAM), str(MISTAKES)],
        cwd=TYPING,
        env=static_checker_env(),
        capture_output=True,
        text=True,
        timeout=300,
    )
    report = json.loads(done.stdout)
    reported = {}
    for diagnostic in report["generalDiagnostics"]:
        if diagnostic["severity"] in ("error", "warning"):
            key = (Path(diagnostic["file"]).name, diagnostic["range"]["start"]["line"] + 1)
            reported.setdefault(key, []).append(diagnostic["message"])
    assert report["summary"]["filesAnalyzed"] == 2, done.stdout
    return reported


# The checkers, by name: mypy's options, or None for pyright (strict by its configuration).
CHECKERS = {
    "mypy --strict": ["--config-file", "", "--strict"],
    "mypy --strict, pydantic plugin": ["--config-file", str(TYPING / "mypy.ini")],
    "pyright strict": None,
}


@pytest.fixture(scope="module", params=list(CHECKERS))
def reported(request, tmp_path_factory):
    """What one checker reports on the typed program and the mistakes: (file, line) to messages."""
    mypy_options = CHECKERS[request.param]
    if mypy_options is None:
        return run_pyright()
    return run_mypy(mypy_options, tmp_path_factory.mktemp("mypy-cache"))


def expected_mistakes():
    lines = MISTAKES.read_text(encoding="utf-8").splitlines()
    return {number for number, line in enumerate(lines, 1) if "# expected:" in line}


def test_typed_program_passes(reported):
    assert {key: texts for key, texts in reported.items() if key[0] == PROGRAM.name} == {}


def test_every_mistake_and_nothing_else_is_reported(reported):
    lines = {line for file, line in reported if file == MISTAKES.name}
    assert expected_mistakes() and lines == expected_mistakes(), reported
