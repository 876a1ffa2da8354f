"""The built-in page says what the values really are: required values left to the user wherever
they appear, the page's own refusals counted as problems, each problem once, and what changed
since the file (or the defaults) marked and filterable; driven with keys and clicks in Chromium."""

import pytest
from page_driver import (  # noqa: F401 (fixtures)
    attr,
    browser,
    css,
    current_data,
    demo,
    open_demo,
    open_fresh,
    open_page,
    served_editor,
    settled,
    text_of,
    type_into,
    wait,
)

pytest.importorskip("tavrin")
from page_models import Rich  # noqa: E402


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """A router and the file routes of the editing command, on one file."""
    path = tmp_path_factory.mktemp("state") / "rich.yaml"
    with served_editor(path) as served:
        yield served


def box(driver, path):
    return css(driver, f'[data-path="{path}"] > .control-col input')[0]


def shown_errors(driver, path):
    return [e.text for e in css(driver, f'.field-error[data-for="{path}"]') if e.is_displayed()]


def save_reviewed(driver):
    """Save, and confirm the change it shows where the server shows one."""
    css(driver, "#btn-save")[0].click()
    wait(driver, lambda d: css(d, "#btn-confirm-save")[0].is_displayed() or "Saved" in text_of(d, "#file-status"),
         "the review or the save")  # fmt: skip
    if css(driver, "#btn-confirm-save")[0].is_displayed():
        css(driver, "#btn-confirm-save")[0].click()
    wait(driver, lambda d: "Saved" in text_of(d, "#file-status"), "the save")


def problems_listed(driver):
    return [li.text for li in css(driver, "#error-list li")]


# --------------------------------------------------------------------------
# Required values without a default.


@pytest.mark.parametrize("member, required", [("s3", "bucket"), ("disk", "path")])
def test_switched_union_member_leaves_required_values_to_the_user(browser, demo, tmp_path, member, required):
    import json

    from selenium.webdriver.support.ui import Select

    assert open_demo(browser, demo) == "valid"
    # A file opened on the other member, so that the member is switched to rather than shown first.
    other = {"kind": "disk", "path": "/srv"} if member == "s3" else {"kind": "s3", "bucket": "b"}
    opened = tmp_path / "opened.json"
    opened.write_text(json.dumps({"name": "n", "storage": other}), encoding="utf-8")
    css(browser, "#file-input")[0].send_keys(str(opened))
    wait(browser, lambda d: current_data(d)["storage"].items() >= other.items(), "the opened file")
    assert settled(browser) == "valid"

    Select(css(browser, 'fieldset[data-path="storage"] select.union-choice')[0]).select_by_value(member)
    wait(browser, lambda d: current_data(d)["storage"]["kind"] == member, f"the {member} member")
    assert required not in current_data(browser)["storage"]
    assert box(browser, f"storage/{required}").get_property("value") == ""
    assert attr(browser, f'[data-path="storage/{required}"]', "data-required") == "true"
    wait(browser, lambda d: shown_errors(d, f"storage/{required}") == ["Field required"], "the missing value marked")
    assert settled(browser) == "invalid"
    assert not css(browser, "#valid-state")[0].is_displayed()


# --------------------------------------------------------------------------
# The page's own refusals count, and every problem is listed once.


def test_refused_key_blocks_valid_and_save(browser, served):
    from selenium.webdriver.common.keys import Keys

    served["file"].write_text("name: kept\nlabels:\n  env: prod\n", encoding="utf-8")
    before = served["file"].read_text(encoding="utf-8")
    assert open_fresh(browser, served["url"]) == "valid"
    css(browser, '[data-path="labels"] button.add')[0].click()
    wait(browser, lambda d: len(current_data(d)["labels"]) == 2, "the new entry")
    key = css(browser, '[data-path="labels"] .dict-entry .key-row input')[1]
    type_into(key, "env")
    key.send_keys(Keys.TAB)
    wait(browser, lambda d: shown_errors(d, "labels/key2") == ["This key is already used."], "the refusal")
    assert settled(browser) == "invalid"
    assert key.get_attribute("aria-invalid") == "true"
    assert problems_listed(browser) == ["labels.key2 — This key is already used."]
    assert "1 problem" in text_of(browser, "#status-text")
    save = css(browser, "#btn-save")[0]
    assert not save.is_enabled()
    browser.execute_script("arguments[0].click()", save)
    assert served["file"].read_text(encoding="utf-8") == before

    # Mended, the page is valid again and saves the new key.
    type_into(key, "team")
    key.send_keys(Keys.TAB)
    wait(browser, lambda d: "team" in current_data(d)["labels"], "the renamed entry")
    assert settled(browser) == "valid"
    assert shown_errors(browser, "labels/team") == []
    save_reviewed(browser)
    assert Rich.model_validate_yaml(served["file"]).labels == {"env": "prod", "team": ""}


def test_key_typed_back_clears_its_refusal(browser, served):
    from selenium.webdriver.common.keys import Keys

    served["file"].write_text("name: kept\nlabels:\n  env: prod\n  team: ops\n", encoding="utf-8")
    assert open_fresh(browser, served["url"]) == "valid"
    key = css(browser, '[data-path="labels"] .dict-entry .key-row input')[1]
    type_into(key, "env")
    key.send_keys(Keys.TAB)
    assert settled(browser) == "invalid"
    type_into(key, "team")
    key.send_keys(Keys.TAB)
    assert settled(browser) == "valid"
    assert key.get_attribute("aria-invalid") is None


def test_problem_in_a_union_member_is_listed_once(browser, demo):
    open_page(browser, demo)
    browser.execute_script("localStorage.clear()")
    type_into(css(browser, '[data-path="name"] input')[0], "")
    wait(browser, lambda d: len(problems_listed(d)) == 2 and settled(d) == "invalid", "two problems")
    assert "2 problems" in text_of(browser, "#status-text")
    assert shown_errors(browser, "storage/path") == ["Field required"]
    assert len(css(browser, ".field-error:not(.local)")) == 2
    assert text_of(browser, "#bar-problems") == "2 problems"


# --------------------------------------------------------------------------
# Undo rebuilds only what it changes.


def undo(driver):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    ActionChains(driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()


def test_undo_touches_only_what_changed(browser, served):
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    served["file"].write_text("name: kept\nlabels:\n  env: prod\n", encoding="utf-8")
    assert open_fresh(browser, served["url"]) == "valid"
    untouched = box(browser, "many/setting_0007")
    browser.execute_script("arguments[0].dataset.probe = 'same node'", untouched)

    # A typed value, a union member and a renamed key, each undone in turn.
    type_into(box(browser, "many/setting_0042"), "7")
    wait(browser, lambda d: current_data(d)["many"]["setting_0042"] == 7, "the typed value")
    Select(css(browser, 'fieldset[data-path="auth"] select.union-choice')[0]).select_by_value("basic")
    wait(browser, lambda d: current_data(d)["auth"]["kind"] == "basic", "the basic member")
    key = css(browser, '[data-path="labels"] .dict-entry .key-row input')[0]
    type_into(key, "stage")
    key.send_keys(Keys.TAB)
    wait(browser, lambda d: "stage" in current_data(d)["labels"], "the renamed key")
    settled(browser)

    typed = box(browser, "many/setting_0001")
    typed.click()
    undo(browser)
    wait(browser, lambda d: current_data(d)["labels"] == {"env": "prod"}, "the key back")
    assert css(browser, '[data-path="labels"] .dict-entry .key-row input')[0].get_property("value") == "env"
    assert browser.execute_script("return document.activeElement") == typed, "focus stays where it was"
    undo(browser)
    wait(browser, lambda d: current_data(d)["auth"]["kind"] == "token", "the token member back")
    assert css(browser, '[data-path="auth/token"] input')
    undo(browser)
    wait(browser, lambda d: current_data(d)["many"]["setting_0042"] == 42, "the value back")
    assert box(browser, "many/setting_0042").get_property("value") == "42"
    assert settled(browser) == "valid"
    assert untouched.get_attribute("data-probe") == "same node", "a field that did not change was rebuilt"


# --------------------------------------------------------------------------
# What changed since the file, or since the defaults where no file is served.


def modified(driver):
    return browser_paths(driver, '.field[data-changed] > :is(legend, .label-col) > .badge.modified')


def browser_paths(driver, selector):
    return sorted(driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map((b) => b.closest('[data-path]').dataset.path)", selector
    ))  # fmt: skip


def visible(driver, path):
    return css(driver, f'[data-path="{path}"]')[0].is_displayed()


def test_changes_are_marked_counted_and_filtered(browser, served):
    served["file"].write_text("name: kept\nlabels:\n  env: prod\n", encoding="utf-8")
    assert open_fresh(browser, served["url"]) == "valid"
    assert modified(browser) == []
    assert text_of(browser, "#changed-count") == "No changes"

    type_into(box(browser, "name"), "renamed")
    type_into(box(browser, "many/setting_0042"), "7")
    wait(browser, lambda d: text_of(d, "#changed-count") == "2 changes", "two changes counted")
    # The changed fields and the section around one of them.
    assert modified(browser) == ["many", "many/setting_0042", "name"]

    css(browser, "#filter-changed")[0].click()
    assert visible(browser, "name") and visible(browser, "many/setting_0042") and visible(browser, "many")
    assert not visible(browser, "api-key") and not visible(browser, "many/setting_0041") and not visible(browser, "labels")
    # Typed back to what the file holds, the value is no change any more.
    type_into(box(browser, "many/setting_0042"), "42")
    wait(browser, lambda d: text_of(d, "#changed-count") == "1 change", "one change left")
    assert modified(browser) == ["name"]
    css(browser, "#filter-changed")[0].click()
    assert visible(browser, "api-key")

    # Saved, the file holds the values: nothing is a change.
    assert settled(browser) == "valid"
    save_reviewed(browser)
    wait(browser, lambda d: text_of(d, "#changed-count") == "No changes", "no changes after saving")
    assert modified(browser) == []


def test_changes_are_against_the_defaults_without_a_file(browser, demo):
    assert open_demo(browser, demo) == "valid"
    browser.execute_script("localStorage.clear()")
    # The required values given by the user differ from the (missing) defaults.
    assert modified(browser) == ["name", "storage", "storage/path"]
    css(browser, '[data-list-for="server/allowed_origins"] button.remove')[0].click()
    wait(browser, lambda d: "server/allowed_origins" in modified(d), "the emptied list marked")
    assert "server" in modified(browser)
    assert text_of(browser, "#changed-count") == "3 changes"


@pytest.mark.parametrize(
    "query, shown, hidden",
    [
        ("prod", ["labels/env", "labels"], ["api-key", "tags"]),  # a mapping's value
        ("env", ["labels/env"], ["api-key"]),  # a mapping's key
        ("k-1", ["api-key"], ["name", "labels"]),  # a text value
        ("12345678901234567890", ["big"], ["name"]),  # a number as it is shown
    ],
)
def test_filter_matches_values_and_keys(browser, served, query, shown, hidden):
    served["file"].write_text("name: kept\nlabels:\n  env: prod\n", encoding="utf-8")
    open_fresh(browser, served["url"])
    type_into(css(browser, "#filter")[0], query)
    for path in shown:
        assert visible(browser, path), path
    for path in hidden:
        assert not visible(browser, path), path
