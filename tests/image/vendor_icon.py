#!/usr/bin/env python3
"""Writes the product image of the test launcher of another product: a
square PNG of 300 pixels, a red disc on a clear ground.

    vendor_icon.py OUTPUT.png
"""

import sys

from PIL import Image, ImageDraw

SIDE = 300
RED = (0xC0, 0x10, 0x20, 0xFF)


def main(argv):
    picture = Image.new("RGBA", (SIDE, SIDE), (0, 0, 0, 0))
    ImageDraw.Draw(picture).ellipse((30, 30, SIDE - 30, SIDE - 30), fill=RED)
    picture.save(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
