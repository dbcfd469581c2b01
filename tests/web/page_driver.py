"""The page (build-web/site) in headless Chromium, served from 127.0.0.1 on a
free port, driven through chromedriver by Selenium: for the page's tests
(page_test.py) and its benchmarks (bench/web/)."""
import base64
import functools
import http.server
import io
import os
import shutil
import threading
from urllib.parse import urlencode

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


class Served(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                     ".webmanifest": "application/manifest+json"}

    def log_message(self, *_):
        pass


def chromium_driver(user_data):
    """Debian's Chromium (or KRF_CHROMIUM) headless, quiet on a closed network."""
    chromium = os.environ.get("KRF_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    chromedriver = os.environ.get("KRF_CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not chromedriver:
        raise FileNotFoundError("no chromium or chromedriver on PATH (KRF_CHROMIUM, KRF_CHROMEDRIVER)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1280,1000", "--force-device-scale-factor=1", f"--user-data-dir={user_data}"):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(chromedriver), options=options)


class Page:
    """The page in one Chromium, served from 127.0.0.1 on a free port."""

    def __init__(self, root, user_data):
        handler = functools.partial(Served, directory=root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.driver = chromium_driver(user_data)
        # A page that stops taking events fails a test instead of holding it.
        self.driver.set_page_load_timeout(60)
        self.driver.set_script_timeout(60)

    def close(self):
        self.driver.quit()
        self.server.shutdown()

    def load(self, **query):
        self.driver.get(self.base + "index.html?" + urlencode(query))

    def status(self):
        """The last program's own message (#status), as it printed it."""
        return self.script("return document.getElementById('status').textContent")

    def summary(self):
        """The page's sentence over it (#summary)."""
        return self.driver.find_element(By.ID, "summary").text

    def exit_code(self):
        """The last program's exit code (#status's data-exit-code); None while a run goes on."""
        code = self.script("return document.getElementById('status').dataset.exitCode")
        return int(code) if code else None

    def forget_exit_code(self):
        self.script("document.getElementById('status').dataset.exitCode = ''")

    def wait_for_end(self, seconds=120):
        """The exit code of the run under way, once it ended."""
        WebDriverWait(self.driver, seconds).until(lambda _: self.exit_code() is not None)
        return self.exit_code()

    def script(self, code, *arguments):
        return self.driver.execute_script(code, *arguments)

    def canvas(self):
        url = self.script("return document.getElementById('canvas').toDataURL('image/png')")
        return Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGB")

    def saved_krf(self):
        """The bytes behind the page's link to save the KRF file."""
        return self.saved("save")

    def saved(self, link):
        """The bytes behind one of the page's links to save a file (its id)."""
        data = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(document.getElementById(arguments[0]).href).then(r => r.arrayBuffer()).then(buffer => {
              let text = ''; for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
              done(btoa(text));
            });""", link)
        return base64.b64decode(data)
