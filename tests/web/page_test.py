#!/usr/bin/python3
"""The web page (build-web/site, scripts/web) in headless Chromium, against
the native programs of the same sources.

Each case loads the page from a local server with ?src= a fixture, plays it
in virtual time with a key at given milliseconds, reads the canvas back and
compares it with what native krfshow shows at the same milliseconds: its
screen capture's last frame, scaled to the canvas's size by the native
scaler (scale_picture). integer and nearest must be exact, sharp within one
level (the native build's scaler has its SSE2 paths, the page the portable
ones). The fixtures: the demo animation (krfdemo, 320 x 200, 70 ms, a palette
record every second image) and samples of the shared corpus, converted by
native krfmake.

Exit code 0 when every case passes, 1 on a failure, 77 (skipped) when the
page is not built or no Chromium, chromedriver or Selenium is found, which
CI (CI=true) counts as a failure.
"""
import argparse
import os
import shutil
import subprocess
import struct
import sys
import tempfile
import unittest

SKIPPED = 77
args = None
fixtures = None  # Fixtures, made once


def skip(reason):
    if os.environ.get("CI") == "true":
        print(f"page_test: {reason} (required in CI)", file=sys.stderr)
        sys.exit(1)
    print(f"page_test: skipped: {reason}", file=sys.stderr)
    sys.exit(SKIPPED)


try:
    from PIL import Image, ImageChops
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
    from page_driver import Page
except ImportError as error:
    IMPORT_ERROR = str(error)
else:
    IMPORT_ERROR = None


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


class Fixtures:
    """The served folder: the page's files and fixtures/, native builds of the fixtures."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="krf-page-test-")
        self.root = os.path.join(self.dir, "root")
        os.mkdir(self.root)
        for name in os.listdir(args.site):
            os.symlink(os.path.join(args.site, name), os.path.join(self.root, name))
        self.files = os.path.join(self.root, "fixtures")
        os.mkdir(self.files)
        self.krfmake = os.path.join(args.native, "converter", "krfmake")
        self.krfshow = os.path.join(args.native, "player", "krfshow")
        self.scale_picture = os.path.join(args.native, "tests", "web", "scale_picture")
        run([os.path.join(args.native, "demo", "krfdemo"), self.path("demo.flc")])
        self.convert("demo.flc", "demo.krf")
        for sample, name in (("onyx_v02s4.fli", "v02s4.fli"), ("animpro_ANN2.FLI", "ann2.fli")):
            os.symlink(os.path.join(args.samples, sample), self.path(name))
        self.convert("v02s4.fli", "v02s4.krf")
        self.convert("ann2.fli", "ann2.krf")
        # Every image's delay 0: the player waits for nothing between images.
        os.symlink(os.path.join(args.samples, "onyx_HWdopple.flc"), self.path("speed0.flc"))
        # An FLI under a KRF file's name.
        os.symlink(os.path.join(args.samples, "animpro_ANN2.FLI"), self.path("ann2-fli.krf"))
        with open(self.path("text.txt"), "w") as text:
            text.write("not an animation\n" * 1000)
        # The largest picture an FLC header can ask for, with one empty frame.
        header = struct.pack("<IHHHHHHI", 144, 0xAF12, 1, 65535, 65535, 8, 3, 70).ljust(80, b"\0")
        header = (header + struct.pack("<II", 128, 144)).ljust(128, b"\0")
        with open(self.path("huge.flc"), "wb") as huge:
            huge.write(header + struct.pack("<IHH8x", 16, 0xF1FA, 0))
        # Cut inside the first image record: the header and the palette record stand.
        with open(self.path("demo.krf"), "rb") as whole, open(self.path("damaged.krf"), "wb") as cut:
            cut.write(whole.read(17 + 5 + 768 + 600))

    def path(self, name):
        return os.path.join(self.files, name)

    def convert(self, fli, krf):
        run([self.krfmake, self.path(fli), self.path(krf)])

    def native_play(self, krf, options, key_at_ms):
        """Native krfshow headless in virtual time: (exit code, standard output, last picture)."""
        frames = tempfile.mkdtemp(dir=self.dir)
        env = dict(os.environ, KRF_VIDEO="headless", KRF_VIRTUAL_TIME="1",
                   KRF_CAPTURE=os.path.join(frames, "f%06d.png"))
        if key_at_ms is not None:
            env["KRF_KEY_AT_MS"] = str(key_at_ms)
        result = subprocess.run([self.krfshow, self.path(krf), *options.split()], env=env,
                                capture_output=True, timeout=120)
        pictures = sorted(os.listdir(frames))
        last = Image.open(os.path.join(frames, pictures[-1])).convert("RGB") if pictures else None
        shutil.rmtree(frames)
        return result.returncode, result.stdout.decode(), last

    def native_scaled(self, picture, scale, width, height):
        source, scaled = os.path.join(self.dir, "source.ppm"), os.path.join(self.dir, "scaled.ppm")
        picture.save(source)
        run([self.scale_picture, scale, str(width), str(height), source, scaled])
        return Image.open(scaled).convert("RGB")


def largest_difference(a, b):
    """The largest difference of one channel of one pixel."""
    return max(high for _, high in ImageChops.difference(a, b).getextrema())


class PageTest(unittest.TestCase):
    page = None

    @classmethod
    def setUpClass(cls):
        try:
            cls.page = Page(fixtures.root, os.path.join(fixtures.dir, "chromium"))
        except FileNotFoundError as error:
            skip(str(error))

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def assert_shows_native(self, krf, options, scale, key_at_ms, src=None):
        """The page plays `src` (default `krf`) to key_at_ms and shows what native krfshow shows of `krf`."""
        self.page.load(src="fixtures/" + (src or krf), options=options, scale=scale, virtual_time=1,
                       key_at_ms=key_at_ms)
        self.assertEqual(self.page.wait_for_end(), "exit code 0")
        code, _, picture = fixtures.native_play(krf, options, key_at_ms)
        self.assertEqual(code, 0)
        self.assertGreater(len(picture.getcolors(1 << 24)), 1, "the native picture is one colour: no real case")
        shown = self.page.canvas()
        expected = fixtures.native_scaled(picture, scale, *shown.size)
        tolerance = 1 if scale == "sharp" else 0
        self.assertLessEqual(largest_difference(shown, expected), tolerance,
                             f"{krf} {options} {scale} at {key_at_ms} ms, canvas {shown.size}")

    def test_playback_shows_what_native_krfshow_shows(self):
        cases = [
            # (what, fixture, options, scale, key at ms)
            ("320x200 decoded straight into video memory", "demo.krf", "", "nearest", 1000),
            ("palette records mid-animation (the demo recolours every second image)", "demo.krf", "", "integer", 1015),
            ("the sharp scaler", "demo.krf", "", "sharp", 630),
            ("360x280 centred in 640x400 through the back buffer", "v02s4.krf", "", "nearest", 500),
            ("640x480 through the back buffer (-F3)", "v02s4.krf", "-F3", "integer", 360),
            ("-S: each image held 20 ms", "demo.krf", "-S20", "integer", 410),
            ("-F5: 320x200 centred in 1024x768", "demo.krf", "-F5", "sharp", 300),
        ]
        for what, krf, options, scale, key_at_ms in cases:
            with self.subTest(what):
                self.assert_shows_native(krf, options, scale, key_at_ms)

    def test_each_picture_drawn_by_its_changed_bands_shows_what_native_shows(self):
        # In virtual time the canvas is drawn at most every 100 ms of the
        # page's clock; with that clock racing ahead (1 s a reading), it is
        # drawn at every picture, each draw only the output rows that the
        # lines changed since the last one reach, and the rest of the canvas
        # as the draws before it left it.
        script = self.page.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            { const now = performance.now.bind(performance); let ahead = 0;
              performance.now = () => now() + (ahead += 1000); }"""})
        try:
            cases = [
                # (what, fixture, options, scale, key at ms)
                ("bouncing balls between recolourings, straight into video memory", "demo.krf", "", "sharp", 700),
                ("the same, whole factors", "demo.krf", "", "integer", 770),
                ("centred through the back buffer", "v02s4.krf", "", "sharp", 500),
                ("a mode larger than the canvas's rows", "v02s4.krf", "-F3", "nearest", 360),
            ]
            for what, krf, options, scale, key_at_ms in cases:
                with self.subTest(what):
                    self.assert_shows_native(krf, options, scale, key_at_ms)
                    drawn = self.page.script("return Module.pictures.length")
                    self.assertGreater(drawn, 4, "the canvas was not drawn picture by picture")
        finally:
            self.page.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)

    def test_fli_converted_in_the_page_equals_native_krfmake_and_plays(self):
        self.assert_shows_native("ann2.krf", "", "integer", 700, src="ann2.fli")
        with open(fixtures.path("ann2.krf"), "rb") as native:
            self.assertEqual(self.page.saved_krf(), native.read())
        self.assertIn("END STATUS", self.page.driver.find_element(By.ID, "convert").text)
        self.assertIn("status           well formed", self.page.driver.find_element(By.ID, "info").text)

    def test_damaged_file_ends_with_krfshows_message_and_255(self):
        self.page.load(src="fixtures/damaged.krf", virtual_time=1)
        status = self.page.wait_for_end()
        code, message, _ = fixtures.native_play("damaged.krf", "", None)
        self.assertEqual(code, 255)
        self.assertTrue(message.strip())
        self.assertEqual(status, message.strip() + "\nexit code 255")
        self.assertIn("fault at byte", self.page.driver.find_element(By.ID, "info").text)

    def test_a_click_or_a_key_ends_playback(self):
        cases = [
            # (how, in virtual time): virtual time never sleeps, and must still
            # let the page take a click in.
            ("click", False),
            ("key", False),
            ("click", True),
        ]
        for how, virtual in cases:
            with self.subTest(how=how, virtual_time=virtual):
                self.page.load(src="fixtures/demo.krf", **({"virtual_time": 1} if virtual else {}))
                WebDriverWait(self.page.driver, 30).until(lambda _: self.page.script("return Module.pictures.length") > 3)
                self.assertNotIn("exit code", self.page.status())
                if how == "click":
                    self.page.driver.find_element(By.ID, "canvas").click()
                else:
                    self.page.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
                self.assertEqual(self.page.wait_for_end(30), "exit code 0")
                self.assertTrue(self.page.driver.find_element(By.ID, "again").is_displayed())

    def wait_for_pictures(self, count=3):
        WebDriverWait(self.page.driver, 30).until(lambda _: self.page.script("return Module.pictures.length") > count)

    def pick(self, name):
        """The fixture `name` through the page's file picker."""
        self.page.driver.find_element(By.ID, "file").send_keys(fixtures.path(name))

    def module_files(self):
        """What the module's file system holds of the files opened."""
        return self.page.script("""
            const names = folder => FS.readdir(folder).filter(name => name !== '.' && name !== '..')
                                                      .map(name => folder + '/' + name);
            return [...names('/files'), ...names('/input')];""")

    def test_an_animation_that_waits_for_nothing_plays_and_stops(self):
        self.page.load(src="fixtures/speed0.flc")
        self.wait_for_pictures()
        # The page takes a click in while it plays: the Stop button ends it.
        self.page.driver.find_element(By.ID, "stop").click()
        self.assertEqual(self.page.wait_for_end(30), "exit code 0")

    def test_only_the_players_keys_end_playback_and_only_on_the_picture(self):
        self.page.load(src="fixtures/demo.krf")
        self.wait_for_pictures()
        driver = self.page.driver
        canvas = driver.find_element(By.ID, "canvas")
        canvas.click()  # a click ends it: play again, with the focus on the picture
        self.page.wait_for_end(30)
        driver.find_element(By.ID, "again").send_keys(Keys.ENTER)
        self.wait_for_pictures()
        self.assertEqual(driver.switch_to.active_element, canvas, "the focus fell from Play again to the body")
        keys = [
            # (what, keys pressed on the picture)
            ("a letter", "q"),
            ("Ctrl+C", Keys.CONTROL + "c"),
            ("Enter", Keys.ENTER),
        ]
        for what, pressed in keys:
            with self.subTest(what):
                drawn = self.page.script("return Module.pictures.length")
                canvas.send_keys(pressed)
                self.wait_for_pictures(drawn + 2)
                self.assertNotIn("exit code", self.page.status())
        # Tab moves the focus to the next control, and playback goes on.
        ActionChains(driver).send_keys(Keys.TAB).perform()
        focused = driver.switch_to.active_element
        self.assertNotIn(focused.tag_name, ("body", "canvas"))
        ActionChains(driver).send_keys(Keys.ESCAPE).perform()
        drawn = self.page.script("return Module.pictures.length")
        self.wait_for_pictures(drawn + 2)
        self.assertNotIn("exit code", self.page.status())
        # Escape on the picture is the player's.
        canvas.send_keys(Keys.ESCAPE)
        self.assertEqual(self.page.wait_for_end(30), "exit code 0")
        self.assertNotEqual(driver.switch_to.active_element.tag_name, "body")

    def test_the_same_file_picked_twice_plays_twice(self):
        self.page.load(virtual_time=1, key_at_ms=300)
        WebDriverWait(self.page.driver, 30).until(lambda _: "Choose" in self.page.status())
        for _ in range(2):
            self.pick("demo.krf")
            self.assertEqual(self.page.wait_for_end(30), "exit code 0")
            self.page.script("document.getElementById('status').textContent = ''")

    def test_refused_files_end_with_krfmakes_message_and_leave_nothing_behind(self):
        self.page.load(virtual_time=1, key_at_ms=300)
        WebDriverWait(self.page.driver, 30).until(lambda _: "Choose" in self.page.status())
        self.pick("demo.krf")
        self.page.wait_for_end(30)
        self.assertEqual(self.module_files(), ["/files/demo.krf"])
        cases = [
            # (what, fixture, krfmake's message)
            ("a text file", "text.txt", "FLIHead magic"),
            # 65535 x 65535 pixels do not fit the module's memory.
            ("the largest picture a header can ask for", "huge.flc", None),
        ]
        for what, name, message in cases:
            with self.subTest(what):
                self.page.script("document.getElementById('status').textContent = ''")
                self.pick(name)
                status = self.page.wait_for_end(60)
                lines = status.split("\n")
                self.assertEqual(lines[-1], "exit code 255")
                self.assertEqual(len(lines), 2, status)
                if message:
                    self.assertIn(message, lines[0])
                self.assertNotIn("undefined", status)
                # The file refused, its bytes and the one before it are gone.
                self.assertEqual(self.module_files(), [])

    def test_an_fli_named_as_a_krf_file_is_converted(self):
        self.assert_shows_native("ann2.krf", "", "integer", 700, src="ann2-fli.krf")
        with open(fixtures.path("ann2.krf"), "rb") as native:
            self.assertEqual(self.page.saved_krf(), native.read())
        self.assertEqual(self.module_files(), ["/files/ann2-fli.krf"])


def main():
    global args, fixtures
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", required=True, help="the built page (build-web/site)")
    parser.add_argument("--native", required=True, help="the native build folder (build)")
    parser.add_argument("--samples", required=True, help="the FLI/FLC sample corpus")
    args, rest = parser.parse_known_args()
    args.site, args.native, args.samples = map(os.path.abspath, (args.site, args.native, args.samples))
    if IMPORT_ERROR:
        skip(f"Pillow or Selenium missing ({IMPORT_ERROR})")
    if not os.path.isfile(os.path.join(args.site, "krf.wasm")):
        skip(f"no page built in {args.site} (scripts/web builds it)")
    if not os.path.isdir(args.samples):
        skip(f"no samples folder {args.samples}")
    fixtures = Fixtures()
    try:
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    finally:
        shutil.rmtree(fixtures.dir, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
