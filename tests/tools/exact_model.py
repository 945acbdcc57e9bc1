"""An independent exact model of the command-line fit: Python's fractions,
Gaussian elimination on the normal equations, and correct rounding by
integer arithmetic (math.isqrt for the square roots).

fit(xs, ys, ws, k) takes decimal texts and returns a dict of the exact
quantities: each a Fraction, ("sqrt", Fraction), ("shifted", a, s, b) for
a + s sqrt(b), "inf", or None where the fit cannot give it. text(q, digits)
is the quantity as polyfit prints it.

With eval (decimal texts), fit also gives the predictions there: the fitted
value and its standard error exactly, and the ends of the prediction
interval at the level (0.95 unless given), and the confidence interval of
the mean. These hold Student's t quantile.
Where its square is rational they are exact: with 2 degrees of freedom
t^2 = 2 L^2 / (1 - L^2) at the level L, from P(|T| <= t) = t / sqrt(2 +
t^2); with 1, t = tan(pi L / 2), 1 at L = 1/2. Otherwise t is transcendental
and the ends are Fractions within 1e-70 of the truth: t from the
regularized incomplete beta function in decimal arithmetic at 100 digits (a
continued fraction), the square root to as many.

fit also gives the figures of inference (see inference): each coefficient's
t, two-sided p-value and interval at the level, F's p-value, the
log-likelihood, AIC and BIC, the covariance; point_rows the rows of
--points. p-values are the incomplete beta function in closed form
(beta_tail): exact (a Fraction, a root, a shifted root) unless both of its
parameters are halves, and then, like the log-likelihood and the intervals
with a transcendental t, an Enclosed: an enclosure at any precision, read
by text_of and double_of, which decline (None) to decide a figure that
stays within the enclosure of a rounding boundary. table_check holds the
tails against printed t and F tables.
"""
from decimal import Decimal, localcontext
from fractions import Fraction
import functools
import math


def solve(a, b):
    n = len(b)
    a = [row[:] + [b[i]] for i, row in enumerate(a)]
    for k in range(n):
        p = next(i for i in range(k, n) if a[i][k] != 0)
        a[k], a[p] = a[p], a[k]
        for i in range(k + 1, n):
            m = a[i][k] / a[k][k]
            if m:
                for j in range(k, n + 1):
                    a[i][j] -= m * a[k][j]
    x = [Fraction(0)] * n
    for i in range(n - 1, -1, -1):
        s = a[i][n] - sum(a[i][j] * x[j] for j in range(i + 1, n))
        x[i] = s / a[i][i]
    return x


def inverse(a):
    """a^-1 by one elimination of [a | I]."""
    n = len(a)
    m = [row[:] + [Fraction(int(i == j)) for j in range(n)] for i, row in enumerate(a)]
    for k in range(n):
        p = next(i for i in range(k, n) if m[i][k] != 0)
        m[k], m[p] = m[p], m[k]
        pivot = m[k][k]
        m[k] = [v / pivot for v in m[k]]
        for i in range(n):
            if i != k and m[i][k]:
                f = m[i][k]
                m[i] = [u - f * v for u, v in zip(m[i], m[k])]
    return [row[n:] for row in m]


@functools.lru_cache(maxsize=None)
def _pi():
    """Machin's formula: 16 atan(1/5) - 4 atan(1/239), to the context's
    100 digits."""
    def atan_inv(n):
        total, term, k, sign = Decimal(0), Decimal(1) / n, 1, 1
        while term > Decimal("1e-110"):
            total += sign * term / k
            term /= n * n
            k += 2
            sign = -sign
        return total
    return 16 * atan_inv(5) - 4 * atan_inv(239)


def _gamma_half(twice):
    """Gamma(twice / 2) for a positive whole number twice."""
    if twice % 2 == 0:
        return Decimal(math.factorial(twice // 2 - 1))
    m = twice // 2
    return Decimal(math.factorial(2 * m)) / (Decimal(4) ** m * math.factorial(m)) * _pi().sqrt()


def _beta_cf(a, b, x):
    """The continued fraction of the incomplete beta function (Lentz)."""
    tiny = Decimal("1e-200")
    c, d = Decimal(1), 1 - (a + b) * x / (a + 1)
    d = 1 / (d if abs(d) > tiny else tiny)
    h = d
    for m in range(1, 100000):
        for aa in (m * (b - m) * x / ((a - 1 + 2 * m) * (a + 2 * m)),
                   -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 1 + 2 * m))):
            d = 1 + aa * d
            d = 1 / (d if abs(d) > tiny else tiny)
            c = 1 + aa / c
            c = c if abs(c) > tiny else tiny
            h *= d * c
        if abs(d * c - 1) < Decimal("1e-95"):
            return h
    raise ValueError("no convergence")


@functools.lru_cache(maxsize=None)
def t_quantile(dof, tail=Fraction(1, 20)):
    """The t with P(|T| > t) = tail, T Student's with dof degrees of freedom,
    as a Decimal of 100 digits (the last few uncertain)."""
    with localcontext() as ctx:
        ctx.prec = 100
        a, b = Decimal(dof) / 2, Decimal(1) / 2
        beta = _gamma_half(dof) * _gamma_half(1) / _gamma_half(dof + 1)
        goal = Decimal(tail.numerator) / tail.denominator

        def tails(t):  # I_z(dof/2, 1/2), z = dof / (dof + t^2)
            z = Decimal(dof) / (dof + t * t)
            front = (a * z.ln() + b * (1 - z).ln()).exp() / beta
            if z < (a + 1) / (a + b + 2):
                return front * _beta_cf(a, b, z) / a
            return 1 - front * _beta_cf(b, a, 1 - z) / b

        lo, hi = Decimal(0), Decimal(16)
        while tails(hi) > goal:
            lo, hi = hi, hi * 2
        for _ in range(30):
            mid = (lo + hi) / 2
            if tails(mid) > goal:
                lo = mid
            else:
                hi = mid
        # then Newton's steps: the tails fall at twice the density
        t = (lo + hi) / 2
        for _ in range(60):
            density = (1 + t * t / dof) ** (-(Decimal(dof) + 1) / 2) / (Decimal(dof).sqrt() * beta)
            step = (tails(t) - goal) / (2 * density)
            t += step
            if abs(step) < Decimal("1e-97"):
                return t
        raise ValueError("no convergence")


def _sqrt_fraction(q):
    """sqrt(q) within 1e-80 relative, as a Fraction."""
    scale = 10 ** 90
    return Fraction(math.isqrt(q.numerator * scale * scale // q.denominator), scale)


def t_squared(dof, level):
    """t^2 where it is rational, else None."""
    if dof == 2:
        return 2 * level * level / (1 - level * level)
    if dof == 1 and level == Fraction(1, 2):
        return Fraction(1)
    return None


def _square_root(q):
    """The rational square root of q, or None."""
    n, d = math.isqrt(q.numerator), math.isqrt(q.denominator)
    return Fraction(n, d) if n * n == q.numerator and d * d == q.denominator else None


def shifted(a, s, b):
    """a + s sqrt(b), a Fraction where sqrt(b) is one."""
    r = _square_root(b)
    return a + s * r if r is not None else ("shifted", a, s, b)


def predictions(pts, a, coef, s2, dof, eval_, level=Fraction(19, 20)):
    out = []
    for text in eval_:
        x0 = Fraction(text)
        phi = [x0 ** i for i in range(len(coef))]
        fitted = sum(c * p for c, p in zip(coef, phi))
        p = {"fitted": fitted, "standard_error": None, "lower": None, "upper": None,
             "confidence_lower": None, "confidence_upper": None}
        if dof > 0:
            lev = sum(u * v for u, v in zip(phi, solve(a, phi)))
            p["standard_error"] = ("sqrt", s2 * lev)
            t2 = t_squared(dof, level)
            # the prediction interval of a new observation, and the
            # confidence interval of the mean
            for low, high, spread in (("lower", "upper", 1 + lev), ("confidence_lower", "confidence_upper", lev)):
                if s2 == 0:
                    p[low] = p[high] = fitted
                elif t2 is not None:
                    p[low] = shifted(fitted, -1, t2 * s2 * spread)
                    p[high] = shifted(fitted, 1, t2 * s2 * spread)
                else:
                    half = Fraction(t_quantile(dof, 1 - level)) * _sqrt_fraction(s2 * spread)
                    p[low], p[high] = fitted - half, fitted + half
        out.append(p)
    return out


def fit(xs, ys, ws, k, eval_=(), level=Fraction(19, 20)):
    x = [Fraction(v) for v in xs]
    y = [Fraction(v) for v in ys]
    w = [Fraction(v) for v in ws] if ws else [Fraction(1)] * len(x)
    pts = [(xi, yi, wi) for xi, yi, wi in zip(x, y, w) if wi != 0]
    n = k + 1
    if len({p[0] for p in pts}) < n:
        return None
    a = [[sum(wi * xi ** (i + j) for xi, _, wi in pts) for j in range(n)] for i in range(n)]
    b = [sum(wi * xi ** i * yi for xi, yi, wi in pts) for i in range(n)]
    coef = solve(a, b)
    fitted = [sum(c * xi ** j for j, c in enumerate(coef)) for xi, _, _ in pts]
    rss = sum(wi * (yi - f) ** 2 for (_, yi, wi), f in zip(pts, fitted))
    mean = sum(wi * yi for _, yi, wi in pts) / sum(wi for _, _, wi in pts)
    tss = sum(wi * (yi - mean) ** 2 for _, yi, wi in pts)
    dof = len(pts) - n
    inv = inverse(a)
    r = {"points": len(pts), "dof": dof, "coefficients": coef,
         "residual_ss": rss, "regression_ss": tss - rss,
         "r_squared": 1 - rss / tss if tss else None,
         "adjusted_r_squared": 1 - rss / dof / (tss / (len(pts) - 1)) if tss and dof > 0 else None}
    if dof > 0:
        s2 = rss / dof
        r["residual_sd"] = ("sqrt", s2)
        r["standard_errors"] = [("sqrt", s2 * inv[j][j]) for j in range(n)]
        if k > 0 and rss:
            r["f_statistic"] = (tss - rss) / k / s2
        elif k > 0 and tss - rss:
            r["f_statistic"] = "inf"
        else:
            r["f_statistic"] = None
    else:
        r["residual_sd"] = None
        r["standard_errors"] = [None] * n
        r["f_statistic"] = None
    r["predictions"] = predictions(pts, a, coef, rss / dof if dof > 0 else None, dof, eval_, level)
    r.update(inference(pts, inv, coef, rss, tss, dof, level))
    return r


def _above(a, s, b, c):
    """The sign of a + s sqrt(b) - c, in Fractions: s sqrt(b) against c - a,
    squared where both have one sign."""
    d = c - a
    if s > 0:
        return 1 if d < 0 else (b > d * d) - (b < d * d)
    return -1 if d > 0 else (d * d > b) - (d * d < b)


def _magnitude(q):
    """|a + s sqrt(b)| as (a, s, b)."""
    _, a, s, b = q
    return (-a, -s, b) if _shifted_sign(a.numerator, a.denominator, s, b.numerator, b.denominator, 0, 1) < 0 \
        else (a, s, b)


def _shifted_sign(an, ad, s, bn, bd, cn, cd):
    """The sign of an/ad + s sqrt(bn/bd) - cn/cd in whole numbers (positive
    denominators): s sqrt(b) against d = c - a, squared where both have one
    sign."""
    dn, dd = cn * ad - an * cd, cd * ad
    left, right = bn * dd * dd, dn * dn * bd  # b against d^2
    if s > 0:
        return 1 if dn < 0 else (left > right) - (left < right)
    return -1 if dn > 0 else (right > left) - (right < left)


def _approx_scaled(an, ad, s, bn, bd, g):
    """floor-ish (a + s sqrt(b)) 2^g, within 2."""
    return (an << g) // ad + s * math.isqrt((bn << (2 * g)) // bd)


def _floor_and_half(q, base, e):
    """floor(v * base^-e) for v = |q|, sqrt(q) (q >= 0) or |a + s sqrt(b)|,
    and the rest against one half: -1, 0 or 1."""
    if isinstance(q, tuple) and q[0] == "shifted" and q[1] == 0:
        q = ("sqrt", q[3])
    if isinstance(q, tuple) and q[0] == "shifted":
        a, s, b = _magnitude(q)
        an, ad, bn, bd = a.numerator, a.denominator, b.numerator, b.denominator
        if e <= 0:
            an, bn = an * base ** -e, bn * base ** (-2 * e)
        else:
            ad, bd = ad * base ** e, bd * base ** (2 * e)
        # a guess within 1 from 4 guard bits, then exact steps
        f = _approx_scaled(an, ad, s, bn, bd, 4) >> 4
        while _shifted_sign(an, ad, s, bn, bd, f, 1) < 0:
            f -= 1
        while _shifted_sign(an, ad, s, bn, bd, f + 1, 1) >= 0:
            f += 1
        return f, _shifted_sign(an, ad, s, bn, bd, 2 * f + 1, 2)
    # in whole numbers: Fractions would spend their time on gcds
    root = isinstance(q, tuple)
    v = q[1] if root else abs(q)
    n, d = v.numerator, v.denominator
    e = -2 * e if root else -e
    if e >= 0:
        n *= base ** e
    else:
        d *= base ** -e
    if not root:
        f = n // d
        twice_rest = 2 * (n - f * d)
        return f, (twice_rest > d) - (twice_rest < d)
    f = math.isqrt(n // d)
    half = (2 * f + 1) ** 2 * d  # against 4 n
    return f, (4 * n > half) - (4 * n < half)


def round_sig(q, base, digits):
    """(m, E): v rounded to `digits` significant digits in `base`, ties to
    even, v ~ m * base^E with base^(digits-1) <= m < base^digits."""
    if isinstance(q, tuple) and q[0] == "shifted" and q[1] == 0:
        q = ("sqrt", q[3])
    if isinstance(q, tuple) and q[0] == "shifted":
        # the magnitude's bits from enough bits past its terms' to see
        # through the cancellation
        a, s, b = _magnitude(q)
        an, ad, bn, bd = a.numerator, a.denominator, b.numerator, b.denominator
        top = max(abs(an).bit_length() - ad.bit_length(), (bn.bit_length() - bd.bit_length()) // 2)
        g = max(0, 64 - top)
        while True:
            v = _approx_scaled(an, ad, s, bn, bd, g) if g >= 0 else None
            if v is not None and v.bit_length() > 40:
                log2 = v.bit_length() - 1 - g
                break
            g += 64 if v is None else 2 * max(64, g)
    else:
        root = isinstance(q, tuple)
        v = q[1] if root else abs(q)
        log2 = v.numerator.bit_length() - v.denominator.bit_length()
        if root:
            log2 /= 2
    e = math.floor(log2 / math.log2(base)) - (digits - 1)
    lo, hi = base ** (digits - 1), base ** digits
    while True:
        f, half = _floor_and_half(q, base, e)
        if f < lo:
            e -= 1
            continue
        if f >= hi:
            e += 1
            continue
        if half > 0 or (half == 0 and f % 2):
            f += 1
        if f == hi:
            return lo, e + 1
        return f, e


def is_zero(q):
    if isinstance(q, tuple) and q[0] == "shifted":
        return _above(q[1], q[2], q[3], Fraction(0)) == 0
    return (q[1] if isinstance(q, tuple) else q) == 0


def negative(q):
    if isinstance(q, tuple) and q[0] == "shifted":
        return _above(q[1], q[2], q[3], Fraction(0)) < 0
    return not isinstance(q, tuple) and q < 0


def nearest_double(q):
    if q == "inf":
        return math.inf
    if is_zero(q):
        return 0.0
    m, e = round_sig(q, 2, 53)
    return math.ldexp(-m if negative(q) else m, e)


def digits_text(q, digits):
    if q == "inf":
        return "inf"
    if is_zero(q):
        return "0" + ("." + "0" * (digits - 1) if digits > 1 else "")
    m, e = round_sig(q, 10, digits)
    mant = str(m)
    lead = e + digits - 1
    s = "-" if negative(q) else ""
    if lead < -5 or lead > 15:
        s += mant[0] + ("." + mant[1:] if digits > 1 else "")
        return s + "e%s%02d" % ("-" if lead < 0 else "+", abs(lead))
    if lead >= 0:
        if lead + 1 >= len(mant):
            return s + mant + "0" * (lead + 1 - len(mant))
        return s + mant[:lead + 1] + "." + mant[lead + 1:]
    return s + "0." + "0" * (-lead - 1) + mant


def _ln_fraction(q):
    """ln q for a Fraction q > 0, as a Decimal of 100 digits."""
    with localcontext() as ctx:
        ctx.prec = 100
        return (Decimal(q.numerator).ln() - Decimal(q.denominator).ln())


def choose_degree(xs, ys, ws, most):
    """The table of degrees 0 .. top (top = min(most, distinct - 1,
    N - 2)) and the chosen degree, by the one-standard-error rule on the
    leave-one-out scores. Each row: residual_sd, r_squared, aic, bic (as
    Fractions within 1e-90), cross_validation, cross_validation_se (exact:
    a Fraction, ("sqrt", Fraction)); None where not available. Returns
    (rows, chosen), or None where no degree can be fitted."""
    x = [Fraction(v) for v in xs]
    y = [Fraction(v) for v in ys]
    w = [Fraction(v) for v in ws] if ws else [Fraction(1)] * len(x)
    pts = [(xi, yi, wi) for xi, yi, wi in zip(x, y, w) if wi != 0]
    N = len(pts)
    distinct = len({p[0] for p in pts})
    top = min(most, distinct - 1, N - 2)
    if top < 0:
        return None
    rows = []
    for d in range(top + 1):
        n = d + 1
        a = [[sum(wi * xi ** (i + j) for xi, _, wi in pts) for j in range(n)] for i in range(n)]
        b = [sum(wi * xi ** i * yi for xi, yi, wi in pts) for i in range(n)]
        coef = solve(a, b)
        res = [yi - sum(c * xi ** j for j, c in enumerate(coef)) for xi, yi, _ in pts]
        rss = sum(wi * r * r for (_, _, wi), r in zip(pts, res))
        mean = sum(wi * yi for _, yi, wi in pts) / sum(wi for _, _, wi in pts)
        tss = sum(wi * (yi - mean) ** 2 for _, yi, wi in pts)
        row = {"degree": d, "residual_sd": ("sqrt", rss / (N - n)),
               "r_squared": 1 - rss / tss if tss else None}
        if rss == 0:
            row["aic"] = row["bic"] = "-inf"
        else:
            with localcontext() as ctx:
                ctx.prec = 100
                two_pi = 2 * _pi()
                core = N * (two_pi.ln() + 1 - Decimal(N).ln() + _ln_fraction(rss)) \
                    - sum(_ln_fraction(wi) for _, _, wi in pts)
                row["aic"] = Fraction(core + 2 * (d + 2))
                row["bic"] = Fraction(core + Decimal(N).ln() * (d + 2))
        e = []
        inv = [solve(a, [Fraction(int(i == j)) for i in range(n)]) for j in range(n)]  # columns
        for (xi, _, wi), r in zip(pts, res):
            phi = [xi ** j for j in range(n)]
            h = wi * sum(phi[i] * inv[j][i] * phi[j] for i in range(n) for j in range(n))
            if h == 1:
                e = None
                break
            e.append(wi * (r / (1 - h)) ** 2)
        if e is None:
            row["cross_validation"] = row["cross_validation_se"] = None
        else:
            cv = sum(e) / N
            row["cross_validation"] = cv
            row["cross_validation_se"] = ("sqrt", (sum(v * v for v in e) - N * cv * cv) / (N * (N - 1)))
        rows.append(row)

    def value(q):  # a square root, to 40 decimals, is enough to compare with
        return Fraction(math.isqrt(q[1].numerator * 10 ** 80 // q[1].denominator), 10 ** 40) \
            if isinstance(q, tuple) else q

    scored = [r for r in rows if r["cross_validation"] is not None]
    least = min(scored, key=lambda r: (r["cross_validation"], r["degree"]))
    bound = least["cross_validation"] + value(least["cross_validation_se"])
    chosen = next(r["degree"] for r in scored if r["cross_validation"] <= bound)
    return rows, chosen


# Figures with pi, an arctangent or a logarithm in them. Each is enclosed:
# for a precision P (decimal digits) a pair of Fractions lo <= v <= hi
# about 10^-P apart relative to the terms that make v. Decimal's ln is
# correctly rounded (the decimal module promises it), pi and atan are
# series summed with 20 guard digits and a radius far above what they
# lose, square roots are integer square roots rounded down and up. A text
# is read off an enclosure only where both of its ends round to that text;
# the precision doubles until they do, up to MAX_PRECISION, and a value the
# model cannot part from a rounding boundary by then is left undecided (None
# from text_of), never guessed.

MAX_PRECISION = 3200


class Enclosed:
    """A real known through its enclosures: enclose(P) gives (lo, hi)."""

    def __init__(self, fn):
        self.fn = fn
        self.cache = {}

    def enclose(self, prec):
        if prec not in self.cache:
            self.cache[prec] = _coarse(self.fn(prec), prec)
        return self.cache[prec]


def _coarse(iv, prec):
    """iv widened to a binary grid of about prec + 5 digits of its
    magnitude, so the Fractions stay short through long sums."""
    lo, hi = Fraction(iv[0]), Fraction(iv[1])
    assert lo <= hi, iv
    m = max(abs(lo), abs(hi))
    if m == 0:
        return lo, hi
    shift = int(prec * 3.33) + 16 - (m.numerator.bit_length() - m.denominator.bit_length())
    f = Fraction(2) ** shift
    return Fraction(math.floor(lo * f)) / f, Fraction(math.ceil(hi * f)) / f


def _iv_add(x, y):
    return x[0] + y[0], x[1] + y[1]


def _iv_mul(x, y):
    c = (x[0] * y[0], x[0] * y[1], x[1] * y[0], x[1] * y[1])
    return min(c), max(c)


def _iv_scale(c, x):
    return (c * x[0], c * x[1]) if c >= 0 else (c * x[1], c * x[0])


def _iv_div(x, y):
    assert y[0] > 0 or y[1] < 0, y
    return _iv_mul(x, (1 / y[1], 1 / y[0]))


@functools.lru_cache(maxsize=None)
def pi_enclosure(prec):
    """Machin's formula; the truncated alternating tails and the rounding
    of some 1.5 prec terms at prec + 20 digits stay below 10^-(prec+15)."""
    with localcontext() as ctx:
        ctx.prec = prec + 20
        eps = Decimal(10) ** -(prec + 20)

        def atan_inv(n):
            total, power, k, sign = Decimal(0), Decimal(1) / n, 1, 1
            while power > eps:
                total += sign * power / k
                power /= n * n
                k += 2
                sign = -sign
            return total
        v = Fraction(16 * atan_inv(5) - 4 * atan_inv(239))
    r = Fraction(1, 10 ** prec)
    return _coarse((v - r, v + r), prec)


def sqrt_enclosure(q, prec):
    """sqrt(q) for a Fraction q >= 0, between integer square roots."""
    q = Fraction(q)
    if q == 0:
        return Fraction(0), Fraction(0)
    n, d = q.numerator, q.denominator
    s = int(prec * 3.33) + 8 - (n.bit_length() - d.bit_length()) // 2
    if s >= 0:
        r = math.isqrt(n * 4 ** s // d)
        return Fraction(r, 2 ** s), Fraction(r + 1, 2 ** s)
    r = math.isqrt(n // (d * 4 ** -s))
    return Fraction(r * 2 ** -s), Fraction((r + 1) * 2 ** -s)


def _sqrt_iv(iv, prec):
    return sqrt_enclosure(max(iv[0], Fraction(0)), prec)[0], sqrt_enclosure(iv[1], prec)[1]


@functools.lru_cache(maxsize=None)
def ln_enclosure(q, prec):
    """ln q for a Fraction q > 0: the numerator's and the denominator's
    logarithms, each correctly rounded to prec + 10 digits."""
    q = Fraction(q)
    if q == 1:
        return Fraction(0), Fraction(0)
    with localcontext() as ctx:
        ctx.prec = prec + 10
        a = Fraction(Decimal(q.numerator).ln())
        b = Fraction(Decimal(q.denominator).ln())
    r = (abs(a) + abs(b) + 1) / 10 ** (prec + 9)
    return _coarse((a - b - r, a - b + r), prec)


def _ln_iv(iv, prec):
    return ln_enclosure(iv[0], prec)[0], ln_enclosure(iv[1], prec)[1]


def _atan_at_most_1(y, prec):
    """atan(y) for a Fraction 0 <= y <= 1: halvings y / (1 + sqrt(1 + y^2))
    down to 1/100, then the series. Each step is well conditioned, so the
    relative error stays near 10^-(prec+18), against a radius of 10^-prec."""
    if y == 0:
        return Fraction(0), Fraction(0)
    with localcontext() as ctx:
        ctx.prec = prec + 20
        z = Decimal(y.numerator) / y.denominator
        halvings = 0
        while z > Decimal("0.01"):
            z = z / (1 + (1 + z * z).sqrt())
            halvings += 1
        eps = z * Decimal(10) ** -(prec + 20)
        total, power, z2, k, sign = Decimal(0), z, z * z, 1, 1
        while power > eps:
            total += sign * power / k
            power *= z2
            k += 2
            sign = -sign
        v = Fraction(total) * 2 ** halvings
    r = v / 10 ** prec
    return v - r, v + r


def atan_enclosure(y, prec):
    """atan(y) for a Fraction y >= 0; pi/2 - atan(1/y) above 1."""
    if y <= 1:
        return _atan_at_most_1(y, prec)
    lo, hi = _atan_at_most_1(1 / y, prec)
    p = pi_enclosure(prec + 2)
    return p[0] / 2 - hi, p[1] / 2 - lo


def enclose(q, prec):
    """Any quantity of the model (not an infinity) enclosed at prec."""
    if isinstance(q, Enclosed):
        return q.enclose(prec)
    if not isinstance(q, tuple):
        return Fraction(q), Fraction(q)
    if q[0] == "sqrt":
        return sqrt_enclosure(q[1], prec)
    _, a, s, b = q
    lo, hi = sqrt_enclosure(b, prec)
    return (a + lo, a + hi) if s > 0 else (a - hi, a - lo)


def _gamma_rational(twice):
    """Gamma(twice / 2) without its sqrt(pi) where twice is odd."""
    if twice % 2 == 0:
        return Fraction(math.factorial(twice // 2 - 1))
    m = twice // 2
    return Fraction(math.factorial(2 * m), 4 ** m * math.factorial(m))


def beta_tail(x, twice_a, twice_b):
    """I_x(a, b), the regularized incomplete beta function, for a rational
    x in [0, 1], a = twice_a / 2 and b = twice_b / 2. P(|T| > t) for
    Student's T with n degrees of freedom is I_(n/(n+t^2))(n/2, 1/2), and
    P(F > f) for F with (m, n) is I_(n/(n+m f))(n/2, m/2).

    From I_x(1, 1) = x, I_x(1/2, 1) = sqrt(x), I_x(1, 1/2) = 1 - sqrt(1-x)
    or I_x(1/2, 1/2) = (2/pi) atan(sqrt(x/(1-x))), by I_x(a+1, b) = I_x(a, b)
    - x^a (1-x)^b / (a B(a, b)) and I_x(a, b+1) = I_x(a, b) + x^a (1-x)^b /
    (b B(a, b)): every step is a rational times the one irrational unit of
    the start (sqrt(x), sqrt(1-x), or sqrt(x(1-x)) / pi, B(a, b) then being
    pi times a rational), so the sum is exact but where both a and b are
    halves, and that one is enclosed."""
    x = Fraction(x)
    if x == 0:
        return Fraction(0)
    if x == 1:
        return Fraction(1)
    half_a, half_b = twice_a % 2, twice_b % 2
    ta, tb = 2 - half_a, 2 - half_b  # the start, doubled
    unit = x if not half_a and not half_b else Fraction(int(half_a and not half_b))
    unit -= int(half_b and not half_a)

    def step(ta, tb):  # x^a (1-x)^b / B(a, b), over the unit
        return x ** (ta // 2) * (1 - x) ** (tb // 2) * _gamma_rational(ta + tb) \
            / (_gamma_rational(ta) * _gamma_rational(tb))
    while ta < twice_a:
        unit -= step(ta, tb) / Fraction(ta, 2)
        ta += 2
    while tb < twice_b:
        unit += step(ta, tb) / Fraction(tb, 2)
        tb += 2
    if not half_a and not half_b:
        return unit
    if half_a and not half_b:
        return ("sqrt", unit * unit * x)
    if half_b and not half_a:
        return shifted(Fraction(1), 1 if unit > 0 else -1, unit * unit * (1 - x))
    c = unit

    def both_halves(prec):
        p = prec + 5
        turn = _iv_scale(2, atan_enclosure_iv(_sqrt_iv((x / (1 - x),) * 2, p), p))
        algebraic = _iv_scale(c, sqrt_enclosure(x * (1 - x), p))
        return _iv_div(_iv_add(turn, algebraic), pi_enclosure(p))
    return Enclosed(both_halves)


def atan_enclosure_iv(iv, prec):
    return atan_enclosure(iv[0], prec)[0], atan_enclosure(iv[1], prec)[1]


def compare(q, c, prec):
    """The sign of q - c for a quantity q and a Fraction c; None where q's
    enclosure at prec holds c."""
    if isinstance(q, Enclosed):
        lo, hi = q.enclose(prec)
        return 1 if lo > c else -1 if hi < c else None
    if not isinstance(q, tuple):
        return (q > c) - (q < c)
    if q[0] == "sqrt":
        return 1 if c < 0 else (q[1] > c * c) - (q[1] < c * c)
    return _above(q[1], q[2], q[3], c)


def t_tail(dof, t):
    """P(|T| > t), T Student's with dof degrees of freedom."""
    t = Fraction(t)
    return beta_tail(Fraction(dof) / (dof + t * t), dof, 1)


def f_tail(m, n, f):
    """P(F > f), F Fisher's with (m, n) degrees of freedom."""
    f = Fraction(f)
    return beta_tail(Fraction(n) / (n + m * f), n, m)


_T_BRACKETS = {}


def t_bracket(dof, level, prec):
    """Fractions lo <= t <= hi, hi - lo <= hi 10^-prec, for the t with
    P(|T| > t) = 1 - level: bisection with proven comparisons to 12 digits,
    Newton's steps from there (the tails fall at twice the density), and
    the bracket about the result proven by the tails at its two ends."""
    key = (dof, level)
    if key in _T_BRACKETS and _T_BRACKETS[key][2] >= prec:
        return _T_BRACKETS[key][:2]
    goal = 1 - Fraction(level)
    lo, hi = Fraction(0), Fraction(1)
    while compare(t_tail(dof, hi), goal, 30) > 0:
        lo, hi = hi, 2 * hi
    while hi - lo > hi / 10 ** 12:
        mid = (lo + hi) / 2
        c = compare(t_tail(dof, mid), goal, 30)
        if c is None or c == 0:
            lo = hi = mid
            break
        lo, hi = (mid, hi) if c > 0 else (lo, mid)
    t = (lo + hi) / 2
    log_front = math.lgamma((dof + 1) / 2) - math.lgamma(dof / 2) - 0.5 * math.log(dof * math.pi)
    work = prec + 25
    for _ in range(200):
        tail = enclose(t_tail(dof, t), work)
        density = math.exp(log_front - (dof + 1) / 2 * math.log1p(float(t) ** 2 / dof))
        step = ((tail[0] + tail[1]) / 2 - goal) / Fraction(2 * density)
        t = _coarse((t + step,) * 2, work)[0]
        if abs(step) < t / 10 ** (prec + 8):
            break
    for widen in (10 ** (prec + 4), 10 ** (prec + 1), 10 ** (prec - 2)):
        lo, hi = t - t / widen, t + t / widen
        if compare(t_tail(dof, lo), goal, work) == 1 and compare(t_tail(dof, hi), goal, work) == -1:
            _T_BRACKETS[key] = (lo, hi, prec)
            return lo, hi
    # Newton's steps went astray: bisection all the way, slow but sure
    lo, hi = Fraction(0), Fraction(1)
    while compare(t_tail(dof, hi), goal, work) > 0:
        lo, hi = hi, 2 * hi
    while hi - lo > hi / 10 ** prec:
        mid = (lo + hi) / 2
        c = compare(t_tail(dof, mid), goal, work)
        if c is None:
            raise ValueError("t quantile not bracketed: dof %d, level %s" % (dof, level))
        if c == 0:
            lo = hi = mid
            break
        lo, hi = (mid, hi) if c > 0 else (lo, mid)
    _T_BRACKETS[key] = (lo, hi, prec)
    return lo, hi


def text_of(q, digits):
    """q as --digits D prints it; None where the model cannot decide."""
    if not isinstance(q, Enclosed):
        return digits_text(q, digits)
    prec = 2 * digits + 40
    while prec <= MAX_PRECISION:
        lo, hi = q.enclose(prec)
        if lo > 0 or hi < 0:
            a, b = digits_text(lo, digits), digits_text(hi, digits)
            if a == b:
                return a
        prec *= 2
    return None


def double_of(q):
    """The correctly rounded double of q (0.0 or inf past its range);
    None where the model cannot decide."""
    def nearest(v):
        try:
            return nearest_double(v)
        except OverflowError:
            return math.inf
    if not isinstance(q, Enclosed):
        return nearest(q)
    prec = 60
    while prec <= MAX_PRECISION:
        lo, hi = q.enclose(prec)
        if lo > 0 or hi < 0:
            a, b = nearest(lo), nearest(hi)
            if a == b:
                return a
        prec *= 2
    return None


def inference(pts, inv, coef, rss, tss, dof, level):
    """The figures of inference from a fit: t, p and the interval of each
    coefficient, F's p-value, the log-likelihood and the information
    criteria, the covariance of the coefficients, the rows of --points."""
    n = len(coef)
    k = n - 1
    N = len(pts)
    level = Fraction(level)
    r = {"level": level}
    t_values, p_values, lower, upper = [], [], [], []
    s2 = rss / dof if dof > 0 else None
    t2 = t_squared(dof, level) if dof > 0 else None
    for j, c in enumerate(coef):
        if dof == 0:
            t_values.append(None)
            p_values.append(None)
            lower.append(None)
            upper.append(None)
            continue
        se2 = s2 * inv[j][j]
        if rss == 0:
            t_values.append(None if c == 0 else "inf" if c > 0 else "-inf")
            p_values.append(None if c == 0 else Fraction(0))
        else:
            tt = c * c / se2
            t_values.append(("sqrt", tt) if c >= 0 else shifted(Fraction(0), -1, tt))
            p_values.append(beta_tail(dof / (dof + tt), dof, 1))
        if se2 == 0:
            lower.append(c)
            upper.append(c)
        elif t2 is not None:
            lower.append(shifted(c, -1, t2 * se2))
            upper.append(shifted(c, 1, t2 * se2))
        else:
            def end(sign, c=c, se2=se2):
                def fn(prec):
                    t = t_bracket(dof, level, prec + 5)
                    se = sqrt_enclosure(se2, prec + 5)
                    half = _iv_mul(t, se)
                    return (c - half[1], c - half[0]) if sign < 0 else (c + half[0], c + half[1])
                return Enclosed(fn)
            lower.append(end(-1))
            upper.append(end(1))
    r.update({"t_values": t_values, "p_values": p_values,
              "confidence_lower": lower, "confidence_upper": upper})
    r["f_p_value"] = beta_tail(rss / tss, dof, k) if dof > 0 and k > 0 and tss else None
    if rss == 0:
        r["log_likelihood"], r["aic"], r["bic"] = "inf", "-inf", "-inf"
    else:
        def core(prec):  # -2 log-likelihood
            p = prec + 5
            logs = (Fraction(0), Fraction(0))
            for w in {wi for _, _, wi in pts}:
                count = sum(1 for _, _, wi in pts if wi == w)
                logs = _iv_add(logs, _iv_scale(count, ln_enclosure(w, p)))
            inner = _iv_add(_iv_add(ln_enclosure(Fraction(2), p), _ln_iv(pi_enclosure(p + 2), p)),
                            _iv_add((Fraction(1),) * 2, _iv_add(_iv_scale(-1, ln_enclosure(Fraction(N), p)),
                                                                   ln_enclosure(rss, p))))
            return _iv_add(_iv_scale(N, inner), _iv_scale(-1, logs))
        neg2 = Enclosed(core)
        r["log_likelihood"] = Enclosed(lambda prec: _iv_scale(Fraction(-1, 2), neg2.enclose(prec)))
        r["aic"] = Enclosed(lambda prec: _iv_add(neg2.enclose(prec), (Fraction(2 * (k + 2)),) * 2))
        r["bic"] = Enclosed(lambda prec: _iv_add(neg2.enclose(prec),
                                                 _iv_scale(k + 2, ln_enclosure(Fraction(N), prec + 5))))
    r["covariance"] = [[s2 * inv[j][i] for j in range(n)] for i in range(n)] if dof > 0 else None
    r["_inverse"] = inv
    return r


def point_rows(xs, ys, ws, k, model):
    """The rows of --points, one per row of the data in order: fitted,
    residual, leverage, rstandard, rstudent, cooks_distance (None where
    empty) and note."""
    coef, inv, dof, rss = model["coefficients"], model["_inverse"], model["dof"], model["residual_ss"]
    n = k + 1
    out = []
    for i, (xt, yt) in enumerate(zip(xs, ys)):
        x, y = Fraction(xt), Fraction(yt)
        w = Fraction(ws[i]) if ws else Fraction(1)
        phi = [x ** j for j in range(n)]
        fitted = sum(c * p for c, p in zip(coef, phi))
        res = y - fitted
        row = {"fitted": fitted, "residual": res, "leverage": None, "rstandard": None,
               "rstudent": None, "cooks_distance": None, "note": ""}
        out.append(row)
        if w == 0:
            row["note"] = "weight 0"
            continue
        h = w * sum(phi[a] * inv[b][a] * phi[b] for a in range(n) for b in range(n))
        row["leverage"] = h
        if h == 1 or dof == 0 or rss == 0:
            continue  # leverage 1, or no scale to standardize by
        s2 = rss / dof
        u = w * res * res / (1 - h)  # the residual's share of RSS were the point left out

        def signed(q):
            return ("sqrt", q) if res >= 0 else shifted(Fraction(0), -1, q)
        row["rstandard"] = signed(u / s2)
        row["cooks_distance"] = u / s2 * h / ((1 - h) * n)
        if dof > 1:
            s2i = (rss - u) / (dof - 1)
            if s2i > 0:
                row["rstudent"] = signed(u / s2i)
            elif res != 0:
                row["rstudent"] = "inf" if res > 0 else "-inf"
    return out


# Critical values as printed tables give them (two-sided t, upper F), to the
# digits they print: the model's tails must put each printed value within
# half its last digit of the true quantile.
T_TABLE = [  # (degrees of freedom, two-sided tail, printed t)
    (1, "0.05", "12.706"), (2, "0.05", "4.303"), (3, "0.05", "3.182"), (4, "0.05", "2.776"),
    (5, "0.05", "2.571"), (7, "0.05", "2.365"), (10, "0.05", "2.228"), (15, "0.05", "2.131"),
    (20, "0.05", "2.086"), (30, "0.05", "2.042"), (1, "0.01", "63.657"), (2, "0.01", "9.925"),
    (3, "0.01", "5.841"), (5, "0.01", "4.032"), (10, "0.01", "3.169"), (30, "0.01", "2.750"),
    (1, "0.10", "6.314"), (2, "0.10", "2.920"), (5, "0.10", "2.015"), (10, "0.10", "1.812")]
F_TABLE = [  # (numerator df, denominator df, upper tail, printed F)
    (1, 1, "0.05", "161.45"), (2, 2, "0.05", "19.00"), (3, 3, "0.05", "9.28"), (1, 5, "0.05", "6.61"),
    (5, 5, "0.05", "5.05"), (3, 7, "0.05", "4.35"), (7, 3, "0.05", "8.89"), (1, 10, "0.05", "4.96"),
    (5, 10, "0.05", "3.33"), (4, 12, "0.05", "3.26"), (10, 20, "0.05", "2.35"), (2, 5, "0.05", "5.79"),
    (3, 10, "0.05", "3.71"), (3, 3, "0.01", "29.46"), (5, 10, "0.01", "5.64"), (2, 10, "0.01", "7.56"),
    (1, 10, "0.01", "10.04")]


def table_check():
    """The printed tables against the model's tails: a list of what fails."""
    failures = []

    def bracketed(tail, printed, alpha, what):
        v = Fraction(printed)
        half = Fraction(1, 2 * 10 ** len(printed.split(".")[1]))
        if not (compare(tail(v - half), Fraction(alpha), 40) == 1
                and compare(tail(v + half), Fraction(alpha), 40) == -1):
            failures.append("%s: the printed %s is not the quantile of %s to its digits" % (what, printed, alpha))
    for dof, alpha, printed in T_TABLE:
        bracketed(lambda t: t_tail(dof, t), printed, alpha, "t with %d df" % dof)
        # and the quantile the intervals use lies in the same half digit
        lo, hi = t_bracket(dof, 1 - Fraction(alpha), 30)
        if abs(lo - Fraction(printed)) > Fraction(1, 2000):
            failures.append("t quantile with %d df at %s: %s, printed %s" % (dof, alpha, float(lo), printed))
    for m, n, alpha, printed in F_TABLE:
        bracketed(lambda f: f_tail(m, n, f), printed, alpha, "F with (%d, %d) df" % (m, n))
    return failures
