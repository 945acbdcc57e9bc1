"""Certified least-squares polynomial fits.

Every figure is the exact weighted least-squares value for the data as
given, correctly rounded to a float (ties to even), and available exactly
where it is rational.

    >>> import polyfit
    >>> r = polyfit.fit([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], 1)
    >>> r.coef_exact
    (Fraction(3, 5), Fraction(4, 5))
    >>> r.predict([0, 2.5])
    array([0.6, 2.6])

Functions:
    fit(x, y, deg, w=None, predict=None, level=0.95) -> Result
    fit(data, deg, ...), fit(sums, deg, ...)   the same Result as the points'
    read(path, x="1", y="2", w=None) -> data   a file, as the command line reads it
    sums(x, y, deg, w=None) -> Sums             exact statistics that add with +
    sums(data, deg)                            the same of the data read gave
    choose_degree(x, y, max_deg=10, w=None)    the table of deg="auto"

Result: coef, coef_exact, stderr, ..., and
    r.predict(x)                the fitted values at x, a float64 array
    r.predict(x, interval=True) Predicted(fitted, stderr, lower, upper, ...)
    r.text(digits=0, form="text") the command line's report of the fit
    r.polynomial()              a numpy.polynomial.Polynomial

Values (x, y, w, the x to predict at): a Python float or numpy float64 is
the binary value it holds (0.1 is 3602879701896397 / 2**55, not 1/10); a
str ("0.1", "-2.5e-3"), an int, a decimal.Decimal and a fractions.Fraction
are exact as written. A Fraction must have a finite decimal expansion: one
whose denominator has a prime factor other than 2 and 5 (Fraction(1, 3))
is refused with ValueError, as are NaN, infinities, bools and texts that
are no number.

Weights are 1/sigma**2 for a y of standard uncertainty sigma; numpy.polyfit's
w is 1/sigma, so pass w=numpy_w**2 for the same fit. A weight of 0 drops
the point.

Coefficients run from the constant term up, a[0] + a[1] x + ... + a[K] x^K,
as in numpy.polynomial (Result.polynomial() is one); numpy.polyfit returns
them the other way round, the highest power first.

Errors:
    UndeterminedError  a ValueError: the data cannot determine the fit
                       (fewer distinct x of non-zero weight than deg + 1)
    ValueError         a value that is no exact finite number, columns of
                       unequal length, a bad deg or level, a negative
                       weight, data past the bounds on the work; from read,
                       "line L:C: ..." naming the file's line and column
    MemoryError        the memory a fit, a read or sums needed ran out
    KeyboardInterrupt  Ctrl-C stops a fit or a read, in the main thread,
                       within a fraction of a second of its long stages
                       (a first pass over the points takes about a second
                       a million before it listens); the interpreter goes
                       on as after any other KeyboardInterrupt and the next
                       fit works. predict, sums and pickling end their call
                       first.

Threads: a fit, a prediction, read's parsing, sums and pickling run
without the interpreter's lock (the GIL), so other threads run meanwhile
and several threads may fit at once.

Pickling: Result, Sums and the data of read pickle, and compare equal
(==) after the round trip (Result and Sums). A Result keeps what makes it
again (the points' sums, or, for deg="auto", the points), so unpickling
one fits again: quick from sums, as long as the first fit for "auto".
"""

import collections
import decimal
import fractions
import json
import numbers

import numpy as _np

from . import _core
from ._core import UndeterminedError

__all__ = ["fit", "read", "sums", "choose_degree", "Result", "Predicted", "Sums", "UndeterminedError"]

Sums = _core.Sums

Predicted = collections.namedtuple("Predicted", "fitted stderr lower upper confidence_lower confidence_upper")
Predicted.__doc__ = """What Result.predict(x, interval=True) gives, each a float64 array of
x's shape: the fitted values, the standard error of each (that of the
fitted mean), the lower and upper ends of the prediction interval for a
new observation of weight 1 at the fit's level (Result.level), and those
of the confidence interval of the mean, fitted -+ t stderr, at the same
level. All but the first are NaN where the fit has no degree of freedom
to give them."""


def _exact_text(v, name, i):
    """The exact decimal text of one value, or ValueError saying which."""
    if isinstance(v, str):
        return v.strip()
    if isinstance(v, bool):
        raise ValueError("%s[%d]: a bool is no number" % (name, i))
    if isinstance(v, numbers.Integral):
        return str(int(v))
    if isinstance(v, _np.floating) and v.dtype.itemsize > 8:
        # A long double holds more than a float: its own binary value.
        if not _np.isfinite(v):
            raise ValueError("%s[%d]: not a finite number: %r" % (name, i, v))
        v = fractions.Fraction(*v.as_integer_ratio())
    elif isinstance(v, (float, _np.floating)):
        f = float(v)
        if f != f or f in (float("inf"), float("-inf")):
            raise ValueError("%s[%d]: not a finite number: %r" % (name, i, v))
        return str(decimal.Decimal(f))  # the binary value, exactly
    if isinstance(v, decimal.Decimal):
        if not v.is_finite():
            raise ValueError("%s[%d]: not a finite number: %r" % (name, i, v))
        return str(v)
    if isinstance(v, numbers.Rational):
        q = fractions.Fraction(v.numerator, v.denominator)
        d, twos, fives = q.denominator, 0, 0
        while d % 2 == 0:
            d //= 2
            twos += 1
        while d % 5 == 0:
            d //= 5
            fives += 1
        if d != 1:
            raise ValueError("%s[%d]: %s has no finite decimal expansion" % (name, i, q))
        k = max(twos, fives)
        return "%de-%d" % (q.numerator * 10**k // q.denominator, k)
    raise ValueError("%s[%d]: not a number: %r" % (name, i, v))


def _scalars(a):
    """An array's values as a flat list, each the same value: tolist makes
    Python numbers, but would round a long double to a float."""
    if a.dtype.kind == "f" and a.dtype.itemsize > 8:
        return list(a.ravel())
    return a.ravel().tolist()


def _data(x, y, w):
    arrays = [x, y] + ([] if w is None else [w])
    if all(isinstance(a, _np.ndarray) and a.dtype.kind == "f" and a.dtype.itemsize <= 8 and a.ndim == 1
           for a in arrays):
        for name, a in zip("xyw", arrays):
            if not _np.all(_np.isfinite(a)):
                raise ValueError("%s: not every value is a finite number" % name)
        return _core.Data.from_doubles(x, y, w)
    columns = []
    for name, a in zip("xyw", arrays):
        a = _scalars(a) if isinstance(a, _np.ndarray) else list(a)
        columns.append([_exact_text(v, name, i) for i, v in enumerate(a)])
    if len(columns[0]) != len(columns[1]) or (w is not None and len(columns[2]) != len(columns[0])):
        raise ValueError("x, y%s differ in length" % ("" if w is None else " and w"))
    return _core.Data.from_strings(columns[0], columns[1], columns[2] if w is not None else [])


def _float(figure):
    """A figure as a float, or None where the fit cannot give it (as the
    command line's JSON has null)."""
    return figure.value() if figure.available else None


def _fraction(figure):
    num, den = figure.exact()
    return fractions.Fraction(int(num), int(den))


def _values(x):
    """The exact decimal texts of x (a number, a sequence or an array of
    them), flat, with the shape to give the answer."""
    if isinstance(x, _np.ndarray):
        return [_exact_text(v, "x", i) for i, v in enumerate(_scalars(x))], x.shape
    if isinstance(x, (str, bytes, numbers.Number)) or not hasattr(x, "__iter__"):
        return [_exact_text(x, "x", 0)], ()
    # Not through numpy.asarray, which makes [0.1, "2"] all texts or all
    # floats, changing what a value means.
    flat = list(x)
    return [_exact_text(v, "x", i) for i, v in enumerate(flat)], (len(flat),)


class Result:
    """A certified fit: each figure correctly rounded to a float, and exact
    where it is rational (coef_exact, ...).

    coef, coef_exact, stderr     the coefficients a[0] .. a[K] and their SEs
    tvalues, pvalues, conf_int() their t values, two-sided p-values, intervals
    cov, corr                    the coefficients' covariance and correlation
    rsd, r_squared, f, rss, ess  residual SD, R^2, F, residual and regression SS
    adjusted_r_squared, f_pvalue R^2 adjusted for the dof; F's upper tail
    loglik, aic, bic             R's logLik, AIC and BIC (weighted included)
    fitted, residuals, leverage  each row's, as numpy arrays (not from Sums)
    rstandard, rstudent          its standardized and studentized residuals
    cooks_distance               and Cook's distance
    degree, dof, nobs, level     the fit's degree, degrees of freedom, points, level
    predict(x, interval=False)   the fit at more x
    polynomial()                 a numpy.polynomial.Polynomial
    predictions, degrees         at fit's predict=; the table of deg="auto"
    text(digits, form)           the command line's report (text, json, csv)
    to_dict(), coef_text(digits) its JSON as a dict; the coefficients as texts

    A Result pickles and compares equal (==) after the round trip.

    No digit is guessed: a figure that holds Student's t or a logarithm and
    lies too near a rounding boundary for the library's bound on the
    precision (2^-16384 or so) is NaN as a float, None in to_dict(), and
    its certain digits followed by '?' in text()."""

    def __init__(self, core, data=None):
        self._r = core
        self._data = data  # the points fitted, for each one's diagnostics
        self._diagnosed = None

    @property
    def degree(self):
        """The degree fitted (the one chosen, for deg="auto")."""
        return self._r.degree

    @property
    def coef(self):
        """The coefficients a[0] .. a[K], each the float nearest the exact one."""
        return _np.array([f.value() for f in self._r.coefficients], dtype=_np.float64)

    @property
    def coef_exact(self):
        """The coefficients as fractions.Fraction, exactly."""
        return tuple(_fraction(f) for f in self._r.coefficients)

    @property
    def stderr(self):
        """Standard errors of the coefficients (NaN without degrees of freedom)."""
        return _np.array([f.value() for f in self._r.standard_errors], dtype=_np.float64)

    @property
    def tvalues(self):
        """a[j] / se[j] for each coefficient (NaN without degrees of freedom,
        +-inf for an exact fit)."""
        return _np.array([f.value() for f in self._r.t_values], dtype=_np.float64)

    @property
    def pvalues(self):
        """P(|T| > |t|) for each coefficient, Student's t with dof degrees of
        freedom; a p-value past the float range is 0.0 here and exact in
        text() and to_dict()."""
        return _np.array([f.value() for f in self._r.p_values], dtype=_np.float64)

    def conf_int(self):
        """Each coefficient's confidence interval a[j] -+ t se[j] at the fit's
        level (fit(..., level=)), one row of (lower, upper) each."""
        r = self._r
        return _np.array([[lo.value(), hi.value()] for lo, hi in zip(r.confidence_lower, r.confidence_upper)],
                         dtype=_np.float64).reshape(len(r.coefficients), 2)

    @property
    def cov(self):
        """The coefficients' covariance s^2 (X^T W X)^-1, (K+1) x (K+1) (NaN
        without degrees of freedom)."""
        return _np.array([[f.value() for f in row] for row in self._r.covariance], dtype=_np.float64)

    @property
    def corr(self):
        """The coefficients' correlation, from the covariance."""
        return _np.array([[f.value() for f in row] for row in self._r.correlation], dtype=_np.float64)

    @property
    def f_pvalue(self):
        """P(F > f) with degree and dof degrees of freedom."""
        return self._r.f_p_value.value()

    @property
    def loglik(self):
        """The log-likelihood as R's logLik gives it for a weighted fit (inf
        for an exact fit)."""
        return self._r.log_likelihood.value()

    @property
    def aic(self):
        """-2 loglik + 2 (degree + 2), R's AIC."""
        return self._r.aic.value()

    @property
    def bic(self):
        """-2 loglik + log(nobs) (degree + 2), R's BIC."""
        return self._r.bic.value()

    @property
    def rsd(self):
        """The residual standard deviation, sqrt(sum w r^2 / dof) (NaN without
        degrees of freedom)."""
        return self._r.residual_sd.value()

    @property
    def r_squared(self):
        """R^2: 1 - RSS / TSS, TSS about the weighted mean."""
        return self._r.r_squared.value()

    @property
    def f(self):
        """The F statistic of the regression (inf for an exact fit of data
        that vary)."""
        return self._r.f_statistic.value()

    @property
    def adjusted_r_squared(self):
        """1 - (RSS / dof) / (TSS / (nobs - 1)), R's adj.r.squared (NaN
        without degrees of freedom or where y do not vary, as rsd is)."""
        return self._r.statistics["adjusted_r_squared"].value()

    @property
    def rss(self):
        """The residual sum of squares, sum w r^2."""
        return self._r.residual_ss.value()

    @property
    def ess(self):
        """The regression (explained) sum of squares."""
        return self._r.regression_ss.value()

    @property
    def dof(self):
        """Degrees of freedom: nobs - degree - 1."""
        return self._r.dof

    @property
    def nobs(self):
        """Points of non-zero weight."""
        return self._r.points

    @property
    def level(self):
        """The level of every interval, as the decimal text the fit
        was given ("0.95")."""
        return self._r.level

    def predict(self, x, interval=False):
        """The fitted polynomial at x: a number, a sequence or an array of
        them, each taken exactly as fit takes its values (a float as its
        binary value; str, int, Decimal, a terminating Fraction as written).
        Returns a float64 array of x's shape (a float64 scalar for a single
        number), each value the correctly rounded exact one: the same floats
        as fit(..., predict=x).predictions gives.

        interval=True gives a Predicted instead: the fitted values, the
        standard error of each (that of the fitted mean), the lower and
        upper ends of the prediction interval for a new observation of
        weight 1 at the fit's level, and those of the mean's confidence
        interval, each an array of x's shape.

        The call fits the points' sums again, which takes a while on many
        points: ask for every x at once. Raises ValueError for an x that is
        no exact finite number."""
        texts, shape = _values(x)
        if texts:
            columns = self._r.predict(texts)
        else:  # nothing to fit again for
            columns = [_np.empty(0)] * len(Predicted._fields)
        columns = [c.reshape(shape)[()] if shape == () else c.reshape(shape) for c in columns]
        return Predicted(*columns) if interval else columns[0]

    def polynomial(self):
        """The fit as a numpy.polynomial.Polynomial of the correctly rounded
        coefficients, the constant first (as coef). numpy.polyfit and
        numpy.polyval run the other way, the highest power first. Its values
        are those of the rounded coefficients in floating point; predict
        gives the exact fit's, correctly rounded."""
        return _np.polynomial.Polynomial(self.coef)

    @property
    def predictions(self):
        """At each x asked for (fit's predict=): the fitted value, its
        standard error, the prediction interval's ends and the mean's
        confidence interval's, as floats (None without degrees of freedom)."""
        return [{"x": p.x, "fitted": _float(p.fitted), "standard_error": _float(p.standard_error),
                 "lower": _float(p.lower), "upper": _float(p.upper),
                 "confidence_lower": _float(p.confidence_lower), "confidence_upper": _float(p.confidence_upper)}
                for p in self._r.predictions]

    @property
    def degrees(self):
        """With deg="auto": each degree tried, with its residual SD,
        R-squared, AIC, BIC and leave-one-out score and its SE."""
        return [{"degree": d.degree, "residual_sd": _float(d.residual_sd), "r_squared": _float(d.r_squared),
                 "aic": _float(d.aic), "bic": _float(d.bic), "cross_validation": _float(d.cross_validation),
                 "cross_validation_se": _float(d.cross_validation_se), "chosen": d.degree == self._r.chosen}
                for d in self._r.degrees]

    def to_dict(self):
        """The command line's JSON report of this fit as a dict, under its
        names: method, degree, points, rows_missing, degrees_of_freedom,
        coefficients, the statistics, and where there are any the choice of
        degree and the predictions. Each number is the correctly rounded
        float (a figure past the float's range is an infinity or 0); a
        figure the fit cannot give is None."""
        return json.loads(self._r.report("json", 0))

    def text(self, digits=0, form="text"):
        """The command line's report of this fit: what `polyfit FILE -k K
        [--digits D] [--format F]` prints for the same points (form "text",
        "json" or "csv"), each figure the shortest text that reads back as
        its float (digits 0) or its exact value correctly rounded to that
        many significant digits."""
        return self._r.report(form, int(digits))

    def coef_text(self, digits=0):
        """The coefficients as texts, constant first: each the shortest text
        that reads back as its float (digits 0), or its exact value correctly
        rounded to that many significant digits, every one shown."""
        return [f.text(int(digits)) for f in self._r.coefficients]

    def __repr__(self):
        return "polyfit.Result(degree=%d, coef=[%s])" % (
            self.degree, ", ".join(f.text() for f in self._r.coefficients))

    # A Result travels as the library's bytes, which make the same fit
    # again: the options, and the sums of the points (their points, for a
    # choice of degree, which needs them).
    def __getstate__(self):
        return (self._r.to_bytes(), self._data)

    def __setstate__(self, state):
        result, data = state
        self._r = _core.Result.from_bytes(result)
        self._data = data
        self._diagnosed = None

    def _diagnostic(self, k):
        if self._data is None:
            raise ValueError("each point's diagnostics need the points: this fit was made from sums")
        if self._diagnosed is None:
            self._diagnosed = [_np.array(c, dtype=_np.float64) for c in self._r.diagnostics(self._data)]
        return self._diagnosed[k].copy()

    @property
    def fitted(self):
        """p at each row's x, the rows of weight 0 too, correctly rounded."""
        return self._diagnostic(0)

    @property
    def residuals(self):
        """y - p(x) at each row (unweighted, as R's residuals)."""
        return self._diagnostic(1)

    @property
    def leverage(self):
        """Each row's h = w phi^T (X^T W X)^-1 phi, R's hatvalues (NaN for a
        row of weight 0)."""
        return self._diagnostic(2)

    @property
    def rstandard(self):
        """r sqrt(w) / (s sqrt(1 - h)), R's rstandard (NaN where h = 1, for
        weight 0, or without degrees of freedom)."""
        return self._diagnostic(3)

    @property
    def rstudent(self):
        """The same with s of the fit without the row, R's rstudent."""
        return self._diagnostic(4)

    @property
    def cooks_distance(self):
        """rstandard^2 h / ((1 - h) (degree + 1)), R's cooks.distance."""
        return self._diagnostic(5)

    def __eq__(self, other):
        """The same fit: the same options and the same points (or sums)."""
        if not isinstance(other, Result):
            return NotImplemented
        return self._r == other._r

    def __hash__(self):
        return hash(self._r.to_bytes())


def fit(x, y=None, deg=None, w=None, predict=None, level=0.95):
    """The exact weighted least-squares polynomial through (x, y) -> Result.

    x, y     sequences or arrays of equal length, each value exact as the
             package takes values (a float as its binary value; str, int,
             Decimal, a terminating Fraction as written). x may instead be
             the data polyfit.read gave, fit(data, deg), or Sums,
             fit(sums, deg): the same Result as the fit of all their points.
    deg      the degree, 0 or more; or "auto" (up to 10) or "auto:MAX", the
             degree chosen by the one-standard-error rule on leave-one-out
             scores (Result.degrees has the table; not from Sums).
    w        weights, 1/sigma**2 each (numpy.polyfit's w is 1/sigma); None
             for 1 each. A weight of 0 drops the point.
    predict  x at which Result.predictions gives the fitted value, its
             standard error and the prediction interval; Result.predict
             gives the same at any x later.
    level    of every interval, in (0, 1); a float as the decimal
             it prints as (0.95), a str or Decimal exactly.

    Raises UndeterminedError (a ValueError) when the data cannot determine
    the fit (fewer distinct x of non-zero weight than deg + 1); ValueError
    for a value that is no exact finite number, columns of unequal length,
    a bad deg or level, a negative weight, or data past the bounds on the
    work (digits of a value, a degree over 100); MemoryError; and
    KeyboardInterrupt on Ctrl-C. The fit runs without the interpreter's
    lock."""
    if isinstance(x, (_core.Sums, _core.Data)):
        source, deg = x, (y if deg is None else deg)
    else:
        if y is None or deg is None:
            raise ValueError("fit(x, y, deg), fit(data, deg) or fit(sums, deg)")
        source = _data(x, y, w)
    choose, degree, at, level_text = _options(deg, predict, level)
    # Sums give the same fit as their points; a choice of degree needs the
    # points, and the library says so.
    run = _core.fit_sums if isinstance(source, _core.Sums) else _core.fit
    return Result(run(source, degree, choose, at, level_text),
                  None if isinstance(source, _core.Sums) else source)


def _options(deg, predict, level):
    """fit's deg, predict and level as the core takes them: whether the
    degree is chosen, the degree (the largest tried), the x to predict at
    and the level, as texts."""
    choose, degree = False, deg
    if isinstance(deg, str):
        if deg == "auto":
            choose, degree = True, 10
        elif deg.startswith("auto:") and deg[5:].isdigit():
            choose, degree = True, int(deg[5:])
        else:
            raise ValueError("deg must be a whole number, 0 or more, or 'auto' or 'auto:MAX': %r" % (deg,))
    if isinstance(degree, bool) or not isinstance(degree, numbers.Integral) or degree < 0:
        raise ValueError("deg must be a whole number, 0 or more: %r" % (deg,))
    at = [] if predict is None else [_exact_text(v, "predict", i) for i, v in enumerate(predict)]
    # A level is a setting, not data: a float means the decimal it prints
    # as (0.95, not its binary value 0.94999999999999995559...).
    level_text = repr(float(level)) if isinstance(level, (float, _np.floating)) else _exact_text(level, "level", 0)
    return choose, int(degree), at, level_text


def choose_degree(x, y, max_deg=10, w=None):
    """Every degree from 0 to max_deg (no more than the points allow), as
    a list of dicts, the chosen one marked: the command line's -k auto, and
    fit(x, y, "auto:MAX", w=w).degrees."""
    return fit(x, y, "auto:%d" % max_deg, w=w).degrees


def read(path, x="1", y="2", w=None):
    """The fit's data from a file, read with the command line's rules, for
    fit(data, deg) and sums(data, deg).

    x, y, w  the columns: a number from 1, or a name from the header line
             (w None for no weights)

    One separator a file (tab, comma, semicolon or blanks, from the first
    line), RFC 4180 quotes, a header line where the first line has a word;
    a row with a missing value (empty, NA, NaN, null, ...) is left out and
    counted in data.rows_missing. Each number is the exact value of its
    decimal text. Raises ValueError "line L:C: ..." naming the file's line
    and column of what it cannot read, and KeyboardInterrupt on Ctrl-C."""
    with open(path, "rb") as f:
        text = f.read()  # bytes, as the command line reads them
    return _core.Data.from_text(text, str(x), str(y), "" if w is None else str(w))


def sums(x, y=None, deg=None, w=None):
    """The exact sufficient statistics of the points (x, y, w), values and
    weights as fit takes them, for fits up to degree deg -> Sums; or of the
    data polyfit.read gave, sums(data, deg). Sums add with +, exactly, in
    any order and grouping; fit(s, k) for k <= deg is the fit of all their
    points, to the bit. They pickle, and compare equal after the round
    trip."""
    data = x if isinstance(x, _core.Data) else _data(x, y, w)
    if isinstance(x, _core.Data):
        deg = y if deg is None else deg
    return _core.Sums.of(data, int(deg))
