"""ConfigNode.get_validate_result, edit_data_dict and get_data_dict."""

from typing import Dict, List

import pytest
from pydantic import ValidationError

import tavrin.node
from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode
from tavrin.utils import ValidationResult

# ---- get_validate_result -------------------------------------------------------------------


class Server(ConfigNode):
    host: str
    port: int

    def verify_constraints(self):
        if self.port == 0:
            raise ValueError("port 0 is reserved")


def test_valid_data_gives_a_true_result():
    result = Server.get_validate_result({"host": "h", "port": 80})
    assert type(result) is ValidationResult
    assert result.result is True
    assert result.detail == []


@pytest.mark.parametrize(
    "data, locations",
    [
        ({"host": 1, "port": "x"}, [("host",), ("port",)]),
        ({}, [("host",), ("port",)]),
        ({"host": "h", "port": 0}, [()]),
        ([1, 2], [()]),
        (None, [()]),
    ],
)
def test_invalid_data_gives_pydantics_errors(data, locations):
    result = Server.get_validate_result(data)
    assert result.result is False
    with pytest.raises(ValidationError) as info:
        Server.model_validate(data)
    # pydantic's errors, with an exception in "ctx" carried as its text.
    expected = info.value.errors()
    for entry in expected:
        entry.get("ctx", {}).update(
            (key, str(value)) for key, value in entry.get("ctx", {}).items()
            if isinstance(value, BaseException)
        )
    assert result.detail == expected
    assert [entry["loc"] for entry in result.detail] == locations
    for entry in result.detail:
        assert {"type", "loc", "msg", "input"} <= set(entry)


def test_constraint_failure_is_reported_in_detail():
    result = Server.get_validate_result({"host": "h", "port": 0})
    [entry] = result.detail
    assert entry["type"] == "value_error"
    assert "port 0 is reserved" in entry["msg"]
    # The raised exception travels as its text, so the result serialises like any other.
    assert isinstance(entry["ctx"]["error"], str)
    assert "port 0 is reserved" in result.model_dump_json()


def test_other_errors_pass_through():
    class Exploding(ConfigNode):
        def verify_constraints(self):
            raise KeyError("not a validation error")

    with pytest.raises(KeyError):
        Exploding.get_validate_result({})


def test_validation_goes_through_the_class():
    received = []

    class Custom(ConfigNode):
        @classmethod
        def model_validate(cls, *args, **kwargs):
            received.append((args, kwargs))
            return None

    data = {"anything": 1}
    assert Custom.get_validate_result(data).result is True
    assert received == [((data,), {})]
    assert received[0][0][0] is data


def test_result_record_is_read_at_call_time(monkeypatch):
    made = []

    def fake_result(**kwargs):
        made.append(kwargs)
        return "record"

    monkeypatch.setattr(tavrin.node, "ValidationResult", fake_result)
    assert Server.get_validate_result({"host": "h", "port": 1}) == "record"
    assert Server.get_validate_result({}) == "record"
    assert made[0] == {"result": True}
    assert made[1]["result"] is False and len(made[1]["detail"]) == 2


# ---- get_data_dict -------------------------------------------------------------------------


class Recorder(ConfigNode):
    key: str = ""

    def edit_data_dict(self, data_dict):
        data_dict[self.key] = len(data_dict)


class Grandchild(Recorder):
    key: str = "C"


class FirstChild(Recorder):
    key: str = "B"
    child: Grandchild = Grandchild()


class SecondChild(Recorder):
    key: str = "D"


class Root(Recorder):
    key: str = "A"
    first: FirstChild = FirstChild()
    second: SecondChild = SecondChild()


def test_base_edit_data_dict_does_nothing():
    data = {"x": 1}
    assert ConfigNode().edit_data_dict(data) is None
    assert data == {"x": 1}


def test_without_overrides_the_dictionary_is_empty_and_new():
    class Plain(ConfigNode):
        inner: Server = Server(host="h", port=1)

    node = Plain()
    first = node.get_data_dict()
    assert first == {} and type(first) is dict
    assert node.get_data_dict() is not first
    assert node.get_data_dict(None) == {}


@pytest.mark.parametrize("given", [{}, {"existing": -1}, []])
def test_given_dictionary_is_used_as_is(given):
    class Plain(ConfigNode):
        pass

    assert Plain().get_data_dict(given) is given
    assert Plain().get_data_dict(init_data_dict=given) is given


def test_walk_is_depth_first_pre_order():
    result = Root().get_data_dict()
    assert list(result.items()) == [("A", 0), ("B", 1), ("C", 2), ("D", 3)]


def test_walk_reads_the_field_table_the_class_gives_now(monkeypatch):
    assert list(Root().get_data_dict()) == ["A", "B", "C", "D"]
    monkeypatch.setattr(Root, "model_fields", {"second": None}, raising=False)
    assert list(Root().get_data_dict()) == ["A", "D"]


def test_walk_reads_a_field_table_from_the_metaclass():
    class Meta(type(ConfigNode)):
        @property
        def model_fields(cls):
            return {"first": None}

    class Walked(Recorder, metaclass=Meta):
        key: str = "A"
        first: FirstChild = FirstChild()
        second: SecondChild = SecondChild()

    assert list(Walked().get_data_dict()) == ["A", "B", "C"]


def test_walk_fills_the_callers_dictionary():
    given = {"before": None}
    assert Root().get_data_dict(given) is given
    assert list(given) == ["before", "A", "B", "C", "D"]


def test_nodes_inside_containers_contribute_nothing():
    class Containers(Recorder):
        key: str = "top"
        items: List[SecondChild] = [SecondChild()]
        mapping: Dict[str, SecondChild] = {"k": SecondChild()}

    assert Containers().get_data_dict() == {"top": 0}


def test_shared_instance_is_visited_once_per_field():
    visits = []

    class Counting(ConfigNode):
        def edit_data_dict(self, data_dict):
            visits.append(id(self))

    class Pair(ConfigNode):
        left: Counting
        right: Counting

    shared = Counting()
    pair = Pair.model_construct(left=shared, right=shared)
    pair.get_data_dict()
    assert visits == [id(shared), id(shared)]


def test_leaf_children_are_walked():
    class Port(ConfigLeaf):
        root: int = 80

        def edit_data_dict(self, data_dict):
            data_dict["port"] = self.root

    class WithLeaf(ConfigNode):
        port: Port = Port()

    assert WithLeaf().get_data_dict() == {"port": 80}


def test_child_override_of_get_data_dict_takes_over_its_subtree():
    class Pruned(FirstChild):
        def get_data_dict(self, init_data_dict=None):
            init_data_dict["pruned"] = True
            return "ignored"

    class Tree(Recorder):
        key: str = "A"
        first: FirstChild = Pruned()
        second: SecondChild = SecondChild()

    assert list(Tree().get_data_dict()) == ["A", "pruned", "D"]


def test_return_value_of_edit_data_dict_is_ignored():
    class Returning(ConfigNode):
        def edit_data_dict(self, data_dict):
            data_dict["x"] = 1
            return {"other": 2}

    assert Returning().get_data_dict() == {"x": 1}


def test_failing_override_stops_the_walk_and_keeps_earlier_keys():
    class Failing(Recorder):
        key: str = "fail"

        def edit_data_dict(self, data_dict):
            raise RuntimeError("cannot describe")

    class Tree(Recorder):
        key: str = "A"
        first: FirstChild = FirstChild()
        broken: Failing = Failing()
        second: SecondChild = SecondChild()

    given = {}
    with pytest.raises(RuntimeError, match="cannot describe"):
        Tree().get_data_dict(given)
    assert list(given) == ["A", "B", "C"]


def test_cyclic_tree_raises_recursion_error():
    class Cycle(ConfigNode):
        child: "Cycle | None" = None

    cycle = Cycle()
    cycle.child = cycle  # assignment without validation
    with pytest.raises(RecursionError):
        cycle.get_data_dict()
