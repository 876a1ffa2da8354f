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


POOL = "command_models:Pool"

POOL_FILES = {
    # The keys as the aliases spell them, entries flush with their key.
    "aliases": (
        "report-to: ops\n"
        "workers:\n"
        "- queue-name: fast\n"
        "  threads: 4\n"
        "- queue-name: slow\n"
        "by_site:\n"
        "  berlin:\n"
        "    port: 81\n"
    ),
    # The field names, entries indented, a user comment inside, CRLF line ends.
    "names-crlf": (
        "report_to: ops   # the on-call rota\r\n"
        "workers:\r\n"
        "  # the fast lane first\r\n"
        "  - threads: 4\r\n"
        "    queue_name: fast\r\n"
        "  - queue_name: slow\r\n"
    ),
}


def non_comment_lines(text):
    return [line for line in text.splitlines() if line.strip() and not line.lstrip().startswith("#")]


@pytest.mark.parametrize("name", POOL_FILES)
def test_descriptions_are_inserted_as_the_described_dump_places_them(tmp_path, name):
    text = POOL_FILES[name]
    source, target = tmp_path / "pool.yaml", tmp_path / "out.yaml"
    source.write_bytes(text.encode())
    done = tavrin("annotate", POOL, source, "-o", target)
    assert done.returncode == 0, done.stderr
    out = target.read_bytes().decode()
    # Only comment lines (and empty lines before them) are added; the data read back the same.
    assert non_comment_lines(out) == non_comment_lines(text)
    assert all(line.startswith("+ ") for line in difflib.ndiff(text.splitlines(), out.splitlines())
               if line.startswith(("+ ", "- ")))
    assert yaml.safe_load(out) == yaml.safe_load(text)
    assert out.count("\n") == out.count("\r\n") if "\r\n" in text else "\r" not in out
    out = out.replace("\r\n", "\n")
    lines = out.splitlines()
    # A field's description above its key, as the file spells the key.
    report = next(i for i, line in enumerate(lines) if line.startswith("report"))
    assert lines[report - 1] == "# Who hears of failures."
    # The first entry: the class comment above its "-" row, its first key's description inside.
    first = next(i for i, line in enumerate(lines) if line.lstrip().startswith("- "))
    dash = lines[first].index("-")
    first_key = "Jobs it runs at once." if name == "names-crlf" else "The queue it serves."
    assert lines[first - 1] == f"{' ' * (dash + 2)}# {first_key}"
    assert f"{' ' * dash}# One process that takes jobs." in lines[first - 5 : first]
    # Each class is documented once, at its first entry; a user's comment stays above the entry.
    assert out.count("# One process that takes jobs.") == 1
    assert out.count("# The queue it serves.") == 1
    if name == "names-crlf":
        assert lines[lines.index("  # the fast lane first") - 1] == "  # One process that takes jobs."
    else:
        # A dict value is documented at its key.
        berlin = lines.index("  berlin:")
        assert lines[berlin - 1] == "  # Where the service listens."
    # Annotating again changes nothing.
    source.write_bytes(target.read_bytes())
    assert tavrin("annotate", POOL, source).stdout == out
    # Without descriptions: the node comments only, nothing inside the lists.
    source.write_bytes(text.encode())
    brief = tavrin("annotate", POOL, source, "--no-describe").stdout
    assert non_comment_lines(brief) == non_comment_lines(text)
    assert "# Pool" in brief
    assert "# Who hears" not in brief and "# Worker\n" not in brief and "serves" not in brief


def test_rewrite_writes_the_files_own_secret(tmp_path):
    source = tmp_path / "vault.yaml"
    text = "url: https://vault.example.com/\nuser: app\npassword: 's3cret: #1'  # rotated monthly\nretries: 3\n"
    source.write_text(text)
    done = tavrin("annotate", "command_models:Vault", source, "--rewrite", "--in-place")
    assert done.returncode == 0, done.stderr
    out = source.read_text()
    assert "# Vault\n" in out and "rotated monthly" not in out and "**********" not in out
    vault = command_models.Vault.model_validate(yaml.safe_load(out))
    assert vault.password.get_secret_value() == "s3cret: #1"
    assert vault == command_models.Vault.model_validate_yaml(tmp_path / "vault.yaml.bak")


def test_the_files_own_header_stays_first(tmp_path):
    _, out = annotate(tmp_path, "# Orders, production\nname: orders\nserver:\n  port: 1\n")
    assert out.startswith("# Orders, production\n\n# Service\n")
    assert out.count("# Orders, production") == 1


def test_data_that_holds_itself_is_a_clear_error(tmp_path):
    source = tmp_path / "service.yaml"
    source.write_text("name: a\nserver: &s\n  port: 1\n  inner:\n    <<: *s\n", encoding="utf-8")
    done = tavrin("annotate", SERVICE, source)
    assert (done.returncode, done.stdout) == (2, "")
    assert "its data holds itself without end" in done.stderr and "Traceback" not in done.stderr
