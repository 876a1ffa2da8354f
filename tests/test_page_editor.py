"""The built-in page as an editor of real configuration files, driven with clicks and keys in a
real headless Chromium: naming, errors, exact numbers, required values, files, unsaved work,
history, lists, large forms, resets, date pickers and the phone layout."""

import contextlib
import json

import pytest
from live_server import serve
from page_driver import (  # noqa: F401 (fixtures)
    attr,
    browser,
    css,
    current_data,
    demo,
    open_fresh,
    open_page,
    settled,
    text_of,
    type_into,
    wait,
)

pytest.importorskip("tavrin")
from page_models import BIG, Rich, RichByName, add_file_routes  # noqa: E402
from command_models import Service  # noqa: E402
from command_runner import edit_server  # noqa: E402


@pytest.fixture(scope="module")
def apps(tmp_path_factory):
    """One server: two routers without file routes, and one that edits a file on disk."""
    from fastapi import FastAPI

    served = tmp_path_factory.mktemp("served") / "service.yaml"
    served.write_text("name: served\n", encoding="utf-8")
    app = FastAPI()
    app.include_router(Rich.get_api_router(prefix="/rich"))
    app.include_router(RichByName.get_api_router(prefix="/byname"))
    add_file_routes(app, Rich, "/edit", served)
    app.include_router(Rich.get_api_router(prefix="/edit"))
    # A server (or a proxy in front of it) that answers 200 with something other than the data.
    from fastapi.responses import HTMLResponse

    app.post("/odd/parse-yaml/")(lambda: HTMLResponse("<html><body>Gateway timeout</body></html>"))
    app.include_router(Rich.get_api_router(prefix="/odd"))
    with serve(app) as base:
        yield {"rich": base + "/rich/", "byname": base + "/byname/", "edit": base + "/edit/", "odd": base + "/odd/", "file": served}


def box(driver, path):
    return css(driver, f'[data-path="{path}"] > .control-col input')[0]


def errors_at(driver, path):
    return [e.text for e in css(driver, f'.field-error[data-for="{path}"]') if e.is_displayed()]


def give_name(driver, name="svc"):
    type_into(box(driver, "name"), name)
    return settled(driver)


def press(driver, *keys):
    from selenium.webdriver.common.action_chains import ActionChains

    chain = ActionChains(driver)
    for k in keys[:-1]:
        chain.key_down(k)
    chain.send_keys(keys[-1])
    for k in reversed(keys[:-1]):
        chain.key_up(k)
    chain.perform()


def download(driver, tmp_path):
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(tmp_path)})
    css(driver, "#btn-download")[0].click()
    saved = tmp_path / "config.yaml"
    wait(driver, lambda d: saved.exists() and saved.stat().st_size > 0, "config.yaml to be saved")
    return saved


# --------------------------------------------------------------------------
# Faults that lost or misplaced what the user typed.


@pytest.mark.parametrize("which, cls", [("rich", Rich), ("byname", RichByName)])
def test_aliased_field_keeps_its_value_and_reloads(browser, apps, tmp_path, which, cls):
    open_fresh(browser, apps[which])
    key = box(browser, "api-key")
    assert key.get_property("value") == "k-1", "the default shows under the alias"
    type_into(key, "typed-key")
    assert give_name(browser) == "valid"
    assert current_data(browser)["api-key"] == "typed-key"
    saved = download(browser, tmp_path)
    text = saved.read_text(encoding="utf-8")
    assert text.endswith("\n") and not text.endswith("\n\n")
    assert cls.model_validate_yaml(saved).api_key == "typed-key"


def test_error_lands_on_the_field_its_location_names(browser, apps):
    # The member's tag is "token" and the member has a field "token": the location
    # auth.token.expires names the tag, then the field expires.
    open_fresh(browser, apps["rich"])
    give_name(browser)
    type_into(box(browser, "auth/expires"), "-5")
    wait(browser, lambda d: errors_at(d, "auth/expires"), "an error at auth/expires")
    assert settled(browser) == "invalid"
    assert errors_at(browser, "auth/token") == []
    assert box(browser, "auth/expires").get_attribute("aria-invalid") == "true"
    assert box(browser, "auth/token").get_attribute("aria-invalid") is None


@contextlib.contextmanager
def without_raw_json(driver, off):
    """Pages opened inside behave as in a browser that has no JSON.rawJSON."""
    if not off:
        yield
        return
    script = driver.execute_cdp_cmd(
        "Page.addScriptToEvaluateOnNewDocument", {"source": "delete JSON.rawJSON; delete JSON.isRawJSON;"}
    )
    try:
        yield
    finally:
        driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})


@pytest.mark.parametrize("no_raw_json", [False, True], ids=["raw-json", "no-raw-json"])
def test_big_integer_keeps_every_digit(browser, apps, no_raw_json):
    with without_raw_json(browser, no_raw_json):
        open_fresh(browser, apps["rich"])
        assert browser.execute_script("return typeof JSON.rawJSON") == ("undefined" if no_raw_json else "function")
        assert box(browser, "big").get_property("value") == str(BIG)
        assert give_name(browser) == "valid"
        assert str(BIG) in text_of(browser, "#json-preview")
        assert f"big: {BIG}\n" in text_of(browser, "#yaml-preview")

        bigger = "98765432109876543210123"
        type_into(box(browser, "big"), bigger)
        wait(browser, lambda d: bigger in text_of(d, "#json-preview"), "the typed integer")
        assert settled(browser) == "valid"
        assert f"big: {bigger}\n" in text_of(browser, "#yaml-preview")


def test_required_value_starts_empty_and_stays_required(browser, apps):
    assert open_fresh(browser, apps["rich"]) == "invalid"
    name = box(browser, "name")
    assert name.get_property("value") == ""
    assert attr(browser, '[data-path="name"]', "data-required") == "true"
    assert errors_at(browser, "name") == ["Field required"]
    assert not css(browser, "#valid-state")[0].is_displayed()

    assert give_name(browser) == "valid"
    type_into(box(browser, "name"), "")
    # Seen by the page itself, before the server has been asked.
    wait(browser, lambda d: errors_at(d, "name") == ["Field required"], "the page's own required check")
    assert "name" not in current_data(browser)
    assert settled(browser) == "invalid"


def test_reset_to_defaults_asks_first_and_random_fills_in(browser, apps):
    open_fresh(browser, apps["rich"])
    give_name(browser, "mine")
    css(browser, "#btn-defaults")[0].click()
    browser.switch_to.alert.dismiss()
    assert current_data(browser)["name"] == "mine"

    css(browser, "#btn-defaults")[0].click()
    browser.switch_to.alert.accept()
    wait(browser, lambda d: "name" not in current_data(d), "the defaults")
    assert settled(browser) == "invalid"

    css(browser, "#btn-random")[0].click()
    wait(browser, lambda d: "name" in current_data(d), "a random example")
    assert isinstance(current_data(browser)["name"], str)


@pytest.mark.parametrize("new_key", ["__proto__", "constructor", "renamed"])
def test_renamed_key_keeps_its_entry_and_tab_moves_on(browser, apps, new_key):
    from selenium.webdriver.common.keys import Keys

    open_fresh(browser, apps["rich"])
    give_name(browser)
    key = css(browser, '[data-path="labels"] .dict-entry .key-row input')[0]
    type_into(key, new_key)
    key.send_keys(Keys.TAB)
    wait(browser, lambda d: new_key in current_data(d)["labels"], "the renamed entry")
    assert json.loads(text_of(browser, "#json-preview"))["labels"] == {new_key: "prod"}
    assert settled(browser) == "valid"
    assert f"{new_key}: prod" in text_of(browser, "#yaml-preview")
    # Tab went on to the entry's value, not back into the key box.
    wait(
        browser,
        lambda d: d.execute_script("return document.activeElement.closest('[data-path]')?.dataset.path")
        == f"labels/{new_key}",
        "focus on the value",
    )


def test_set_refuses_a_repeated_value(browser, apps):
    open_fresh(browser, apps["rich"])
    give_name(browser)
    assert not css(browser, '[data-path="ports"] button.duplicate'), "a set offers no duplicating"
    css(browser, '[data-path="ports"] button.add')[0].click()
    type_into(box(browser, "ports/1"), "80")
    wait(browser, lambda d: errors_at(d, "ports/1"), "an error at the repeated value")
    assert "once" in errors_at(browser, "ports/1")[0]
    assert settled(browser) == "invalid"
    assert css(browser, "#btn-download")[0].get_attribute("disabled") is not None
    type_into(box(browser, "ports/1"), "443")
    assert settled(browser) == "valid"


def test_optional_datetime_is_offered_as_a_date_time(browser, apps):
    from selenium.webdriver.support.ui import Select

    open_fresh(browser, apps["rich"])
    give_name(browser)
    chooser = Select(css(browser, '[data-path="when"] select.union-choice')[0])
    labels = [o.text for o in chooser.options]
    assert labels == ["date-time", "none"] or labels == ["none", "date-time"], labels
    chooser.select_by_visible_text("date-time")
    picker = wait(browser, lambda d: css(d, '[data-path="when"] input[type="datetime-local"]'), "the picker")[0]
    text = css(browser, '[data-path="when"] input[type="text"]')[0]
    type_into(text, "2024-05-06T07:08:09+02:00")
    assert picker.get_property("value") == "2024-05-06T07:08:09"
    # The picker writes its value and keeps the time zone the text had.
    browser.execute_script(
        "arguments[0].value = '2025-01-02T03:04:05'; arguments[0].dispatchEvent(new Event('input'));", picker
    )
    assert text.get_property("value") == "2025-01-02T03:04:05+02:00"
    wait(browser, lambda d: current_data(d)["when"] == "2025-01-02T03:04:05+02:00", "the picked date-time")
    assert settled(browser) == "valid"


def test_date_picker_beside_free_text(browser, apps):
    open_fresh(browser, apps["rich"])
    give_name(browser)
    picker = css(browser, '[data-path="day"] input[type="date"]')[0]
    assert picker.get_property("value") == "2024-01-01"
    browser.execute_script("arguments[0].value = '2025-02-03'; arguments[0].dispatchEvent(new Event('input'));", picker)
    wait(browser, lambda d: current_data(d)["day"] == "2025-02-03", "the picked date")
    # Text the picker cannot show is still taken as typed.
    type_into(box(browser, "day"), "20250203")
    wait(browser, lambda d: current_data(d)["day"] == "20250203", "the typed text")
    assert picker.get_property("value") == ""


# --------------------------------------------------------------------------
# Files: open, and save to the file the server edits.


def drop_file(driver, name, text):
    driver.execute_script(
        """
        const dt = new DataTransfer();
        dt.items.add(new File([arguments[1]], arguments[0]));
        document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
        """,
        name,
        text,
    )


def test_open_json_file_shows_values_and_errors(browser, apps, tmp_path):
    open_fresh(browser, apps["rich"])
    f = tmp_path / "mine.json"
    f.write_text(json.dumps({"name": "from-file", "auth": {"kind": "token", "expires": 0}}), encoding="utf-8")
    css(browser, "#file-input")[0].send_keys(str(f))
    wait(browser, lambda d: box(d, "name").get_property("value") == "from-file", "the file's values")
    wait(browser, lambda d: errors_at(d, "auth/expires"), "the file's error at its field")
    assert settled(browser) == "invalid"
    assert "mine.json" in text_of(browser, "#file-status")
    # The file's big integer is not rounded either.
    drop_file(browser, "big.json", f'{{"name": "n", "big": {BIG * 7}}}')
    wait(browser, lambda d: box(d, "big").get_property("value") == str(BIG * 7), "the dropped file")


@pytest.mark.parametrize(
    "where, name, text, expected",
    [
        ("rich", "cfg.yaml", "name: x\n  bad: y\n", "2:6: mapping values are not allowed in this context"),
        ("rich", "cfg.json", "{not json", "not valid JSON"),
        ("edit", "cfg.yaml", "name: [unclosed\n", "2:1"),
        ("odd", "cfg.yaml", "name: x\n", "answer was not what the page expects (<html><body>Gateway timeout"),
    ],
)
def test_unreadable_file_is_explained(browser, apps, where, name, text, expected):
    open_fresh(browser, apps[where])
    before = current_data(browser)
    drop_file(browser, name, text)
    wait(browser, lambda d: css(d, "#load-error")[0].is_displayed(), "the explanation")
    assert expected in text_of(browser, "#load-error")
    assert current_data(browser) == before


@pytest.mark.parametrize("where", ["edit", "rich"])
def test_yaml_opens_where_the_server_reads_it(browser, apps, where):
    # The editing command reads it, and so does a router of its own.
    apps["file"].write_text("name: served\n", encoding="utf-8")
    open_fresh(browser, apps[where])
    drop_file(browser, "other.yaml", f"name: dropped\nbig: {BIG}\ntags: [x]\n")
    wait(browser, lambda d: box(d, "name").get_property("value") == "dropped", "the YAML file's values")
    assert current_data(browser)["tags"] == ["x"]
    assert box(browser, "big").get_property("value") == str(BIG)


def test_served_file_is_edited_and_saved(browser, apps):
    served = apps["file"]
    served.write_text(f"name: served\nbig: {BIG}\nauth:\n  kind: basic\n  user: root\n", encoding="utf-8")
    assert open_fresh(browser, apps["edit"]) == "valid"
    assert box(browser, "name").get_property("value") == "served"
    assert "service.yaml" in text_of(browser, "#file-status")
    save = css(browser, "#btn-save")[0]
    assert save.is_displayed() and not save.is_enabled(), "nothing changed yet"

    type_into(box(browser, "name"), "")
    assert settled(browser) == "invalid"
    assert not save.is_enabled(), "nothing invalid is saved"
    type_into(box(browser, "name"), "renamed")
    assert settled(browser) == "valid"
    save.click()
    wait(browser, lambda d: "Saved" in text_of(d, "#file-status"), "the save")
    on_disk = Rich.model_validate_yaml(served)
    assert on_disk.name == "renamed" and on_disk.big == BIG and on_disk.auth.user == "root"
    # Saved work is not unsaved work.
    assert not browser.execute_script(
        "const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented;"
    )


def test_save_is_offered_only_where_a_file_is_served(browser, apps):
    open_fresh(browser, apps["rich"])
    assert not css(browser, "#btn-save")[0].is_displayed()


# --------------------------------------------------------------------------
# Unsaved work: the leaving warning, the kept draft, undo and redo.


def leaving_is_questioned(driver):
    return driver.execute_script(
        "const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented;"
    )


def test_unsaved_edits_warn_and_come_back_as_a_draft(browser, apps):
    open_fresh(browser, apps["rich"])
    assert not leaving_is_questioned(browser)
    give_name(browser, "drafted")
    assert leaving_is_questioned(browser)

    open_page(browser, apps["rich"])
    banner = css(browser, "#draft-banner")[0]
    assert banner.is_displayed()
    assert box(browser, "name").get_property("value") == ""
    css(browser, "#btn-restore-draft")[0].click()
    wait(browser, lambda d: box(d, "name").get_property("value") == "drafted", "the draft's values")
    assert not banner.is_displayed()
    assert settled(browser) == "valid"

    # Discarded, it is not offered again; other models keep their own drafts.
    open_page(browser, apps["rich"])
    css(browser, "#btn-discard-draft")[0].click()
    open_page(browser, apps["rich"])
    assert not css(browser, "#draft-banner")[0].is_displayed()
    open_page(browser, apps["byname"])
    assert not css(browser, "#draft-banner")[0].is_displayed()


def test_undo_and_redo_across_fields(browser, apps):
    from selenium.webdriver.common.keys import Keys

    open_fresh(browser, apps["rich"])
    give_name(browser, "first")
    type_into(box(browser, "api-key"), "second")
    settled(browser)
    press(browser, Keys.CONTROL, "z")
    wait(browser, lambda d: current_data(d)["api-key"] == "k-1", "the second edit undone")
    assert box(browser, "name").get_property("value") == "first"
    press(browser, Keys.CONTROL, "z")
    wait(browser, lambda d: "name" not in current_data(d), "the first edit undone")
    press(browser, Keys.CONTROL, Keys.SHIFT, "z")
    wait(browser, lambda d: current_data(d).get("name") == "first", "the first edit redone")
    assert box(browser, "name").get_property("value") == "first"
    css(browser, "#btn-redo")[0].click()
    wait(browser, lambda d: current_data(d)["api-key"] == "second", "the second edit redone")
    assert css(browser, "#btn-redo")[0].get_attribute("disabled") is not None
    assert settled(browser) == "valid"


# --------------------------------------------------------------------------
# Lists, large forms and per-field resets.


@pytest.mark.parametrize(
    "button, index, expected, focused",
    [
        ("down", 0, ["b", "a", "c"], "tags/1"),
        ("up", 2, ["a", "c", "b"], "tags/1"),
        ("duplicate", 0, ["a", "a", "b", "c"], "tags/1"),
        ("remove", 1, ["a", "c"], "tags/1"),
    ],
)
def test_list_items_move_duplicate_and_go(browser, apps, button, index, expected, focused):
    open_fresh(browser, apps["rich"])
    give_name(browser)
    rows = css(browser, '[data-list-for="tags"] > .item')
    rows[index].find_element("css selector", f"button.{button}").click()
    wait(browser, lambda d: current_data(d)["tags"] == expected, f"the list after {button}")
    active = browser.execute_script(
        "return document.activeElement.closest('.item')?.querySelector('[data-path]')?.dataset.path"
    )
    assert active == focused
    assert settled(browser) == "valid"
    assert [box(browser, f"tags/{i}").get_property("value") for i in range(len(expected))] == expected


def test_sections_fold_and_stay_folded_while_editing(browser, apps):
    open_fresh(browser, apps["rich"])
    toggle = css(browser, 'fieldset[data-path="many"] > legend button.toggle')[0]
    assert toggle.get_attribute("aria-expanded") == "true"
    toggle.click()
    assert toggle.get_attribute("aria-expanded") == "false"
    assert not box(browser, "many/setting_0007").is_displayed()
    give_name(browser)
    css(browser, '[data-list-for="tags"] button.add')[0].click()
    settled(browser)
    assert not box(browser, "many/setting_0007").is_displayed()
    assert css(browser, 'fieldset[data-path="many"]')[0].get_attribute("class").count("collapsed") == 1


@pytest.mark.parametrize(
    "query, shown, hidden",
    [
        ("setting_0123", ["many/setting_0123", "many"], ["many/setting_0124", "name", "api-key"]),
        ("Setting number 7", ["many/setting_0007", "many/setting_0077"], ["many/setting_0008", "tags"]),
        ("api", ["api-key"], ["name", "many"]),
        ("token", ["auth", "auth/token"], ["name"]),
    ],
)
def test_filter_shows_only_matching_fields(browser, apps, query, shown, hidden):
    open_fresh(browser, apps["rich"])
    type_into(css(browser, "#filter")[0], query)
    for path in shown:
        assert css(browser, f'[data-path="{path}"]')[0].is_displayed(), path
    for path in hidden:
        assert not css(browser, f'[data-path="{path}"]')[0].is_displayed(), path
    type_into(css(browser, "#filter")[0], "")
    assert all(css(browser, f'[data-path="{p}"]')[0].is_displayed() for p in shown + hidden)


def test_field_resets_to_its_default(browser, apps):
    open_fresh(browser, apps["rich"])
    give_name(browser)
    hint = css(browser, '[data-path="many/setting_0042"] .hint')[0].text
    assert "default: 42" in hint
    type_into(box(browser, "many/setting_0042"), "7")
    wait(browser, lambda d: current_data(d)["many"]["setting_0042"] == 7, "the edit")
    css(browser, '[data-path="many/setting_0042"] button.reset')[0].click()
    wait(browser, lambda d: current_data(d)["many"]["setting_0042"] == 42, "the default back")
    assert box(browser, "many/setting_0042").get_property("value") == "42"
    assert not css(browser, '[data-path="name"] button.reset'), "no reset without a default"


# --------------------------------------------------------------------------
# A phone: the problems and the output stay one tap away.


def test_phone_bar_reaches_problems_and_output(browser, demo):
    size = browser.get_window_size()
    browser.set_window_size(390, 844)
    try:
        open_fresh(browser, demo)
        bar = css(browser, "#mobile-bar")[0]
        assert bar.is_displayed()
        assert "problem" in css(browser, "#bar-problems")[0].text
        css(browser, "#bar-output")[0].click()
        in_view = "const r = arguments[0].getBoundingClientRect(); return r.top < window.innerHeight && r.bottom > 0;"
        wait(browser, lambda d: d.execute_script(in_view, css(d, "#yaml-preview")[0]), "the YAML in view")
        css(browser, "#bar-problems")[0].click()
        wait(browser, lambda d: d.execute_script(in_view, css(d, "#summary")[0]), "the summary in view")
    finally:
        browser.set_window_size(size["width"], size["height"])
    assert not css(browser, "#mobile-bar")[0].is_displayed(), "a wide screen shows everything at once"


def test_the_page_of_the_real_command_edits_and_saves_the_file(browser, tmp_path):
    """The built-in page against the command's own routes, in a real browser."""
    config = tmp_path / "service.yaml"
    config.write_text("name: orders\nserver:\n  port: 8081\n", encoding="utf-8")
    with edit_server(config) as base:
        assert open_page(browser, base) == "valid"
        name = css(browser, '[data-path="name"] input')[0]
        assert name.get_property("value") == "orders"
        type_into(name, "invoices")
        assert settled(browser) == "valid"
        css(browser, "#btn-save")[0].click()
        wait(browser, lambda d: css(d, "#save-review")[0].is_displayed(), "the review")
        css(browser, "#btn-confirm-save")[0].click()
        wait(browser, lambda d: "Saved" in text_of(d, "#file-status"), "the save")
    saved = Service.model_validate_yaml(config)
    assert saved.name == "invoices" and saved.server.port == 8081
    assert (tmp_path / "service.yaml.bak").read_text(encoding="utf-8").startswith("name: orders")


def test_the_command_page_explains_a_file_it_cannot_open(browser, tmp_path):
    """The server's reason reaches the Open dialog's message, through the token the page keeps."""
    config = tmp_path / "service.yaml"
    config.write_text("name: orders\n", encoding="utf-8")
    with edit_server(config) as address:
        assert open_page(browser, address) == "valid"
        drop_file(browser, "twice.yaml", "name: a\nname: b\n")
        wait(browser, lambda d: css(d, "#load-error")[0].is_displayed(), "the explanation")
        message = text_of(browser, "#load-error")
        assert "Could not read twice.yaml: 2:1: this key and the key on line 1 are the same key" in message
def test_errors_name_union_members_by_class(browser, tmp_path):
    # pydantic names a member function-after[_node_validator(), Page] inside a union.
    from fastapi import FastAPI

    from format_models import Site

    app = FastAPI()
    app.include_router(Site.get_api_router(prefix="/site"))
    with serve(app) as base:
        open_fresh(browser, base + "/site/")
        f = tmp_path / "site.json"
        f.write_text(json.dumps({"nav": [{"title": "Guide", "children": [{"doc": "x.md"}]}]}), encoding="utf-8")
        css(browser, "#file-input")[0].send_keys(str(f))
        wait(browser, lambda d: "Page.title" in text_of(d, "#error-list"), "the error list")
        listed = text_of(browser, "#error-list")
        assert "nav.0.Section.children.0.Page.title" in listed
        assert "function-" not in listed and "function-" not in text_of(browser, "form")
