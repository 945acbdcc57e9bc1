#!/usr/bin/env python3
"""The seven NIST StRD polynomial data sets: every certified value (the
coefficients and their standard deviations, the residual standard
deviation, R-squared, the two sums of squares and F) against polyfit's
--digits 15, digit for digit.

  nist_check.py PROGRAM DATADIR

DATADIR holds NIST's own .dat files; where it is absent the check says so
and passes (exit 0), as the shared test data may not be beside the project.
"""
import decimal
import json
import os
import re
import subprocess
import sys
import tempfile

KEYS = ["residual_sd", "r_squared", "regression_ss", "residual_ss", "f_statistic"]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nist_sets import SETS, data_file  # noqa: E402


def certified(lines):
    """The certified values by name, as NIST's texts."""
    c = {"coefficients": [], "standard_errors": []}
    for line in lines:
        m = re.match(r"\s+B(\d+)\s+(\S+)\s+(\S+)\s*$", line)
        if m:
            c["coefficients"].append(m.group(2))
            c["standard_errors"].append(m.group(3))
        m = re.match(r"\s+Standard Deviation\s+(\S+)", line)
        if m:
            c["residual_sd"] = m.group(1)
        m = re.match(r"\s+R-Squared\s+(\S+)", line)
        if m:
            c["r_squared"] = m.group(1)
        m = re.match(r"Regression\s+\d+\s+(\S+)\s+\S+\s+(\S+)", line)
        if m:
            c["regression_ss"], c["f_statistic"] = m.group(1), m.group(2)
        m = re.match(r"Residual\s+\d+\s+(\S+)", line)
        if m:
            c["residual_ss"] = m.group(1)
    return c


def same(cert, got):
    """NIST certifies 15 significant digits; where it shows more (Wampler5's
    F has 17, and its last two are not the exact value's) they are rounded
    to 15 first."""
    if cert == "Infinity":
        return got is None  # JSON has no infinity; the text form says inf
    fifteen = decimal.Context(prec=15, rounding=decimal.ROUND_HALF_EVEN)
    return got is not None and fifteen.plus(decimal.Decimal(cert)) == decimal.Decimal(got)


def main():
    program, datadir = os.path.abspath(sys.argv[1]), sys.argv[2]
    if not os.path.isdir(datadir):
        print("skipped: the shared test data is absent: no %s" % datadir)
        return 0
    failures = checked = 0
    with tempfile.TemporaryDirectory() as d:
        for name, k in SETS.items():
            data, header, _ = data_file(datadir, name, d)
            cert = certified(header)
            r = subprocess.run([program, data, "-k", str(k), "-x", "2", "-y", "1",
                                "--digits", "15", "--format", "json"],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures += 1
                print("%s: status %d: %s" % (name, r.returncode, r.stderr))
                continue
            got = json.loads(r.stdout, parse_float=str, parse_int=str)
            pairs = []
            for i, c in enumerate(got["coefficients"]):
                pairs.append(("B%d" % i, cert["coefficients"][i], c["value"]))
                pairs.append(("sd(B%d)" % i, cert["standard_errors"][i], c["standard_error"]))
            for key in KEYS:
                pairs.append((key, cert[key], got[key]))
            for what, want, text in pairs:
                checked += 1
                if not same(want, text):
                    failures += 1
                    print("%s %s: got %s, certified %s" % (name, what, text, want))
    print("%d passed, %d failed" % (checked - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
