"""A dump reads back as the instance it came from, and its comments stay comments: characters
that Python and YAML see differently, the writer's real indentation, keys in every form."""

from typing import Dict

import pytest
import yaml
from fastapi import FastAPI
from fastapi.testclient import TestClient
from pydantic import Field, create_model

from tavrin.node import ConfigNode
from yaml_models import Server


class Site(ConfigNode):
    """A site."""

    server: Server = Server()
    tags: Dict[str, str] = {}
    name: str = "Tokyo"


def read_back(tmp_path, node, **options):
    """The commented dump written to a file and loaded from there."""
    path = tmp_path / "config.yaml"
    path.write_text(node.model_dump_yaml(comment=True, **options), encoding="utf-8")
    return type(node).model_validate_yaml(path)


def comment_lines(text):
    return [line.strip() for line in text.splitlines() if line.lstrip().startswith("#")]


# ---- white space that is text to YAML --------------------------------------------------------

# Python strips these; YAML keeps them as part of a plain value.
UNICODE_SPACES = ["\u00a0", "\u3000", "\u2003", "\u202f", "\u1680"]


@pytest.mark.parametrize("space", UNICODE_SPACES)
@pytest.mark.parametrize("value", ["Tokyo{}", "{}", "{}{}"])
def test_unicode_space_ending_the_last_value_is_kept(tmp_path, space, value):
    node = Site(name=value.format(space, space))
    assert read_back(tmp_path, node) == node
    assert read_back(tmp_path, node, indent=4) == node


@pytest.mark.parametrize("space", UNICODE_SPACES)
def test_unicode_space_starting_the_first_key_is_kept(tmp_path, space):
    Spaced = create_model(
        "Spaced",
        __base__=ConfigNode,
        name=(str, Field(default="x", alias=space + "name")),
        server=(Server, Server()),
    )
    node = Spaced()
    text = node.model_dump_yaml(comment=True, by_alias=True)
    assert text.startswith(space + "name: x")
    assert Spaced.model_validate(yaml.safe_load(text)) == node


# ---- titles and documentation: every line a comment line -------------------------------------

BREAKS = ["\r", "\r\n", "\x85", "\u2028", "\u2029"]
# Characters a YAML reader refuses anywhere in the text, comments included.
UNPRINTABLE = ["\x00", "\x07", "\x0b", "\x0c", "\x1b", "\x1f", "\x7f", "\x80", "\x9f", "\ufffe",
               "\uffff", "\udcff"]


def documented(title, doc):
    """A tree in which the texts stand at the header and above keys at two depths."""
    inner = create_model("Inner", __base__=ConfigNode, x=(int, 1))
    middle = create_model("Middle", __base__=ConfigNode, inner=(inner, inner()))
    top = create_model("Top", __base__=ConfigNode, middle=(middle, middle()), y=(int, 2))
    for cls in (inner, middle, top):
        cls.__doc__ = doc  # after creation: the class machinery would refuse a lone surrogate
        cls.model_config["title"] = title
    return top()


@pytest.mark.parametrize("brk", BREAKS)
def test_every_yaml_line_break_starts_a_comment_line(tmp_path, brk):
    node = documented(f"Title{brk}injected: 1", f"Line one{brk}other: 2{brk}{brk}- item")
    text = node.model_dump_yaml(comment=True, indent=3)
    assert yaml.safe_load(text) == {"middle": {"inner": {"x": 1}}, "y": 2}
    assert read_back(tmp_path, node, indent=3) == node
    header = "# Line one\n# other: 2\n# \n# - item\n"
    field = "# Title\n{0}# injected: 1\n{0}# Line one\n{0}# other: 2\n{0}# \n{0}# - item\n"
    assert text.startswith(header)
    assert field.format("") + "middle:" in text
    assert "   " + field.format("   ") + "   inner:" in text


def test_carriage_return_of_a_windows_path_in_a_docstring(tmp_path):
    class Reports(ConfigNode):
        """Reports are written to C:\reports by default."""

        x: int = 1

    class Holder(ConfigNode):
        """Holder for C:\reports."""

        reports: Reports = Reports()

    text = Holder().model_dump_yaml(comment=True)
    assert comment_lines(text) == ["# Holder for C:", "# eports.", "# Reports",
                                   "# Reports are written to C:", "# eports by default."]
    assert read_back(tmp_path, Holder()) == Holder()


@pytest.mark.parametrize("char", UNPRINTABLE)
def test_characters_yaml_refuses_are_written_escaped(tmp_path, char):
    node = documented(f"Title {char} end", f"Doc{char}end")
    text = node.model_dump_yaml(comment=True)
    escape = repr(char)[1:-1]
    assert escape.startswith("\\") and char not in text
    assert f"# Doc{escape}end\n" in text and f"# Title {escape} end\n" in text
    assert read_back(tmp_path, node) == node


def test_one_line_header_stays_as_written():
    node = documented("T", "  Tabs\tand  spaces  ")
    assert node.model_dump_yaml(comment=True).startswith("#   Tabs\tand  spaces  \n\n")


def test_converter_itself_keeps_its_own_behaviour():
    from tavrin.utils import convert_text_to_comment

    assert convert_text_to_comment("one\rtwo\u2028three", 2, 1) == "  # one\rtwo\u2028three"


# ---- line breaks that PyYAML's reader folds --------------------------------------------------

FOLDED = ["a\x85b", "a\u2028b", "a\u2029b", "\x85", "end\u2029", "中文\u2028中文"]


@pytest.mark.parametrize("value", FOLDED)
@pytest.mark.parametrize("comment", [False, True])
def test_folded_breaks_in_values_and_keys_read_back(tmp_path, value, comment):
    node = Site(name=value, tags={value: value, "plain": "中文"})
    text = node.model_dump_yaml(comment=comment)
    assert Site.model_validate(yaml.safe_load(text)) == node
    path = tmp_path / "config.yaml"
    path.write_text(text, encoding="utf-8")
    assert Site.model_validate_yaml(path) == node


def test_other_documents_keep_unicode_as_itself():
    node = Site(name="中文\u3000", tags={"ключ": "значение"})
    assert "中文\u3000" in node.model_dump_yaml() and "ключ: значение" in node.model_dump_yaml()


# ---- the writer's real indentation -----------------------------------------------------------


def nested_site():
    class Region(ConfigNode):
        """A region."""

        site: Site = Site()

    return Region()


@pytest.mark.parametrize("indent", [None, 1, 10, 0, -4, 10**20, True, False])
def test_indent_the_writer_does_not_take_gives_its_default(indent):
    node = nested_site()
    assert node.model_dump_yaml(comment=True, indent=indent) == node.model_dump_yaml(
        comment=True, indent=2
    )


@pytest.mark.parametrize("indent", range(2, 10))
def test_comments_line_up_with_the_keys_the_writer_indented(indent):
    text = nested_site().model_dump_yaml(comment=True, indent=indent)
    pad = " " * indent
    assert "\n# Site\n# A site.\nsite:" in text
    assert f"\n{pad}# Server\n{pad}# Server settings.\n{pad}server:" in text
    assert f"\n{pad * 2}# Port\n{pad * 2}# Listening port.\n{pad * 2}port: 8080" in text


def test_an_override_is_told_the_indentation_the_writer_used():
    seen = []

    class Custom(Site):
        def _add_comment_in_yaml(self, yaml_text, intent, base_traces=None):
            seen.append(intent)
            return yaml_text

    for indent in (None, 1, 7, 12):
        Custom().model_dump_yaml(comment=True, indent=indent)
    assert seen == [2, 2, 7, 2]


# ---- keys the writer quotes or writes as complex keys ----------------------------------------


@pytest.mark.parametrize(
    "key",
    ["tab\there", "", "k" * 129, "spaced words " * 12, "w" + " word" * 30, "quote'\"mix",
     "中文\u3000", "a\\b", " lead", "中文\x85"],  # the last makes the writer escape every key
)
@pytest.mark.parametrize("indent", [2, 4])
def test_keys_in_every_form_get_their_comments(tmp_path, key, indent):
    Region = create_model("Region", __base__=ConfigNode, **{key: (Server, Server())})
    Region.model_config["title"] = "Region"
    Top = create_model("Top", __base__=ConfigNode, **{key: (Region, Region()), "after": (int, 1)})
    node = Top()
    text = node.model_dump_yaml(comment=True, indent=indent)
    pad = " " * indent
    assert text.count("# Region\n") == 1 and text.count("# Server\n") == 1
    assert text.count(f"{pad * 2}# Port\n{pad * 2}# Listening port.\n{pad * 2}port: 8080") == 1
    assert Top.model_validate(yaml.safe_load(text)) == node
    assert read_back(tmp_path, node, indent=indent) == node


# ---- the router's YAML routes ----------------------------------------------------------------


def client_for(cls):
    app = FastAPI()
    app.include_router(cls.get_api_router())
    return TestClient(app)


def test_posted_yaml_reads_back_with_folded_breaks():
    body = {"name": "a\x85b\u2028c", "tags": {"k\u2029": "v\x85"}}
    answer = client_for(Site).post("/yaml/", json=body)
    assert answer.status_code == 200
    assert Site.model_validate(yaml.safe_load(answer.json()["yaml"])) == Site(**body)


def test_example_yaml_reads_back_with_folded_breaks():
    class Folded(ConfigNode):
        text: str = "line\u2028line\x85end"
        server: Server = Server()

    answer = client_for(Folded).get("/yaml/")
    assert yaml.safe_load(answer.json()["yaml"]) == Folded().model_dump(mode="json")


@pytest.mark.parametrize("indent", [100000000, 10**20, -1, 0])
def test_posted_yaml_stays_the_size_of_the_data_whatever_the_indent(indent):
    client = client_for(Site)
    usual = client.post("/yaml/", json={}).json()["yaml"]
    answer = client.post("/yaml/", params={"indent": indent}, json={})
    assert answer.status_code == 200
    assert answer.json()["yaml"] == usual
