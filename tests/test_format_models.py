"""Models of real configuration formats (`format_models`) through every service: templates that
validate, examples and routes that answer, documented dumps that read back, and error reports
that name classes rather than pydantic's validator wrappers."""

import json
import re
import warnings

import pytest
import yaml
from fastapi import FastAPI
from fastapi.testclient import TestClient
from pydantic import ValidationError

from format_models import FORMATS, Dependabot, Site, Workflow
from tavrin import ConfigNode
from placeholders import INT_BLANK
from tavrin._command import main

IDS = [cls.__name__ for cls in FORMATS]


def model_arg(cls):
    return f"format_models:{cls.__name__}"


@pytest.mark.parametrize("kind", ["--defaults", "--blank", "--random"])
@pytest.mark.parametrize("cls", FORMATS, ids=IDS)
def test_every_template_kind_validates_but_for_what_must_be_filled_in(cls, kind, tmp_path, capsys):
    out = tmp_path / "template.yaml"
    assert main(["template", model_arg(cls), kind, "-o", str(out)]) == 0
    capsys.readouterr()
    checked = main(["validate", model_arg(cls), str(out)])
    report = capsys.readouterr().out
    errors = report.splitlines()[:-1]
    assert checked == 0 or all(line.endswith(": fill in this value") for line in errors), report
    text = out.read_text(encoding="utf-8")
    assert "_" not in "".join(re.findall(r"^\s*([\w-]+):", text, re.M)), "field names written"


def test_a_blank_template_that_cannot_validate_keeps_the_keys_the_model_reads(tmp_path, capsys):
    out = tmp_path / "limits.yaml"
    assert main(["template", "format_models:Limits", "--blank", "-o", str(out)]) == 0
    assert yaml.safe_load(out.read_text(encoding="utf-8")) == {"max-jobs": INT_BLANK, "queue": "default"}
    capsys.readouterr()
    assert main(["validate", "format_models:Limits", str(out)]) == 1
    assert capsys.readouterr().out.splitlines()[0].endswith("max-jobs: fill in this value")


@pytest.mark.parametrize("cls", FORMATS, ids=IDS)
def test_templates_are_described_unless_asked_not_to(cls, capsys):
    assert main(["template", model_arg(cls)]) == 0
    described = capsys.readouterr().out
    assert main(["template", model_arg(cls), "--no-describe"]) == 0
    brief = capsys.readouterr().out
    assert "# The menu." in described or "# What to keep up to date." in described or (
        "# The jobs, by id." in described
    )
    assert brief.count("\n#") < described.count("\n#")


@pytest.mark.parametrize("cls", FORMATS, ids=IDS)
def test_examples_and_every_route_answer(cls):
    for make in (cls.mock, cls.mock_with_default, cls.mock_with_blank):
        assert isinstance(make(), cls)
    client = TestClient(FastAPI())
    client.app.include_router(cls.get_api_router())
    body = cls.mock_with_default().model_dump(mode="json", by_alias=True)
    requests = [
        ("get", "/schema/"), ("get", "/schema/?by_alias=true"), ("get", "/mock/"),
        ("get", "/mock/?default=false"), ("get", "/yaml/"), ("get", "/yaml/?default=false"),
        ("get", "/data-dict/"), ("post", "/yaml/"), ("post", "/yaml/?by_alias=true"),
        ("post", "/validate/"), ("post", "/data-dict/"), ("get", "/"),
    ]  # fmt: skip
    for method, path in requests:
        answer = getattr(client, method)(path, **({"json": body} if method == "post" else {}))
        assert answer.status_code == 200, (path, answer.text[:300])
    assert client.post("/validate/", json=body).json()["result"] is True


def documented_keys(node, by_alias):
    """(key, description) of every field the described dump documents: the fields of every node,
    of every dict value, and of the first list entry of each class."""
    for name, info in type(node).model_fields.items():
        key = (info.serialization_alias or info.alias or name) if by_alias else name
        if info.description:
            yield key, info.description
        yield from documented_inside(node.__dict__[name], by_alias, set())


def documented_inside(value, by_alias, seen):
    if isinstance(value, ConfigNode):
        yield from documented_keys(value, by_alias)
    elif isinstance(value, dict):
        for entry in value.values():
            yield from documented_inside(entry, by_alias, set())
    elif isinstance(value, list):
        for entry in value:
            if isinstance(entry, ConfigNode):
                if type(entry) in seen:
                    continue
                seen.add(type(entry))
            yield from documented_inside(entry, by_alias, seen)


@pytest.mark.parametrize("by_alias", [True, False])
@pytest.mark.parametrize("cls", FORMATS, ids=IDS)
def test_described_dumps_read_back_with_a_comment_above_every_documented_key(cls, by_alias):
    for example in (cls.mock_with_default(), cls.mock(), cls.mock()):
        text = example.model_dump_yaml(comment=True, describe=True, by_alias=by_alias)
        if by_alias:
            assert cls.model_validate(yaml.safe_load(text)) == example
        for key, description in documented_keys(example, by_alias):
            above = rf"# {re.escape(description)}\n(?:\s*#.*\n)*\s*(?:- )?'?{re.escape(key)}'?:"
            assert re.search(above, text), (key, text)
        plain = example.model_dump_yaml(comment=True, by_alias=by_alias)
        assert yaml.safe_load(plain) == yaml.safe_load(text)
        assert "# The site's name." not in plain and "# The package manager." not in plain


def non_comment_lines(text):
    return [line for line in text.splitlines() if line.strip() and not line.lstrip().startswith("#")]


@pytest.mark.parametrize("line_end", ["\n", "\r\n"], ids=["lf", "crlf"])
@pytest.mark.parametrize("cls", FORMATS, ids=IDS)
def test_annotate_describes_a_plain_file_as_the_described_dump_does(cls, line_end, tmp_path, capsys):
    example = cls.mock()
    text = example.model_dump_yaml(by_alias=True).replace("\n", line_end)
    path = tmp_path / "config.yaml"
    path.write_bytes(text.encode())
    assert main(["annotate", model_arg(cls), str(path)]) == 0
    out = capsys.readouterr().out
    # Only comment lines are added, line ends kept, the data read back the same.
    assert non_comment_lines(out) == non_comment_lines(text)
    assert out.count("\n") == out.count(line_end) and yaml.safe_load(out) == yaml.safe_load(text)
    lf = out.replace("\r\n", "\n")
    for key, description in documented_keys(example, by_alias=True):
        above = rf"# {re.escape(description)}\n(?:\s*#.*\n)*\s*(?:- )?'?{re.escape(key)}'?:"
        assert re.search(above, lf), (key, lf)
    # Twice is once.
    path.write_bytes(out.encode())
    assert main(["annotate", model_arg(cls), str(path)]) == 0
    assert capsys.readouterr().out == out


def test_describe_is_off_unless_asked_for():
    site = Site()
    assert site.model_dump_yaml(comment=True) == site.model_dump_yaml(comment=True, describe=False)
    assert "# The start page." in site.model_dump_yaml(comment=True, describe=True)
    assert "#" not in site.model_dump_yaml(describe=True)  # comments stay off
    assert "# The start page." in Site.model_dump_mock_yaml(describe=True)
    assert "# The start page." not in Site.model_dump_mock_yaml()


BROKEN_WORKFLOW = """\
jobs:
  build:
    runs-on: ubuntu-latest
    timeout-minutes: soon
    steps:
    - run: make
"""

BROKEN_SITE = """\
nav:
- title: Guide
  children:
  - doc: install.md
"""


@pytest.mark.parametrize(
    "cls, text, expected",
    [
        (Workflow, BROKEN_WORKFLOW, "4:22: jobs.build.NormalJob.timeout-minutes: Input should be"),
        (Workflow, BROKEN_WORKFLOW, "3:5: jobs.build.ReusableJob.uses: Field required"),
        (Site, BROKEN_SITE, "4:5: nav.0.Section.children.0.Page.title: Field required"),
    ],
)
def test_error_reports_name_union_members_by_class(cls, text, expected, tmp_path, capsys):
    path = tmp_path / "broken.yaml"
    path.write_text(text, encoding="utf-8")
    assert main(["validate", model_arg(cls), str(path)]) == 1
    lines = capsys.readouterr().out.splitlines()
    assert f"{path}:{expected}" in "\n".join(lines)
    assert not any("function-" in line for line in lines)

    with pytest.raises(ValidationError) as caught:
        cls.model_validate_yaml(path)
    assert any(note.startswith(f"{path}:{expected}") for note in caught.value.__notes__)
    assert not any("function-" in note for note in caught.value.__notes__)
    # The exception itself is pydantic's, locations and all.
    assert any("function-after" in str(part) for e in caught.value.errors() for part in e["loc"])

    assert main(["validate", model_arg(cls), str(path), "--format", "json"]) == 1
    locs = [e["loc"] for e in json.loads(capsys.readouterr().out)[0]["errors"]]
    assert all("function-" not in str(part) for loc in locs for part in loc)
    assert ["jobs", "build", "NormalJob", "timeout-minutes"] in locs or (
        ["nav", 0, "Section", "children", 0, "Page", "title"] in locs
    )


def test_a_message_with_a_line_break_stays_on_its_line(tmp_path, capsys, monkeypatch):
    module = tmp_path / "coded_models.py"
    module.write_text(
        "from pydantic import Field\nfrom tavrin import ConfigNode\n"
        "class Coded(ConfigNode):\n    code: str = Field('a', pattern='^[a-z]+\\n?$')\n",
        encoding="utf-8",
    )
    path = tmp_path / "coded.yaml"
    path.write_text("code: '42'\n", encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    assert main(["validate", "coded_models:Coded", str(path)]) == 1
    lines = capsys.readouterr().out.splitlines()
    assert lines == [
        f"{path}:1:7: code: String should match pattern '^[a-z]+\\n?$'",
        "1 file checked: 0 valid, 1 invalid (1 error)",
    ]


def test_a_file_not_in_its_encoding_cannot_be_read(tmp_path, capsys):
    path = tmp_path / "latin1.yaml"
    path.write_bytes("title: Caf\u00e9\n".encode("latin-1"))
    assert main(["validate", model_arg(Site), str(path)]) == 2
    captured = capsys.readouterr()
    assert f"tavrin validate: error: cannot read {path}: 'utf-8' codec can't decode" in captured.err
    assert main(["validate", model_arg(Site), str(path), "--format", "json"]) == 2
    assert json.loads(capsys.readouterr().out)[0]["status"] == "unreadable"
    assert main(["annotate", model_arg(Site), str(path)]) == 2


def test_annotate_writes_aliases_and_descriptions(tmp_path, capsys):
    path = tmp_path / "dependabot.yaml"
    path.write_text(
        "version: 2\nupdates:\n- package-ecosystem: npm\n  ignore:\n  - dependency-name: left-pad\n",
        encoding="utf-8",
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        assert main(["annotate", model_arg(Dependabot), str(path)]) == 0
    text = capsys.readouterr().out
    assert "# The package manager.\n  package-ecosystem: npm" in text.replace("- package", "  package")
    assert "# The package to leave." in text
    assert Dependabot.model_validate(yaml.safe_load(text)) == Dependabot.model_validate_yaml(path)
    assert main(["annotate", model_arg(Dependabot), str(path), "--no-describe"]) == 0
    assert "# The package manager." not in capsys.readouterr().out
