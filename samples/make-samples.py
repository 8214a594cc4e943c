#!/usr/bin/python3
"""Writes the bundled sample files byte by byte, independently of the module.

Every bitmap sample shows the same small scene (sky, sun at the top right,
a house on green ground) in 16 colours, so that a conversion of any of them
can be told right or wrong at a glance, and upside-down at once.
Run from anywhere: python3 samples/make-samples.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The scene's 16 colours, as (red, green, blue).
PALETTE = [
    (0x20, 0x40, 0xA0), (0x30, 0x60, 0xC0), (0x50, 0x80, 0xD8), (0x80, 0xB0, 0xF0),  # sky
    (0xFF, 0xD8, 0x20),                                                               # sun
    (0x20, 0x90, 0x30), (0x38, 0xB0, 0x40),                                           # ground
    (0xC0, 0x30, 0x28), (0x50, 0x28, 0x20),                                           # wall, roof
    (0xF8, 0xF0, 0xC8), (0x10, 0x10, 0x10),                                           # window, door
    (0xFF, 0xFF, 0xFF), (0x80, 0x80, 0x80), (0xF0, 0x80, 0x20), (0x90, 0x20, 0x90),
    (0x00, 0x00, 0x00),
]


def scene(width, height):
    """Palette indices, top row first."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            fx, fy = (x + 0.5) / width, (y + 0.5) / height
            ground = fy > 0.70
            if ground:
                c = 5 if (x // 3 + y // 3) % 2 else 6
            else:
                c = min(3, int(fy / 0.70 * 4))
            dx, dy = (fx - 0.78) * width, (fy - 0.24) * height
            if dx * dx + dy * dy <= (0.16 * height) ** 2:
                c = 4
            # House: wall, roof, window, door.
            left, right = 0.12, 0.48
            if left <= fx < right and 0.45 <= fy < 0.80:
                c = 7
                if 0.18 <= fx < 0.28 and 0.52 <= fy < 0.64:
                    c = 9
                if 0.34 <= fx < 0.42 and 0.60 <= fy < 0.80:
                    c = 10
            mid = (left + right) / 2
            if 0.25 <= fy < 0.45 and abs(fx - mid) <= (fy - 0.25) / 0.20 * (right - left) / 2 + 0.02:
                c = 8
            row.append(c)
        rows.append(row)
    return rows


def rgb_of(rows):
    return [[PALETTE[c] for c in row] for row in rows]


def two_colour(rows):
    """1-bit version: sky and sun light, the rest dark."""
    return [[1 if c in (2, 3, 4, 9) else 0 for c in row] for row in rows]


# ---- Pixel rows -------------------------------------------------------------------

def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def pack_indices(row, bpp):
    bits = 0
    nbits = 0
    out = bytearray()
    for c in row:
        bits = bits << bpp | c
        nbits += bpp
        if nbits == 8:
            out.append(bits)
            bits = nbits = 0
    if nbits:
        out.append(bits << (8 - nbits))
    return bytes(out)


def pack_row(row, bpp):
    if bpp <= 8:
        return pad4(pack_indices(row, bpp))
    out = bytearray()
    for r, g, b in row:
        if bpp == 16:
            out += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
        elif bpp == 565:
            out += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))
        elif bpp == 24:
            out += bytes((b, g, r))
        else:
            out += bytes((b, g, r, 0))
    return pad4(bytes(out))


def pixel_data(rows, bpp, top_down=False):
    order = rows if top_down else list(reversed(rows))
    return b"".join(pack_row(row, bpp) for row in order)


def palette_bytes(colours, entry_size=4, count=None):
    count = len(colours) if count is None else count
    out = bytearray()
    for i in range(count):
        r, g, b = colours[i] if i < len(colours) else (0, 0, 0)
        out += bytes((b, g, r)) + (b"\0" if entry_size == 4 else b"")
    return bytes(out)


# ---- Run-length coding -----------------------------------------------------------

def rle8_row(row):
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 255 and row[i + run] == row[i]:
            run += 1
        if run >= 2:
            out += bytes((run, row[i]))
            i += run
            continue
        # Literal stretch until the next pair of equal pixels.
        j = i
        while j < len(row) and j - i < 255 and not (j + 1 < len(row) and row[j] == row[j + 1]):
            j += 1
        literal = row[i:j]
        if len(literal) >= 3:
            out += bytes((0, len(literal))) + bytes(literal) + (b"\0" if len(literal) % 2 else b"")
        else:
            for c in literal:
                out += bytes((1, c))
        i = j
    return bytes(out) + b"\0\0"


def rle4_row(row):
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 255 and row[i + run] == row[i]:
            run += 1
        if run >= 2:
            out += bytes((run, row[i] << 4 | row[i]))
            i += run
            continue
        j = i
        while j < len(row) and j - i < 255 and not (j + 1 < len(row) and row[j] == row[j + 1]):
            j += 1
        literal = row[i:j]
        if len(literal) >= 3:
            packed = pack_indices(literal, 4)
            out += bytes((0, len(literal))) + packed + (b"\0" if len(packed) % 2 else b"")
        else:
            for c in literal:
                out += bytes((1, c << 4))
        i = j
    return bytes(out) + b"\0\0"


def rle_data(rows, encode):
    data = b"".join(encode(row) for row in reversed(rows))
    return data[:-2] + b"\0\1"  # the last end of line becomes end of bitmap


# ---- Files -------------------------------------------------------------------------

PPM_72DPI = 2835  # 72 dots per inch


def info_header(width, height, bpp, compression=0, image_size=0, colours_used=0, size=40):
    head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bpp, compression, image_size,
                       PPM_72DPI, PPM_72DPI, colours_used, 0)
    return head + b"\0" * (size - 40)


def core_header(width, height, bpp):
    return struct.pack("<IHHHH", 12, width, height, 1, bpp)


def bmp_file(header, palette, pixels, masks=b""):
    offset = 14 + len(header) + len(masks) + len(palette)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + header + masks + \
        palette + pixels


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def make_bitmaps():
    w, h = 37, 23  # an odd width, so that every depth pads its rows
    idx = scene(w, h)
    rgb = rgb_of(idx)
    mono = two_colour(idx)
    mono_palette = [(0x10, 0x20, 0x50), (0xF0, 0xE8, 0xC0)]

    def size(bpp):
        return len(pixel_data(mono if bpp == 1 else idx if bpp <= 8 else rgb, bpp))

    write("bmp-1bit.bmp", bmp_file(info_header(w, h, 1, image_size=size(1)),
                                   palette_bytes(mono_palette), pixel_data(mono, 1)))
    write("bmp-4bit.bmp", bmp_file(info_header(w, h, 4, image_size=size(4)),
                                   palette_bytes(PALETTE), pixel_data(idx, 4)))
    # Colours used 16: a 16-entry palette in front of 8-bit pixels.
    write("bmp-8bit.bmp", bmp_file(info_header(w, h, 8, image_size=size(8), colours_used=16),
                                   palette_bytes(PALETTE), pixel_data(idx, 8)))
    write("bmp-16bit.bmp", bmp_file(info_header(w, h, 16, image_size=size(16)), b"",
                                    pixel_data(rgb, 16)))
    write("bmp-16bit-565.bmp", bmp_file(info_header(w, h, 16, compression=3, image_size=size(16)),
                                        b"", pixel_data(rgb, 565),
                                        masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)))
    write("bmp-24bit.bmp", bmp_file(info_header(w, h, 24, image_size=size(24)), b"",
                                    pixel_data(rgb, 24)))
    write("bmp-32bit.bmp", bmp_file(info_header(w, h, 32, image_size=size(32)), b"",
                                    pixel_data(rgb, 32)))
    write("bmp-24bit-topdown.bmp", bmp_file(info_header(w, -h, 24, image_size=size(24)), b"",
                                            pixel_data(rgb, 24, top_down=True)))
    rle8 = rle_data(idx, rle8_row)
    write("bmp-rle8.bmp", bmp_file(info_header(w, h, 8, compression=1, image_size=len(rle8)),
                                   palette_bytes(PALETTE, count=256), rle8))
    rle4 = rle_data(idx, rle4_row)
    write("bmp-rle4.bmp", bmp_file(info_header(w, h, 4, compression=2, image_size=len(rle4)),
                                   palette_bytes(PALETTE), rle4))
    # A 124-byte Windows header, read as a header of another size.
    write("bmp-v5header-24bit.bmp", bmp_file(info_header(w, h, 24, image_size=size(24), size=124),
                                             b"", pixel_data(rgb, 24)))

    # OS/2 1.x: 12-byte core header, 3-byte palette entries.
    write("os2-4bit.bmp", bmp_file(core_header(w, h, 4), palette_bytes(PALETTE, 3),
                                   pixel_data(idx, 4)))
    write("os2-8bit.bmp", bmp_file(core_header(w, h, 8), palette_bytes(PALETTE, 3, 256),
                                   pixel_data(idx, 8)))
    write("os2-24bit.bmp", bmp_file(core_header(w, h, 24), b"", pixel_data(rgb, 24)))
    # OS/2 2.x: 64-byte header; its palette always has 2^bpp entries.
    write("os2v2-8bit.bmp", bmp_file(info_header(w, h, 8, image_size=size(8), size=64),
                                     palette_bytes(PALETTE, 4, 256), pixel_data(idx, 8)))
    write("os2v2-24bit.bmp", bmp_file(info_header(w, h, 24, image_size=size(24), size=64), b"",
                                      pixel_data(rgb, 24)))

    # A bitmap array of two elements; readers take the first.
    first = bmp_file(info_header(w, h, 8, image_size=size(8)), palette_bytes(PALETTE, 4, 256),
                     pixel_data(idx, 8))
    second = bmp_file(core_header(w, h, 24), b"", pixel_data(rgb, 24))
    # Pixel data offsets count from the start of the array file.
    first_offset = struct.unpack_from("<I", first, 10)[0] + 14
    first = first[:10] + struct.pack("<I", first_offset) + first[14:]
    second_at = 14 + len(first) + 14
    second_offset = struct.unpack_from("<I", second, 10)[0] + second_at
    second = second[:10] + struct.pack("<I", second_offset) + second[14:]
    array = struct.pack("<2sIIHH", b"BA", 14, second_at, w, h) + first + \
        struct.pack("<2sIIHH", b"BA", 14, 0, w, h) + second
    write("array-8bit.bmp", array)

    # Headerless: the 8-bit rows alone, bottom row first, and their palette.
    write("raw-8bit-37x23.raw", pixel_data(idx, 8))
    write("raw-8bit.pal", palette_bytes(PALETTE))
    write("raw-16bit-565-37x23.raw", pixel_data(rgb, 565))

    write("scene.png", png_file(w, h, rgb))


# ---- Icons and cursors ----------------------------------------------------------------

def badge(size):
    """An icon picture: palette indices and a shown/hidden flag per pixel, top row first."""
    rows, shown = [], []
    for y in range(size):
        row, show = [], []
        for x in range(size):
            dx, dy = x + 0.5 - size / 2, y + 0.5 - size / 2
            r2 = (dx * dx + dy * dy) / (size / 2) ** 2
            inside = r2 <= 1.0
            c = 15
            if inside:
                c = 13 if r2 > 0.55 else 4
                # A dark "Z" across the middle: top bar, diagonal, bottom bar.
                fx, fy = (x + 0.5) / size, (y + 0.5) / size
                if 0.30 <= fx <= 0.70 and (0.30 <= fy < 0.38 or 0.62 < fy <= 0.70 or
                                           abs((1 - fx) - fy) < 0.06 and 0.30 <= fy <= 0.70):
                    c = 10
            if y < size // 4 and x < size // 4:
                c = 14  # a mark at the top left, so that flips show
            row.append(c)
            show.append(inside or (y < size // 4 and x < size // 4))
        rows.append(row)
        shown.append(show)
    return rows, shown


def icon_image(rows, shown, bpp, alpha=False):
    size = len(rows)
    if bpp <= 8:
        palette = palette_bytes(PALETTE, 4, 1 << bpp)
        colour = pixel_data(rows, bpp)
    else:
        palette = b""
        pix = []
        for row, show in zip(rows, shown):
            line = []
            for c, s in zip(row, show):
                r, g, b = PALETTE[c]
                line.append((r, g, b, 255 if s else 0))
            pix.append(line)
        out = bytearray()
        for line in reversed(pix):
            for r, g, b, a in line:
                out += bytes((b, g, r, a if alpha else 0)) if bpp == 32 else bytes((b, g, r))
            out += b"\0" * (-len(out) % 4)
        colour = bytes(out)
    # AND mask: 1 is transparent.
    mask = b"".join(pad4(pack_indices([0 if s else 1 for s in show], 1))
                    for show in reversed(shown))
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bpp, 0, len(colour) + len(mask),
                         0, 0, 0, 0)
    return header + palette + colour + mask


def icon_file(kind, images):
    """images: (size, bpp, block, hot spot) tuples."""
    out = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    blocks = b""
    for size, bpp, block, hot in images:
        colours = (1 << bpp) & 0xFF if bpp <= 8 else 0
        a, b = hot if kind == 2 else (1, bpp)
        out += struct.pack("<BBBBHHII", size & 0xFF, size & 0xFF, colours, 0, a, b, len(block),
                           offset + len(blocks))
        blocks += block
    return out + blocks


def make_icons():
    images = []
    for size, bpp in ((16, 4), (32, 8), (48, 32)):
        rows, shown = badge(size)
        images.append((size, bpp, icon_image(rows, shown, bpp, alpha=True), (0, 0)))
    write("icon-3pages.ico", icon_file(1, images))
    rows, shown = badge(32)
    write("icon-24bit.ico", icon_file(1, [(32, 24, icon_image(rows, shown, 24), (0, 0))]))

    # A cursor: a white arrow outlined in black, hot spot at its tip.
    size = 32
    def in_arrow(x, y):
        head = 0 <= y < 20 and 0 <= x <= y * 0.6
        stem = 14 <= y < 27 and 3 + (y - 14) // 2 <= x <= 6 + (y - 14) // 2
        return head or stem
    rows, shown = [], []
    for y in range(size):
        row, show = [], []
        for x in range(size):
            inside = in_arrow(x, y)
            edge = inside and not all(in_arrow(x + dx, y + dy)
                                      for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            row.append(10 if edge else 11)
            show.append(inside)
        rows.append(row)
        shown.append(show)
    write("cursor-arrow.cur", icon_file(2, [(size, 4, icon_image(rows, shown, 4), (0, 0))]))

    # The picture for the walk-through: the badge with a real alpha channel.
    rows, shown = badge(48)
    write("picture.png", png_file(48, 48, [[PALETTE[c] + (255 if s else 0,)
                                            for c, s in zip(row, show)]
                                           for row, show in zip(rows, shown)]))


# ---- PNG -----------------------------------------------------------------------------

def png_file(width, height, rows):
    """8 bits a channel; rows top first of (r, g, b) or (r, g, b, a) pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + b"".join(bytes(px) for px in row) for row in rows)
    return b"\x89PNG\r\n\x1a\n" + \
        chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if len(rows[0][0]) == 4 else 2,
                                   0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    make_bitmaps()
    make_icons()
