#!/usr/bin/env python3
"""The command-line fit against the exact model (exact_model.py) on random
problems of many shapes: every number of the JSON report, at several
--digits and at the default shortest form.

  exact_diff.py PROGRAM [CASES] [SEED]

The shapes: x clustered far from 0, x spread over decades, repeated x,
degrees up to 15, weights with zeros among them, y exactly on a polynomial
(an exact fit), decimal texts with long fractions and exponents, and fits
whose prediction bound sits exactly on a rounding boundary or at 0 (or
10^-60 to either side of it), where t^2 is rational (boundary_problem).
"""
from decimal import Decimal, getcontext
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_model  # noqa: E402


def boundary_problem(rng):
    """Three points at K = 0 (2 degrees of freedom, where t^2 = 722/39 at
    the 95% level) made so that an end of the prediction interval is
    exactly a short decimal b, or b -+ 10^-60: y = m - d, m, m + d with
    weights u, v, u. With u = 39/2, t^2 s^2 = 361 d^2; with 2u + v = q^2
    and p^2 - q^2 = 1 the half-width is 19 d p / q, a decimal for d = c q."""
    getcontext().prec = 120
    delta = Decimal(rng.choice(["0.05", "0.04", "0.02", "0.01"]))
    p, q = (1 / delta + delta) / 2, (1 / delta - delta) / 2
    v = q * q - 39
    c = Decimal(rng.randint(1, 999)) / 1000
    d, half = c * q, 19 * c * p
    b = Decimal(rng.choice([0, 0, rng.randint(-99, 99)])) / rng.choice([1, 2, 10, 100])
    b += rng.choice([0, 0, Decimal(10) ** -60, -Decimal(10) ** -60])
    m = b + half if rng.random() < 0.5 else b - half  # the lower end b, or the upper
    ys = [format(m - d, "f"), format(m, "f"), format(m + d, "f")]
    return ["1", "2", "3"], ys, ["19.5", format(v, "f"), "19.5"], 0


def problem(rng, case):
    if case % 10 == 9:
        return boundary_problem(rng)
    k = rng.randint(0, 15 if case % 5 == 0 else 6)
    shape = case % 7
    n = rng.randint(k + 1, k + 1 + rng.choice([0, 1, 3, 12]))
    if shape == 0:    # clustered far from 0
        xs = [1000 + rng.randint(0, 40) / 8 for _ in range(n)]
    elif shape == 1:  # spread over decades
        xs = [rng.choice([-1, 1]) * 10 ** rng.uniform(-3, 3) for _ in range(n)]
    elif shape == 2:  # repeated x
        xs = [rng.choice([0, 0.5, 1, 2, 3.25]) for _ in range(n)]
    elif shape == 6:  # mantissas past a word's 19 digits, and zeros to strip
        xs = [rng.choice(["%d.%s", "%d.%s000", "-%d.%se2"]) % (rng.randint(0, 9), "".join(
            rng.choice("0123456789") for _ in range(rng.randint(15, 30)))) for _ in range(n)]
    else:
        xs = [rng.uniform(-5, 5) for _ in range(n)]
    if shape != 6:
        xs = ["%.6g" % v for v in xs]
    if shape == 4:    # on a polynomial: an exact fit
        c = [rng.randint(-3, 3) for _ in range(k + 1)]
        ys = [repr(float(sum(ci * exact_model.Fraction(x) ** i for i, ci in enumerate(c))))
              for x in xs]
    elif shape == 6:
        ys = ["%s%s00e%d" % (rng.choice(["", "-", "+"]), "".join(rng.choice("0123456789") for _ in range(
            rng.randint(1, 26))), rng.randint(-30, 5)) for _ in range(n)]
    else:
        ys = [rng.choice(["%.*f", "%.*e"]) % (rng.randint(0, 12), rng.uniform(-100, 100))
              for _ in range(n)]
    ws = None
    if shape == 5 or case % 8 == 0:
        ws = [rng.choice(["0", "1", "0.5", "2", "3e-2", "10", "0.00", "1234567890123456789012.5"])
              for _ in range(n)]
    return xs, ys, ws, k


def expected(q, digits):
    if q is None:
        return None
    if q == "inf":
        return None  # JSON has no infinity
    return exact_model.digits_text(q, digits)


def run(program, path, degree, ws, digits, extra):
    """polyfit's JSON report of a problem's file."""
    args = [program, path, "-k", degree, "--format", "json"] + extra
    if ws:
        args += ["-x", "x", "-y", "y", "-w", "w"]
    if digits:
        args += ["--digits", str(digits)]
    return subprocess.run(args, capture_output=True, text=True)


def judge(pairs, digits, case, k, path):
    """How many of (name, exact value, printed text) are printed wrong."""
    failures = 0
    for name, want, text in pairs:
        if isinstance(want, str) and want not in ("inf", "-inf"):
            ok = want == text
        elif want is None or want in ("inf", "-inf"):
            ok = text is None
        elif digits:
            ok = text == expected(want, digits)
        elif exact_model.is_zero(want):
            ok = text == "0"  # never -0, never a tiny number
        else:
            # the correctly rounded double, in as few digits as read back
            # to it
            d = exact_model.nearest_double(want)
            ok = text is not None and float(text) == d and \
                len(text.lstrip("-").split("e")[0].replace(".", "").strip("0")) <= \
                len(repr(d).lstrip("-").split("e")[0].replace(".", "").strip("0"))
        if not ok:
            failures += 1
            print("case %d, K = %d, --digits %s, %s: got %s, want %s\n%s"
                  % (case, k, digits, name, text,
                     expected(want, digits or 17) if want not in (None, "inf", "-inf")
                     and not isinstance(want, str) else want, open(path).read()[:600]))
    return failures


def main():
    program = os.path.abspath(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "data.txt")
        for case in range(cases):
            xs, ys, ws, k = problem(rng, case)
            with open(path, "w") as f:
                f.write("x y w\n" if ws else "")
                for i, (x, y) in enumerate(zip(xs, ys)):
                    f.write("%s %s%s\n" % (x, y, " " + ws[i] if ws else ""))
            # predictions at a point of the data and one off it, every third case
            eval_ = [xs[-1], "%.5g" % rng.uniform(-20, 20)] if case % 3 == 0 or case % 10 == 9 else []
            # both intervals, at a level of their own every other time (but
            # for the fits built to sit on a boundary at 95%)
            level = rng.choice(["0.95", "0.9", "0.5", "0.99", "0.975", "0.8"]) \
                if case % 2 and case % 10 != 9 else "0.95"
            model = exact_model.fit(xs, ys, ws, k, eval_, exact_model.Fraction(level))
            for digits in [None, 3, 10, 17, 30]:
                extra = ["--eval=" + ",".join(eval_), "--interval", "both", "--level", level] if eval_ else []
                r = run(program, path, str(k), ws, digits, extra)
                if model is None:
                    ok = r.returncode == 1 and r.stderr.startswith("polyfit: ")
                    if not ok:
                        failures += 1
                        print("case %d: expected an undetermined fit, got %d %s"
                              % (case, r.returncode, r.stderr))
                    continue
                if r.returncode != 0:
                    failures += 1
                    print("case %d: status %d: %s" % (case, r.returncode, r.stderr))
                    continue
                got = json.loads(r.stdout, parse_float=str, parse_int=str)
                pairs = [("points", str(model["points"]), got["points"]),
                         ("dof", str(model["dof"]), got["degrees_of_freedom"])]
                for i, c in enumerate(got["coefficients"]):
                    pairs.append(("a[%d]" % i, model["coefficients"][i], c["value"]))
                    pairs.append(("se[%d]" % i, model["standard_errors"][i], c["standard_error"]))
                for key in ["residual_sd", "r_squared", "adjusted_r_squared", "regression_ss", "residual_ss",
                            "f_statistic"]:
                    pairs.append((key, model[key], got[key]))
                for i, p in enumerate(model["predictions"]):
                    for key in ["fitted", "standard_error", "lower", "upper", "confidence_lower",
                                "confidence_upper"]:
                        pairs.append(("%s(%s)" % (key, eval_[i]), p[key], got["predictions"][i][key]))
                failures += judge(pairs, digits, case, k, path)
                checked += len(pairs)
            # every third case again with the degree chosen, up to K
            if case % 3 == 1 and k > 0:
                choice = exact_model.choose_degree(xs, ys, ws, k)
                for digits in [None, 10]:
                    r = run(program, path, "auto:%d" % k, ws, digits, [])
                    if choice is None:
                        if r.returncode != 1:
                            failures += 1
                            print("case %d: expected no choice, got %d %s" % (case, r.returncode, r.stderr))
                        continue
                    if r.returncode != 0:
                        failures += 1
                        print("case %d, auto: status %d: %s" % (case, r.returncode, r.stderr))
                        continue
                    got = json.loads(r.stdout, parse_float=str, parse_int=str)["degree_choice"]
                    rows, chosen = choice
                    pairs = [("chosen", str(chosen), got["chosen"])]
                    for row, g in zip(rows, got["degrees"]):
                        for key in ["residual_sd", "r_squared", "aic", "bic", "cross_validation",
                                    "cross_validation_se"]:
                            pairs.append(("degree %d %s" % (row["degree"], key), row[key], g[key]))
                    pairs.append(("rows", str(len(rows)), str(len(got["degrees"]))))
                    failures += judge(pairs, digits, case, k, path)
                    checked += len(pairs)
    print("%d passed, %d failed" % (checked - failures, failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
