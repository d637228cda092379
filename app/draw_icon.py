#!/usr/bin/python3
"""Draws the program's icon, korvane.ico, next to this script.

    /usr/bin/python3 app/draw_icon.py

A dark rounded tile holding a grid of byte cells, some of them amber: the
bytes a signature leaves open. Every size is drawn from the same shapes with
4 x 4 supersampling, as 32-bit images with alpha, so no imaging library is
needed.
"""
import pathlib
import struct

SIZES = (16, 24, 32, 48)
SAMPLES = 4

TILE = (0x1F, 0x3A, 0x5F)
TILE_EDGE = (0x12, 0x24, 0x3C)
BYTE = (0xE8, 0xF0, 0xF8)
WILDCARD = (0xF5, 0xA6, 0x23)

# Row by row: 0 a fixed byte, 1 a wildcard.
CELLS = ((0, 0, 1), (1, 1, 0), (0, 0, 0))
GRID_START, CELL, GAP = 0.19, 0.18, 0.07


def inside_rounded(x, y, low, high, radius):
    cx = min(max(x, low + radius), high - radius)
    cy = min(max(y, low + radius), high - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """The colour at a point of the unit square, or None outside the tile."""
    if not inside_rounded(x, y, 0.03, 0.97, 0.2):
        return None
    if not inside_rounded(x, y, 0.07, 0.93, 0.16):
        return TILE_EDGE
    for row, kinds in enumerate(CELLS):
        for column, kind in enumerate(kinds):
            left = GRID_START + column * (CELL + GAP)
            top = GRID_START + row * (CELL + GAP)
            if left <= x < left + CELL and top <= y < top + CELL:
                return WILDCARD if kind else BYTE
    return TILE


def pixel(size, px, py):
    """Averages the samples of one pixel into premultiplied-free BGRA."""
    totals = [0, 0, 0]
    covered = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
            if colour:
                covered += 1
                for channel in range(3):
                    totals[channel] += colour[channel]
    if not covered:
        return bytes(4)
    red, green, blue = (round(total / covered) for total in totals)
    return bytes((blue, green, red, round(255 * covered / SAMPLES ** 2)))


def icon_image(size):
    """One image of an icon file: a BITMAPINFOHEADER, bottom-up BGRA rows, an empty AND mask."""
    rows = [b"".join(pixel(size, px, py) for px in range(size)) for py in range(size)]
    colour = b"".join(reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def icon_file(sizes):
    images = [icon_image(size) for size in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


if __name__ == "__main__":
    target = pathlib.Path(__file__).resolve().parent / "korvane.ico"
    target.write_bytes(icon_file(SIZES))
    print(f"wrote {target}")
