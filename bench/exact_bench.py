#!/usr/bin/env python3
"""The command-line fit's exact method in whole runs, beside numpy.polyfit,
R's lm and GSL's gsl_multifit_linear on the same files and the same cores,
then the correct digits each gets on the NIST StRD polynomial sets.

  exact_bench.py [--build DIR] [--polyfit PATH] [--cpus LIST] [--quick]
                 [--rows NAME,...] [--rounds R] [--row-budget S]
                 [--peer-limit S] [--numpy-python PATH] [--nist DIR]

The files: N points "x y", x and y uniform in [-1, 1] written to six
places, from a fixed seed, in a temporary folder. The rows (names for
--rows): 1e6k10, 1e6k30, 1e4k100, 1e5k100, 1e7k10, 1e7k30, 3000k200,
auto1e5, auto1e6, png1e6, svg1e6; --quick runs small ones instead
(1e5k10, 1e5k30, 1e4k100, auto1e4, png1e5, svg1e5), a minute or two.

Every program of a row runs once a round, round after round (the first
program moving on by one each round), so that a change in the machine's
load falls on all of them alike; each row reports the least and the median
of its rounds. Rounds stop at --rounds, or once a row has used
--row-budget seconds after three. A peer whose time, projected from the
same degree at fewer points, would pass --peer-limit seconds a run is not
run at that row (said so). With --cpus every program runs under
`taskset -c LIST`, polyfit's threads and the limits' included; numpy runs
with the BLAS libraries' thread variables (OPENBLAS_NUM_THREADS,
OMP_NUM_THREADS, ...) removed from its environment, so it threads as its
library would by itself.

What each prints differs, and the table says so: polyfit a report whose
every digit is certified (the coefficients with their standard errors, t,
p and intervals, and the fit's statistics); numpy, R and GSL the
coefficients alone, in double precision, certified by nothing.

Beside polyfit's own time, each row shows what it can of where that time
goes: a degree-0 fit of the same file (the read, the scaling to whole
numbers, a trivial solve) as the read's share; and two limits from
bench/parse_sum_limit, which reads the file on the same cores and parses
it into whole numbers of millionths ("parse floor"), and also forms the
exact power sums of degree K in multi-limb integers ("parse + sums"), no
solve: no exact fit can be faster than the first.
"""
import argparse
import decimal
import math
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
from nist_sets import SETS, data_file  # noqa: E402

# The variables by which BLAS libraries and OpenMP are told how many
# threads to use; numpy runs without them.
THREAD_VARIABLES = ["OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "GOTO_NUM_THREADS",
                    "BLIS_NUM_THREADS", "VECLIB_MAXIMUM_THREADS", "NUMEXPR_NUM_THREADS", "OMP_THREAD_LIMIT"]

# (name, N, K or "auto", picture's ending or None)
FULL = [("1e6k10", 10 ** 6, 10, None), ("1e6k30", 10 ** 6, 30, None), ("1e4k100", 10 ** 4, 100, None),
        ("1e5k100", 10 ** 5, 100, None), ("1e7k10", 10 ** 7, 10, None), ("1e7k30", 10 ** 7, 30, None),
        ("3000k200", 3000, 200, None), ("auto1e5", 10 ** 5, "auto", None), ("auto1e6", 10 ** 6, "auto", None),
        ("png1e6", 10 ** 6, 10, "png"), ("svg1e6", 10 ** 6, 10, "svg")]
QUICK = [("1e5k10", 10 ** 5, 10, None), ("1e5k30", 10 ** 5, 30, None), ("1e4k100", 10 ** 4, 100, None),
         ("auto1e4", 10 ** 4, "auto", None), ("png1e5", 10 ** 5, 10, "png"), ("svg1e5", 10 ** 5, 10, "svg")]

LEGEND = """prints: "certified report" is polyfit's text report, every digit of it certified: the
coefficients with their standard errors, t, p-values and 95% intervals, and the fit's
statistics (residual SD, R-squared, F and its p-value, log-likelihood, AIC, BIC).
"coefficients only" is K + 1 doubles, certified by nothing. The indented lines are parts
of polyfit's run or limits below it, each as a share of polyfit's median."""


def count(n):
    e = round(math.log10(n))
    return "10^%d" % e if 10 ** e == n else format(n, ",")


def write_points(path, n, seed):
    rng = random.Random("%s:%d" % (seed, n))
    with open(path, "w") as f:
        for start in range(0, n, 100000):
            f.write("".join("%.6f %.6f\n" % (rng.uniform(-1, 1), rng.uniform(-1, 1))
                            for _ in range(min(100000, n - start))))


class Program:
    """One command of a row: what it is, what it prints, how it runs."""

    def __init__(self, name, prints, argv, env=None, peer=False, must=True, key=None, status=0, says=None):
        self.name, self.prints, self.argv, self.env = name, prints, argv, env
        self.peer, self.must, self.key, self.status, self.says = peer, must, key, status, says
        self.times, self.failed, self.skipped = [], None, None

    def run(self, prefix):
        start = time.perf_counter()
        r = subprocess.run(prefix + self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
        took = time.perf_counter() - start
        if r.returncode != self.status or (self.says and self.says not in r.stderr.decode()):
            message = "%s: status %d: %s" % (" ".join(self.argv), r.returncode, r.stderr.decode()[-400:])
            if self.must:
                raise SystemExit(message)
            self.failed = "status %d" % r.returncode
            return
        self.times.append(took)

    def least(self):
        return min(self.times) if self.times else None

    def median(self):
        return statistics.median(self.times) if self.times else None


def interleaved(programs, prefix, rounds, budget):
    """Round-robin rounds over the programs that can run; the start turns
    by one each round."""
    live = [p for p in programs if p.skipped is None]
    started = time.perf_counter()
    for r in range(rounds):
        if r >= 3 and time.perf_counter() - started > budget:
            break
        for i in range(len(live)):
            p = live[(i + r) % len(live)]
            if p.failed is None:
                p.run(prefix)
        if r == 0 and time.perf_counter() - started > budget:
            break  # one round past the budget: that one is all
    return sum(1 for _ in live[0].times) if live else 0


def check_limit(limit, d, prefix):
    """parse_sum_limit's sums against Python's on a small file: a limit
    that got its sums wrong would be measuring less than the work."""
    path = os.path.join(d, "check.txt")
    write_points(path, 3000, "check")
    k = 12
    out = subprocess.run(prefix + [limit, path, str(k)], capture_output=True, text=True, check=True).stdout
    got = dict(line.split() for line in out.splitlines())
    pts = [tuple(int(Fraction(v) * 10 ** 6) for v in line.split()) for line in open(path)]
    want = {"points": str(len(pts))}
    want.update({"s%d" % j: format(sum(x ** j for x, _ in pts), "x") for j in range(2 * k + 1)})
    want.update({"t%d" % j: format(sum(x ** j * y for x, y in pts), "x") for j in range(k + 1)})
    if got != want:
        raise SystemExit("parse_sum_limit's sums are not the exact ones: %s" %
                         [key for key in want if got.get(key) != want[key]])


def secs(t):
    return "%9.3f" % t if t is not None else "%9s" % "-"


def loadavg():
    return "%.1f %.1f %.1f" % os.getloadavg()


def timed_table(a, d, prefix, tools):
    program, limit, gsl, numpy_cmd, numpy_env, r_cmd = tools
    rows = QUICK if a.quick else FULL
    if a.rows:
        names = a.rows.split(",")
        every = {r[0]: r for r in FULL + QUICK}
        unknown = [n for n in names if n not in every]
        if unknown:
            raise SystemExit("unknown rows %s; there are %s" % (unknown, ", ".join(every)))
        rows = [every[n] for n in names]
    files = {}
    projected = {}  # (program key, K, picture) -> (N, median seconds)

    print(LEGEND)
    print()
    line = "%-13s %-17s %-38s %4s %9s %9s  %s"
    print(line % ("", "program", "prints", "runs", "least s", "median s", "peer/polyfit (medians; > 1: polyfit faster)"))
    for name, n, k, picture in rows:
        if n not in files:
            files[n] = os.path.join(d, "u%d.txt" % n)
            write_points(files[n], n, a.seed)
        path = files[n]
        degree = str(k)
        extra = ["--max-degree", str(k)] if k != "auto" and k > 100 else []
        target = os.path.join(d, "fit." + picture) if picture else None
        plot = ["--plot", target] if picture else []
        what = "certified report" + (" + degree table" if k == "auto" else "") + \
            (" + %s with bands" % picture.upper() if picture else "")
        main = Program("polyfit", what, [program, path, "-k", degree] + extra + plot)
        parts = [main]
        if picture:
            parts.append(Program("  without --plot", "the same report, no picture", [program, path, "-k", degree]))
        parts.append(Program("  read only", "read; --max-digits 1 stops it there",
                             [program, path, "-k", "0", "--max-digits", "1"], status=2, says="--max-digits lifts it"))
        parts.append(Program("  degree 0", "read, scale, a constant's fit", [program, path, "-k", "0"]))
        kk = 10 if k == "auto" else k
        parts.append(Program("  parse floor", "parse_sum_limit: parse only", [limit, path, "0", "--parse-only"]))
        parts.append(Program("  parse + sums", "parse_sum_limit: sums to x^%d, no solve" % (2 * kk),
                             [limit, path, str(kk)]))
        if k != "auto":
            cols = [path, degree, "1", "2"]
            if numpy_cmd and not picture:
                parts.append(Program("numpy", "loadtxt, polyfit: coefficients only", numpy_cmd + cols, env=numpy_env,
                                     peer=True, must=False, key="numpy"))
            if r_cmd:
                parts.append(Program("R lm", "fread, lm: coefficients only" + (" + " + picture.upper() if picture else ""),
                                     r_cmd + cols + ([target.replace("fit.", "r.")] if picture else []),
                                     peer=True, must=False, key="R"))
            if gsl and not picture:
                parts.append(Program("GSL", "multifit_linear: coefficients only", [gsl] + cols, peer=True,
                                     must=False, key="GSL"))
        for p in parts:
            if p.peer:
                seen = [(m, t) for (key, kd, pic), (m, t) in projected.items()
                        if key == p.key and kd == k and pic == picture and m < n]
                if seen:
                    m, t = max(seen)
                    guess = t * n / m
                    if guess > a.peer_limit:
                        p.skipped = "not run: %.0f s a run, projected from %s points" % (guess, count(m))
        rounds = interleaved(parts, prefix, a.rounds, a.row_budget)
        label = ["N=%s" % count(n), "K=%s" % k + (" " + picture.upper() if picture else ""),
                 "%d rounds" % rounds, "load %.1f" % os.getloadavg()[0]]
        base = main.median()
        for i, p in enumerate(parts):
            if p.peer and p.median() is not None:
                projected[(p.key, k, picture)] = (n, p.median())
            head = label[i] if i < len(label) else ""
            if p.skipped or p.failed:
                print("%-13s %-17s %-38s %s" % (head, p.name, p.prints, p.skipped or "failed: " + p.failed))
                continue
            if p is main:
                note = "1"
            elif p.peer:
                r = p.median() / base
                note = "%.2f" % r + (" (polyfit %.1fx its time)" % (1 / r) if r < 1 else "")
            else:
                note = "%3.0f%%" % (100 * p.median() / base)
            print(line % (head, p.name, p.prints, len(p.times), secs(p.least()), secs(p.median()), note))
        print()


def output(args, env=None):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    return r.stdout if r.returncode == 0 else None


def nist_data(nist, name, d):
    """A NIST set's data as a file, and its certified coefficients as texts."""
    path, header, _ = data_file(nist, name, d)
    cert = [m.group(1) for m in (re.match(r"\s+B\d+\s+(\S+)\s+\S+\s*$", l) for l in header) if m]
    return path, cert


def lre(got, cert):
    try:
        g = decimal.Decimal(got)
    except decimal.InvalidOperation:
        return 0.0  # NA: a column lm dropped
    c = decimal.Decimal(cert)
    err = abs(g - c)
    if err == 0:
        return 15.0
    return max(0.0, min(15.0, -math.log10(err / abs(c)) if c != 0 else -math.log10(err)))


def digits_table(a, d, prefix, tools):
    """Correct digits are NIST's LRE, -log10(|b - c| / |c|) for each
    coefficient b against its certified value c, the least over the
    coefficients, capped at 15 (NIST certifies 15 digits). polyfit's own
    are also checked exactly: "all 15" where --digits 15 prints every
    certified coefficient as NIST does."""
    program, _, gsl, numpy_cmd, numpy_env, r_cmd = tools
    print("%-14s %12s %12s %12s %12s" % ("correct digits", "polyfit", "numpy", "R lm", "GSL"))
    dropped = []
    for name, k in SETS.items():
        path, cert = nist_data(a.nist, name, d)
        cols = [path, str(k), "2", "1"]
        shortest = output(prefix + [program, path, "-k", str(k), "-x", "2", "-y", "1", "--format", "csv"])
        fifteen = output(prefix + [program, path, "-k", str(k), "-x", "2", "-y", "1", "--format", "csv",
                                   "--digits", "15"])
        ours = [l.split(",")[1] for l in shortest.split("\n\n")[0].splitlines()[1:]]
        exact = [l.split(",")[1] for l in fifteen.split("\n\n")[0].splitlines()[1:]]
        ctx = decimal.Context(prec=15, rounding=decimal.ROUND_HALF_EVEN)
        all15 = all(decimal.Decimal(e) == ctx.plus(decimal.Decimal(c)) for e, c in zip(exact, cert))
        cells = ["%.1f%s" % (min(lre(g, c) for g, c in zip(ours, cert)), " (all 15)" if all15 else "")]
        for runner, env in ((numpy_cmd, numpy_env), (r_cmd, None), ([gsl] if gsl else None, None)):
            text = output(prefix + runner + cols, env) if runner else None
            if runner is r_cmd and text and "NA" in text.split():
                dropped.append(name)
            cells.append("%.1f" % min(lre(g, c) for g, c in zip(text.split(), cert)) if text else "-")
        print("%-14s %12s %12s %12s %12s" % (name, *cells))
    if dropped:
        print("(R on %s: lm's pivoting dropped a power as collinear, its coefficient NA, counted as 0 digits)"
              % ", ".join(dropped))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="the build with -DPOLYFIT_BENCH=ON")
    ap.add_argument("--polyfit", help="the program to time (default: BUILD/polyfit)")
    ap.add_argument("--nist", default=os.path.join(HERE, "..", "..", "shared", "testdata", "nist"))
    ap.add_argument("--cpus", default="", help="run every program under taskset -c LIST")
    ap.add_argument("--numpy-python", default="/usr/bin/python3")
    ap.add_argument("--quick", action="store_true", help="small sizes, a minute or two")
    ap.add_argument("--rows", default="", help="only these rows, by name")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--row-budget", type=float, default=120.0, help="seconds a row may take past 3 rounds")
    ap.add_argument("--peer-limit", type=float, default=100.0, help="seconds a peer's run may be projected to take")
    ap.add_argument("--seed", default="1")
    ap.add_argument("--no-digits", action="store_true", help="leave out the NIST digits table")
    a = ap.parse_args()

    prefix = ["taskset", "-c", a.cpus] if a.cpus else []
    program = os.path.abspath(a.polyfit or os.path.join(a.build, "polyfit"))
    bench = os.path.abspath(os.path.join(a.build, "bench"))
    limit = os.path.join(bench, "parse_sum_limit")
    floor = os.path.join(bench, "startup_floor")
    for needed in (program, limit, floor):
        if not os.path.exists(needed):
            raise SystemExit("%s is not built: cmake -S . -B %s -DPOLYFIT_BENCH=ON && cmake --build %s"
                             % (needed, a.build, a.build))
    gsl = os.path.join(bench, "gsl_fit")
    gsl = gsl if os.path.exists(gsl) else None
    numpy_env = {k: v for k, v in os.environ.items() if k not in THREAD_VARIABLES}
    numpy_cmd = None
    if os.path.exists(a.numpy_python) and subprocess.run(
            [a.numpy_python, "-c", "import numpy"], capture_output=True).returncode == 0:
        numpy_cmd = [a.numpy_python, os.path.join(HERE, "numpy_fit.py")]
    rscript = next((os.path.join(p, "Rscript") for p in os.environ.get("PATH", "").split(":")
                    if os.path.exists(os.path.join(p, "Rscript"))), None)
    r_cmd = [rscript, os.path.join(HERE, "r_fit.R")] if rscript else None
    tools = (program, limit, gsl, numpy_cmd, numpy_env, r_cmd)

    cpus = len(os.sched_getaffinity(0))
    print("machine: %d cores; programs on %s; load average %s" %
          (os.cpu_count(), "cpus " + a.cpus if a.cpus else "all %d this process may use" % cpus, loadavg()))
    print("polyfit: %s" % program)
    if numpy_cmd:
        info = output([a.numpy_python, "-c", "import numpy, sys; print(numpy.__version__, sys.version.split()[0])"],
                      numpy_env)
        blas = os.path.realpath("/usr/lib/x86_64-linux-gnu/libblas.so.3")
        print("numpy %s under Python %s (%s), loadtxt + polyfit; BLAS %s" %
              (*info.split(), a.numpy_python, blas))
        removed = [v for v in THREAD_VARIABLES if v in os.environ]
        print("  thread variables taken from numpy's environment: %s" % (", ".join(removed) or "none was set"))
    else:
        print("numpy: none at %s" % a.numpy_python)
    if r_cmd:
        info = output([rscript, "-e", "cat(R.version$major, R.version$minor, "
                       "requireNamespace('data.table', quietly = TRUE))"])
        major, minor, dt = info.split()
        print("R %s.%s: %s + lm(y ~ poly(x, K, raw = TRUE))" %
              (major, minor, "data.table::fread" if dt == "TRUE" else "read.csv"))
    else:
        print("R: no Rscript")
    print("GSL: %s" % ("bench/gsl_fit (gsl_multifit_linear, an SVD)" if gsl else "not built (libgsl-dev)"))
    print()

    with tempfile.TemporaryDirectory() as d:
        check_limit(limit, d, prefix)
        starts = [("a program linked as polyfit is, doing nothing", [floor]),
                  ("polyfit --version", [program, "--version"])]
        if numpy_cmd:
            starts.append(("python3 -c 'import numpy'", [a.numpy_python, "-c", "import numpy"]))
        if r_cmd:
            starts.append(("Rscript: data.table loaded", [rscript, "-e", "invisible(requireNamespace('data.table'))"]))
        progs = [Program(what, "", argv, env=numpy_env if "numpy" in what else None) for what, argv in starts]
        interleaved(progs, prefix, 15, 10)
        print("start-up, least of %d runs:" % len(progs[0].times))
        for p in progs:
            print("  %-48s %.4f s" % (p.name, p.least()))
        print()

        timed_table(a, d, prefix, tools)
        print("load average at the end: %s" % loadavg())
        if a.no_digits or a.quick:
            return
        if not os.path.isdir(a.nist):
            print("\nno NIST sets at %s: correct digits not measured" % a.nist)
            return
        print()
        digits_table(a, d, prefix, tools)


if __name__ == "__main__":
    sys.exit(main())
