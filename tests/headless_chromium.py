"""Debian's Chromium, headless and driven through chromedriver, for the page tests and the page
benchmark."""

import contextlib
import pathlib
import shutil
import tempfile

CHROMIUM = pathlib.Path("/usr/bin/chromium")
CHROMEDRIVER = pathlib.Path("/usr/bin/chromedriver")
FLAGS = (
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
    "--window-size=1280,1600",
)


@contextlib.contextmanager
def headless_chromium():
    """A browser with a profile of its own, removed with it."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="tavrin-chromium-")
    try:
        opts = webdriver.ChromeOptions()
        opts.binary_location = str(CHROMIUM)
        for flag in (*FLAGS, f"--user-data-dir={profile}"):
            opts.add_argument(flag)
        # A page with unsaved edits asks before it is left; the drivers move on without answering.
        opts.set_capability("unhandledPromptBehavior", "accept")
        driver = webdriver.Chrome(service=Service(str(CHROMEDRIVER)), options=opts)
        try:
            yield driver
        finally:
            driver.quit()
    finally:
        shutil.rmtree(profile, ignore_errors=True)
