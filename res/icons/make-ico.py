#!/usr/bin/env python3
"""Writes the Windows icon file of the program from its PNG renderings (make-icons.py).

Usage: make-ico.py OUT.ico [DIR]   (DIR holds vexlotester-16.png, -32.png, -48.png; default: here)

One icon group of ten images, for every screen and colour depth a Windows desktop may have:
48, 32 and 16 px at 4 bits a pixel (the 16 standard colours), the same sizes at 8 bits (a
palette of the image's own colours), the same sizes at 32 bits (true colour with an alpha
channel, what a current desktop shows), and a 16 px black-and-white image. Each image is a
bottom-up device-independent bitmap followed by its AND mask, as icon files keep them.

Only the standard library: the PNGs are read here (8-bit RGBA, not interlaced, which is what
make-icons.py writes), so the build needs no image library.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (48, 32, 16)
# The 16 colours every display adapter has, in their usual order.
VGA_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
OPAQUE = 128  # alpha from which a pixel counts as part of the picture in the 1-bit masks
# Luminance from which a pixel is white in the black-and-white image: the bolt is, the grey
# prongs and the blue body are not.
WHITE_FROM = 170


def read_png(path):
    """The pixels of an 8-bit RGBA PNG as rows of (r, g, b, a), top row first."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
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
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError(f"{path}: only 8-bit RGBA PNGs without interlacing are read here")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            up_left = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[x] = (line[x] + predictor) & 0xFF
        rows.append([tuple(line[x:x + 4]) for x in range(0, stride, 4)])
        previous = line
    return rows


def nearest(colour, palette):
    r, g, b = colour[:3]
    return min(range(len(palette)),
               key=lambda i: (palette[i][0] - r) ** 2 + (palette[i][1] - g) ** 2 + (palette[i][2] - b) ** 2)


def median_cut(colours, count):
    """At most `count` colours that stand for the given ones."""
    boxes = [sorted(set(colours))]
    while len(boxes) < count:
        boxes.sort(key=lambda box: max(max(c[i] for c in box) - min(c[i] for c in box) for i in range(3)),
                   reverse=True)
        box = boxes[0]
        if len(box) < 2:
            break
        channel = max(range(3), key=lambda i: max(c[i] for c in box) - min(c[i] for c in box))
        box.sort(key=lambda c: c[channel])
        half = len(box) // 2
        boxes[0:1] = [box[:half], box[half:]]
    return [tuple(sum(c[i] for c in box) // len(box) for i in range(3)) for box in boxes if box]


def row_bytes(bits_per_row):
    return (bits_per_row + 31) // 32 * 4


def pack_indexed(indices, bpp):
    out = bytearray()
    acc, used = 0, 0
    for index in indices:
        acc = (acc << bpp) | index
        used += bpp
        if used == 8:
            out.append(acc)
            acc, used = 0, 0
    if used:
        out.append(acc << (8 - used))
    return out + bytes(row_bytes(len(indices) * bpp) - len(out))


def and_mask(rows):
    """1 where the picture is transparent; bottom row first."""
    out = bytearray()
    for row in reversed(rows):
        out += pack_indexed([0 if a >= OPAQUE else 1 for _, _, _, a in row], 1)
    return out


def dib(rows, bpp):
    """The image as an icon keeps it: header, palette, colour bits, AND mask."""
    size = len(rows)
    palette = []
    if bpp == 32:
        bits = bytearray()
        for row in reversed(rows):
            for r, g, b, a in row:
                bits += bytes((b, g, r, a))
    else:
        opaque = [p[:3] for row in rows for p in row if p[3] >= OPAQUE]
        if bpp == 4:
            palette = VGA_PALETTE
        elif bpp == 8:
            palette = median_cut(opaque, 256) if opaque else [(0, 0, 0)]
        else:
            palette = [(0, 0, 0), (255, 255, 255)]
        palette = palette + [(0, 0, 0)] * ((1 << bpp) - len(palette))
        bits = bytearray()
        for row in reversed(rows):
            if bpp == 1:
                indices = [0 if a < OPAQUE or (r * 299 + g * 587 + b * 114) // 1000 < WHITE_FROM else 1
                           for r, g, b, a in row]
            else:
                indices = [nearest(p, palette) if p[3] >= OPAQUE else 0 for p in row]
            bits += pack_indexed(indices, bpp)
    mask = and_mask(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, len(bits) + len(mask), 0, 0,
                         len(palette), 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + table + bits + mask


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    out = Path(argv[1])
    folder = Path(argv[2]) if len(argv) == 3 else Path(__file__).resolve().parent
    pictures = {size: read_png(folder / f"vexlotester-{size}.png") for size in SIZES}
    images = [(size, bpp, dib(pictures[size], bpp)) for bpp in (4, 8, 32) for size in SIZES]
    images.append((16, 1, dib(pictures[16], 1)))

    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, blobs = b"", b""
    for size, bpp, blob in images:
        colours = 1 << bpp if bpp < 8 else 0
        entries += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bpp, len(blob), offset + len(blobs))
        blobs += blob
    out.parent.mkdir(parents=True, exist_ok=True)
    temporary = out.with_suffix(out.suffix + ".tmp")
    temporary.write_bytes(directory + entries + blobs)
    temporary.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
