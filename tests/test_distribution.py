"""What the package hands to a package index: a library exporting its init function alone,
and a source distribution without build output."""

import importlib.machinery
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

import tavrin

ROOT = Path(__file__).resolve().parent.parent
PACKAGE_DIR = Path(tavrin.__path__[0])


def extension_file():
    """The shared library this process imported tavrin from, found as the import system finds it."""
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        candidate = PACKAGE_DIR.parent / f"tavrin{suffix}"
        if candidate.is_file():
            return candidate
    pytest.fail(f"no tavrin extension beside {PACKAGE_DIR}")


def test_library_exports_only_its_init_function():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    listing = subprocess.run(
        [nm, "-D", "--defined-only", "--format=posix", str(extension_file())],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    assert [line.split()[0] for line in listing.splitlines()] == ["PyInit_tavrin"]


@pytest.fixture(scope="module")
def sdist_members(tmp_path_factory):
    """The file list of an sdist built from this source tree, build output and all lying in it."""
    if not (ROOT / "pyproject.toml").is_file():
        pytest.skip("not run from a source tree")
    out = tmp_path_factory.mktemp("sdist")
    # The backend's own sdist hook, as a build front end calls it.
    build = "import sys, scikit_build_core.build as b; print(b.build_sdist(sys.argv[1]))"
    done = subprocess.run(
        [sys.executable, "-c", build, str(out)],
        cwd=ROOT,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    archive = out / done.stdout.split()[-1]
    with tarfile.open(archive) as sdist:
        names = sdist.getnames()
    assert names[0].startswith("tavrin-")
    return {name.split("/", 1)[1] for name in names if "/" in name}


@pytest.mark.parametrize(
    "path",
    ["pyproject.toml", "CMakeLists.txt", "README.md", "LICENSE", "PKG-INFO",
     "src/module/init.cpp", "src/module/exports.map", "static/index.html", "static/page/start.mjs",
     "cmake/inline_page.cmake",
     "stubs/tavrin/__init__.pyi", "stubs/tavrin/py.typed"],
)
def test_sdist_holds_what_a_build_needs(sdist_members, path):
    assert path in sdist_members


def test_sdist_holds_no_build_output(sdist_members):
    output_dirs = {"build", "dist", ".venv", "__pycache__", ".mypy_cache", ".pytest_cache"}
    output_suffixes = (".so", ".o", ".pyc", ".whl", ".tar.gz")
    stray = sorted(
        name for name in sdist_members
        if output_dirs & set(name.split("/")) or name.endswith(output_suffixes)
    )
    assert stray == []
