"""Models for the page tests: aliases, a member field named like its union tag, a big integer, a
required value without default, lists, mappings, sets, an optional date-time and a section of 300
settings. The page tests that edit a file serve them with the real `tavrin edit`
(`page_driver.served_editor`)."""

from datetime import date, datetime
from typing import Dict, List, Literal, Optional, Set, Union

from pydantic import Field, create_model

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
