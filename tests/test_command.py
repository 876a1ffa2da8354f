"""The tavrin command, run as a separate process on real files.

Exit codes: 0 ok, 1 invalid configuration, 2 usage error. Errors a user can cause are one line on
stderr, never a traceback.
"""

import json
import re
import shutil
import subprocess

import pytest
import yaml

import command_models
import realistic_models
from child_process import child_env
from command_runner import COMMAND, TESTS, tavrin
from placeholders import INT_BLANK, STR_BLANK
from tavrin._command import main

SERVICE = "command_models:Service"


def write(path, text):
    path.write_text(text, encoding="utf-8")
    return path


@pytest.fixture
def good(tmp_path):
    return write(tmp_path / "good.yaml", "name: orders\nserver:\n  port: 9000\n")


@pytest.fixture
def bad(tmp_path):
    return write(tmp_path / "bad.yaml", "name: orders\nserver:\n  port: eighty\nstorage:\n  kind: s3\n")


# ---- validate ----------------------------------------------------------------------------------


def test_validate_prints_each_error_where_it_stands_and_a_summary(good, bad):
    done = tavrin("validate", SERVICE, good, bad)
    assert done.returncode == 1, done.stderr
    assert done.stdout.splitlines() == [
        f"{bad}:3:9: server.port: Input should be a valid integer, unable to parse string as an integer",
        f"{bad}:5:3: storage.s3.bucket: Field required",
        "2 files checked: 1 valid, 1 invalid (2 errors)",
    ]
    assert done.stderr == ""


@pytest.mark.parametrize("text, place", [
    ("name: a\ndefaults: &d {port: 80}\nserver:\n  <<: *d\n  port: eighty\n", "5:9"),
    ("name: a\nserver:\n  port: 80\n  port: eighty\n", "4:9"),
], ids=["merge key", "duplicate key"])
def test_validate_points_at_the_value_yaml_used(tmp_path, text, place):
    path = write(tmp_path / "service.yaml", text)
    done = tavrin("validate", SERVICE, path)
    assert done.returncode == 1
    assert f"{path}:{place}: server.port: Input should be a valid integer" in done.stdout


def test_validate_reports_duplicate_keys_of_a_file_that_loads(tmp_path):
    dup = write(tmp_path / "dup.yaml", "name: a\nserver:\n  port: 1\n  host: h\n  port: 2\nname: b\n")
    merged = write(tmp_path / "merged.yaml", "name: a\nbase: &b {port: 1}\nserver:\n  <<: *b\n  port: 2\n")
    done = tavrin("validate", SERVICE, dup, merged)
    assert done.returncode == 1, done.stderr
    assert done.stdout.splitlines() == [
        f"{dup}:5:3: server.port: duplicate key: replaces the value given at 3:3",
        f"{dup}:6:1: name: duplicate key: replaces the value given at 1:1",
        # A key that only holds an anchor is still one the model ignores.
        f"{merged}:2:1: warning: base: `base` is not a field of `Service`",
        "2 files checked: 1 valid, 1 invalid (2 errors), 1 warning",
    ]
    report = json.loads(tavrin("validate", SERVICE, dup, "--format", "json").stdout)[0]
    assert report["status"] == "invalid"
    assert report["errors"][0] == {
        "line": 5, "column": 3, "loc": ["server", "port"], "type": "duplicate_key",
        "message": "duplicate key: replaces the value given at 3:3",
    }
    # Loading keeps the last value, as before.
    assert command_models.Service.model_validate_yaml(dup).server.port == 2


def test_validate_passes_valid_files(good, tmp_path):
    other = write(tmp_path / "other.yaml", "name: billing\n")
    done = tavrin("validate", SERVICE, good, other)
    assert (done.returncode, done.stdout) == (0, "2 files checked: 2 valid, 0 invalid (0 errors)\n")


def test_validate_reports_syntax_errors_and_hints_as_lines(tmp_path):
    broken = write(tmp_path / "broken.yaml", "name: [orders\n")
    empty = write(tmp_path / "empty.yaml", "")
    control = write(tmp_path / "control.yaml", "name: orders\nport: \x07\n")
    deep = write(tmp_path / "deep.yaml", "name: " + "[" * 250 + "]" * 250 + "\n")
    done = tavrin("validate", SERVICE, broken, empty, control, deep)
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    assert lines[0].startswith(f"{broken}:2:1: expected ',' or ']'")
    assert lines[1:] == [
        f"{empty}: Input should be a valid dictionary or instance of Service",
        f"{empty}: hint: the file is empty",
        f"{control}:2:7: unacceptable character #x0007: special characters are not allowed",
        f"{deep}:1:206: found a collection nested more than 200 levels deep",
        "4 files checked: 0 valid, 4 invalid (4 errors)",
    ]


def test_validate_json_lists_every_file(good, bad, tmp_path):
    missing = tmp_path / "missing.yaml"
    done = tavrin("validate", SERVICE, good, bad, missing, "--format", "json")
    assert done.returncode == 2  # an unreadable file outweighs an invalid one
    assert done.stderr == f"tavrin validate: error: cannot read {missing}: No such file or directory\n"
    reports = json.loads(done.stdout)
    assert [(r["file"], r["status"]) for r in reports] == [
        (str(good), "valid"),
        (str(bad), "invalid"),
        (str(missing), "unreadable"),
    ]
    assert reports[1]["errors"][0] == {
        "line": 3,
        "column": 9,
        "loc": ["server", "port"],
        "type": "int_parsing",
        "message": "Input should be a valid integer, unable to parse string as an integer",
    }
    assert reports[2]["errors"][0]["type"] == "file_error"


# ---- usage errors ------------------------------------------------------------------------------


USAGE_ERRORS = [
    (["validate", "nosuchmodule:Service", "x.yaml"], "cannot import module 'nosuchmodule'"),
    (["validate", "command_models:Nope", "x.yaml"], "module 'command_models' has no attribute 'Nope'"),
    (["validate", "command_models:Plain", "x.yaml"], "command_models:Plain is not a ConfigNode class"),
    (["validate", "command_models", "x.yaml"], "MODEL must be given as module:Class"),
    (["validate", SERVICE, "{tmp}/missing.yaml"], "cannot read {tmp}/missing.yaml: No such file or directory"),
    (["validate", SERVICE, "{tmp}"], "cannot read {tmp}: Is a directory"),
    (["validate", SERVICE], "the following arguments are required: FILE"),
    (["template", SERVICE, "--bogus"], "unrecognized arguments: --bogus"),
    (["template", SERVICE, "-o", "{tmp}/exists.yaml"], "{tmp}/exists.yaml already exists; use --force"),
    (["template", SERVICE, "-o", "{tmp}/no/dir.yaml"], "cannot write {tmp}/no/dir.yaml: No such file or directory"),
    (["template", SERVICE, "--interactive"], "--interactive asks its questions on a terminal"),
    (["template", SERVICE, "--blank", "--random"], "not allowed with argument"),
    (["annotate", SERVICE, "{tmp}/missing.yaml"], "cannot read {tmp}/missing.yaml"),
    (["edit", SERVICE, "--port", "70000"], "port must be from 0 to 65535, not 70000"),
    (["edit", SERVICE, "--port", "-1"], "port must be from 0 to 65535, not -1"),
    (["edit", SERVICE, "--port", "{busy}"], "cannot listen on 127.0.0.1:{busy}: Address already in use"),
    (["edit", SERVICE, "{tmp}/no/dir.yaml"], "cannot edit {tmp}/no/dir.yaml: no directory {tmp}/no"),
]


@pytest.mark.parametrize("args, message", USAGE_ERRORS, ids=lambda v: v if isinstance(v, str) else " ".join(v))
def test_user_errors_are_one_line_and_exit_2(tmp_path, busy_port, args, message):
    write(tmp_path / "exists.yaml", "name: mine\n")
    fill = {"tmp": tmp_path, "busy": busy_port}
    done = tavrin(*(a.format(**fill) for a in args))
    assert done.returncode == 2, done.stderr
    assert message.format(**fill) in done.stderr
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert re.match(rf"tavrin( {args[0]})?: error: ", done.stderr)
    assert (tmp_path / "exists.yaml").read_text(encoding="utf-8") == "name: mine\n"


def test_a_failing_user_module_is_one_line(tmp_path):
    write(tmp_path / "broken_models.py", "raise RuntimeError('cannot configure')\n")
    done = tavrin("schema", "broken_models:Model", cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr == (
        "tavrin schema: error: importing module 'broken_models' failed: "
        "RuntimeError: cannot configure\n"
    )


@pytest.mark.parametrize("subcommand", ["validate", "template", "schema", "annotate", "edit"])
def test_every_subcommand_has_help(subcommand):
    done = tavrin(subcommand, "--help")
    assert done.returncode == 0
    assert done.stdout.startswith(f"usage: tavrin {subcommand} [-h]")
    assert "MODEL" in done.stdout


def test_main_returns_the_exit_code(capsys):
    assert main(["validate"]) == 2
    assert "the following arguments are required" in capsys.readouterr().err
    assert main(["--help"]) == 0


def test_version_is_the_installed_one(capsys, monkeypatch):
    import importlib.metadata

    monkeypatch.setattr(importlib.metadata, "version", lambda name: "9.8.7")
    assert main(["--version"]) == 0
    assert capsys.readouterr().out == "tavrin 9.8.7\n"


# ---- warnings: keys the model ignores, numbers YAML 1.1 reads other than written ---------------


@pytest.mark.parametrize("model, text, warnings", [
    (SERVICE, "name: a\nserver:\n  prot: 80\n", [
        "{f}:3:3: warning: server.prot: `prot` is not a field of `server`; did you mean `port`?"]),
    (SERVICE, "nmae: a\nname: b\nzzz: 1\n", [
        "{f}:1:1: warning: nmae: `nmae` is not a field of `Service`; did you mean `name`?",
        "{f}:3:1: warning: zzz: `zzz` is not a field of `Service`"]),
    (SERVICE, "name: a\nstorage: {kind: s3, bucket: b, regoin: x}\n", [
        "{f}:2:32: warning: storage.regoin: `regoin` is not a field of `storage`; did you mean `region`?"]),
    (SERVICE, "name: a\non: 1\n", [
        "{f}:2:1: warning: True: `on` is not a field of `Service`",
        '{f}:2:1: hint: YAML reads the unquoted key on as the boolean True; write it as "on": to use it as a name']),
    (SERVICE, "name: a\nserver: {port: 0755}\n", [
        '{f}:2:16: warning: server.port: YAML 1.1 reads 0755 as the octal number 493; write 493 to mean that number, or "0755" for text']),
    (SERVICE, "name: a\nserver: {port: 1:30}\n", [
        '{f}:2:16: warning: server.port: YAML 1.1 reads 1:30 as the base-60 number 90; write 90 to mean that number, or "1:30" for text']),
    ("command_models:Open", "name: a\nzzz: 1\n", []),
], ids=["nested", "top level", "union member", "boolean key", "octal", "base 60", "extra allowed"])
def test_validate_warns_and_strict_makes_warnings_errors(tmp_path, model, text, warnings):
    path = write(tmp_path / "c.yaml", text)
    expected = [w.format(f=path) for w in warnings]
    done = tavrin("validate", model, path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[:-1] == expected
    strict = tavrin("validate", model, path, "--strict")
    assert strict.returncode == (1 if warnings else 0)
    assert strict.stdout.splitlines()[:-1] == [w.replace(": warning:", ":", 1) for w in expected]
    report = json.loads(tavrin("validate", model, path, "--format", "json").stdout)[0]
    assert report["status"] == "valid" and report["errors"] == []
    assert [(w["line"], w["column"], w["message"]) for w in report["warnings"]] == [
        (int(w.split(":")[1]), int(w.split(":")[2]), w.split(": ", 3)[-1]) for w in expected if ": warning:" in w
    ]
    assert [h["message"] for h in report["hints"]] == [w.split(": hint: ")[1] for w in expected if ": hint: " in w]


@pytest.mark.parametrize("text, hint", [
    ("name: no\n", '1:7: hint: YAML reads the unquoted no as the boolean False; write it as "no" to keep it as text'),
    ("name: Off\n", '1:7: hint: YAML reads the unquoted Off as the boolean False; write it as "Off" to keep it as text'),
    ("name: 12:30\n", '1:7: hint: YAML 1.1 reads 12:30 as the base-60 number 750; write it as "12:30" to keep it as text'),
    ("name: 0755\n", '1:7: hint: YAML 1.1 reads 0755 as the octal number 493; write it as "0755" to keep it as text'),
    ("name: ~\n", '1:7: hint: YAML reads the unquoted ~ as null; write it as "~" to keep it as text'),
    ("name:\n", '1:1: hint: the value is empty, which YAML reads as null; write "" for empty text'),
    ("name: a\nstorage: {kind: disk, path: yes}\n", '2:29: hint: YAML reads the unquoted yes as the boolean True; write it as "yes" to keep it as text'),
], ids=["no", "Off", "base 60", "octal", "tilde", "empty", "nested"])
def test_validate_names_the_yaml_trap_in_text_and_json(tmp_path, text, hint):
    path = write(tmp_path / "c.yaml", text)
    done = tavrin("validate", SERVICE, path)
    assert done.returncode == 1
    assert f"{path}:{hint}" in done.stdout.splitlines()
    report = json.loads(tavrin("validate", SERVICE, path, "--format", "json").stdout)[0]
    assert report["hints"][0]["message"] == hint.split(": hint: ")[1]


# ---- template ----------------------------------------------------------------------------------


def test_template_of_the_defaults_on_stdout():
    done = tavrin("template", SERVICE)
    assert done.returncode == 0, done.stderr
    text = done.stdout
    assert text.startswith("# Service\n# \n# The configuration of the service.\n")
    assert "# Server\n" in text and text.endswith("\n") and not text.endswith("\n\n")
    data = yaml.safe_load(text)
    assert data["server"] == {"host": "127.0.0.1", "port": 8080}
    assert data["storage"] == {"kind": "disk", "path": "/var/lib/service"}
    assert command_models.Service.model_validate(data).name == data["name"]


def test_template_of_the_defaults_writes_what_factories_give():
    done = tavrin("template", "command_models:Factories")
    assert done.returncode == 0, done.stderr
    data = yaml.safe_load(done.stdout)
    assert data["tags"] == ["a", "b"]
    assert data["storage"] == {"kind": "s3", "bucket": "logs", "region": "eu-west-1"}
    assert data["server"] == {"host": "127.0.0.1", "port": 9}


@pytest.mark.parametrize(
    "flag, check",
    [
        ("--blank", lambda data: data["name"] == STR_BLANK and data["server"]["port"] == 8080),
        ("--random", lambda data: command_models.Service.model_validate(data) is not None),
        ("--defaults", lambda data: data["server"]["port"] == 8080 and data["name"] != STR_BLANK),
    ],
)
def test_template_kinds(flag, check):
    done = tavrin("template", SERVICE, flag)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""  # placeholders in typed fields draw no serializer warnings
    assert check(yaml.safe_load(done.stdout))


def test_template_writes_a_file_and_overwrites_only_with_force(tmp_path):
    out = tmp_path / "service.yaml"
    done = tavrin("template", SERVICE, "--blank", "-o", out)
    assert (done.returncode, done.stdout) == (0, f"Wrote {out}\n")
    first = out.read_text(encoding="utf-8")
    assert first.endswith("\n") and not first.endswith("\n\n")
    assert yaml.safe_load(first)["name"] == STR_BLANK

    assert tavrin("template", SERVICE, "-o", out).returncode == 2
    assert out.read_text(encoding="utf-8") == first
    forced = tavrin("template", SERVICE, "-o", out, "--force")
    assert forced.returncode == 0, forced.stderr
    assert yaml.safe_load(out.read_text(encoding="utf-8"))["name"] != STR_BLANK
    assert sorted(p.name for p in tmp_path.iterdir()) == ["service.yaml"]  # no temporary left


@pytest.mark.parametrize("model", ["LoggingConfig", "CIPipeline"])
def test_template_of_models_with_cross_field_checks(model):
    """Random data never meet these checks; the template stands on the defaults instead."""
    done = tavrin("template", f"realistic_models:{model}", timeout=300)
    assert done.returncode == 0, done.stderr
    cls = getattr(realistic_models, model)
    assert cls.model_validate(yaml.safe_load(done.stdout)) == cls()
    assert done.stdout.startswith(f"# {cls.get_doc().splitlines()[0]}\n")


def test_template_failure_names_the_check(tmp_path):
    write(
        tmp_path / "impossible.py",
        "from tavrin import ConfigNode\n"
        "class Impossible(ConfigNode):\n"
        "    value: int = 0\n"
        "    def verify_constraints(self):\n"
        "        raise ValueError('never valid')\n",
    )
    done = tavrin("template", "impossible:Impossible", cwd=tmp_path, timeout=300)
    assert done.returncode == 1
    assert done.stderr == (
        "tavrin template: error: After trying 1000 times, mock never succeeded "
        "(model: impossible.Impossible); the last example failed with: Value error, never valid\n"
    )


# ---- templates that must be filled in -----------------------------------------------------------

VAULT = "command_models:Vault"
MASK = "'**********'"


def place_of(text, key):
    """line:col of the value of the first `key:` line of a template."""
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith(f"{key}: "):
            return f"{number}:{line.index(': ') + 3}"
    raise AssertionError(f"no {key} in {text}")


@pytest.mark.parametrize("flag, unfilled", [
    ("--defaults", ["password"]),  # random values stand elsewhere
    ("--random", ["password"]),
    # The URL and user as the string placeholder, the secret masked, the count as its placeholder
    # (which its type refuses: reported once, as a value to fill in).
    ("--blank", ["url", "user", "password", "retries"]),
])
def test_validate_fails_on_an_unfilled_template(tmp_path, flag, unfilled):
    out = tmp_path / "vault.yaml"
    assert tavrin("template", VAULT, flag, "-o", out).returncode == 0
    text = out.read_text(encoding="utf-8")
    assert f"password: {MASK}" in text
    done = tavrin("validate", VAULT, out)
    assert done.returncode == 1, done.stdout
    assert done.stdout.splitlines() == [
        *(f"{out}:{place_of(text, key)}: {key}: fill in this value" for key in unfilled),
        f"1 file checked: 0 valid, 1 invalid ({len(unfilled)} error{'s' * (len(unfilled) > 1)})",
    ]
    report = json.loads(tavrin("validate", VAULT, out, "--format", "json").stdout)[0]
    assert report["status"] == "invalid"
    assert [(e["loc"], f"{e['line']}:{e['column']}", e["type"], e["message"]) for e in report["errors"]] == [
        ([key], place_of(text, key), "fill_in", "fill in this value") for key in unfilled
    ]


def test_a_filled_in_template_passes_and_masks_are_flagged_wherever_they_stand(tmp_path):
    out = tmp_path / "vault.yaml"
    assert tavrin("template", VAULT, "--blank", "-o", out).returncode == 0
    text = out.read_text(encoding="utf-8")
    assert f"url: {STR_BLANK}" in text and f"retries: {INT_BLANK}" in text
    filled = (text.replace(f"url: {STR_BLANK}", "url: https://vault.example.com/")
              .replace(f"user: {STR_BLANK}", "user: app")
              .replace(f"password: {MASK}", "password: s3cret")
              .replace(f"retries: {INT_BLANK}", "retries: 3"))
    write(out, filled)
    done = tavrin("validate", VAULT, out)
    assert (done.returncode, done.stdout) == (0, "1 file checked: 1 valid, 0 invalid (0 errors)\n")
    # A mask beside another error is still reported; the same text in a plain field is a value.
    odd = write(tmp_path / "odd.yaml", "url: https://v.example.com/\nuser: '**********'\n"
                                      "retries: many\npassword: \"**********\"\n")
    assert tavrin("validate", VAULT, odd).stdout.splitlines() == [
        f"{odd}:3:10: retries: Input should be a valid integer, unable to parse string as an integer",
        f"{odd}:4:11: password: fill in this value",
        "1 file checked: 0 valid, 1 invalid (2 errors)",
    ]


# ---- schema ------------------------------------------------------------------------------------


def test_schema_is_the_models_json_schema():
    done = tavrin("schema", SERVICE)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == command_models.Service.model_json_schema()


def test_a_closed_pipe_is_no_traceback():
    first = subprocess.Popen(
        [*COMMAND, "schema", SERVICE],
        cwd=TESTS, env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
    )  # fmt: skip
    first.stdout.close()  # the reader is gone before anything is written
    assert first.wait(120) == 1
    assert first.stderr.read() == b""
    first.stderr.close()


# ---- annotate ----------------------------------------------------------------------------------

TRICKY = (
    "name: orders\n"
    "server: {host: '::1', port: 9000}\n"
    "storage: {kind: s3, bucket: 'on', region: '3.10'}\n"
)


def test_annotate_writes_comments_and_reads_back_equal(tmp_path):
    source = write(tmp_path / "service.yaml", TRICKY)
    done = tavrin("annotate", SERVICE, source)
    assert done.returncode == 0, done.stderr
    assert "# Server\n" in done.stdout and "# S3 bucket\n" in done.stdout
    Service = command_models.Service
    assert Service.model_validate(yaml.safe_load(done.stdout)) == Service.model_validate_yaml(source)
    assert source.read_text(encoding="utf-8") == TRICKY

    out = tmp_path / "annotated.yaml"
    assert tavrin("annotate", SERVICE, source, "-o", out).returncode == 0
    assert out.read_text(encoding="utf-8") == done.stdout

    assert tavrin("annotate", SERVICE, source, "--in-place").returncode == 0
    assert source.read_text(encoding="utf-8") == done.stdout
    assert (tmp_path / "service.yaml.bak").read_text(encoding="utf-8") == TRICKY
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "annotated.yaml", "service.yaml", "service.yaml.bak"]


def test_annotate_keeps_non_finite_numbers(tmp_path):
    text = "top: .inf\nbottom: -.inf\nsteps: [.nan, 1.5, .inf]\nserver: {port: 1}\n"
    source = write(tmp_path / "limits.yaml", text)
    done = tavrin("annotate", "command_models:Limits", source)
    assert done.returncode == 0, done.stderr
    assert "# Server\n" in done.stdout
    data = yaml.safe_load(done.stdout)
    assert (data["top"], data["bottom"], data["steps"][1:]) == (float("inf"), float("-inf"), [1.5, float("inf")])
    assert data["steps"][0] != data["steps"][0]


def test_annotate_refuses_an_invalid_file(bad):
    before = bad.read_text(encoding="utf-8")
    done = tavrin("annotate", SERVICE, bad, "--in-place")
    assert done.returncode == 1
    # On stderr: `annotate ... > out.yaml` keeps them out of the output.
    assert done.stdout == ""
    assert done.stderr.splitlines()[0].startswith(f"{bad}:3:9: server.port: ")
    assert bad.read_text(encoding="utf-8") == before


# ---- the installed console script --------------------------------------------------------------


@pytest.mark.skipif(shutil.which("tavrin") is None, reason="the tavrin console script is not installed")
def test_console_script():
    done = subprocess.run(
        ["tavrin", "schema", SERVICE], cwd=TESTS, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["title"] == "Service"
