# Type stubs for tavrin.decorators: class decorators that hand back a class of the decorated type.
from collections.abc import Callable, Iterable
from typing import TypeVar

from typing_extensions import deprecated

from .node import ConfigNode

_Node = TypeVar("_Node", bound=ConfigNode)

def set_title(title: str) -> Callable[[type[_Node]], type[_Node]]: ...
def set_doc(doc: str) -> Callable[[type[_Node]], type[_Node]]: ...
def set_discriminator(discriminator: str) -> Callable[[type[_Node]], type[_Node]]: ...
def add_union_field(
    field_name: str,
    types: Iterable[type[ConfigNode]],
    discriminator: str | None = None,
    field_title: str = "",
    field_doc: str = "",
) -> Callable[[type[_Node]], type[_Node]]: ...
@deprecated("use `add_union_field` instead")
def add_multi_type_field(
    field_name: str,
    types: Iterable[type[ConfigNode]],
    discriminator: str | None = None,
    field_title: str = "",
    field_doc: str = "",
) -> Callable[[type[_Node]], type[_Node]]: ...
