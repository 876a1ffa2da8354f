"""Secrets and infinities on the built-in page, in Chromium: a secret is a password box that shows
neither its value nor the mask, goes back to the file only when changed, is hidden in the review
and never kept in a draft; a file's `.inf` opens valid, and `.inf` and its kin can be typed."""

import pytest
from fastapi import FastAPI

from live_server import serve
from page_driver import (  # noqa: F401 (fixtures)
    browser,
    css,
    open_fresh,
    open_page,
    settled,
    text_of,
    type_into,
    wait,
)
from test_page_save import draft_on_disk, save_with_review

pytest.importorskip("tavrin")
from command_models import Keyring  # noqa: E402
from command_runner import edit_server  # noqa: E402

FILE = (
    "# the vault\n"
    "name: vault\n"
    "limit: .inf\n"
    "floor: -.inf\n"
    "password: 'hunter2'   # rotate monthly\n"
)


def box(driver, path):
    return css(driver, f'[data-path="{path}"] input')[0]


def shown_text(driver):
    """What the page shows as text, the values of its text boxes included."""
    return driver.execute_script(
        "return document.body.innerText + Array.from(document.querySelectorAll('input:not([type=password]), textarea'))"
        ".map((e) => e.value).join('\\n');"
    )


def test_secrets_and_infinities_of_a_file_are_edited_and_saved(browser, tmp_path):
    config = tmp_path / "vault.yaml"
    config.write_text(FILE, encoding="utf-8")
    with edit_server(config, model="command_models:Keyring") as address:
        assert open_fresh(browser, address) == "valid", "a file holding .inf opens valid"
        assert box(browser, "limit").get_property("value") == ".inf"
        assert box(browser, "floor").get_property("value") == "-.inf"
        password, token = box(browser, "password"), box(browser, "token")
        assert password.get_attribute("type") == token.get_attribute("type") == "password"
        assert token.get_property("value") == "", "the mask is no value"
        page = shown_text(browser)
        assert "hunter2" not in page and "default-token" not in page
        assert "**********" not in text_of(browser, "#config-form")

        type_into(box(browser, "floor"), "inf")
        type_into(password, "s3cret")
        assert settled(browser) == "valid"
        # The draft holds the change (the value before and after), its infinity as written.
        wait(browser, lambda d: '\\"path\\":[\\"floor\\"],\\"from\\":-Infinity,\\"to\\":Infinity' in draft_on_disk(config),
             "the draft on the server")
        assert "s3cret" not in draft_on_disk(config) and "hunter2" not in draft_on_disk(config)

        diff = save_with_review(browser)
        changed = [line for line in diff.splitlines() if line[:1] in "+-"]
        assert [line for line in changed if "floor" in line] == ["-floor: -.inf", "+floor: .inf"]
        hidden = [line for line in changed if "floor" not in line]
        assert len(hidden) == 2 and all("(secret, hidden)" in line for line in hidden), diff
        assert "s3cret" not in diff and "hunter2" not in diff
    text = config.read_text(encoding="utf-8")
    assert "floor: .inf\n" in text and "limit: .inf\n" in text
    assert "token" not in text, "the default secret, left alone, is not written as the mask"
    assert Keyring.model_validate_yaml(config).password.get_secret_value() == "s3cret"


@pytest.fixture(scope="module")
def vault_router():
    app = FastAPI()
    app.include_router(Keyring.get_api_router(prefix="/keyring"))
    with serve(app) as base:
        yield base + "/keyring/"


@pytest.mark.parametrize("typed, shown", [(".inf", ".inf"), ("-.inf", "-.inf"), ("inf", ".inf"), ("NaN", ".nan")])
def test_infinities_are_typed_as_yaml_and_python_spell_them(browser, vault_router, typed, shown):
    open_fresh(browser, vault_router)
    type_into(box(browser, "password"), "p")
    type_into(box(browser, "limit"), "1")
    type_into(box(browser, "limit"), typed)
    assert settled(browser) == "valid"
    assert f"limit: {shown}\n" in text_of(browser, "#yaml-preview")


def test_a_typed_secret_survives_the_text_view_and_stays_out_of_the_draft(browser, vault_router):
    assert open_fresh(browser, vault_router) == "invalid", "the required secret is the user's to type"
    type_into(box(browser, "password"), "typed-secret")
    type_into(box(browser, "name"), "renamed")
    assert settled(browser) == "valid"
    css(browser, "#btn-view")[0].click()
    wait(browser, lambda d: "password: '**********'" in css(d, "#yaml-text")[0].get_property("value"), "the text view")
    assert settled(browser) == "valid"
    css(browser, "#btn-view")[0].click()
    wait(browser, lambda d: css(d, "#config-form")[0].is_displayed(), "the form")
    assert box(browser, "password").get_property("value") == "typed-secret"
    assert settled(browser) == "valid"

    drafts = browser.execute_script("return Object.values(localStorage).join('\\n')")
    assert "typed-secret" not in drafts and "**********" not in drafts
    open_page(browser, vault_router)
    css(browser, "#btn-restore-draft")[0].click()
    wait(browser, lambda d: "never kept in a draft" in text_of(d, "#file-status"), "the note on secrets")
    assert box(browser, "name").get_property("value") == "renamed"
    assert box(browser, "password").get_property("value") == ""
