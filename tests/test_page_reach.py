"""The built-in page under `tavrin edit` for a keyboard user and on a phone, in Chromium: Reset
out of the Tab order but a shortcut away, a filter that takes dotted paths, examples that ask
before replacing the file's values, tap targets of 24 px and Save in the phone bar."""

import pytest
from page_driver import (  # noqa: F401 (fixtures)
    browser,
    css,
    open_fresh,
    settled,
    text_of,
    type_into,
    wait,
)

pytest.importorskip("tavrin")
from command_runner import edit_server  # noqa: E402

FILE = "name: orders\nserver:\n  host: 0.0.0.0\n  port: 9000\n"


@pytest.fixture
def address(tmp_path):
    config = tmp_path / "service.yaml"
    config.write_text(FILE, encoding="utf-8")
    with edit_server(config) as address:
        yield address


def press(driver, *keys):
    from selenium.webdriver.common.action_chains import ActionChains

    chain = ActionChains(driver)
    for key in keys:
        chain.send_keys(key)
    chain.perform()


def value(driver, path):
    return css(driver, f'[data-path="{path}"] input')[0].get_property("value")


def shown(driver, path):
    return css(driver, f'[data-path="{path}"]')[0].is_displayed()


def test_keyboard_reset_filter_and_examples(browser, address):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    assert open_fresh(browser, address) == "valid"
    # Tab goes from field to field: the Reset buttons are no stops of their own.
    assert all(b.get_attribute("tabindex") == "-1" for b in css(browser, "button.reset"))
    css(browser, '[data-path="server/host"] input')[0].click()
    press(browser, Keys.TAB)
    assert browser.execute_script("return document.activeElement.closest('[data-path]').dataset.path") == "server/port"
    # The shortcut resets the field being edited and leaves focus in it.
    ActionChains(browser).key_down(Keys.ALT).key_down(Keys.SHIFT).send_keys("r").key_up(Keys.SHIFT).key_up(Keys.ALT).perform()
    wait(browser, lambda d: value(d, "server/port") == "8080", "the port reset")
    assert browser.execute_script("return document.activeElement.closest('[data-path]').dataset.path") == "server/port"
    assert value(browser, "server/host") == "0.0.0.0"

    # A dotted path finds its field; the section around it stays for context.
    type_into(css(browser, "#filter")[0], "server.port")
    assert shown(browser, "server/port") and shown(browser, "server")
    assert not shown(browser, "server/host") and not shown(browser, "name")
    type_into(css(browser, "#filter")[0], "server.")
    assert shown(browser, "server/host") and shown(browser, "server/port") and not shown(browser, "name")
    type_into(css(browser, "#filter")[0], "")

    # Both examples ask before replacing the file's values; declined, nothing changes.
    for button in ("#btn-random", "#btn-defaults"):
        css(browser, button)[0].click()
        alert = wait(browser, lambda d: d.switch_to.alert, "the question")
        assert "service.yaml" in alert.text
        alert.dismiss()
        assert value(browser, "name") == "orders" and value(browser, "server/port") == "8080"
    css(browser, "#btn-random")[0].click()
    wait(browser, lambda d: d.switch_to.alert, "the question").accept()
    wait(browser, lambda d: value(d, "name") != "orders", "the random example")


def test_phone_has_save_in_its_bar_and_big_enough_targets(browser, address):
    browser.set_window_size(390, 844)
    try:
        assert open_fresh(browser, address) == "valid"
        bar_save = css(browser, "#bar-save")[0]
        assert bar_save.is_displayed() and not bar_save.is_enabled()
        small = browser.execute_script("""
            return [...document.querySelectorAll('button, input, select, textarea, label[for="file-input"]')]
              .filter((e) => e.offsetParent !== null && !e.classList.contains('sr-only'))
              .map((e) => [e.id || e.className || e.tagName, e.getBoundingClientRect()])
              .filter(([, r]) => r.width < 24 || r.height < 24)
              .map(([name, r]) => name + ' ' + Math.round(r.width) + 'x' + Math.round(r.height));
        """)
        assert small == []
        type_into(css(browser, '[data-path="server/port"] input')[0], "9001")
        assert settled(browser) == "valid"
        wait(browser, lambda d: bar_save.is_enabled(), "Save in the bar")
        bar_save.click()
        wait(browser, lambda d: css(d, "#save-review")[0].is_displayed(), "the review")
    finally:
        browser.set_window_size(1280, 900)
