#!/usr/bin/python3
"""Decodes an image with Pillow and prints its size and RGBA pixels.

Output: one line "width height", then one line of hexadecimal RGBA bytes,
top row first. Exit status 2 when Pillow cannot open or decode the file.
"""
import sys

from PIL import Image


def main(path):
    try:
        with Image.open(path) as image:
            image.load()
            rgba = image.convert("RGBA")
    except Exception as error:  # any decoder failure is the answer
        print(f"pillow: {error}", file=sys.stderr)
        return 2
    print(rgba.width, rgba.height)
    print(rgba.tobytes().hex())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
