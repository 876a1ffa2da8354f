"""`tavrin edit` keeps the page's unsaved values for the served file in the user's state
directory, so that they come back whatever port the next run listens on; on a real server."""

import hashlib
import json
import os
import stat

import pytest

from command_runner import edit_client, edit_server

ORIGINAL = "name: orders\n"
DRAFT = {"data": '{"name": "drafted", "server": {"port": 9001}}', "version": "v1"}


@pytest.fixture
def state_home(tmp_path, monkeypatch):
    home = tmp_path / "state"
    monkeypatch.setenv("XDG_STATE_HOME", str(home))
    return home


@pytest.fixture
def config(tmp_path):
    path = tmp_path / "service.yaml"
    path.write_text(ORIGINAL, encoding="utf-8")
    return path


def draft_file(state_home, config):
    name = hashlib.sha256(os.path.realpath(config).encode()).hexdigest() + ".json"
    return state_home / "tavrin" / "drafts" / name


def test_a_draft_is_kept_fetched_and_deleted_across_runs(state_home, config):
    with edit_server(config) as address, edit_client(address) as client:
        assert client.get("draft/").json() == {"draft": None}
        kept = client.put("draft/", json=DRAFT)
        assert kept.status_code == 200 and kept.json()["kept"] is True
    stored = draft_file(state_home, config)
    assert json.loads(stored.read_text(encoding="utf-8"))["path"] == os.path.realpath(config)
    # Drafts may hold secrets: the user's alone.
    assert stat.S_IMODE(stored.stat().st_mode) == 0o600
    assert stat.S_IMODE(stored.parent.stat().st_mode) == 0o700
    assert [p.name for p in stored.parent.iterdir()] == [stored.name], "no temporary file left"

    # Another run, another port: the same draft.
    with edit_server(config) as address, edit_client(address) as client:
        draft = client.get("draft/").json()["draft"]
        assert (draft["data"], draft["version"]) == (DRAFT["data"], DRAFT["version"])
        assert isinstance(draft["at"], int)
        assert client.delete("draft/").json() == {"kept": False}
        assert client.get("draft/").json() == {"draft": None}
        assert client.delete("draft/").status_code == 200, "deleting no draft is no error"
    assert not stored.exists()
    assert config.read_text(encoding="utf-8") == ORIGINAL


def test_a_draft_belongs_to_the_file_it_names(state_home, config, tmp_path):
    other = tmp_path / "other.yaml"
    other.write_text(ORIGINAL, encoding="utf-8")
    link = tmp_path / "link.yaml"
    link.symlink_to(config)
    with edit_server(config) as address, edit_client(address) as client:
        client.put("draft/", json=DRAFT)
    with edit_server(other) as address, edit_client(address) as client:
        assert client.get("draft/").json() == {"draft": None}
    # The same file by another name is the same file.
    with edit_server(link) as address, edit_client(address) as client:
        assert client.get("draft/").json()["draft"]["data"] == DRAFT["data"]
    # A file of the drafts directory that names another path, or is not a draft, is no draft.
    stored = draft_file(state_home, config)
    for text in ['{"path": "/elsewhere.yaml", "data": "{}"}', "not json", '["a list"]']:
        stored.write_text(text, encoding="utf-8")
        with edit_server(config) as address, edit_client(address) as client:
            assert client.get("draft/").json() == {"draft": None}


def test_a_directory_made_by_others_is_made_the_users_alone(state_home, config):
    drafts = state_home / "tavrin" / "drafts"
    drafts.mkdir(parents=True, mode=0o755)
    drafts.chmod(0o755)
    with edit_server(config) as address, edit_client(address) as client:
        assert client.put("draft/", json=DRAFT).status_code == 200
    assert stat.S_IMODE(drafts.stat().st_mode) == 0o700


@pytest.mark.parametrize("body, status", [
    ({"data": "{not json"}, 422),
    ({"version": "v1"}, 422),
    ({"data": 3}, 422),
    ({"data": '"' + "x" * 3_000_000 + '"'}, 413),
    ({"data": '"\ud800"'}, 422),                     # a lone surrogate in the text
    ({"data": '"\\udcff"'}, 422),                    # ... or in the JSON it holds
    ({"data": "{}", "version": "\udcff"}, 422),
    ({"data": "[" * 300 + "]" * 300}, 422),           # nesting past what can be written
    ({"data": "[" * 200_000 + "]" * 200_000}, 422),   # ... or read
])  # fmt: skip
def test_what_is_no_draft_is_refused_and_nothing_kept(state_home, config, body, status):
    with edit_server(config) as address, edit_client(address) as client:
        # As the page sends it: JSON escapes for what UTF-8 cannot carry.
        answer = client.put("draft/", content=json.dumps(body), headers={"Content-Type": "application/json"})
        assert answer.status_code == status
    assert not draft_file(state_home, config).exists()


def test_drafts_need_the_token_and_the_pages_own_origin(state_home, config):
    with edit_server(config) as address:
        base = address.split("?token=")[0]
        with edit_client(base + "?token=wrong") as stranger:
            assert stranger.put("draft/", json=DRAFT).status_code == 403
            assert stranger.get("draft/").status_code == 403
        with edit_client(address) as client:
            other_site = {"Origin": "http://evil.example"}
            assert client.put("draft/", json=DRAFT, headers=other_site).status_code == 403
            assert client.request("DELETE", "draft/", headers=other_site).status_code == 403
    assert not draft_file(state_home, config).exists()


def test_a_state_directory_that_cannot_be_made_is_a_clear_error(state_home, config):
    state_home.write_text("a file, not a directory", encoding="utf-8")
    with edit_server(config) as address, edit_client(address) as client:
        answer = client.put("draft/", json=DRAFT)
        assert answer.status_code == 500
        assert answer.json()["detail"].startswith("cannot keep the draft in ")
        # The page then keeps its draft in the browser.
        assert client.get("draft/").status_code == 500


@pytest.mark.parametrize("kept", [
    {"data": '"\udcff"'},
    {"data": '"\\udcff"'},
    {"data": "[" * 300 + "]" * 300},
    {"data": "{}", "version": 3},
    "[" * 200_000 + "]" * 200_000,
    "not json",
])  # fmt: skip
def test_a_kept_draft_that_cannot_be_served_is_set_aside(state_home, config, kept):
    stored = draft_file(state_home, config)
    stored.parent.mkdir(parents=True)
    if isinstance(kept, dict):
        kept = json.dumps({"path": os.path.realpath(config), **kept})
    stored.write_text(kept, encoding="utf-8")
    with edit_server(config) as address, edit_client(address) as client:
        assert client.get("draft/").json() == {"draft": None}
        assert client.put("draft/", json=DRAFT).status_code == 200
        assert client.get("draft/").json()["draft"]["data"] == DRAFT["data"]
    assert stored.with_name(stored.name + ".unserved").read_text(encoding="utf-8") == kept
