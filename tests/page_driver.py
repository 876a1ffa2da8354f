"""Shared plumbing of the page tests: the browser and demo fixtures, and small helpers
that read the page through its generic hooks (data-path, .field-error, #summary, #yaml-preview,
#json-preview)."""

import contextlib
import importlib.util
import json
import pathlib
import sys

import pytest

from headless_chromium import CHROMEDRIVER, CHROMIUM, headless_chromium
from live_server import DEMO, serve

ROOT = pathlib.Path(__file__).resolve().parents[1]
WAIT_S = 20


def built_page():
    """The page as the package serves it: the shell with its script modules written in."""
    tavrin = pytest.importorskip("tavrin")
    return (pathlib.Path(tavrin.__path__[0]) / "static" / "index.html").read_text(encoding="utf-8")


@pytest.fixture(scope="module")
def browser():
    if not (CHROMIUM.exists() and CHROMEDRIVER.exists()):
        pytest.skip("chromium and chromedriver are needed at /usr/bin")
    pytest.importorskip("selenium.webdriver")
    with headless_chromium() as driver:
        yield driver


@pytest.fixture(scope="module")
def demo():
    pytest.importorskip("tavrin")
    # Run as a script, the demo finds its sibling modules; give it the same here.
    extra = [str(DEMO.parent), str(ROOT)]
    sys.path[:0] = extra
    try:
        spec = importlib.util.spec_from_file_location("tavrin_demo_app", DEMO)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        for p in extra:
            sys.path.remove(p)
    with serve(module.app) as base:
        yield base + "/cfg/"


def _http():
    httpx = pytest.importorskip("httpx")
    return httpx.Client(timeout=WAIT_S)


def wait(driver, cond, what):
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support.ui import WebDriverWait

    # A field rebuilt between finding it and reading it is simply read again.
    return WebDriverWait(driver, WAIT_S, poll_frequency=0.1, ignored_exceptions=[StaleElementReferenceException]).until(
        lambda d: cond(d), message=f"timed out waiting for {what}"
    )


def css(driver, selector):
    from selenium.webdriver.common.by import By

    return driver.find_elements(By.CSS_SELECTOR, selector)


def attr(driver, selector, name):
    found = css(driver, selector)
    return found[0].get_attribute(name) if found else None


def settled(driver):
    """Wait until the newest edit has been checked and its YAML shown."""
    wait(
        driver,
        lambda d: attr(d, "#summary", "aria-busy") == "false" and attr(d, "#yaml-preview", "aria-busy") == "false",
        "the page to finish checking",
    )
    return attr(driver, "#summary", "data-state")


def open_page(driver, url):
    driver.get(url)
    wait(driver, lambda d: attr(d, "#config-form", "data-ready") == "true", "the form to be built")
    return settled(driver)


def open_fresh(driver, url):
    """The page with no draft kept from an earlier test, in the browser or by the editing
    command; returns the state it then shows."""
    driver.get(url)
    driver.execute_script(
        """
        localStorage.clear();
        if (document.querySelector('meta[name="tavrin-file"]').content !== "served") return;
        const token = sessionStorage.getItem("tavrin-token");
        return fetch("draft/", {method: "DELETE", headers: {Authorization: "Token " + token}}).then((r) => r.status);
        """
    )
    return open_page(driver, url)


@contextlib.contextmanager
def served_editor(path, model="page_models:Rich"):
    """`tavrin edit MODEL PATH`, the real command: the page's address (with the run's token) and
    the file."""
    from command_runner import edit_server

    with edit_server(path, model=model) as address:
        yield {"url": address, "file": path}


def text_of(driver, selector):
    return css(driver, selector)[0].get_property("textContent")


def current_data(driver):
    return json.loads(text_of(driver, "#json-preview"))


def deref(schema, node):
    while "$ref" in node:
        target = schema
        for part in node["$ref"].lstrip("#/").split("/"):
            target = target[part]
        node = {**target, **{k: v for k, v in node.items() if k != "$ref"}}
    return node


def type_into(field_input, text):
    from selenium.webdriver.common.keys import Keys

    field_input.send_keys(Keys.CONTROL, "a")
    field_input.send_keys(Keys.DELETE)
    field_input.send_keys(text)


def fill_demo_required(driver):
    """The demo model's required values have no default: give them, as a user would."""
    type_into(css(driver, '[data-path="name"] input')[0], "demo")
    type_into(css(driver, '[data-path="storage/path"] input')[0], "/srv/data")
    return settled(driver)


def open_demo(driver, url):
    """The demo page, its required values given; returns the state the page then shows."""
    open_page(driver, url)
    driver.execute_script("localStorage.clear()")
    return fill_demo_required(driver)
