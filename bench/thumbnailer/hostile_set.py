#!/usr/bin/python3
"""hostile_set.py FOLDER: writes the FLI/FLC files that thumbnailers are
attacked with (krfthumb_hostile.sh makes the KRF files from them):

  huge-header.flc   144 bytes: a header of 65535 x 65535 and one empty frame
  empty-frames.flc  320 x 200, 65535 frames without a chunk (1 MB)
  long-1024.flc     1024 x 768, a striped first frame, then 3999 frames that
                    each change two pixels (DELTA_FLC)
  noise-1024.flc    1024 x 768, 40 frames of noise (about 32 MB)
  striped-1024.flc  1024 x 768, one striped frame
  empty-images.krf  1024 x 768, 65535 image records without a block (192 KB)
"""
import os
import random
import struct
import sys


def chunk(kind, payload):
    if len(payload) % 2:
        payload += b"\0"
    return struct.pack("<IH", 6 + len(payload), kind) + payload


def frame(chunks):
    data = b"".join(chunks)
    return struct.pack("<IHH8x", 16 + len(data), 0xF1FA, len(chunks)) + data


def flc(width, height, frames):
    body = b"".join(frames)
    header = bytearray(128)
    struct.pack_into("<IHHHHHHI", header, 0, 128 + len(body), 0xAF12, len(frames), width, height, 8, 3, 70)
    first = 128 + (struct.unpack_from("<I", body, 0)[0] if frames else 0)
    struct.pack_into("<II", header, 80, 128, first)
    return bytes(header) + body


def palette_chunk(rng):
    return chunk(4, struct.pack("<HBB", 1, 0, 0) + bytes(rng.randrange(256) for _ in range(768)))


def byte_run(pixels, width, height):
    out = bytearray()
    for y in range(height):
        line = pixels[y * width:(y + 1) * width]
        packets = bytearray()
        for x in range(0, width, 127):
            run = line[x:x + 127]
            packets += struct.pack("<b", -len(run)) + run
        out += bytes([len(range(0, width, 127)) & 0xFF]) + packets
    return chunk(15, bytes(out))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(28)
    files = {}
    files["huge-header.flc"] = flc(65535, 65535, [frame([])])
    files["empty-frames.flc"] = flc(320, 200, [frame([])] * 65535)
    stripes = bytes((x // 8) % 256 for _ in range(768) for x in range(1024))
    two_pixels = chunk(7, struct.pack("<HHBbBB", 1, 1, 0, 1, 9, 9))
    files["long-1024.flc"] = flc(1024, 768, [frame([palette_chunk(rng), byte_run(stripes, 1024, 768)])] +
                                 [frame([two_pixels])] * 3999)
    noise = [frame([palette_chunk(rng), byte_run(os.urandom(1024 * 768), 1024, 768)])]
    noise += [frame([byte_run(os.urandom(1024 * 768), 1024, 768)]) for _ in range(39)]
    files["noise-1024.flc"] = flc(1024, 768, noise)
    files["striped-1024.flc"] = flc(1024, 768, [frame([palette_chunk(rng), byte_run(stripes, 1024, 768)])])
    files["empty-images.krf"] = (b"KRFNIM" + struct.pack("<BHHHI", 2, 65535, 1024, 768, 70) +
                                 struct.pack("<BH", 1, 0) * 65535)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


main()
