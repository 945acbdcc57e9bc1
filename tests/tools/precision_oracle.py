#!/usr/bin/env python3
"""An independent model of polyfit's arithmetic, in exact rational numbers.

Every stored value is its expression evaluated exactly and rounded once to
a 24-bit significand (single precision), round to nearest even; only the
coefficient (b[i] - s) / sums[i][i] is evaluated in double (53 bits) before
it is stored. Two broken models sit beside it: single precision throughout,
and double precision kept in the variables. The transcript rows that guard
the arithmetic rule were chosen with this script: point sets whose printed
coefficients differ under both broken models. Their powers are exact (small
integers), so the program's power chains add no rounding of their own.

  precision_oracle.py search      look for guarding point sets
  precision_oracle.py fit K x y x y ...   print the three models' reports
"""
import random
import sys
from fractions import Fraction as F


class V:
    """An exact value with IEEE 754's signed zero, which a Fraction lacks:
    under round to nearest, x - x is +0, and products and quotients of zeros
    take the sign of the operands."""

    def __init__(self, q, negzero=False):
        self.q = F(q)
        self.neg = negzero and self.q == 0

    def sign(self):
        return -1 if self.q < 0 or (self.q == 0 and self.neg) else 1

    def __add__(self, o):
        r = self.q + o.q
        return V(r, r == 0 and self.neg and o.neg)

    def __sub__(self, o):
        r = self.q - o.q
        return V(r, r == 0 and self.neg and not o.neg and o.q == 0)

    def __mul__(self, o):
        r = self.q * o.q
        return V(r, r == 0 and self.sign() * o.sign() < 0)

    def __truediv__(self, o):
        r = self.q / o.q
        return V(r, r == 0 and self.sign() * o.sign() < 0)

    def __pow__(self, n):
        return V(self.q ** n, self.q == 0 and n % 2 == 1 and self.neg)

    def __eq__(self, o):
        return self.q == (o.q if isinstance(o, V) else o)

    def __float__(self):
        return -0.0 if self.neg else float(self.q)


def rnd(v, bits):
    """v rounded to nearest even with a significand of the given bits."""
    if not isinstance(v, V):
        v = V(v)
    return V(rnd_q(v.q, bits), v.neg)


def rnd_q(v, bits):
    if v == 0:
        return F(0)
    s = -1 if v < 0 else 1
    m = abs(v)
    e = m.numerator.bit_length() - m.denominator.bit_length()
    while F(2) ** e > m:
        e -= 1
    while F(2) ** (e + 1) <= m:
        e += 1
    scale = F(2) ** (bits - 1 - e)
    q = m * scale
    n = q.numerator // q.denominator
    r = q - n
    if r > F(1, 2) or (r == F(1, 2) and n % 2 == 1):
        n += 1
    return s * F(n) / scale


MODELS = {
    # (bits of each operation, None for exact; bits of each store)
    "program": (None, 24),
    "single": (24, 24),
    "double": (53, 53),
}


def power(x, n):
    """The power routine's results: x^0 is 1 (for 0 too), 0^n is +0."""
    if n == 0:
        return V(1)
    if x == 0:
        return V(0)
    return x ** n


def fit(K, xs, ys, model):
    op, st = MODELS[model]
    o = (lambda v: v) if op is None else (lambda v: rnd(v, op))
    d = (lambda v: rnd(v, 53)) if op is None else o
    s_ = lambda v: rnd(v, st)
    xs = [s_(V(v, str(v).startswith("-"))) for v in xs]
    ys = [s_(V(v, str(v).startswith("-"))) for v in ys]
    n = len(xs)
    sums = [[V(0)] * (K + 1) for _ in range(K + 1)]
    b = [V(0)] * (K + 1)
    for i in range(K + 1):
        for j in range(K + 1):
            for k in range(n):
                sums[i][j] = s_(o(o(power(xs[k], i + j)) + sums[i][j]))
    for i in range(K + 1):
        for k in range(n):
            b[i] = s_(o(o(o(power(xs[k], i)) * ys[k]) + b[i]))
    for i in range(K + 1):  # the row exchange
        if sums[i][i] != 0:
            continue
        for j in range(K + 1):
            if j != i and sums[j][i] != 0 and sums[i][j] != 0:
                sums[i], sums[j] = sums[j], sums[i]
                b[i], b[j] = b[j], b[i]
                break
    for k in range(K + 1):
        if sums[k][k] == 0:
            return None
        for i in range(k + 1, K + 1):
            M = s_(o(sums[i][k] / sums[k][k]))
            for j in range(k, K + 1):
                sums[i][j] = s_(o(sums[i][j] - o(M * sums[k][j])))
            b[i] = s_(o(b[i] - o(M * b[k])))
    a = [V(0)] * (K + 1)
    for i in range(K, -1, -1):
        s = V(0)
        for j in range(i, K + 1):
            s = s_(o(s + o(sums[i][j] * a[j])))
        a[i] = s_(d(d(b[i] - s) / sums[i][i]))
    return a


def report(a):
    if a is None:
        return "no solution"
    return " ".join("%f" % float(v) for v in a)


def search():
    rng = random.Random(1)
    found = 0
    for _ in range(20000):
        K = rng.choice([2, 3])
        n = rng.randint(K + 2, K + 4)
        xs = [rng.randint(-9, 9) for _ in range(n)]
        ys = [rng.randint(-99, 99) / 8 for _ in range(n)]
        good = report(fit(K, xs, ys, "program"))
        if good == "no solution":
            continue
        single = report(fit(K, xs, ys, "single"))
        double = report(fit(K, xs, ys, "double"))
        if good != single and good != double:
            print(K, list(zip(xs, ys)))
            print("  program        :", good)
            print("  single         :", single)
            print("  double         :", double)
            found += 1
            if found == 5:
                return


if __name__ == "__main__":
    if sys.argv[1] == "search":
        search()
    else:
        K = int(sys.argv[2])
        v = [-0.0 if F(t) == 0 and t.startswith("-") else F(t)
             for t in sys.argv[3:]]
        for m in MODELS:
            print("%-16s %s" % (m, report(fit(K, v[0::2], v[1::2], m))))
