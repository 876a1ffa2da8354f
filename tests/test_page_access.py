"""The built-in page for keyboard, screen-reader and phone users, in Chromium: where focus goes
after moving list items and saving, the names and descriptions assistive technology reads, and
list items on a narrow screen."""

import pytest
from live_server import serve
from page_driver import (  # noqa: F401 (fixtures)
    attr,
    browser,
    css,
    current_data,
    demo,
    open_demo,
    open_page,
    settled,
    text_of,
    type_into,
    wait,
)

pytest.importorskip("tavrin")
from page_models import Rich, add_file_routes  # noqa: E402


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    from fastapi import FastAPI

    path = tmp_path_factory.mktemp("access") / "rich.yaml"
    path.write_text("name: kept\n", encoding="utf-8")
    app = FastAPI()
    add_file_routes(app, Rich, "/edit", path)
    app.include_router(Rich.get_api_router(prefix="/edit"))
    with serve(app) as base:
        yield {"url": base + "/edit/", "file": path}


def fresh(driver, url):
    driver.get(url + "schema/")
    driver.execute_script("localStorage.clear()")
    return open_page(driver, url)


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

    assert fresh(browser, served["url"]) == "valid"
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
    assert fresh(browser, served["url"]) == "valid"
    type_into(css(browser, '[data-path="name"] input')[0], "renamed")
    assert settled(browser) == "valid"
    save = css(browser, "#btn-save")[0]
    browser.execute_script("arguments[0].focus()", save)
    press(browser, Keys.ENTER)
    wait(browser, lambda d: "Saved" in text_of(d, "#file-status"), "the save")
    assert focused(browser)[0] == "btn-save"
    assert Rich.model_validate_yaml(served["file"]).name == "renamed"
