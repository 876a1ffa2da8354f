"""Smoke test of an installed wheel, run in a virtual environment that holds only tavrin and
its dependencies: the package, its data files and stubs are there, and a configuration model
loads, dumps and publishes its router."""

import importlib.metadata
import tempfile
from pathlib import Path

import tavrin
from tavrin import ConfigLeaf, ConfigNode

PACKAGE_DIR = Path(tavrin.__path__[0])
assert "site-packages" in PACKAGE_DIR.parts, f"tavrin imported from {PACKAGE_DIR}, not the wheel"
for name in ["py.typed", "__init__.pyi", "node.pyi", "static/index.html"]:
    assert (PACKAGE_DIR / name).is_file(), f"the wheel lacks tavrin/{name}"
assert importlib.metadata.metadata("tavrin")["License-Expression"] == "MIT"


class Port(ConfigLeaf):
    """Listening port."""

    root: int = 8080


class Server(ConfigNode):
    """Server settings."""

    host: str = "127.0.0.1"
    port: Port = Port(8080)


class AppConfig(ConfigNode):
    """Application configuration."""

    name: str
    server: Server = Server()


with tempfile.TemporaryDirectory() as folder:
    path = Path(folder) / "config.yaml"
    path.write_text(AppConfig.model_dump_mock_yaml(), encoding="utf-8")
    config = AppConfig.model_validate_yaml(path)
assert "# Server settings." in config.model_dump_yaml(comment=True)
routes = {route.path for route in AppConfig.get_api_router(prefix="/cfg").routes}
assert {"/cfg/", "/cfg/schema/", "/cfg/yaml/"} <= routes, routes
print(f"tavrin {importlib.metadata.version('tavrin')} from the wheel: smoke test passed")
