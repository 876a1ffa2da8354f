"""Merge keys (`<<`) read natively give exactly what safe_load gives: which pairs win, their
order, the objects shared with the anchored mapping, and the loader's own error where a merge key
holds something else."""
import pytest
import yaml
from pydantic import ValidationError

from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode

from test_yaml_fast_paths import outcome, same
from test_yaml_reads import reads  # noqa: F401 (a fixture)


class Anything(ConfigLeaf):
    root: object = None


# Read natively: nothing is brought twice, so no reading of flatten_mapping differs.
MERGES = {
    "single": "base: &b {x: 1, y: 2}\nc:\n  <<: *b\n  z: 3\n",
    "own keys win": "base: &b {x: 1, y: 2}\nc:\n  y: own\n  <<: *b\n  xx: own\n  x: own\n",
    "list of one": "a: &a {k: a, p: 1}\nc:\n  <<: [*a]\n  k: own\n",
    "list with empty maps": "a: &a {k: a, p: 1}\nc:\n  <<: [{}, *a, {}]\n",
    "inline map": "c:\n  <<: {x: 1}\n  y: 2\n",
    "merge of merge": "a: &a {x: 1, y: 1}\nb: &b\n  <<: *a\n  z: 2\nc:\n  <<: *b\n  w: 3\n  x: 4\n",
    "flow mapping": "a: &a {x: 1}\nc: {<<: *a, x: 2, y: 3}\n",
    "duplicate own key": "a: &a {x: 1}\nc: {x: 2, <<: *a, x: 3}\n",
    "at the root": "<<: {a: 1, b: 2}\nb: 3\n",
    "anchored merged list": "l: &l [{x: 1}]\nc: {<<: *l}\nd: *l\n",
    "empty mapping and list": "c: {<<: {}, a: 1}\nd: {<<: [], b: 2}\n",
    "keys of all kinds": "a: &a {1: one, false: f, null: n, 1.5: x}\nc: {<<: *a, 1: own}\n",
    "explicit merge tag": "a: &a {x: 1}\nc: {!!merge <<: *a, y: 2}\n",
    "quoted is a plain key": "a: &a {x: 1}\nc: {'<<': *a}\nd: {\"<<\": 1}\n",
    "in a list item": "a: &a {x: 1}\nl:\n  - <<: *a\n    y: 2\n  - {<<: *a}\n",
    "complex key form": "a: &a {x: 1}\nc:\n  ? <<\n  : *a\n",
}

# Left to the loader: which pair wins follows the order it takes a list in, which key objects are
# the same and whether a second merge key replaces the first, which its versions do differently.
BROUGHT_TWICE = {
    "two merge keys": "a: &a {x: a}\nb: &b {y: b}\nc:\n  <<: *b\n  <<: *a\n",
    "list of two": "a: &a {k: a, p: 1}\nb: &b {q: 2}\nc:\n  <<: [*a, *b]\n",
    "list, shared key": "a: &a {k: a, p: 1}\nb: &b {k: b, q: 2}\nc:\n  <<: [*b, *a]\n  r: 3\n",
    "list, shared longer key": "a: &a {kk: a}\nb: &b {kk: b}\nc: {<<: [*a, *b]}\n",
    "two merge keys, shared key": "a: &a {x: a}\nb: &b {x: b, y: b}\nc:\n  <<: *a\n  <<: *b\n",
    "overridden source": "a: &a {x: 1}\nb: &b {<<: *a, x: 2}\nc: {<<: *b}\n",
    "overridden longer key": "a: &a {xx: 1}\nb: &b {<<: *a, xx: 2}\nc: {<<: *b}\n",
    "source with a duplicate": "a: &a {x: 1, x: 2}\nc: {<<: *a}\n",
    "same map twice": "a: &a {x: 1}\nc: {<<: [*a, *a]}\n",
}

REFUSED = {
    "scalar": "c:\n  <<: 1\n",
    "null": "c:\n  <<:\n  a: 1\n",
    "alias to a scalar": "s: &s 1\nc: {<<: *s}\n",
    "list holding a scalar": "a: &a {x: 1}\nc: {<<: [*a, 2]}\n",
    "list holding a list": "c: {<<: [[{x: 1}]]}\n",
    "as a value": "c: <<\n",
    "as a list item": "- <<\n",
    "anchored merge key": "a: &a {x: 1}\nc: {&m <<: *a}\n",
    "recursive": "a: &a\n  <<: *a\n",
}


@pytest.mark.parametrize("text", MERGES.values(), ids=MERGES.keys())
def test_merge_keys_give_safe_loads_data_in_one_reading(reads, text):
    loaded = Anything.model_validate_yaml_text(text).root
    assert sum(reads.values()) == 1
    assert same(loaded, yaml.safe_load(text)), (loaded, yaml.safe_load(text))


@pytest.mark.parametrize("text", BROUGHT_TWICE.values(), ids=BROUGHT_TWICE.keys())
def test_a_key_brought_twice_is_left_to_the_loader(text):
    loaded = Anything.model_validate_yaml_text(text).root
    assert same(loaded, yaml.safe_load(text)), (loaded, yaml.safe_load(text))


def test_merged_values_are_the_anchored_mappings_own_objects():
    loaded = Anything.model_validate_yaml_text("a: &a {env: {A: 1}}\nc: {<<: *a}\n").root
    assert loaded["c"]["env"] is loaded["a"]["env"]


@pytest.mark.parametrize("text", REFUSED.values(), ids=REFUSED.keys())
def test_what_a_merge_key_cannot_hold_gives_the_loaders_own_error(text):
    fast = outcome(lambda: Anything.model_validate_yaml_text(text).root)
    slow = outcome(lambda: yaml.safe_load(text))
    assert fast[0] == slow[0]
    if fast[0] == "data":
        assert same(fast[1], slow[1])
    else:
        assert str(slow[1][1]).split(":\n")[0] in str(fast[1][1]), (fast, slow)


class Job(ConfigNode):
    name: str
    port: int


class Jobs(ConfigNode):
    jobs: dict[str, Job]


def test_an_error_inside_a_merged_mapping_is_placed_in_it(reads):
    text = "base: &b\n  port: x\njobs:\n  a:\n    <<: *b\n    name: a\n"
    with pytest.raises(ValidationError) as failed:
        Jobs.model_validate_yaml_text(text)
    assert sum(reads.values()) == 1
    assert any(":2:" in note for note in failed.value.__notes__), failed.value.__notes__
