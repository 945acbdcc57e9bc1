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


def inverse_diagonal(a):
    n = len(a)
    out = []
    for j in range(n):
        e = [Fraction(int(i == j)) for i in range(n)]
        out.append(solve(a, e)[j])
    return out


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
    r = {"points": len(pts), "dof": dof, "coefficients": coef,
         "residual_ss": rss, "regression_ss": tss - rss,
         "r_squared": 1 - rss / tss if tss else None,
         "adjusted_r_squared": 1 - rss / dof / (tss / (len(pts) - 1)) if tss and dof > 0 else None}
    if dof > 0:
        s2 = rss / dof
        r["residual_sd"] = ("sqrt", s2)
        r["standard_errors"] = [("sqrt", s2 * v) for v in inverse_diagonal(a)]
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
    return (-a, -s, b) if _above(a, s, b, Fraction(0)) < 0 else (a, s, b)


def _floor_and_half(q, base, e):
    """floor(v * base^-e) for v = |q|, sqrt(q) (q >= 0) or |a + s sqrt(b)|,
    and the rest against one half: -1, 0 or 1."""
    if isinstance(q, tuple) and q[0] == "shifted":
        a, s, b = _magnitude(q)
        scale = Fraction(base) ** (-e)
        a, b = a * scale, b * scale * scale
        # a guess from floats' worth of digits, then exact steps
        with localcontext() as ctx:
            ctx.prec = 60 + max(0, len(str(abs(a.numerator) // a.denominator)))
            v = Decimal(a.numerator) / a.denominator + s * (Decimal(b.numerator) / b.denominator).sqrt()
        f = int(v.to_integral_value(rounding="ROUND_FLOOR"))
        while _above(a, s, b, Fraction(f)) < 0:
            f -= 1
        while _above(a, s, b, Fraction(f + 1)) >= 0:
            f += 1
        return f, _above(a, s, b, Fraction(2 * f + 1, 2))
    root = isinstance(q, tuple)
    v = q[1] if root else abs(q)
    if not root:
        t = v * Fraction(base) ** (-e)
        f = t.numerator // t.denominator
        rest = t - f
        return f, (rest > Fraction(1, 2)) - (rest < Fraction(1, 2))
    t = v * Fraction(base) ** (-2 * e)
    f = math.isqrt(t.numerator // t.denominator)
    half = Fraction(2 * f + 1, 2) ** 2
    return f, (t > half) - (t < half)


def round_sig(q, base, digits):
    """(m, E): v rounded to `digits` significant digits in `base`, ties to
    even, v ~ m * base^E with base^(digits-1) <= m < base^digits."""
    if isinstance(q, tuple) and q[0] == "shifted":
        # the magnitude's bits from enough decimal digits to see through
        # the cancellation
        a, s, b = _magnitude(q)
        prec, before = 50, None
        while True:
            with localcontext() as ctx:
                ctx.prec = prec
                v = Decimal(a.numerator) / a.denominator + s * (Decimal(b.numerator) / b.denominator).sqrt()
                if v != 0 and before is not None and abs(v - before) <= abs(v) / 10 ** 5:
                    log2 = float(v.ln() / Decimal(2).ln())
                    break
            prec, before = 2 * prec, v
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
