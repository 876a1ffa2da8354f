"""A small service model for the command's tests, imported by the command as `command_models:...`."""

from typing import Any, Dict, List, Literal, Optional, Union

from pydantic import BaseModel, ConfigDict, Field, HttpUrl, SecretStr

from tavrin import ConfigNode


class Disk(ConfigNode):
    """Disk

    Files on a local disk."""

    kind: Literal["disk"] = "disk"
    path: str = "/var/lib/service"


class S3(ConfigNode):
    """S3 bucket

    Objects in an S3 bucket."""

    kind: Literal["s3"] = "s3"
    bucket: str
    region: str = "eu-west-1"


class Server(ConfigNode):
    """Server

    Where the service listens."""

    host: str = "127.0.0.1"
    port: int = 8080


class Service(ConfigNode):
    """Service

    The configuration of the service."""

    name: str
    server: Server = Server()
    storage: Union[Disk, S3] = Field(default=Disk(), discriminator="kind")


class Plugin(ConfigNode):
    """Plugin

    A plugin with free-form settings."""

    name: str = "plugin"
    settings: Any = None


class Plain(BaseModel):
    """A pydantic model that is not a configuration node."""

    name: str = "plain"


class Limits(ConfigNode):
    """Limits

    Bounds that may be infinite."""

    top: float = 1.0
    bottom: Optional[float] = None
    steps: List[float] = []
    server: Server = Server()


class Worker(ConfigNode):
    """Worker

    One process that takes jobs."""

    model_config = ConfigDict(populate_by_name=True)

    queue_name: str = Field("default", alias="queue-name", description="The queue it serves.")
    threads: int = Field(1, description="Jobs it runs at once.")


class Pool(ConfigNode):
    """Pool

    Workers, and who hears of their failures."""

    model_config = ConfigDict(populate_by_name=True)

    report_to: str = Field("ops", alias="report-to", description="Who hears of failures.")
    workers: List[Worker] = Field(default_factory=list, description="The workers, in start order.")
    by_site: Dict[str, Server] = Field(default_factory=dict, description="A server per site.")


class Vault(ConfigNode):
    """Vault

    Where the service finds its credentials."""

    url: HttpUrl
    user: str
    password: SecretStr
    retries: int
    timeout: float = 5.0


class Keyring(ConfigNode):
    """Keyring

    A service with a password, keys and limits that may be infinite."""

    name: str = "keyring"
    limit: float = float("inf")
    floor: float = 0.0
    password: SecretStr
    token: SecretStr = SecretStr("default-token")
    api_keys: Dict[str, SecretStr] = {}


class Factories(ConfigNode):
    """Defaults that factories make."""

    tags: List[str] = Field(default_factory=lambda: ["a", "b"])
    storage: Union[Disk, S3] = Field(default_factory=lambda: S3(bucket="logs"), discriminator="kind")
    server: Server = Field(default_factory=lambda: Server(port=9))


class Open(ConfigNode):
    """Takes any key: none is unknown."""

    model_config = ConfigDict(extra="allow")
    name: str = "open"
