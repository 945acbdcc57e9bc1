#!/usr/bin/env python3
"""Plots checked as a person would see them: each picture rendered to
pixels (the PNG as written, the SVG through rsvg-convert, the PDF through
pdftoppm), then the curve's pixels looked for where the printed
coefficients put p(x), the points' where the data are, the bands' edges
and the markers of --eval where the printed predictions put them (at two
levels, the narrower band's edges inside the wider one's), and the ticks
checked to be round numbers that cover the data, the residual axis's
labelled at every half-range of a table. Past 5,000 points, the shade of
the points where they are and not elsewhere, and the dots of the largest
residuals and the rings of weight 0 over it. The panels' places and ranges
come from the JSON report's "plot" object. The terminal's picture is read
back as text: its marks in the cells its ranges give them.

  plot_check.py PROGRAM
"""
from fractions import Fraction
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CURVE = (31, 94, 191)      # the curve's colour, 0.12 0.37 0.75
POINT = (38, 38, 38)       # a point of non-zero weight
DROPPED = (217, 64, 38)    # a point of weight 0
# the confidence band: the curve's colour at 0.16 over white, and over a
# grid line
SHADES = ((219, 229, 245), (193, 203, 219))
MARK = (237, 153, 13)      # a marker of --eval, 0.93 0.60 0.05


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


def band_edge(p):
    """Whether a pixel is of the prediction band's slate dashes (0.35 0.42
    0.52), told by their hue: a dash of 1.3 units is never whole on a row
    of pixels, and what it leaves is paler, over white, the shade or a grid
    line. The curve's blue and the shade have far less red in their ink,
    greys as much as blue."""
    ink = [255 - c for c in p]
    if ink[0] < 30:
        return False
    return 0.76 <= ink[1] / ink[0] <= 1.0 and 0.55 <= ink[2] / ink[0] <= 0.9


def near_edge(rows, x, y, reach):
    h, w = len(rows), len(rows[0])
    return any(band_edge(rows[yy][xx]) for yy in range(int(y) - reach, int(y) + reach + 1)
               for xx in range(int(x) - reach, int(x) + reach + 1) if 0 <= yy < h and 0 <= xx < w)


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
    # far off the line, inside the x drawn: the panel reaches it
    "a point of weight 0 far above": (["%d %g %s" % (x, 0.5 * x + (x % 2) * 0.3 + (40 if x == 3 else 0),
                                                     "0" if x == 3 else "1") for x in range(9)], 1, 3),
    # few points, much noise: bands wide enough to measure
    "wide bands": (["%g %g" % (x / 2, 2 + x / 2 - 0.05 * x * x + (1.5, -1.1, 0.4, -1.8, 0.9, 1.2, -0.6)[x % 7])
                    for x in range(12)], 2, None),
}

# The residual axis at half-ranges of every kind: a level fit of y = c +- h
# has residuals of +-h exactly. 4.1 .. 4.5 times a power of ten once got a
# single tick.
HALF_RANGES = ["%se%d" % (m, n) for n in (-6, 0, 5) for m in ("1.0", "4.1", "4.5", "4.9", "9.99")]


def render(program, data, picture, args, d):
    """(report, pixels) of a fit drawn to picture, or a failure's text."""
    r = subprocess.run([program, data, "--format", "json", "--plot", picture] + args, capture_output=True, text=True)
    if r.returncode != 0:
        return None, "status %d: %s" % (r.returncode, r.stderr)
    report = json.loads(r.stdout)
    png = os.path.join(d, "pixels.png")
    if picture.endswith(".png"):
        png = picture
    elif picture.endswith(".svg"):
        # 72 dots an inch: one pixel a point, the units of the layout
        subprocess.run(["rsvg-convert", "-d", "72", "-p", "72", "-f", "png", "-o", png, picture], check=True)
    else:
        subprocess.run(["pdftoppm", "-png", "-r", "72", "-singlefile", picture, png[:-4]], check=True)
    w, h, pixels = read_png(png)
    plot = report["plot"]
    if (w, h) != (plot["width"], plot["height"]):
        return None, "%dx%d pixels for a %sx%s picture" % (w, h, plot["width"], plot["height"])
    return report, pixels


def near_any(rows, x, y, colours, reach, tol):
    return any(near(rows, x, y, c, reach, tol) for c in colours)


def inside(panel, Y, room=0):
    return panel["top"] + room < Y < panel["bottom"] - room


def check_bands(name, report, pixels, failures, hidden=()):
    """The bands and the markers where the printed predictions put them:
    the prediction band's dashes at its ends, the shade just inside the
    confidence band's ends and not just outside, each marker on p. A place
    that the curve, a marker or a point (hidden) covers, or comes within a
    few pixels of, says nothing and is passed over. The number of places
    looked at."""
    m = report["plot"]["main"]
    looked = 0
    marks = [(px(m, p["x"]), py(m, p["fitted"])) for p in report["predictions"]]
    for p in report["predictions"]:
        X, Yc = px(m, p["x"]), py(m, p["fitted"])
        if inside(m, Yc, 6) and m["left"] + 6 < X < m["right"] - 6:
            looked += 1
            if not near(pixels, X, Yc, MARK, 2):
                failures.append("%s: no --eval marker near (%.1f, %.1f) for x = %g" % (name, X, Yc, p["x"]))
    for p in report["predictions"]:
        X, Yc = px(m, p["x"]), py(m, p["fitted"])
        others = [(a, b) for a, b in marks if abs(a - X) > 0.5]

        def open_(Y):
            return all(math.hypot(X - a, Y - b) > 9 for a, b in others) and \
                all(math.hypot(X - a, Y - b) > 5 for a, b in hidden)
        for end in ("lower", "upper"):
            Y = py(m, p[end])
            if inside(m, Y, 4) and abs(Y - Yc) > 7 and open_(Y):
                looked += 1
                if not near_edge(pixels, X, Y, 3):
                    failures.append("%s: no prediction band's edge near (%.1f, %.1f), %s at x = %g"
                                    % (name, X, Y, end, p["x"]))
        for end, out in (("confidence_lower", "lower"), ("confidence_upper", "upper")):
            Y, Yp = py(m, p[end]), py(m, p[out])
            step = 1 if Y > Yc else -1  # away from p, on the page
            within, beyond = Y - 3 * step, Y + 3 * step
            # (the marker at p reaches 5.5 up and down)
            if abs(Y - Yc) > 10 and abs(Yp - Y) > 8 and inside(m, beyond, 2) and open_(within) and open_(beyond):
                looked += 1
                if not near_any(pixels, X, within, SHADES, 1, 10):
                    failures.append("%s: no shade inside the confidence band's %s end at (%.1f, %.1f), x = %g"
                                    % (name, end, X, within, p["x"]))
                if near_any(pixels, X, beyond, SHADES, 1, 10):
                    failures.append("%s: shade past the confidence band's %s end at (%.1f, %.1f), x = %g"
                                    % (name, end, X, beyond, p["x"]))
    return looked


def check_residual_ticks(name, report, pixels, failures):
    """Two ticks at least on the residual axis, inside the panel, each a
    tick mark with a label's ink at its left."""
    r = report["plot"]["residuals"]
    ticks = r["y_ticks"]
    if len(ticks) < 2 or any(not (r["y_min"] <= t <= r["y_max"]) for t in ticks):
        failures.append("%s: residual ticks %s in %g .. %g" % (name, ticks, r["y_min"], r["y_max"]))
        return
    for t in ticks:
        Y = py(r, t)
        # a line of one unit between two rows of pixels is grey on both
        if not any(max(pixels[int(Y) + dy][int(r["left"]) - 3]) < 170 for dy in (-1, 0, 1)):
            failures.append("%s: no tick mark at %g (y %.1f)" % (name, t, Y))
        label = any(max(pixels[int(Y) + dy][x]) < 140 for dy in range(-5, 6)
                    for x in range(int(r["left"]) - 60, int(r["left"]) - 8))
        if not label:
            failures.append("%s: no label at the tick %g (y %.1f)" % (name, t, Y))


def evals_for(rows_data, wcol):
    """A few x inside the range of the fitted points' x to predict at."""
    xs = sorted({float(r_[0]) for r_ in rows_data if math.isfinite(float(r_[0]))
                 and math.isfinite(float(r_[1])) and not (wcol and r_[wcol - 1] == "0")})
    if len(xs) < 2:
        return []
    lo, hi = xs[0], xs[-1]
    return [repr(lo + (hi - lo) * f) for f in (0.13, 0.37, 0.61, 0.86)]


def terminal_lines(program, path, args):
    """The status and the picture's lines: the block of the report that
    begins with the title."""
    r = subprocess.run([program, path, "--plot", "-"] + args, capture_output=True, text=True)
    blocks = [b.strip("\n").split("\n") for b in r.stdout.split("\n\n")]
    return r.returncode, next((b for b in blocks if b[0].lstrip().startswith("y = ")), [""])


def check_terminal(program, d, failures):
    """The terminal's picture: the size of the terminal (80 x 24 without
    one), a braille curve, the name of a quoted header's column without its
    quotes; the --eval diamonds and the prediction band's dots in the cells
    the file's ranges put them, the key at the level asked. The number of
    things looked at."""
    checked = 0
    data = os.path.join(d, "data.txt")
    open(data, "w").write("\n".join(CASES["cubic"][0]) + "\n")
    _, picture = terminal_lines(program, data, ["-k", "3"])
    checked += 1
    if len(picture) != 23 or max(len(l) for l in picture) > 80:
        failures.append("terminal: %d lines, widest %d" % (len(picture), max(len(l) for l in picture)))
    if not any(0x2800 < ord(c) <= 0x28FF for l in picture for c in l):
        failures.append("terminal: no braille curve")

    quoted = os.path.join(d, "quoted.csv")
    open(quoted, "w").write('"speed","stopping distance"\n' + "\n".join(l.replace(" ", ",")
                                                                      for l in CASES["cubic"][0]) + "\n")
    status, picture = terminal_lines(program, quoted, ["-k", "3"])
    checked += 1
    if status != 0 or not any("speed   (stopping distance above" in l for l in picture) or \
            any('"' in l for l in picture):
        failures.append("terminal: the quoted names not shown bare: %s" % picture[-2:])

    lines, k, _ = CASES["wide bands"]
    open(data, "w").write("\n".join(lines) + "\n")
    rows_data = [l.split() for l in lines]
    evals = evals_for(rows_data, None)
    for level in ("0.95", "0.5"):
        args = ["-k", str(k), "--level", level, "--interval", "both", "--eval"] + evals
        report = json.loads(subprocess.run([program, data, "--format", "json", "--plot", os.path.join(d, "t.svg")]
                                           + args, capture_output=True, text=True, check=True).stdout)
        m = report["plot"]["main"]
        _, picture = terminal_lines(program, data, args)
        # the main panel: from the title to the empty line of the gap; the
        # cells right of the bar
        bar = picture[1].index("\u2502")
        rows = []
        for l in picture[1:]:
            if l[bar + 1:].strip() == "":
                break
            rows.append(l[bar + 1:])
        rule = next(l for l in picture if "\u2514" in l)
        cols = len(rule) - rule.index("\u2514") - 1

        def cell(x, y):
            c = round((x - m["x_min"]) / (m["x_max"] - m["x_min"]) * (cols - 1))
            r_ = round(len(rows) - 1 - (y - m["y_min"]) / (m["y_max"] - m["y_min"]) * (len(rows) - 1))
            return c, r_

        def found(c, r_, wanted):
            return any(0 <= rr < len(rows) and 0 <= cc < len(rows[rr]) and wanted(rows[rr][cc])
                       for rr in range(r_ - 1, r_ + 2) for cc in range(c - 1, c + 2))
        for p in report["predictions"]:
            c, r_ = cell(p["x"], p["fitted"])
            checked += 1
            if not found(c, r_, lambda ch: ch == "\u25c6"):
                failures.append("terminal, level %s: no diamond near cell (%d, %d) for x = %g" % (level, c, r_,
                                                                                                 p["x"]))
            for end in ("lower", "upper"):
                ce, re_ = cell(p["x"], p[end])
                if abs(re_ - r_) >= 2 and 0 <= re_ < len(rows):
                    checked += 1
                    if not found(ce, re_, lambda ch: 0x2800 < ord(ch) <= 0x28FF):
                        failures.append("terminal, level %s: no band's dots near cell (%d, %d), %s at x = %g"
                                        % (level, ce, re_, end, p["x"]))
        checked += 1
        key = "%g%% prediction" % (float(level) * 100)
        if not any(key in l for l in picture):
            failures.append("terminal, level %s: no key '%s': %s" % (level, key, picture[-1]))
    return checked


def many_points(dropped):
    """20,000 points on a parabola, thinly scattered, one of them 3 above
    it; beside them three points of weight 0 two below it or, with
    dropped, 1,500 one below it and one of those 2.5 below. Rows of x, y,
    w, the planted points' (x, y, w) apart."""
    rnd = random.Random(5)

    def p(x):
        return 1 + 0.5 * x - 0.04 * x * x
    rows = [(x, p(x) + rnd.uniform(-0.05, 0.05), "1") for x in (rnd.uniform(0, 10) for _ in range(20000))]
    planted = [(3.3, p(3.3) + 3, "1")]
    if dropped:
        rows += [(x, p(x) - 1 + rnd.uniform(-0.05, 0.05), "0") for x in (rnd.uniform(0, 10) for _ in range(1500))]
        planted.append((7.0, p(7.0) - 2.5, "0"))
    else:
        planted += [(x, p(x) - 2, "0") for x in (2.0, 5.0, 8.0)]
    return rows, planted


def inked(p):
    """A pixel of the grey shade of the points (at its lightest 0.4 of
    their colour over white), not of the grid, the curve or the bands."""
    return max(p) < 200 and max(p) - min(p) < 25


def reddish(p):
    return p[0] > p[1] + 50 and p[0] > p[2] + 50


def near_where(rows, x, y, test, reach):
    h, w = len(rows), len(rows[0])
    return any(test(rows[yy][xx]) for yy in range(int(y) - reach, int(y) + reach + 1)
               for xx in range(int(x) - reach, int(x) + reach + 1) if 0 <= yy < h and 0 <= xx < w)


def check_threads(program, d, failures):
    """A PNG of dots is the same file on any count of threads: 2,000
    points in tight clusters, so that dots overlap in every row, with
    points of weight 0 among them and at the panel's edge. The number of
    things looked at."""
    rnd = random.Random(11)
    rows = []
    for c in range(40):
        cx, cy = rnd.uniform(0, 10), rnd.uniform(-3, 3)
        rows += [(cx + rnd.gauss(0, 0.08), cy + rnd.gauss(0, 0.15), "0" if rnd.random() < 0.1 else "1")
                 for _ in range(50)]
    rows += [(0, -3.5, "0"), (10, 3.5, "1"), (5, 3.6, "0")]
    data = os.path.join(d, "clusters.txt")
    open(data, "w").write("\n".join("%.5f %.5f %s" % r_ for r_ in rows) + "\n")
    files = {}
    for threads in ("1", "2", "5", "8", "16"):
        picture = os.path.join(d, "clusters-%s.png" % threads)
        r = subprocess.run([program, data, "-k", "3", "-w", "3", "--threads", threads, "--plot", picture],
                           capture_output=True)
        if r.returncode != 0:
            failures.append("clusters, %s threads: status %d: %s" % (threads, r.returncode, r.stderr))
            return 0
        files[threads] = open(picture, "rb").read()
    for threads, png in files.items():
        if png != files["1"]:
            w, h, one = read_png(os.path.join(d, "clusters-1.png"))
            _, _, many = read_png(os.path.join(d, "clusters-%s.png" % threads))
            differ = [(x, y) for y in range(h) for x in range(w) if one[y][x] != many[y][x]]
            failures.append("clusters: %d pixels differ on %s threads from one thread's, the first at %s"
                            % (len(differ), threads, differ[:1]))
    return len(files)


def check_many(program, d, failures):
    """Past 5,000 points the panels shade the pixels the points cover: the
    shade where the points are and none where they are not, in both
    panels; over it a dot for the point of the largest residual, a ring for
    each of three points of weight 0, and where there are 1,500 of those, a
    red shade for them with a ring for the one of the largest residual.
    The number of things looked at."""
    checked = 0
    for dropped in (False, True):
        rows, planted = many_points(dropped)
        data = os.path.join(d, "many.txt")
        text = ["%.4f %.4f %s" % r_ for r_ in rows + planted]
        open(data, "w").write("\n".join(text) + "\n")
        for form in ("png", "svg", "pdf"):
            name = "%d points, %s%s" % (len(text), form, ", 1,500 of weight 0" if dropped else "")
            report, pixels = render(program, data, os.path.join(d, "many." + form), ["-k", "2", "-w", "3"], d)
            if report is None:
                failures.append("%s: %s" % (name, pixels))
                continue
            coef = [Fraction(repr(c["value"])) for c in report["coefficients"]]

            def fitted(x):
                return float(sum(c * Fraction(x) ** j for j, c in enumerate(coef)))
            m, r = report["plot"]["main"], report["plot"]["residuals"]
            for x, y, w in planted:
                for panel, v in ((m, y), (r, y - fitted(x))):
                    X, Y = px(panel, x), py(panel, v)
                    checked += 1
                    if not near(pixels, X, Y, DROPPED if w == "0" else POINT, 3 if w == "0" else 2):
                        failures.append("%s: no %s near (%.1f, %.1f) for %s" % (name, "ring" if w == "0" else "dot",
                                                                               X, Y, (x, y, w)))
            # the planted point's mirror below the curve: no dot there
            x, y, _ = planted[0]
            X, Y = px(r, x), py(r, fitted(x) - y)
            checked += 1
            if near(pixels, X, Y, POINT, 2):
                failures.append("%s: a dot at (%.1f, %.1f) where there is no point" % (name, X, Y))
            for x, y, w in rows[::200]:
                colour = reddish if w == "0" else inked
                for panel, v in ((m, y), (r, y - fitted(x))):
                    X, Y = px(panel, x), py(panel, v)
                    checked += 1
                    if not near_where(pixels, X, Y, colour, 2):
                        failures.append("%s: no shade near (%.1f, %.1f) for %s" % (name, X, Y, (x, y, w)))
                # and none well above the points, in either panel (away
                # from the planted one)
                if w == "1" and abs(x - planted[0][0]) > 0.3:
                    for panel, v in ((m, fitted(x) + 1), (r, 1.5)):
                        X, Y = px(panel, x), py(panel, v)
                        checked += 1
                        if near_where(pixels, X, Y, inked, 1):
                            failures.append("%s: shade at (%.1f, %.1f), far from any point" % (name, X, Y))
            checked += 1
            fault = shade_off_centre(pixels, r, [x for x, _, w in rows if w == "1"])
            if fault:
                failures.append("%s: %s" % (name, fault))
    return checked


def shade_off_centre(pixels, r, xs):
    """Whether the residual panel's shade lies where its points are, to a
    pixel or two: it reaches as far above its zero line as below it, and as far
    past the least x as past the largest. "" where it does, or how not."""
    def ink(p):
        return inked(p) or all(abs(a - b) <= 60 for a, b in zip(p, CURVE))  # the zero line over it
    zero = py(r, 0)
    lean = []
    for X in range(int(px(r, 1)), int(px(r, 9)), 7):
        up = next(k for k in range(1, 40) if not ink(pixels[int(zero) - k][X]))
        down = next(k for k in range(1, 40) if not ink(pixels[int(zero) + k][X]))
        lean.append(up - down)
    row = int(zero) + 2
    # (inside the frame, which is as dark)
    left = next(X for X in range(int(r["left"]) + 3, int(r["right"])) if inked(pixels[row][X]))
    right = next(X for X in range(int(r["right"]) - 3, int(r["left"]), -1) if inked(pixels[row][X]))
    before, past = px(r, min(xs)) - left, right - px(r, max(xs))
    if abs(sum(lean) / len(lean)) > 1.5 or abs(before - past) > 2:
        return "the shade is off its points: %.1f pixels more above the zero line than below, %.1f before " \
               "the least x and %.1f past the largest" % (sum(lean) / len(lean), before, past)
    return ""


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
            evals = evals_for(rows_data, wcol)
            for form in ("png", "svg", "pdf"):
                picture = os.path.join(d, "fit." + form)
                args = ["-k", str(k), "--interval", "both"] + (["--eval"] + evals if evals else [])
                if wcol:
                    args += ["-w", str(wcol)]
                report, pixels = render(program, data, picture, args, d)
                if report is None:
                    failures.append("%s, %s: %s" % (name, form, pixels))
                    continue
                checked += 1
                coef = [Fraction(repr(c["value"])) for c in report["coefficients"]]
                plot = report["plot"]
                main_panel, res = plot["main"], plot["residuals"]
                marks = [(px(main_panel, p["x"]), py(main_panel, p["fitted"])) for p in report["predictions"]]
                # a point past the double range is in no range and not drawn
                finite = [r_ for r_ in rows_data if math.isfinite(float(r_[0])) and math.isfinite(float(r_[1]))]
                used = [r_ for r_ in finite if not (wcol and r_[wcol - 1] == "0")]
                lo, hi = min(float(r_[0]) for r_ in used), max(float(r_[0]) for r_ in used)
                check_ticks("%s, %s" % (name, form), main_panel, lo, hi, failures)
                # the curve where the printed coefficients put it, across the
                # data, but under a marker of --eval
                for i in range(41):
                    x = lo + (hi - lo) * i / 40
                    y = float(sum(c * Fraction(x) ** j for j, c in enumerate(coef)))
                    X, Y = px(main_panel, x), py(main_panel, y)
                    if main_panel["top"] + 3 < Y < main_panel["bottom"] - 3 and \
                            all(math.hypot(X - a, Y - b) > 8 for a, b in marks):
                        checked += 1
                        if not near(pixels, X, Y, CURVE, 2):
                            failures.append("%s, %s: no curve near (%.1f, %.1f) for x = %g" % (name, form, X, Y, x))
                # every point, in its colour, in both panels; the main panel
                # reaches those of weight 0 inside its x
                for r_ in finite:
                    x, y = float(r_[0]), float(r_[1])
                    dropped = wcol and r_[wcol - 1] == "0"
                    if dropped and main_panel["x_min"] <= x <= main_panel["x_max"]:
                        checked += 1
                        if not main_panel["y_min"] <= y <= main_panel["y_max"]:
                            failures.append("%s, %s: the point of weight 0 %s is outside %g .. %g"
                                            % (name, form, r_, main_panel["y_min"], main_panel["y_max"]))
                    fitted = float(sum(c * Fraction(x) ** j for j, c in enumerate(coef)))
                    for panel, v in ((main_panel, y), (res, y - fitted)):
                        X, Y = px(panel, x), py(panel, v)
                        if panel["top"] < Y < panel["bottom"]:
                            checked += 1
                            # within the dot's radius, past the curve's width
                            if not near(pixels, X, Y, DROPPED if dropped else POINT, 3 if dropped else 2):
                                failures.append("%s, %s: no point near (%.1f, %.1f) for %s" % (name, form, X, Y, r_))
                points = [(px(main_panel, float(r_[0])), py(main_panel, float(r_[1]))) for r_ in finite]
                checked += check_bands("%s, %s" % (name, form), report, pixels, failures, points)
                check_residual_ticks("%s, %s" % (name, form), report, pixels, failures)
                if k == 0:
                    # a level line: the curve's pixels all on one row
                    rows_with = {y for y in range(int(main_panel["top"]) + 2, int(main_panel["bottom"]) - 2)
                                 for x in range(int(main_panel["left"]) + 5,
                                                                   int(main_panel["right"]) - 5, 50)
                                 if all(abs(a - b) <= 40 for a, b in zip(pixels[y][x], CURVE))}
                    checked += 1
                    if not rows_with or max(rows_with) - min(rows_with) > 3:
                        failures.append("%s, %s: the level line spans rows %s" % (name, form, sorted(rows_with)))

        # two levels of one fit: each band's edges at its own places, and
        # the narrower band's pixels not at the wider one's
        lines, k, _ = CASES["wide bands"]
        data = os.path.join(d, "data.txt")
        open(data, "w").write("\n".join(lines) + "\n")
        rows_data = [l.split() for l in lines]
        points_xy = [(float(a), float(b)) for a, b in rows_data]
        evals = evals_for(rows_data, None)
        for form in ("png", "svg", "pdf"):
            at = {}
            for level in ("0.95", "0.5"):
                args = ["-k", str(k), "--level", level, "--interval", "both", "--eval"] + evals
                report, pixels = render(program, data, os.path.join(d, "fit." + form), args, d)
                if report is None:
                    failures.append("wide bands, %s, level %s: %s" % (form, level, pixels))
                    break
                m = report["plot"]["main"]
                points = [(px(m, a), py(m, b)) for a, b in points_xy]
                looked = check_bands("wide bands, %s, level %s" % (form, level), report, pixels, failures, points)
                checked += looked
                if looked < 3 * len(evals):
                    failures.append("wide bands, %s, level %s: only %d places to look at" % (form, level, looked))
                at[level] = (report, pixels, points)
            if len(at) < 2:
                continue
            wide, (narrow, pixels, points) = at["0.95"][0], at["0.5"]
            m = narrow["plot"]["main"]
            for p, q in zip(wide["predictions"], narrow["predictions"]):
                X = px(m, p["x"])
                for end in ("lower", "upper"):
                    Y, Yn = py(m, p[end]), py(m, q[end])
                    checked += 1
                    if not abs(Y - py(m, q["fitted"])) > abs(Yn - py(m, q["fitted"])) + 6:
                        failures.append("wide bands, %s: the 0.5 band's %s end (y %.1f) not inside the 0.95 one's"
                                        " (y %.1f) at x = %g" % (form, end, Yn, Y, p["x"]))
                    elif inside(m, Y, 4) and all(math.hypot(X - a, Y - b) > 5 for a, b in points) and \
                            near_edge(pixels, X, Y, 2):
                        failures.append("wide bands, %s: a band's edge at the 0.95 %s end (%.1f, %.1f) at level 0.5"
                                        % (form, end, X, Y))

        # the residual axis labelled at every half-range of the table
        for i, h in enumerate(HALF_RANGES):
            form = ("png", "svg", "pdf")[i % 3]
            c = Fraction(10)
            lines = ["%d %s" % (x, fraction_text(c + Fraction(h) * (1 if x % 2 else -1))) for x in range(1, 7)]
            data = os.path.join(d, "data.txt")
            open(data, "w").write("\n".join(lines) + "\n")
            report, pixels = render(program, data, os.path.join(d, "fit." + form), ["-k", "0"], d)
            if report is None:
                failures.append("half-range %s, %s: %s" % (h, form, pixels))
                continue
            checked += 1
            check_residual_ticks("half-range %s, %s" % (h, form), report, pixels, failures)

        checked += check_terminal(program, d, failures)
        checked += check_many(program, d, failures)
        checked += check_threads(program, d, failures)
    for f in failures[:30]:
        print(f)
    print("%d checked, %d failed" % (checked, len(failures)))
    return 1 if failures else 0


def fraction_text(q):
    """A fraction of a power-of-ten denominator as a decimal text, exactly."""
    e = 0
    while (q * 10 ** e).denominator != 1:
        e += 1
    return "%de-%d" % (int(q * 10 ** e), e)


if __name__ == "__main__":
    sys.exit(main())
