#!/usr/bin/python3
"""desktop.py BUILD_DIR: the installed form as the desktop sees it.

Installs the build with cmake --install under a scratch prefix, makes the
MIME and desktop databases there, and with XDG_DATA_DIRS pointing at it:
the file type of KRF files (also without their extension) as xdg-mime gives
it, and the default application of application/x-krf as gio gives it; the desktop entries
and the metainfo through their validators; the thumbnailer's Exec line run as
a file manager runs it, on KRF files of each display mode's size and on FLI
and FLC files, its PNG compared pixel by pixel with the representative image
scaled by area in linear light (one level for the mixed edges, exact inside
one source pixel); damaged files, which must give no PNG; and the entry that
converts and plays FLI/FLC files, which must leave no file behind, however
the player ends.

The fixtures are FLI and FLC files written here, converted by the installed
krfmake where a KRF file is needed. Needs Pillow (Debian's python3-pil).
"""
import os
import random
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import time

from PIL import Image

build = os.path.abspath(sys.argv[1])
work = os.path.join(build, "desktop-test")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
# A prefix with blanks and a quote: each file that names a program must quote
# it as its own syntax asks.
prefix = os.path.join(work, "prefix with a blank and it's quoted")
failures = []


def fail(message):
    print("FAIL:", message)
    failures.append(message)


def run(command, expect_status=0, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120, **options)
    if expect_status is not None and result.returncode != expect_status:
        fail(f"{shlex.join(command)}: exit status {result.returncode}, wanted {expect_status}\n"
             f"{result.stdout}{result.stderr}")
    return result


# ---- the installed tree and its databases ----
install = run(["cmake", "--install", build, "--prefix", prefix])
if install.returncode != 0:
    sys.exit(1)
share = os.path.join(prefix, "share")
home = os.path.join(work, "home")
tmp = os.path.join(work, "tmp")
for folder in (home, tmp):
    os.makedirs(folder)
env = {key: value for key, value in os.environ.items() if not key.startswith(("KRF_", "XDG_"))}
env.update(HOME=home, TMPDIR=tmp, XDG_DATA_HOME=os.path.join(home, "share"),
           XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_DIRS=share + ":/usr/share",
           XDG_CURRENT_DESKTOP="GNOME")
run(["update-mime-database", os.path.join(share, "mime")], env=env)
run(["update-desktop-database", os.path.join(share, "applications")], env=env)

krfshow_entry = os.path.join(share, "applications", "org.krftools.krfshow.desktop")
flic_entry = os.path.join(share, "applications", "org.krftools.krfshow-flic.desktop")
thumbnailer = os.path.join(share, "thumbnailers", "krf-tools.thumbnailer")
metainfo = os.path.join(share, "metainfo", "org.krftools.krfshow.metainfo.xml")
for path in (krfshow_entry, flic_entry, thumbnailer, metainfo, os.path.join(share, "mime", "packages", "krf-tools.xml"),
             os.path.join(share, "icons", "hicolor", "scalable", "apps", "org.krftools.krfshow.svg"),
             os.path.join(share, "icons", "hicolor", "scalable", "mimetypes", "application-x-krf.svg")):
    if not os.path.isfile(path):
        fail(f"not installed: {os.path.relpath(path, prefix)}")

# The icons render.
for icon in ("apps/org.krftools.krfshow.svg", "mimetypes/application-x-krf.svg"):
    path = os.path.join(share, "icons", "hicolor", "scalable", icon)
    rendered = os.path.join(work, os.path.basename(icon) + ".png")
    run(["rsvg-convert", "-w", "48", "-h", "48", "-o", rendered, path])
    if os.path.isfile(rendered) and Image.open(rendered).size != (48, 48):
        fail(f"{icon} does not render at 48 x 48")

# ---- validators: silent ----
for entry in (krfshow_entry, flic_entry):
    result = run(["desktop-file-validate", entry])
    if result.stdout or result.stderr:
        fail(f"desktop-file-validate {os.path.basename(entry)}: {result.stdout}{result.stderr}")
result = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
issues = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
if issues:
    fail("appstreamcli validate: " + "; ".join(issues))


# ---- fixtures: FLI and FLC files ----
def byte_run_lines(pixels, width, height):
    """BYTE_RUN: each line as packets of literal runs (count byte negative)."""
    out = bytearray()
    for y in range(height):
        line = pixels[y * width:(y + 1) * width]
        packets = bytearray()
        count = 0
        for x in range(0, width, 127):
            run_bytes = line[x:x + 127]
            packets += struct.pack("<b", -len(run_bytes)) + bytes(run_bytes)
            count += 1
        out += bytes([count & 0xFF]) + packets
    return bytes(out)


def chunk(kind, payload):
    if len(payload) % 2:
        payload += b"\0"
    return struct.pack("<IH", 6 + len(payload), kind) + payload


def colour_chunk(palette, fli):
    """One packet of all 256 entries: COLOR_64 (6-bit) for FLI, COLOR_256 for FLC."""
    values = bytes(v if fli else (v << 2 | v >> 4) for v in palette)
    return chunk(11 if fli else 4, struct.pack("<HBB", 1, 0, 0) + values)


def flic_file(width, height, frames, fli=False):
    """frames: (palette of 768 6-bit values or None, pixels) each."""
    body = bytearray()
    for palette, pixels in frames:
        chunks = []
        if palette is not None:
            chunks.append(colour_chunk(palette, fli))
        chunks.append(chunk(15, byte_run_lines(pixels, width, height)))
        data = b"".join(chunks)
        body += struct.pack("<IHH8x", 16 + len(data), 0xF1FA, len(chunks)) + data
    header = bytearray(128)
    struct.pack_into("<IHHHHHHI", header, 0, 128 + len(body), 0xAF11 if fli else 0xAF12, len(frames), width,
                     height, 8, 3, 5 if fli else 70)
    if not fli:
        struct.pack_into("<II", header, 80, 128, 128 + struct.unpack_from("<I", body, 0)[0])
    return bytes(header) + bytes(body)


def random_palette(rng):
    return [rng.randrange(64) for _ in range(768)]


def blocks_pattern(rng, width, height, block):
    """A colour index per block x block square (the last ones cut at the edges)."""
    across = (width + block - 1) // block
    squares = [rng.randrange(256) for _ in range(across * ((height + block - 1) // block))]
    return bytes(squares[(y // block) * across + x // block] for y in range(height) for x in range(width))


def eight_bits(v):
    return v << 2 | v >> 4


def shown(pixels, palette):
    """The pixels in 8-bit RGB as the screen shows them."""
    colours = [(eight_bits(palette[3 * i]), eight_bits(palette[3 * i + 1]), eight_bits(palette[3 * i + 2]))
               for i in range(256)]
    return [colours[p] for p in pixels]


def animation(width, height, seed, fli=False):
    """A first image all one colour (two indices of the same colour), a second
    one of coloured squares in a new palette, which is the representative
    image, and a third one that is not. Returns the file and that image."""
    rng = random.Random(seed)
    first_palette = random_palette(rng)
    first_palette[3:6] = first_palette[0:3]
    first = bytes((x + y) % 2 for y in range(height) for x in range(width))
    second_palette = random_palette(rng)
    second = blocks_pattern(rng, width, height, 3)
    third = blocks_pattern(rng, width, height, 7)
    data = flic_file(width, height, [(first_palette, first), (second_palette, second), (None, third)], fli)
    return data, shown(second, second_palette)


# ---- the oracle: area scaling in linear light ----
def to_linear(s):
    v = s / 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def to_srgb(v):
    s = v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return min(255, max(0, round(s * 255)))


def axis_weights(n, m):
    """Output pixel i of m covers source [i n / m, (i + 1) n / m): (source, share) pairs."""
    taps = []
    for i in range(m):
        low, high = i * n, (i + 1) * n  # in units of 1/m source pixels
        pixel = []
        for j in range(low // m, min(n, (high + m - 1) // m)):
            overlap = min(high, (j + 1) * m) - max(low, j * m)
            if overlap > 0:
                pixel.append((j, overlap / n))
        taps.append(pixel)
    return taps


def scaled(image, width, height, out_w, out_h):
    linear = [tuple(to_linear(c) for c in p) for p in image]
    columns, rows = axis_weights(width, out_w), axis_weights(height, out_h)
    across = []
    for y in range(height):
        row = linear[y * width:(y + 1) * width]
        across.append([tuple(sum(row[j][c] * w for j, w in taps) for c in range(3)) for taps in columns])
    out, whole = [], []
    for taps in rows:
        for x in range(out_w):
            out.append(tuple(to_srgb(sum(across[j][x][c] * w for j, w in taps)) for c in range(3)))
            whole.append(len(taps) == 1 and len(columns[x]) == 1)
    return out, whole


def entry_value(path, key):
    """A key's string value, its escapes (\\s, \\n, \\t, \\r, \\\\) undone, as a
    desktop reads a desktop entry's string."""
    for line in open(path, encoding="utf-8"):
        if line.startswith(key + "="):
            raw = line[len(key) + 1:].rstrip("\n")
            out, i = [], 0
            while i < len(raw):
                if raw[i] == "\\" and i + 1 < len(raw):
                    out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(raw[i + 1], raw[i + 1]))
                    i += 2
                else:
                    out.append(raw[i])
                    i += 1
            return "".join(out)
    return ""


def exec_arguments(path, codes):
    """The Exec line split as a desktop splits it: arguments apart at
    blanks, an argument in double quotes may hold any character, with '"',
    '`', '$' and '\\' escaped by a backslash; field codes replaced by
    `codes` (an unknown one is an error), '%%' a '%'."""
    value = entry_value(path, "Exec")
    arguments, current, quoted, started, i = [], [], False, False, 0
    while i < len(value):
        c = value[i]
        if quoted:
            if c == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
                current.append(value[i + 1])
                i += 1
            elif c == '"':
                quoted = False
            else:
                current.append(c)
        elif c == '"':
            quoted = started = True
        elif c == " ":
            if started:
                arguments.append("".join(current))
            current, started = [], False
        else:
            current.append(c)
            started = True
        i += 1
    if quoted:
        fail(f"{os.path.basename(path)}: Exec ends inside a quoted argument")
    if started:
        arguments.append("".join(current))
    expanded = []
    for argument in arguments:
        if argument in codes:
            expanded.append(codes[argument])
            continue
        parts = argument.split("%%")
        if any("%" in part for part in parts):
            fail(f"{os.path.basename(path)}: Exec has an unknown field code in {argument!r}")
        expanded.append("%".join(parts))
    return expanded


def thumbnail_command(size, source, output):
    """The thumbnailer's Exec line as a file manager expands it."""
    return exec_arguments(thumbnailer, {"%s": str(size), "%i": source, "%u": "file://" + source, "%o": output})


def leftovers(folder, keep=()):
    return sorted(set(os.listdir(folder)) - set(keep))


# ---- file types and the default application ----
bin_dir = os.path.join(prefix, "bin")
fixtures = os.path.join(work, "fixtures")
os.makedirs(fixtures)


def make_krf(name, data):
    flc = os.path.join(fixtures, name + ".flc")
    with open(flc, "wb") as f:
        f.write(data)
    krf = os.path.join(fixtures, name + ".krf")
    run([os.path.join(bin_dir, "krfmake"), flc, krf], env=env)
    return flc, krf


demo_flc, demo_krf = make_krf("demo", animation(320, 200, 1)[0])
bare = os.path.join(fixtures, "no-extension")
shutil.copy(demo_krf, bare)
for path, wanted in ((demo_krf, "application/x-krf"), (bare, "application/x-krf"), (demo_flc, "video/x-flic")):
    got = run(["xdg-mime", "query", "filetype", path], env=env).stdout.strip()
    if got != wanted:
        fail(f"xdg-mime query filetype {os.path.basename(path)}: {got!r}, wanted {wanted}")
# A text that begins with the word KRFNIM is no KRF file: the magic takes the
# version byte too.
text = os.path.join(fixtures, "notes")
with open(text, "w") as f:
    f.write("KRFNIM is the start of every KRF file.\n")
got = run(["xdg-mime", "query", "filetype", text], env=env).stdout.strip()
if got == "application/x-krf":
    fail("xdg-mime query filetype: a text that begins with KRFNIM is taken for a KRF file")
for mime, wanted in (("application/x-krf", "org.krftools.krfshow.desktop"),
                     ("video/x-flic", "org.krftools.krfshow-flic.desktop")):
    # gio's answer: xdg-mime's script splits XDG_DATA_DIRS at the prefix's blanks.
    lines = run(["gio", "mime", mime], env=env).stdout.splitlines()
    got = lines[0].rsplit(": ", 1)[-1].strip() if lines and lines[0].startswith("Default application") else ""
    if got != wanted:
        fail(f"gio mime {mime}: {got!r}, wanted {wanted}")

# ---- thumbnails ----
thumbs = os.path.join(work, "thumbnails")
os.makedirs(thumbs)
# (name, width, height, thumbnail size, its expected width and height, input kind)
cases = [
    ("mode1", 320, 200, 256, (256, 192), "krf"),
    ("mode1-large", 320, 200, 512, (512, 384), "krf"),
    ("mode2", 640, 400, 256, (256, 192), "krf"),
    ("mode3", 640, 480, 128, (128, 96), "krf"),
    ("mode4", 800, 600, 256, (256, 192), "krf"),
    ("mode5", 1024, 768, 256, (256, 192), "krf"),
    # 100 x 80 is shown on the pixels of 320 x 200: 100 x 4 x 200 : 80 x 3 x 320.
    ("small", 100, 80, 256, (256, 246), "krf"),
    ("tall", 60, 190, 128, (34, 128), "krf"),
    ("flc", 320, 200, 256, (256, 192), "flc"),
    ("fli", 320, 200, 256, (256, 192), "fli"),
]
for seed, (name, width, height, size, expected, kind) in enumerate(cases, start=10):
    data, image = animation(width, height, seed, fli=kind == "fli")
    if kind == "krf":
        source = make_krf(name, data)[1]
    else:
        source = os.path.join(fixtures, f"{name}.{kind}")
        with open(source, "wb") as f:
            f.write(data)
    output = os.path.join(thumbs, name + ".png")
    run(thumbnail_command(size, source, output), env=env)
    if not os.path.isfile(output):
        fail(f"{name}: no thumbnail")
        continue
    png = Image.open(output)
    if png.size != expected or png.mode != "RGB":
        fail(f"{name}: a {png.mode} PNG of {png.size}, wanted RGB of {expected}")
        continue
    want, whole = scaled(image, width, height, *expected)
    got = list(png.getdata())
    worst = max(max(abs(a - b) for a, b in zip(g, w)) for g, w in zip(got, want))
    inexact = sum(1 for g, w, inside in zip(got, want, whole) if inside and g != w)
    if worst > 1 or inexact:
        fail(f"{name}: pixels off by up to {worst}, {inexact} inside one source pixel not exact")
if leftovers(tmp):
    fail(f"the thumbnailer left behind in TMPDIR: {leftovers(tmp)}")

# Damaged files: no PNG, an exit status that is not 0, nothing left behind.
demo = open(demo_krf, "rb").read()
flc = open(demo_flc, "rb").read()
damaged = {
    "cut-in-header.krf": demo[:10],
    "cut-early.krf": demo[:17 + 771 + 30],
    "unknown-record.krf": demo[:17] + b"\x07" + demo[18:],
    "cut.flc": flc[:128 + 16 + 30],  # inside its first frame
    "not-an-animation": b"GIF89a" + bytes(200),
    "empty": b"",
}
for name, data in damaged.items():
    source = os.path.join(fixtures, name)
    with open(source, "wb") as f:
        f.write(data)
    output = os.path.join(thumbs, "damaged-" + name + ".png")
    result = run(thumbnail_command(256, source, output), expect_status=None, env=env)
    if result.returncode == 0:
        fail(f"{name}: the thumbnailer succeeded on a damaged file")
# Cut after the representative image: the thumbnail comes from what is
# read, and what follows is not judged.
late = os.path.join(fixtures, "cut-late.krf")
with open(late, "wb") as f:
    f.write(demo[:len(demo) - 100])
late_png = os.path.join(thumbs, "cut-late.krf.png")
run(thumbnail_command(256, late, late_png), env=env)
if not os.path.isfile(late_png):
    fail("cut-late.krf: no thumbnail of a file cut after its representative image")
else:
    os.remove(late_png)
if leftovers(thumbs, [name + ".png" for name, *_ in cases]):
    fail(f"damaged files left in the thumbnails' folder: {leftovers(thumbs, [n + '.png' for n, *_ in cases])}")
if leftovers(tmp):
    fail(f"the thumbnailer left behind in TMPDIR: {leftovers(tmp)}")


# ---- the entry that converts and plays FLI/FLC files ----
def entry_command(path):
    return exec_arguments(flic_entry, {"%f": path})


# Each program is named by its absolute path, the one installed.
for path, program in ((krfshow_entry, "bin/krfshow"), (flic_entry, "libexec/krf-tools/krfshow-flic"),
                      (thumbnailer, "bin/krfthumb")):
    wanted = os.path.join(prefix, program)
    if entry_value(path, "TryExec") != wanted:
        fail(f"{os.path.basename(path)}: TryExec={entry_value(path, 'TryExec')!r}, wanted {wanted!r}")
    codes = {"%f": "FILE", "%s": "256", "%i": "IN", "%u": "URI", "%o": "OUT"}
    if exec_arguments(path, codes)[0] != wanted:
        fail(f"{os.path.basename(path)}: Exec names {exec_arguments(path, codes)[0]!r}, wanted {wanted!r}")


player_env = dict(env, KRF_VIDEO="headless", KRF_VIRTUAL_TIME="1", KRF_KEY_AT_MS="3000")
run(entry_command(demo_flc), env=player_env)
if leftovers(tmp):
    fail(f"the conversion entry left behind after a played animation: {leftovers(tmp)}")
cut = os.path.join(fixtures, "cut.flc")
result = run(entry_command(cut), expect_status=None, env=player_env)
if result.returncode == 0 or "Input file ends" not in result.stderr:
    fail(f"the conversion entry on a cut FLC: status {result.returncode}, {result.stderr!r}")
if leftovers(tmp):
    fail(f"the conversion entry left behind after a failed conversion: {leftovers(tmp)}")
# A player killed outright: the KRF file was gone before it started.
endless = subprocess.Popen(entry_command(demo_flc), env=dict(env, KRF_VIDEO="headless"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
deadline = time.monotonic() + 60
while endless.poll() is None and time.monotonic() < deadline:
    with open(f"/proc/{endless.pid}/cmdline", "rb") as command_line:
        if command_line.read().split(b"\0")[0].endswith(b"/bin/krfshow"):
            break
    time.sleep(0.05)
if endless.poll() is not None:
    fail(f"the conversion entry ended by itself with {endless.returncode}")
os.kill(endless.pid, signal.SIGKILL)
endless.wait()
if leftovers(tmp):
    fail(f"the conversion entry left behind after the player was killed: {leftovers(tmp)}")

# Its messages: krfmake's, on a line of their own after the script's name,
# printed as they stand, a name's backslashes too.
odd = os.path.join(fixtures, "missing \\033[2J \\c.flc")
result = run(entry_command(odd), expect_status=None, env=player_env)
if result.returncode != 255 or result.stderr != f"krfshow-flic: File not found {odd}\n":
    fail(f"the conversion entry on a missing file: status {result.returncode}, {result.stderr!r}")
# A TMPDIR that cannot be written, as in a sandbox: the conversion goes to /tmp.
result = run(entry_command(demo_flc), expect_status=None,
             env=dict(player_env, TMPDIR=os.path.join(work, "no such folder")))
if result.returncode != 0:
    fail(f"the conversion entry with an unwritable TMPDIR: status {result.returncode}, {result.stderr!r}")

# Every signal whose default ends the script, sent to it while krfmake
# converts: the script ends with 128 + the signal once krfmake has, and
# leaves nothing behind.
rng = random.Random(7)
long_flc = os.path.join(fixtures, "long.flc")
with open(long_flc, "wb") as f:
    f.write(flic_file(1024, 768, [(random_palette(rng), os.urandom(1024 * 768))] +
                      [(None, os.urandom(1024 * 768)) for _ in range(20)]))
for number in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM, signal.SIGXCPU, signal.SIGPIPE, signal.SIGTERM):
    script = subprocess.Popen(entry_command(long_flc), env=dict(env, KRF_VIDEO="headless"),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not leftovers(tmp) and script.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    if script.poll() is not None or not leftovers(tmp):
        fail(f"{number.name}: the conversion was not caught under way")
        script.kill()
    else:
        script.send_signal(number)
    status = script.wait(timeout=60)
    if status != 128 + number:
        fail(f"{number.name}: the conversion entry ended with {status}, wanted {128 + number}")
    if leftovers(tmp):
        fail(f"{number.name}: the conversion entry left behind: {leftovers(tmp)}")

if failures:
    sys.exit(1)
shutil.rmtree(work)
