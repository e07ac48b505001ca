#!/usr/bin/env python3
"""Draws the small bitmaps and icons of the skinned controls and writes them beside this script.

The pictures are plain geometry (arrows, a thumb with grip lines, radio circles) computed here, so
the committed .bmp and .ico files can be made again byte for byte: python3 make_bitmaps.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Colour key of the radio images: red 1, green 28, blue 84 (colour value 0x541C01).
KEY = (1, 28, 84)

FACE = (0x2C, 0x3E, 0x5C)
FACE_PRESSED = (0x1C, 0x2A, 0x40)
LIGHT = (0x8C, 0xA8, 0xD0)
SHADOW = (0x10, 0x18, 0x28)
ARROW = (0xFF, 0xDE, 0x00)
TRACK_DARK = (0x18, 0x22, 0x34)
TRACK_MID = (0x24, 0x32, 0x4C)


def write_bmp(name, pixels):
    """pixels: rows top to bottom of (r, g, b); writes a 24-bit bottom-up BMP."""
    h = len(pixels)
    w = len(pixels[0])
    stride = (w * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        body += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header + info + body)


def button(w, h, pressed):
    face = FACE_PRESSED if pressed else FACE
    top, bottom = (SHADOW, LIGHT) if pressed else (LIGHT, SHADOW)
    px = [[face] * w for _ in range(h)]
    for x in range(w):
        px[0][x] = top
        px[h - 1][x] = bottom
    for y in range(h):
        px[y][0] = top
        px[y][w - 1] = bottom
    return px


def arrow(up, pressed):
    px = button(16, 16, pressed)
    shift = 1 if pressed else 0
    # A filled triangle 7 wide at its base, 4 high, centred.
    for i in range(4):
        y = (5 + i if up else 10 - i) + shift
        for x in range(7 - i - 3, 8 + i - 3 + 1):
            px[y][x + 4 + shift - 1] = ARROW
    return px


def track():
    # Only the first row is used by the bar; the rest shows the same pattern for a person looking.
    row = [TRACK_DARK] + [TRACK_MID] * 14 + [TRACK_DARK]
    row[7] = row[8] = TRACK_DARK
    return [list(row) for _ in range(27)]


def thumb():
    px = button(16, 18, False)
    for y in (6, 9, 12):
        for x in range(4, 12):
            px[y][x] = LIGHT
            px[y + 1][x] = SHADOW
    return px


def radio(selected):
    w, h = 17, 16
    px = [[KEY] * w for _ in range(h)]
    cx, cy = 8.0, 7.5
    for y in range(h):
        for x in range(w):
            d = math.hypot(x - cx, y - cy)
            if d <= 7.0:
                px[y][x] = LIGHT if d > 5.5 else (0x0C, 0x12, 0x1E)
            if selected and d <= 3.2:
                px[y][x] = ARROW
    return px


def write_icon(name, draw):
    """An icon file with 32 x 32 and 16 x 16 images, 32 bits per pixel with alpha."""
    images = []
    for size in (32, 16):
        rows = [[draw(x / size, y / size) for x in range(size)] for y in range(size)]
        xor = bytearray()
        for row in reversed(rows):
            for r, g, b, a in row:
                xor += bytes((b, g, r, a))
        mask_stride = ((size + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, (_, _, _, a) in enumerate(row):
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((size, info + xor + mask))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)


def launcher_icon(u, v):
    # A round badge with a downward arrow: the launcher that downloads the game.
    d = math.hypot(u - 0.5, v - 0.5)
    if d > 0.47:
        return (0, 0, 0, 0)
    if d > 0.40:
        return LIGHT + (255,)
    in_shaft = abs(u - 0.5) < 0.08 and 0.2 < v < 0.55
    in_head = v >= 0.5 and v < 0.78 and abs(u - 0.5) < (0.78 - v) * 0.9
    return (ARROW if in_shaft or in_head else FACE) + (255,)


def info_icon(u, v):
    d = math.hypot(u - 0.5, v - 0.5)
    if d > 0.47:
        return (0, 0, 0, 0)
    dot = math.hypot(u - 0.5, v - 0.28) < 0.07
    bar = abs(u - 0.5) < 0.06 and 0.42 < v < 0.78
    return ((255, 255, 255) if dot or bar else FACE) + (255,)


def main():
    write_bmp("radio_normal.bmp", radio(False))      # 259
    write_bmp("radio_selected.bmp", radio(True))     # 260
    write_bmp("scroll_track.bmp", track())           # 277
    write_bmp("scroll_thumb.bmp", thumb())           # 283
    write_bmp("scroll_up.bmp", arrow(True, False))   # 284
    write_bmp("scroll_down.bmp", arrow(False, False))  # 286
    write_bmp("scroll_down_pressed.bmp", arrow(False, True))  # 291
    write_bmp("scroll_up_pressed.bmp", arrow(True, True))     # 292
    write_icon("launcher.ico", launcher_icon)         # 5
    write_icon("info.ico", info_icon)                 # 128


if __name__ == "__main__":
    main()
