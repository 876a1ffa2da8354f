# Type stubs for tavrin.leaf: ConfigLeaf, a root model that is also a ConfigNode.
from typing import Any

from pydantic import RootModel

from .node import ConfigNode

class ConfigLeaf(RootModel[Any], ConfigNode):
    # The root model's own constructor: one root value, given positionally.
    def __init__(self, /, root: Any = ..., **data: Any) -> None: ...
