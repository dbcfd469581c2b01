"""krfinfo -J read back by Python's json module, against the text report.

    python3 json_report_test.py KRFINFO KRFMAKE KRFDEMO

For files of every verdict (well formed, with trailing records, with a note,
cut short, a damaged header, one that cannot be read, an endless device, a
name that is not UTF-8), with and without -V, each line of -J's output must be
one JSON object for the file in that place, every line of the text report must
have its field there, named by its label in lower case with underscores, with
the same values as numbers, and -J must end with the same exit code.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

KRFINFO, KRFMAKE, KRFDEMO = sys.argv[1:4]
del sys.argv[1:4]

# Fields of -J that no text line has a label for: the name (the text's first
# line), whether the input was read to its end (the text's "more than"), the
# whole records among the trailing bytes, the fault and the read error (in
# the text's status line) and the records of -V (the text's table).
EXTRA_FIELDS = {"file", "read_to_end", "trailing_records", "fault", "error", "record_list"}


def krfinfo(*arguments):
    run = subprocess.run([KRFINFO, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return run.returncode, run.stdout


def text_reports(output):
    """The text report's blocks: (name, {label: value}, [record rows])."""
    reports = []
    for block in output.split(b"\n\n"):
        lines = block.rstrip(b"\n").split(b"\n")
        name = os.fsdecode(lines[0][:-1])
        fields, rows = {}, []
        for line in lines[1:]:
            text = line.decode()
            row = re.fullmatch(r"\s+(\d+)\s+(\d+)\s+(image|palette)\s+(\d+|-)\s+(\d+)", text)
            if row:
                rows.append(row.groups())
            elif not re.fullmatch(r"\s+record\s+offset\s+type\s+blocks\s+bytes", text):
                fields[text[2:19].rstrip()] = text[19:]
        reports.append((name, fields, rows))
    return reports


def field_name(label):
    return label.lower().replace(" ", "_")


def place(text):
    """'at byte 791 (record 1): message' as the JSON object of -J."""
    at = re.fullmatch(r"at byte (\d+)(?: \(record (\d+)\))?: (.*)", text)
    return {"offset": int(at[1]), "record": int(at[2]) if at[2] else None, "message": at[3]}


def count_and_bytes(text):
    count, size = re.fullmatch(r"(\d+) \((\d+) bytes\)", text).groups()
    return {"count": int(count), "bytes": int(size)}


class JsonReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = cls.folder.name
        flc, krf = os.path.join(folder, "demo.flc"), os.path.join(folder, "demo.krf")
        subprocess.run([KRFDEMO, flc], check=True)
        subprocess.run([KRFMAKE, flc, krf], check=True, stdout=subprocess.DEVNULL)
        with open(krf, "rb") as f:
            good = f.read()
        first_palette = good[17:17 + 3 + 768]

        def write(name, data):
            path = os.path.join(folder.encode(), name)
            with open(path, "wb") as f:
                f.write(data)
            return os.fsdecode(path)

        noted = bytearray(good)
        noted[17 + 3] = 0x50  # a colour value above 63
        cls.files = [
            krf,
            write(b"trailing.krf", good + first_palette + first_palette),
            write(b"noted.krf", bytes(noted)),
            write(b"cut.krf", good[:5000]),
            write(b"header.krf", b"KRFNOT" + good[6:400]),
            write(b'odd "name" \\ \xff.krf', good[:3000]),
            os.path.join(folder, "missing.krf"),
            "/dev/zero",
        ]

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def compare(self, name, fields, rows, report):
        self.assertEqual(report["file"], os.fsencode(name).decode("utf-8", "replace"))
        for label in fields:
            self.assertIn(field_name(label), report, f"{name}: no field for the line {label!r}")
        for key in report:
            self.assertTrue(key in EXTRA_FIELDS or any(field_name(label) == key for label in fields),
                            f"{name}: {key!r} is no line of the text report")
        for label, value in fields.items():
            got = report[field_name(label)]
            with self.subTest(file=name, field=label):
                if label == "file size":
                    size = re.fullmatch(r"(more than )?(\d+) bytes(, not read to its end)?", value)
                    self.assertEqual(got, int(size[2]))
                    self.assertEqual(report["read_to_end"], size[1] is None)
                elif label in ("version", "records", "checked"):
                    self.assertEqual(got, int(value.split(" ")[0]))
                    if label == "checked":
                        self.assertEqual(value, f"{got} of {report['records']} records")
                elif label == "size":
                    width, height = value.split("x")
                    self.assertEqual(got, {"width": int(width), "height": int(height)})
                elif label in ("delay", "one pass"):
                    self.assertEqual(f"{got} ms", value)
                elif label in ("palette records", "image records", "LZO blocks", "skip blocks"):
                    self.assertEqual(got, count_and_bytes(value))
                elif label == "largest block":
                    if value == "none":
                        self.assertIsNone(got)
                    else:
                        size, kind, offset = re.fullmatch(r"(\d+) bytes, (LZO|skip), at byte (\d+)", value).groups()
                        self.assertEqual(got, {"bytes": int(size), "kind": kind, "offset": int(offset)})
                elif label == "trailing bytes":
                    trailing = re.fullmatch(r"(more than )?(\d+)(?:, (\d+) whole records? not counted in the header)?",
                                            value)
                    self.assertEqual(got, int(trailing[2]))
                    self.assertEqual(report["trailing_records"], int(trailing[3] or 0))
                elif label == "notes":
                    count, first = re.fullmatch(r"(\d+), the first (.*)", value).groups()
                    self.assertEqual(got, {"count": int(count), "first": place(first)})
                elif label == "status":
                    if value == "well formed":
                        self.assertEqual(got, "well formed")
                    elif value.startswith("cannot be read: "):
                        self.assertEqual(got, "cannot be read")
                        self.assertEqual(report["error"], value[len("cannot be read: "):])
                    else:
                        self.assertEqual(got, "fault")
                        self.assertEqual(report["fault"], place(value[len("fault "):]))
                else:
                    self.fail(f"a line the test does not know: {label!r}")
        if rows:
            self.assertEqual([(str(r["record"]), str(r["offset"]), r["type"],
                               "-" if r["blocks"] is None else str(r["blocks"]), str(r["bytes"]))
                              for r in report["record_list"]], [tuple(row) for row in rows])
        else:
            self.assertNotIn("record_list", report)

    def test_every_field_of_the_text_report_with_its_values(self):
        for options in ([], ["-V"]):
            text_code, text = krfinfo(*options, *self.files)
            json_code, output = krfinfo("-J", *options, *self.files)
            self.assertEqual(json_code, text_code)
            self.assertEqual(json_code, 1)
            lines = output.decode("utf-8").split("\n")
            self.assertEqual(lines[-1], "", "every object ends its line")
            reports = [json.loads(line) for line in lines[:-1]]
            texts = text_reports(text)
            self.assertEqual(len(reports), len(self.files))
            self.assertEqual(len(texts), len(self.files))
            for (name, fields, rows), report in zip(texts, reports):
                self.compare(name, fields, rows, report)
            statuses = [r["status"] for r in reports]
            self.assertEqual(statuses, ["well formed"] * 3 + ["fault"] * 3 + ["cannot be read", "fault"])
            self.assertEqual(reports[1]["trailing_records"], 2)
            self.assertEqual(reports[2]["notes"]["count"], 1)
            self.assertIsNone(reports[4]["fault"]["record"])
            self.assertFalse(reports[7]["read_to_end"])
            self.assertEqual(bool(options), "record_list" in reports[0])

    def test_well_formed_files_exit_with_zero(self):
        code, output = krfinfo("-j", self.files[0], self.files[1])
        self.assertEqual(code, 0)
        self.assertEqual([json.loads(line)["status"] for line in output.decode().splitlines()], ["well formed"] * 2)


if __name__ == "__main__":
    unittest.main()
