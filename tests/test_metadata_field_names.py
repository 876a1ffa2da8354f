"""Fields named like ConfigNode's metadata properties (`title`, `doc`), and the package's own field
reads: a declared field wins on its model and its subclasses, while the package's services keep
reading the class's title and documentation."""

import warnings
from typing import ClassVar, Optional

import pytest
import yaml
from fastapi import FastAPI
from fastapi.testclient import TestClient
from pydantic import Field

from tavrin import ConfigNode


class Info(ConfigNode):
    """API information

    What the document describes."""

    title: str
    doc: str = "readme.md"


class Site(ConfigNode):
    """Site

    A documented site."""

    info: Info


class Versioned(Info):
    version: str = "1.0"


class Section(ConfigNode):
    """One part of a manual."""

    pages: int = 1

    def edit_data_dict(self, data_dict):
        data_dict["pages"] = data_dict.get("pages", 0) + self.pages


class Manual(ConfigNode):
    """Manual"""

    doc: Section = Section(pages=2)
    title: Section = Section(pages=3)


def test_declared_fields_win_on_the_model_and_its_subclasses():
    site = Site.model_validate({"info": {"title": "Petstore", "doc": "guide.md"}})
    assert (site.info.title, site.info.doc) == ("Petstore", "guide.md")
    assert Info.model_fields["title"].is_required()
    with pytest.raises(AttributeError):
        Info.title  # noqa: B018 - a field, as pydantic's fields, is no class attribute

    versioned = Versioned(title="Petstore")
    assert (versioned.title, versioned.doc, versioned.version) == ("Petstore", "readme.md", "1.0")
    versioned.title = "Zoo"
    assert versioned.model_dump() == {"title": "Zoo", "doc": "readme.md", "version": "1.0"}
    # The class metadata stays reachable through the class methods.
    assert (Info.get_title(), Info.get_doc().split("\n")[0]) == ("Info", "API information")
    assert (versioned.get_title(), Versioned.get_comment()) == ("Versioned", "Versioned")


def test_a_field_left_out_reads_as_pydantic_reads_it():
    with pytest.raises(AttributeError, match="'Info' object has no attribute 'title'"):
        Info.model_construct().title  # noqa: B018


def test_models_without_such_fields_keep_the_properties():
    class Plain(ConfigNode):
        """Plain text."""

        value: int = 1
        title: ClassVar[str]  # no field

    assert (Plain().title, Plain().doc) == ("Plain", "Plain text.")
    assert not any("title" in vars(cls) for cls in Plain.__mro__ if cls is not ConfigNode)


@pytest.mark.parametrize("mock", ["mock", "mock_with_default", "mock_with_blank"])
def test_examples_of_models_with_such_fields(mock):
    site = getattr(Site, mock)()
    assert isinstance(site.info.title, str) and site.info.doc
    text = site.model_dump_yaml(comment=True)
    assert "# API information" in text and "# Site" in text
    assert yaml.safe_load(text)["info"]["doc"] == site.info.doc


def test_router_serves_models_with_such_fields():
    app = FastAPI()
    app.include_router(Site.get_api_router())
    client = TestClient(app)
    for path in ["/mock/", "/mock/?default=false", "/yaml/", "/yaml/?default=false", "/data-dict/"]:
        assert client.get(path).status_code == 200, path
    posted = client.post("/yaml/", json={"info": {"title": "Petstore"}})
    assert posted.status_code == 200
    assert yaml.safe_load(posted.json()["yaml"]) == {"info": {"title": "Petstore", "doc": "readme.md"}}


def test_node_valued_fields_named_doc_and_title_are_walked():
    manual = Manual()
    assert manual.get_data_dict() == {"pages": 5}
    text = manual.model_dump_yaml(comment=True)
    lines = text.splitlines()
    assert lines[lines.index("doc:") - 2 : lines.index("doc:")] == ["# Section", "# One part of a manual."]
    assert lines[lines.index("title:") - 2 : lines.index("title:")] == ["# Section", "# One part of a manual."]
    assert text.startswith("# Manual\n")


class Legacy(ConfigNode):
    """Legacy"""

    port: int = 80
    host: Optional[str] = Field(default=None, deprecated="use `address`")
    inner: Section = Field(default=Section(), deprecated="sections are gone")


def test_package_reads_of_deprecated_fields_do_not_warn():
    legacy = Legacy()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        legacy.model_dump_yaml(comment=True)
        legacy.get_data_dict()
        Legacy.mock_with_default()
        Legacy.mock_with_blank()
        Legacy.model_dump_mock_yaml()
    with pytest.warns(DeprecationWarning, match="use `address`"):
        legacy.host  # noqa: B018 - the user's own read still warns
