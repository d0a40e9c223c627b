#!/usr/bin/env python3
"""Draws the runner's two icons (application and unread badge) as .ico files.

Run from this folder after changing a picture; the .ico files are kept in the
repository so that a build needs no image tools. Small images are stored as
32-bit DIBs, 128 and 256 pixels as PNG (both forms are valid in icon groups).
"""
import struct
import zlib

SAMPLES = 4  # supersampling per axis for smooth edges


def render(size, shade):
    """RGBA rows, top to bottom; shade(x, y) gives (r, g, b, a) in unit space."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = shade(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a > 0:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def rounded_square(x, y, inset, radius):
    lo, hi = inset, 1 - inset
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_segment(x, y, x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= (width / 2) ** 2


def application(x, y):
    if not rounded_square(x, y, 0.04, 0.2):
        return (0, 0, 0, 0)
    blue = (47, 111, 222, 1)
    white = (255, 255, 255, 1)
    left, right, top, bottom, w = 0.2, 0.8, 0.3, 0.72, 0.06
    inside = left <= x <= right and top <= y <= bottom
    edge = inside and (x - left < w or right - x < w or y - top < w or bottom - y < w)
    flap = inside and (near_segment(x, y, left, top, 0.5, 0.53, w) or near_segment(x, y, right, top, 0.5, 0.53, w))
    return white if edge or flap else blue


def badge(x, y):
    d = (x - 0.5) ** 2 + (y - 0.5) ** 2
    if d <= 0.36 ** 2:
        return (217, 48, 37, 1)
    if d <= 0.46 ** 2:
        return (255, 255, 255, 1)
    return (0, 0, 0, 0)


def dib(size, rows):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png(size, rows):
    raw = b''.join(b'\x00' + b''.join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def write_icon(path, shade, sizes):
    images = []
    for size in sizes:
        rows = render(size, shade)
        images.append((size, png(size, rows) if size >= 128 else dib(size, rows)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, data in images)
    with open(path, 'wb') as f:
        f.write(out)


write_icon('app.ico', application, [16, 24, 32, 48, 64, 128, 256])
write_icon('unread_badge.ico', badge, [16, 20, 24, 32, 40, 48, 64])
