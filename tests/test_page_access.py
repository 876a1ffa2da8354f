"""The built-in page for keyboard, screen-reader and phone users, in Chromium: where focus goes
after moving list items and saving, the names and descriptions assistive technology reads, and
list items on a narrow screen."""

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
    path = tmp_path_factory.mktemp("access") / "rich.yaml"
    path.write_text("name: kept\n", encoding="utf-8")
    with served_editor(path) as served:
        yield served


def focused(driver):
    """The focused control: its class, and the path of the list item or field it belongs to."""
    return driver.execute_script(
        """
        const a = document.activeElement;
        const item = a.closest('.item');
        const owner = item ? item.querySelector('[data-path]') : a.closest('[data-path]');
        return [a.id || a.className, owner ? owner.dataset.path : null];
        """
    )


def press(driver, key):
    from selenium.webdriver.common.action_chains import ActionChains

    ActionChains(driver).send_keys(key).perform()


# --------------------------------------------------------------------------
# Keyboard.


@pytest.mark.parametrize(
    "button, index, moved, expected, then",
    [
        # At the end of the list the move back applies; Enter again moves the item back.
        ("down", 1, ["a", "c", "b"], ("small up", "tags/2"), ["a", "b", "c"]),
        ("up", 1, ["b", "a", "c"], ("small down", "tags/0"), ["a", "b", "c"]),
        # Inside the list the same button still applies.
        ("down", 0, ["b", "a", "c"], ("small down", "tags/1"), ["b", "c", "a"]),
    ],
)
def test_move_keeps_focus_on_a_move_that_applies(browser, served, button, index, moved, expected, then):
    from selenium.webdriver.common.keys import Keys

    assert open_fresh(browser, served["url"]) == "valid"
    rows = css(browser, '[data-list-for="tags"] > .item')
    rows[index].find_element("css selector", f"button.{button}").send_keys(Keys.ENTER)
    wait(browser, lambda d: current_data(d)["tags"] == moved, f"the list after {button}")
    assert focused(browser) == list(expected)
    press(browser, Keys.ENTER)
    wait(browser, lambda d: current_data(d)["tags"] == then, "the second move")
    assert len(current_data(browser)["tags"]) == 3, "Enter never removes the item"


def test_focus_stays_on_save(browser, served):
    from selenium.webdriver.common.keys import Keys

    served["file"].write_text("name: kept\n", encoding="utf-8")
    assert open_fresh(browser, served["url"]) == "valid"
    type_into(css(browser, '[data-path="name"] input')[0], "renamed")
    assert settled(browser) == "valid"
    save = css(browser, "#btn-save")[0]
    browser.execute_script("arguments[0].focus()", save)
    press(browser, Keys.ENTER)
    # The server shows the change first; it is written from the keyboard too.
    wait(browser, lambda d: css(d, "#save-review")[0].is_displayed(), "the review of the change")
    browser.execute_script("arguments[0].focus()", css(browser, "#btn-confirm-save")[0])
    press(browser, Keys.ENTER)
    wait(browser, lambda d: "Saved" in text_of(d, "#file-status"), "the save")
    # Nothing is left to save, so Save is off: focus is on the line that says it was saved.
    assert focused(browser)[0] == "file-status"
    assert Rich.model_validate_yaml(served["file"]).name == "renamed"


# --------------------------------------------------------------------------
# What a screen reader is told.


def accessible(driver, element):
    """The name and description Chromium gives the element in its accessibility tree."""
    driver.execute_script("arguments[0].setAttribute('data-ax-probe', '')", element)
    try:
        root = driver.execute_cdp_cmd("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        node = driver.execute_cdp_cmd("DOM.querySelector", {"nodeId": root, "selector": "[data-ax-probe]"})["nodeId"]
        ax = driver.execute_cdp_cmd("Accessibility.getPartialAXTree", {"nodeId": node, "fetchRelatives": False})
    finally:
        driver.execute_script("arguments[0].removeAttribute('data-ax-probe')", element)
    found = ax["nodes"][0]
    return found.get("name", {}).get("value", ""), found.get("description", {}).get("value", "")


def test_section_groups_are_named_by_their_title(browser, demo):
    assert open_demo(browser, demo) == "valid"
    name, description = accessible(browser, css(browser, 'fieldset[data-path="limits"]')[0])
    assert name == "Limits"
    assert description == "Request limits applied to every client."


def test_section_error_is_described_on_the_section(browser, demo):
    assert open_demo(browser, demo) == "valid"
    type_into(css(browser, '[data-path="limits/burst"] input')[0], "700")
    wait(browser, lambda d: css(d, '.field-error[data-for="limits"]'), "the section's error")
    assert settled(browser) == "invalid"
    _, description = accessible(browser, css(browser, 'fieldset[data-path="limits"]')[0])
    assert "burst must not exceed requests_per_minute" in description
    # Every box of the section is invalid and says why; the one typed in says "modified" too.
    for path in ("limits/burst", "limits/requests_per_minute"):
        box = css(browser, f'[data-path="{path}"] input')[0]
        assert box.get_attribute("aria-invalid") == "true", path
        _, description = accessible(browser, box)
        assert "burst must not exceed requests_per_minute" in description, path
        assert ("modified" in description) == (path == "limits/burst"), path
    # Mended, the marks go; "modified" stays while the value differs.
    type_into(css(browser, '[data-path="limits/burst"] input')[0], "5")
    assert settled(browser) == "valid"
    assert not css(browser, '[aria-invalid="true"]')
    assert "modified" in accessible(browser, css(browser, '[data-path="limits/burst"] input')[0])[1]


def test_text_view_box_is_invalid_and_described_by_its_first_problem(browser, demo):
    assert open_demo(browser, demo) == "valid"
    css(browser, "#btn-view")[0].click()
    box = css(browser, "#yaml-text")[0]
    wait(browser, lambda d: box.is_displayed() and box.get_property("value"), "the text view")
    assert settled(browser) == "valid"
    assert box.get_attribute("aria-invalid") is None
    browser.execute_script("arguments[0].value = ''", box)
    box.send_keys("name: [x\n")
    assert settled(browser) == "invalid"
    assert box.get_attribute("aria-invalid") == "true"
    _, description = accessible(browser, box)
    first = css(browser, "#text-problems li")[0].get_property("textContent")
    assert description.startswith(first)


def test_whole_configuration_error_is_described_on_the_form(browser, demo):
    assert open_demo(browser, demo) == "valid"
    css(browser, '[data-path="debug"] input')[0].click()
    type_into(css(browser, '[data-path="server/workers"] input')[0], "4")
    wait(browser, lambda d: css(d, '.field-error[data-for=""]'), "the configuration's error")
    _, description = accessible(browser, css(browser, "#config-form")[0])
    assert "debug mode runs a single worker" in description


def test_mapping_entries_say_whose_key_and_value(browser, served):
    from selenium.webdriver.common.keys import Keys

    served["file"].write_text("name: kept\nlabels:\n  env: prod\n  team: ops\n", encoding="utf-8")
    assert open_fresh(browser, served["url"]) == "valid"
    keys = css(browser, '[data-path="labels"] .dict-entry .key-row input')
    assert [accessible(browser, k)[0] for k in keys] == ["Key of entry 1 in Labels", "Key of entry 2 in Labels"]
    value = css(browser, '[data-path="labels/team"] > .control-col input')[0]
    assert accessible(browser, value)[0] == "Value of team in Labels"

    # A refused key is explained in the key box's description.
    type_into(keys[1], "env")
    keys[1].send_keys(Keys.TAB)
    wait(browser, lambda d: keys[1].get_attribute("aria-invalid") == "true", "the refusal")
    assert accessible(browser, keys[1])[1] == "This key is already used."


# --------------------------------------------------------------------------
# A phone.


def test_list_item_buttons_go_under_the_box_on_a_phone(browser, served):
    served["file"].write_text("name: kept\ntags: [alpha]\nlabels:\n  env: prod\n", encoding="utf-8")
    size = browser.get_window_size()
    browser.set_window_size(390, 844)
    try:
        assert open_fresh(browser, served["url"]) == "valid"
        geometry = """
            const box = document.querySelector(arguments[0]).getBoundingClientRect();
            const buttons = document.querySelector(arguments[1]).getBoundingClientRect();
            const form = document.getElementById('config-form').getBoundingClientRect();
            return [box.width / form.width, buttons.top - box.bottom];
        """
        for box, buttons in [
            ('[data-path="tags/0"] input', '[data-list-for="tags"] .item-actions'),
            ('[data-path="labels"] .key-row input', '[data-list-for="labels"] .item > button.remove'),
        ]:
            share, gap = browser.execute_script(geometry, box, buttons)
            assert share > 0.6, f"{box} takes {share:.0%} of the form's width"
            assert gap >= 0, f"the buttons of {box} share its row"
    finally:
        browser.set_window_size(size["width"], size["height"])
