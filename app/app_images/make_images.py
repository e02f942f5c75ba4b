#!/usr/bin/env python3
"""Draws the window's images (plain shapes in the product colours) as PNG.

Run once after changing a picture; the PNGs are kept in the repository.
"""
import os
import struct
import zlib


def png(path, w, h, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, w, h)) for x in range(w)) for y in range(h))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def solid(rgba):
    return lambda x, y, w, h: rgba


def vgrad(top, bottom):
    def f(x, y, w, h):
        t = y / max(1, h - 1)
        return tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
    return f


def button(rgba):
    def f(x, y, w, h):
        r = 6
        cx = min(max(x, r), w - 1 - r)
        cy = min(max(y, r), h - 1 - r)
        inside = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        return rgba if inside else (0, 0, 0, 0)
    return f


def plus_minus(plus):
    def f(x, y, w, h):
        c = w // 2
        on = abs(y - c) <= 1 and 5 <= x < w - 5 or plus and abs(x - c) <= 1 and 5 <= y < h - 5
        ring = abs(((x - c) ** 2 + (y - c) ** 2) ** 0.5 - (c - 1)) < 1.2
        return (0x32, 0xa0, 0xe8, 255) if on or ring else (0, 0, 0, 0)
    return f


def cross(x, y, w, h):
    return (255, 255, 255, 255) if abs(x - y) <= 0 or abs(x - (w - 1 - y)) <= 0 else (0, 0, 0, 0)


def logo(x, y, w, h):
    c = (w - 1) / 2
    d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
    if d > c:
        return (0, 0, 0, 0)
    if abs(x - c) < 12 and abs(y - c + 4) < 8:
        return (255, 255, 255, 255)
    return (0x32, 0xa0, 0xe8, 255)


IMAGES = {
    "bg.png": (300, 460, vgrad((0xf7, 0xf9, 0xfb, 255), (0xe4, 0xea, 0xf0, 255))),
    "head.png": (298, 51, vgrad((0x2d, 0x8c, 0xdc, 255), (0x1f, 0x6f, 0xb8, 255))),
    "line.png": (2, 17, solid((0x5c, 0xa8, 0xe8, 255))),
    "minimize.png": (10, 3, solid((255, 255, 255, 255))),
    "minimize_bg.png": (2, 24, solid((0x4a, 0x9c, 0xe4, 255))),
    "close.png": (9, 10, cross),
    "close_bg.png": (2, 24, solid((0xe8, 0x4a, 0x4a, 255))),
    "add.png": (24, 24, plus_minus(True)),
    "delete.png": (24, 24, plus_minus(False)),
    "logo.png": (60, 60, logo),
    "text_bg.png": (239, 43, button((255, 255, 255, 255))),
    "link_normal.png": (239, 54, button((0x32, 0xa0, 0xe8, 255))),
    "link_pressed.png": (239, 54, button((0x1f, 0x78, 0xc0, 255))),
    "tearing_normal.png": (239, 54, button((0xfb, 0x48, 0x48, 255))),
    "tearing_pressed.png": (239, 54, button((0xc8, 0x30, 0x30, 255))),
}

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, (w, h, pixel) in IMAGES.items():
        png(os.path.join(here, name), w, h, pixel)
