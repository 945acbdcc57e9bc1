#!/usr/bin/env python3
"""The command-line fit's certified solve at high degree against an exact
rational solve: every coefficient, standard error, residual SD and
residual SS of --digits 40 --format json, on ill-conditioned problems up to
degree 60.

  rational_solve_diff.py PROGRAM [SEED]

The problems (PROBLEMS below): x clustered in a narrow range far from 0
(1000 + thousandths, 20 + ten-thousandths), x of twenty-odd significant
digits, weights from 10^-6 to 10^6, y on a polynomial but for noise far
below its values; degrees 20, 40 and 60.

The reference is independent of polyfit's arithmetic. The data become
whole numbers (each column times a power of ten); the normal equations
are those integers' power sums; one fraction-free elimination (Bareiss,
no pivoting: the matrix is positive definite) of [A | b | I] gives, in
row k, H_{k+1} (the leading minors), g_k = <y, Q_k> and Q_k = H_k P_k,
the k-th monic orthogonal polynomial of the data times H_k, all exact
integers. With A = L D L^T that is

  a = sum_k g_k Q_k / (H_k H_{k+1}),   (A^-1)_ii = sum_k Q_ki^2 / (H_k H_{k+1}),
  RSS = sum w y^2 - sum_k g_k^2 / (H_k H_{k+1}),

and each figure is read off those sums of exact rationals: enclosed
between two rationals (each term a quotient of integers truncated at P
bits, so within 2^-P of its value), and rounded with exact_model's
correct rounding of rationals and their square roots. Where the two ends
round alike, that is the correctly rounded text of the exact value; where
they do not, P doubles, and past 2^15 bits the sum is formed in Fractions
and rounded exactly. (A sum of n quotients costs n short divisions this
way, where exact Fractions would cost n gcds of numbers of tens of
thousands of digits.) The reference itself is held against exact_model's
Gaussian elimination in Fractions on the small problems.

A figure polyfit leaves undecided (null, named under "undecided" with its
certain digits) is accepted only with those digits right, and counted; a
wrong digit fails. Skips, saying so, where PROGRAM is absent.
"""
from concurrent.futures import ProcessPoolExecutor
from fractions import Fraction
import json
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_model  # noqa: E402
from exact_diff import shown_fits  # noqa: E402

DIGITS = 40

# (what, K, N, x, y, weights): each a function of the random source that
# gives the texts of a column (weights None for unweighted).


def clustered(centre, places, spread):
    """Distinct x at centre + multiples of 10^-places, within spread."""
    def make(rng, n):
        steps = sorted(rng.sample(range(int(spread * 10 ** places)), n))
        return ["%d.%0*d" % (centre + s // 10 ** places, places, s % 10 ** places) for s in steps]
    return make


def many_digits(rng, n):
    """x of 22 to 26 significant digits, about pi."""
    return ["3.14159%s" % "".join(rng.choice("0123456789") for _ in range(rng.randint(16, 20)))
            for _ in range(n)]


def noise(rng, xs):
    return ["%.6f" % rng.uniform(-1, 1) for _ in xs]


def near_polynomial(rng, xs):
    """A polynomial of degree 3 in x - 1000 plus noise of 10^-12 relative."""
    c = [Fraction(rng.randint(-999, 999), 7) for _ in range(4)]
    out = []
    for x in xs:
        t = Fraction(x) - 1000
        v = sum(ci * t ** i for i, ci in enumerate(c)) + Fraction(rng.randint(-999, 999), 10 ** 15)
        out.append(format(float(v), ".17g") if rng.random() < 0.5 else "%.15f" % float(v))
    return out


def large_y(rng, xs):
    return ["%d.%03d" % (rng.randint(10 ** 8, 10 ** 9), rng.randint(0, 999)) for _ in xs]


def mixed_weights(rng, n):
    return [rng.choice(["0.000001", "0.001", "1", "2.5", "1000", "1000000", "37.5", "0.0625"])
            for _ in range(n)]


PROBLEMS = [
    # small: the reference held against exact_model's Fractions too
    ("clustered, small", 6, 12, clustered(1000, 3, 1), noise, None),
    ("weighted, small", 8, 15, clustered(20, 4, 1), noise, mixed_weights),
    # degree 20
    ("x = 1000 + thousandths", 20, 60, clustered(1000, 3, 1), noise, None),
    ("x of 22-26 digits", 20, 40, many_digits, noise, None),
    ("weights 1e-6 .. 1e6", 20, 50, clustered(20, 4, 1), noise, mixed_weights),
    ("y near a polynomial", 20, 45, clustered(1000, 3, 1), near_polynomial, None),
    # degree 40
    ("x = 1000 + thousandths", 40, 80, clustered(1000, 3, 1), noise, None),
    ("x = 20 + ten-thousandths, y ~ 1e9", 40, 70, clustered(20, 4, 1), large_y, None),
    ("weights 1e-6 .. 1e6", 40, 70, clustered(1000, 3, 1), noise, mixed_weights),
    # degree 60
    ("x = 1000 + thousandths", 60, 90, clustered(1000, 3, 1), noise, None),
    ("weights 1e-6 .. 1e6", 60, 85, clustered(1000, 3, 1), noise, mixed_weights),
]


def integers(texts):
    """The texts as whole numbers times one power of ten: (ints, places)."""
    values = [Fraction(t) for t in texts]
    places = 0
    while any((v * 10 ** places).denominator != 1 for v in values):
        places += 1
    return [int(v * 10 ** places) for v in values], places


def eliminate(X, Y, W, n):
    """Bareiss on [A | b | I] for the integer data: H[0..n] (H[0] = 1), g
    and Q (Q[k][m], m <= k), and sum w y^2."""
    S = [0] * (2 * n - 1)
    T = [0] * n
    syy = 0
    for x, y, w in zip(X, Y, W):
        p = w
        for m in range(2 * n - 1):
            S[m] += p
            if m < n:
                T[m] += p * y
            p *= x
        syy += w * y * y
    M = [[S[i + j] for j in range(n)] + [T[i]] + [int(i == m) for m in range(n)] for i in range(n)]
    prev = 1
    for k in range(n):
        rk = M[k]
        pk = rk[k]
        if pk <= 0:
            raise AssertionError("the normal matrix is not positive definite at %d" % k)
        for i in range(k + 1, n):
            ri = M[i]
            f = ri[k]
            # the A part, b and the identity's columns m <= k; ri's own
            # identity column, where rk holds 0, only scales
            for j in range(k + 1, n + 2 + k):
                ri[j] = (pk * ri[j] - f * rk[j]) // prev
            ri[n + 1 + i] = pk * ri[n + 1 + i] // prev
            ri[k] = 0
        prev = pk
    H = [1] + [M[k][k] for k in range(n)]
    g = [M[k][n] for k in range(n)]
    Q = [M[k][n + 1:n + 2 + k] for k in range(n)]
    for k in range(n):
        # Q_k is H_k times a monic polynomial: a check of the algebra above
        if Q[k][k] != H[k]:
            raise AssertionError("Q_%d's leading coefficient is not H_%d" % (k, k))
    return H, g, Q, syy


class Reference:
    """The exact figures of one problem, enclosed at any precision."""

    def __init__(self, xs, ys, ws, k):
        X, self.dx = integers(xs)
        Y, self.dy = integers(ys)
        W, self.dw = integers(ws) if ws else ([1] * len(xs), 0)
        kept = [(x, y, w) for x, y, w in zip(X, Y, W) if w]
        X, Y, W = zip(*kept)
        self.n = k + 1
        self.dof = len(kept) - self.n
        self.H, self.g, self.Q, self.syy = eliminate(X, Y, W, self.n)
        self.cache = {}

    def _quotient(self, num, den, p):
        """num / den within [q, q + 1] 2^-p: q."""
        return (num << p) // den

    def _terms(self, p):
        """At p bits: u_k = g_k / H_{k+1}, r_k = H_k / H_{k+1}, z_k =
        g_k^2 / (H_k H_{k+1}), v_ki = Q_ki / H_k, each the floor of the
        value times 2^p (the value within one unit above it)."""
        if p not in self.cache:
            H, g, Q = self.H, self.g, self.Q
            u = [self._quotient(g[k], H[k + 1], p) for k in range(self.n)]
            r = [self._quotient(H[k], H[k + 1], p) for k in range(self.n)]
            z = [self._quotient(g[k] * g[k], H[k] * H[k + 1], 2 * p) for k in range(self.n)]
            v = [[self._quotient(Q[k][i], H[k], p) for i in range(k + 1)] for k in range(self.n)]
            self.cache[p] = (u, r, z, v)
        return self.cache[p]

    @staticmethod
    def _product(a, b):
        """[a, a + 1] [b, b + 1] as integer bounds."""
        c = (a * b, a * (b + 1), (a + 1) * b, (a + 1) * (b + 1))
        return min(c), max(c)

    def coefficient(self, i, p):
        u, _, _, v = self._terms(p)
        lo = hi = 0
        for k in range(i, self.n):
            a, b = self._product(u[k], v[k][i])
            lo, hi = lo + a, hi + b
        scale = Fraction(10) ** (self.dx * i - self.dy) / 2 ** (2 * p)
        return lo * scale, hi * scale

    def inverse_diagonal(self, i, p):
        _, r, _, v = self._terms(p)
        lo = hi = 0
        for k in range(i, self.n):
            # the square of [v, v + 1]: 0 the least where that holds 0
            sq = (v[k][i] ** 2, (v[k][i] + 1) ** 2)
            lo, hi = lo + min(sq) * r[k], hi + max(sq) * (r[k] + 1)
        scale = Fraction(10) ** (self.dw + 2 * self.dx * i) / 2 ** (3 * p)
        return lo * scale, hi * scale

    def rss(self, p):
        _, _, z, _ = self._terms(p)
        total = sum(z)
        lo, hi = (self.syy << (2 * p)) - total - self.n, (self.syy << (2 * p)) - total
        scale = Fraction(1, 10 ** (self.dw + 2 * self.dy) * 2 ** (2 * p))
        return max(lo, 0) * scale, hi * scale

    # the same sums in Fractions, slow, for what no enclosure decides
    def exact_coefficient(self, i):
        H, g, Q = self.H, self.g, self.Q
        s = sum(Fraction(g[k] * Q[k][i], H[k] * H[k + 1]) for k in range(i, self.n))
        return s * Fraction(10) ** (self.dx * i - self.dy)

    def exact_inverse_diagonal(self, i):
        H, Q = self.H, self.Q
        s = sum(Fraction(Q[k][i] ** 2, H[k] * H[k + 1]) for k in range(i, self.n))
        return s * Fraction(10) ** (self.dw + 2 * self.dx * i)

    def exact_rss(self):
        H, g = self.H, self.g
        s = self.syy - sum(Fraction(g[k] ** 2, H[k] * H[k + 1]) for k in range(self.n))
        return s / 10 ** (self.dw + 2 * self.dy)


def bits(prec):
    """The fixed-point bits for an enclosure about 10^-prec relative: the
    sums' terms are truncated absolutely, and a figure in the scaled
    integers may be as small as 2^-600."""
    return 4 * prec + 640


def enclosed(enclosure, root):
    """A figure as exact_model's Enclosed: its rounding, and the check of
    an undecided figure's certain digits, are exact_model's. root: the
    figure is the square root of what is enclosed."""
    def fn(prec):
        lo, hi = enclosure(bits(prec))
        if not root:
            return lo, hi
        return exact_model.sqrt_enclosure(max(lo, 0), prec)[0], exact_model.sqrt_enclosure(hi, prec)[1]
    return exact_model.Enclosed(fn)


def reference_figures(ref):
    """{figure name, as polyfit names it: (Enclosed, exact value)}, the
    exact value a function, a Fraction or ("sqrt", Fraction)."""
    out = {}
    dof = ref.dof
    for i in range(ref.n):
        out["a[%d]" % i] = (enclosed(lambda p, i=i: ref.coefficient(i, p), False),
                            lambda i=i: ref.exact_coefficient(i))

        def se2(p, i=i):
            (rl, rh), (il, ih) = ref.rss(p), ref.inverse_diagonal(i, p)
            return rl * max(il, 0) / dof, rh * ih / dof
        out["standard error of a[%d]" % i] = (
            enclosed(se2, True), lambda i=i: ("sqrt", ref.exact_rss() * ref.exact_inverse_diagonal(i) / dof))
    out["residual SD"] = (enclosed(lambda p: tuple(v / dof for v in ref.rss(p)), True),
                          lambda: ("sqrt", ref.exact_rss() / dof))
    out["residual SS"] = (enclosed(ref.rss, False), ref.exact_rss)
    return out


def reference_text(figure):
    """The figure correctly rounded to DIGITS: from its enclosures, else
    (within exact_model's MAX_PRECISION of a rounding boundary, or on one)
    from its exact value."""
    text = exact_model.text_of(figure[0], DIGITS)
    return text if text is not None else exact_model.digits_text(figure[1](), DIGITS)


def model_texts(xs, ys, ws, k):
    """The same figures from exact_model's Fraction elimination."""
    x = [Fraction(v) for v in xs]
    y = [Fraction(v) for v in ys]
    w = [Fraction(v) for v in ws] if ws else [Fraction(1)] * len(x)
    pts = [(a, b, c) for a, b, c in zip(x, y, w) if c]
    n = k + 1
    a = [[sum(wi * xi ** (i + j) for xi, _, wi in pts) for j in range(n)] for i in range(n)]
    b = [sum(wi * xi ** i * yi for xi, yi, wi in pts) for i in range(n)]
    coef = exact_model.solve(a, b)
    inv = exact_model.inverse(a)
    rss = sum(wi * (yi - sum(c * xi ** j for j, c in enumerate(coef))) ** 2 for xi, yi, wi in pts)
    dof = len(pts) - n
    out = {}
    for i in range(n):
        out["a[%d]" % i] = exact_model.digits_text(coef[i], DIGITS)
        out["standard error of a[%d]" % i] = exact_model.digits_text(("sqrt", rss / dof * inv[i][i]), DIGITS)
    out["residual SD"] = exact_model.digits_text(("sqrt", rss / dof), DIGITS)
    out["residual SS"] = exact_model.digits_text(rss, DIGITS)
    return out


def printed(got, k):
    """{figure name: text or None} from polyfit's JSON."""
    out = {}
    for i in range(k + 1):
        c = got["coefficients"][i]
        out["a[%d]" % i] = c["value"]
        out["standard error of a[%d]" % i] = c["standard_error"]
    out["residual SD"] = got["residual_sd"]
    out["residual SS"] = got["residual_ss"]
    return out


def one(job):
    """One problem: (lines of failure, figures compared, figures undecided,
    seconds of the reference, seconds of polyfit)."""
    program, d, index, seed = job
    what, k, n, make_x, make_y, make_w = PROBLEMS[index]
    rng = random.Random("%s:%d" % (seed, index))
    xs = make_x(rng, n)
    ys = make_y(rng, xs)
    ws = make_w(rng, n) if make_w else None
    path = os.path.join(d, "problem%d.txt" % index)
    with open(path, "w") as f:
        f.write("x y w\n" if ws else "")
        for i in range(n):
            f.write("%s %s%s\n" % (xs[i], ys[i], " " + ws[i] if ws else ""))
    args = [program, path, "-k", str(k), "--digits", str(DIGITS), "--format", "json"]
    if ws:
        args += ["-x", "x", "-y", "y", "-w", "w"]
    started = time.time()
    r = subprocess.run(args, capture_output=True, text=True)
    took_program = time.time() - started
    started = time.time()
    ref = Reference(xs, ys, ws, k)
    figures = reference_figures(ref)
    want = {name: reference_text(f) for name, f in figures.items()}
    took_reference = time.time() - started
    failures = []
    command = "polyfit %s" % " ".join(args[1:])
    if k <= 10:
        model = model_texts(xs, ys, ws, k)
        for name in want:
            if model[name] != want[name]:
                failures.append("%s: the reference's %s is %s, exact_model's %s" % (what, name, want[name],
                                                                                    model[name]))
    if r.returncode != 0:
        return failures + ["%s, K = %d: status %d: %s\n  %s" % (what, k, r.returncode, r.stderr.strip(), command)], \
            0, 0, took_reference, took_program
    got_json = json.loads(r.stdout, parse_float=str, parse_int=str)
    got = printed(got_json, k)
    undecided = list(got_json.get("undecided", []))
    compared = left = 0
    for name, text in want.items():
        shown = got[name]
        compared += 1
        if shown is None:
            u = next((u for u in undecided if u["figure"] == name), None)
            if u is not None and shown_fits(u["shown"], figures[name][0], DIGITS):
                left += 1
                continue
            failures.append("%s, K = %d: %s is null%s, want %s\n  %s" % (
                what, k, name, " (undecided %s: digits wrong)" % u["shown"] if u else " and not undecided",
                text, command))
        elif shown != text:
            failures.append("%s, K = %d: %s is %s, want %s\n  %s" % (what, k, name, shown, text, command))
    return failures, compared, left, took_reference, took_program


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
    if not os.path.isfile(program) or not os.access(program, os.X_OK):
        print("skipped: no program at %s" % (program or "(none given)"))
        return 0
    seed = sys.argv[2] if len(sys.argv) > 2 else "1"
    started = time.time()
    workers = max(1, min(2, len(os.sched_getaffinity(0))))
    failures, compared, left = [], 0, 0
    with tempfile.TemporaryDirectory() as d:
        # the largest first, so that the two workers end together
        order = sorted(range(len(PROBLEMS)), key=lambda i: -PROBLEMS[i][1])
        with ProcessPoolExecutor(workers) as pool:
            results = dict(zip(order, pool.map(one, [(program, d, i, seed) for i in order])))
    for i in range(len(PROBLEMS)):
        f, c, u, tr, tp = results[i]
        what, k, n = PROBLEMS[i][:3]
        print("%-36s K = %2d, N = %3d: %3d figures, %d undecided, reference %.1f s, polyfit %.1f s%s"
              % (what, k, n, c, u, tr, tp, "" if not f else ", %d FAILED" % len(f)))
        failures += f
        compared += c
        left += u
    for f in failures:
        print(f)
    print("%d passed, %d failed (%d figures undecided by polyfit within the default --max-bits), %.0f s"
          % (compared - len(failures) - left, len(failures), left, time.time() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
