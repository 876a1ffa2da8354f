"""`tavrin edit` against other sites and hostile requests, on a real uvicorn on 127.0.0.1.

A page from any site can make the browser send requests to 127.0.0.1, and a rebound DNS name can
make them same-origin: the server answers only to its own names, wants the run's token, refuses
writes from other origins and bounds what it reads.
"""

import httpx
import pytest

from command_runner import edit_client, edit_server, tavrin

ORIGINAL = "name: orders\n"
SERVICE = "command_models:Service"

# Every route that reads or writes the file or parses text for the page, and the page's others.
ROUTES = [
    ("GET", "file/", None),
    ("PUT", "file/", {"name": "stolen"}),
    ("POST", "parse-yaml/", {"yaml": "a: 1"}),
    ("POST", "yaml/", {"name": "x"}),
    ("POST", "validate/", {"name": "x"}),
    ("POST", "data-dict/", {"name": "x"}),
    ("GET", "schema/", None),
    ("GET", "mock/", None),
    ("GET", "draft/", None),
    ("PUT", "draft/", {"data": '{"name": "stolen"}'}),
    ("DELETE", "draft/", None),
]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    config = tmp_path_factory.mktemp("guards") / "service.yaml"
    config.write_text(ORIGINAL, encoding="utf-8")
    with edit_server(config) as address:
        base, token = address.split("?token=")
        yield {"address": address, "base": base, "token": token, "port": base.rsplit(":", 1)[1].rstrip("/"), "config": config}


def request(server, method, path, body=None, headers=(), token="header"):
    headers = dict(headers)
    params = {}
    if token == "header":
        headers["Authorization"] = f"Token {server['token']}"
    elif token == "query":
        params["token"] = server["token"]
    elif token is not None:
        params["token"] = token
    with httpx.Client(base_url=server["base"], timeout=30) as client:
        return client.request(method, path, json=body, headers=headers, params=params)


def untouched(server):
    return server["config"].read_text(encoding="utf-8") == ORIGINAL and not server["config"].with_name("service.yaml.bak").exists()


@pytest.mark.parametrize("method, path, body", ROUTES)
@pytest.mark.parametrize("host", ["evil.example:{port}", "127.0.0.1.evil.example:{port}", "localhost", "127.0.0.1:1", "", "127.0.0.1:{port}, evil.example"])
def test_a_foreign_host_is_refused_and_nothing_is_read_or_written(server, method, path, body, host):
    answer = request(server, method, path, body, {"Host": host.format(port=server["port"])})
    assert answer.status_code == 403
    assert "answers only at its own address" in answer.json()["detail"]
    assert "orders" not in answer.text and untouched(server)


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "LocalHost:{port}", "[::1]:{port}"])
def test_the_loopback_names_with_the_port_are_answered(server, host):
    answer = request(server, "GET", "file/", headers={"Host": host.format(port=server["port"])})
    assert answer.status_code == 200 and answer.json()["data"] == {"name": "orders"}


@pytest.mark.parametrize("method, path, body", ROUTES)
@pytest.mark.parametrize("token", [None, "wrong", "\u00e9t\u00e9"])
def test_a_missing_or_wrong_token_is_refused(server, method, path, body, token):
    answer = request(server, method, path, body, token=token)
    assert answer.status_code == 403
    assert "missing or wrong token" in answer.json()["detail"]
    assert "orders" not in answer.text and untouched(server)


@pytest.mark.parametrize("token", ["header", "query"])
def test_the_token_is_taken_as_a_header_or_in_the_query(server, token):
    answer = request(server, "GET", "file/", token=token)
    assert answer.status_code == 200 and answer.json()["data"] == {"name": "orders"}
    parsed = request(server, "POST", "parse-yaml/", {"yaml": "a: 1"}, token=token)
    assert parsed.json() == {"data": {"a": 1}}


def test_the_page_without_its_token_says_where_it_is(server):
    bare = request(server, "GET", "", token=None)
    assert bare.status_code == 403 and bare.headers["content-type"].startswith("text/html")
    assert "Open the address that tavrin edit printed" in bare.text
    assert "frame-ancestors 'none'" in bare.headers["content-security-policy"]
    with httpx.Client(timeout=30) as client:
        page = client.get(server["address"])
    assert page.status_code == 200 and "config-form" in page.text


def test_no_documentation_pages_and_the_api_description_wants_the_token(server):
    # Their scripts would come from a CDN, beside the token.
    assert [request(server, "GET", path).status_code for path in ["docs", "redoc"]] == [404, 404]
    assert request(server, "GET", "openapi.json", token=None).status_code == 403
    assert request(server, "GET", "openapi.json").json()["paths"]


@pytest.mark.parametrize("method, path, body, token", [
    ("GET", "", None, "query"),           # the page
    ("GET", "file/", None, "header"),     # data
    ("PUT", "file/", {"name": 3}, "header"),  # refused by the model
    ("GET", "nowhere/", None, "header"),  # no such route
    ("GET", "file/", None, "wrong"),      # refused by the guard
])  # fmt: skip
def test_every_answer_forbids_outside_scripts_framing_and_referrers(server, method, path, body, token):
    answer = request(server, method, path, body, token=token)
    policy = dict(d.strip().split(" ", 1) for d in answer.headers["content-security-policy"].split(";"))
    assert policy["default-src"] in ("'self'", "'none'") and policy["frame-ancestors"] == "'none'"
    assert "http" not in policy.get("script-src", "") and "*" not in str(policy)
    assert answer.headers["referrer-policy"] == "no-referrer"
    assert answer.headers["x-frame-options"] == "DENY"


def test_the_page_without_its_token_runs_only_its_own_script(server):
    import base64
    import hashlib
    import re

    bare = request(server, "GET", "", token=None)
    script = re.search(r"<script>(.*?)</script>", bare.text).group(1)
    digest = base64.b64encode(hashlib.sha256(script.encode()).digest()).decode()
    policy = bare.headers.get_list("content-security-policy")
    assert policy == [f"default-src 'none'; script-src 'sha256-{digest}'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"]
    assert "sessionStorage" in script


@pytest.mark.parametrize("origins", [["{own}", "http://evil.example"], ["http://evil.example", "{own}"]])
def test_every_origin_header_is_checked(server, origins):
    own = server["base"].rstrip("/")
    headers = [("Origin", o.format(own=own)) for o in origins]
    headers.append(("Authorization", f"Token {server['token']}"))
    with httpx.Client(base_url=server["base"], timeout=30) as client:
        answer = client.put("file/", json={"name": "stolen"}, headers=headers)
    assert answer.status_code == 403 and "other sites" in answer.json()["detail"]
    assert untouched(server)


def handshake(server, host="127.0.0.1:{port}", token="right", origin="{own}"):
    """A WebSocket handshake on the server: its status and body."""
    headers = {"Host": host.format(port=server["port"]), "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"}  # fmt: skip
    if origin:
        headers["Origin"] = origin.format(own=server["base"].rstrip("/"))
    params = {"token": server["token"] if token == "right" else token} if token else {}
    with httpx.Client(base_url=server["base"], timeout=30) as client:
        answer = client.get("file/", headers=headers, params=params)
    return answer.status_code, answer.text


@pytest.mark.parametrize("options, reason", [
    ({"host": "evil.example:{port}"}, "answers only at its own address"),
    ({"token": None}, "missing or wrong token"),
    ({"token": "wrong"}, "missing or wrong token"),
    ({"origin": "http://evil.example"}, "other sites"),
])  # fmt: skip
def test_websocket_handshakes_pass_the_same_guard(server, options, reason):
    status, body = handshake(server, **options)
    assert status == 403 and reason in body
    # The same handshake that passes the guard reaches the application, which has no such route.
    status, body = handshake(server)
    assert status == 403 and body == ""


@pytest.mark.parametrize("origin", ["http://evil.example", "null", "http://127.0.0.1:1", "https://127.0.0.1:{port}"])
@pytest.mark.parametrize("method, path, body", [r for r in ROUTES if r[0] != "GET"])
def test_writes_from_another_origin_are_refused(server, origin, method, path, body):
    answer = request(server, method, path, body, {"Origin": origin.format(port=server["port"])})
    assert answer.status_code == 403 and "other sites" in answer.json()["detail"]
    assert untouched(server)


def test_writes_from_the_page_own_origin_pass(tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(ORIGINAL, encoding="utf-8")
    with edit_server(config) as address, edit_client(address) as client:
        origin = address.split("/?")[0].replace("127.0.0.1", "localhost")
        answer = client.put("file/", json={"name": "billing"}, headers={"Origin": origin})
        assert answer.status_code == 200, answer.text
    assert "billing" in config.read_text(encoding="utf-8")


def test_requests_past_the_size_limit_are_refused_before_they_are_read(tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(ORIGINAL, encoding="utf-8")
    with edit_server(config, options=["--max-size", "1k"]) as address, edit_client(address) as client:
        small = client.post("parse-yaml/", json={"yaml": "a: " + "x" * 900})
        assert small.status_code == 200
        big = client.put("file/", json={"name": "x" * 1100})
        assert big.status_code == 413
        assert "more than the 1024 bytes this server takes" in big.json()["detail"]
        chunked = client.post("parse-yaml/", content=iter([b'{"yaml": "a: 1"}']), headers={"Content-Type": "application/json"})
        assert chunked.status_code == 411
    assert config.read_text(encoding="utf-8") == ORIGINAL


def test_the_default_size_limit_fits_configurations_and_stops_floods(server):
    fits = request(server, "POST", "parse-yaml/", {"yaml": "a: " + "x" * 1_000_000})
    assert fits.status_code == 200
    flood = request(server, "POST", "parse-yaml/", {"yaml": "a: " + "x" * 3_000_000})
    assert flood.status_code == 413


@pytest.mark.parametrize("size", ["0", "x", "-1", "1.5M", "1T"])
def test_an_invalid_max_size_is_a_usage_error(size):
    done = tavrin("edit", SERVICE, "--max-size", size)
    assert done.returncode == 2 and "--max-size: invalid size value" in done.stderr


def test_the_host_chosen_with_host_is_answered_too(tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(ORIGINAL, encoding="utf-8")
    with edit_server(config, options=["--host", "127.0.0.2"]) as address, edit_client(address) as client:
        assert address.startswith("http://127.0.0.2:")
        assert client.get("file/").json()["data"] == {"name": "orders"}
        port = address.split(":")[2].split("/")[0]
        assert client.get("file/", headers={"Host": f"evil.example:{port}"}).status_code == 403
