# Type stubs for tavrin.node: ConfigNode, whose class methods return the class they are called on.
from pathlib import Path
from typing import Any, Self

import fastapi
from pydantic import BaseModel

from .utils import ValidationResult

ui_html: str

class ConfigNode(BaseModel):
    @classmethod
    def get_title(cls) -> str: ...
    @classmethod
    def get_doc(cls) -> str: ...
    @classmethod
    def get_comment(cls) -> str: ...
    @property
    def doc(self) -> str: ...
    @property
    def title(self) -> str: ...
    @classmethod
    def model_validate_yaml(
        cls,
        yaml_path: Path | str,
        *,
        encoding: str = "utf-8",
        strict: bool | None = None,
        context: dict[str, Any] | None = None,
    ) -> Self: ...
    @classmethod
    def model_validate_yaml_text(
        cls,
        text: str,
        *,
        name: str = "<string>",
        strict: bool | None = None,
        context: dict[str, Any] | None = None,
    ) -> Self: ...
    @classmethod
    def mock(cls) -> Self: ...
    @classmethod
    def mock_with_default(cls) -> Self: ...
    @classmethod
    def mock_with_blank(cls) -> Self: ...
    @classmethod
    def mock_cli(cls) -> Self: ...
    def model_dump_yaml(
        self,
        *,
        comment: bool = False,
        indent: int = 2,
        include: list[str] | None = None,
        exclude: list[str] | None = None,
        by_alias: bool = False,
        exclude_unset: bool = False,
        exclude_defaults: bool = False,
        exclude_none: bool = False,
        round_trip: bool = False,
        warnings: bool = True,
        describe: bool = False,
    ) -> str: ...
    def model_update_yaml(self, yaml_path: Path | str) -> bool: ...
    @classmethod
    def model_dump_mock_yaml(
        cls,
        *,
        comment: bool = True,
        indent: int = 2,
        by_alias: bool = False,
        exclude_unset: bool = False,
        exclude_defaults: bool = False,
        exclude_none: bool = False,
        round_trip: bool = False,
        warnings: bool = True,
        describe: bool = False,
    ) -> str: ...
    def _add_comment_in_yaml(
        self, yaml_text: str, intent: int, base_traces: list[str] | None = None
    ) -> str: ...
    @classmethod
    def get_validate_result(cls, data: dict[str, Any]) -> ValidationResult: ...
    @classmethod
    def get_api_router(
        cls, prefix: str = "", html: str = "", *, max_yaml_size: int = 2097152
    ) -> fastapi.APIRouter: ...
    def verify_constraints(self) -> None: ...
    def edit_data_dict(self, data_dict: dict[Any, Any]) -> None: ...
    def get_data_dict(self, init_data_dict: dict[Any, Any] | None = None) -> dict[Any, Any]: ...
    def __init_subclass__(cls, **kwargs: Any) -> None: ...
    @classmethod
    def __pydantic_init_subclass__(cls, **kwargs: Any) -> None: ...

def update_yaml_text(text: str, data: Any) -> str: ...
