"""`tavrin annotate` on a user's file: it only inserts the model's comment lines."""

import difflib

import pytest
import yaml

import command_models
from command_runner import tavrin

SERVICE = "command_models:Service"

USER_FILES = {
    "comments": (
        "# Orders service, owned by the web team.\n"
        "name: orders   # shown in dashboards\n"
        "\n"
        "# Keep the port in sync with the load balancer.\n"
        "server:\n"
        "  port: 9000\n"
    ),
    "flow": "name: orders\nserver: {host: '::1', port: 9000}\nstorage: {kind: s3, bucket: 'on'}\n",
    "anchors-unknown-keys": (
        "defaults: &d {port: 9000}\n"
        "name: orders\n"
        "server:\n"
        "  <<: *d\n"
        "  host: 0.0.0.0\n"
        "storage:\n"
        "    kind: disk   # local for now\n"
        "extra_key: kept\n"
    ),
    "crlf": "name: orders\r\nserver:\r\n  port: 1\r\n",
}


def annotate(tmp_path, text, *options):
    source = tmp_path / "service.yaml"
    source.write_bytes(text.encode())
    done = tavrin("annotate", SERVICE, source, *options)
    assert done.returncode == 0, done.stderr
    return source, done.stdout


@pytest.mark.parametrize("name", USER_FILES)
def test_only_comment_lines_are_added_and_twice_is_once(tmp_path, name):
    text = USER_FILES[name]
    source, out = annotate(tmp_path, text)
    added = [line for line in difflib.ndiff(text.splitlines(), out.splitlines())
             if line.startswith(("+ ", "- "))]
    # Nothing removed or changed, only comment lines (and blank lines) added.
    assert added and all(line.startswith("+ ") for line in added), added
    assert all(line[2:].strip() in ("",) or line[2:].lstrip().startswith("#") for line in added)
    # No defaults written: the data are those of the file.
    assert yaml.safe_load(out) == yaml.safe_load(text)
    assert "# Server" in out
    if "\r\n" in text:
        target = tmp_path / "out.yaml"
        assert tavrin("annotate", SERVICE, source, "-o", target).returncode == 0
        written = target.read_bytes().decode()
        assert written.count("\n") == written.count("\r\n") > 3
    # Annotating the result again changes nothing.
    source.write_text(out, newline="")
    assert tavrin("annotate", SERVICE, source).stdout == out


def test_in_place_keeps_a_backup_and_leaves_an_annotated_file_alone(tmp_path):
    text = USER_FILES["comments"]
    source, out = annotate(tmp_path, text, "--in-place")
    assert source.read_text() == tavrin("annotate", SERVICE, source).stdout
    backup = tmp_path / "service.yaml.bak"
    assert backup.read_text() == text
    backup.unlink()
    # Already annotated: nothing to write, so no backup either.
    annotate(tmp_path, source.read_text(), "--in-place")
    assert not backup.exists()


def test_rewrite_regenerates_the_whole_file(tmp_path):
    _, out = annotate(tmp_path, USER_FILES["comments"], "--rewrite")
    assert "shown in dashboards" not in out
    assert "host: 127.0.0.1" in out  # every value written out
    Service = command_models.Service
    assert Service.model_validate(yaml.safe_load(out)).server.port == 9000
