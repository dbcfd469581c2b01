#!/usr/bin/python3
"""The web page's figures, side by side with the native programs in one run:
decoding rate, pacing in real time, the processor time of playing, and the
page's weight. See bench/web/README.md for what each figure is.

  bench/web/page_bench.py [--site build-web/site] [--native build] [--samples ../shared/samples]
                          [--compare SITE]
"""
import argparse
import gzip
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from page_driver import Page  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


def processes_of(marker):
    """Chromium's processes, by kind: the browser (whose command line holds
    `marker`, its profile folder) and every process under it."""
    words_of, parent_of = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                # A process forked from Chromium's zygote rewrites its
                # command line as one string: words by NULs and spaces alike.
                words_of[int(pid)] = f.read().decode(errors="replace").replace("\0", " ").split()
            with open(f"/proc/{pid}/stat") as f:
                parent_of[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
    found = {pid for pid, words in words_of.items()
             if any(marker in word for word in words) and "chromium" in words[0] and "--type=" not in " ".join(words)}
    grown = True
    while grown:
        children = {pid for pid, parent in parent_of.items() if parent in found} - found
        found |= children
        grown = bool(children)
    kinds = {}
    for pid in found:
        kinds[pid] = next((w.split("=", 1)[1] for w in words_of.get(pid, []) if w.startswith("--type=")), "browser")
    return kinds


def cpu_seconds(pids):
    """utime + stime of each process, in seconds."""
    seconds = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            seconds[pid] = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        except OSError:
            pass
    return seconds


def cpu_share(marker, wall_s):
    """Processor time over wall time of Chromium's processes, by kind, during wall_s from now."""
    pids = processes_of(marker)
    before = cpu_seconds(pids)
    time.sleep(wall_s)
    after = cpu_seconds(pids)
    share = {}
    for pid, kind in pids.items():
        if pid in before and pid in after:
            share[kind] = share.get(kind, 0) + (after[pid] - before[pid]) / wall_s
    return share


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", default=os.path.join(ROOT, "build-web", "site"))
    parser.add_argument("--native", default=os.path.join(ROOT, "build"))
    parser.add_argument("--samples", default=os.path.join(ROOT, "..", "shared", "samples"))
    parser.add_argument("--images", type=int, default=20000, help="images decoded per decoding run")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--compare", metavar="SITE", action="append", default=[],
                        help="another build of the page (its site folder), whose processor time is measured in the "
                             "same rounds: before and after a change (may be given more than once)")
    parser.add_argument("--parts", default="decode,realtime,first,cpu,export,weight",
                        help="which figures, separated by commas (default: all)")
    args = parser.parse_args()
    parts = set(args.parts.split(","))

    work = tempfile.mkdtemp(prefix="krf-page-bench-")
    root = os.path.join(work, "root")
    files = os.path.join(root, "fixtures")
    os.makedirs(files)
    for name in os.listdir(args.site):
        os.symlink(os.path.abspath(os.path.join(args.site, name)), os.path.join(root, name))
    for number, site in enumerate(args.compare):
        os.symlink(os.path.abspath(site), os.path.join(root, f"compare{number}"))
    krfmake = os.path.join(args.native, "converter", "krfmake")
    krfshow = os.path.join(args.native, "player", "krfshow")
    run([os.path.join(args.native, "demo", "krfdemo"), os.path.join(files, "demo.flc")])
    run([krfmake, os.path.join(files, "demo.flc"), os.path.join(files, "demo.krf")])
    samples = ["demo.krf"]
    for name in sorted(os.listdir(args.samples)):
        if name.endswith((".md", ".md5", ".framemd5")):
            continue
        krf = name.replace(".", "_") + ".krf"
        try:
            run([krfmake, os.path.join(args.samples, name), os.path.join(files, krf)])
            samples.append(krf)
        except subprocess.CalledProcessError:
            pass  # a sample that krfmake refuses has nothing to decode

    page = Page(root, os.path.join(work, "chromium"))
    marker = os.path.join(work, "chromium")
    try:
        if "decode" in parts:
            print("## Decoding: images a second, the player's decode path on the headless virtual PC in virtual time\n")
            print(f"Each image held 1 ms (-S1); a run ends by a key at {args.images // 10} ms or at {args.images} ms,")
            print(f"and the rate is the difference: {args.images - args.images // 10} images over the difference of")
            print(f"the two runs' times (start-up cancels out); best of {args.runs} runs each.\n")
            print("| animation | native img/s | page img/s | page / native |")
            print("|---|---:|---:|---:|")

            def native_seconds(krf, key_ms):
                env = dict(os.environ, KRF_VIDEO="headless", KRF_VIRTUAL_TIME="1", KRF_KEY_AT_MS=str(key_ms))
                times = []
                for _ in range(args.runs):
                    start = time.perf_counter()
                    subprocess.run([krfshow, os.path.join(files, krf), "-S1"], env=env, capture_output=True)
                    times.append(time.perf_counter() - start)
                return min(times)

            def page_seconds(krf, key_ms):
                times = []
                for _ in range(args.runs):
                    page.load(src="fixtures/" + krf, options="-S1", virtual_time=1, key_at_ms=key_ms, headless=1)
                    page.wait_for_end(600)
                    times.append(page.script("return Module.play_ms") / 1000)
                return min(times)

            ratios = []
            images = args.images - args.images // 10
            for krf in samples:
                n = images / (native_seconds(krf, args.images) - native_seconds(krf, args.images // 10))
                p = images / (page_seconds(krf, args.images) - page_seconds(krf, args.images // 10))
                ratios.append(p / n)
                print(f"| {krf} | {n:,.0f} | {p:,.0f} | {p / n:.2f} |")
            print(f"\nGeometric mean page / native: {statistics.geometric_mean(ratios):.2f}\n")

        if "realtime" in parts:
            print("## Real time: 5 s of the demo (70 ms an image) on the canvas\n")
            page.load(src="fixtures/demo.krf", key_at_ms=5000)
            page.wait_for_end(60)
            pictures = page.script("return Module.pictures")  # [put ms, the player's clock ms]
            start = page.script("return Module.play_start_ms")
            size = page.script("const c = document.getElementById('canvas'); return [c.width, c.height]")
            refresh = page.script("""return new Promise(done => { const t = [];
                const step = now => { t.push(now); if (t.length < 61) requestAnimationFrame(step);
                  else done((t[60] - t[0]) / 60); }; requestAnimationFrame(step); });""")
            # The player holds each image 70 ticks of the PIT (69.99 ms) from the
            # reset after the image before it: image k is due that long after
            # image k - 1 was presented. The demo presents one picture per image
            # that the canvas draws (a palette record just before an image is
            # presented with it), stamped with the player's clock.
            ideal = 70 * 1193 / 1193182 * 1000
            holds = [b[1] - a[1] - ideal for a, b in zip(pictures, pictures[1:])]
            lags = [b[0] - (start + a[1] + ideal) for a, b in zip(pictures, pictures[1:])]
            shown = len(pictures)
            print(f"canvas {size[0]} x {size[1]}, refresh period {refresh:.1f} ms (requestAnimationFrame)\n")
            print("| images in 5 s at 69.99 ms | images drawn | hold error: median / p99 abs / max abs | "
                  "drawn after due: min / median / max | within one refresh |")
            print("|---:|---:|---|---|---:|")
            p99 = sorted(abs(h) for h in holds)[int(0.99 * (len(holds) - 1))]
            print(f"| {5000 // 70 + 1} | {shown} | {statistics.median(holds):+.2f} / {p99:.2f} / "
                  f"{max(abs(h) for h in holds):.2f} ms | {min(lags):.1f} / {statistics.median(lags):.1f} / "
                  f"{max(lags):.1f} ms | {sum(0 <= lag <= refresh for lag in lags)} of {len(lags)} |\n")

        if "first" in parts:
            print("## Time to the first picture\n")
            print("From the start of the page's navigation (performance.now() is 0 there) to the first picture")
            print("put on the canvas; the first load in a fresh profile, then the median of the next loads")
            print(f"(the browser's cache and the page's service worker warm), {args.runs} of them.\n")
            print("| file | first load | later loads (median) |")
            print("|---|---:|---:|")
            ann2 = os.path.join(files, "ann2.fli")
            if not os.path.exists(ann2):
                os.symlink(os.path.join(args.samples, "animpro_ANN2.FLI"), ann2)
            fresh = Page(root, os.path.join(work, "chromium-first"))
            try:
                for what, src in (("demo.krf (a KRF file)", "fixtures/demo.krf"),
                                  ("animpro_ANN2.FLI (converted in the page first)", "fixtures/ann2.fli")):
                    times = []
                    for _ in range(args.runs + 1):
                        fresh.load(src=src)
                        WebDriverWait(fresh.driver, 60).until(
                            lambda _: fresh.script("return Module.pictures.length") > 0)
                        times.append(fresh.script("return Module.pictures[0][0]"))
                    print(f"| {what} | {times[0]:.0f} ms | {statistics.median(times[1:]):.0f} ms |")
            finally:
                fresh.close()
            print()

        if "cpu" in parts:
            print("## Processor time while playing, against the same animation as a GIF in an <img>\n")
            page.load()
            size = page.script("const c = document.getElementById('canvas').getBoundingClientRect(); "
                               "return [Math.round(c.width), Math.round(c.height)]")
            run([os.path.join(args.native, "exporter", "krfexport"), os.path.join(files, "demo.krf"),
                 os.path.join(files, "demo.gif")])
            with open(os.path.join(root, "gif.html"), "w") as f:
                f.write(f'<!doctype html><body style="margin:0;background:#000">'
                        f'<img src="fixtures/demo.gif" style="width:{size[0]}px;height:{size[1]}px;'
                        f'image-rendering:pixelated"></body>')
            print(f"The three shown in turn, {args.runs} rounds of 5 s each after 2 s of warming up; the median")
            print("of the rounds for each process kind and for all (so that a moment of load on the machine")
            print("falls on one round of one of them, not on one of them alone).\n")
            print("| shown | renderer | GPU process | browser | all |")
            print("|---|---:|---:|---:|---:|")
            shown = (("page, canvas (sharp)", lambda: page.load(src="fixtures/demo.krf")),
                     ("page, canvas (integer)", lambda: page.load(src="fixtures/demo.krf", scale="integer")),
                     ("GIF in an <img>", lambda: page.driver.get(page.base + "gif.html")))
            shown = (*((f"{site}, canvas (sharp)",
                        lambda number=number: page.driver.get(page.base + f"compare{number}/index.html"
                                                              "?src=../fixtures/demo.krf"))
                       for number, site in enumerate(args.compare)), *shown)
            kinds = ("renderer", "gpu-process", "browser")
            rounds = {what: [] for what, _ in shown}
            for _ in range(args.runs):
                for what, load in shown:
                    load()
                    time.sleep(2)  # past loading and the first pictures
                    share = cpu_share(marker, 5)
                    rounds[what].append([share.get(kind, 0) for kind in kinds] + [sum(share.values())])
            for what, _ in shown:
                cells = [statistics.median(column) for column in zip(*rounds[what])]
                print(f"| {what} | " + " | ".join(f"{100 * c:.1f} %" for c in cells) + " |")
            page.driver.get("about:blank")

        if "export" in parts:
            print("## Export: the page's krfexport (its own GIF and PNG/APNG writers) beside native krfexport (libav)\n")
            print(f"The time from the click to the file's bytes (Module.export_ms), and native krfexport's wall time;")
            print(f"best of {args.runs} runs each. The PNG is the first image.\n")
            print("| animation | type | page ms | native ms | page bytes | native bytes |")
            print("|---|---|---:|---:|---:|---:|")
            krfexport = os.path.join(args.native, "exporter", "krfexport")
            for krf in [name for name in samples if name in ("demo.krf", "onyx_v02s4_fli.krf", "onyx_x12b_fli.krf")]:
                # Paused at the first image: the PNG is of image 1.
                page.load(src="fixtures/" + krf, paused=1)
                WebDriverWait(page.driver, 60).until(lambda _: page.script("return Module.holding") == 1)
                for kind in ("flc", "gif", "apng", "png"):
                    page_ms = []
                    for _ in range(args.runs):
                        page.forget_exit_code()
                        page.script("document.getElementById('export-type').value = arguments[0];"
                                    "document.getElementById('export-button').click()", kind)
                        page.wait_for_end(600)
                        page_ms.append(page.script("return Module.export_ms"))
                    page_bytes = len(page.saved("export-link"))
                    out = os.path.join(work, "native-" + ("f%05d.png" if kind == "png" else "out." + kind))
                    native_ms = []
                    for _ in range(args.runs):
                        start = time.perf_counter()
                        run([krfexport, os.path.join(files, krf), out])
                        native_ms.append(1000 * (time.perf_counter() - start))
                    native_bytes = os.path.getsize(out.replace("%05d", "00001"))
                    print(f"| {krf} | {kind} | {min(page_ms):,.0f} | {min(native_ms):,.0f} | {page_bytes:,} | "
                          f"{native_bytes:,} |")
                page.forget_exit_code()
                page.script("document.getElementById('stop').click()")
                page.wait_for_end(60)
            print()

        if "weight" in parts:
            print("## Page weight (gzip -9)\n")
            print("| file | bytes | gzipped |")
            print("|---|---:|---:|")
            total = [0, 0]
            for name in ("krf.js", "krf.wasm", "page.js", "player.js", "convert.js", "index.html", "style.css", "favicon.svg",
                         "manifest.webmanifest", "sw.js"):
                with open(os.path.join(args.site, name), "rb") as f:
                    data = f.read()
                zipped = len(gzip.compress(data, 9))
                total[0] += len(data)
                total[1] += zipped
                print(f"| {name} | {len(data):,} | {zipped:,} |")
            print(f"| all | {total[0]:,} | {total[1]:,} |")
    finally:
        page.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
