#!/usr/bin/env python3
"""Whole runs of the built program against the exact model of
precision_oracle.py, on random small fits: the printed coefficients, the
no-solution end, and the number of pow reports must agree.

  oracle_diff.py PROGRAM [CASES] [SEED]

The abscissas are small multiples of 1/4, so every power the fits need is
exact and the program's power chains add no rounding the model lacks. Point
sets with repeated x values reach exact zero pivots; x = 0 writes the domain
reports; y = -0 and zero results divided by negative pivots print their sign.
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from precision_oracle import fit, report  # noqa: E402


def main():
    program = os.path.abspath(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    bad = 0
    with tempfile.TemporaryDirectory() as d:
        for _ in range(cases):
            K = rng.randint(0, 5)
            n = rng.randint(K + 1, K + 6)
            pool = [rng.randint(-12, 12) / rng.choice([1, 2, 4]) for _ in range(n)]
            if rng.random() < 0.2:  # few distinct x: singular equations
                pool = pool[:max(1, K)]
            xs = [rng.choice(pool) for _ in range(n)]
            ys = [rng.randint(-999, 999) / 16 for _ in range(n)]
            if rng.random() < 0.1:  # signed zeros through to the report
                ys = [-0.0 if rng.random() < 0.5 else v for v in ys]
            with open(os.path.join(d, "p.txt"), "w") as f:
                f.write("".join("%r %r\n" % p for p in zip(xs, ys)))
            r = subprocess.run([program], input=b"p.txt %d\n" % K, cwd=d,
                               capture_output=True)
            out, err = r.stdout.decode(), r.stderr.decode()
            a = fit(K, xs, ys, "program")
            reports = 2 * xs.count(0.0)
            if a is None:
                ok = out.endswith("Solution is not exist.\n") and r.returncode == 1
            else:
                got = " ".join(line.split(" = ")[1] for line in out.splitlines()
                               if line.startswith("a["))
                ok = got == report(a) and r.returncode == 0
            ok = ok and err == "pow: DOMAIN error\n" * reports
            if not ok:
                bad += 1
                print("MISMATCH K=%d points=%s" % (K, list(zip(xs, ys))))
                print("  program: status %d\n%s%s" % (r.returncode, out[-300:], err))
                print("  model:   %s" % report(a))
    print("%d fits, %d mismatches" % (cases, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
