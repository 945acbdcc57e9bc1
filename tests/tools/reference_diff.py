#!/usr/bin/env python3
"""Whole runs of the program against the plain reference solver built beside
it (tests/reference): on random point files of many shapes, both streams and
the exit status must be the same byte for byte.

  reference_diff.py PROGRAM REFERENCE [CASES] [SEED]

The files mix values in [-2, 2], large ones (powers past the double range),
tiny ones (powers far below it), zeros, infinities and NaNs of both signs,
and few distinct small integers (exact zero pivots); the degrees run from -2
to 40, and every fifteenth case is a larger fit that spans more than one panel
of the elimination.
"""
import os
import random
import subprocess
import sys
import tempfile


def value(rng, kind):
    if kind == 5:  # a large fit that should run to its end
        return "%.9g" % rng.uniform(-1, 1)
    if kind == 4:  # x = 0 or 1: equal rows, exact zero pivots
        return rng.choice(["0", "1", "1"])
    if rng.random() < 0.08:
        return rng.choice(["+INF", "-INF", "+NAN", "-NAN", "0", "-0"])
    if kind == 0:
        return "%.9g" % rng.uniform(-2, 2)
    if kind == 1:
        return "%.9g" % rng.uniform(-1e6, 1e6)
    if kind == 2:
        return "%.9g" % (rng.uniform(-1, 1) * 1e-20)
    return "%d" % rng.randint(-3, 3)


def main():
    program, reference = (os.path.abspath(p) for p in sys.argv[1:3])
    cases = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    bad = 0
    with tempfile.TemporaryDirectory() as d:
        for c in range(cases):
            large = c % 15 == 14
            n = rng.randint(130, 170) if large else rng.randint(1, 60)
            K = rng.randint(129, n - 1) if large else rng.randint(-2, min(n - 1, 40))
            kx, ky = rng.randint(0, 4), rng.randint(0, 4)
            if large:
                kx, ky = (5, 5) if c % 30 == 14 else (0, 0)
            with open(os.path.join(d, "p.txt"), "w") as f:
                f.write("".join("%s %s\n" % (value(rng, kx), value(rng, ky))
                                for _ in range(n)))
            runs = [subprocess.run([p], input=b"p.txt %d\n" % K, cwd=d,
                                   capture_output=True)
                    for p in (program, reference)]
            got, want = ((r.returncode, r.stdout, r.stderr) for r in runs)
            if got != want:
                bad += 1
                print("MISMATCH case %d, K = %d, N = %d" % (c, K, n))
                print("  program:   status %d, %s" % (got[0], got[2][-200:]))
                print("  reference: status %d, %s" % (want[0], want[2][-200:]))
    print("%d whole runs, %d mismatches" % (cases, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
