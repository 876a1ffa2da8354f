"""ConfigNode.model_update_yaml: a configuration written back into the user's own file, changing
only what changed."""

import os
import stat

import pytest
import yaml
from pydantic import Field

from tavrin.node import ConfigNode


class Server(ConfigNode):
    """Server settings."""

    model_config = {"title": "Server"}
    host: str = "127.0.0.1"
    port: int = 8000
    workers: int = 2
    hosts: list[str] = Field(default_factory=list)


class Service(ConfigNode):
    """A service."""

    name: str = "demo"
    server: Server = Field(default_factory=Server)
    labels: dict[str, str] = Field(default_factory=dict)


USER_FILE = """\
# Production settings, reviewed by ops.
name: 'shop'
server:
  # Do not raise workers above 8 (see ticket OPS-123)
  workers: 4
  port: 9000   # the public port
  hosts: [a.example, b.example]
  tls_cert: /etc/ssl/shop.pem
labels:
  team: web
"""


@pytest.fixture
def user_file(tmp_path):
    path = tmp_path / "cfg.yaml"
    path.write_text(USER_FILE)
    return path


def changed_lines(before, after):
    old, new = before.splitlines(), after.splitlines()
    return [line for line in old if line not in new], [line for line in new if line not in old]


@pytest.mark.parametrize(
    "change, removed, added",
    [
        (lambda c: setattr(c.server, "port", 9001),
         ["  port: 9000   # the public port"], ["  port: 9001   # the public port"]),
        (lambda c: setattr(c.server, "host", "0.0.0.0"), [], ["  host: 0.0.0.0"]),
        (lambda c: c.server.hosts.append("c.example"),
         ["  hosts: [a.example, b.example]"], ["  hosts: [a.example, b.example, c.example]"]),
        (lambda c: c.labels.pop("team"), ["labels:", "  team: web"], ["labels: {}"]),
        (lambda c: c.labels.update(tier="gold"), [], ["  tier: gold"]),
        (lambda c: setattr(c.server, "workers", 2),
         ["  workers: 4"], ["  workers: 2"]),
    ],
    ids=["value", "default-now-set", "list-item", "dict-entry-gone", "dict-entry-new",
         "back-to-default"],
)
def test_only_what_changed_is_written(user_file, change, removed, added):
    config = Service.model_validate_yaml(user_file)
    change(config)
    assert config.model_update_yaml(user_file) is True
    text = user_file.read_text()
    got_removed, got_added = changed_lines(USER_FILE, text)
    assert (sorted(got_removed), sorted(got_added)) == (sorted(removed), sorted(added))
    # The unknown key and every comment stay; the file reads as the configuration.
    assert "tls_cert: /etc/ssl/shop.pem" in text
    assert Service.model_validate(yaml.safe_load(text)) == config


def test_nothing_changed_writes_nothing(user_file):
    config = Service.model_validate_yaml(user_file)
    before = user_file.stat()
    assert config.model_update_yaml(str(user_file)) is False
    assert user_file.stat().st_mtime_ns == before.st_mtime_ns
    assert user_file.read_text() == USER_FILE
    assert not list(user_file.parent.glob("*.bak"))


def test_crlf_symlink_and_mode_are_kept(tmp_path):
    target = tmp_path / "real.yaml"
    target.write_bytes(USER_FILE.replace("\n", "\r\n").encode())
    target.chmod(0o600)
    link = tmp_path / "link.yaml"
    link.symlink_to(target)
    config = Service.model_validate_yaml(link)
    config.name = "store"
    assert config.model_update_yaml(link)
    assert link.is_symlink()
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
    data = target.read_bytes()
    assert data == USER_FILE.replace("\n", "\r\n").replace("'shop'", "'store'").encode()


@pytest.mark.parametrize("broken", ["server: [a\n", "a: b: c\n"])
def test_a_file_that_does_not_parse_is_left_alone(tmp_path, broken):
    path = tmp_path / "cfg.yaml"
    path.write_text(broken)
    with pytest.raises(yaml.YAMLError):
        Service().model_update_yaml(path)
    assert path.read_text() == broken


def test_a_change_that_cannot_be_made_in_place_names_its_construct(tmp_path):
    path = tmp_path / "cfg.yaml"
    text = "base: &b {host: h, port: 1}\nserver:\n  <<: *b\n"
    path.write_text(text)

    class Loose(ConfigNode):
        server: dict[str, object] = Field(default_factory=dict)

    config = Loose.model_validate({"server": {"port": 1}})
    with pytest.raises(ValueError, match="a merge key at line 3"):
        config.model_update_yaml(path)
    assert path.read_text() == text


def test_a_new_section_gets_its_title_and_documentation(tmp_path):
    path = tmp_path / "cfg.yaml"
    path.write_text("# mine\nname: shop\n")
    config = Service.model_validate_yaml(path)
    config.server.port = 1
    assert config.model_update_yaml(path)
    assert path.read_text() == (
        "# mine\nname: shop\n\n# Server\n# Server settings.\nserver:\n  port: 1\n")


@pytest.mark.parametrize(
    "text, expected",
    [
        ("name: shop",
         "name: shop\n\n# Server\n# Server settings.\nserver:\n  port: 1\n"),
        ("name: shop\r\nlabels:\r\n  a: b\r\n",
         "name: shop\r\n\r\n# Server\r\n# Server settings.\r\nserver:\r\n  port: 1\r\n"
         "labels:\r\n  a: b\r\n"),
        ("labels:  # mine\n  a: b\nname: x\n",
         "labels:  # mine\n  a: b\nname: x\n\n# Server\n# Server settings.\nserver:\n  port: 1\n"),
        ("{\n  name: shop,\n  labels: {}\n}\n",
         "{\n  name: shop,\n\n  # Server\n  # Server settings.\n  server: {port: 1},\n"
         "  labels: {}\n}\n"),
    ],
    ids=["no-final-line-end", "crlf", "after-the-key-before-it", "flow-rows"],
)
def test_a_new_section_gets_its_comments_wherever_the_edit_writes_it(tmp_path, text, expected):
    # The edit and the comments are one change set: the comments find the keys the edit writes
    # in its own text, in a block, after a value or on the rows of a flow mapping.
    path = tmp_path / "cfg.yaml"
    path.write_bytes(text.encode())
    config = Service.model_validate(yaml.safe_load(text))
    config.server = Server.model_validate({"port": 1})
    assert config.model_update_yaml(path)
    assert path.read_bytes().decode() == expected
