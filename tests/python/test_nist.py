"""NIST's StRD polynomial sets through the Python package: every certified
value, digit for digit at the 15 digits NIST certifies, for the data read
by polyfit.read and given as decimal strings.

The sets are read where they stand, in the shared test data beside the
project (../shared/testdata/nist, or $POLYFIT_SHARED_DATA/nist); where that
is absent every case skips and says so."""

import decimal
import fractions
import math
import os
import sys

import pytest

import polyfit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from nist_check import certified  # noqa: E402
from nist_sets import SETS, data_file  # noqa: E402

F = fractions.Fraction
SHARED = os.environ.get("POLYFIT_SHARED_DATA") or os.path.join(HERE, "..", "..", "..", "shared", "testdata")
NIST = os.path.join(SHARED, "nist")
FIFTEEN = decimal.Context(prec=15, rounding=decimal.ROUND_HALF_EVEN)

pytestmark = pytest.mark.skipif(not os.path.isdir(NIST), reason="the shared test data is absent: no %s" % NIST)


def fifteen(q):
    """A rational's exact value rounded to 15 significant digits, ties to
    even, in integers: no binary or decimal rounding on the way."""
    if q == 0:
        return decimal.Decimal(0)
    a = abs(q)
    # The digits' counts place it within one power of ten; settled exactly.
    e = len(str(a.numerator)) - len(str(a.denominator)) - 14
    while a / F(10) ** e >= 10**15:
        e += 1
    while a / F(10) ** e < 10**14:
        e -= 1
    n = round(a / F(10) ** e)  # Fraction rounds half to even
    if n == 10**15:
        n, e = 10**14, e + 1
    return decimal.Decimal("%s%dE%d" % ("-" if q < 0 else "", n, e))


def float_bounds(v):
    """The least and the most the 15 digits of the exact value behind v, a
    correctly rounded float, can be. That value lies within half a step of
    v to either neighbour, and rounding is monotone, so its 15 digits lie
    between those of the two ends."""
    if math.isinf(v):
        return decimal.Decimal(v), decimal.Decimal(v)
    lo = (F(v) + F(math.nextafter(v, -math.inf))) / 2
    hi = (F(v) + F(math.nextafter(v, math.inf))) / 2
    return fifteen(lo), fifteen(hi)


def want(text):
    """A certified text at 15 digits. Wampler5's F shows 17, whose last two
    are not the exact value's, so they are rounded off first."""
    return FIFTEEN.plus(decimal.Decimal(text))


@pytest.mark.parametrize("source", ["read", "strings"])
@pytest.mark.parametrize("name", list(SETS))
def test_every_certified_value(name, source, tmp_path):
    k = SETS[name]
    path, header, rows = data_file(NIST, name, str(tmp_path))
    cert = certified(header)
    xs, ys = [row[1] for row in rows], [row[0] for row in rows]
    r = polyfit.fit(polyfit.read(path, x="2", y="1"), k) if source == "read" else polyfit.fit(xs, ys, k)
    assert (r.degree, r.nobs, r.dof) == (k, len(xs), len(xs) - k - 1)

    wrong = []
    for i, c in enumerate(cert["coefficients"]):
        for how, got in (("exact", fifteen(r.coef_exact[i])), ("text", decimal.Decimal(r.coef_text(15)[i]))):
            if got != want(c):
                wrong.append("B%d (%s): got %s, certified %s" % (i, how, got, c))
    # The package gives the rest as floats only, and a float cannot always
    # carry 15 digits: Wampler3's sd(B4) and Wampler4's and 5's sd(B1) lie
    # nearer a rounding boundary than half the float's step. So the floats
    # are checked for what they can settle, and the 15 digits are taken
    # from the core's own figures, as the command line's --digits 15 does.
    core = r._r
    figures = [("sd(B%d)" % i, s, core.standard_errors[i], r.stderr[i]) for i, s in enumerate(cert["standard_errors"])]
    figures += [(key, cert[key], getattr(core, key), got) for key, got in (
        ("residual_sd", r.rsd), ("r_squared", r.r_squared), ("regression_ss", r.ess),
        ("residual_ss", r.rss), ("f_statistic", r.f))]
    for what, c, figure, got in figures:
        text = decimal.Decimal(figure.text(15))
        lo, hi = float_bounds(float(got))
        if text != want(c):
            wrong.append("%s (text): got %s, certified %s" % (what, text, c))
        if not lo <= want(c) <= hi:
            wrong.append("%s (float): got %r, certified %s" % (what, float(got), c))
    assert not wrong, "%s (%s):\n%s" % (name, source, "\n".join(wrong))
