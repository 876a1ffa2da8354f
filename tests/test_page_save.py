"""Saving from the built-in page under `tavrin edit`, in a real browser: the review of the
change, the minimal edit on disk, a file changed meanwhile, the backup, a file that does not
parse, and drafts tied to the file's version."""

import hashlib
import os
import pathlib

import pytest

from command_runner import edit_server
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

pytest.importorskip("tavrin")

USER_FILE = (
    "# Orders service, owned by the web team.\n"
    "name: orders   # shown in dashboards\n"
    "server:\n"
    "  # Keep in sync with the load balancer.\n"
    "  port: 9000\n"
    "tls_cert: /etc/ssl/orders.pem   # not a field of the model\n"
)


@pytest.fixture
def config(tmp_path):
    path = tmp_path / "service.yaml"
    path.write_text(USER_FILE, encoding="utf-8")
    return path


def port_box(driver):
    return css(driver, '[data-path="server/port"] input')[0]


def save_with_review(driver):
    css(driver, "#btn-save")[0].click()
    wait(driver, lambda d: css(d, "#save-review")[0].is_displayed(), "the review of the change")
    diff = text_of(driver, "#review-diff")
    css(driver, "#btn-confirm-save")[0].click()
    wait(driver, lambda d: "Saved" in text_of(d, "#file-status"), "the save")
    return diff


def test_one_value_saved_changes_one_line_after_review(browser, config):
    with edit_server(config) as address:
        assert open_fresh(browser, address) == "valid"
        save = css(browser, "#btn-save")[0]
        assert save.is_displayed() and not save.is_enabled(), "nothing changed yet"
        type_into(port_box(browser), "9001")
        assert settled(browser) == "valid"
        assert save.is_enabled()
        diff = save_with_review(browser)
        changed = [line for line in diff.splitlines() if line[:1] in "+-"]
        assert changed == ["-  port: 9000", "+  port: 9001"]
        assert config.read_text(encoding="utf-8") == USER_FILE.replace("9000", "9001")
        assert not save.is_enabled(), "saved values are not a change"

        # A second save keeps the backup of the file as it was before the first.
        type_into(port_box(browser), "9002")
        assert settled(browser) == "valid"
        save_with_review(browser)
    assert "port: 9002" in config.read_text(encoding="utf-8")
    assert config.with_name("service.yaml.bak").read_text(encoding="utf-8") == USER_FILE


def test_a_file_changed_on_disk_meanwhile_loses_neither_side(browser, config):
    theirs = USER_FILE.replace("name: orders", "name: billing")
    with edit_server(config) as address:
        assert open_fresh(browser, address) == "valid"
        type_into(port_box(browser), "9001")
        assert settled(browser) == "valid"
        config.write_text(theirs, encoding="utf-8")
        css(browser, "#btn-save")[0].click()
        wait(browser, lambda d: css(d, "#conflict-banner")[0].is_displayed(), "the conflict")
        assert "changed on disk" in text_of(browser, "#conflict-banner")
        assert config.read_text(encoding="utf-8") == theirs

        css(browser, "#btn-reload-file")[0].click()
        wait(browser, lambda d: css(d, '[data-path="name"] input')[0].get_property("value") == "billing",
             "the file's new values")
        assert port_box(browser).get_property("value") == "9000"
        # The user's edits wait as a draft, said to be made on an older version.
        assert css(browser, "#draft-banner")[0].is_displayed()
        assert "older version" in text_of(browser, "#draft-text")
        # "modified" and Save are against the file as it is now.
        assert text_of(browser, "#changed-count") == "No changes"
        assert not css(browser, "#btn-save")[0].is_enabled()
        # A keystroke before Restore makes a draft beside the kept one, never over it.
        type_into(css(browser, '[data-path="server/host"] input')[0], "10.0.0.1")
        assert settled(browser) == "valid"
        assert css(browser, "#draft-banner")[0].is_displayed()
        css(browser, "#btn-restore-draft")[0].click()
        wait(browser, lambda d: port_box(d).get_property("value") == "9001", "the draft's values")
        assert css(browser, '[data-path="name"] input')[0].get_property("value") == "billing", "only my changes apply"
        assert css(browser, '[data-path="server/host"] input')[0].get_property("value") == "10.0.0.1"
        assert settled(browser) == "valid"
        save_with_review(browser)
    saved = config.read_text(encoding="utf-8")
    assert "name: billing" in saved and "port: 9001" in saved and "host: 10.0.0.1" in saved


def test_a_value_changed_on_both_sides_is_shown_at_its_field_to_choose(browser, config):
    with edit_server(config) as address:
        assert open_fresh(browser, address) == "valid"
        type_into(port_box(browser), "9001")
        assert settled(browser) == "valid"
        config.write_text(USER_FILE.replace("9000", "7000").replace("orders", "billing"), encoding="utf-8")
        css(browser, "#btn-save")[0].click()
        wait(browser, lambda d: css(d, "#conflict-banner")[0].is_displayed(), "the conflict")
        css(browser, "#btn-reload-file")[0].click()
        wait(browser, lambda d: port_box(d).get_property("value") == "7000", "the file's new values")
        assert "both sides" in text_of(browser, "#draft-text")
        css(browser, "#btn-restore-draft")[0].click()
        note = wait(browser, lambda d: css(d, '[data-path="server/port"] .conflict-note'), "the conflict at its field")[0]
        assert "7000 in the file, 9001 in your draft" in note.text
        assert port_box(browser).get_property("value") == "7000", "the file's value until the user chooses"
        [b for b in css(browser, '[data-path="server/port"] .conflict-note button') if b.text == "Use mine"][0].click()
        wait(browser, lambda d: port_box(d).get_property("value") == "9001", "my value chosen")
        assert css(browser, '[data-path="name"] input')[0].get_property("value") == "billing"


def draft_on_disk(config):
    """The draft the editing command keeps for `config`, in the tests' state directory."""
    name = hashlib.sha256(os.path.realpath(config).encode()).hexdigest() + ".json"
    path = pathlib.Path(os.environ["XDG_STATE_HOME"], "tavrin", "drafts", name)
    return path.read_text(encoding="utf-8") if path.exists() else ""


def leave_a_draft(browser, config):
    """Edits the port to 9001 under one run of the editing command and stops it; its address."""
    with edit_server(config) as address:
        assert open_fresh(browser, address) == "valid"
        type_into(port_box(browser), "9001")
        assert settled(browser) == "valid"
        wait(browser, lambda d: "9001" in draft_on_disk(config), "the draft on the server")
    return address


def test_a_draft_comes_back_on_another_port(browser, config):
    # Each run listens on a new port, a new address whose storage the browser keeps apart.
    address = leave_a_draft(browser, config)
    with edit_server(config) as again:
        assert again.split("/?")[0] != address.split("/?")[0]
        open_page(browser, again)
        assert port_box(browser).get_property("value") == "9000", "offered, not restored alone"
        assert css(browser, "#draft-banner")[0].is_displayed()
        assert "older version" not in text_of(browser, "#draft-text")
        css(browser, "#btn-restore-draft")[0].click()
        wait(browser, lambda d: port_box(d).get_property("value") == "9001", "the draft's values")
        assert settled(browser) == "valid"
        # Edited back to what the file holds, nothing is left to keep.
        type_into(port_box(browser), "9000")
        assert settled(browser) == "valid"
        wait(browser, lambda d: draft_on_disk(config) == "", "the draft to go")
    assert config.read_text(encoding="utf-8") == USER_FILE, "a draft is never written to the file"


def test_a_draft_from_an_older_version_is_offered_with_that_said(browser, config):
    leave_a_draft(browser, config)
    config.write_text(USER_FILE.replace("orders", "billing"), encoding="utf-8")
    with edit_server(config) as address:
        open_page(browser, address)
        assert port_box(browser).get_property("value") == "9000", "never restored silently"
        assert css(browser, "#draft-banner")[0].is_displayed()
        assert "older version" in text_of(browser, "#draft-text")


def test_a_file_that_does_not_parse_is_shown_with_its_error(browser, config):
    config.write_text("name: orders\nserver:\n  port: 9000\n   host: x: y\n", encoding="utf-8")
    with edit_server(config) as address:
        browser.get(address)
        wait(browser, lambda d: css(d, "#load-error")[0].is_displayed(), "the file's error")
        message = text_of(browser, "#load-error")
        assert "cannot be read" in message and "4:" in message
        assert not css(browser, "#btn-save")[0].is_displayed()


def test_the_token_leaves_the_address_bar_and_a_reload_still_edits_the_file(browser, config):
    with edit_server(config) as address:
        assert open_fresh(browser, address) == "valid"
        assert "token" not in browser.current_url
        browser.refresh()
        wait(browser, lambda d: "config-form" in d.page_source and css(d, '[data-path="server/port"] input'), "the page again")
        assert "token" not in browser.current_url
        assert port_box(browser).get_attribute("value") == "9000"
        # Another tab keeps no token: it is shown where the page is.
        browser.execute_script("sessionStorage.clear()")
        browser.refresh()
        wait(browser, lambda d: "Open the address that tavrin edit printed" in d.page_source, "the way to the page")


def type_in_text_view(driver, text):
    css(driver, "#btn-view")[0].click()
    wait(driver, lambda d: css(d, "#yaml-text")[0].is_displayed() and css(d, "#yaml-text")[0].get_property("value"),
         "the text view")
    box = css(driver, "#yaml-text")[0]
    driver.execute_script("arguments[0].value = ''", box)
    box.send_keys(text)
    assert settled(driver) == "valid"


def save_into_conflict_and_reload(driver):
    css(driver, "#btn-save")[0].click()
    wait(driver, lambda d: css(d, "#save-review")[0].is_displayed() or css(d, "#conflict-banner")[0].is_displayed(),
         "the review or the conflict")
    if css(driver, "#save-review")[0].is_displayed():
        css(driver, "#btn-confirm-save")[0].click()
    wait(driver, lambda d: css(d, "#conflict-banner")[0].is_displayed(), "the conflict")
    css(driver, "#btn-reload-file")[0].click()
    wait(driver, lambda d: css(d, "#draft-banner")[0].is_displayed(), "the kept draft offered")


# Text typed in the text view (a comment, a value) is kept as edits of the file's text: restored
# over a file changed on disk, it goes into the new text where its lines still stand, and where
# the file changed those very lines it is shown, not guessed at.
@pytest.mark.parametrize(
    "theirs, mine, saved",
    [
        (
            USER_FILE.replace("name: orders", "name: billing"),
            USER_FILE.replace("  port: 9000\n", "  port: 9001\n  # my note\n"),
            USER_FILE.replace("name: orders", "name: billing").replace("  port: 9000\n", "  port: 9001\n  # my note\n"),
        ),
        (
            USER_FILE.replace("# shown in dashboards", "# shown on the wall"),
            USER_FILE.replace("# shown in dashboards", "# shown in two dashboards").replace("9000", "9001"),
            None,
        ),
    ],
    ids=["merged", "conflict"],
)
def test_text_typed_before_a_conflict_comes_back_into_the_new_file(browser, config, theirs, mine, saved):
    with edit_server(config) as address:
        assert open_fresh(browser, address) == "valid"
        type_in_text_view(browser, mine)
        config.write_text(theirs, encoding="utf-8")
        save_into_conflict_and_reload(browser)
        assert config.read_text(encoding="utf-8") == theirs
        css(browser, "#btn-restore-draft")[0].click()
        wait(browser, lambda d: port_box(d).get_property("value") == "9001", "the draft's values")
        if saved is None:
            note = wait(browser, lambda d: css(d, "#config-form > .errors .conflict-note"), "the text conflict")[0]
            assert "- name: orders   # shown in dashboards" in note.text
            assert "+ name: orders   # shown in two dashboards" in note.text
            saved = theirs.replace("9000", "9001")
        assert settled(browser) == "valid"
        save_with_review(browser)
    assert config.read_text(encoding="utf-8") == saved
