#!/usr/bin/env python3
"""Draws the installer's two pictures (the header icon and the introduction
picture) as PNG files, with nothing but the standard library.

    python3 make_pictures.py OUTDIR

writes OUTDIR/icon.png and OUTDIR/installer.png. The committed PNGs next to
pictures.qrc are the output of this script; rerun it after changing a shape.
"""
import math
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) tuples of 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type None
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(chunk(b"IEND", b""))


def rounded_rect(x, y, left, top, right, bottom, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx = (left + right) / 2
    cy = (top + bottom) / 2
    hx = (right - left) / 2 - radius
    hy = (bottom - top) / 2 - radius
    dx = abs(x - cx) - hx
    dy = abs(y - cy) - hy
    outside = math.hypot(max(dx, 0), max(dy, 0))
    inside = min(max(dx, dy), 0)
    return outside + inside - radius


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def ellipse(x, y, cx, cy, rx, ry):
    return (math.hypot((x - cx) / rx, (y - cy) / ry) - 1) * min(rx, ry)


def mix(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


def over(dst, src, alpha):
    """src over dst, premultiplication-free, both (r, g, b, a) in 0..1."""
    a = alpha * src[3]
    out_a = a + dst[3] * (1 - a)
    if out_a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    rgb = tuple((s * a + d * dst[3] * (1 - a)) / out_a for s, d in zip(src[:3], dst[:3]))
    return rgb + (out_a,)


def pod_layers(x, y, w, h):
    """The iPod drawn into a box of w x h; returns a list of (distance, colour)."""
    s = w  # everything scales with the body width
    body = rounded_rect(x, y, 0, 0, w, h, s * 0.14)
    screen_l, screen_t, screen_r, screen_b = s * 0.12, s * 0.10, s * 0.88, s * 0.10 + s * 0.62
    screen = rounded_rect(x, y, screen_l, screen_t, screen_r, screen_b, s * 0.04)
    wheel_cy = screen_b + (h - screen_b) / 2
    wheel = circle(x, y, s / 2, wheel_cy, s * 0.33)
    button = circle(x, y, s / 2, wheel_cy, s * 0.12)

    shade = y / h
    layers = [
        (body, mix((0.97, 0.97, 0.98, 1), (0.78, 0.80, 0.84, 1), shade)),
        (screen, mix((0.55, 0.75, 0.95, 1), (0.20, 0.40, 0.75, 1), (y - screen_t) / (screen_b - screen_t))),
    ]
    # A small penguin on the screen: body, white belly, eyes and beak.
    pcx = s / 2
    pcy = screen_t + (screen_b - screen_t) * 0.55
    pr = (screen_b - screen_t) * 0.30
    layers += [
        (ellipse(x, y, pcx, pcy, pr * 0.75, pr), (0.08, 0.08, 0.10, 1)),
        (ellipse(x, y, pcx, pcy + pr * 0.2, pr * 0.48, pr * 0.70), (0.98, 0.98, 0.96, 1)),
        (circle(x, y, pcx - pr * 0.22, pcy - pr * 0.55, pr * 0.11), (0.98, 0.98, 0.98, 1)),
        (circle(x, y, pcx + pr * 0.22, pcy - pr * 0.55, pr * 0.11), (0.98, 0.98, 0.98, 1)),
        (ellipse(x, y, pcx, pcy - pr * 0.30, pr * 0.18, pr * 0.09), (0.98, 0.70, 0.10, 1)),
        (ellipse(x, y, pcx - pr * 0.35, pcy + pr * 0.98, pr * 0.28, pr * 0.10), (0.98, 0.70, 0.10, 1)),
        (ellipse(x, y, pcx + pr * 0.35, pcy + pr * 0.98, pr * 0.28, pr * 0.10), (0.98, 0.70, 0.10, 1)),
        (wheel, mix((0.92, 0.92, 0.94, 1), (0.70, 0.72, 0.76, 1), (y - wheel_cy + s * 0.33) / (s * 0.66))),
        (button, mix((0.80, 0.82, 0.86, 1), (0.98, 0.98, 0.99, 1), (y - wheel_cy + s * 0.12) / (s * 0.24))),
    ]
    return layers


def render(width, height, background, pod_box):
    """background(x, y) -> colour or None; pod_box = (left, top, w, h)."""
    left, top, pw, ph = pod_box
    rows = []
    step = 1.0 / SUPERSAMPLE
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = px + (sx + 0.5) * step
                    y = py + (sy + 0.5) * step
                    colour = background(x, y) if background else (0.0, 0.0, 0.0, 0.0)
                    for dist, layer in pod_layers(x - left, y - top, pw, ph):
                        if dist < 0:
                            colour = over(colour, layer, 1.0)
                    # Premultiplied sums, so edges on transparency do not darken.
                    acc = [acc[0] + colour[0] * colour[3], acc[1] + colour[1] * colour[3],
                           acc[2] + colour[2] * colour[3], acc[3] + colour[3]]
            n = SUPERSAMPLE * SUPERSAMPLE
            if acc[3] > 0:
                rgb = tuple(int(round(v / acc[3] * 255)) for v in acc[:3])
                row.append(rgb + (int(round(acc[3] / n * 255)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)

    # Header icon: the iPod alone on transparency.
    write_png(os.path.join(outdir, "icon.png"), 48, 48, render(48, 48, None, (11, 2, 26, 44)))

    # Introduction picture: the iPod on a dusk-coloured band.
    width, height = 130, 330

    def band(x, y):
        return mix((0.16, 0.36, 0.52, 1), (0.05, 0.12, 0.22, 1), y / height)

    write_png(os.path.join(outdir, "installer.png"), width, height, render(width, height, band, (25, 60, 80, 140)))


if __name__ == "__main__":
    main()
