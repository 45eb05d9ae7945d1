#!/usr/bin/env python3
"""Reads a picture with Pillow and prints what the writer tests compare.

read_picture.py FILE [WIDTH HEIGHT [BITS]]   (the size and bit count pick one image of an icon)

Line 1: width height mode transparency (-1 without)
Line 2: palette indices as hex for a palette picture, else "-"
Line 3: the pixels as red, green, blue, alpha bytes in hex, top row first
"""
import sys

from PIL import Image

image = Image.open(sys.argv[1])
if len(sys.argv) > 3:
    size = (int(sys.argv[2]), int(sys.argv[3]))
    bits = int(sys.argv[4]) if len(sys.argv) > 4 else False
    image = image.ico.getimage(size, bits)
transparency = image.info.get("transparency")
print(image.width, image.height, image.mode, -1 if transparency is None else transparency)
print(image.tobytes().hex() if image.mode == "P" else "-")
print(image.convert("RGBA").tobytes().hex())
