"""A small typed application of tavrin: type checkers must accept every line of it.

The types it asserts are the ones an application relies on: class methods hand back the class
they are called on, decorators keep the decorated class, the router is FastAPI's.
"""

import tempfile
from pathlib import Path
from typing import Any, Literal, assert_type

from fastapi import APIRouter, FastAPI
from pydantic import Field

import tavrin
from tavrin import (
    ConfigLeaf,
    ConfigNode,
    UserSelect,
    add_union_field,
    print_md,
    set_discriminator,
    set_doc,
    set_title,
)
from tavrin.utils import (
    ValidationResult,
    YamlResponse,
    convert_text_to_comment,
    get_blank_repr_for_field,
    remove_intent_of_text,
)


class Port(ConfigLeaf):
    """Listening port."""

    root: int = 8080


@set_title("Server")
class Server(ConfigNode):
    host: str = "127.0.0.1"
    port: Port = Port(8080)


class Disk(ConfigNode):
    path: str = "/var/lib/app"


class Memory(ConfigNode):
    size_mb: int = 64


@set_discriminator("kind")
class Plugin(ConfigNode):
    module: str = "app.plugins"


@set_doc("The application.")
@add_union_field("storage", [Disk, Memory], discriminator="kind", field_title="Storage")
class AppConfig(ConfigNode):
    name: str
    server: Server = Server()
    plugin: Plugin = Plugin()
    level: Literal["debug", "info"] = "info"
    retries: int = Field(default=3, ge=0)

    def verify_constraints(self) -> None:
        if self.retries > 10:
            raise ValueError("too many retries")

    def edit_data_dict(self, data_dict: dict[Any, Any]) -> None:
        data_dict["name"] = self.name


def load(path: Path) -> AppConfig:
    config = AppConfig.model_validate_yaml(path, encoding="utf-8", strict=False)
    assert_type(config, AppConfig)
    assert_type(config.server.port.root, int)
    return config


def examples() -> list[AppConfig]:
    assert_type(AppConfig.mock(), AppConfig)
    assert_type(AppConfig.mock_with_default(), AppConfig)
    assert_type(AppConfig.mock_with_blank(), AppConfig)
    return [AppConfig.mock(), AppConfig.mock_with_default()]


def describe(config: AppConfig) -> str:
    text: str = config.model_dump_yaml(comment=True, indent=4, exclude=["retries"])
    header: str = config.title + config.doc + AppConfig.get_comment()
    data: dict[Any, Any] = config.get_data_dict()
    return header + text + str(data) + AppConfig.model_dump_mock_yaml(comment=False)


def check(data: dict[str, Any]) -> bool:
    result = AppConfig.get_validate_result(data)
    assert_type(result, ValidationResult)
    return result.result and not result.detail


def make_app() -> FastAPI:
    router = AppConfig.get_api_router(prefix="/cfg")
    assert_type(router, APIRouter)
    app = FastAPI()
    app.include_router(router)
    return app


def console(interactive: bool) -> int:
    print_md("# Storage")
    if not interactive:
        return 0
    picked: list[int] = UserSelect(["disk", "memory"], title="Storage").multiple_select()
    return UserSelect(["disk", "memory"], desc="Pick one", required=False).single_select() + len(
        picked
    )


def text_helpers() -> str:
    reply = YamlResponse(data={"name": "demo"}, yaml="name: demo\n")
    blank: Any = get_blank_repr_for_field(3)
    comment = convert_text_to_comment("a\nb", indent=2)
    return comment + remove_intent_of_text(reply.yaml) + str(blank)


def main() -> None:
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "config.yaml"
        path.write_text("name: demo\nstorage:\n  kind: Memory\n", encoding="utf-8")
        config = load(path)
    node: tavrin.node.ConfigNode = config
    assert check(config.model_dump())
    assert isinstance(node, ConfigNode) and examples() and describe(config) and text_helpers()
    assert make_app().routes and console(interactive=False) == 0


if __name__ == "__main__":
    main()
