#!/usr/bin/env python3
"""--method classic against the dialogue itself, on random files: the
single-precision values the command-line fit prints for a file and K must
be the ones the dialogue prints, and the ends must match (a zero pivot, an
arithmetic fault).

  classic_diff.py PROGRAM [CASES] [SEED]

The dialogue prints each coefficient with six decimals; the classic method
prints the shortest text of the single-precision value, which the check
reads back as a float and prints with six decimals too.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile


def as_float(text):
    return struct.unpack("f", struct.pack("f", float(text)))[0]


def main():
    program = os.path.abspath(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        for case in range(cases):
            n = rng.randint(1, 60)
            k = rng.randint(0, min(n - 1, 12))
            kind = case % 4
            pts = []
            for _ in range(n):
                if kind == 0:
                    x = "%.6f" % rng.uniform(-1, 1)
                elif kind == 1:
                    x = str(rng.randint(-3, 3))          # zero pivots, x = 0
                elif kind == 2:
                    x = "%.4e" % rng.uniform(-1e6, 1e6)  # overflows
                else:
                    x = "%.9g" % rng.uniform(0, 10)
                pts.append((x, "%.7g" % rng.uniform(-50, 50)))
            path = os.path.join(d, "p.txt")
            with open(path, "w") as f:
                f.write("".join("%s %s\n" % p for p in pts))
            dialogue = subprocess.run([program], input="p.txt %d\n" % k, cwd=d,
                                      capture_output=True, text=True)
            classic = subprocess.run([program, "p.txt", "-k", str(k), "--method", "classic",
                                      "--format", "csv"], cwd=d, capture_output=True, text=True)
            out = dialogue.stdout
            if dialogue.returncode == 0:
                want = out[out.rindex("K<N: ") + 5:].strip().split("\n")
                got = []
                if classic.returncode == 0:
                    # the coefficients' table: the first, up to its empty line
                    table = classic.stdout.split("\n\n")[0]
                    for row in table.strip().split("\n")[1:]:
                        i, value = row.split(",")[:2]
                        got.append("a[%s] = %f" % (i, as_float(value)))
                ok = classic.returncode == 0 and got == want
            else:
                # a zero pivot is status 1 for both; a fault is 3 for both
                ok = classic.returncode == dialogue.returncode and classic.stdout == "" \
                    and classic.stderr.count("polyfit: ") == 1
            if not ok:
                failures += 1
                if failures <= 10:
                    print("case %d, K = %d: dialogue %d %r\nclassic %d %r %r\n%s" % (
                        case, k, dialogue.returncode, out[-300:], classic.returncode,
                        classic.stdout[-300:], classic.stderr[-300:], open(path).read()[:400]))
    print("%d passed, %d failed" % (cases - failures, failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
