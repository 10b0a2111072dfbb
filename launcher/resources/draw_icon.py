#!/usr/bin/env python3
"""Draws the launcher's emblem and writes it as a Windows icon file.

    draw_icon.py OUTPUT.ico                 # the emblem
    draw_icon.py OUTPUT.ico --from IMAGE    # the product's own image

The emblem is a white ring with a short tail (a plain letter Q) on a rounded
square that shades from deep blue at the top to teal at the bottom. Every size
is drawn from the same shapes, described as signed distance functions, so the
edges are antialiased at each size without supersampling.

The icon holds one entry per size in SIZES. Entries up to 128 pixels are
32-bit bitmaps with an alpha channel and an AND mask (readable by every
version of the shell); the 256-pixel entry is a PNG, as the shell expects for
that size. Only the Python standard library is used to draw.

With --from, every size comes from the product's image instead: an .ico
gives each size it holds as it is and the others scaled from its largest
entry; any other image PIL reads (a PNG of 256 pixels or more, best) is
scaled to each size. The image must be square and at least 16 pixels wide.
"""

import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 72, 96, 128, 256)
PNG_FROM = 256  # entries of this size and larger are stored as PNG

TOP_COLOUR = (0x1D, 0x3F, 0x8A)
BOTTOM_COLOUR = (0x1F, 0x9C, 0x8F)
MARK_COLOUR = (0xFF, 0xFF, 0xFF)


def rounded_square_distance(x, y, centre, half, radius):
    qx = abs(x - centre) - half + radius
    qy = abs(y - centre) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def coverage(distance, pixel):
    """Share of a pixel covered by the inside (distance < 0) of a shape."""
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def draw(size):
    """Returns size*size (r, g, b, a) tuples, top row first."""
    pixel = 1.0 / size
    # Thin strokes would vanish at the small sizes: keep them at least about
    # one and a half pixels wide.
    stroke = max(0.075, 0.75 * pixel)
    margin = 0.5 * pixel if size < 32 else 0.03
    pixels = []
    for row in range(size):
        y = (row + 0.5) * pixel
        shade = y
        base = tuple(round(t + (b - t) * shade) for t, b in zip(TOP_COLOUR, BOTTOM_COLOUR))
        for column in range(size):
            x = (column + 0.5) * pixel
            body = coverage(rounded_square_distance(x, y, 0.5, 0.5 - margin, 0.2), pixel)
            if body == 0.0:
                pixels.append((0, 0, 0, 0))
                continue
            ring = abs(math.hypot(x - 0.46, y - 0.46) - 0.25) - stroke
            tail = segment_distance(x, y, 0.55, 0.55, 0.80, 0.80) - stroke
            mark = coverage(min(ring, tail), pixel)
            colour = tuple(round(b + (m - b) * mark) for b, m in zip(base, MARK_COLOUR))
            pixels.append(colour + (round(255 * body),))
    return pixels


def bitmap_entry(size, pixels):
    """A 32-bit DIB with alpha, bottom-up, followed by its 1-bit AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour_rows = []
    mask_rows = []
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(range(size)):
        line = pixels[row * size:(row + 1) * size]
        colour_rows.append(b"".join(struct.pack("BBBB", b, g, r, a) for r, g, b, a in line))
        mask = bytearray(mask_stride)
        for column, (_, _, _, a) in enumerate(line):
            if a == 0:
                mask[column // 8] |= 0x80 >> (column % 8)
        mask_rows.append(bytes(mask))
    return header + b"".join(colour_rows) + b"".join(mask_rows)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_entry(size, pixels):
    raw = bytearray()
    for row in range(size):
        raw.append(0)  # filter type None
        for r, g, b, a in pixels[row * size:(row + 1) * size]:
            raw += bytes((r, g, b, a))
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))


# Larger images are refused rather than decoded.
MAX_SOURCE_SIDE = 4096


def source_pixels(path):
    """A function size -> size*size (r, g, b, a) tuples from the image at
    `path`; ValueError when it is none PIL reads, or not square."""
    from PIL import Image  # only for the product's own image

    Image.MAX_IMAGE_PIXELS = MAX_SOURCE_SIDE * MAX_SOURCE_SIDE
    try:
        picture = Image.open(path)
        frames = {}
        if picture.format == "ICO":
            for width, height in sorted(picture.info.get("sizes", ())):
                if width == height and width <= MAX_SOURCE_SIDE:
                    frames[width] = picture.ico.getimage((width, height)).convert("RGBA")
        else:
            frames[picture.size[0]] = picture.convert("RGBA")
            if picture.size[0] != picture.size[1]:
                width, height = picture.size
                raise ValueError(f"{width}x{height} is not square")
    except (OSError, SyntaxError, Image.DecompressionBombError) as error:
        raise ValueError(str(error))
    if not frames or max(frames) < min(SIZES):
        raise ValueError(f"no square image of at least {min(SIZES)} pixels")
    largest = frames[max(frames)]

    def pixels(size):
        frame = frames.get(size)
        if frame is None or frame.size != (size, size):
            frame = largest.resize((size, size), Image.LANCZOS)
        return list(frame.getdata())

    return pixels


def icon_file(sizes, pixels_of=draw):
    images = []
    for size in sizes:
        pixels = pixels_of(size)
        encode = png_entry if size >= PNG_FROM else bitmap_entry
        images.append((size, encode(size, pixels)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    data = b""
    for size, image in images:
        # A width or height of 0 in the directory stands for 256.
        side = size if size < 256 else 0
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + data


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--from"):
        sys.stderr.write("usage: draw_icon.py OUTPUT.ico [--from IMAGE]\n")
        return 2
    pixels_of = draw
    if len(argv) == 4:
        try:
            pixels_of = source_pixels(argv[3])
        except ValueError as error:
            sys.stderr.write(f"draw_icon.py: {argv[3]}: {error}\n")
            return 1
    data = icon_file(SIZES, pixels_of)
    with open(argv[1], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
