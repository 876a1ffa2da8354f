"""Child interpreters the tests start: they import what this one imports (the same build of
tavrin, the test modules), and on a pexpect terminal they wait for no answers."""

import os
import subprocess
import sys


def child_env(*first_paths):
    """This process's environment with its import path, after `first_paths`, as PYTHONPATH, and
    without the run's warning filters, which would otherwise show in the child's output."""
    paths = [*map(str, first_paths), *(p for p in sys.path if p)]
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(paths)}
    env.pop("PYTHONWARNINGS", None)
    return env


def other_python_env(*paths):
    """This process's environment for another interpreter, which must not import from this one's
    path: `paths` alone as PYTHONPATH, and without the run's warning filters."""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(map(str, paths))}
    if not paths:
        del env["PYTHONPATH"]
    env.pop("PYTHONWARNINGS", None)
    return env


def terminal_env(env):
    """`env` for a child on a pexpect terminal."""
    # pexpect answers no cursor-position requests; without this prompt_toolkit waits for them.
    return {**env, "TERM": "xterm", "PROMPT_TOOLKIT_NO_CPR": "1"}


def run_python(*args, cwd=None, timeout=120):
    """This interpreter run on `args` to its end, with nothing to read and its output kept."""
    return subprocess.run(
        [sys.executable, *map(str, args)],
        cwd=cwd,
        env=child_env(),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
