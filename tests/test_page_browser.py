"""The built-in configuration page, driven in a real headless Chromium.

The page is checked only through what any model gives it: the schema served by
the router and the page's generic hooks (data-path, .field-error, #summary,
#yaml-preview, select.union-choice, #json-preview).
"""

import json
import re
import time

import pytest
from live_server import serve
from page_driver import (  # noqa: F401 (fixtures)
    _http,
    attr,
    browser,
    built_page,
    css,
    current_data,
    demo,
    deref,
    open_demo,
    open_page,
    settled,
    text_of,
    type_into,
    wait,
)


# --------------------------------------------------------------------------
# The page file itself: no browser needed.


def _script(html: str) -> str:
    scripts = re.findall(r"<script type=\"module\">(.*?)</script>", html, flags=re.S)
    assert len(scripts) == 1, "the page should carry exactly one inline script"
    return scripts[0]


@pytest.mark.parametrize(
    "pattern, why",
    [
        (r"\binnerHTML\b|\bouterHTML\b|insertAdjacentHTML", "server text must never be parsed as markup"),
        (r"document\.write", "server text must never be parsed as markup"),
        (r"createContextualFragment|DOMParser", "server text must never be parsed as markup"),
        (r"\beval\s*\(|new\s+Function\s*\(", "no code built from strings"),
        (r"https?://", "the page must load nothing from another origin"),
        (r"@import|url\(", "no external CSS resources"),
        (r"<(?:link|img|iframe|object|embed)\b", "no external resources"),
        (r"<script[^>]*\bsrc\s*=", "no external scripts"),
        (r"(?m)^\s*(?:import|export)\b", "the script's modules are written into the page at build time"),
    ],
)
def test_page_source_avoids(pattern, why):
    html = built_page()
    hits = re.findall(pattern, html)
    assert not hits, f"{why}: found {hits[:3]}"


def test_page_requests_are_relative():
    # An absolute "/schema/" would break as soon as the router has a prefix.
    script = _script(built_page())
    routes = re.findall(r"""["'`](/?(?:schema|mock|yaml|validate|data-dict)/[^"'`]*)""", script)
    assert routes, "the page should name the router's routes"
    assert all(not r.startswith("/") for r in routes), routes
    for href in re.findall(r"""(?:href|src)\s*=\s*["']([^"']*)""", built_page()):
        assert href.startswith("#"), href


# --------------------------------------------------------------------------
# The demo application's page.


@pytest.fixture(scope="module")
def schema(demo):
    with _http() as client:
        res = client.get(demo + "schema/", params={"by_alias": "false"})
    res.raise_for_status()
    return res.json()


def test_form_shows_model_and_its_sections(browser, demo, schema):
    assert open_demo(browser, demo) == "valid", "the defaults with the required values given should be valid"
    assert text_of(browser, "#model-title") == schema["title"]
    if schema.get("description"):
        assert text_of(browser, "#model-description") == schema["description"]

    sections = 0
    for key, prop in schema["properties"].items():
        node = deref(schema, prop)
        if "properties" not in node:
            continue
        sections += 1
        found = css(browser, f'fieldset[data-path="{key}"]')
        assert found, f"no section for nested model {key!r}"
        legend = found[0].find_element("css selector", "legend").get_property("textContent")
        assert (prop.get("title") or node["title"]) in legend
        if node.get("description"):
            assert node["description"] in found[0].get_property("textContent")
    assert sections, "the demo model should have nested models"

    union = css(browser, 'fieldset[data-path="storage"] select.union-choice')
    assert union, "the discriminated union needs a chooser"
    # Every required property is marked as such.
    for key in schema.get("required", []):
        assert attr(browser, f'[data-path="{key}"]', "data-required") == "true", key

    unlabelled = browser.execute_script(
        """
        return [...document.querySelectorAll('input, select, textarea')]
          .filter((c) => c.offsetParent !== null)
          .filter((c) => !c.getAttribute('aria-label') && !(c.id && document.querySelector(`label[for="${c.id}"]`)))
          .map((c) => c.outerHTML);
        """
    )
    assert unlabelled == []


def test_fits_a_phone_screen(browser, demo, tmp_path):
    size = browser.get_window_size()
    browser.set_window_size(390, 844)
    try:
        assert open_demo(browser, demo) == "valid"
        overflow = browser.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
        assert overflow <= 0, f"the page scrolls sideways by {overflow}px on a phone"
        # One column: the form takes the width, and every control is on screen.
        form_share = browser.execute_script(
            "return document.getElementById('config-form').getBoundingClientRect().width / window.innerWidth"
        )
        assert form_share > 0.85
        cut = browser.execute_script(
            """
            return [...document.querySelectorAll('input, select, textarea, button')]
              .filter((c) => c.offsetParent !== null)
              .filter((c) => { const r = c.getBoundingClientRect(); return r.left < 0 || r.right > window.innerWidth; })
              .map((c) => c.outerHTML);
            """
        )
        assert cut == []
        browser.save_screenshot(str(tmp_path / "phone.png"))
    finally:
        browser.set_window_size(size["width"], size["height"])


def test_error_shows_at_field_and_clears(browser, demo, tmp_path):
    assert open_demo(browser, demo) == "valid"
    # Any editable number field will do; text that is no number is sent as is
    # so the server's complaint has to land on that field.
    path = browser.execute_script(
        """
        const ws = document.querySelectorAll('.field[data-kind="integer"], .field[data-kind="number"]');
        for (const w of ws) {
          const i = w.querySelector(':scope > .control-col input');
          if (i && !i.readOnly) return w.dataset.path;
        }
        return null;
        """
    )
    assert path, "the demo model should have an editable number field"
    box = css(browser, f'[data-path="{path}"] > .control-col input')[0]
    original = box.get_property("value")

    type_into(box, "not-a-number")
    wait(browser, lambda d: css(d, f'.field-error[data-for="{path}"]'), f"an error at {path}")
    assert settled(browser) == "invalid"
    error = css(browser, f'.field-error[data-for="{path}"]')[0]
    assert error.is_displayed() and error.text.strip()
    assert css(browser, f'[data-path="{path}"]')[0].find_element("css selector", ".field-error") == error
    assert box.get_attribute("aria-invalid") == "true"
    assert path.replace("/", ".") in text_of(browser, "#error-list")
    assert attr(browser, "#yaml-preview", "data-state") == "invalid"
    assert "not valid" in text_of(browser, "#yaml-preview")
    assert not css(browser, "#valid-state")[0].is_displayed()
    browser.save_screenshot(str(tmp_path / "invalid.png"))

    type_into(box, original)
    wait(browser, lambda d: attr(d, "#summary", "data-state") == "valid", "the valid state")
    settled(browser)
    assert css(browser, "#valid-state")[0].is_displayed()
    assert not [e for e in css(browser, ".field-error") if e.is_displayed()]
    assert box.get_attribute("aria-invalid") is None
    assert attr(browser, "#yaml-preview", "data-state") == "ok"


def _union_tags(schema, prop):
    node = deref(schema, schema["properties"][prop])
    for alt in [node] + node.get("anyOf", []):
        if "discriminator" in alt:
            disc = alt["discriminator"]
            return disc["propertyName"], list(disc.get("mapping", {}))
    raise AssertionError(f"{prop} is not a discriminated union in the schema")


def _expect_yaml_matches(driver, base):
    """The preview shows exactly what the router's yaml/ makes of the page's data."""
    data = current_data(driver)
    with _http() as client:
        res = client.post(base + "yaml/", params={"comment": "true", "indent": 2, "by_alias": "false"}, json=data)
    assert res.status_code == 200, res.text
    expected = res.json()["yaml"]
    wait(driver, lambda d: text_of(d, "#yaml-preview") == expected, "the YAML preview to match yaml/")
    assert attr(driver, "#yaml-preview", "data-state") == "ok"


def test_union_switch_and_yaml_preview(browser, demo, schema, tmp_path):
    assert open_demo(browser, demo) == "valid"
    _expect_yaml_matches(browser, demo)

    from selenium.webdriver.support.ui import Select

    prop, tags = _union_tags(schema, "storage")
    chooser = Select(css(browser, 'fieldset[data-path="storage"] select.union-choice')[0])
    offered = [o.get_attribute("value") for o in chooser.options]
    assert set(tags) <= set(offered), offered
    # An edit in the first member, to be found again after switching back.
    texts = [
        i
        for i in css(browser, '[data-path^="storage/"][data-kind="string"] > .control-col input')
        if i.get_attribute("readonly") is None
    ]
    if texts:
        texts[0].send_keys("-edited")
        wait(browser, lambda d: "-edited" in json.dumps(current_data(d)["storage"]), "the edit")
    state_before = settled(browser)
    before = current_data(browser)["storage"]
    other = next(t for t in tags if t != before[prop])

    chooser.select_by_value(other)
    tag_box = f'[data-path="storage/{prop}"] input'
    wait(browser, lambda d: css(d, tag_box) and css(d, tag_box)[0].get_property("value") == other, "the new member")
    assert css(browser, tag_box)[0].get_attribute("readonly") is not None, "the tag is set by the chooser only"
    state = settled(browser)
    data = current_data(browser)
    assert data["storage"][prop] == other

    with _http() as client:
        verdict = client.post(demo + "validate/", json=data).json()
    assert state == ("valid" if verdict["result"] else "invalid")
    if verdict["result"]:
        _expect_yaml_matches(browser, demo)
    else:
        assert attr(browser, "#yaml-preview", "data-state") == "invalid"
    browser.save_screenshot(str(tmp_path / "switched.png"))
    assert (tmp_path / "switched.png").stat().st_size > 0

    # Going back brings back what the first member held.
    Select(css(browser, 'fieldset[data-path="storage"] select.union-choice')[0]).select_by_value(str(before[prop]))
    wait(browser, lambda d: current_data(d)["storage"] == before, "the first member's values")
    assert settled(browser) == state_before


def test_download_saves_the_preview(browser, demo, tmp_path):
    browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(tmp_path)})
    assert open_demo(browser, demo) == "valid"
    css(browser, "#btn-download")[0].click()
    saved = tmp_path / "config.yaml"
    wait(browser, lambda d: saved.exists() and saved.stat().st_size > 0, "config.yaml to be saved")
    # The file ends with a line break, as a text file should.
    assert saved.read_text(encoding="utf-8") == text_of(browser, "#yaml-preview").rstrip("\n") + "\n"


# --------------------------------------------------------------------------
# Server text is shown as text and never runs.

EVIL_TITLE = "<script>window.__pwned=1</script>"
EVIL_HTML = '<img src=x onerror="window.__pwned=1">'


@pytest.fixture(scope="module")
def evil():
    pytest.importorskip("tavrin")
    from typing import Literal

    from fastapi import FastAPI
    from pydantic import Field
    from tavrin import ConfigNode

    class EvilPart(ConfigNode):
        """<img src=x onerror="window.__pwned=1">"""

        model_config = {"title": EVIL_HTML}
        note: str = Field(EVIL_TITLE, description=EVIL_HTML)

    class Evil(ConfigNode):
        """<img src=x onerror="window.__pwned=1">"""

        model_config = {"title": EVIL_TITLE}
        part: EvilPart = EvilPart()
        mood: Literal["calm", '<img src=x onerror="window.__pwned=1">'] = "calm"
        labels: dict[str, str] = Field(default_factory=lambda: {EVIL_HTML: EVIL_TITLE})

    app = FastAPI()
    # A deeper prefix than the demo's also shows the page's requests are relative.
    app.include_router(Evil.get_api_router(prefix="/nested/cfg"))
    with serve(app) as base:
        yield base + "/nested/cfg/"


def test_server_text_is_shown_as_text(browser, evil):
    with _http() as client:
        schema = client.get(evil + "schema/", params={"by_alias": "false"}).json()
    assert "<script>" in schema["title"], "the payload should reach the page"

    open_page(browser, evil)
    browser.find_element("css selector", "#tab-dict").click()
    settled(browser)
    time.sleep(0.5)  # an injected image would fail to load and fire onerror by now

    assert browser.execute_script("return window.__pwned") is None
    assert browser.execute_script("return document.images.length") == 0
    assert browser.execute_script("return document.scripts.length") == 1
    assert text_of(browser, "#model-title") == schema["title"]
    page_text = browser.execute_script("return document.body.textContent")
    assert EVIL_HTML in page_text
    assert EVIL_TITLE in text_of(browser, "#yaml-preview")
