"""UserSelect driven for real: noneprompt in a pseudo-terminal, keys sent by pexpect.

Each test runs a child interpreter that builds a UserSelect, calls one of its
methods and prints the result between markers; the test plays the keys a
user would press and reads the answer back.
"""

import io
import sys
import time

import pytest

from child_process import child_env, terminal_env

pexpect = pytest.importorskip("pexpect")

DOWN, SPACE, ENTER, CTRL_C = "\x1b[B", " ", "\r", "\x03"
TIMEOUT_S = 60
OPTIONS = ["alpha", "beta", "gamma"]


def spawn(method, title, desc=""):
    code = (
        "import random, tavrin.cli as cli\n"
        "random.seed(5)\n"
        f"select = cli.UserSelect({OPTIONS!r}, {title!r}, {desc!r})\n"
        f"result = select.{method}()\n"
        "print('RESULT=' + repr(result) + '<END>', flush=True)\n"
    )
    child = pexpect.spawn(
        sys.executable,
        ["-c", code],
        env=terminal_env(child_env()),
        dimensions=(24, 80),
        timeout=TIMEOUT_S,
        encoding="utf-8",
        codec_errors="replace",
    )
    child.logfile_read = io.StringIO()
    return child


def press(child, *keys):
    for key in keys:
        child.send(key)
        # One key per read keeps the escape-sequence parser from guessing.
        time.sleep(0.1)


def result_of(child, fallback=False):
    """The child's answer; unless `fallback`, it must come from the user, not the random pick."""
    child.expect(r"RESULT=(.*?)<END>")
    result = child.match.group(1)
    child.expect(pexpect.EOF)
    child.close()
    screen = child.logfile_read.getvalue()
    assert child.exitstatus == 0, screen
    assert ("selector loading error" in screen) == fallback, screen
    return result


@pytest.fixture
def children():
    spawned = []
    yield lambda *args, **kwargs: spawned.append(spawn(*args, **kwargs)) or spawned[-1]
    for child in spawned:
        if child.isalive():
            child.terminate(force=True)


def test_single_select_returns_the_highlighted_option(children):
    child = children("single_select", "PICK-ONE", "# Fruit list\n\nchoose **one**")
    child.expect_exact("Fruit list")
    child.expect_exact("PICK-ONE")
    child.expect_exact("gamma")
    press(child, DOWN, DOWN, ENTER)
    assert result_of(child) == "2"


def test_multiple_select_returns_the_checked_options(children):
    child = children("multiple_select", "PICK-SOME")
    child.expect_exact("PICK-SOME")
    child.expect_exact("gamma")
    press(child, SPACE, DOWN, DOWN, SPACE, ENTER)
    assert result_of(child) == "[0, 2]"


def test_multiple_select_asks_again_after_an_empty_answer(children):
    child = children("multiple_select", "PICK-AGAIN")
    child.expect_exact("PICK-AGAIN")
    child.expect_exact("gamma")
    press(child, ENTER)
    child.expect_exact("[x] 您没有选择任何选项，请重试（按空格选择选项，按回车确认）")
    child.expect_exact("PICK-AGAIN")
    child.expect_exact("gamma")
    press(child, DOWN, SPACE, ENTER)
    assert result_of(child) == "[1]"


def test_cancelled_prompt_falls_back_to_a_random_choice(children):
    child = children("single_select", "PICK-CANCEL")
    child.expect_exact("PICK-CANCEL")
    child.expect_exact("gamma")
    press(child, CTRL_C)
    child.expect_exact(
        "Single selector loading error, system made random selection. "
        "Options: ['alpha', 'beta', 'gamma'], exception: "
    )
    assert result_of(child, fallback=True) in {"0", "1", "2"}
