#!/usr/bin/env python3
"""Writes the icon of the Windows installer, its uninstaller and its shortcuts.

Usage: make-installer-ico.py OUT.ico PNG...   (8-bit RGBA PNGs, such as res/icons/vexlotester-*.png)

Each PNG becomes one 32-bit image with an alpha channel, stored as icon files keep images for
every Windows version: a bottom-up bitmap (its header giving twice the height, for the mask
below it) followed by the 1-bit AND mask. Only the standard library is used, so the build needs
no image library.
"""
import struct
import sys
import zlib
from pathlib import Path

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
OPAQUE_FROM = 128  # alpha from which a pixel is part of the picture in the AND mask


def read_rgba(path):
    """Returns (width, height, rows) of an 8-bit RGBA, non-interlaced PNG; rows hold bytes."""
    data = Path(path).read_bytes()
    if not data.startswith(PNG_SIGNATURE):
        sys.exit(f"{path}: not a PNG file")
    pos, idat, header = len(PNG_SIGNATURE), b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        sys.exit(f"{path}: no image header")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit(f"{path}: must be 8-bit RGBA and not interlaced")

    raw, stride, rows = zlib.decompress(idat), width * 4, []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + pred) & 0xFF
            elif kind != 0:
                sys.exit(f"{path}: unknown row filter {kind}")
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def icon_image(width, height, rows):
    """The image as an icon file holds it: header, BGRA pixels bottom-up, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        mask_row = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a < OPAQUE_FROM:
                mask_row[x // 8] |= 0x80 >> (x % 8)
        mask += mask_row
    return header + bytes(pixels) + bytes(mask)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().splitlines()[2])
    out, pngs = Path(sys.argv[1]), sys.argv[2:]
    images = []
    for png in pngs:
        width, height, rows = read_rgba(png)
        if width > 256 or height > 256:
            sys.exit(f"{png}: an icon image is at most 256 pixels wide and high")
        images.append((width, height, icon_image(width, height, rows)))
    # Largest first, as Windows' own icons list them.
    images.sort(key=lambda image: -image[0])

    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for width, height, data in images:
        # A width or height of 256 is written as 0.
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                                 len(data), offset + len(body))
        body += data
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(directory + body)


if __name__ == "__main__":
    main()
