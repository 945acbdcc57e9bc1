"""The Python package against an exact model of its own (fractions), the
command line's report of the same file, and its errors and threads."""

import decimal
import fractions
import json
import os
import random
import re
import subprocess
import threading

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
    cli = json.loads(subprocess.run([binary, str(path), "-k", "1", "--eval", "0", "2.5", "--format", "json"],
                                    check=True, capture_output=True, text=True).stdout)
    r = polyfit.fit([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], 1, predict=["0", "2.5"])
    assert [{k: v for k, v in p.items() if k != "x"} for p in r.predictions] == \
        [{k: v for k, v in p.items() if k != "x"} for p in cli["predictions"]]
    table = polyfit.choose_degree([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], max_deg=2)
    assert [d["chosen"] for d in table] == [False, True, False]
    assert table[0]["cross_validation"] == 3.125


def test_the_level_of_the_intervals():
    narrow = polyfit.fit([1, 2, 3, 4], [1, 3, 2, 5], 1, predict=[2.5], level=0.5).predictions[0]
    wide = polyfit.fit([1, 2, 3, 4], [1, 3, 2, 5], 1, predict=[2.5], level="0.99").predictions[0]
    assert narrow["lower"] > wide["lower"] and narrow["upper"] < wide["upper"]
    with pytest.raises(ValueError, match="level"):
        polyfit.fit([1, 2, 3, 4], [1, 3, 2, 5], 1, predict=[2.5], level=1.5)
