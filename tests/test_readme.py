"""The README's first example runs as written: its config.yaml, its app.py, and the output it
shows."""

import pathlib
import re

from child_process import run_python

README = (pathlib.Path(__file__).resolve().parents[1] / "README.md").read_text(encoding="utf-8")
FENCE = re.compile(r"^```\w*\n(.*?)^```$", re.S | re.M)


def block_after(lead):
    """The first fenced block after the text `lead`."""
    return FENCE.search(README, README.index(lead))[1]


def test_first_configuration_runs_as_shown(tmp_path):
    config = block_after("Save this as `config.yaml`")
    (tmp_path / "config.yaml").write_text(config, encoding="utf-8")
    (tmp_path / "app.py").write_text(block_after("as `app.py`"), encoding="utf-8")
    done = run_python("app.py", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == block_after("`python app.py` prints")
