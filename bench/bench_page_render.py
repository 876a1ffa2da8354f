"""Time from navigation start to a usable form for a model of 1,500 fields, and the cost of
single steps on it (undo, typing in the text view, the "Show what changed" filter), in headless
Chromium.

    PYTHONPATH=build/dev python bench/bench_page_render.py [--fields 1500] [--runs 7]

Serves the model's router with uvicorn on 127.0.0.1, opens the page in Debian's chromium
(/usr/bin/chromium with /usr/bin/chromedriver) several times and reads the page's "form-ready"
performance mark, which is taken when every field is built and can be typed into. Also shows when
the first check of the values has come back. A step is timed inside the page from the key press
to the end of the next frame (layout and paint included). The text view is timed under
`tavrin edit` on a file of the model's values, as users meet it: a key press, and a key press until
the server's check of the whole text is shown. Goals: the median render stays within 600 ms, an
undo step within 30 ms and turning "Show what changed" off within 100 ms; the script exits non-zero
when one is missed.
"""

import argparse
import pathlib
import statistics
import sys
import tempfile
from typing import Dict, List, Literal, Optional

from fastapi import FastAPI
from pydantic import Field, create_model
from selenium.webdriver.support.ui import WebDriverWait

from tavrin import ConfigNode

# The browser and the server are started as the page tests start them.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from command_runner import edit_server  # noqa: E402
from headless_chromium import headless_chromium  # noqa: E402
from live_server import serve  # noqa: E402

BENCH = pathlib.Path(__file__).resolve().parent

GOAL_MS = 600
STEP_GOAL_MS = 30
FILTER_OFF_GOAL_MS = 100
# The kinds of field a real configuration mixes, repeated in turn.
KINDS = [
    (int, 1),
    (str, "text"),
    (bool, False),
    (Literal["a", "b", "c"], "a"),
    (float, 0.5),
    (List[str], ["x", "y"]),
    (Optional[int], None),
    (Dict[str, int], {"k": 1}),
]


def big_model(fields: int, per_section: int = 100):
    sections = {}
    for s in range((fields + per_section - 1) // per_section):
        count = min(per_section, fields - s * per_section)
        members = {}
        for i in range(count):
            kind, default = KINDS[i % len(KINDS)]
            members[f"field_{i:03d}"] = (kind, Field(default, description=f"Setting {i} of section {s}"))
        section = create_model(f"Section{s}", __base__=ConfigNode, **members)
        sections[f"section_{s:02d}"] = (section, section())
    return create_model("Big", __base__=ConfigNode, **sections)


def one_run(driver, url):
    driver.get(url)
    WebDriverWait(driver, 60, poll_frequency=0.02).until(
        lambda d: d.execute_script("return performance.getEntriesByName('form-ready').length > 0")
    )
    ready = driver.execute_script("return performance.getEntriesByName('form-ready')[0].startTime")
    WebDriverWait(driver, 60, poll_frequency=0.02).until(
        lambda d: d.execute_script("return document.getElementById('summary').getAttribute('aria-busy') === 'false'")
    )
    checked = driver.execute_script("return performance.now()")
    count = driver.execute_script("return document.querySelectorAll('#config-form .field').length")
    return ready, checked, count


# Times `act` (page script, run as the page's own handlers would run it) until the next frame
# has been laid out and painted.
def step(driver, act):
    return driver.execute_async_script(
        """
        const done = arguments[arguments.length - 1];
        const t0 = performance.now();
        """
        + act
        + """
        requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
        """
    )


CTRL_Z = "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'z', ctrlKey: true, bubbles: true}));"


def settle(driver):
    WebDriverWait(driver, 60, poll_frequency=0.02).until(
        lambda d: d.execute_script("return document.getElementById('summary').getAttribute('aria-busy') === 'false'")
    )


def open_form(driver, url):
    driver.get(url)
    WebDriverWait(driver, 60, poll_frequency=0.02).until(
        lambda d: d.execute_script("return document.getElementById('config-form').dataset.ready === 'true'")
    )
    settle(driver)


def edit_numbers(driver, count):
    """Types into `count` different number boxes: one undo step each."""
    driver.execute_script(
        """
        const boxes = [...document.querySelectorAll('.field[data-kind="integer"] > .control-col input')];
        for (let i = 0; i < arguments[0]; i++) {
          const b = boxes[(i * 37) % boxes.length];
          b.value = String(1000 + i);
          b.dispatchEvent(new Event('input', {bubbles: true}));
        }
        """,
        count,
    )
    settle(driver)


def undo_steps(driver, url, steps):
    open_form(driver, url)
    edit_numbers(driver, steps)
    return [step(driver, CTRL_Z) for _ in range(steps)]


def changed_filter(driver, url, runs):
    """Turning "Show what changed" on (and off) with 20 changes, and a key press while it is on."""
    open_form(driver, url)
    edit_numbers(driver, 20)
    toggle = "document.getElementById('filter-changed').click();"
    on, off, typed = [], [], []
    for i in range(runs):
        on.append(step(driver, toggle))
        typed.append(step(driver, TYPE_NUMBER.replace("VALUE", str(3000 + i))))
        off.append(step(driver, toggle))
    return on, off, typed


# A key press in the first number box: the page's input handler and what it redraws.
TYPE_NUMBER = """
const b = document.querySelector('.field[data-kind="integer"] > .control-col input');
b.value = 'VALUE';
b.dispatchEvent(new Event('input', {bubbles: true}));
"""
# A key press at the end of the text view's text, as the browser inserts it; with CHECKED, until
# its check is shown.
TYPE_TEXT = """
const t = document.getElementById('yaml-text');
t.focus();
t.setSelectionRange(t.value.length, t.value.length);
document.execCommand('insertText', false, '#');
"""
CHECKED = """
const summary = document.getElementById('summary');
await new Promise((r) => setTimeout(r, 0));
while (summary.getAttribute('aria-busy') !== 'false') await new Promise((r) => setTimeout(r, 5));
"""


def text_view(driver, fields, runs):
    """Typing in the text view under `tavrin edit`, on a file of the model's values."""
    with tempfile.TemporaryDirectory() as tmp:
        config = pathlib.Path(tmp) / "big.yaml"
        config.write_text(big_model(fields)().model_dump_yaml(comment=True), encoding="utf-8")
        with edit_server(config, model=f"bench_page_render:big_{fields}", cwd=BENCH) as base:
            open_form(driver, base)
            driver.execute_script("localStorage.clear()")
            step(driver, "document.getElementById('btn-view').click();")
            settle(driver)
            key = [step(driver, TYPE_TEXT) for _ in range(runs)]
            checked = [
                driver.execute_async_script(
                    """
                    const done = arguments[arguments.length - 1];
                    const t0 = performance.now();
                    """
                    + TYPE_TEXT
                    + "(async () => {"
                    + CHECKED
                    + "requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0)); })();"
                )
                for _ in range(runs)
            ]
    return key, checked


def __getattr__(name):
    # `tavrin edit bench_page_render:big_1500` imports the model the benchmark serves.
    if name.startswith("big_") and name[4:].isdigit():
        return big_model(int(name[4:]))
    raise AttributeError(name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fields", type=int, default=1500)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    app = FastAPI()
    app.include_router(big_model(args.fields).get_api_router(prefix="/cfg"))
    with serve(app) as base, headless_chromium() as driver:
        one_run(driver, base + "/cfg/")  # warm the server's schema and the browser's caches
        results = [one_run(driver, base + "/cfg/") for _ in range(args.runs)]
        undo = undo_steps(driver, base + "/cfg/", 10)
        filter_on, filter_off, typed_filtered = changed_filter(driver, base + "/cfg/", 5)
        text_key, text_checked = text_view(driver, args.fields, 5)

    ready = [r[0] for r in results]
    checked = [r[1] for r in results]
    print(f"{args.fields} model fields, {results[0][2]} rendered fields (sections included), {args.runs} runs")
    print(f"form ready:    median {statistics.median(ready):7.1f} ms   max {max(ready):7.1f} ms   goal <= {GOAL_MS} ms")
    print(f"first checked: median {statistics.median(checked):7.1f} ms   max {max(checked):7.1f} ms")
    def line(what, times, goal=""):
        print(f"{what:<32} median {statistics.median(times):7.1f} ms   max {max(times):7.1f} ms{goal}")

    line("undo step:", undo, f"   goal <= {STEP_GOAL_MS} ms")
    line("show what changed on (20):", filter_on)
    line("show what changed off:", filter_off, f"   goal <= {FILTER_OFF_GOAL_MS} ms")
    line("key press, changes shown:", typed_filtered)
    line("text view key press:", text_key)
    line("text view key press to check:", text_checked)
    met = (
        statistics.median(ready) <= GOAL_MS
        and statistics.median(undo) <= STEP_GOAL_MS
        and statistics.median(filter_off) <= FILTER_OFF_GOAL_MS
    )
    return 0 if met else 1


if __name__ == "__main__":
    raise SystemExit(main())
