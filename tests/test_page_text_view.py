"""The page's text view ("Edit as YAML") in Chromium: the file's own text under the editing
command, live checks at line and column, values carried to the form and back with the user's
comments, and Save of the text as typed; elsewhere the commented YAML of the current values."""

import pytest
from page_driver import (  # noqa: F401 (fixtures)
    browser,
    css,
    current_data,
    demo,
    open_demo,
    open_fresh,
    settled,
    text_of,
    type_into,
    wait,
)

pytest.importorskip("tavrin")
from command_models import Service  # noqa: E402
from command_runner import edit_server  # noqa: E402

FILE = """\
# Orders service: keep the name stable, dashboards use it.
name: orders
server:
  port: 8081  # the load balancer expects this port
"""


def text_box(driver):
    return css(driver, "#yaml-text")[0]


def switch_view(driver):
    css(driver, "#btn-view")[0].click()


def in_text_view(driver):
    switch_view(driver)
    wait(driver, lambda d: text_box(d).is_displayed() and text_box(d).get_property("value"), "the text view")
    return settled(driver)


def problems(driver):
    return [li.text for li in css(driver, "#text-problems li")]


def replace_text(driver, text):
    box = text_box(driver)
    driver.execute_script("arguments[0].value = ''", box)
    box.send_keys(text)


def test_form_edit_is_written_into_the_file_text(browser, tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(FILE, encoding="utf-8")
    with edit_server(config) as base:
        assert open_fresh(browser, base) == "valid"
        type_into(css(browser, '[data-path="server/port"] input')[0], "9000")
        assert settled(browser) == "valid"
        # Only the changed value: no defaults the form shows, every comment kept.
        in_text_view(browser)
        assert text_box(browser).get_property("value") == FILE.replace("port: 8081", "port: 9000")


def test_text_view_round_trip_keeps_the_comments(browser, tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(FILE, encoding="utf-8")
    with edit_server(config) as base:
        assert open_fresh(browser, base) == "valid"
        assert in_text_view(browser) == "valid"
        assert text_box(browser).get_property("value") == FILE
        assert not css(browser, "#config-form")[0].is_displayed()

        # Typed in the text, carried to the form: a value, a comment and a blank line.
        typed = FILE.replace("name: orders", "name: invoices  # renamed\n")
        replace_text(browser, typed)
        assert settled(browser) == "valid"
        assert browser.execute_script(
            "const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented;"
        ), "typed text is unsaved work"
        assert not css(browser, "#btn-undo")[0].is_enabled(), "the text box has its own undo"
        switch_view(browser)
        wait(browser, lambda d: css(d, '[data-path="name"] input')[0].is_displayed(), "the form")
        assert css(browser, '[data-path="name"] input')[0].get_property("value") == "invoices"
        assert current_data(browser)["server"]["port"] == 8081

        # Edited in the form, the text takes the change in place and keeps every comment.
        type_into(css(browser, '[data-path="server/port"] input')[0], "9000")
        assert settled(browser) == "valid"
        in_text_view(browser)
        expected = typed.replace("port: 8081", "port: 9000")
        assert text_box(browser).get_property("value") == expected
        assert config.read_text(encoding="utf-8") == FILE, "nothing is written before Save"

        # Saved from the form, the file gets that text, the typed comment and blank line too.
        switch_view(browser)
        wait(browser, lambda d: css(d, '[data-path="name"] input')[0].is_displayed(), "the form")
        assert settled(browser) == "valid"
        css(browser, "#btn-save")[0].click()
        wait(browser, lambda d: css(d, "#save-review")[0].is_displayed(), "the review")
        assert "+name: invoices  # renamed" in text_of(browser, "#review-diff").splitlines()
        css(browser, "#btn-confirm-save")[0].click()
        wait(browser, lambda d: "Saved" in text_of(d, "#file-status"), "the save")
        assert text_of(browser, "#changed-count") == "No changes"
        assert not css(browser, "#btn-save")[0].is_enabled()
    assert config.read_text(encoding="utf-8") == expected


def test_text_errors_show_at_their_line(browser, tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(FILE, encoding="utf-8")
    with edit_server(config) as base:
        open_fresh(browser, base)
        in_text_view(browser)

        replace_text(browser, "name: orders\nserver:\n  port: [8081\n")
        assert settled(browser) == "invalid"
        assert len(problems(browser)) == 1 and problems(browser)[0].startswith("line 4:1")
        assert not css(browser, "#btn-save")[0].is_enabled()
        # Text that does not read cannot go to the form.
        switch_view(browser)
        wait(browser, lambda d: "syntax" in text_of(d, "#view-note"), "the refusal")
        assert text_box(browser).is_displayed()

        replace_text(browser, "name: orders\nserver:\n  port: high\n")
        assert settled(browser) == "invalid"
        assert problems(browser)[0].startswith("line 3:9 — server.port: ")
        css(browser, "#text-problems li button")[0].click()
        caret = browser.execute_script("const t = arguments[0]; return t.value.slice(0, t.selectionStart)", text_box(browser))
        assert caret == "name: orders\nserver:\n  port: "

        replace_text(browser, "server:\n  port: 1\n")
        assert settled(browser) == "invalid"
        assert problems(browser)[0].startswith("line 1:1 — name: Field required")


def active_id(driver):
    return driver.execute_script("return document.activeElement.id")


def test_save_from_the_text_view_is_reviewed_then_writes_the_text_as_typed(browser, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    config = tmp_path / "service.yaml"
    config.write_text(FILE, encoding="utf-8")
    typed = "# mine\nname:   'billing'   # quoted, spaced\nserver: {port: 7000}\n"
    with edit_server(config) as base:
        open_fresh(browser, base)
        in_text_view(browser)
        replace_text(browser, typed)
        assert settled(browser) == "valid"
        save = css(browser, "#btn-save")[0]
        save.click()
        wait(browser, lambda d: css(d, "#save-review")[0].is_displayed(), "the review")
        # The lines are what has focus, not the button that writes; Escape writes nothing.
        assert active_id(browser) == "review-diff"
        changed = [line for line in text_of(browser, "#review-diff").splitlines() if line[:1] in "+-"]
        assert changed == ["-" + line for line in FILE.splitlines()] + ["+" + line for line in typed.splitlines()]
        ActionChains(browser).send_keys(Keys.ENTER).send_keys(Keys.ESCAPE).perform()
        wait(browser, lambda d: not css(d, "#save-review")[0].is_displayed(), "the review to close")
        assert active_id(browser) == "btn-save"
        assert config.read_text(encoding="utf-8") == FILE

        save.click()
        wait(browser, lambda d: css(d, "#save-review")[0].is_displayed(), "the review again")
        css(browser, "#btn-confirm-save")[0].click()
        wait(browser, lambda d: "Saved" in text_of(d, "#file-status"), "the save")
        assert config.read_text(encoding="utf-8") == typed
        assert (tmp_path / "service.yaml.bak").read_text(encoding="utf-8") == FILE
        assert Service.model_validate_yaml(config).server.port == 7000
        # The form has the saved values, and nothing counts as changed.
        switch_view(browser)
        wait(browser, lambda d: css(d, '[data-path="name"] input')[0].is_displayed(), "the form")
        assert css(browser, '[data-path="name"] input')[0].get_property("value") == "billing"
        assert text_of(browser, "#changed-count") == "No changes"


def test_text_view_on_a_router_page_edits_the_values(browser, demo):
    # No file here: the view starts from the commented YAML of the values, and what is typed
    # goes to the form.
    assert open_demo(browser, demo) == "valid"
    yaml_text = text_of(browser, "#yaml-preview")
    in_text_view(browser)
    assert text_box(browser).get_property("value") == yaml_text
    assert "current values" in text_of(browser, "#text-note")
    assert not text_box(browser).get_property("readOnly")

    replace_text(browser, yaml_text.replace("name: demo", "name: demo: x"))
    assert settled(browser) == "invalid"
    line = yaml_text.splitlines().index("name: demo") + 1
    assert problems(browser)[0].startswith(f"line {line}:11 — mapping values are not allowed in this context")

    replace_text(browser, yaml_text.replace("name: demo", "name: renamed"))
    assert settled(browser) == "valid"
    assert problems(browser) == []
    switch_view(browser)
    wait(browser, lambda d: css(d, '[data-path="name"] input')[0].is_displayed(), "the form")
    assert css(browser, '[data-path="name"] input')[0].get_property("value") == "renamed"
    assert current_data(browser)["name"] == "renamed"
    assert not css(browser, "#btn-save")[0].is_displayed() or not css(browser, "#btn-save")[0].is_enabled()


def test_reviewed_save_keeps_focus_off_the_page(browser, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    config = tmp_path / "service.yaml"
    config.write_text(FILE, encoding="utf-8")
    with edit_server(config) as base:
        open_fresh(browser, base)
        type_into(css(browser, '[data-path="server/port"] input')[0], "9000")
        assert settled(browser) == "valid"
        browser.execute_script("arguments[0].focus()", css(browser, "#btn-save")[0])
        ActionChains(browser).send_keys(Keys.ENTER).perform()
        wait(browser, lambda d: active_id(d) == "review-diff", "the review, its lines in focus")
        ActionChains(browser).send_keys(Keys.ENTER).perform()
        assert css(browser, "#save-review")[0].is_displayed(), "Enter on the lines writes nothing"
        ActionChains(browser).send_keys(Keys.TAB).send_keys(Keys.ENTER).perform()
        wait(browser, lambda d: "Saved" in text_of(d, "#file-status"), "the save")
        assert browser.execute_script("return document.activeElement.id") == "file-status"
        assert config.read_text(encoding="utf-8") == FILE.replace("port: 8081", "port: 9000")
