#!/usr/bin/env python3
"""The command-line fit's exact method in whole runs, timed beside its
targets and beside numpy.polyfit and GSL's gsl_multifit_linear on the same
files, then the correct digits each gets on the NIST StRD polynomial sets.

  exact_bench.py [--build DIR] [--nist DIR] [--cpus 0,1] [--numpy-python PATH]

The runs: Filip (K = 10); N = 16,383 six-decimal points uniform in [-1, 1]
at K = 10, 50 and 100; N = 1,000,000 at K = 10. Each time is the least of
a few runs (one run past a second). The start-up floor is a program that
does nothing, linked with the same libraries (Arb, FLINT, GMP): no run of
polyfit can be faster. numpy runs under a Python that has it (Debian's
python3-numpy: /usr/bin/python3), GSL as bench/gsl_fit (built where
libgsl-dev is installed); a column is left empty where either is missing.

Correct digits are NIST's LRE, -log10(|b - c| / |c|) for each coefficient
b against its certified value c, the least over the coefficients, capped at
15 (NIST certifies 15 digits). polyfit's own are also checked exactly:
"all 15" where --digits 15 prints every certified coefficient as NIST does.
"""
import argparse
import decimal
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
from nist_sets import SETS, data_file  # noqa: E402


def best(args, floor=1.0, most=7):
    """The least of several runs: up to `most`, or 3 times as many for runs
    of a few milliseconds, whose times the host's noise swamps; one past
    `floor` seconds."""
    times = []
    while len(times) < (most * 3 if times and min(times) < 0.05 else most) and (not times or min(times) < floor):
        start = time.perf_counter()
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if r.returncode != 0:
            raise SystemExit("%s: status %d: %s" % (args, r.returncode, r.stderr.decode()))
    return min(times)


def output(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return r.stdout if r.returncode == 0 else None


def nist_data(nist, name, d):
    """A NIST set's data as a file, and its certified coefficients as texts."""
    path, header, _ = data_file(nist, name, d)
    cert = [m.group(1) for m in (re.match(r"\s+B\d+\s+(\S+)\s+\S+\s*$", l) for l in header) if m]
    return path, cert


def lre(got, cert):
    c = decimal.Decimal(cert)
    err = abs(decimal.Decimal(got) - c)
    if err == 0:
        return 15.0
    return max(0.0, min(15.0, -math.log10(err / abs(c)) if c != 0 else -math.log10(err)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--nist", default=os.path.join(HERE, "..", "..", "shared", "testdata", "nist"))
    ap.add_argument("--cpus", default="")
    ap.add_argument("--numpy-python", default="/usr/bin/python3")
    a = ap.parse_args()
    # Pinned here, not in the child: a preexec function would make every
    # start a full fork of this interpreter, and time it.
    if a.cpus:
        os.sched_setaffinity(0, {int(c) for c in a.cpus.split(",")})
    program = os.path.abspath(os.path.join(a.build, "polyfit"))
    floor = os.path.abspath(os.path.join(a.build, "bench", "startup_floor"))
    gsl = os.path.abspath(os.path.join(a.build, "bench", "gsl_fit"))
    has_gsl = os.path.exists(gsl)
    has_numpy = subprocess.run([a.numpy_python, "-c", "import numpy"], capture_output=True).returncode == 0 \
        if os.path.exists(a.numpy_python) else False
    numpy_fit = [a.numpy_python, os.path.join(HERE, "numpy_fit.py")]
    rng = random.Random(1)

    def others(path, k, xc, yc):
        cols = [path, str(k), str(xc), str(yc)]
        return (best(numpy_fit + cols) if has_numpy else None, best([gsl] + cols) if has_gsl else None)

    def secs(t):
        return "%10.4f" % t if t is not None else "%10s" % "-"

    with tempfile.TemporaryDirectory() as d:
        print("start-up floor (a program linked as polyfit is, doing nothing): %.4f s" % best([floor]))
        print("polyfit --version:                                           %.4f s" % best([program, "--version"]))
        print()
        rows = []
        has_nist = os.path.isdir(a.nist)
        if has_nist:
            path, _ = nist_data(a.nist, "Filip", d)
            rows.append(("Filip, K = 10", path, 10, 2, 1, 0.005))
        for n, ks in ((16383, ((10, 0.02), (50, 0.5), (100, 3.0))), (1000000, ((10, 1.0),))):
            path = os.path.join(d, "u%d.txt" % n)
            with open(path, "w") as f:
                for _ in range(n):
                    f.write("%.6f %.6f\n" % (rng.uniform(-1, 1), rng.uniform(-1, 1)))
            for k, target in ks:
                rows.append(("N = %d, K = %d" % (n, k), path, k, 1, 2, target))
        print("%-20s %10s %10s %7s %10s %10s" % ("whole run, seconds", "polyfit", "target", "ratio",
                                                  "numpy", "GSL"))
        for name, path, k, xc, yc, target in rows:
            t = best([program, path, "-k", str(k), "-x", str(xc), "-y", str(yc)])
            tn, tg = others(path, k, xc, yc)
            print("%-20s %10.4f %10.3f %7.2f %s %s" % (name, t, target, t / target, secs(tn), secs(tg)))

        if not has_nist:
            print("\nno NIST sets at %s: correct digits not measured" % a.nist)
            return
        print("\n%-10s %12s %12s %12s" % ("correct digits", "polyfit", "numpy", "GSL"))
        for name, k in SETS.items():
            path, cert = nist_data(a.nist, name, d)
            cols = [path, str(k), "2", "1"]
            shortest = output([program, path, "-k", str(k), "-x", "2", "-y", "1", "--format", "csv"])
            fifteen = output([program, path, "-k", str(k), "-x", "2", "-y", "1", "--format", "csv",
                              "--digits", "15"])
            ours = [l.split(",")[1] for l in shortest.splitlines()[1:]]
            exact = [l.split(",")[1] for l in fifteen.splitlines()[1:]]
            ctx = decimal.Context(prec=15, rounding=decimal.ROUND_HALF_EVEN)
            all15 = all(decimal.Decimal(e) == ctx.plus(decimal.Decimal(c)) for e, c in zip(exact, cert))
            cells = ["%.1f%s" % (min(lre(g, c) for g, c in zip(ours, cert)), " (all 15)" if all15 else "")]
            for runner, present in ((numpy_fit, has_numpy), ([gsl], has_gsl)):
                text = output(runner + cols) if present else None
                cells.append("%.1f" % min(lre(g, c) for g, c in zip(text.split(), cert)) if text else "-")
            print("%-14s %12s %12s %12s" % (name, cells[0], cells[1], cells[2]))


if __name__ == "__main__":
    sys.exit(main())
