#!/usr/bin/env python3
"""Draws the application icon: the scalable SVG and the PNG sizes that packaging installs and the
build embeds. Run by hand after changing the drawing; the outputs are checked in.

    tools/make_icons.py            # writes packaging/icons/ and ui/app-icon.svg

Only the standard library is used, so the drawing is done here with 4x4 supersampling over simple
signed shapes (rounded square, strokes, discs) in a 64-unit square, the same shapes as the SVG.
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [16, 24, 32, 48, 64, 128, 256]

BACKGROUND = (10, 15, 28)   # the windows' own background colour
EDGE = (30, 41, 59)
STEM = (52, 211, 153)
NODE = (167, 243, 208)
NODE_ACCENT = (56, 189, 248)

# Branch: a quadratic curve leaving the stem at (24, 42) and ending at the accent node.
BRANCH = ((24.0, 44.0), (42.0, 42.0), (42.0, 24.0))


def bezier_points(p0, p1, p2, n=24):
    pts = []
    for i in range(n + 1):
        t = i / n
        a, b, c = (1 - t) ** 2, 2 * (1 - t) * t, t * t
        pts.append((a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1]))
    return pts


BRANCH_PTS = bezier_points(*BRANCH)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return math.hypot(x - cx, y - cy) <= r


def sample(x, y):
    """Colour (r, g, b, a) of one point of the 64-unit drawing."""
    if not in_round_rect(x, y, 2, 2, 62, 62, 14):
        return (0, 0, 0, 0)
    colour = BACKGROUND
    if not in_round_rect(x, y, 3.5, 3.5, 60.5, 60.5, 12.5):
        colour = EDGE
    # Stem.
    if seg_dist(x, y, 24, 16, 24, 50) <= 2.75:
        colour = STEM
    # Branch.
    if x > 22 and y < 46:
        for (ax, ay), (bx, by) in zip(BRANCH_PTS, BRANCH_PTS[1:]):
            if seg_dist(x, y, ax, ay, bx, by) <= 2.75:
                colour = STEM
                break
    # Commits.
    for cx, cy, fill in ((24, 16, NODE), (24, 50, NODE), (42, 22, NODE_ACCENT)):
        d = math.hypot(x - cx, y - cy)
        if d <= 6.5:
            colour = fill if d <= 4.5 or d > 6.5 else BACKGROUND
    return colour + (255,)


def render(size, ss=4):
    rows = []
    scale = 64.0 / size
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample((px + (sx + 0.5) / ss) * scale, (py + (sy + 0.5) / ss) * scale)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if acc[3]:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                              round(alpha)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png_bytes(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def hexc(c):
    return "#%02x%02x%02x" % c


SVG = f"""<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="2" y="2" width="60" height="60" rx="14" fill="{hexc(EDGE)}"/>
  <rect x="3.5" y="3.5" width="57" height="57" rx="12.5" fill="{hexc(BACKGROUND)}"/>
  <g fill="none" stroke="{hexc(STEM)}" stroke-width="5.5" stroke-linecap="round">
    <path d="M24 16V50"/>
    <path d="M{BRANCH[0][0]:g} {BRANCH[0][1]:g}Q{BRANCH[1][0]:g} {BRANCH[1][1]:g} {BRANCH[2][0]:g} {BRANCH[2][1]:g}"/>
  </g>
  <g stroke="{hexc(BACKGROUND)}" stroke-width="2">
    <circle cx="24" cy="16" r="5.5" fill="{hexc(NODE)}"/>
    <circle cx="24" cy="50" r="5.5" fill="{hexc(NODE)}"/>
    <circle cx="42" cy="22" r="5.5" fill="{hexc(NODE_ACCENT)}"/>
  </g>
</svg>
"""


def main():
    icons = os.path.join(ROOT, "packaging", "icons")
    os.makedirs(icons, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(icons, f"{size}x{size}.png"), "wb") as f:
            f.write(png_bytes(size, render(size)))
    for path in (os.path.join(icons, "com.larchbow.v2.svg"), os.path.join(ROOT, "ui", "app-icon.svg")):
        with open(path, "w", encoding="utf-8") as f:
            f.write(SVG)


if __name__ == "__main__":
    main()
