"""ConfigNode.mock_cli: a template where the user picks the member of every union of nodes."""

from typing import Optional, Union

import pytest

import tavrin.node
from tavrin.leaf import ConfigLeaf
from tavrin.node import ConfigNode

from placeholders import INT_BLANK, STR_BLANK


class FakeSelect:
    """Stands in for tavrin.cli.UserSelect: records each question, answers from a script."""

    questions = []
    answers = []

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs
        FakeSelect.questions.append((args, kwargs))

    def single_select(self):
        return FakeSelect.answers.pop(0)


@pytest.fixture
def select(monkeypatch):
    FakeSelect.questions = []
    FakeSelect.answers = []
    monkeypatch.setattr(tavrin.node, "UserSelect", FakeSelect)
    yield FakeSelect
    assert FakeSelect.answers == [], "scripted answers left over"


def asked(select):
    """Each question as (options, title, desc), checking the call shape on the way."""
    result = []
    for args, kwargs in select.questions:
        assert len(args) == 1 and type(args[0]) is list
        assert list(kwargs) == ["title", "desc"]
        result.append((args[0], kwargs["title"], kwargs["desc"]))
    return result


class Alpha(ConfigNode):
    """Alpha doc."""

    model_config = {"title": "Alpha title"}
    a: int


class Beta(ConfigNode):
    model_config = {"title": ""}
    b: str


class Holder(ConfigNode):
    """Holder doc."""

    choice: Union[Beta, Alpha]


class Gamma(ConfigNode):
    """Gamma doc."""

    pick: Union[Alpha, Beta]
    after: int


class Owner(ConfigNode):
    """Owner doc."""

    model_config = {"title": "Owner title"}
    first: Union[Gamma, Alpha]
    nested: Holder
    second: Union[Alpha, Beta]
    plain: int
    kept: str = "default"


def test_model_without_unions_asks_nothing(select):
    class Flat(ConfigNode):
        number: int
        text: str
        kept: int = 7

    result = Flat.mock_cli()
    assert select.questions == []
    assert type(result) is Flat
    assert result == Flat.mock_with_blank()
    assert (result.number, result.text, result.kept) == (INT_BLANK, STR_BLANK, 7)


def test_union_of_two_nodes_asks_once_with_labels_of_the_members(select):
    class Single(ConfigNode):
        """Single doc."""

        model_config = {"title": "Single title"}
        member: Union[Alpha, Beta]

    select.answers = [1]
    result = Single.mock_cli()
    assert asked(select) == [(["Alpha title", "Beta"], "Single title", "Single doc.")]
    assert type(result.member) is Beta
    assert result.member.b == STR_BLANK


def test_questions_go_depth_first_in_field_order(select):
    # first: Gamma, whose own pick is Beta; nested.choice: Alpha; second: Alpha.
    select.answers = [0, 1, 1, 0]
    result = Owner.mock_cli()
    assert asked(select) == [
        (["Gamma", "Alpha title"], "Owner title", "Owner doc."),
        (["Alpha title", "Beta"], "Gamma", "Gamma doc."),
        (["Beta", "Alpha title"], "Holder", "Holder doc."),
        (["Alpha title", "Beta"], "Owner title", "Owner doc."),
    ]
    assert type(result) is Owner
    assert type(result.first) is Gamma
    assert type(result.first.pick) is Beta and result.first.pick.b == STR_BLANK
    assert result.first.after == INT_BLANK
    assert type(result.nested) is Holder
    assert type(result.nested.choice) is Alpha and result.nested.choice.a == INT_BLANK
    assert type(result.second) is Alpha
    assert (result.plain, result.kept) == (INT_BLANK, "default")


def test_chosen_member_is_mocked_through_its_own_mock_cli(select):
    made = []

    class Custom(ConfigNode):
        value: int

        @classmethod
        def mock_cli(cls):
            made.append(cls)
            return "custom example"

    class Picker(ConfigNode):
        member: Union[Alpha, Custom]

    select.answers = [1]
    assert Picker.mock_cli().member == "custom example"
    assert made == [Custom]


@pytest.mark.parametrize(
    "annotation",
    [Optional[Alpha], Union[None, Alpha], Union[Alpha, int], Union[str, Alpha, None]],
    ids=["Optional", "None-first", "with-int", "with-str-and-None"],
)
def test_union_with_one_node_member_uses_it_without_asking(select, annotation):
    class WithOptional(ConfigNode):
        member: annotation

    result = WithOptional.mock_cli()
    assert select.questions == []
    assert type(result.member) is Alpha
    assert result.member.a == INT_BLANK


def test_only_node_members_are_offered(select):
    class Mixed(ConfigNode):
        member: Union[int, Alpha, None, Beta]

    select.answers = [1]
    result = Mixed.mock_cli()
    assert asked(select) == [(["Alpha title", "Beta"], "Mixed", "")]
    assert type(result.member) is Beta


def test_leaf_members_are_nodes_too(select):
    class Port(ConfigLeaf):
        model_config = {"title": "Port"}
        root: int

    class Endpoint(ConfigNode):
        target: Union[Port, Alpha]

    select.answers = [0]
    result = Endpoint.mock_cli()
    assert asked(select)[0][0] == ["Port", "Alpha title"]
    assert type(result.target) is Port and result.target.root == INT_BLANK


@pytest.mark.parametrize(
    "annotation, expected",
    [(Union[int, str], {INT_BLANK, STR_BLANK}), (Optional[int], {INT_BLANK, None})],
)
def test_union_without_node_members_is_an_ordinary_field(select, annotation, expected):
    class Scalars(ConfigNode):
        value: annotation

    result = Scalars.mock_cli()
    assert select.questions == []
    assert result.value in expected


def test_pipe_union_is_not_asked_about_but_descended(select):
    class Piped(ConfigNode):
        member: Alpha | Holder

        @classmethod
        def mock_with_blank(cls):
            return cls.model_construct(member=Holder.mock_with_blank())

    select.answers = [0]
    result = Piped.mock_cli()
    # The Holder's own union is asked about; the pipe union itself never is.
    assert [question[1] for question in asked(select)] == ["Holder"]
    assert type(result.member) is Holder and type(result.member.choice) is Beta


def test_nested_node_value_is_descended_through_its_own_class(select):
    calls = []

    class SpecialHolder(Holder):
        @classmethod
        def mock_cli(cls):
            calls.append(cls)
            return "special"

    class Outer(ConfigNode):
        holder: Holder

        @classmethod
        def mock_with_blank(cls):
            return cls.model_construct(holder=SpecialHolder.model_construct())

    assert Outer.mock_cli().holder == "special"
    assert calls == [SpecialHolder]
    assert select.questions == []


@pytest.mark.parametrize("error", [KeyboardInterrupt, IndexError])
def test_errors_of_the_prompt_pass_through(select, monkeypatch, error):
    def failing(self):
        raise error()

    monkeypatch.setattr(FakeSelect, "single_select", failing)
    with pytest.raises(error):
        Holder.mock_cli()


def test_answer_out_of_range_fails_with_index_error(select):
    select.answers = [5]
    with pytest.raises(IndexError):
        Holder.mock_cli()


class Tree(ConfigNode):
    name: str = "root"
    child: Optional["Tree"] = None


class Ping(ConfigNode):
    pong: Optional["Pong"] = None


class Pong(ConfigNode):
    ping: Optional[Ping] = None


class Branch(ConfigNode):
    model_config = {"title": "Branch"}
    next: Optional[Union["Branch", Alpha]] = None


for model in (Tree, Ping, Branch):
    model.model_rebuild()


def test_self_referencing_optional_member_ends_with_none(select):
    result = Tree.mock_cli()
    assert select.questions == []
    assert result.name == "root" and result.child is None


def test_member_that_closes_a_cycle_ends_with_none(select):
    result = Ping.mock_cli()
    assert select.questions == []
    assert type(result.pong) is Pong and result.pong.ping is None


def test_cycle_with_another_member_keeps_asking(select):
    # The user may nest the same class as deep as wanted, and ends by picking another member.
    select.answers = [0, 0, 1]
    result = Branch.mock_cli()
    assert asked(select) == [(["Branch", "Alpha title"], "Branch", "")] * 3
    assert type(result.next.next) is Branch and type(result.next.next.next) is Alpha
