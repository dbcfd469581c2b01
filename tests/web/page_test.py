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
import re
import shutil
import subprocess
import struct
import sys
import tempfile
import time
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
    from selenium.webdriver.support.ui import Select, WebDriverWait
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
        self.krfexport = os.path.join(args.native, "exporter", "krfexport")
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
        with open(os.path.join(args.samples, "pillow_a.fli"), "rb") as whole, open(self.path("cut.fli"), "wb") as cut:
            cut.write(whole.read(95000))
        with open(self.path("text.txt"), "w") as text:
            text.write("not an animation\n" * 1000)
        # The largest picture an FLC header can ask for, with one empty frame.
        header = struct.pack("<IHHHHHHI", 144, 0xAF12, 1, 65535, 65535, 8, 3, 70).ljust(80, b"\0")
        header = (header + struct.pack("<II", 128, 144)).ljust(128, b"\0")
        with open(self.path("huge.flc"), "wb") as huge:
            huge.write(header + struct.pack("<IHH8x", 16, 0xF1FA, 0))
        # Long enough to convert (about 0.2 s native) that a cancel at its first frame comes first.
        write_runs_flc(self.path("runs.flc"), 640, 480, 800)
        write_runs_flc(self.path("one.flc"), 64, 48, 1)
        # The page without its WebAssembly.
        self.broken = os.path.join(self.root, "no-wasm")
        os.mkdir(self.broken)
        for name in os.listdir(args.site):
            if name != "krf.wasm":
                os.symlink(os.path.join(args.site, name), os.path.join(self.broken, name))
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


def require_ffmpeg():
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        skip("no ffmpeg on PATH")
    return ffmpeg


def frame_records(ffmpeg, file):
    """ffmpeg's record of each frame of a file: pts, duration, size and the
    MD5 of its picture as RGB; ffmpeg must read the file without a word."""
    decoded = run([ffmpeg, "-v", "error", "-xerror", "-i", file, "-vsync", "passthrough", "-pix_fmt", "rgb24",
                   "-f", "framemd5", "-"])
    assert decoded.stderr == b"", decoded.stderr
    return [line for line in decoded.stdout.decode().splitlines() if line and not line.startswith("#")]


def write_runs_flc(path, width, height, frames):
    """An FLC whose every frame changes every line: BYTE_RUN lines of runs of
    127 pixels, their colours moved on by one a frame (about 6 KB a frame)."""
    header = struct.pack("<IHHHHHHI", 0, 0xAF12, frames, width, height, 8, 3, 70).ljust(80, b"\0")
    body = bytearray((header + struct.pack("<II", 128, 0)).ljust(128, b"\0"))
    for frame in range(frames):
        runs = [min(127, width - start) for start in range(0, width, 127)]
        line = bytes([len(runs)]) + b"".join(bytes([run, (1 + frame + i) % 256]) for i, run in enumerate(runs))
        chunk = line * height
        chunk += b"\0" * (len(chunk) % 2)
        body += struct.pack("<IHH8x", 16 + 6 + len(chunk), 0xF1FA, 1) + struct.pack("<IH", 6 + len(chunk), 15) + chunk
    body[0:4] = struct.pack("<I", len(body))
    with open(path, "wb") as out:
        out.write(body)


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

    def assert_shows_native(self, krf, options, scale, key_at_ms, src=None, virtual_time=True):
        """The page plays `src` (default `krf`) to key_at_ms (in virtual time unless said) and shows what
        native krfshow shows of `krf` at key_at_ms of virtual time."""
        self.page.load(src="fixtures/" + (src or krf), options=options, scale=scale, key_at_ms=key_at_ms,
                       **({"virtual_time": 1} if virtual_time else {}))
        self.assertEqual(self.page.wait_for_end(), 0)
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
        # In real time the canvas is drawn at the animation frame after each
        # picture (virtual time draws at most every 100 ms), each draw only
        # the output rows that the lines changed since the last one reach,
        # and the rest of the canvas as the draws before it left it. The key
        # goes down in the middle of a hold (the demo 70 ms an image, v02s4
        # 72 ms), so that the picture then is the one native shows then in
        # virtual time.
        cases = [
            # (what, fixture, options, scale, key at ms)
            ("bouncing balls between recolourings, straight into video memory", "demo.krf", "", "sharp", 735),
            ("the same, whole factors", "demo.krf", "", "integer", 805),
            ("centred through the back buffer", "v02s4.krf", "", "sharp", 540),
            ("a mode larger than the canvas's rows", "v02s4.krf", "-F3", "nearest", 396),
        ]
        for what, krf, options, scale, key_at_ms in cases:
            with self.subTest(what):
                self.assert_shows_native(krf, options, scale, key_at_ms, virtual_time=False)
                drawn = self.page.script("return Module.pictures.length")
                self.assertGreater(drawn, 4, "the canvas was not drawn picture by picture")

    def test_fli_converted_in_the_page_equals_native_krfmake_and_plays(self):
        self.assert_shows_native("ann2.krf", "", "integer", 700, src="ann2.fli")
        with open(fixtures.path("ann2.krf"), "rb") as native:
            self.assertEqual(self.page.saved_krf(), native.read())
        self.assertIn("END STATUS", self.page.driver.find_element(By.ID, "convert").text)
        self.assertIn("status           well formed", self.page.driver.find_element(By.ID, "info").text)

    def export(self, kind, out_name):
        """The page's export of the file played last as `kind` (the choice of
        #export-type): the bytes behind its link, once it says it exported
        `out_name`."""
        self.page.forget_exit_code()
        Select(self.page.driver.find_element(By.ID, "export-type")).select_by_value(kind)
        self.page.driver.find_element(By.ID, "export-button").click()
        self.assertEqual(self.page.wait_for_end(), 0, self.page.status())
        self.assertEqual(self.page.summary(), f"Exported {out_name}.")
        link = self.page.driver.find_element(By.ID, "export-link")
        self.assertEqual(link.get_attribute("download"), out_name)
        self.assertEqual(self.page.script("return Module.exporter_left"), [])
        exported = self.page.saved("export-link")
        with open(fixtures.path("page-" + out_name), "wb") as file:
            file.write(exported)
        return exported

    def test_flc_exported_in_the_page_equals_native_krfexport_and_decodes_in_ffmpeg(self):
        ffmpeg = require_ffmpeg()
        for krf in ("demo.krf", "v02s4.krf"):
            with self.subTest(krf):
                self.page.load(src="fixtures/" + krf, virtual_time=1, key_at_ms=200)
                self.assertEqual(self.page.wait_for_end(), 0)
                flc_name = krf.replace(".krf", ".flc")
                exported = self.export("flc", flc_name)
                native = fixtures.path("native-" + flc_name)
                run([fixtures.krfexport, fixtures.path(krf), native])
                with open(native, "rb") as file:
                    self.assertEqual(exported, file.read())
                # Every frame of the header decodes, then the ring frame,
                # which leads back to the first picture.
                frames = struct.unpack_from("<H", exported, 6)[0]
                sums = [record.split(",")[-1].strip() for record in frame_records(ffmpeg, fixtures.path("page-" + flc_name))]
                self.assertEqual(len(sums), frames + 1)
                self.assertEqual(sums[-1], sums[0])
                self.assertGreater(len(set(sums)), 2)

    def test_gif_and_apng_exported_in_the_page_decode_as_native_krfexports(self):
        # Another writer than the native build's (libav's): the same
        # pictures at the same times for the same durations in ffmpeg.
        ffmpeg = require_ffmpeg()
        for krf in ("demo.krf", "v02s4.krf"):
            self.page.load(src="fixtures/" + krf, virtual_time=1, key_at_ms=200)
            self.assertEqual(self.page.wait_for_end(), 0)
            for kind in ("gif", "apng"):
                with self.subTest(krf=krf, kind=kind):
                    out_name = krf.replace(".krf", "." + kind)
                    self.export(kind, out_name)
                    native = fixtures.path("native-" + out_name)
                    run([fixtures.krfexport, fixtures.path(krf), native])
                    expected = frame_records(ffmpeg, native)
                    self.assertGreater(len(set(record.split(",")[-1] for record in expected)), 2)
                    self.assertEqual(frame_records(ffmpeg, fixtures.path("page-" + out_name)), expected)

    def test_png_exported_in_the_page_is_the_image_it_shows(self):
        ffmpeg = require_ffmpeg()
        frames = os.path.join(fixtures.dir, "demo-frames")
        os.makedirs(frames, exist_ok=True)
        run([fixtures.krfexport, fixtures.path("demo.krf"), os.path.join(frames, "f%04d.png")])
        self.page.load(src="fixtures/demo.krf", paused=1, scale="nearest")
        holding = lambda _: self.page.script("return Module.holding") == 1
        WebDriverWait(self.page.driver, 10).until(lambda _: self.position().startswith("Paused at image 1 of 300"))
        WebDriverWait(self.page.driver, 10).until(holding)
        for image in (1, 4):
            with self.subTest(image=image):
                while (position := self.page.script("return Module.position")) < image:
                    self.page.driver.find_element(By.ID, "step").click()
                    WebDriverWait(self.page.driver, 10).until(
                        lambda _: self.page.script("return Module.position") == position + 1)
                    WebDriverWait(self.page.driver, 10).until(holding)
                out_name = f"demo-{image:04d}.png"
                self.export("png", out_name)
                exported = fixtures.path("page-" + out_name)
                native = os.path.join(frames, f"f{image:04d}.png")
                self.assertEqual(frame_records(ffmpeg, exported), frame_records(ffmpeg, native))
                # What the canvas shows (the demo fills its display mode).
                picture = Image.open(exported).convert("RGB")
                canvas = self.page.canvas()
                self.assertEqual(largest_difference(canvas, fixtures.native_scaled(picture, "nearest", *canvas.size)), 0)
        self.page.driver.find_element(By.ID, "stop").click()
        self.assertEqual(self.page.wait_for_end(30), 0)

    def test_the_page_exports_no_type_that_needs_libav(self):
        # krfexport's own refusal, from the worker that exports for the page.
        result = self.page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('fixtures/demo.krf').then(r => r.arrayBuffer()).then(buffer => {
              const worker = new Worker('convert.js');
              worker.onmessage = ({ data }) => {
                if (data.ready) return worker.postMessage({ export: 'demo.mkv', name: 'demo.krf', bytes: new Uint8Array(buffer) });
                worker.terminate();
                done([data.code, data.lines, data.out, data.left]);
              };
            });""")
        code, lines, out, left = result
        self.assertNotEqual(code, 0)
        self.assertEqual([line.strip() for line in lines if line.strip()][-1], "Unknown output file type: demo.mkv")
        self.assertIsNone(out)
        self.assertEqual(left, [])

    def test_damaged_file_ends_with_krfshows_message_and_255(self):
        self.page.load(src="fixtures/damaged.krf", virtual_time=1)
        self.assertEqual(self.page.wait_for_end(), 255)
        code, message, _ = fixtures.native_play("damaged.krf", "", None)
        self.assertEqual(code, 255)
        self.assertTrue(message.strip())
        self.assertEqual(self.page.status(), message.strip())
        fault = re.search(r"fault at byte (\d+)", self.page.driver.find_element(By.ID, "info").text)
        self.assertEqual(self.page.summary(), f"The file is damaged at byte {fault[1]}.")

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
                self.assertIsNone(self.page.exit_code())
                if how == "click":
                    self.page.driver.find_element(By.ID, "canvas").click()
                else:
                    self.page.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
                self.assertEqual(self.page.wait_for_end(30), 0)
                self.assertEqual(self.page.summary(), "Stopped.")
                self.assertTrue(self.page.driver.find_element(By.ID, "again").is_displayed())

    def wait_for_pictures(self, count=3):
        WebDriverWait(self.page.driver, 30).until(lambda _: self.page.script("return Module.pictures.length") > count)

    def wait_for_pause(self):
        """The player paused: the page says so, and the player waits in the pause."""
        WebDriverWait(self.page.driver, 30).until(lambda _: self.position().startswith("Paused at image") and
                                                  self.page.script("return Module.holding") == 1)

    def wait_for_start(self):
        WebDriverWait(self.page.driver, 30).until(lambda _: self.page.summary().startswith("Choose"))

    def pick(self, name):
        """The fixture `name` through the page's file picker."""
        self.page.driver.find_element(By.ID, "file").send_keys(fixtures.path(name))

    def module_files(self):
        """What the player's worker holds of the files opened, and what krfmake's worker held after the last conversion."""
        return self.page.script("return [...Module.files, ...(Module.converter_left || [])]")

    def test_an_animation_that_waits_for_nothing_plays_and_stops(self):
        self.page.load(src="fixtures/speed0.flc")
        self.wait_for_pictures()
        # The page takes a click in while it plays: the Stop button ends it.
        self.page.driver.find_element(By.ID, "stop").click()
        self.assertEqual(self.page.wait_for_end(30), 0)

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
                self.assertIsNone(self.page.exit_code())
        # Tab moves the focus to the next control, and playback goes on.
        ActionChains(driver).send_keys(Keys.TAB).perform()
        focused = driver.switch_to.active_element
        self.assertNotIn(focused.tag_name, ("body", "canvas"))
        ActionChains(driver).send_keys(Keys.ESCAPE).perform()
        drawn = self.page.script("return Module.pictures.length")
        self.wait_for_pictures(drawn + 2)
        self.assertIsNone(self.page.exit_code())
        # Escape on the picture is the player's.
        canvas.send_keys(Keys.ESCAPE)
        self.assertEqual(self.page.wait_for_end(30), 0)
        self.assertNotEqual(driver.switch_to.active_element.tag_name, "body")

    def test_the_same_file_picked_twice_plays_twice(self):
        self.page.load(virtual_time=1, key_at_ms=300)
        self.wait_for_start()
        for _ in range(2):
            self.page.forget_exit_code()
            self.pick("demo.krf")
            self.assertEqual(self.page.wait_for_end(30), 0)

    def test_a_file_picked_while_another_loads_is_the_one_that_plays(self):
        # The demo arrives from the site after the file picked meanwhile: the
        # picked one plays, and the address shares no file.
        self.page.load()
        self.wait_for_start()
        self.page.script("""
            const real = window.fetch;
            window.fetch = (url, ...rest) => String(url).endsWith('demo.krf')
              ? new Promise(wait => setTimeout(wait, 1000)).then(() => real(url, ...rest))
                  .finally(() => { window.late_fetch_ended = true; })
              : real(url, ...rest);""")
        self.page.driver.find_element(By.ID, "demo").click()
        self.pick("v02s4.krf")
        WebDriverWait(self.page.driver, 30).until(lambda _: self.page.script("return window.late_fetch_ended"))
        time.sleep(0.5)
        self.assertEqual(self.page.summary(), "Playing v02s4.krf.")
        self.assertIn(" of 40,", self.position())
        self.assertEqual(self.page.script("return location.search"), "")
        self.page.driver.find_element(By.ID, "stop").click()
        self.assertEqual(self.page.wait_for_end(30), 0)

    def test_refused_files_end_with_krfmakes_message_and_leave_nothing_behind(self):
        self.page.load(virtual_time=1, key_at_ms=300)
        self.wait_for_start()
        self.pick("demo.krf")
        self.page.wait_for_end(30)
        self.assertEqual(self.module_files(), ["/files/demo.krf"])
        cases = [
            # (what, fixture, krfmake's messages, the page's words)
            ("a text file", "text.txt", ["FLIHead magic"], ["This is not an FLI, FLC or KRF file."]),
            # Cut in its frames: krfmake prints a line for each frame it read.
            ("a damaged FLI", "cut.fli", None, ["The FLI or FLC file is damaged: krfmake cannot convert it."]),
            # 65535 x 65535 pixels: more than any display mode shows (and
            # than the module's memory holds), refused before a frame is made.
            ("the largest picture a header can ask for", "huge.flc",
             ["Unsupported resolution. Only up to 1024x768 supported"],
             ["This animation is larger than 1024 × 768 pixels, which no display mode of krfshow shows."]),
        ]
        for what, name, messages, words in cases:
            with self.subTest(what):
                self.page.forget_exit_code()
                self.pick(name)
                self.assertEqual(self.page.wait_for_end(60), 255)
                # The last message alone, never a frame's line.
                message = self.page.status()
                self.assertTrue(message)
                self.assertNotIn("\n", message)
                self.assertNotIn("Current frame", message)
                if messages:
                    self.assertIn(message, messages)
                self.assertIn(self.page.summary(), words)
                self.assertIn("error", self.page.script("return document.getElementById('report').className"))
                # The file refused, its bytes and the one before it are gone.
                self.assertEqual(self.module_files(), [])

    def test_a_refused_file_leaves_no_picture_of_the_one_before(self):
        cases = [
            # (what, fixture)
            ("a text file", "text.txt"),
            ("a damaged FLI", "cut.fli"),
        ]
        try:
            for what, name in cases:
                with self.subTest(what):
                    self.set_screen(1000, 700, 1)
                    self.page.load(src="fixtures/v02s4.krf", virtual_time=1, key_at_ms=300)
                    self.assertEqual(self.page.wait_for_end(), 0)
                    self.assertGreater(len(self.page.canvas().getcolors(1 << 24) or []), 1)
                    self.page.forget_exit_code()
                    self.pick(name)
                    self.assertEqual(self.page.wait_for_end(60), 255)
                    # Black, also once the canvas's box changed (which draws the last picture again).
                    black = lambda: [colour for _, colour in self.page.canvas().getcolors(1 << 24)] == [(0, 0, 0)]
                    self.assertTrue(black(), "the picture of the file before stays")
                    self.set_screen(800, 600, 1)
                    WebDriverWait(self.page.driver, 10).until(lambda _: self.picture_box()["width"] < 790)
                    time.sleep(0.3)
                    self.assertTrue(black(), "a resize drew the picture of the file before again")
        finally:
            self.page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_an_fli_named_as_a_krf_file_is_converted(self):
        self.assert_shows_native("ann2.krf", "", "integer", 700, src="ann2-fli.krf")
        with open(fixtures.path("ann2.krf"), "rb") as native:
            self.assertEqual(self.page.saved_krf(), native.read())
        self.assertEqual(self.module_files(), ["/files/ann2-fli.krf"])

    def set_screen(self, width, height, ratio, mobile=False):
        """The page's viewport in CSS pixels, at a device pixel ratio (a browser zoom is both)."""
        self.page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": ratio, "mobile": mobile})

    def picture_box(self):
        """The canvas's CSS box, its device pixels, the player's width and the viewport's height."""
        return self.page.script("""
            const c = document.getElementById('canvas'), box = c.getBoundingClientRect();
            return {width: box.width, height: box.height, pixels: [c.width, c.height],
                    player: document.getElementById('player').clientWidth, viewport: innerHeight,
                    overflow: document.documentElement.scrollWidth - innerWidth};""")

    def test_the_picture_is_as_large_as_the_window_allows(self):
        try:
            self.set_screen(1366, 768, 1)
            self.page.load(src="fixtures/demo.krf", virtual_time=1, key_at_ms=200)
            self.assertEqual(self.page.wait_for_end(), 0)
            cases = [
                # (what, CSS width, height, device pixel ratio)
                ("a laptop", 1366, 768, 1),
                ("the same at a zoom of 200 %", 683, 384, 2),
                ("the same at a zoom of 400 %", 341, 192, 4),
                ("a phone upright", 390, 844, 3),
                ("a phone on its side", 844, 390, 3),
                ("a 2560 x 1440 screen", 2560, 1440, 1),
                ("a 2560 x 1440 screen at a ratio of 2", 1280, 720, 2),
            ]
            device_widths = {}
            for what, width, height, ratio in cases:
                with self.subTest(what):
                    self.set_screen(width, height, ratio, mobile=width < 900)
                    # The last picture is drawn again at the canvas's new device pixels.
                    WebDriverWait(self.page.driver, 10).until(
                        lambda _: self.picture_box()["pixels"][0] == round(self.picture_box()["width"] * ratio))
                    box = self.picture_box()
                    self.assertAlmostEqual(box["width"], min(box["player"], box["viewport"] * 4 / 3), delta=1)
                    self.assertLessEqual(box["overflow"], 0, "the page scrolls sideways")
                    device_widths[what] = box["pixels"][0]
            self.assertGreater(device_widths["the same at a zoom of 200 %"], device_widths["a laptop"])
            self.assertGreater(device_widths["the same at a zoom of 400 %"], device_widths["a laptop"])
            self.assertGreater(device_widths["a 2560 x 1440 screen"], 1800)
        finally:
            self.page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_a_change_of_pixel_ratio_draws_the_picture_again(self):
        # A move to a screen of another pixel ratio fires the resolution
        # query's change and no resize; headless Chromium's emulation fires
        # neither, so the page's query is caught here and told of the change.
        script = self.page.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            { const real = window.matchMedia.bind(window); window.ratio_queries = [];
              window.matchMedia = query => { const list = real(query);
                if (query.includes('dppx')) { const add = list.addEventListener.bind(list);
                  list.addEventListener = (type, listener, options) => {
                    window.ratio_queries.push(listener); add(type, listener, options); }; }
                return list; }; }"""})
        try:
            self.set_screen(1000, 700, 1)
            self.page.load(src="fixtures/demo.krf", virtual_time=1, key_at_ms=200)
            self.assertEqual(self.page.wait_for_end(), 0)
            before = self.picture_box()
            self.set_screen(1000, 700, 2)
            self.assertEqual(self.picture_box()["pixels"], before["pixels"], "drawn again without the query's change")
            self.page.script("window.ratio_queries.at(-1)(new Event('change'))")
            WebDriverWait(self.page.driver, 10).until(
                lambda _: self.picture_box()["pixels"][0] == round(2 * before["width"]))
        finally:
            self.page.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)
            self.page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_reports_wrap_on_a_phone(self):
        try:
            self.set_screen(390, 844, 3, mobile=True)
            self.page.load(src="fixtures/damaged.krf", virtual_time=1)
            self.assertEqual(self.page.wait_for_end(), 255)
            clipped = self.page.script("""
                return [...document.querySelectorAll('pre, #report, #status')]
                  .filter(e => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)
                  .map(e => e.id);""")
            self.assertEqual(clipped, [])
            self.assertLessEqual(self.picture_box()["overflow"], 0)
            self.assertIn("fault at byte", self.page.driver.find_element(By.ID, "info").text)
        finally:
            self.page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_the_empty_view_offers_the_demo_made_at_build_time(self):
        self.page.load(virtual_time=1, key_at_ms=300)
        self.wait_for_start()
        empty = self.page.driver.find_element(By.ID, "empty")
        self.assertIn("Drop", empty.text)
        self.page.driver.find_element(By.ID, "demo").click()
        self.assertEqual(self.page.wait_for_end(), 0)
        self.assertFalse(empty.is_displayed())
        self.assertNotEqual(self.page.driver.switch_to.active_element.tag_name, "body")
        self.assertIn("size             320x200", self.page.driver.find_element(By.ID, "info").text)
        # The README's example.
        self.page.driver.get(self.page.base + "?src=demo.krf&key_at_ms=300&virtual_time=1")
        self.assertEqual(self.page.wait_for_end(), 0)

    def test_the_page_says_what_is_missing(self):
        cases = [
            # (what, URL, the page's words)
            ("a file of ?src= that is not there", self.page.base + "index.html?src=fixtures/none.krf",
             "There is no file none.krf on this site."),
            ("the page's WebAssembly missing", self.page.base + "no-wasm/index.html",
             "A file of this page is missing on the server (krf.js, krf.wasm or player.js): the page cannot start."),
            ("the page opened as a file", "file://" + os.path.join(args.site, "index.html"),
             "This page works only from a web server"),
        ]
        for what, url, words in cases:
            with self.subTest(what):
                self.page.driver.get(url)
                WebDriverWait(self.page.driver, 30).until(lambda _: self.page.summary().startswith(words))
                self.assertIn("error", self.page.script("return document.getElementById('report').className"))

    def test_light_and_dark_and_a_favicon(self):
        backgrounds = []
        for scheme in ("light", "dark"):
            self.page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            self.page.load()
            self.wait_for_start()
            backgrounds.append(self.page.script("return getComputedStyle(document.documentElement).backgroundColor"))
        self.page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.assertNotEqual(backgrounds[0], backgrounds[1])
        icon = self.page.script("""
            const link = document.querySelector('link[rel=icon]');
            return fetch(link.href).then(r => r.ok ? r.text() : '');""")
        self.assertIn("<svg", icon)

    def axe_violations(self):
        """axe-core's violations on the page as it stands: [(rule, impact, where)]."""
        path = args.axe
        if not os.path.isfile(path):
            reason = f"no axe-core at {path} (scripts/test installs it from npm)"
            if os.environ.get("CI") == "true":
                self.fail(reason + " (required in CI)")
            self.skipTest(reason)
        if not self.page.script("return typeof axe !== 'undefined'"):
            with open(path, encoding="utf-8") as source:
                self.page.script(source.read())
        found = self.page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document).then(result => done(result.violations.map(v =>
              [v.id, v.impact, v.nodes.map(n => n.target.join(' ')).join(', ')])));""")
        return [tuple(violation) for violation in found]

    def test_no_accessibility_violation_in_any_state(self):
        states = [
            # (what, how to get there: a page load, then a step)
            ("empty", {}, None),
            ("playing", {"src": "fixtures/demo.krf"}, lambda: self.wait_for_pictures()),
            ("paused", {"src": "fixtures/demo.krf", "paused": 1}, lambda: self.wait_for_pause()),
            ("an error", {"src": "fixtures/damaged.krf", "virtual_time": 1}, lambda: self.page.wait_for_end()),
            ("converted and played", {"src": "fixtures/ann2.fli", "virtual_time": 1, "key_at_ms": 300},
             lambda: self.page.wait_for_end()),
            ("a conversion refused", {"src": "fixtures/text.txt"}, lambda: self.page.wait_for_end()),
        ]
        screens = [
            # (what, CSS width, height, device pixel ratio, mobile, colour scheme)
            ("desktop", 1366, 768, 1, False, "light"),
            ("desktop, dark", 1366, 768, 1, False, "dark"),
            ("phone", 390, 844, 3, True, "light"),
        ]
        try:
            for screen, width, height, ratio, mobile, scheme in screens:
                self.set_screen(width, height, ratio, mobile)
                self.page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                for what, query, step in states:
                    with self.subTest(screen=screen, state=what):
                        self.page.load(**query)
                        self.wait_for_start() if step is None else step()
                        self.assertEqual(self.axe_violations(), [])
                        if what in ("playing", "paused"):
                            self.assertIsNone(self.page.exit_code(), "it stopped before axe-core looked")
                        if what == "paused":
                            self.assertEqual(self.page.script("return Module.holding"), 1)
        finally:
            self.page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
            self.page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def test_a_conversion_shows_its_progress_and_can_be_cancelled(self):
        self.page.load(virtual_time=1, key_at_ms=300)
        self.wait_for_start()
        # Dropped on the page; the summaries it showed recorded; Cancel
        # clicked as soon as krfmake's worker says it read a frame.
        summaries = self.page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const summaries = [];
            const observer = new MutationObserver(() => {
              const text = document.getElementById('summary').textContent;
              summaries.push(text);
              const cancel = document.getElementById('cancel');
              if (/frame [1-9]/.test(text) && !cancel.hidden) { cancel.focus(); cancel.click(); }
              if (document.getElementById('status').dataset.exitCode) { observer.disconnect(); done(summaries); }
            });
            observer.observe(document.getElementById('summary'), {childList: true, characterData: true, subtree: true});
            fetch('fixtures/runs.flc').then(r => r.arrayBuffer()).then(bytes => {
              const files = new DataTransfer();
              files.items.add(new File([bytes], 'runs.flc'));
              document.dispatchEvent(new DragEvent('drop', {dataTransfer: files}));
            });""")
        self.assertTrue(any(re.fullmatch(r"Converting runs\.flc with krfmake: frame [1-9]\d* of 800\.", text)
                            for text in summaries), summaries)
        self.assertEqual(self.page.exit_code(), 130)
        self.assertEqual(self.page.summary(), "Conversion cancelled.")
        self.assertFalse(self.page.driver.find_element(By.ID, "cancel").is_displayed())
        self.assertNotEqual(self.page.driver.switch_to.active_element.tag_name, "body")
        # The next file converts in a new worker.
        self.page.forget_exit_code()
        self.pick("ann2.fli")
        self.assertEqual(self.page.wait_for_end(), 0)
        with open(fixtures.path("ann2.krf"), "rb") as native:
            self.assertEqual(self.page.saved_krf(), native.read())

    def position(self):
        return self.page.driver.find_element(By.ID, "position").text

    def test_pause_step_and_go_on(self):
        self.page.load(src="fixtures/demo.krf")
        self.wait_for_pictures()
        canvas = self.page.driver.find_element(By.ID, "canvas")
        canvas.send_keys(Keys.SPACE)
        WebDriverWait(self.page.driver, 10).until(lambda _: self.position().startswith("Paused at image"))
        shown = self.page.script("return Module.position")
        drawn = self.page.script("return Module.pictures.length")
        time.sleep(0.5)  # 7 images' holds
        self.assertEqual(self.page.script("return Module.position"), shown)
        self.assertEqual(self.page.script("return Module.pictures.length"), drawn)
        self.assertIn(f"Paused at image {shown} of 300", self.position())
        # The next image, then paused again.
        canvas.send_keys(Keys.ARROW_RIGHT)
        WebDriverWait(self.page.driver, 10).until(lambda _: self.page.script("return Module.position") == shown + 1)
        time.sleep(0.3)
        self.assertEqual(self.page.script("return Module.position"), shown + 1)
        self.assertIsNone(self.page.exit_code())
        # The button goes on, as Space does.
        self.page.driver.find_element(By.ID, "pause").click()
        self.wait_for_pictures(drawn + 5)
        self.assertTrue(self.position().startswith("Image "))
        # Escape ends a pause too.
        canvas.send_keys(Keys.SPACE)
        WebDriverWait(self.page.driver, 10).until(lambda _: self.position().startswith("Paused at image"))
        canvas.send_keys(Keys.ESCAPE)
        self.assertEqual(self.page.wait_for_end(30), 0)

    def test_the_position_keeps_the_hold_and_loop_of_the_run_under_way(self):
        # The settings take effect from the next play: changed while the demo
        # plays (70 ms an image, in a loop), the position it shows is still
        # that of the run under way.
        self.page.load(src="fixtures/demo.krf")
        self.wait_for_pictures()
        driver = self.page.driver
        driver.find_element(By.ID, "settings").click()
        hold = driver.find_element(By.ID, "hold")
        hold.send_keys("20")
        hold.send_keys(Keys.TAB)
        driver.find_element(By.ID, "once").click()
        self.assertIn("hold=20", self.page.script("return location.search"))
        driver.find_element(By.ID, "canvas").send_keys(Keys.SPACE)
        self.wait_for_pause()
        self.assertRegex(self.position(), r"^Paused at image \d+ of 300, \d+\.\d s of 21\.0 s \(in a loop\)$")
        driver.find_element(By.ID, "stop").click()
        self.assertEqual(self.page.wait_for_end(30), 0)
        # The next run has them.
        driver.find_element(By.ID, "again").click()
        self.wait_for_pictures()
        driver.find_element(By.ID, "canvas").send_keys(Keys.SPACE)
        self.wait_for_pause()
        self.assertRegex(self.position(), r"^Paused at image \d+ of 300, \d+\.\d s of 6\.0 s$")
        driver.find_element(By.ID, "stop").click()
        self.assertEqual(self.page.wait_for_end(30), 0)

    def test_an_export_from_the_keyboard_keeps_the_focus(self):
        # The button keeps the focus while krfexport works, and after.
        driver = self.page.driver
        self.page.load(src="fixtures/demo.krf", virtual_time=1, key_at_ms=200)
        self.assertEqual(self.page.wait_for_end(), 0)
        self.page.forget_exit_code()
        button = driver.find_element(By.ID, "export-button")
        self.page.script("arguments[0].focus()", button)
        ActionChains(driver).send_keys(Keys.ENTER).perform()
        self.assertEqual(driver.switch_to.active_element, button)
        self.assertEqual(self.page.wait_for_end(), 0)
        self.assertEqual(self.page.summary(), "Exported demo.flc.")
        self.assertEqual(driver.switch_to.active_element, button)

    def test_an_export_under_way_leaves_the_report_to_a_file_opened_meanwhile(self):
        # The page reports the file opened while an export of the one before
        # it goes on, and offers nothing of that one.
        driver = self.page.driver
        self.page.load(src="fixtures/v02s4.krf", virtual_time=1, key_at_ms=200)
        self.assertEqual(self.page.wait_for_end(), 0)
        button = driver.find_element(By.ID, "export-button")
        self.page.forget_exit_code()
        Select(driver.find_element(By.ID, "export-type")).select_by_value("gif")
        self.page.script("document.getElementById('export-button').click(); load_url('fixtures/damaged.krf')")
        self.assertEqual(self.page.wait_for_end(), 255)
        WebDriverWait(driver, 60).until(lambda _: button.get_attribute("aria-disabled") is None)
        time.sleep(0.2)
        self.assertTrue(self.page.summary().startswith("The file is damaged at byte"), self.page.summary())
        self.assertEqual(self.page.exit_code(), 255)
        self.assertFalse(driver.find_element(By.ID, "export-link").is_displayed())

    def test_settings_are_page_parameters_and_controls(self):
        self.page.load(src="fixtures/demo.krf", once=1, hold=5, scale="integer", mode=5, virtual_time=1)
        # One pass of 300 images held 5 ms each, then the run ends by itself.
        self.assertEqual(self.page.wait_for_end(60), 0)
        self.assertEqual(self.page.script("return Module.position"), 300)
        driver = self.page.driver
        self.assertEqual([driver.find_element(By.ID, id).get_attribute("value") for id in ("scale", "mode", "hold")],
                         ["integer", "5", "5"])
        self.assertTrue(driver.find_element(By.ID, "once").is_selected())
        # A control changes the address, which shares the file and the settings.
        driver.find_element(By.ID, "settings").click()
        driver.find_element(By.ID, "once").click()
        query = self.page.script("return location.search")
        self.assertEqual(query, "?src=fixtures%2Fdemo.krf&scale=integer&mode=5&hold=5&virtual_time=1")
        self.assertTrue(driver.find_element(By.ID, "link").get_attribute("href").endswith(query))

    def test_paused_at_the_first_image(self):
        cases = [
            # (what, fixture, images)
            ("the demo", "demo.krf", 300),
            ("an animation of one image, whose passes show the same count", "one.flc", 1),
        ]
        for what, name, images in cases:
            with self.subTest(what):
                self.page.load(src="fixtures/" + name, paused=1)
                WebDriverWait(self.page.driver, 10).until(
                    lambda _: self.position().startswith(f"Paused at image 1 of {images}"))
                holding = lambda _: self.page.script("return Module.holding") == 1
                WebDriverWait(self.page.driver, 10).until(holding)
                # The next image (of the next pass when there is one alone), then held again.
                self.page.driver.find_element(By.ID, "step").click()
                WebDriverWait(self.page.driver, 10).until(
                    lambda _: self.page.script("return Module.position") == min(2, images))
                WebDriverWait(self.page.driver, 10).until(holding)
                self.page.driver.find_element(By.ID, "stop").click()
                self.assertEqual(self.page.wait_for_end(30), 0)

    def test_the_page_works_offline_once_loaded(self):
        # A page of its own, whose server is stopped after the first load.
        page = Page(args.site, os.path.join(fixtures.dir, "chromium-offline"))
        try:
            page.load()
            # The service worker kept the page's files and took the page over.
            WebDriverWait(page.driver, 30).until(lambda _: page.script("return !!navigator.serviceWorker.controller"))
            manifest = page.script("return fetch(document.querySelector('link[rel=manifest]').href).then(r => r.json())")
            self.assertEqual(manifest["start_url"], "./")
            page.server.shutdown()
            page.server.server_close()
            page.driver.get(page.base + "?virtual_time=1&key_at_ms=300")
            WebDriverWait(page.driver, 30).until(lambda _: page.summary().startswith("Choose"))
            page.driver.find_element(By.ID, "demo").click()
            self.assertEqual(page.wait_for_end(), 0)
            self.assertIn("status           well formed", page.driver.find_element(By.ID, "info").text)
        finally:
            page.driver.quit()


def main():
    global args, fixtures
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", required=True, help="the built page (build-web/site)")
    parser.add_argument("--native", required=True, help="the native build folder (build)")
    parser.add_argument("--samples", required=True, help="the FLI/FLC sample corpus")
    parser.add_argument("--axe", help="axe-core's axe.min.js (default: test-tools/ beside the site's folder)")
    args, rest = parser.parse_known_args()
    args.site, args.native, args.samples = map(os.path.abspath, (args.site, args.native, args.samples))
    args.axe = args.axe or os.path.join(os.path.dirname(args.site), "test-tools", "node_modules", "axe-core",
                                        "axe.min.js")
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
