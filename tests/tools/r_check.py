#!/usr/bin/env python3
"""polyfit's figures against R's own, for the fits R's make.R wrote down.

  r_check.py PROGRAM FIXTURE_DIR [--digits D]

FIXTURE_DIR is tests/fixtures/r: its reference.json holds, for each fit,
what R 4.2.2's lm(y ~ poly(x, K, raw = TRUE), weights = ...) gives
(summary's table, sigma, R-squared and adjusted, F with its degrees of
freedom and p-value, confint, logLik, AIC, BIC, vcov, predict's intervals
and, for every data row, hatvalues, rstandard, rstudent and
cooks.distance), each R's double at 17 digits. Every fit runs once at each
level the file names, with --digits 17, and every figure must agree with
R's to D significant digits (10 unless given): within half a unit of R's
D-th digit. Beside the exact figures R's doubles hold 13 to 15 digits
mostly and 10.4 at the least (women's residuals and what is made of them,
small differences of large numbers where the fit is close; the closest
takes 0.56 of the tolerance): 10 is the most that R's rounding leaves
room for. A count (the degree, N, the degrees of freedom), a level and an
x asked for must be equal. In the --points file a row lm left out must
have a note and no figures, and a row used none and all of them.
A figure absent from the output is named as missing; either fails the run.
"""
import csv
import decimal
import json
import os
import subprocess
import sys
import tempfile

D = decimal.Decimal
decimal.getcontext().prec = 60
EXACT, DIGITS, PRESENT = "exact", "digits", "present"


# The table of figures: where polyfit's output holds a figure (its JSON
# key; coefficients.x is each coefficient's x, predictions.x each
# prediction's, point_file.x each row's of the --points file), what R's is (a
# function of the fit and the level) and how they must agree.
FIGURES = [
    ("degree", lambda f, lv: f["degree"], EXACT),
    ("points", lambda f, lv: f["nobs"], EXACT),
    ("rows_missing", lambda f, lv: f["omitted"], EXACT),
    ("degrees_of_freedom", lambda f, lv: f["df_residual"], EXACT),
    ("level", lambda f, lv: D(lv), EXACT),
    ("coefficients.index", lambda f, lv: [D(i) for i in range(len(f["vcov"]))], EXACT),
    ("coefficients.value", lambda f, lv: f["coefficients"]["estimate"], DIGITS),
    ("coefficients.standard_error", lambda f, lv: f["coefficients"]["std_error"], DIGITS),
    ("coefficients.t_value", lambda f, lv: f["coefficients"]["t_value"], DIGITS),
    ("coefficients.p_value", lambda f, lv: f["coefficients"]["p_value"], DIGITS),
    ("coefficients.confidence_lower", lambda f, lv: f["confint"][lv]["lower"], DIGITS),
    ("coefficients.confidence_upper", lambda f, lv: f["confint"][lv]["upper"], DIGITS),
    ("residual_sd", lambda f, lv: f["sigma"], DIGITS),
    ("r_squared", lambda f, lv: f["r_squared"], DIGITS),
    ("adjusted_r_squared", lambda f, lv: f["adj_r_squared"], DIGITS),
    ("f_statistic", lambda f, lv: f["fstatistic"]["value"], DIGITS),
    ("f_numerator_df", lambda f, lv: f["fstatistic"]["numdf"], EXACT),
    ("f_denominator_df", lambda f, lv: f["fstatistic"]["dendf"], EXACT),
    ("f_p_value", lambda f, lv: f["fstatistic"]["p_value"], DIGITS),
    ("log_likelihood", lambda f, lv: f["loglik"], DIGITS),
    ("aic", lambda f, lv: f["aic"], DIGITS),
    ("bic", lambda f, lv: f["bic"], DIGITS),
    ("covariance", lambda f, lv: f["vcov"], DIGITS),
    ("prediction_level", lambda f, lv: D(lv), EXACT),
    ("predictions.x", lambda f, lv: f["predict"]["x"], EXACT),
    ("predictions.fitted", lambda f, lv: f["predict"]["fit"], DIGITS),
    ("predictions.standard_error", lambda f, lv: f["predict"]["se_fit"], DIGITS),
    ("predictions.confidence_lower", lambda f, lv: f["predict"]["confidence"][lv]["lower"], DIGITS),
    ("predictions.confidence_upper", lambda f, lv: f["predict"]["confidence"][lv]["upper"], DIGITS),
    ("predictions.lower", lambda f, lv: f["predict"]["prediction"][lv]["lower"], DIGITS),
    ("predictions.upper", lambda f, lv: f["predict"]["prediction"][lv]["upper"], DIGITS),
    ("point_file.line", lambda f, lv: f["points"]["line"], EXACT),
    ("point_file.x", lambda f, lv: data_or_any(f, "x"), DIGITS),
    ("point_file.y", lambda f, lv: data_or_any(f, "y"), DIGITS),
    ("point_file.w", lambda f, lv: weight_or_empty(f), DIGITS),
    ("point_file.fitted", lambda f, lv: f["points"]["fitted"], DIGITS),
    ("point_file.residual", lambda f, lv: f["points"]["residual"], DIGITS),
    ("point_file.leverage", lambda f, lv: f["points"]["leverage"], DIGITS),
    ("point_file.rstandard", lambda f, lv: f["points"]["rstandard"], DIGITS),
    ("point_file.rstudent", lambda f, lv: f["points"]["rstudent"], DIGITS),
    ("point_file.cooks_distance", lambda f, lv: f["points"]["cooks_distance"], DIGITS),
    ("point_file.note", lambda f, lv: [v is None for v in f["points"]["fitted"]], PRESENT),
]


class Any:
    """A value the output may give in more than one way."""

    def __init__(self, *allowed):
        self.allowed = allowed

    def __repr__(self):
        return " or ".join("empty" if a is None else str(a) for a in self.allowed) or "anything"


def data_or_any(fit, column):
    """A left-out row's data are not compared: whether its fields stay as
    the file has them or are emptied with its figures is the program's."""
    return [Any() if f is None else v
            for v, f in zip(fit["points"][column], fit["points"]["fitted"])]


def weight_or_empty(fit):
    """Without a weights column every weight is 1, written or not."""
    w = data_or_any(fit, "w")
    return w if fit["weights"] else [v if isinstance(v, Any) else Any(v, None) for v in w]


def used(got, want, digits):
    """How much of the tolerance, half a unit of want's digits-th
    significant digit, the difference takes: agreement is at most 1."""
    if want == 0:
        return D(0) if got == 0 else D("Infinity")
    unit = D(10) ** (want.copy_abs().adjusted() - digits + 1)
    return (got - want).copy_abs() / (unit / 2)


class Absent(Exception):
    pass


def lookup(report, key):
    """The figure or list of figures at key, as the table names them."""
    head, _, field = key.partition(".")
    if head not in report:
        raise Absent(head)
    value = report[head]
    if not field:
        return value
    out = []
    for item in value:
        if field not in item:
            raise Absent(key)
        out.append(item[field])
    return out


def label(key, i, fit):
    head, _, field = key.partition(".")
    if head == "predictions":
        return "%s[x=%s].%s" % (head, fit["predict"]["x"][i], field)
    if head == "point_file":
        return "%s[line %s].%s" % (head, fit["points"]["line"][i], field)
    return "%s[%d]%s" % (head, i, "." + field if field else "")


class Tally:
    def __init__(self, digits):
        self.digits = digits
        self.compared = 0
        self.failures = []
        self.missing = {}
        self.closest = None  # (share of the tolerance, case, figure, got, want)

    def fail(self, case, figure, got, want, why=""):
        self.failures.append(case)
        print("%s: %s: polyfit %s, R %s%s" % (case, figure, shown(got), shown(want), why))

    def broke(self, case, why):
        self.failures.append(case)
        print("%s: the run: %s" % (case, why))

    def absent(self, case, what):
        self.missing.setdefault(what, []).append(case)


def shown(v):
    return "empty" if v is None else str(v)


def compare(tally, case, figure, got, want, how):
    if isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            tally.fail(case, figure, got if not isinstance(got, list) else "%d values" % len(got),
                       "%d values" % len(want))
            return
        for i, (g, w) in enumerate(zip(got, want)):
            compare(tally, case, "%s[%d]" % (figure, i), g, w, how)
        return
    tally.compared += 1
    if isinstance(want, Any):
        if want.allowed and got not in want.allowed:
            tally.fail(case, figure, got, want)
        return
    if how == PRESENT:
        if bool(got) != want:
            tally.fail(case, figure, got, "a note" if want else "no note")
        return
    if want is None or got is None:
        if want is not got:
            tally.fail(case, figure, got, want)
        return
    if not isinstance(got, D):
        tally.fail(case, figure, got, want, " (not a number)")
        return
    if how == EXACT:
        if got != want:
            tally.fail(case, figure, got, want)
        return
    share = used(got, want, tally.digits)
    if share > 1:
        tally.fail(case, figure, got, want, " (not %d digits)" % tally.digits)
    elif tally.closest is None or share > tally.closest[0]:
        tally.closest = (share, case, figure, got, want)


def field(column, text):
    """A --points field as a number where it is one; an empty one as none,
    and any other text kept to be shown where it meets R's number."""
    if text is None or text == "":
        return None
    if column == "note":
        return text
    try:
        return D(text)
    except decimal.InvalidOperation:
        return text


def run(program, fit, level, folder, scratch):
    """polyfit's report for the fit at the level, with its points' file
    read into it as "point_file" (its rows, by the file's columns)."""
    points = os.path.join(scratch, "points.csv")
    if os.path.exists(points):
        os.remove(points)
    args = [program, os.path.join(folder, fit["file"]), "-x", fit["x"], "-y", fit["y"],
            "-k", str(fit["degree"]), "--format", "json", "--digits", "17", "--level", level,
            "--eval=" + ",".join(str(x) for x in fit["predict"]["x"]), "--interval", "both"]
    if fit["weights"]:
        args[4:4] = ["-w", fit["weights"]]
    r = subprocess.run(args + ["--points", points], capture_output=True, text=True)
    note = None
    if r.returncode == 2 and "--points" in r.stderr:
        # The rest is still worth checking where the points' file is not
        # there yet; the points then count as missing.
        note = r.stderr.strip()
        r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        return None, "status %d: %s" % (r.returncode, r.stderr.strip())
    report = json.loads(r.stdout, parse_float=D, parse_int=D)
    if note is None:
        if not os.path.exists(points):
            note = "no points' file written"
        else:
            with open(points, newline="") as f:
                report["point_file"] = [{k: field(k, v) for k, v in row.items()}
                                        for row in csv.DictReader(f)]
    return report, note


def main():
    argv = sys.argv[1:]
    digits = 10
    if "--digits" in argv:
        i = argv.index("--digits")
        digits = int(argv[i + 1])
        del argv[i:i + 2]
    program, folder = os.path.abspath(argv[0]), argv[1]
    with open(os.path.join(folder, "reference.json")) as f:
        reference = json.load(f, parse_float=D, parse_int=D)
    tally = Tally(digits)
    cases = [(fit, level) for fit in reference["fits"] for level in reference["levels"]]
    with tempfile.TemporaryDirectory() as scratch:
        for fit, level in cases:
            case = "%s at %s" % (fit["name"], level)
            report, note = run(program, fit, level, folder, scratch)
            if report is None:
                tally.broke(case, note)
                continue
            if note:
                tally.absent(case, "--points (%s)" % note.splitlines()[0])
            for key, of_r, how in FIGURES:
                try:
                    got = lookup(report, key)
                except Absent as e:
                    if not (note and key.startswith("point_file.")):
                        tally.absent(case, str(e))
                    continue
                want = of_r(fit, level)
                if isinstance(want, list) and isinstance(got, list) and len(got) == len(want):
                    for i, (g, w) in enumerate(zip(got, want)):
                        compare(tally, case, label(key, i, fit), g, w, how)
                else:
                    compare(tally, case, key, got, want, how)
    for what, where in sorted(tally.missing.items()):
        print("missing from polyfit's output: %s (%d of %d runs: %s%s)"
              % (what, len(where), len(cases), ", ".join(where[:3]), ", ..." if len(where) > 3 else ""))
    closest = ""
    if tally.closest:
        share, case, figure, got, want = tally.closest
        closest = ("; closest: %s %s, %.2f of the tolerance (polyfit %s, R %s)"
                   % (case, figure, share, got, want))
    bad = len(tally.failures)
    print("r_check: %d runs (%d fits at %d levels), %d figures against R's to %d significant "
          "digits: %d wrong, %d missing%s"
          % (len(cases), len(reference["fits"]), len(reference["levels"]), tally.compared,
             digits, bad, len(tally.missing), closest))
    return 1 if bad or tally.missing else 0


if __name__ == "__main__":
    sys.exit(main())
