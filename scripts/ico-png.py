#!/usr/bin/env python3
"""Rewrites an .ico file with each image stored as PNG instead of a bitmap.

    scripts/ico-png.py ICON.ico

Windows Vista and later read PNG-compressed icon images of every size; a 48-pixel
image shrinks from about 9.6 KB to a fraction of it, and Kelvane's program image
must fit its fixed slot. 32-bit bitmaps only (what scripts/icons.sh writes); their
alpha channel becomes the PNG's, the AND mask is dropped.
"""
import struct
import sys
import zlib


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def to_png(blob):
    if blob.startswith(b"\x89PNG"):
        return blob
    size, width, height2, _, bits = struct.unpack("<IiiHH", blob[:16])
    if bits != 32:
        sys.exit(f"ico-png: a {bits}-bit image; only 32-bit bitmaps are converted")
    height = height2 // 2
    pixels = blob[size:size + width * height * 4]
    rows = []
    for y in range(height - 1, -1, -1):  # bitmaps are stored bottom-up
        line = pixels[y * width * 4:(y + 1) * width * 4]
        rows.append(b"".join(bytes((line[i + 2], line[i + 1], line[i], line[i + 3])) for i in range(0, len(line), 4)))
    return png(width, height, rows)


def main(path):
    data = open(path, "rb").read()
    count = struct.unpack("<H", data[4:6])[0]
    entries, images = [], []
    for i in range(count):
        w, h, colours, reserved, planes, bits, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        images.append(to_png(data[offset:offset + size]))
        entries.append((w, h, colours, reserved, planes, bits))
    out = bytearray(data[:6])
    offset = 6 + 16 * count
    for entry, image in zip(entries, images):
        out += struct.pack("<BBBBHHII", *entry, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    open(path, "wb").write(bytes(out))


if __name__ == "__main__":
    main(sys.argv[1])
