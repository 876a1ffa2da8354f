"""ConfigNode.get_api_router: the HTTP surface that FastAPI derives from the endpoint callables."""

import asyncio
import concurrent.futures
import inspect
import re
import threading
import types

import fastapi
import pytest
import yaml
from fastapi import FastAPI
from fastapi.responses import PlainTextResponse
from fastapi.testclient import TestClient
from pydantic import Field

import tavrin.node
from tavrin import ConfigNode
from tavrin.utils import ValidationResult, YamlResponse

from node_docstrings import NODE_DOCSTRINGS

# What the recording model's overrides saw: (method, arguments, ran on a worker thread).
CALLS = []


def _on_worker_thread():
    # FastAPI runs synchronous endpoints in its thread pool, never on the event loop.
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return threading.current_thread() is not threading.main_thread()
    return False


class Inner(ConfigNode):
    """The inner part."""

    x: int = 1


class Recorder(ConfigNode):
    """A model whose example generators and dump record how the router calls them."""

    model_config = {"populate_by_name": True}
    name: str
    count: int = Field(default=3, ge=0, alias="Count")
    inner: Inner = Inner()

    @classmethod
    def mock(cls):
        CALLS.append(("mock", None, _on_worker_thread()))
        return cls(name="random", count=7)

    @classmethod
    def mock_with_default(cls):
        CALLS.append(("mock_with_default", None, _on_worker_thread()))
        return cls(name="default")

    def model_dump_yaml(self, **options):
        CALLS.append(("model_dump_yaml", options, _on_worker_thread()))
        return f"name: {self.name}\n"

    def edit_data_dict(self, data_dict):
        data_dict.setdefault("names", []).append(self.name)


@pytest.fixture(autouse=True)
def _fresh_calls():
    CALLS.clear()
    yield
    CALLS.clear()


def client_for(cls, prefix="/cfg", html="", **client_options):
    app = FastAPI()
    app.include_router(cls.get_api_router(prefix=prefix, html=html))
    return TestClient(app, **client_options)


@pytest.fixture
def client():
    with client_for(Recorder) as c:
        yield c


def names(calls=None):
    return [name for name, _, _ in (CALLS if calls is None else calls)]


# ---------------------------------------------------------------------------------------------
# The router object and its endpoint callables.

ROUTES = [
    ("GET", "/schema/", "_get_schema", "获取`json-schema`"),
    ("GET", "/mock/", "_mock", "获取模拟数据"),
    ("GET", "/yaml/", "_mock_yaml", "获取示例yaml数据"),
    ("POST", "/yaml/", "_json_to_yaml", "将json转化为yaml"),
    ("POST", "/validate/", "get_validate_result", "校验json数据"),
    ("GET", "/data-dict/", "_get_data_dict", "获取示例数据字典"),
    ("POST", "/data-dict/", "_post_for_data_dict", "解析json以获取数据字典"),
    ("GET", "/", "get_ui", "内置用户页面"),
    # Beside them, what the page's text view reads YAML with.
    ("POST", "/parse-yaml/", "_parse_yaml", "将yaml转化为json"),
    ("POST", "/check-yaml/", "_check_yaml", "校验yaml文本"),
]

JSON_TO_YAML_DOC = (
    "提交json，若能通过校验，则将其转换为`yaml`格式的字符串，否则返回校验错误原因"
)
POST_DATA_DICT_DOC = "提交json，若能通过校验，则将数据字典，否则返回校验错误原因"
PARSE_YAML_DOC = "提交yaml文本，若能读取，则返回其数据，否则返回读取失败的位置与原因"
CHECK_YAML_DOC = "提交yaml文本，按模型校验，返回其数据及各问题所在的行列"
# FastAPI shows a route's docstring cleaned of its indentation.
VALIDATE_DOC = inspect.cleandoc(NODE_DOCSTRINGS["get_validate_result"])


def test_get_api_router_signature_and_doc():
    method = ConfigNode.__dict__["get_api_router"]
    assert isinstance(method, classmethod)
    func = method.__func__
    assert (func.__name__, func.__qualname__, func.__module__) == (
        "get_api_router",
        "ConfigNode.get_api_router",
        "tavrin.node",
    )
    sig = inspect.signature(func)
    assert list(sig.parameters) == ["cls", "prefix", "html", "max_yaml_size"]
    assert [(p.annotation, p.default) for p in list(sig.parameters.values())[1:]] == [
        (str, ""),
        (str, ""),
        (int, 2 << 20),
    ]
    assert sig.return_annotation is fastapi.APIRouter
    assert func.__doc__ == NODE_DOCSTRINGS["get_api_router"]


def test_routes_in_registration_order():
    router = Recorder.get_api_router(prefix="/cfg")
    assert isinstance(router, fastapi.APIRouter)
    assert router.prefix == "/cfg"
    got = [(list(r.methods)[0], r.path, r.name, r.summary) for r in router.routes]
    assert got == [(m, "/cfg" + p, n, s) for m, p, n, s in ROUTES]
    assert router.routes[1].response_model is Recorder


def _body_marker(param):
    assert isinstance(param.default, fastapi.params.Body)
    assert param.default.is_required()
    return param.default


B = object()  # stands for a required Body(...) marker in the table below

SIGNATURES = {
    "_get_schema": ([("by_alias", bool, False)], inspect.Signature.empty),
    "_mock": ([("default", bool, True)], inspect.Signature.empty),
    "_mock_yaml": ([("default", bool, True)], YamlResponse),
    "_json_to_yaml": (
        [
            ("data", Recorder, B),
            ("comment", bool, True),
            ("indent", int, 2),
            ("by_alias", bool, False),
        ],
        YamlResponse,
    ),
    "_get_data_dict": ([], inspect.Signature.empty),
    "_post_for_data_dict": ([("data", Recorder, B)], dict),
    "get_ui": ([], inspect.Signature.empty),
    "_parse_yaml": ([("yaml", str, B)], dict),
    "_check_yaml": ([("yaml", str, B)], dict),
}

DOCS = {
    "_get_schema": "Get the json schema of the model.",
    "_mock": None,
    "_mock_yaml": "Get the yaml of the mock data.",
    "_json_to_yaml": JSON_TO_YAML_DOC,
    "_get_data_dict": None,
    "_post_for_data_dict": POST_DATA_DICT_DOC,
    "get_ui": None,
    "_parse_yaml": PARSE_YAML_DOC,
    "_check_yaml": CHECK_YAML_DOC,
}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_endpoint_callables_present_the_declared_functions(name):
    endpoint = {r.name: r.endpoint for r in Recorder.get_api_router().routes}[name]
    assert endpoint.__name__ == name
    assert endpoint.__qualname__ == "ConfigNode.get_api_router.<locals>." + name
    assert endpoint.__module__ == "tavrin.node"
    assert endpoint.__doc__ == DOCS[name]
    assert not inspect.iscoroutinefunction(endpoint)
    sig = inspect.signature(endpoint)
    params, returns = SIGNATURES[name]
    assert sig.return_annotation is returns
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    got = [
        (p.name, p.annotation, _body_marker(p) and B if p.name in ("data", "yaml") else p.default)
        for p in sig.parameters.values()
    ]
    assert got == params
    # True is not 1 to FastAPI's OpenAPI document: the defaults are the very objects.
    assert [type(d) for *_, d in got] == [type(d) for *_, d in params]
    # Annotations are the objects themselves, as FastAPI resolves them.
    assert endpoint.__annotations__ == {
        **{n: a for n, a, _ in params},
        **({} if returns is inspect.Signature.empty else {"return": returns}),
    }


def test_validate_route_is_the_bound_class_method():
    endpoint = Recorder.get_api_router().routes[4].endpoint
    assert endpoint.__self__ is Recorder
    assert endpoint.__func__ is ConfigNode.__dict__["get_validate_result"].__func__
    sig = inspect.signature(endpoint)
    assert [(p.name, p.annotation, p.default) for p in sig.parameters.values()] == [
        ("data", dict, inspect.Parameter.empty)
    ]
    assert sig.return_annotation is ValidationResult


def test_validate_route_uses_an_override_of_get_validate_result():
    class Custom(Recorder):
        @classmethod
        def get_validate_result(cls, data: dict) -> ValidationResult:
            return ValidationResult(result=False, detail=["custom"])

    with client_for(Custom) as c:
        res = c.post("/cfg/validate/", json={"name": "n"})
    assert res.json() == {"result": False, "detail": ["custom"]}


def test_body_markers_are_fresh_for_every_endpoint_and_router():
    markers = []
    for _ in range(2):
        by_name = {r.name: r.endpoint for r in Recorder.get_api_router().routes}
        for name in ("_json_to_yaml", "_post_for_data_dict"):
            markers.append(_body_marker(inspect.signature(by_name[name]).parameters["data"]))
    assert len({id(m) for m in markers}) == 4


def test_each_router_has_its_own_endpoints():
    first, second = Recorder.get_api_router(), Recorder.get_api_router()
    assert first is not second
    assert all(a.endpoint is not b.endpoint for a, b in zip(first.routes[:4], second.routes[:4]))


@pytest.mark.parametrize(
    "prefix, base",
    [
        ("", ""),
        ("/cfg", "/cfg"),
        ("/cfg/", "/cfg"),
        ("/cfg//", "/cfg"),
        ("/", ""),
        ("///", ""),
        ("/a/b/", "/a/b"),
    ],
)
def test_prefix_loses_trailing_slashes(prefix, base):
    router = Recorder.get_api_router(prefix=prefix)
    assert router.prefix == base
    assert [r.path for r in router.routes] == [base + p for _, p, _, _ in ROUTES]
    with client_for(Recorder, prefix=prefix) as c:
        assert c.get(base + "/schema/").status_code == 200
        page = c.get(base + "/")
        assert page.status_code == 200 and page.text == tavrin.node.ui_html


@pytest.mark.parametrize("prefix", ["cfg", "cfg/"])
def test_prefix_rules_beyond_the_slashes_are_the_routers(prefix):
    # Only trailing "/" are removed; APIRouter itself refuses a prefix without a leading "/".
    with pytest.raises(AssertionError):
        Recorder.get_api_router(prefix=prefix)


def test_prefix_that_is_not_a_string_fails_clearly():
    with pytest.raises(AttributeError):
        Recorder.get_api_router(prefix=None)


# ---------------------------------------------------------------------------------------------
# Requests: what each endpoint calls, and what it answers.


@pytest.mark.parametrize(
    "query, generator, name",
    [
        ({}, "mock_with_default", "default"),
        ({"default": "false"}, "mock", "random"),
        ({"default": "1"}, "mock_with_default", "default"),
    ],
)
def test_mock_picks_the_generator(client, query, generator, name):
    res = client.get("/cfg/mock/", params=query)
    assert res.status_code == 200
    assert res.json()["name"] == name
    # Served through response_model=cls: FastAPI dumps it by alias.
    assert "Count" in res.json()
    assert names() == [generator]


@pytest.mark.parametrize("query, key", [({}, "count"), ({"by_alias": "true"}, "Count")])
def test_schema_by_alias(client, query, key):
    res = client.get("/cfg/schema/", params=query)
    assert res.status_code == 200
    assert res.json() == Recorder.model_json_schema(by_alias=key == "Count")
    assert key in res.json()["properties"]


def test_schema_passes_by_alias_even_when_false():
    seen = []

    class Schema(Recorder):
        @classmethod
        def model_json_schema(cls, **kwargs):
            seen.append(kwargs)
            return {"seen": True}

    with client_for(Schema) as c:
        assert c.get("/cfg/schema/").json() == {"seen": True}
        c.get("/cfg/schema/", params={"by_alias": "true"})
    assert seen == [{"by_alias": False}, {"by_alias": True}]


@pytest.mark.parametrize(
    "query, generator", [({}, "mock_with_default"), ({"default": "false"}, "mock")]
)
def test_get_yaml_dumps_an_example_with_the_dump_defaults(client, query, generator):
    res = client.get("/cfg/yaml/", params=query)
    assert res.status_code == 200
    name = "default" if generator == "mock_with_default" else "random"
    expected = Recorder(name=name, count=3 if name == "default" else 7)
    assert res.json() == {"data": expected.model_dump(), "yaml": f"name: {name}\n"}
    # model_dump_yaml() without arguments: comments off, indent 2 are its own defaults.
    assert CALLS[0][0] == generator
    assert CALLS[1][:2] == ("model_dump_yaml", {})


@pytest.mark.parametrize(
    "query, options",
    [
        ({}, {"comment": True, "indent": 2, "by_alias": False}),
        (
            {"comment": "false", "indent": "4", "by_alias": "true"},
            {"comment": False, "indent": 4, "by_alias": True},
        ),
    ],
)
def test_post_yaml_passes_the_three_options(client, query, options):
    body = {"name": "posted", "Count": 5, "inner": {"x": 9}}
    res = client.post("/cfg/yaml/", params=query, json=body)
    assert res.status_code == 200
    # The data half is model_dump() without options: field names, whatever by_alias says.
    assert res.json() == {
        "data": {"name": "posted", "count": 5, "inner": {"x": 9}},
        "yaml": "name: posted\n",
    }
    assert CALLS == [("model_dump_yaml", options, True)]


class Limits(ConfigNode):
    top: float = float("inf")
    bottom: float = 0.0


def test_yaml_routes_keep_infinite_numbers():
    with client_for(Limits) as c:
        assert yaml.safe_load(c.get("/cfg/yaml/", params={"default": "true"}).json()["yaml"]) == {
            "top": float("inf"), "bottom": 0.0}
        posted = c.post("/cfg/yaml/", content=b'{"top": 1, "bottom": -Infinity}', headers=JSON)
        assert yaml.safe_load(posted.json()["yaml"]) == {"top": 1.0, "bottom": float("-inf")}


INVALID_MODEL_DATA = [
    pytest.param({"Count": 1}, 1, id="missing-field"),
    pytest.param({"name": "n", "Count": -1}, 1, id="constraint"),
    pytest.param({"name": "n", "inner": {"x": "not a number"}}, 1, id="nested"),
    pytest.param({"Count": "many", "inner": {"x": []}}, 3, id="three-errors"),
]
JSON = {"content-type": "application/json"}
NOT_AN_OBJECT = [
    pytest.param({"json": [1, 2]}, id="array"),
    pytest.param({"json": "text"}, id="string"),
    pytest.param({"content": b"null", "headers": JSON}, id="null"),
    pytest.param({"content": b"{not json", "headers": JSON}, id="not-json"),
    pytest.param({"content": b"", "headers": JSON}, id="empty"),
    pytest.param({"content": b"\xff\xfe", "headers": JSON}, id="not-utf8"),
]


def assert_framework_error(res):
    assert res.status_code == 422
    assert isinstance(res.json()["detail"], list) and res.json()["detail"]
    assert CALLS == []  # neither model_dump_yaml nor anything else ran


@pytest.mark.parametrize("path", ["/cfg/yaml/", "/cfg/data-dict/"])
@pytest.mark.parametrize("data, n_errors", INVALID_MODEL_DATA)
def test_invalid_model_data_gets_the_framework_error(client, path, data, n_errors):
    res = client.post(path, json=data)
    assert_framework_error(res)
    assert len(res.json()["detail"]) == n_errors
    assert all(e["loc"][0] == "body" for e in res.json()["detail"])


@pytest.mark.parametrize("path", ["/cfg/yaml/", "/cfg/data-dict/", "/cfg/validate/"])
@pytest.mark.parametrize("request_options", NOT_AN_OBJECT)
def test_bodies_that_are_not_objects_get_the_framework_error(client, path, request_options):
    assert_framework_error(client.post(path, **request_options))


@pytest.mark.parametrize("data, n_errors", INVALID_MODEL_DATA)
def test_validate_answers_invalid_data_with_a_result(client, data, n_errors):
    res = client.post("/cfg/validate/", json=data)
    assert res.status_code == 200
    body = res.json()
    assert body["result"] is False and len(body["detail"]) == n_errors
    assert all({"type", "loc", "msg", "input"} <= set(e) for e in body["detail"])
    # The location is the model's own, without FastAPI's "body" in front.
    assert all(e["loc"][0] != "body" for e in body["detail"])


def test_validate_answers_valid_data(client):
    for data in ({"name": "n"}, {"name": "n", "Count": 0, "inner": {"x": 5}}):
        res = client.post("/cfg/validate/", json=data)
        assert res.status_code == 200 and res.json() == {"result": True, "detail": []}


class Constrained(Recorder):
    def verify_constraints(self):
        if self.count > 10:
            raise ValueError("count must stay at 10 or below")


@pytest.mark.parametrize("path", ["/cfg/yaml/", "/cfg/data-dict/"])
def test_verify_constraints_failure_is_a_framework_error(path):
    with client_for(Constrained) as c:
        res = c.post(path, json={"name": "n", "Count": 11})
    assert_framework_error(res)
    assert "count must stay at 10 or below" in res.json()["detail"][0]["msg"]


def test_validate_reports_a_verify_constraints_failure():
    with client_for(Constrained, raise_server_exceptions=False) as c:
        res = c.post("/cfg/validate/", json={"name": "n", "Count": 11})
    assert res.status_code == 200
    assert res.json()["result"] is False
    assert "count must stay at 10 or below" in res.json()["detail"][0]["msg"]
    # The exception travels as its text, as in pydantic's own JSON form of the errors.
    assert res.json()["detail"][0]["ctx"] == {"error": "count must stay at 10 or below"}


@pytest.mark.parametrize(
    "path, query",
    [
        ("/cfg/yaml/", {"default": "maybe"}),
        ("/cfg/mock/", {"default": "maybe"}),
        ("/cfg/schema/", {"by_alias": "perhaps"}),
    ],
)
def test_bad_query_values_get_422(client, path, query):
    res = client.get(path, params=query)
    assert res.status_code == 422
    assert res.json()["detail"][0]["loc"] == ["query", next(iter(query))]
    assert CALLS == []


@pytest.mark.parametrize("query", [{"indent": "abc"}, {"comment": "maybe"}, {"by_alias": "2.5"}])
def test_bad_post_yaml_query_gets_422(client, query):
    res = client.post("/cfg/yaml/", params=query, json={"name": "n"})
    assert res.status_code == 422
    assert CALLS == []


def test_data_dict_routes(client):
    assert client.get("/cfg/data-dict/").json() == {"names": ["random"]}
    assert names() == ["mock"]  # a random example, not the default-filled one
    res = client.post("/cfg/data-dict/", json={"name": "posted"})
    assert res.status_code == 200 and res.json() == {"names": ["posted"]}


@pytest.mark.parametrize("html", ["", "<p>mine</p>", "<!doctype html><title>页面</title>"])
def test_page(html):
    with client_for(Recorder, html=html) as c:
        res = c.get("/cfg/")
    assert res.status_code == 200
    assert res.headers["content-type"].startswith("text/html")
    assert res.text == (html or tavrin.node.ui_html)
    # No other site may frame the page, and its type is what it says.
    assert res.headers["x-frame-options"] == "DENY"
    assert res.headers["x-content-type-options"] == "nosniff"
    assert "frame-ancestors 'none'" in _policy(res.headers["content-security-policy"])


def _policy(text):
    return {d.strip() for d in text.split(";") if d.strip()}


def test_page_header_policy_keeps_what_the_built_in_page_allows():
    # The page's own policy sits in a meta tag; the header says the same and adds what
    # only a header can. A caller's page gets only the framing rule, so nothing of it breaks.
    meta = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', tavrin.node.ui_html).group(1)
    with client_for(Recorder) as c:
        built_in = _policy(c.get("/cfg/").headers["content-security-policy"])
    assert built_in == _policy(meta) | {"frame-ancestors 'none'"}
    with client_for(Recorder, html="<p>mine</p>") as c:
        assert _policy(c.get("/cfg/").headers["content-security-policy"]) == {"frame-ancestors 'none'"}


def test_endpoints_run_on_worker_threads(client):
    client.get("/cfg/mock/")
    client.get("/cfg/yaml/", params={"default": "false"})
    client.post("/cfg/yaml/", json={"name": "n"})
    client.get("/cfg/data-dict/")
    assert names() == ["mock_with_default", "mock", "model_dump_yaml", "model_dump_yaml", "mock"]
    assert all(on_worker for _, _, on_worker in CALLS), CALLS


def test_concurrent_requests_share_nothing(client):
    def post(i):
        res = client.post(
            "/cfg/yaml/", params={"indent": str(i % 5 + 1)}, json={"name": f"n{i}", "Count": i}
        )
        assert res.status_code == 200
        assert res.json()["data"] == {"name": f"n{i}", "count": i, "inner": {"x": 1}}
        assert res.json()["yaml"] == f"name: n{i}\n"

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for done in pool.map(post, range(40)):
            assert done is None  # re-raises what a worker raised
    assert len(CALLS) == 40
    indents = sorted(options["indent"] for _, options, _ in CALLS)
    assert indents == sorted(i % 5 + 1 for i in range(40))


# ---------------------------------------------------------------------------------------------
# The same routes over the package's own generators, dump and data-dictionary walk.


class Section(ConfigNode):
    """Section documentation."""

    model_config = {"title": "Section title"}
    level: int = Field(default=3, ge=0)

    def edit_data_dict(self, data_dict):
        data_dict["level"] = self.level


class Plain(ConfigNode):
    """Plain documentation."""

    name: str = "plain"
    section: Section = Section()

    def edit_data_dict(self, data_dict):
        data_dict["name"] = self.name


@pytest.fixture
def plain():
    with client_for(Plain) as c:
        yield c


def test_real_examples(plain):
    defaults = {"name": "plain", "section": {"level": 3}}
    assert plain.get("/cfg/mock/").json() == defaults
    dumped = plain.get("/cfg/yaml/").json()
    assert dumped == {"data": defaults, "yaml": Plain().model_dump_yaml()}
    assert "#" not in dumped["yaml"]
    # Random examples are valid instances, and the YAML says the same as the data.
    assert Plain.model_validate(plain.get("/cfg/mock/", params={"default": "false"}).json())
    random = plain.get("/cfg/yaml/", params={"default": "false"}).json()
    assert yaml.safe_load(random["yaml"]) == random["data"]
    assert set(plain.get("/cfg/data-dict/").json()) == {"name", "level"}


@pytest.mark.parametrize(
    "query, options",
    [
        ({}, {"comment": True, "indent": 2}),
        ({"comment": "false"}, {"comment": False, "indent": 2}),
        ({"indent": "4"}, {"comment": True, "indent": 4}),
    ],
)
def test_real_json_to_yaml(plain, query, options):
    body = {"name": "posted", "section": {"level": 7}}
    res = plain.post("/cfg/yaml/", params=query, json=body)
    assert res.status_code == 200
    assert res.json() == {"data": body, "yaml": Plain(**body).model_dump_yaml(**options)}
    text = res.json()["yaml"]
    assert ("# Section title" in text) is options["comment"]
    assert "\n" + " " * options["indent"] + "level: 7" in text


def test_real_validate_and_data_dict(plain):
    res = plain.post("/cfg/validate/", json={"name": 1, "section": {"level": -1}})
    assert res.status_code == 200
    assert res.json()["result"] is False
    assert [e["loc"] for e in res.json()["detail"]] == [["name"], ["section", "level"]]
    body = {"name": "posted", "section": {"level": 7}}
    assert plain.post("/cfg/validate/", json=body).json() == {"result": True, "detail": []}
    assert plain.post("/cfg/data-dict/", json=body).json() == {"name": "posted", "level": 7}


# ---------------------------------------------------------------------------------------------
# Module attributes are read when a request runs.


def test_yaml_response_is_read_at_request_time(monkeypatch):
    built = []

    def spy(**fields):
        built.append(sorted(fields))
        return YamlResponse(**fields)

    router = Recorder.get_api_router()
    app = FastAPI()
    app.include_router(router)
    monkeypatch.setattr(tavrin.node, "YamlResponse", spy)
    with TestClient(app) as c:
        assert c.get("/yaml/").status_code == 200
        assert c.post("/yaml/", json={"name": "n"}).status_code == 200
    assert built == [["data", "yaml"], ["data", "yaml"]]
    # The annotations were taken when the router was built.
    assert router.routes[2].endpoint.__annotations__["return"] is YamlResponse


def test_page_and_response_class_are_read_at_request_time(monkeypatch):
    with client_for(Recorder) as c:
        monkeypatch.setattr(tavrin.node, "ui_html", "<p>replaced</p>")
        assert c.get("/cfg/").text == "<p>replaced</p>"
        responses = types.SimpleNamespace(HTMLResponse=PlainTextResponse)
        monkeypatch.setattr(tavrin.node, "fastapi", types.SimpleNamespace(responses=responses))
        res = c.get("/cfg/")
        assert res.headers["content-type"].startswith("text/plain")
        assert res.text == "<p>replaced</p>"


def test_missing_module_attribute_is_a_server_error_not_a_crash(monkeypatch):
    with client_for(Recorder, raise_server_exceptions=False) as c:
        monkeypatch.delattr(tavrin.node, "YamlResponse")
        assert c.get("/cfg/yaml/").status_code == 500
        monkeypatch.undo()
        assert c.get("/cfg/yaml/").status_code == 200


# ---------------------------------------------------------------------------------------------
# Failures inside the services reach FastAPI's own error handling.


class Failing(Recorder):
    def edit_data_dict(self, data_dict):
        data_dict["before"] = True
        raise RuntimeError("edit_data_dict failed")


def test_raising_override_gives_500_and_the_server_goes_on():
    with client_for(Failing, raise_server_exceptions=False) as c:
        assert c.get("/cfg/data-dict/").status_code == 500
        assert c.post("/cfg/data-dict/", json={"name": "n"}).status_code == 500
        assert c.get("/cfg/mock/").status_code == 200
    with client_for(Failing) as c, pytest.raises(RuntimeError, match="edit_data_dict failed"):
        c.get("/cfg/data-dict/")


# ---------------------------------------------------------------------------------------------
# The OpenAPI document FastAPI builds from the callables.


@pytest.fixture(scope="module")
def openapi():
    app = FastAPI()
    app.include_router(Recorder.get_api_router(prefix="/cfg"))
    return TestClient(app).get("/openapi.json").json()


def operations(doc):
    return [(m.upper(), p, op) for p, item in doc["paths"].items() for m, op in item.items()]


def test_openapi_operations_summaries_and_descriptions(openapi):
    ops = operations(openapi)
    assert [(m, p, op["summary"]) for m, p, op in ops] == [
        (m, "/cfg" + p, s) for m, p, _, s in ROUTES
    ]
    descriptions = {(m, p): op.get("description") for m, p, op in ops}
    assert descriptions == {
        ("GET", "/cfg/schema/"): "Get the json schema of the model.",
        ("GET", "/cfg/mock/"): None,
        ("GET", "/cfg/yaml/"): "Get the yaml of the mock data.",
        ("POST", "/cfg/yaml/"): JSON_TO_YAML_DOC,
        ("POST", "/cfg/validate/"): VALIDATE_DOC,
        ("GET", "/cfg/data-dict/"): None,
        ("POST", "/cfg/data-dict/"): POST_DATA_DICT_DOC,
        ("GET", "/cfg/"): None,
        ("POST", "/cfg/parse-yaml/"): PARSE_YAML_DOC,
        ("POST", "/cfg/check-yaml/"): CHECK_YAML_DOC,
    }
    # The route names become the operation ids.
    assert all(op["operationId"].startswith(n) for (_, _, op), (_, _, n, _) in zip(ops, ROUTES))


def test_openapi_query_parameters(openapi):
    params = {
        (m, p): [
            (q["name"], q["in"], q["required"], q["schema"]["type"], q["schema"].get("default"))
            for q in op.get("parameters", [])
        ]
        for m, p, op in operations(openapi)
    }
    assert params == {
        ("GET", "/cfg/schema/"): [("by_alias", "query", False, "boolean", False)],
        ("GET", "/cfg/mock/"): [("default", "query", False, "boolean", True)],
        ("GET", "/cfg/yaml/"): [("default", "query", False, "boolean", True)],
        ("POST", "/cfg/yaml/"): [
            ("comment", "query", False, "boolean", True),
            ("indent", "query", False, "integer", 2),
            ("by_alias", "query", False, "boolean", False),
        ],
        ("POST", "/cfg/validate/"): [],
        ("GET", "/cfg/data-dict/"): [],
        ("POST", "/cfg/data-dict/"): [],
        ("GET", "/cfg/"): [],
        ("POST", "/cfg/parse-yaml/"): [],
        ("POST", "/cfg/check-yaml/"): [],
    }


def _json_schema(content):
    return content["application/json"]["schema"]


def test_openapi_bodies_and_responses(openapi):
    ops = {(m, p): op for m, p, op in operations(openapi)}
    model_ref = {"$ref": "#/components/schemas/Recorder"}
    bodies = {k: op.get("requestBody") for k, op in ops.items()}
    assert {k: b["required"] for k, b in bodies.items() if b} == {
        ("POST", "/cfg/yaml/"): True,
        ("POST", "/cfg/validate/"): True,
        ("POST", "/cfg/data-dict/"): True,
        ("POST", "/cfg/parse-yaml/"): True,
        ("POST", "/cfg/check-yaml/"): True,
    }
    assert _json_schema(bodies["POST", "/cfg/yaml/"]["content"]) == model_ref
    assert _json_schema(bodies["POST", "/cfg/data-dict/"]["content"]) == model_ref
    validate_body = _json_schema(bodies["POST", "/cfg/validate/"]["content"])
    assert validate_body["type"] == "object"

    def ok(key):
        return _json_schema(ops[key]["responses"]["200"]["content"])

    assert ok(("GET", "/cfg/mock/")) == model_ref
    assert ok(("GET", "/cfg/yaml/")) == {"$ref": "#/components/schemas/YamlResponse"}
    assert ok(("POST", "/cfg/yaml/")) == {"$ref": "#/components/schemas/YamlResponse"}
    assert ok(("POST", "/cfg/validate/")) == {"$ref": "#/components/schemas/ValidationResult"}
    assert ok(("POST", "/cfg/data-dict/"))["type"] == "object"
    assert ok(("GET", "/cfg/schema/")) == {} and ok(("GET", "/cfg/data-dict/")) == {}
    for key in [("POST", "/cfg/yaml/"), ("POST", "/cfg/validate/"), ("POST", "/cfg/data-dict/")]:
        assert "422" in ops[key]["responses"]

    schemas = openapi["components"]["schemas"]
    assert set(schemas["YamlResponse"]["properties"]) == {"data", "yaml"}
    assert schemas["ValidationResult"]["example"]["detail"][1]["ctx"] == {"gt": 42}
    assert list(schemas["ValidationResult"]["properties"]) == ["result", "detail"]
    assert schemas["Recorder"]["description"] == Recorder.__doc__
    assert list(schemas["Recorder"]["properties"]) == ["name", "Count", "inner"]
