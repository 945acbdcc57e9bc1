#!/usr/bin/env python3
"""Whole runs of the command-line fit's exact method, timed beside the
targets: Filip (K = 10), N = 16,383 six-decimal points uniform in [-1, 1]
at K = 10, 50 and 100, and N = 1,000,000 at K = 10.

  exact_bench.py [--build DIR] [--nist DIR] [--cpus 0,1]

Each time is the least of a few runs (one run past a second).
"""
import argparse
import os
import random
import subprocess
import tempfile
import time


def best(args, cpus, floor=1.0, most=5):
    # Pinned here, not in the child: a preexec function would make every
    # start a full fork of this interpreter, and time it.
    if cpus:
        os.sched_setaffinity(0, cpus)
    times = []
    while len(times) < most and (not times or min(times) < floor):
        start = time.perf_counter()
        r = subprocess.run(args, capture_output=True)
        times.append(time.perf_counter() - start)
        if r.returncode != 0:
            raise SystemExit("%s: status %d: %s" % (args, r.returncode, r.stderr.decode()))
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--nist", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                   "shared", "testdata", "nist"))
    ap.add_argument("--cpus", default="")
    a = ap.parse_args()
    program = os.path.abspath(os.path.join(a.build, "polyfit"))
    cpus = {int(c) for c in a.cpus.split(",")} if a.cpus else set()
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as d:
        rows = []
        filip = os.path.join(a.nist, "Filip.dat")
        if os.path.exists(filip):
            lines = open(filip, newline="").read().replace("\r\n", "\n").split("\n")
            start = next(i for i, l in enumerate(lines) if l.startswith("Data:") and " y " in l + " ")
            path = os.path.join(d, "filip.txt")
            open(path, "w").write("\n".join(lines[start + 1:]))
            rows.append(("Filip, K = 10", [path, "-k", "10", "-x", "2", "-y", "1"], 0.005))
        for n, ks in ((16383, ((10, 0.02), (50, 0.5), (100, 3.0))), (1000000, ((10, 1.0),))):
            path = os.path.join(d, "u%d.txt" % n)
            with open(path, "w") as f:
                for _ in range(n):
                    f.write("%.6f %.6f\n" % (rng.uniform(-1, 1), rng.uniform(-1, 1)))
            for k, target in ks:
                rows.append(("N = %d, K = %d" % (n, k), [path, "-k", str(k)], target))
        print("%-22s %10s %10s %7s" % ("exact method", "seconds", "target", "ratio"))
        for name, args, target in rows:
            t = best([program] + args, cpus)
            print("%-22s %10.4f %10.3f %7.2f" % (name, t, target, t / target))


if __name__ == "__main__":
    main()
