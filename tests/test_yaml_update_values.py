"""Every value a user's file holds survives a write: secrets, infinities, dates, bytes and integer
keys are written as the file holds them, and nothing is written that reads back as anything else."""

import datetime
import math
from typing import Any, Dict, List, Optional

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from pydantic import SecretBytes, SecretStr

from tavrin.node import ConfigNode

UTC = datetime.timezone.utc


class Item(ConfigNode):
    token: SecretStr = SecretStr("t")
    ratio: float = 1.0


class Vault(ConfigNode):
    password: SecretStr = SecretStr("p")
    api_keys: Dict[str, SecretStr] = {}
    items: List[Item] = []
    limit: Optional[float] = None
    ceiling: float = 1.0
    stamp: Optional[datetime.datetime] = None
    day: Optional[datetime.date] = None
    blob: bytes = b""
    sealed: Optional[SecretBytes] = None
    codes: Dict[int, str] = {}
    extra: Dict[str, Any] = {}


VAULT_FILE = """\
# Secrets of the shop; do not commit.
password: hunter2   # rotated monthly
api_keys: {stripe: 'sk-1', mail: "mk-2"}
items:
# the first token
- token: t1   # from ops
ceiling: .inf
codes:
  200: ok
"""


@pytest.fixture
def vault_file(tmp_path):
    path = tmp_path / "vault.yaml"
    path.write_text(VAULT_FILE)
    return path


def written_lines(path):
    """The lines that differ from the file as the fixture wrote it: (removed, added)."""
    old, new = VAULT_FILE.splitlines(), path.read_text().splitlines()
    return [line for line in old if line not in new], [line for line in new if line not in old]


ODD_OFFSET = datetime.timezone(datetime.timedelta(hours=5, minutes=30, seconds=15))


@pytest.mark.parametrize(
    "change, removed, added",
    [
        ({"password": SecretStr("s3cret")}, ["password: hunter2   # rotated monthly"],
         ["password: s3cret   # rotated monthly"]),
        # The other secrets of the flow mapping keep their quotes.
        (lambda c: {"api_keys": {**c.api_keys, "mail": SecretStr("mk-3")}},
         ["api_keys: {stripe: 'sk-1', mail: \"mk-2\"}"],
         ["api_keys: {stripe: 'sk-1', mail: \"mk-3\"}"]),
        # A new item, written whole; the existing one keeps its real token and its comments.
        (lambda c: {"items": [*c.items, Item(token=SecretStr("t2"))]}, [],
         ["- token: t2", "  ratio: 1.0"]),
        ({"limit": math.inf}, [], ["limit: .inf"]),
        ({"limit": -math.inf}, [], ["limit: -.inf"]),
        ({"ceiling": math.nan}, ["ceiling: .inf"], ["ceiling: .nan"]),
        ({"ceiling": 2.5}, ["ceiling: .inf"], ["ceiling: 2.5"]),
        ({"day": datetime.date(2024, 2, 29)}, [], ["day: 2024-02-29"]),
        ({"stamp": datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=UTC)}, [],
         ["stamp: 2024-01-02 03:04:05+00:00"]),
        # An offset with seconds, which a timestamp cannot write: the same instant in UTC.
        ({"stamp": datetime.datetime(2024, 1, 2, 10, 0, 0, tzinfo=ODD_OFFSET)}, [],
         ["stamp: 2024-01-02 04:29:45+00:00"]),
        ({"blob": b"\x00\x01"}, [], ["blob: !!binary |", "  AAE="]),
        ({"sealed": SecretBytes(b"sec")}, [], ["sealed: !!binary |", "  c2Vj"]),
        # An integer key stays an integer, after its siblings.
        ({"codes": {200: "ok", 404: "missing"}}, [], ["  404: missing"]),
        ({"extra": {"at": datetime.date(2024, 1, 1), "big": math.inf, "raw": b"x"}}, [],
         ["extra:", "  at: 2024-01-01", "  big: .inf", "  raw: !!binary |", "    eA=="]),
    ],
    ids=["secret", "secret-in-flow", "secret-list-append", "inf", "-inf", "nan", "from-inf",
         "date", "datetime", "offset-seconds", "bytes", "secret-bytes", "int-key", "any"],
)
def test_values_are_written_as_the_file_holds_them(vault_file, change, removed, added):
    config = Vault.model_validate_yaml(vault_file)
    update = change(config) if callable(change) else change
    changed = config.model_copy(update=update)
    assert changed.model_update_yaml(vault_file) is True
    assert written_lines(vault_file) == (removed, added)
    again = Vault.model_validate_yaml(vault_file)
    assert same_values(again.model_dump(), changed.model_dump())


def test_unchanged_secrets_and_infinities_write_nothing(vault_file):
    config = Vault.model_validate_yaml(vault_file)
    assert config.model_update_yaml(vault_file) is False
    assert vault_file.read_text() == VAULT_FILE


@pytest.mark.parametrize(
    "value",
    [(1, 2), {"at": datetime.time(10, 30)}, {1, 2}],
    ids=["tuple", "time", "set"],
)
def test_a_value_that_reads_back_as_another_is_refused_by_key_and_line(vault_file, value):
    config = Vault.model_validate_yaml(vault_file).model_copy(update={"extra": {"v": value}})
    with pytest.raises(ValueError) as caught:
        config.model_update_yaml(vault_file)
    message = str(caught.value)
    assert "extra.v" in message and "line " in message
    assert "hunter2" not in message
    assert vault_file.read_text() == VAULT_FILE


def test_model_dump_yaml_keeps_infinities_of_any_annotation():
    class Loose(ConfigNode):
        anything: Any = None
        table: Dict[str, Any] = {}
        either: Optional[float] = None

    dumped = Loose(anything=math.inf, table={"x": -math.inf}, either=math.nan).model_dump_yaml()
    assert dumped == "anything: .inf\ntable:\n  x: -.inf\neither: .nan\n"
    # The dump's own behaviour for secrets stays: masked.
    assert "password: '**********'" in Vault().model_dump_yaml()


# Random configurations written over a commented file: each write either reads back as the
# configuration, keeping the file's comment lines, or is refused with the file left as it was.

texts = st.text(st.characters(blacklist_categories=("Cs",)), max_size=12)
floats = st.floats(allow_nan=True, allow_infinity=True)
offsets = st.timedeltas(min_value=datetime.timedelta(hours=-23), max_value=datetime.timedelta(hours=23))
stamps = st.builds(
    lambda moment, offset: moment.replace(tzinfo=datetime.timezone(offset)),
    st.datetimes(min_value=datetime.datetime(1900, 1, 1), max_value=datetime.datetime(2200, 1, 1)),
    offsets,
) | st.datetimes(min_value=datetime.datetime(1900, 1, 1), max_value=datetime.datetime(2200, 1, 1))
scalars = st.none() | st.booleans() | st.integers() | floats | texts | st.dates() | stamps
secrets = texts.map(SecretStr)

vaults = st.builds(
    Vault,
    password=secrets,
    api_keys=st.dictionaries(texts, secrets, max_size=3),
    items=st.lists(st.builds(Item, token=secrets, ratio=floats), max_size=3),
    limit=st.none() | floats,
    ceiling=floats,
    stamp=st.none() | stamps,
    day=st.none() | st.dates(),
    blob=st.binary(max_size=8),
    sealed=st.none() | st.binary(max_size=8).map(SecretBytes),
    codes=st.dictionaries(st.integers(), texts, max_size=3),
    extra=st.dictionaries(texts, st.recursive(scalars, lambda inner: st.lists(inner, max_size=3)
                                              | st.dictionaries(texts, inner, max_size=3),
                                              max_leaves=6), max_size=3),
)


def same_values(a, b):
    """Equal, NaN equal to NaN, booleans apart from integers."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same_values(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same_values(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    return a == b


def comment_lines(text):
    return [line for line in text.splitlines() if line.lstrip().startswith("#")]


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(first=vaults, second=vaults)
def test_random_configurations_read_back_and_keep_comments(tmp_path, first, second):
    path = tmp_path / "random.yaml"
    path.write_text(VAULT_FILE)
    for config in (first, second):
        before = path.read_text()
        try:
            config.model_update_yaml(path)
        except ValueError as refused:
            assert path.read_text() == before, refused
            return
        text = path.read_text()
        assert comment_lines(text)[:1] == ["# Secrets of the shop; do not commit."]
        assert same_values(Vault.model_validate_yaml(path).model_dump(), config.model_dump())
    # Writing the same configuration again changes nothing.
    assert second.model_update_yaml(path) is False
