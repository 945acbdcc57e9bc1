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

Then the figures of inference on small fits (small_problem: degrees 0 to
4, 1, 2 and more degrees of freedom, weighted and not, exact fits and
exactly zero coefficients among them), at several levels: each
coefficient's t, p and interval, F's degrees of freedom and p-value, the
log-likelihood, AIC, BIC and the covariance, with every row of --points. A
figure the model cannot part from a rounding boundary is skipped and
counted; a key the JSON (or an option the program) lacks is told once at
the end as not yet in the output, not failed. Before all, the model's
tails against printed t and F tables.
"""
from decimal import Decimal, getcontext
import csv
import io
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_model  # noqa: E402
from exact_model import Fraction  # noqa: E402


def boundary_problem(rng):
    """Three points at K = 0 (2 degrees of freedom, where t^2 = 722/39 at
    the 95% level) made so that an end of the prediction interval is
    exactly a short decimal b, or b -+ 10^-60: y = m - d, m, m + d with
    weights u, v, u. With u = 39/2, t^2 s^2 = 361 d^2; with 2u + v = q^2
    and p^2 - q^2 = 1 the half-width is 19 d p / q, a decimal for d = c q.
    The coefficient's own interval, m -+ t s / q, is m -+ 19 c: half of the
    time it is that end which is made b."""
    getcontext().prec = 120
    delta = Decimal(rng.choice(["0.05", "0.04", "0.02", "0.01"]))
    p, q = (1 / delta + delta) / 2, (1 / delta - delta) / 2
    v = q * q - 39
    c = Decimal(rng.randint(1, 999)) / 1000
    d, half = c * q, 19 * c * (p if rng.random() < 0.5 else 1)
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


def past_range(q):
    """The text of a value whose double is 0 or infinite: 17 digits, less
    their trailing zeros."""
    t = exact_model.text_of(q, 17)
    if t is None:
        return None
    mant, _, exp = t.partition("e")
    if "." in mant:
        mant = mant.rstrip("0").rstrip(".")
    return mant + ("e" + exp if exp else "")


def verdict(want, text, digits, csv=False):
    """(True or False, what was wanted), or None where the model cannot
    decide the figure's text (it sits within the model's own error of a
    rounding boundary)."""
    if want is None:
        return text is None, None
    if isinstance(want, str) and want not in ("inf", "-inf"):
        return want == text, want
    if want in ("inf", "-inf"):
        # JSON has no infinity; a CSV cell may say it or stay empty
        return text is None or (csv and text == want), want
    if digits:
        e = exact_model.text_of(want, digits)
        return (None if e is None else (text == e, e))
    if not isinstance(want, exact_model.Enclosed) and exact_model.is_zero(want):
        return text == "0", "0"  # never -0, never a tiny number
    d = exact_model.double_of(want)
    if d is None:
        return None
    if d == 0 or math.isinf(d):
        e = past_range(want)
        return (None if e is None else (text == e, e))
    # the correctly rounded double, in as few digits as read back to it
    try:
        ok = text is not None and float(text) == d and \
            len(text.lstrip("-").split("e")[0].replace(".", "").strip("0")) <= \
            len(repr(d).lstrip("-").split("e")[0].replace(".", "").strip("0"))
    except ValueError:
        ok = False
    return ok, repr(d)


class Tally:
    def __init__(self):
        self.checked = self.failures = self.skipped = self.undecided = 0
        self.absent = {}

    def lacks(self, name):
        """A figure the output should hold and does not: a failure, counted
        by name and told once at the end."""
        self.absent.setdefault(name, 0)
        self.absent[name] += 1
        self.failures += 1

    def fail(self, message):
        self.failures += 1
        print(message)


def shown_fits(shown, want, digits):
    """Whether an undecided figure's certain digits ("0.1234?") are the
    model's value correctly rounded to as many significant digits."""
    prefix, _, suffix = shown.partition("?")
    text = prefix + suffix
    mantissa = text.lstrip("-").split("e")[0].replace(".", "").lstrip("0")
    if not mantissa:
        return not text  # '?' alone: not one digit certain
    # a plain form's trailing zeros may be padding ("170?" holds 2 digits)
    return any(exact_model.text_of(want, n) == text
               for n in range(len(mantissa.rstrip("0")) or 1, min(len(mantissa), digits - 1) + 1))


def judge(pairs, digits, case, k, path, tally, csv=False, undecided=None, bound_tight=False):
    """Each (name, exact value, printed text) against the model. Under a
    tight --max-bits a figure may be undecided: null, and its certain
    digits under "undecided"; under the default bound the model's own
    reach is far less, so there a figure it decides must be decided."""
    unused = list(undecided or [])
    for name, want, text in pairs:
        if bound_tight and text is None and want is not None and want not in ("inf", "-inf") \
                and not isinstance(want, str):
            match = next((u for u in unused if shown_fits(u["shown"], want, digits)), None)
            if match is not None:
                unused.remove(match)
                tally.undecided += 1
                continue
        v = verdict(want, text, digits, csv)
        if v is None:
            tally.skipped += 1
            continue
        tally.checked += 1
        if not v[0]:
            why = " (undecided: %s)" % ", ".join(u["figure"] for u in undecided) \
                if text is None and undecided else ""
            tally.fail("case %d, K = %d, --digits %s, %s: got %s%s, want %s\n%s"
                       % (case, k, digits, name, text, why, v[1], open(path).read()[:600]))


# The contract's keys, in the order the JSON gives them.
TOP_KEYS = ["level", "coefficients", "residual_sd", "r_squared", "adjusted_r_squared", "regression_ss",
            "residual_ss", "f_statistic", "f_numerator_df", "f_denominator_df", "f_p_value", "log_likelihood",
            "aic", "bic", "covariance"]
COEFFICIENT_KEYS = [("index", None), ("value", None), ("standard_error", None), ("t_value", "t_values"),
                    ("p_value", "p_values"), ("confidence_lower", "confidence_lower"),
                    ("confidence_upper", "confidence_upper")]
POINT_COLUMNS = ["line", "x", "y", "w", "fitted", "residual", "leverage", "rstandard", "rstudent",
                 "cooks_distance", "note"]
LEVELS = ["0.95", "0.9", "0.5", "0.99", "0.975", "0.8", "0.999", "0.6827"]


def small_problem(rng, case):
    """Degrees 0 to 4 with 1, 2 and more degrees of freedom, for the figures
    of inference: noisy data; an exact fit (RSS = 0: t infinite, p 0, no
    log-likelihood) with some coefficients exactly 0 (t and p undefined);
    x and y symmetric about 0, so the odd coefficients are exactly 0 with
    RSS > 0 (t 0, p 1); and fits all but exact, whose p-values fall far
    below the smallest double."""
    k = rng.randint(0, 4)
    dof = rng.choice([1, 1, 2, 2, 3, 4, 5, 7, 12])
    n = k + 1 + dof
    kind = case % 4
    weights = ["1", "2", "0.5", "3e-2", "10", "0.125"]
    if kind == 2:
        us = rng.sample(range(1, 60), n // 2)
        xs = [s * u / 8 for u in us for s in (1, -1)] + ([0] * (n % 2))
        noise = {abs(x): Fraction(rng.randint(-999, 999), 100) for x in xs}
        ys = [Fraction(3) + Fraction(x) ** 2 / 8 + Fraction(noise[abs(x)]) for x in xs]
        wmap = {abs(x): rng.choice(weights) for x in xs}
        ws = [wmap[abs(x)] for x in xs] if rng.random() < 0.5 else None
        return ["%g" % x for x in xs], [format(Decimal(y.numerator) / y.denominator, "f") for y in ys], ws, k
    xs = ["%g" % (v / 4) for v in rng.sample(range(-40, 41), n)]
    c = [rng.choice([0, 1, -2, 3, Fraction(1, 2)]) for _ in range(k + 1)]
    exact = [sum(ci * Fraction(x) ** i for i, ci in enumerate(c)) for x in xs]
    if kind == 1:
        ys = exact
    elif kind == 3:
        tiny = 10 ** rng.choice([13, 40])  # p then near 10^-150, or past a double's range
        ys = [e + Fraction(rng.randint(-9, 9), tiny) for e in exact]
    else:
        ys = [e + Fraction(rng.randint(-500, 500), 100) for e in exact]
    ws = [rng.choice(weights + ["0"]) for _ in xs] if rng.random() < 0.5 else None
    ys = [format(Decimal(y.numerator) / Decimal(y.denominator), "f") for y in ys]
    return xs, ys, ws, k


# Figures exactly on a rounding boundary where they are rational: (what,
# x, y, w, K, level, --digits). With 2 degrees of freedom P(|T| > t) = 1 -
# |t| / sqrt(2 + t^2), 1/8 where t^2 = 98/15; with K = 2 and 2 degrees of
# freedom F's p-value is RSS / TSS; y = 5x + 5(x^2 - 2) + (orthogonal
# cubic) on -2 .. 2 makes it 3/8.
TIES = [
    ("p-value 1/8", ["1", "2", "3"], ["0", "1", "2"], ["15", "68", "15"], 0, "0.95", [1, 2, 3]),
    ("t = 5/2", ["1", "2", "3"], ["-0.5", "0.5", "1.5"], ["1", "23", "1"], 0, "0.95", [1, 2]),
    ("F's p-value 3/8", ["-2", "-1", "0", "1", "2"], ["-6", "2", "-10", "-12", "26"], None, 2, "0.9", [1, 2, 3]),
    ("interval 0.125 .. 0.275 at the level 1/2 with 1 degree of freedom, t = 1", ["1", "2"], ["0.125", "0.275"],
     None, 0, "0.5", [1, 2, 3]),
]


def out_of_order(keys, wanted):
    present = [key for key in keys if key in wanted]
    return present != [key for key in wanted if key in present]


def json_pairs(model, got, k, eval_, level, tally):
    """(name, exact value, printed text) for every figure of the JSON; a
    contract key the JSON lacks is told, not failed."""
    pairs = [("points", str(model["points"]), got["points"]),
             ("dof", str(model["dof"]), got["degrees_of_freedom"])]
    if out_of_order(list(got), TOP_KEYS):
        pairs.append(("the order of the keys", " ".join(key for key in TOP_KEYS if key in got),
                      " ".join(key for key in got if key in TOP_KEYS)))
    for i, c in enumerate(got["coefficients"]):
        if out_of_order(list(c), [key for key, _ in COEFFICIENT_KEYS]):
            pairs.append(("coefficient keys", "in order", " ".join(c)))
        pairs.append(("a[%d]" % i, model["coefficients"][i], c["value"]))
        pairs.append(("se[%d]" % i, model["standard_errors"][i], c["standard_error"]))
        for key, mkey in COEFFICIENT_KEYS[3:]:
            if key in c:
                pairs.append(("%s[%d]" % (key, i), model[mkey][i], c[key]))
            else:
                tally.lacks(key)
    for key in ["residual_sd", "r_squared", "adjusted_r_squared", "regression_ss", "residual_ss",
                "f_statistic", "f_p_value", "log_likelihood", "aic", "bic"]:
        if key in got:
            pairs.append((key, model[key], got[key]))
        else:
            tally.lacks(key)
    if "level" in got:
        pairs.append(("level", str(level), "null" if got["level"] is None else str(Fraction(got["level"]))))
    else:
        tally.lacks("level")
    for key, want in (("f_numerator_df", k), ("f_denominator_df", model["dof"])):
        if key not in got:
            tally.lacks(key)
        elif not (got[key] is None and model["f_statistic"] is None):
            pairs.append((key, str(want), got[key]))
    if "covariance" not in got:
        tally.lacks("covariance")
    elif model["covariance"] is None:
        flat = got["covariance"] if got["covariance"] is None else [v for row in got["covariance"] for v in row]
        pairs.append(("covariance", "null", "null" if flat is None or all(v is None for v in flat) else flat))
    else:
        rows = got["covariance"] or []
        n = k + 1
        if len(rows) != n or any(len(row) != n for row in rows):
            pairs.append(("covariance's shape", "%d x %d" % (n, n), str(rows)))
        else:
            for i in range(n):
                for j in range(n):
                    pairs.append(("covariance[%d][%d]" % (i, j), model["covariance"][i][j], rows[i][j]))
    for i, p in enumerate(model["predictions"]):
        for key in ["fitted", "standard_error", "lower", "upper", "confidence_lower", "confidence_upper"]:
            pairs.append(("%s(%s)" % (key, eval_[i]), p[key], got["predictions"][i][key]))
    return pairs


def points_pairs(rows_text, model_rows, xs, ys, ws, digits):
    """(name, exact value, printed text) for each cell of --points."""
    rows = list(csv.reader(io.StringIO(rows_text)))
    if not rows or rows[0] != POINT_COLUMNS:
        return [("--points header", ",".join(POINT_COLUMNS), ",".join(rows[0]) if rows else "")]
    body = rows[1:]
    pairs = [("--points rows", str(len(xs)), str(len(body)))]
    first = 2 if ws else 1  # a weighted file has its header line
    for i, (row, m) in enumerate(zip(body, model_rows)):
        cell = dict(zip(POINT_COLUMNS, row + [""] * (len(POINT_COLUMNS) - len(row))))
        at = "point %d" % (i + 1)
        pairs.append((at + " line", str(first + i), cell["line"]))
        for key, value in (("x", xs[i]), ("y", ys[i]), ("w", ws[i] if ws else "1")):
            # the value as written, or rounded as every figure is
            text = cell[key]
            try:
                same = Fraction(text) == Fraction(value)
            except (ValueError, ZeroDivisionError):
                same = not ws and key == "w" and text == ""
            if not same:
                pairs.append(("%s %s" % (at, key), Fraction(value), text or None))
        for key in POINT_COLUMNS[4:10]:
            pairs.append(("%s %s" % (at, key), m[key], cell[key] or None))
        if m["leverage"] != 1:
            pairs.append((at + " note", m["note"] or "(none)", cell["note"] or "(none)"))
    return pairs


def supports_points(program, d):
    """Whether the program takes --points yet."""
    path, out = os.path.join(d, "probe.txt"), os.path.join(d, "probe.csv")
    with open(path, "w") as f:
        f.write("1 1\n2 3\n3 2\n")
    r = subprocess.run([program, path, "-k", "0", "--format", "json", "--points", out],
                       capture_output=True, text=True)
    return r.returncode == 0


def check(program, d, case, xs, ys, ws, k, eval_, level, level_given, digits_list, points, tally, tight=False):
    """One problem's runs at each --digits against the model, and with
    tight, once more at 40 digits within 128 bits, where the transcendental
    figures are mostly left undecided."""
    path = os.path.join(d, "data.txt")
    with open(path, "w") as f:
        f.write("x y w\n" if ws else "")
        for i, (x, y) in enumerate(zip(xs, ys)):
            f.write("%s %s%s\n" % (x, y, " " + ws[i] if ws else ""))
    model = exact_model.fit(xs, ys, ws, k, eval_, Fraction(level))
    rows = exact_model.point_rows(xs, ys, ws, k, model) if model and points else None
    out = os.path.join(d, "points.csv")
    for digits in digits_list + ([40] if tight else []):
        bound_tight = tight and digits == 40
        extra = ["--level", level] if level_given else []
        if bound_tight:
            extra += ["--max-bits", "128"]
        if eval_:
            extra += ["--eval=" + ",".join(eval_), "--interval", "both"]
        if points:
            extra += ["--points", out]
            if os.path.exists(out):
                os.remove(out)
        r = run(program, path, str(k), ws, digits, extra)
        if model is None:
            if not (r.returncode == 1 and r.stderr.startswith("polyfit: ")):
                tally.fail("case %d: expected an undetermined fit, got %d %s" % (case, r.returncode, r.stderr))
            continue
        if r.returncode != 0:
            tally.fail("case %d: status %d: %s\n%s" % (case, r.returncode, r.stderr, " ".join(
                ["polyfit", "FILE", "-k", str(k)] + extra + (["--digits", str(digits)] if digits else []))))
            continue
        got = json.loads(r.stdout, parse_float=str, parse_int=str)
        unused = [u for u in got.get("undecided", []) if not u["shown"].endswith("?") and "?" not in u["shown"]]
        if unused:
            tally.fail("case %d: undecided figures shown without '?': %s" % (case, unused))
        judge(json_pairs(model, got, k, eval_, Fraction(level), tally), digits, case, k, path, tally,
              undecided=got.get("undecided"), bound_tight=bound_tight)
        if points:
            if not os.path.exists(out):
                tally.fail("case %d: --points wrote no file" % case)
            else:
                judge(points_pairs(open(out).read(), rows, xs, ys, ws, digits), digits, case, k, path,
                      tally, csv=True)


def main():
    program = os.path.abspath(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    tally = Tally()
    started = time.time()
    for message in exact_model.table_check():
        tally.fail("the model's tails against a printed table: " + message)
    with tempfile.TemporaryDirectory() as d:
        points = supports_points(program, d)
        if not points:
            tally.lacks("--points")
        for case, (_, xs, ys, ws, k, level, digits) in enumerate(TIES):
            check(program, d, -1 - case, xs, ys, ws, k, [], level, True, digits, points, tally)
        for case in range(cases):
            xs, ys, ws, k = problem(rng, case)
            # predictions at a point of the data and one off it, every third case
            eval_ = [xs[-1], "%.5g" % rng.uniform(-20, 20)] if case % 3 == 0 or case % 10 == 9 else []
            # a level of its own every other time (but for the fits built
            # to sit on a boundary at 95%), 0.95 given or left to the default
            level = rng.choice(LEVELS) if case % 2 and case % 10 != 9 else "0.95"
            check(program, d, case, xs, ys, ws, k, eval_, level, level != "0.95" or case % 4 == 0,
                  [None, 3, 10, 17, 30], points, tally)
            # every third case again with the degree chosen, up to K
            if case % 3 == 1 and k > 0:
                path = os.path.join(d, "data.txt")
                choice = exact_model.choose_degree(xs, ys, ws, k)
                for digits in [None, 10]:
                    r = run(program, path, "auto:%d" % k, ws, digits, [])
                    if choice is None:
                        if r.returncode != 1:
                            tally.fail("case %d: expected no choice, got %d %s" % (case, r.returncode, r.stderr))
                        continue
                    if r.returncode != 0:
                        tally.fail("case %d, auto: status %d: %s" % (case, r.returncode, r.stderr))
                        continue
                    got = json.loads(r.stdout, parse_float=str, parse_int=str)["degree_choice"]
                    rows, chosen = choice
                    pairs = [("chosen", str(chosen), got["chosen"])]
                    for row, g in zip(rows, got["degrees"]):
                        for key in ["residual_sd", "r_squared", "aic", "bic", "cross_validation",
                                    "cross_validation_se"]:
                            pairs.append(("degree %d %s" % (row["degree"], key), row[key], g[key]))
                    pairs.append(("rows", str(len(rows)), str(len(got["degrees"]))))
                    judge(pairs, digits, case, k, path, tally)
        # the figures of inference on small fits, half as many again
        for case in range(cases, cases + cases // 2):
            xs, ys, ws, k = small_problem(rng, case)
            level = rng.choice(LEVELS)
            check(program, d, case, xs, ys, ws, k, [], level, True, [None, 4, 17, 30], points, tally,
                  tight=case % 3 == 0)
    for name, count in sorted(tally.absent.items()):
        print("missing from the output: %s (%d times)" % (name, count))
    print("%d passed, %d failed, %d left undecided by the model, %d by the program within 128 bits, %.0f s"
          % (tally.checked - tally.failures, tally.failures, tally.skipped, tally.undecided,
             time.time() - started))
    sys.exit(1 if tally.failures else 0)


if __name__ == "__main__":
    main()
