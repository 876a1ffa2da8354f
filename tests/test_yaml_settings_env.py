"""A configuration that also derives from pydantic-settings' BaseSettings: a YAML file and
environment variables together, the environment ranking above the file, and an error in a value
from the environment named by its variable."""

import pytest
from pydantic import ValidationError
from pydantic_settings import BaseSettings, SettingsConfigDict

from tavrin import ConfigNode

INT_PARSING = "Input should be a valid integer, unable to parse string as an integer"


class Server(ConfigNode):
    host: str = "127.0.0.1"
    port: int = 8000


class AppSettings(ConfigNode, BaseSettings):
    model_config = SettingsConfigDict(env_prefix="APP_", env_nested_delimiter="__")
    name: str = "app"
    server: Server = Server()
    replicas: list[int] = []


class PlainApp(ConfigNode):
    name: str = "app"
    server: Server = Server()


FILE = "name: from-file\nserver:\n  host: example.org\n  port: 9000\n"


@pytest.fixture
def config_file(tmp_path):
    path = tmp_path / "app.yaml"
    path.write_text(FILE)
    return path


def test_the_environment_ranks_above_the_file(config_file, monkeypatch):
    monkeypatch.setenv("APP_SERVER__PORT", "9100")
    config = AppSettings.model_validate_yaml(config_file)
    assert config.server == Server(host="example.org", port=9100)
    assert config.name == "from-file"
    assert AppSettings.model_validate_yaml_text("{}").server.port == 9100
    # A plain configuration reads its file alone.
    assert PlainApp.model_validate_yaml(config_file).server.port == 9000


def test_an_error_from_the_environment_names_its_variable(config_file, monkeypatch):
    monkeypatch.setenv("app_server__port", "lots")
    monkeypatch.setenv("APP_REPLICAS", '["one"]')
    config_file.write_text(FILE.replace("example.org", "[1]"))
    with pytest.raises(ValidationError) as caught:
        AppSettings.model_validate_yaml(config_file)
    assert caught.value.__notes__ == [
        f"{config_file}:3:9: server.host: Input should be a valid string",
        f"environment variable app_server__port: server.port: {INT_PARSING}",
        f"environment variable APP_REPLICAS: replicas.0: {INT_PARSING}",
    ]
