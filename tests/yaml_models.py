"""The small documented models the YAML tests share: a titled leaf inside a titled node, and two
members of a union told apart by `kind`."""

from typing import Literal

from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode


class Port(ConfigLeaf):
    """Listening port."""

    model_config = {"title": "Port"}
    root: int = 8080


class Server(ConfigNode):
    """Server settings."""

    model_config = {"title": "Server"}
    port: Port = Port()


class Disk(ConfigNode):
    model_config = {"title": "Disk"}
    kind: Literal["disk"] = "disk"
    path: str = "/srv"


class Bucket(ConfigNode):
    model_config = {"title": "Bucket"}
    kind: Literal["s3"] = "s3"
    bucket: str = "data"
