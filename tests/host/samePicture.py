"""Whether a copy that an example host saved shows the picture of its
source, and whether the colour the host named as the top-left pixel is the
source's. Pillow decodes both files.

    samePicture.py SOURCE COPY HOST_LINE
"""
import re
import sys

from PIL import Image


def main(source_path, copy_path, line):
    source = Image.open(source_path).convert("RGB")
    copy = Image.open(copy_path).convert("RGB")
    if source.size != copy.size:
        sys.exit(f"{copy_path}: {copy.size}, the source is {source.size}")
    if list(source.getdata()) != list(copy.getdata()):
        sys.exit(f"{copy_path}: other pixels than {source_path}")
    named = re.search(r"top-left pixel #([0-9A-F]{6})", line)
    want = "%02X%02X%02X" % source.getpixel((0, 0))
    if named is None or named.group(1) != want:
        sys.exit(f"the host named {line!r}; Pillow sees #{want}")


if __name__ == "__main__":
    main(*sys.argv[1:])
