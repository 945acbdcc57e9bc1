#!/usr/bin/env python3
"""--degree auto against what it is for and against the exact model.

  degree_check.py PROGRAM [NISTDIR]

1. Points from known polynomials of degree 0 to 5 plus noise: the degree
   chosen is the true one.
2. The NIST StRD polynomial sets (where NISTDIR is there): the whole table,
   every figure at --digits 12, and the degree chosen, as the exact model
   (exact_model.choose_degree) gives them. Wampler1 and 2 are exact
   polynomials of degree 5: their scores from degree 5 on are exactly 0.
"""
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_model  # noqa: E402
from nist_sets import SETS, data_file  # noqa: E402

KEYS = ["residual_sd", "r_squared", "aic", "bic", "cross_validation", "cross_validation_se"]


def run(program, path, args):
    r = subprocess.run([program, path, "--format", "json"] + args, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("%s %s: status %d: %s" % (path, args, r.returncode, r.stderr))
    return json.loads(r.stdout, parse_float=str, parse_int=str)["degree_choice"]


def main():
    program = os.path.abspath(sys.argv[1])
    nist = sys.argv[2] if len(sys.argv) > 2 else ""
    failures = checked = 0
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "data.txt")
        for true in range(6):
            for seed in range(4):
                # each term worth seeing over the noise on [-2, 2]
                c = [rng.choice([-1, 1]) * rng.uniform(0.5, 1.5) for _ in range(true + 1)]
                with open(path, "w") as f:
                    for _ in range(100):
                        x = rng.uniform(-2, 2)
                        y = sum(ci * x ** i for i, ci in enumerate(c)) + rng.gauss(0, 0.05)
                        f.write("%.6f %.6f\n" % (x, y))
                got = run(program, path, ["-k", "auto"])
                checked += 1
                if got["chosen"] != str(true):
                    failures += 1
                    print("degree %d, seed %d: chose %s" % (true, seed, got["chosen"]))
        if not nist or not os.path.isdir(nist):
            print("NIST sets skipped: the shared test data is absent: no %s" % nist)
        else:
            for name in SETS:
                data, _, rows = data_file(nist, name, d)
                ys, xs = [r[0] for r in rows], [r[1] for r in rows]
                got = run(program, data, ["-k", "auto", "-x", "2", "-y", "1", "--digits", "12"])
                table, chosen = exact_model.choose_degree(xs, ys, None, 10)
                pairs = [("chosen", str(chosen), got["chosen"]), ("rows", len(table), len(got["degrees"]))]
                for row, g in zip(table, got["degrees"]):
                    for key in KEYS:
                        want = row[key]
                        if want is None or want == "-inf":
                            pairs.append(("%d %s" % (row["degree"], key), None, g[key]))
                        else:
                            pairs.append(("%d %s" % (row["degree"], key), exact_model.digits_text(want, 12), g[key]))
                for what, want, text in pairs:
                    checked += 1
                    if want != text:
                        failures += 1
                        print("%s, %s: got %s, want %s" % (name, what, text, want))
    print("%d passed, %d failed" % (checked - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
