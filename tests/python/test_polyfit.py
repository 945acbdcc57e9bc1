"""The Python package against an exact model of its own (fractions), the
command line's report of the same file, and its errors, threads,
predictions, pickles and interrupts."""

import _thread
import decimal
import doctest
import fractions
import json
import math
import os
import pickle
import random
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import polyfit

F = fractions.Fraction
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")


def line_model(xs, ys):
    """The least-squares line through exact points, in fractions."""
    n = len(xs)
    sx, sy = sum(xs), sum(ys)
    sxx = sum(x * x for x in xs)
    sxy = sum(x * y for x, y in zip(xs, ys))
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
    return ((sy - slope * sx) / n, slope)


def test_random_lines_match_the_exact_model():
    rng = random.Random(7)
    for case in range(40):
        n = rng.randint(3, 12)
        if case % 2:  # floats: the binary values they hold
            xs = [rng.uniform(-5, 5) for _ in range(n)]
            ys = [rng.uniform(-1e3, 1e3) for _ in range(n)]
            exact_x, exact_y = [F(v) for v in xs], [F(v) for v in ys]
        else:  # decimal texts: the values they denote
            xs = ["%.3f" % rng.uniform(-5, 5) for _ in range(n)]
            ys = ["%.6g" % rng.uniform(-1e3, 1e3) for _ in range(n)]
            exact_x, exact_y = [F(v) for v in xs], [F(v) for v in ys]
        if len(set(exact_x)) < 2:
            continue
        r = polyfit.fit(xs, ys, 1)
        want = line_model(exact_x, exact_y)
        assert r.coef_exact == want
        # each double the correctly rounded one (float(Fraction) rounds so)
        assert list(r.coef) == [float(q) for q in want]
        # and R^2 adjusted for the n - 2 degrees of freedom, R's adj.r.squared
        rss = sum((y - want[0] - want[1] * x) ** 2 for x, y in zip(exact_x, exact_y))
        mean = sum(exact_y) / n
        tss = sum((y - mean) ** 2 for y in exact_y)
        if n > 2 and tss:
            assert r.adjusted_r_squared == float(1 - rss / (n - 2) / (tss / (n - 1)))


def test_floats_and_texts_are_different_data():
    as_float = polyfit.fit(np.array([1.0, 2.0]), np.array([0.1, 0.7]), 0)
    as_text = polyfit.fit([1, 2], ["0.1", "0.7"], 0)
    assert as_float.coef_exact == ((F(0.1) + F(0.7)) / 2,)
    assert as_text.coef_exact == (F(2, 5),)
    assert as_float.coef_exact != as_text.coef_exact


def test_every_exact_kind_of_number():
    xs = [1, decimal.Decimal("2.5"), F(7, 2), "4", np.float32(5.5)]
    ys = [1, 2, 3, 4, 5]
    r = polyfit.fit(xs, ys, 1)
    want = line_model([F(1), F(5, 2), F(7, 2), F(4), F(11, 2)], [F(v) for v in ys])
    assert r.coef_exact == want


def test_a_long_double_is_its_own_binary_value():
    # A long double holds bits a float has not: rounded to one on the way
    # in, the fit would be of other data.
    third = np.longdouble(1) / 3
    if F(*third.as_integer_ratio()) == F(float(third)):
        pytest.skip("long double is double here")
    xs = np.array([1, 2, 3, 4], dtype=np.longdouble) + third
    ys = [1, 3, 2, 5]
    want = line_model([F(*v.as_integer_ratio()) for v in xs], [F(v) for v in ys])
    assert polyfit.fit(xs, ys, 1).coef_exact == want


@pytest.mark.parametrize("x, y, deg, w, message", [
    ([1, 2, 3], [1, float("nan"), 2], 1, None, "y[1]: not a finite number"),
    ([1, 2, 3], [1, 2], 1, None, "differ in length"),
    ([1, 2, 3], [1, "two", 3], 1, None, "y[1]: not a number"),
    ([1, 2, 3], [1, F(1, 3), 3], 1, None, "no finite decimal expansion"),
    ([1, 2, 3], [1, 2, 3], -1, None, "deg must be"),
    ([1, 2, 3], [1, 2, 3], "auto:x", None, "deg must be"),
    ([1, 2, 3], [1, 2, 3], 1, [1, -1, 1], "a weight must not be negative"),
])
def test_bad_input_is_a_value_error(x, y, deg, w, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        polyfit.fit(x, y, deg, w=w)


def test_an_undetermined_fit():
    with pytest.raises(polyfit.UndeterminedError) as e:
        polyfit.fit([2, "2.0", "20e-1"], [1, 2, 3], 1)
    assert isinstance(e.value, ValueError)
    assert "1 distinct x" in str(e.value)


def test_a_file_read_as_the_command_line_reads_it():
    path = os.path.join(FIXTURES, "r", "airquality.csv")
    data = polyfit.read(path, x="Temp", y="Ozone")
    assert data.rows_missing == 37
    r = polyfit.fit(data, 2)
    binary = os.environ.get("POLYFIT_BINARY")
    if binary is None:
        pytest.skip("POLYFIT_BINARY is not set")
    out = subprocess.run([binary, path, "-x", "Temp", "-y", "Ozone", "-k", "2", "--format", "json"],
                         check=True, capture_output=True, text=True).stdout
    report = json.loads(out)
    assert [c["value"] for c in report["coefficients"]] == list(r.coef)
    assert report["points"] == r.nobs == 116


def test_a_file_error_names_its_line(tmp_path):
    bad = tmp_path / "bad.csv"
    bad.write_text("x,y\n1,2\n2,n/a\n")
    with pytest.raises(ValueError, match=r"line 3:2: not a number"):
        polyfit.read(str(bad))


def test_the_degree_chosen():
    r = polyfit.fit([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], "auto:2")
    assert r.degree == 1


def test_two_fits_at_once_in_threads():
    rng = random.Random(3)
    problems = [([i / 100 for i in range(400)], [rng.random() for _ in range(400)]) for _ in range(2)]
    alone = [polyfit.fit(x, y, 8).text(30) for x, y in problems]
    results = [None, None]

    def run(k):
        results[k] = polyfit.fit(problems[k][0], problems[k][1], 8).text(30)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == alone


def test_sums_merge_to_the_fit_of_all():
    import pickle
    rng = random.Random(11)
    x = ["%.2f" % rng.uniform(-3, 3) for _ in range(50)]
    y = [rng.uniform(-10, 10) for _ in range(50)]
    whole = polyfit.fit(x, y, 3)
    cut = sorted(rng.sample(range(1, 50), 4))
    pieces = [polyfit.sums(x[a:b], y[a:b], 3) for a, b in zip([0] + cut, cut + [50])]
    rng.shuffle(pieces)
    total = pieces[0]
    for p in pieces[1:]:
        total = total + p
    assert total == polyfit.sums(x, y, 3)
    again = pickle.loads(pickle.dumps(total))
    assert again == total and again.points == 50
    merged = polyfit.fit(again, 3)
    assert merged.coef_exact == whole.coef_exact
    assert merged.text(30) == whole.text(30)
    assert polyfit.fit(total, 1).coef_exact == polyfit.fit(x, y, 1).coef_exact
    # predictions from sums are those from the points
    assert polyfit.fit(total, 2, predict=[0.5], level=0.9).predictions == \
        polyfit.fit(x, y, 2, predict=[0.5], level=0.9).predictions
    with pytest.raises(ValueError, match="needs the points"):
        polyfit.fit(total, "auto:3")


def test_the_report_as_the_command_line_gives_it(tmp_path):
    binary = os.environ.get("POLYFIT_BINARY")
    if binary is None:
        pytest.skip("POLYFIT_BINARY is not set")
    path = tmp_path / "five.csv"
    path.write_text("x,y\n1,1\n2,3\n3,2\n4,5\n5,4\n")
    for args, kw in ((["-k", "1"], {}), (["-k", "0"], {}), (["-k", "3"], {})):
        report = json.loads(subprocess.run([binary, str(path)] + args + ["--format", "json"], check=True,
                                           capture_output=True, text=True).stdout)
        mine = polyfit.fit(polyfit.read(str(path)), int(args[1])).to_dict()
        assert mine == report
    cli = json.loads(subprocess.run([binary, str(path), "-k", "1", "--eval", "0", "2.5", "--interval", "both",
                                     "--format", "json"], check=True, capture_output=True, text=True).stdout)
    r = polyfit.fit([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], 1, predict=["0", "2.5"])
    assert [{k: v for k, v in p.items() if k != "x"} for p in r.predictions] == \
        [{k: v for k, v in p.items() if k != "x"} for p in cli["predictions"]]
    table = polyfit.choose_degree([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], max_deg=2)
    assert [d["chosen"] for d in table] == [False, True, False]
    assert table[0]["cross_validation"] == 3.125


@pytest.mark.parametrize("args, options", [
    (["-k", "1"], {}),
    (["-k", "2", "--digits", "30"], {"digits": 30}),
    (["-k", "auto:3", "--eval", "2.5", "-1"], {"predict": ["2.5", "-1"]}),
    (["-k", "0", "--eval", "7", "--digits", "5"], {"predict": ["7"], "digits": 5}),
])
@pytest.mark.parametrize("form", ["text", "json", "csv"])
def test_the_text_is_the_command_lines_report(tmp_path, args, options, form):
    binary = os.environ.get("POLYFIT_BINARY")
    if binary is None:
        pytest.skip("POLYFIT_BINARY is not set")
    path = tmp_path / "six.csv"
    path.write_text("x,y\n1,1\n2,3\n3,2.5\n4,5\n5,4\n6,NA\n7,8.25\n")
    printed = subprocess.run([binary, str(path)] + args + ["--format", form], check=True,
                             capture_output=True, text=True).stdout
    degree = args[1]
    r = polyfit.fit(polyfit.read(str(path)), degree if degree.startswith("auto") else int(degree),
                    predict=options.get("predict"))
    assert r.text(options.get("digits", 0), form) == printed


# R 4.2.2's figures of lm(y ~ x, weights = w) for these points, printed to
# 15 digits (summary, confint, logLik, AIC, BIC, vcov, hatvalues, rstudent,
# cooks.distance); the row of weight 0 has none of the last three.
R_WEIGHTED = dict(
    tvalues=[1.62279, 1.90611], pvalues=[0.246106925894636, 0.196901971766198],
    conf_int=[[-2.36480275751680, 5.22880275751680], [-0.77952006425646, 2.01952006425646]],
    cov=[[0.778688, -0.25392], [-0.25392, 0.10580]], f_pvalue=0.196901971766198,
    loglik=-4.40222043857101, aic=14.804440877142, bic=12.9633239605017,
    residuals=[-1.052, 0.328, -1.292, 1.088, -0.532], leverage=[0.356, 0.704, math.nan, 0.104, 0.836],
    rstudent=[-2.07919756156071, 1.48175296076461, math.nan, 0.43006976178290, -2.10291464401197],
    cooks_distance=[0.4489459721624721, 1.6341098672882270, math.nan, 0.0181175494772578, 4.1574418413740073])


def test_the_whole_summary_and_each_point_beside_r():
    r = polyfit.fit([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], 1, w=[1, 4, 0, 0.25, 1])
    for name, want in R_WEIGHTED.items():
        got = getattr(r, name)
        got = got() if callable(got) else got
        # R's t values are printed to 6 digits; its doubles good to ~1e-13 here
        tolerance = 1e-5 if name == "tvalues" else 1e-12
        np.testing.assert_allclose(got, want, rtol=tolerance, atol=0, equal_nan=True, err_msg=name)
    # the slope's t test is the F test
    assert r.pvalues[1] == r.f_pvalue
    assert r.corr[0, 0] == 1.0 and r.corr[0, 1] == r.corr[1, 0]
    # the CSV form's table of statistics prints the same figures
    table = dict(line.split(",") for line in r.text(form="csv").split("\n\n")[1].split("\n")[1:] if line)
    assert float(table["log_likelihood"]) == r.loglik and float(table["f_p_value"]) == r.f_pvalue
    again = pickle.loads(pickle.dumps(r))
    np.testing.assert_array_equal(again.leverage, r.leverage)


def test_each_point_needs_the_points():
    s = polyfit.sums([1, 2, 3], [1, 2, 4], 1)
    with pytest.raises(ValueError, match="need the points"):
        polyfit.fit(s, 1).leverage


def test_the_level_of_the_intervals():
    narrow = polyfit.fit([1, 2, 3, 4], [1, 3, 2, 5], 1, predict=[2.5], level=0.5).predictions[0]
    wide = polyfit.fit([1, 2, 3, 4], [1, 3, 2, 5], 1, predict=[2.5], level="0.99").predictions[0]
    assert narrow["lower"] > wide["lower"] and narrow["upper"] < wide["upper"]
    with pytest.raises(ValueError, match="level"):
        polyfit.fit([1, 2, 3, 4], [1, 3, 2, 5], 1, predict=[2.5], level=1.5)


# Twelve points of decimal x and float y, for the tests of what a Result
# does after its fit.
POINTS_X = ["%.2f" % (i * 0.37 - 2) for i in range(12)]
POINTS_Y = [math.sin(i) * 10 for i in range(12)]


def exact(v):
    """A value as the package takes it, as a Fraction."""
    return F(v) if not isinstance(v, np.floating) else F(float(v))


def same_floats(a, b):
    """Equal to the bit, NaN (a figure the fit cannot give) equal to NaN."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a, b, equal_nan=True)


@pytest.mark.parametrize("source, at", [
    ("points", [0.1, -1.75, 3]),  # floats as their binary values, an int
    ("points", ["2.5", decimal.Decimal("-0.125"), F(3, 8)]),
    ("auto", np.array([[0.5, 1.5], [2.5, 7.0]])),  # the shape kept
    ("sums", ["1e3", "-4.2"]),
    ("exact", [0.5, 2]),  # no degree of freedom: no standard error
])
def test_predict_gives_the_figures_of_a_fit_asked_for_them(source, at):
    x, y, deg = ([0, 1, 3], [1, 0, 5], 2) if source == "exact" else (POINTS_X, POINTS_Y, 3)
    if source == "auto":
        deg = "auto:4"
    flat = list(np.ravel(at)) if isinstance(at, np.ndarray) else at
    asked = polyfit.fit(x, y, deg, predict=flat, level=0.9)
    r = polyfit.fit(polyfit.sums(x, y, 3), 3, level=0.9) if source == "sums" else polyfit.fit(x, y, deg, level=0.9)
    got = r.predict(at, interval=True)
    for name, key in (("fitted", "fitted"), ("stderr", "standard_error"), ("lower", "lower"), ("upper", "upper"),
                      ("confidence_lower", "confidence_lower"), ("confidence_upper", "confidence_upper")):
        want = [math.nan if p[key] is None else p[key] for p in asked.predictions]
        assert same_floats(getattr(got, name).ravel(), want), name
        assert getattr(got, name).shape == np.shape(at)
    assert same_floats(r.predict(at), got.fitted)
    # each the exact polynomial's value, correctly rounded
    assert list(got.fitted.ravel()) == [float(sum(c * exact(v) ** k for k, c in enumerate(r.coef_exact)))
                                        for v in flat]
    assert np.isfinite(got.stderr).all() == (r.dof > 0)
    if r.dof > 0:
        assert (got.lower < got.fitted).all() and (got.fitted < got.upper).all()


@pytest.mark.parametrize("at, shape", [
    (2.5, ()),
    ("2.5", ()),
    ([], (0,)),
    ((1, 2), (2,)),
    (np.zeros((2, 0)), (2, 0)),
])
def test_predict_keeps_the_shape_of_x(at, shape):
    r = polyfit.fit([1, 2, 3, 4], [1, 3, 2, 5], 1)
    got = r.predict(at, interval=True)
    assert all(np.shape(v) == shape and np.asarray(v).dtype == np.float64 for v in got)
    if shape == ():
        assert isinstance(r.predict(at), np.float64) and r.predict(at) == r.predict([at])[0] == 2.75


def test_the_polynomial_runs_from_the_constant_up():
    x = np.linspace(-2, 3, 40)
    y = 1 - 2 * x + 0.5 * x ** 3 + np.sin(7 * x)
    r = polyfit.fit(x, y, 3)
    p = r.polynomial()
    assert isinstance(p, np.polynomial.Polynomial)
    assert np.array_equal(p.coef, r.coef)
    # numpy.polyfit's is the same polynomial, the highest power first
    assert np.allclose(np.polyfit(x, y, 3)[::-1], p.coef, rtol=1e-9, atol=1e-12)
    assert np.allclose(p(x), r.predict(x), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("make", [
    lambda: polyfit.fit(POINTS_X, POINTS_Y, 3),
    lambda: polyfit.fit(POINTS_X, POINTS_Y, 2, predict=[0.5, "1.25"], level="0.99"),
    lambda: polyfit.fit(POINTS_X, POINTS_Y, "auto:5", predict=[1]),
    lambda: polyfit.fit(polyfit.sums(POINTS_X, POINTS_Y, 4), 2),
    lambda: polyfit.fit(polyfit.read(os.path.join(FIXTURES, "r", "airquality.csv"), x="Temp", y="Ozone"), 1),
], ids=["points", "predictions", "auto", "sums", "read"])
def test_a_result_pickles_to_an_equal_fit(make):
    r = make()
    again = pickle.loads(pickle.dumps(r))
    assert again == r and hash(again) == hash(r)
    assert again.coef_exact == r.coef_exact and again.text(30) == r.text(30)
    assert again.to_dict() == r.to_dict()  # rows_missing too
    assert (again.predictions, again.degrees, again.level) == (r.predictions, r.degrees, r.level)
    at = [0.3, "2"]
    assert all(same_floats(a, b) for a, b in zip(again.predict(at, interval=True), r.predict(at, interval=True)))
    # == tells fits apart
    assert again != polyfit.fit(POINTS_X, POINTS_Y, 1) and again != r.degree


def test_read_data_pickles():
    data = polyfit.read(os.path.join(FIXTURES, "r", "airquality.csv"), x="Temp", y="Ozone")
    again = pickle.loads(pickle.dumps(data))
    assert (len(again), again.rows_missing) == (len(data), 37)
    assert again.header == data.header and "Ozone" in again.header
    assert polyfit.fit(again, 2) == polyfit.fit(data, 2)


@pytest.mark.parametrize("call, message", [
    (lambda r: r.predict([1, float("nan")]), "x[1]: not a finite number"),
    (lambda r: r.predict([F(1, 3)]), "1/3 has no finite decimal expansion"),
    (lambda r: r.predict("two"), "not a number: \"two\""),
    (lambda r: r.predict([True]), "x[0]: a bool is no number"),
    (lambda r: r.predict(["1e100000"]), "more than the bound of 10000"),
    (lambda r: pickle.loads(pickle.dumps(r).replace(b"polyfit-result 1", b"polyfit-result 9")),
     "not the bytes of a result"),
    (lambda r: polyfit.Sums.from_bytes(b"junk"), "not the bytes of sums"),
    (lambda r: polyfit.sums([1, 2], [1, 2], 1) + polyfit.sums([1, 2], [1, 2], 2), "do not merge"),
    (lambda r: polyfit.fit(polyfit.sums([1, 2, 3], [1, 2, 3], 1), 2), "serve degrees up to 1, not 2"),
])
def test_errors_after_a_fit_are_value_errors(call, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        call(polyfit.fit([1, 2, 3, 4], [1, 3, 2, 5], 1))


@pytest.fixture(scope="module")
def long_fit():
    """Data whose fit at deg="auto:8" takes seconds, made beforehand so
    that an interrupt falls in the fit, not in the making. (400,000 points
    had come to half a second, as soon as the interrupt.)"""
    rng = np.random.default_rng(5)
    x = rng.uniform(-1, 1, 1600000)
    return polyfit._data(x, np.sin(3 * x) + rng.normal(0, 0.1, x.size), None)


@pytest.fixture
def default_sigint():
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        pytest.skip("SIGINT has a handler of its own here")
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("not on the main thread")


def interrupt_after(delay, interrupt):
    """Interrupts the main thread after delay seconds; the times it did."""
    sent = []
    timer = threading.Timer(delay, lambda: (sent.append(time.monotonic()), interrupt()))
    timer.start()
    return timer, sent


@pytest.mark.parametrize("interrupt", [lambda: signal.raise_signal(signal.SIGINT), _thread.interrupt_main],
                         ids=["SIGINT", "interrupt_main"])
def test_ctrl_c_stops_a_long_fit(long_fit, default_sigint, interrupt):
    timer, sent = interrupt_after(0.5, interrupt)
    try:
        with pytest.raises(KeyboardInterrupt):
            polyfit.fit(long_fit, "auto:8")
        caught = time.monotonic()
    finally:
        timer.cancel()
        timer.join()
    # heard within a few seconds of the signal, not at the fit's end
    assert sent and caught - sent[0] < 3
    # and the package goes on as before
    x, y = [1, 2, 3, 4], [1, 3, 2, 5]
    assert polyfit.fit(x, y, 1).coef_exact == line_model([F(v) for v in x], [F(v) for v in y])


def test_ctrl_c_leaves_a_fit_in_another_thread_alone(long_fit, default_sigint):
    got = []
    other = threading.Thread(target=lambda: got.append(polyfit.fit(long_fit, 8).text(30)))
    other.start()
    timer, sent = interrupt_after(0.5, _thread.interrupt_main)
    try:
        with pytest.raises(KeyboardInterrupt):
            polyfit.fit(long_fit, "auto:8")
    finally:
        timer.cancel()
        timer.join()
        other.join()
    assert got == [polyfit.fit(long_fit, 8).text(30)]


OUT_OF_MEMORY = textwrap.dedent("""
    import resource
    import numpy
    import polyfit

    x = numpy.linspace(-1, 1, 400000)
    data = polyfit._data(x, x * x, None)


    def address_space():
        for line in open("/proc/self/status"):
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024


    # Room for a little more, not for the fit's integers of the points (some 20 MB).
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + (8 << 20), hard))
    try:
        polyfit.fit(data, 1)
    except MemoryError as e:
        print("MemoryError:", e)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(polyfit.fit([1, 2, 3], [1, 2, 4], 1).coef_exact)
""")


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="no /proc to measure the address space by")
def test_memory_that_runs_out_is_a_memory_error():
    if "ASAN_OPTIONS" in os.environ or "LD_PRELOAD" in os.environ:
        pytest.skip("a sanitizer or a preloaded allocator reserves the address space itself")
    out = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["MemoryError: not enough memory for this fit",
                                       "(Fraction(-2, 3), Fraction(3, 2))"]


def test_the_examples_of_the_package_s_help():
    failed, tried = doctest.testmod(polyfit)
    assert failed == 0 and tried >= 3
