"""Mistakes that type checkers must report: every line with an `expected` comment, no other."""

from typing import Literal

from tavrin import ConfigLeaf, ConfigNode, UserSelect, set_title
from tavrin.utils import ValidationResult, convert_text_to_comment


class Port(ConfigLeaf):
    root: int = 8080


@set_title("Application")
class AppConfig(ConfigNode):
    name: str
    mode: Literal["fast", "safe"] = "safe"
    port: Port = Port(8080)


def mistakes() -> None:
    AppConfig(name=1)  # expected: a field of the wrong type
    AppConfig(name="a", mode="slow")  # expected: a value outside the Literal
    Port("8080")  # expected: a leaf's root of the wrong type
    AppConfig.model_validate_yml("config.yaml")  # expected: a misspelled class method
    AppConfig(name="a").model_dump_yaml(coment=True)  # expected: a misspelled option
    count: int = AppConfig.mock().name  # expected: the mock is an AppConfig
    router_count: int = AppConfig.get_api_router()  # expected: the router is an APIRouter
    ValidationResult(detail=[])  # expected: a record without its required field
    convert_text_to_comment("text")  # expected: a missing argument
    label: str = UserSelect(["a", "b"]).single_select()  # expected: an index, not a label
    print(count, router_count, label)
