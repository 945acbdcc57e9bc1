#!/usr/bin/env python3
"""Plots checked as a person would see them: each picture rendered to
pixels (the PNG as written, the SVG through rsvg-convert, the PDF through
pdftoppm), then the curve's pixels looked for where the printed
coefficients put p(x), the points' where the data are, and the ticks
checked to be round numbers that cover the data. The panels' places and
ranges come from the JSON report's "plot" object.

  plot_check.py PROGRAM
"""
from fractions import Fraction
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CURVE = (31, 94, 191)      # the curve's colour, 0.12 0.37 0.75
POINT = (38, 38, 38)       # a point of non-zero weight
DROPPED = (217, 64, 38)    # a point of weight 0


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width = 8, b"", 0
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            px = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = width * px
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - px] if i >= px else 0
            b = prev[i]
            c = prev[i - px] if i >= px else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, px)])
        prev = line
    return width, height, rows


def near(rows, x, y, colour, reach, tol=40):
    """Whether a pixel of about `colour` is within `reach` of (x, y)."""
    h, w = len(rows), len(rows[0])
    for yy in range(int(y) - reach, int(y) + reach + 1):
        for xx in range(int(x) - reach, int(x) + reach + 1):
            if 0 <= yy < h and 0 <= xx < w and all(abs(a - b) <= tol for a, b in zip(rows[yy][xx], colour)):
                return True
    return False


def is_round(v, step):
    """v a whole multiple of a step of 1, 2 or 5 times a power of ten."""
    e = math.floor(math.log10(step))
    lead = round(step / 10 ** e, 9)
    k = v / step
    return lead in (1, 2, 5, 10) and abs(k - round(k)) < 1e-6


def check_ticks(name, panel, lo, hi, failures):
    for axis, (a, b) in (("x", (lo, hi)), ("y", (panel["y_min"], panel["y_max"]))):
        ticks = panel[axis + "_ticks"]
        if len(ticks) < 2:
            failures.append("%s: %s has %d ticks" % (name, axis, len(ticks)))
            continue
        step = ticks[1] - ticks[0]
        if any(not is_round(t, step) for t in ticks) or sorted(set(ticks)) != ticks:
            failures.append("%s: %s ticks not round: %s" % (name, axis, ticks))
        if ticks[0] < panel[axis + "_min"] or ticks[-1] > panel[axis + "_max"]:
            failures.append("%s: %s ticks outside the panel: %s" % (name, axis, ticks))
        if axis == "x" and (ticks[0] - step > a or ticks[-1] + step < b):
            failures.append("%s: x ticks %s do not cover the data %g .. %g" % (name, ticks, a, b))


def px(p, x):
    return p["left"] + (x - p["x_min"]) / (p["x_max"] - p["x_min"]) * (p["right"] - p["left"])


def py(p, y):
    return p["bottom"] - (y - p["y_min"]) / (p["y_max"] - p["y_min"]) * (p["bottom"] - p["top"])


CASES = {
    # name: (data lines, K, weights column or None)
    "cubic": (["%.3f %.4f" % (x / 10, 1 - 2 * x / 10 + 0.5 * (x / 10) ** 3 + ((x * 7) % 5 - 2) * 0.05)
               for x in range(-20, 21)], 3, None),
    "level": (["%d %g" % (x, 3 + (x % 3) * 0.1) for x in range(10)], 0, None),
    "negative": (["%g %g" % (-1000 - x, -5e-7 * x * x - 3e-4) for x in range(12)], 2, None),
    "tiny": (["%ge-30 %ge-30" % (x, 2 * x + (x % 2)) for x in range(1, 9)], 1, None),
    "huge": (["%de29 %ge29" % (x, -3 * x + (x % 2)) for x in range(1, 9)], 1, None),
    "1e-30 .. 1e30": (["1e-30 -2e30", "1e-10 1e-30", "1 3", "1e10 7e29", "1e30 1e30", "2e30 3.5e30"], 1, None),
    "a point past the double range": (["1 1", "2 3", "3 2", "4 4", "1e400 5"], 1, None),
    "all x equal but one": (["5 1", "5 2", "5 3", "5 2.5", "6 4"], 1, None),
    "weights, one of them 0": (["%d %g %s" % (x, 0.5 * x + (x % 2) * 0.3, "0" if x == 4 else "1")
                                for x in range(9)], 1, 3),
}


def main():
    program = os.path.abspath(sys.argv[1])
    tools = [t for t in ("rsvg-convert", "pdftoppm") if shutil.which(t) is None]
    if tools:
        print("skipped: %s not installed (./setup.sh installs them)" % ", ".join(tools))
        return 0
    failures, checked = [], 0
    with tempfile.TemporaryDirectory() as d:
        for name, (lines, k, wcol) in CASES.items():
            data = os.path.join(d, "data.txt")
            open(data, "w").write("\n".join(lines) + "\n")
            rows_data = [l.split() for l in lines]
            for form in ("png", "svg", "pdf"):
                picture = os.path.join(d, "fit." + form)
                args = [program, data, "-k", str(k), "--format", "json", "--plot", picture]
                if wcol:
                    args += ["-w", str(wcol)]
                r = subprocess.run(args, capture_output=True, text=True)
                if r.returncode != 0:
                    failures.append("%s, %s: status %d: %s" % (name, form, r.returncode, r.stderr))
                    continue
                report = json.loads(r.stdout)
                coef = [Fraction(repr(c["value"])) for c in report["coefficients"]]
                plot = report["plot"]
                png = os.path.join(d, "pixels.png")
                if form == "png":
                    png = picture
                elif form == "svg":
                    # 72 dots an inch: one pixel a point, the units of the layout
                    subprocess.run(["rsvg-convert", "-d", "72", "-p", "72", "-f", "png", "-o", png, picture],
                                   check=True)
                else:
                    subprocess.run(["pdftoppm", "-png", "-r", "72", "-singlefile", picture, png[:-4]], check=True)
                w, h, pixels = read_png(png)
                checked += 1
                if (w, h) != (plot["width"], plot["height"]):
                    failures.append("%s, %s: %dx%d pixels for a %sx%s picture" % (name, form, w, h,
                                                                                  plot["width"], plot["height"]))
                    continue
                main_panel, res = plot["main"], plot["residuals"]
                xs = [float(r_[0]) for r_ in rows_data]
                # a point past the double range is in no range and not drawn
                rows_data = [r_ for r_ in rows_data if math.isfinite(float(r_[0])) and math.isfinite(float(r_[1]))]
                used = [r_ for r_ in rows_data if not (wcol and r_[wcol - 1] == "0")]
                lo, hi = min(float(r_[0]) for r_ in used), max(float(r_[0]) for r_ in used)
                check_ticks("%s, %s" % (name, form), main_panel, lo, hi, failures)
                # the curve where the printed coefficients put it, across the data
                for i in range(41):
                    x = lo + (hi - lo) * i / 40
                    y = float(sum(c * Fraction(x) ** j for j, c in enumerate(coef)))
                    X, Y = px(main_panel, x), py(main_panel, y)
                    if main_panel["top"] + 3 < Y < main_panel["bottom"] - 3:
                        checked += 1
                        if not near(pixels, X, Y, CURVE, 2):
                            failures.append("%s, %s: no curve near (%.1f, %.1f) for x = %g" % (name, form, X, Y, x))
                # every point, in its colour, in both panels
                for r_ in rows_data:
                    x, y = float(r_[0]), float(r_[1])
                    dropped = wcol and r_[wcol - 1] == "0"
                    fitted = float(sum(c * Fraction(x) ** j for j, c in enumerate(coef)))
                    for panel, v in ((main_panel, y), (res, y - fitted)):
                        X, Y = px(panel, x), py(panel, v)
                        if panel["top"] < Y < panel["bottom"]:
                            checked += 1
                            # within the dot's radius, past the curve's width
                            if not near(pixels, X, Y, DROPPED if dropped else POINT, 3 if dropped else 2):
                                failures.append("%s, %s: no point near (%.1f, %.1f) for %s" % (name, form, X, Y, r_))
                if k == 0:
                    # a level line: the curve's pixels all on one row
                    rows_with = {y for y in range(int(main_panel["top"]) + 2, int(main_panel["bottom"]) - 2)
                                 for x in range(int(main_panel["left"]) + 5,
                                                                   int(main_panel["right"]) - 5, 50)
                                 if all(abs(a - b) <= 40 for a, b in zip(pixels[y][x], CURVE))}
                    checked += 1
                    if not rows_with or max(rows_with) - min(rows_with) > 3:
                        failures.append("%s, %s: the level line spans rows %s" % (name, form, sorted(rows_with)))
        # the terminal's picture: the size of the terminal (80 x 24 without
        # one), every point a bullet or a cross
        data = os.path.join(d, "data.txt")
        open(data, "w").write("\n".join(CASES["cubic"][0]) + "\n")
        r = subprocess.run([program, data, "-k", "3", "--plot", "-"], capture_output=True, text=True)
        picture = r.stdout.split("\n\n")[-1].rstrip("\n").split("\n")
        checked += 1
        if len(picture) != 23 or max(len(l) for l in picture) > 80:
            failures.append("terminal: %d lines, widest %d" % (len(picture), max(len(l) for l in picture)))
        if not any(0x2800 < ord(c) <= 0x28FF for l in picture for c in l):
            failures.append("terminal: no braille curve")
    for f in failures[:30]:
        print(f)
    print("%d checked, %d failed" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
