#!/usr/bin/env python3
"""The Python package's fit beside numpy.polyfit on the same float64
arrays, in one process: a small fit, where the call's own overhead is what
a user pays, and a large one, where the exact arithmetic is.

  PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--cpus 0] [--rounds 31] [--large-rounds 3] [--no-large]

Small: polyfit.fit(x, y, 3) and numpy.polyfit(x, y, 3) on 100 points,
each timed over a batch of calls per round, the two batches taking turns
(which goes first alternates), and the median of the rounds' per-call
times reported. Large: 10^6 points at K = 10, one call of each a round,
taking turns likewise, the median reported. The target is the small call
within 2x numpy's time; the large fit has none, it is shown for scale.
"""
import argparse
import gc
import os
import statistics
import sys
import time

import numpy

import polyfit

SMALL_TARGET = 2.0  # polyfit / numpy for the 100-point call


def per_call(f, calls):
    # The collector off, as timeit has it: a collection that happens to
    # land in one batch and not the other is noise, not either fit's cost.
    gc.disable()
    try:
        start = time.perf_counter()
        for _ in range(calls):
            f()
        return (time.perf_counter() - start) / calls
    finally:
        gc.enable()


def interleaved(ours, theirs, rounds, calls):
    """The median per-call time of each, over rounds that take turns, so
    that a slow stretch of the host falls on both and not on one."""
    a, b = [], []
    for i in range(rounds):
        if i % 2:
            b.append(per_call(theirs, calls))
            a.append(per_call(ours, calls))
        else:
            a.append(per_call(ours, calls))
            b.append(per_call(theirs, calls))
    return statistics.median(a), statistics.median(b)


def same_fit(x, y, k):
    """Stop unless the two give the same polynomial: a ratio of two fits
    of different problems says nothing."""
    ours = polyfit.fit(x, y, k).coef
    theirs = numpy.polyfit(x, y, k)[::-1]
    if not numpy.allclose(ours, theirs, rtol=1e-6, atol=1e-9 * numpy.abs(ours).max()):
        raise SystemExit("N = %d, K = %d: polyfit %s, numpy %s" % (len(x), k, ours, theirs))


def row(name, t, tn, target):
    ratio = t / tn
    verdict = ("met" if ratio <= target else "missed") if target else ""
    print(("%-18s %12.6f %12.6f %7.2f %7s %7s" % (name, t, tn, ratio, "%.1f" % target if target else "-",
                                                  verdict)).rstrip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpus", default="", help="pin this process to these CPUs, e.g. 0 or 0,1")
    ap.add_argument("--rounds", type=int, default=31, help="rounds of the 100-point calls")
    ap.add_argument("--calls", type=int, default=200, help="calls of each in a round of the 100-point fit")
    ap.add_argument("--large-rounds", type=int, default=3, help="rounds of the 10^6-point fit")
    ap.add_argument("--no-large", action="store_true", help="leave out the 10^6-point fit")
    a = ap.parse_args()
    if a.cpus:
        os.sched_setaffinity(0, {int(c) for c in a.cpus.split(",")})
    print("numpy %s, polyfit from %s, CPUs %s" % (
        numpy.__version__, os.path.dirname(polyfit.__file__), ",".join(map(str, sorted(os.sched_getaffinity(0))))))
    rng = numpy.random.default_rng(1)

    print("\n%-18s %12s %12s %7s %7s" % ("seconds a call", "polyfit", "numpy", "ratio", "target"))
    x, y = rng.uniform(-1, 1, 100), rng.uniform(-1, 1, 100)
    same_fit(x, y, 3)
    # A few calls of each first, so that neither pays for the first
    # touch of its code and caches inside the rounds.
    interleaved(lambda: polyfit.fit(x, y, 3), lambda: numpy.polyfit(x, y, 3), 2, 20)
    t, tn = interleaved(lambda: polyfit.fit(x, y, 3), lambda: numpy.polyfit(x, y, 3), a.rounds, a.calls)
    row("N = 100, K = 3", t, tn, SMALL_TARGET)

    if not a.no_large:
        x, y = rng.uniform(-1, 1, 1000000), rng.uniform(-1, 1, 1000000)
        same_fit(x, y, 10)
        t, tn = interleaved(lambda: polyfit.fit(x, y, 10), lambda: numpy.polyfit(x, y, 10), a.large_rounds, 1)
        row("N = 10^6, K = 10", t, tn, None)
    print("\ntarget: the 100-point call within %.0fx numpy.polyfit's time" % SMALL_TARGET)


if __name__ == "__main__":
    sys.exit(main())
