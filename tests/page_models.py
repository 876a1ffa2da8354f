"""Models and apps for the page tests: aliases, a member field named like its union tag, a big
integer, a required value without default, lists, mappings, sets, an optional date-time and a
section of 300 settings; and the file routes that the file-editing command serves beside the
router."""

import contextlib
import json
from datetime import date, datetime
from typing import Dict, List, Literal, Optional, Set, Union

import yaml
from fastapi import Body, FastAPI
from fastapi.responses import JSONResponse
from pydantic import Field, ValidationError, create_model

from tavrin import ConfigNode

BIG = 12345678901234567890


class TokenAuth(ConfigNode):
    """Signed tokens that expire."""

    model_config = {"title": "Token"}
    kind: Literal["token"] = "token"
    token: str = "t0ken"
    expires: int = Field(3600, ge=1)


class BasicAuth(ConfigNode):
    """User and password."""

    model_config = {"title": "Basic"}
    kind: Literal["basic"] = "basic"
    user: str = "admin"


def many_settings(count):
    fields = {f"setting_{i:04d}": (int, Field(i, description=f"Setting number {i}")) for i in range(count)}
    return create_model(f"Many{count}", __base__=ConfigNode, **fields)


Many = many_settings(300)


def rich_model(title, populate_by_name):
    class Rich(ConfigNode):
        """A model with everything the page has to get right."""

        model_config = {"title": title, "populate_by_name": populate_by_name}
        api_key: str = Field("k-1", alias="api-key")
        name: str
        big: int = BIG
        auth: Union[TokenAuth, BasicAuth] = Field(TokenAuth(), discriminator="kind")
        tags: List[str] = ["a", "b", "c"]
        ports: Set[int] = {80}
        labels: Dict[str, str] = {"env": "prod"}
        when: Optional[datetime] = None
        day: date = date(2024, 1, 1)
        many: Many = Many()

    return Rich


Rich = rich_model("Rich", False)
RichByName = rich_model("Rich by name", True)


@contextlib.contextmanager
def served_editor(path):
    """A router for `Rich` and the file routes of the editing command on `path`, served live."""
    from live_server import serve

    app = FastAPI()
    add_file_routes(app, Rich, "/edit", path)
    app.include_router(Rich.get_api_router(prefix="/edit"))
    with serve(app) as base:
        yield {"url": base + "/edit/", "file": path}


def add_file_routes(app: FastAPI, cls, prefix: str, path):
    """What the file-editing command adds beside the router: the served file, saving it, and
    reading YAML text for the page."""

    @app.get(prefix + "/file/")
    def get_file():
        return {"path": path.name, "data": yaml.safe_load(path.read_text(encoding="utf-8"))}

    @app.put(prefix + "/file/")
    def put_file(data=Body(...)):
        try:
            obj = cls.model_validate(data)
        except ValidationError as exc:
            return JSONResponse({"detail": json.loads(exc.json())}, status_code=422)
        path.write_text(obj.model_dump_yaml(comment=True, by_alias=True), encoding="utf-8")
        return {"path": path.name, "saved": True}

    @app.post(prefix + "/parse-yaml/")
    def parse_yaml(body: dict = Body(...)):
        try:
            return {"data": yaml.safe_load(body["yaml"])}
        except yaml.YAMLError as exc:
            mark = getattr(exc, "problem_mark", None)
            where = f"{mark.line + 1}:{mark.column + 1}: " if mark else ""
            return JSONResponse({"detail": where + str(getattr(exc, "problem", exc))}, status_code=400)
