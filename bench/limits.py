#!/usr/bin/env python3
"""The dialogue's speed beside the machine's limits, each measured in this
run: every target's figure, its limit and the ratio.

  limits.py [--build DIR] [--program PATH] [--cores 1,2,4,8,all] [--runs N] [--no-large]

- start-up: the dialogue ending at its first prompt (no input) beside an
  empty program (bench/empty_program);
- small degrees: whole runs at K = 1 and K = 10 on N = 16,383 six-decimal
  points uniform in [-1, 1], beside bench/minimal_fit, which reads the same
  file twice (memchr, a plain parser), sums in plain float loops and
  eliminates; target 1.5 times;
- the elimination kernel at K + 1 = 4,096 on one core, as a fraction of one
  core's measured FMA peak (from kernels_bench: the best of several runs,
  each beside a peak measured just before it); target 0.75;
- K = 16,382 on 1, 2, 4, 8 and all the cores the process may use, beside
  the FMA limit: (K + 1)^3 / 3 FMAs at the peak of those cores, measured
  just before the run and just after it with every one of them running the
  loop at once, the higher of the two (on a shared host a peak taken while
  other work holds the cores would flatter the run); the best of --runs
  runs, each beside its own peaks; target 1.4 times on 2, 4 and 8;
- the elimination alone at K + 1 = 16,383 (with its back substitution, on a
  well-conditioned system of that size: kernels_bench --large) on 1, 2, 4
  and 8 cores, beside the same FMA limit, the higher of the peaks just
  before and just after it; target 1.3 times.

Every peak is of single-precision FMAs in the widest vectors the CPU has
(AVX-512 where it and the system have it, otherwise AVX2): the limit of the
arithmetic, not of the kernels the program happens to have. --program
times another build's polyfit (an older one, say) beside the same limits.

Needs the benchmarks built: cmake -S . -B build -DPOLYFIT_BENCH=ON.
"""
import argparse
import json
import os
import random
import subprocess
import tempfile
import time


def best(args, stdin=b"", cwd=None, runs=20, floor=1.0):
    times = []
    while len(times) < runs and (not times or min(times) < floor):
        start = time.perf_counter()
        subprocess.run(args, input=stdin, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def best_side_by_side(a, b, stdin_a=b"", stdin_b=b"", cwd=None, runs=30):
    """The least time of each of two commands, run by turns, so that a
    drift in the host's speed falls on both alike."""
    ta, tb = [], []
    for _ in range(runs):
        ta.append(best(a, stdin_a, cwd, runs=1))
        tb.append(best(b, stdin_b, cwd, runs=1))
    return min(ta), min(tb)


def line_after(text, start):
    line = next(l for l in text.splitlines() if l.startswith(start))
    return line[len(start):].split()[0]


def peak_in(text):
    return float(line_after(text, "one core's peak:"))


def lanes_in(text):
    return int(line_after(text, "FMA width:"))


def peak_now(build, cores):
    """The FMA peak of `cores` cores (those the process may use now), all
    running at once, measured now: the host's speed drifts from one minute
    to the next, so each large run is set beside a peak of its own. Cores
    that run together share the chip's power and memory, and need not each
    keep the rate of one core alone."""
    r = subprocess.run([os.path.join(build, "bench", "kernels_bench"), "--benchmark_filter=^$"],
                       capture_output=True, text=True)
    if cores == 1:
        return peak_in(r.stdout)
    return float(line_after(r.stdout, "all %d cores' peak, run at once:" % cores))


def row(name, figure, limit, target):
    ratio = figure / limit
    verdict = "" if target is None else ("met" if ratio <= target else "not met (target %.2f)" % target)
    print("%-34s %11.4f %11.4f %7.2f  %s" % (name, figure, limit, ratio, verdict))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--program", help="the polyfit to time (default: the build's)")
    ap.add_argument("--cores", default="1,2,4,8,all")
    ap.add_argument("--runs", type=int, default=1, help="runs at K = 16,382 on each count of cores")
    ap.add_argument("--no-large", action="store_true", help="leave out K = 16,382")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    program = os.path.abspath(a.program) if a.program else os.path.join(build, "polyfit")
    allowed = sorted(os.sched_getaffinity(0))
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "p.txt"), "w") as f:
            for _ in range(16383):
                f.write("%.6f %.6f\n" % (rng.uniform(-1, 1), rng.uniform(-1, 1)))
        print("%-34s %11s %11s %7s" % ("", "seconds", "limit", "ratio"))
        row("start and end (no input)",
            *best_side_by_side([program], [os.path.join(build, "bench", "empty_program")], cwd=d,
                               runs=60), None)
        for k in (1, 10):
            row("whole run, K = %d" % k,
                *best_side_by_side([program], [os.path.join(build, "bench", "minimal_fit"), "p.txt",
                                               str(k)], b"p.txt\n%d\n" % k, b"", d), 1.5)

        r = subprocess.run([os.path.join(build, "bench", "kernels_bench"),
                            "--benchmark_filter=Elimination/4096/1", "--benchmark_min_time=4",
                            "--benchmark_format=json"],
                           capture_output=True, text=True)
        peak = peak_in(r.stdout)
        report = json.loads(r.stdout[r.stdout.index("{"):])
        share = report["benchmarks"][0]["of_peak"]
        print("%-34s %11.3g FMA element updates a second, %d lanes" % ("one core's peak", peak,
                                                                      lanes_in(r.stdout)))
        print("%-34s %11.2f of it  %s" % ("elimination, K + 1 = 4,096, 1 core", share,
                                          "met" if share >= 0.75 else "not met (target 0.75)"))
        if a.no_large:
            return
        fmas = 16383 ** 3 / 3
        for c in a.cores.split(","):
            n = len(allowed) if c == "all" else int(c)
            if n > len(allowed):
                continue
            os.sched_setaffinity(0, allowed[:n])
            runs = []
            for _ in range(max(1, a.runs)):
                before = peak_now(build, n)
                t = best([program], b"p.txt\n16382\n", d, runs=1)
                runs.append((t, fmas / max(before, peak_now(build, n))))
            t, limit = min(runs, key=lambda r: r[0] / r[1])
            row("K = 16,382 on %d core%s" % (n, "" if n == 1 else "s"), t, limit,
                1.4 if n in (2, 4, 8) else None)
        # The elimination alone (and its back substitution), without the
        # reading, the power sums and the matrix's first writing that the
        # whole runs above also hold.
        for c in a.cores.split(","):
            n = len(allowed) if c == "all" else int(c)
            if n > len(allowed) or n not in (1, 2, 4, 8):
                continue
            os.sched_setaffinity(0, allowed[:n])
            shares = []
            for _ in range(max(1, a.runs)):
                r = subprocess.run([os.path.join(build, "bench", "kernels_bench"), "--large",
                                    "--benchmark_filter=Elimination/16383/%d/" % n,
                                    "--benchmark_format=json"], capture_output=True, text=True)
                report = json.loads(r.stdout[r.stdout.index("{"):])
                shares.append((report["benchmarks"][0]["real_time"] / 1000,
                               report["benchmarks"][0]["of_peak"]))
            t, share = max(shares, key=lambda r: r[1])
            row("elimination, K + 1 = 16,383, %d core%s" % (n, "" if n == 1 else "s"), t,
                t * share, 1.3)
        os.sched_setaffinity(0, allowed)


if __name__ == "__main__":
    main()
