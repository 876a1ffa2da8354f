"""The configuration model of the demo web service: what an application declares with tavrin."""

from typing import Dict, List, Literal, Optional, Union

from pydantic import Field

from tavrin import ConfigLeaf, ConfigNode


class Port(ConfigLeaf):
    """TCP port the service listens on."""

    model_config = {"title": "Port"}
    root: int = Field(default=8080, ge=1, le=65535)


class LogLevel(ConfigLeaf):
    """One of DEBUG, INFO, WARNING or ERROR."""

    model_config = {"title": "Log level"}
    root: Literal["DEBUG", "INFO", "WARNING", "ERROR"] = "INFO"


class Server(ConfigNode):
    """Where and how the HTTP server listens."""

    model_config = {"title": "HTTP server"}
    host: str = "127.0.0.1"
    port: Port = Port(8080)
    workers: int = Field(default=2, ge=1, le=64)
    allowed_origins: List[str] = ["http://localhost:3000"]

    def edit_data_dict(self, data_dict: dict) -> None:
        data_dict["listen_url"] = f"http://{self.host}:{self.port.root}"


class DiskStorage(ConfigNode):
    """Files kept on a local disk."""

    model_config = {"title": "Local disk"}
    kind: Literal["disk"] = Field(default="disk", json_schema_extra={"readOnly": True})
    path: str
    max_size_mb: int = Field(default=1024, ge=1)

    def edit_data_dict(self, data_dict: dict) -> None:
        data_dict["storage_url"] = f"file://{self.path}"


class S3Storage(ConfigNode):
    """Objects kept in an S3-compatible bucket."""

    model_config = {"title": "S3 bucket"}
    kind: Literal["s3"] = Field(default="s3", json_schema_extra={"readOnly": True})
    bucket: str
    region: str = "eu-west-1"
    endpoint: Optional[str] = None

    def edit_data_dict(self, data_dict: dict) -> None:
        data_dict["storage_url"] = f"s3://{self.bucket}"


class Limits(ConfigNode):
    """Request limits applied to every client."""

    model_config = {"title": "Limits"}
    requests_per_minute: int = Field(default=600, ge=1)
    burst: int = Field(default=50, ge=1)

    def verify_constraints(self) -> None:
        if self.burst > self.requests_per_minute:
            raise ValueError("burst must not exceed requests_per_minute")


class AppConfig(ConfigNode):
    """Configuration of the demo web service."""

    model_config = {"title": "Demo service"}
    name: str
    debug: bool = False
    log_level: LogLevel = LogLevel("INFO")
    server: Server = Server()
    storage: Union[DiskStorage, S3Storage] = Field(discriminator="kind")
    limits: Limits = Limits()
    admins: List[str] = []
    feature_flags: Dict[str, bool] = {}

    def edit_data_dict(self, data_dict: dict) -> None:
        # The flat view that deployment scripts read: GET/POST /cfg/data-dict/.
        data_dict["service"] = self.name

    def verify_constraints(self) -> None:
        if self.debug and self.server.workers > 1:
            raise ValueError("debug mode runs a single worker")
