#!/usr/bin/env python3
"""Whole runs of the built program on a large point file, timed, beside the
plain per-entry reference where that finishes within a budget, with the
ratios measured in this run. Both are run on the same CPUs and their
transcripts (both streams and the status) are compared.

  wholerun.py [--build DIR] [--degrees 10,100,...] [--budget SECONDS]
              [--cpus 0,1] [--points N] [--seed S]

The point file holds N points with x and y uniform in [-1, 1]. The reference
is skipped for a degree whose predicted time (from its last measured time,
as (K + 1)^2, the count of its power calls) is over the budget.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time


def run(program, workdir, degree, cpus):
    # Pinned here, not in the child: a preexec function would make every
    # start a full fork of this interpreter, and time it.
    if cpus:
        os.sched_setaffinity(0, cpus)

    start = time.perf_counter()
    r = subprocess.run([program], input=b"p.txt %d\n" % degree, cwd=workdir,
                       capture_output=True)
    return time.perf_counter() - start, (r.returncode, r.stdout, r.stderr)


def best_of(program, workdir, degree, cpus, floor=1.0, most=5):
    """The least time of a few runs; runs past `floor` seconds once."""
    best, result = run(program, workdir, degree, cpus)
    tries = 1
    while best < floor and tries < most:
        t, result = run(program, workdir, degree, cpus)
        best = min(best, t)
        tries += 1
    return best, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--degrees", default="10,100,200,300,1000,4000,16382")
    ap.add_argument("--budget", type=float, default=420)
    ap.add_argument("--cpus", default="")
    ap.add_argument("--points", type=int, default=16383)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    program = os.path.abspath(os.path.join(args.build, "polyfit"))
    reference = os.path.abspath(os.path.join(args.build, "polyfit_reference"))
    cpus = {int(c) for c in args.cpus.split(",")} if args.cpus else set()
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "p.txt"), "w") as f:
            for _ in range(args.points):
                f.write("%.9g %.9g\n" % (rng.uniform(-1, 1), rng.uniform(-1, 1)))
        print("N = %d, x and y uniform in [-1, 1]; cpus: %s"
              % (args.points, args.cpus or "all"))
        print("%7s %12s %14s %10s  %s" % ("K", "program s", "reference s", "ratio", "transcripts"))
        last = None  # (degree, seconds) of the last reference run
        for degree in [int(k) for k in args.degrees.split(",")]:
            if degree >= args.points:
                continue
            t, mine = best_of(program, d, degree, cpus)
            status = mine[0]
            ref_t, verdict = None, ""
            predicted = 0 if last is None else last[1] * ((degree + 1) / (last[0] + 1)) ** 2
            if os.path.exists(reference) and predicted <= args.budget:
                ref_t, theirs = run(reference, d, degree, cpus)
                last = (degree, ref_t)
                verdict = "identical" if theirs == mine else "DIFFERENT"
            elif os.path.exists(reference):
                verdict = "reference skipped: about %.0f s predicted" % predicted
            print("%7d %12.4f %14s %10s  %s%s" % (
                degree, t, "%.2f" % ref_t if ref_t else "-",
                "%.0f" % (ref_t / t) if ref_t else "-", verdict,
                "" if status == 0 else "  (status %d)" % status))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
