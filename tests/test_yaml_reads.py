"""How often a call reads the YAML text: once, whatever it then needs of it."""
from collections import Counter

import pytest
import yaml
from pydantic import ValidationError

from tavrin.node import ConfigNode


class Server(ConfigNode):
    host: str = "localhost"
    port: int = 80
    tags: dict[str, int] = {}


@pytest.fixture
def reads(monkeypatch):
    """Every loader made, by class: each reading of a text makes one (the native reader one over
    an empty text for its constructors), whichever reader PyYAML offers."""
    made = Counter()
    for cls in {yaml.SafeLoader, getattr(yaml, "CSafeLoader", yaml.SafeLoader)}:
        def counting(self, stream, _init=cls.__init__, _name=cls.__name__):
            made[_name] += 1
            _init(self, stream)
        monkeypatch.setattr(cls, "__init__", counting)
    return made


TEXTS = {
    "plain": "host: example.org\nport: 8080\ntags: {a: 1}\n",
    "tags": "host: !!str example.org\nport: !!int '8080'\ntags: !!map {a: 1}\n",
    "not-equal in a value": "host: a != b\nport: 8080\n",
}


@pytest.mark.parametrize("text", TEXTS.values(), ids=TEXTS.keys())
def test_a_load_reads_once(reads, text):
    Server.model_validate_yaml_text(text)
    assert sum(reads.values()) == 1


@pytest.mark.parametrize("text", ["port: x\ntags: {a: b}\n", "port: x\nport: y\n"])
def test_a_failed_validation_places_its_notes_in_the_one_reading(reads, text, tmp_path):
    with pytest.raises(ValidationError) as failed:
        Server.model_validate_yaml_text(text)
    assert failed.value.__notes__ and all(":1:" in n or ":2:" in n for n in failed.value.__notes__)
    assert sum(reads.values()) == 1
    reads.clear()
    path = tmp_path / "server.yaml"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValidationError) as failed:
        Server.model_validate_yaml(path)
    assert failed.value.__notes__[0].startswith(f"{path}:{text.count('port')}:7: port")
    assert sum(reads.values()) == 1
