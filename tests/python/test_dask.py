"""polyfit.dask on a cluster of two worker processes: random data sets cut
over files of their own rules and into random blocks give the one-machine
fit of their rows in one file, to the byte, a worker killed in the run
or not; the first bad line is named by its file and line, a file changed
in the run by its path, a scheduler that does not answer by its address."""

import io
import os
import pickle
import random
import signal
import socket
import threading
import time

import pytest

pytest.importorskip("dask", reason="polyfit.dask needs dask (Debian's python3-dask)")
distributed = pytest.importorskip("distributed", reason="polyfit.dask's cluster needs python3-distributed")

import dask  # noqa: E402
import dask.bytes  # noqa: E402
import numpy as np  # noqa: E402

import polyfit  # noqa: E402
import polyfit.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def value(rng, scale, digits):
    return "%.*f" % (digits, rng.uniform(-scale, scale))


def data_set(rng, n, weighted):
    """Rows of exact texts, None for a missing value (each row's y near a
    cubic, so that every degree has something to fit)."""
    rows = []
    for _ in range(n):
        x = value(rng, 50, rng.randint(0, 3))
        y = "%.4f" % (0.002 * float(x) ** 3 - float(x) + rng.gauss(0, 5))
        row = [x, y] + (["%d.%d" % (rng.randint(0, 3), rng.randint(0, 9))] if weighted else [])
        if rng.random() < 0.03:
            row[rng.randrange(len(row))] = None
        rows.append(row)
    return rows


# How a file writes its rows: its separator, line end, header, comments
# before it, and whether its fields are quoted.
STYLES = [
    dict(sep=",", end="\n", header=True, comments=0, quoted=False),
    dict(sep="\t", end="\r\n", header=False, comments=2, quoted=False),
    dict(sep=";", end="\n", header=True, comments=0, quoted=True),
    dict(sep=" ", end="\n", header=False, comments=0, quoted=False),
    dict(sep=",", end="\r\n", header=False, comments=1, quoted=True),
]


def file_text(rows, style, rng, names=("x", "y", "w")):
    sep, quoted = style["sep"], style["quoted"]
    lines = ["# written for the test %d" % k for k in range(style["comments"])]
    if style["header"]:
        lines.append(sep.join(names[:len(rows[0])]) if rows else sep.join(names[:2]))
    for row in rows:
        fields = []
        for v in row:
            if v is None:
                v = "" if sep != " " and rng.random() < 0.5 else "NA"
            fields.append('"%s"' % v if quoted and rng.random() < 0.3 else v)
        lines.append(sep.join(fields))
        if rng.random() < 0.01:
            lines.append("")
    return style["end"].join(lines) + style["end"]


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


def one_machine(tmp_path, rows, weighted):
    """The rows in one comma-separated file, as polyfit.read reads it."""
    path = write(str(tmp_path / "all.csv"), "x,y%s\n" % (",w" if weighted else "") +
                 "".join(",".join("NA" if v is None else v for v in row) + "\n" for row in rows))
    return polyfit.read(path, w="3" if weighted else None)


def split(rng, rows, files):
    cuts = sorted(rng.sample(range(1, len(rows)), files - 1))
    return [rows[a:b] for a, b in zip([0] + cuts, cuts + [len(rows)])]


def blocksize_for(rng, paths):
    """A block size cutting the files into 1 to 50 blocks in all."""
    total = sum(os.path.getsize(p) for p in paths)
    return max(1, total // rng.randint(1, 50))


def same_fit(r, want):
    assert r == want
    for form in ("text", "json", "csv"):
        assert r.text(form=form) == want.text(form=form)
    assert r.text(digits=30) == want.text(digits=30)


@pytest.mark.parametrize("seed, files, n, degree, weighted, split_every", [
    (1, 3, 400, 1, False, 8),
    (2, 4, 1500, 3, True, 2),
    (3, 2, 900, 0, False, 3),
    (4, 5, 2500, 5, True, 8),
    (5, 3, 40, 2, False, 2),
    (6, 5, 3000, 4, False, 4),
])
def test_random_files_and_blocks_give_the_fit_of_one_file(client, tmp_path, seed, files, n, degree, weighted,
                                                          split_every):
    rng = random.Random(seed)
    rows = data_set(rng, n, weighted)
    paths = []
    for k, part in enumerate(split(rng, rows, files)):
        style = rng.choice(STYLES)
        paths.append(write(str(tmp_path / ("part-%02d.txt" % k)), file_text(part, style, rng)))
    want = polyfit.fit(one_machine(tmp_path, rows, weighted), degree, predict=["0", "12.5"], level="0.9")
    w = "3" if weighted else None
    for _ in range(3):
        bs = blocksize_for(rng, paths)
        r = polyfit.dask.fit(str(tmp_path / "part-*.txt"), degree, w=w, client=client, blocksize=bs,
                             split_every=split_every, predict=["0", "12.5"], level="0.9")
        same_fit(r, want)


@pytest.mark.parametrize("seed, files, n, most, weighted", [
    (31, 3, 600, 4, False),
    (32, 4, 2000, 6, True),
    (33, 2, 12, 10, False),  # fewer points than the degrees asked for
])
def test_a_choice_of_degree_by_passes_over_the_blocks(client, tmp_path, seed, files, n, most, weighted):
    rng = random.Random(seed)
    rows = data_set(rng, n, weighted)
    paths = [write(str(tmp_path / ("part-%02d.txt" % k)), file_text(part, rng.choice(STYLES), rng))
             for k, part in enumerate(split(rng, rows, files))]
    deg = "auto:%d" % most
    want = polyfit.fit(one_machine(tmp_path, rows, weighted), deg, predict=["1.5"])
    for _ in range(2):
        r = polyfit.dask.fit(paths, deg, w="3" if weighted else None, client=client,
                             blocksize=blocksize_for(rng, paths), predict=["1.5"], digits=30)
        assert r.degree == want.degree and r.degrees == want.degrees
        for form in ("text", "json", "csv"):
            assert r.text(form=form) == want.text(form=form)
        assert r.text(digits=30) == want.text(digits=30)
        # kept whole in its bytes: the same choice made again
        again = pickle.loads(pickle.dumps(r))
        assert again == r and again.text(digits=30) == want.text(digits=30)
    # bytes cut short, or with a pass left out, make no choice
    whole = r._r.to_bytes()
    cut = whole.rfind(b"polyfit-looterms")
    for bad in (whole[:len(whole) // 2], whole[:cut], whole + b"x"):
        with pytest.raises(ValueError):
            polyfit._core.Result.from_bytes(bad)


@pytest.mark.parametrize("head", [
    "# a comment\n" * 10 + "x,y\n",
    '"the x\nover lines",y\n',
    "\n\n   \n# none yet\n1.5,2\n",
], ids=["comments", "a header over lines", "a first row late"])
def test_a_head_longer_than_a_block(client, tmp_path, head):
    rng = random.Random(9)
    rows = data_set(rng, 40, False)
    a = write(str(tmp_path / "a.csv"), head + file_text(rows[:20], STYLES[0], rng).split("\n", 1)[1])
    b = write(str(tmp_path / "b.csv"), head + file_text(rows[20:], STYLES[0], rng).split("\n", 1)[1])
    extra = [["1.5", "2"]] if head.endswith("1.5,2\n") else []
    want = polyfit.fit(one_machine(tmp_path, extra + rows[:20] + extra + rows[20:], False), 2)
    for bs in (5, 16):
        same_fit(polyfit.dask.fit([a, b], 2, client=client, blocksize=bs), want)


def test_columns_by_name_and_an_empty_file(client, tmp_path):
    rng = random.Random(11)
    rows = data_set(rng, 500, True)
    cut = len(rows) // 2
    style = dict(STYLES[0], header=True)
    write(str(tmp_path / "p1.csv"), file_text(rows[:cut], style, rng, names=("w", "t", "v")))
    write(str(tmp_path / "p2.csv"), "")
    write(str(tmp_path / "p3.csv"), file_text(rows[cut:], dict(style, sep="\t"), rng, names=("w", "t", "v")))
    want = polyfit.fit(one_machine(tmp_path, rows, True), 2)
    r = polyfit.dask.fit(str(tmp_path / "p*.csv"), 2, x="w", y="t", w="v", client=client, blocksize=700)
    same_fit(r, want)
    # by the scheduler's address: a Client of the fit's own, closed at its end
    r = polyfit.dask.fit(str(tmp_path / "p*.csv"), 2, x="w", y="t", w="v", client=client.scheduler.address,
                         blocksize=700)
    same_fit(r, want)
    assert distributed.default_client() is client
    # without a client: Dask's threads here, the blocks summed at once
    with dask.config.set(scheduler="threads"):
        same_fit(polyfit.dask.fit(str(tmp_path / "p*.csv"), 2, x="w", y="t", w="v", blocksize=300), want)


def lines_of(rng, n):
    return ["%s,%s" % (value(rng, 9, 2), value(rng, 9, 2)) for _ in range(n)]


def files_with(tmp_path, rng, changes, header=True):
    """Four files of 50 rows each, lines changed as asked: {(file, line):
    text}, line 1 the header."""
    paths = []
    for f in range(4):
        lines = (["x,y,w"] if header else []) + ["%s,1" % t for t in lines_of(rng, 50)]
        for (g, line), text in changes.items():
            if g == f:
                lines[line - 1] = text
        paths.append(write(str(tmp_path / ("f%d.csv" % f)), "\n".join(lines) + "\n"))
    return paths


def expected_error(path):
    """What polyfit.read says of the one file: (line, column, what)."""
    with pytest.raises(ValueError) as e:
        polyfit.read(path, w="3")
    where, what = str(e.value).split(": ", 1)
    line, _, column = where[len("line "):].partition(":")
    return int(line), int(column or 0), what


@pytest.mark.parametrize("changes, named", [
    # a bad field in the third file's N-th line
    ({(2, 2): "1.5,2x,1"}, 2),
    ({(2, 40): "1.5,2,1,4"}, 2),
    ({(2, 51): '"1.5,2,1'}, 2),
    # the first bad line in the files' order, a reading's before a weight's
    ({(3, 3): "1,2,oops", (2, 30): "1,,", (1, 45): "1;2;3"}, 1),
    ({(0, 20): "1,2,-1", (2, 9): "1,2,1e"}, 2),
    ({(1, 20): "1,2,-0.5", (3, 2): "1,2,-7"}, 1),
    # an extra field: "row names?" only of the file's first row
    ({(2, 2): "1,2,3,4"}, 2),
    ({(2, 26): "1,2,3,4"}, 2),
])
def test_the_first_bad_line_named_by_file_and_line(client, tmp_path, changes, named):
    rng = random.Random(len(changes) * 100 + sum(l for _, l in changes))
    paths = files_with(tmp_path, rng, changes)
    line, column, what = expected_error(paths[named])
    for bs in (None, 97, 300, 1000):
        with pytest.raises(polyfit.dask.ReadError) as e:
            polyfit.dask.fit(paths, 1, w="3", client=client, blocksize=bs)
        assert (e.value.path, e.value.line, e.value.column, e.value.what) == (paths[named], line, column, what)
        assert str(e.value) == "%s:%d%s: %s" % (paths[named], line, ":%d" % column if column else "", what)


def blocksize_starting(client, path, line):
    """A block size that makes the file's line the first of a block."""
    with open(path, "rb") as f:
        text = f.read()
    start = len(b"\n".join(text.split(b"\n")[:line - 1])) + 1
    for bs in range(start - 1, 1, -1):  # block 1 begins after the first line end past bs
        _, blocks = dask.bytes.read_bytes(path, delimiter=b"\n", blocksize=bs, sample=False)
        got = client.gather(client.compute(blocks[0]))
        offsets = [sum(len(b) for b in got[:k]) for k in range(len(got))]
        if start in offsets[1:]:
            return bs
    raise AssertionError("no block starts at line %d" % line)


@pytest.mark.parametrize("header", [True, False])
def test_an_extra_field_where_a_later_block_begins(client, tmp_path, header):
    rng = random.Random(5)
    paths = files_with(tmp_path, rng, {(2, 30): "1,2,1,0"}, header=header)
    line, column, what = expected_error(paths[2])
    with pytest.raises(polyfit.dask.ReadError) as e:
        polyfit.dask.fit(paths, 1, w="3", client=client, blocksize=blocksize_starting(client, paths[2], 30))
    assert (e.value.path, e.value.line, e.value.column, e.value.what) == (paths[2], line, column, what)


def test_what_is_refused_before_any_block_is_read(tmp_path):
    path = write(str(tmp_path / "a.csv"), "1,2\n2,3\n")
    for deg, options in [("auto:x", {}), ("auto5", {}), (-1, {}), (1.5, {}), (1, {"weights": 1}),
                         (1, {"timeout": 0}), (1, {"timeout": "5"}), (1, {"sep": "|"}), (1, {"missing": "drop"}),
                         (1, {"sep": ",", "decimal_comma": True}), (1, {"na": [" NA"]})]:
        with pytest.raises((ValueError, TypeError)):
            polyfit.dask.fit(path, deg, **options)
    # blocks past counting: more than 100,000 of them
    big = write(str(tmp_path / "big.csv"), "1,2\n" * 25001)
    with pytest.raises(ValueError, match="cuts the files into 100004 blocks, more than 100000"):
        polyfit.dask.fit(big, 1, blocksize=1)
    if POLYFIT is not None:
        assert run(["big.csv", "-k", "1", "--workers", "1", "--block-size", "1"], tmp_path) == (
            2, "", "polyfit: --block-size 1 cuts the FILEs into 100004 blocks, more than 100,000: "
                   "give a larger one\n")


def collection(kind, columns, parts):
    """The columns (numpy arrays) as a dask DataFrame of t, v, s, or a 2-D
    dask Array, in `parts` partitions."""
    if kind == "frame":
        pandas = pytest.importorskip("pandas", reason="dask.dataframe needs pandas")
        dd = pytest.importorskip("dask.dataframe")
        return dd.from_pandas(pandas.DataFrame(dict(zip("tvs", columns))), npartitions=parts)
    import dask.array as da
    n = len(columns[0])
    return da.from_array(np.stack(columns, axis=1), chunks=(-(-n // parts), 1))


def columns_of(seed, n):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-3, 3, n)
    return [x, x ** 3 - x + rng.normal(0, 1, n), rng.integers(0, 4, n).astype(float)]


@pytest.mark.parametrize("kind, parts, weighted", [
    ("frame", 1, False), ("frame", 7, True), ("array", 5, True), ("array", 13, False)])
def test_columns_of_a_dask_collection(client, kind, parts, weighted):
    x, y, w = columns_of(parts, 3000)
    want = polyfit.fit(x, y, 3, w=w if weighted else None, predict=[0.1])
    names = dict(x="t", y="v", w="s") if kind == "frame" else dict(x=1, y=2, w=3)
    if not weighted:
        names["w"] = None
    same_fit(polyfit.dask.fit(collection(kind, [x, y, w], parts), 3, client=client, predict=[0.1], **names), want)


@pytest.mark.parametrize("kind, parts, weighted, n", [
    ("frame", 6, True, 3000), ("array", 1, False, 3000), ("array", 4, True, 5)])
def test_a_choice_of_degree_of_a_dask_collection(client, kind, parts, weighted, n):
    # the same choice and reports as of the columns whole, fewer points
    # than the degrees asked for too
    x, y, w = columns_of(parts + n, n)
    want = polyfit.fit(x, y, "auto:5", w=w if weighted else None, predict=[0.1])
    names = dict(x="t", y="v", w="s") if kind == "frame" else dict(x=1, y=2, w=3)
    if not weighted:
        names["w"] = None
    got = polyfit.dask.fit(collection(kind, [x, y, w], parts), "auto:5", client=client, predict=[0.1], **names)
    for form in ("text", "json", "csv"):
        assert got.text(form=form) == want.text(form=form)
    assert got.text(digits=25) == want.text(digits=25)


@pytest.mark.parametrize("changes", [
    {(1700, 2): -1.0},  # a negative weight, named by its row in the whole column
    {(0, 2): -1.0, (2500, 1): float("nan")},  # a y that is no number before any weight's sign
    {(2900, 0): float("inf"), (10, 1): float("nan")},  # x first
    {(5, 2): -1.0, (2800, 2): float("nan")},  # a weight that is no number
])
def test_the_columns_error_as_of_the_whole(client, changes):
    x, y, w = columns_of(1, 3000)
    for (row, c), v in changes.items():
        [x, y, w][c][row] = v
    with pytest.raises(ValueError) as want:
        polyfit.fit(x, y, 1, w=w)
    for kind in ("frame", "array"):
        with pytest.raises(ValueError) as got:
            polyfit.dask.fit(collection(kind, [x, y, w], 6), 1, x=1, y=2, w=3, client=client)
        assert str(got.value) == str(want.value)


def kill_a_worker_holding(c, prefix, after, killed, stop):
    """Once `after` of the fit's results have been seen, kill the process
    of a worker holding one whose key begins with prefix (its nanny starts
    another): the results it held are lost and its tasks run again
    elsewhere."""
    pids = c.run(os.getpid)
    seen = set()
    while not stop.is_set():
        held = c.has_what()
        seen.update(k for keys in held.values() for k in keys if str(k).startswith("polyfit-"))
        for worker, keys in held.items():
            if len(seen) >= after and any(str(k).startswith(prefix) for k in keys) and worker in pids:
                os.kill(pids[worker], signal.SIGKILL)
                killed.append(worker)
                return
        time.sleep(0.005)


@pytest.mark.parametrize("prefix, after", [
    ("polyfit-file-start", 1),  # a file's head, that its every later block is read by
    ("polyfit-merge", 400),  # partial sums, late in the run
    ("polyfit-points", 500),  # the second pass's lines, not yet written
], ids=["a head early", "partial sums late", "points"])
def test_a_worker_killed_in_the_run_changes_nothing(tmp_path, prefix, after):
    rng = random.Random(17)
    rows = data_set(rng, 5000, True)
    paths = [write(str(tmp_path / ("k%d.csv" % k)), file_text(part, STYLES[k % 2], rng))
             for k, part in enumerate(split(rng, rows, 3))]
    want = polyfit.fit(one_machine(tmp_path, rows, True), 3, predict=["1.5"])
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        killed, stop = [], threading.Event()
        killer = threading.Thread(target=kill_a_worker_holding, args=(c, prefix, after, killed, stop))
        killer.start()
        try:
            # blocks of a few rows each: a run of many tasks, long enough
            # for the kill to fall inside it
            points = io.BytesIO() if prefix == "polyfit-points" else None
            r = polyfit.dask.fit(paths, 3, w="3", client=c, blocksize=120, split_every=4, predict=["1.5"],
                                 points=points)
        finally:
            stop.set()
            killer.join()
    assert killed
    same_fit(r, want)
    if points is not None:
        # as Dask's own threads here write them, no worker lost
        here = io.BytesIO()
        polyfit.dask.fit(paths, 3, w="3", blocksize=None, points=here)
        assert points.getvalue() == here.getvalue()


@pytest.fixture
def silent_port():
    """A port that takes connections and never says a word."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    yield s.getsockname()[1]
    s.close()


@pytest.mark.parametrize("address", ["tcp://127.0.0.1:1", "tcp://127.0.0.1:{silent}"],
                         ids=["refused", "silent"])
def test_a_scheduler_that_does_not_answer(tmp_path, silent_port, address):
    path = write(str(tmp_path / "a.csv"), "1,2\n2,3\n3,5\n")
    address = address.format(silent=silent_port)
    start = time.monotonic()
    with pytest.raises(OSError) as e:
        polyfit.dask.fit(path, 1, client=address, timeout=1)
    assert time.monotonic() - start < 1 + 5
    assert str(e.value).startswith(address + ": no Dask scheduler answered there within 1 s")


def appended(path):
    with open(path, "a") as f:
        f.write("1.5,oops,1\n")  # a bad line, or a fit of mixed rows: the change is what is named


def rewritten(path):
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "r+b") as f:
        f.write(text.replace(b"1", b"7"))


def replaced(path):
    """Another file of the same size and time put in its place."""
    stat = os.stat(path)
    with open(path, "rb") as f:
        text = f.read()
    write(path + ".new", text.replace(b"1", b"7").decode())
    os.utime(path + ".new", ns=(stat.st_atime_ns, stat.st_mtime_ns))
    os.replace(path + ".new", path)


@pytest.mark.parametrize("change, how", [
    (appended, "bytes, were"),
    (rewritten, "the same size, a new mtime"),
    (replaced, "the same size, a new ino"),
    (os.remove, "it is gone"),
], ids=["appended", "rewritten", "replaced", "removed"])
def test_a_file_changed_in_the_run(tmp_path, change, how):
    from dask.callbacks import Callback
    paths = files_with(tmp_path, random.Random(3), {})
    hour_ago = time.time_ns() - 3600 * 10 ** 9
    for p in paths:  # so that a change now is a new time, however coarse the file system's clock
        os.utime(p, ns=(hour_ago, hour_ago))
    changed = []

    def first_task(key, dsk, state):
        if not changed and str(key).startswith("polyfit-"):
            change(paths[2])
            changed.append(key)

    with dask.config.set(scheduler="threads"), Callback(pretask=first_task):
        with pytest.raises(polyfit.dask.ChangedError) as e:
            polyfit.dask.fit(str(tmp_path / "f*.csv"), 1, w="3", blocksize=200)
    assert changed
    assert e.value.path == paths[2]
    assert str(e.value).startswith(paths[2] + ": changed while it was read (")
    assert how in str(e.value)


# The command line on a cluster: polyfit --scheduler ADDRESS (or --workers
# N) prints what polyfit prints of the same files on one machine, and of
# their rows in one file, to the byte.

POLYFIT = os.environ.get("POLYFIT_BINARY")
needs_program = pytest.mark.skipif(POLYFIT is None, reason="POLYFIT_BINARY names no program to run")


def run(args, cwd):
    import subprocess
    p = subprocess.run([POLYFIT] + [a if isinstance(a, bytes) else str(a) for a in args], cwd=cwd,
                       capture_output=True, timeout=240)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


@needs_program
@pytest.mark.parametrize("seed, files, n, degree, weighted", [
    (11, 3, 700, 2, False),
    (12, 5, 2500, 4, True),
    (13, 2, 60, 0, False),
])
def test_the_command_line_on_a_cluster(client, tmp_path, seed, files, n, degree, weighted):
    rng = random.Random(seed)
    rows = data_set(rng, n, weighted)
    names = []
    for k, part in enumerate(split(rng, rows, files)):
        names.append("part-%02d.txt" % k)
        write(str(tmp_path / names[-1]), file_text(part, rng.choice(STYLES), rng))
    one_machine(tmp_path, rows, weighted)  # all.csv
    common = ["-k", degree, "--eval", "0", "12.5", "--level", "0.9"] + (["-w", "3"] if weighted else [])
    address = client.scheduler.address
    # (the forms are the report layer's, one for any Result: two of them
    # and the most digits tell a Result that differs)
    for form in (["--correlation"], ["--format", "json"], ["--digits", "30"]):
        want = run(["all.csv"] + common + form, tmp_path)
        assert want[0] == 0, want
        assert run(names + common + form, tmp_path) == want
        bs = blocksize_for(rng, [str(tmp_path / p) for p in names])
        assert run(names + common + form + ["--scheduler", address, "--block-size", bs], tmp_path) == want
    # a cluster of the run's own, started and stopped by it
    if seed == 11:
        assert run(names + common + ["--workers", "2"], tmp_path) == run(["all.csv"] + common, tmp_path)

    # Each point's diagnostics by a second pass: the same file and report
    # as on one machine; and, but for each line's place (its file and its
    # line there), the same as of the rows in one file.
    for digits in ([], ["--digits", "12"]):
        want = run(names + common + digits + ["--points", "here.csv"], tmp_path)
        assert want[0] == 0, want
        bs = blocksize_for(rng, [str(tmp_path / p) for p in names])
        got = run(names + common + digits + ["--points", "there.csv", "--scheduler", address, "--block-size", bs],
                  tmp_path)
        assert got == want
        here = (tmp_path / "here.csv").read_text()
        assert (tmp_path / "there.csv").read_text() == here
        run(["all.csv"] + common + digits + ["--points", "whole.csv"], tmp_path)
        whole = (tmp_path / "whole.csv").read_text().splitlines()
        assert [line.split(",", 2)[2] for line in here.splitlines()[1:]] == \
            [line.split(",", 1)[1] for line in whole[1:]]

    # A choice of degree: its passes two over the same blocks, the same
    # report, the chosen fit's points too
    choice = ["-k", "auto:5", "--eval", "0", "12.5"] + (["-w", "3"] if weighted else [])
    for more in ([], ["--digits", "25", "--format", "json"], ["--points", "here.csv"]):
        source = names if "--points" in more else ["all.csv"]
        want = run(source + choice + more, tmp_path)
        assert want[0] == 0, want
        bs = blocksize_for(rng, [str(tmp_path / p) for p in names])
        got = run(names + choice + [m.replace("here", "there") for m in more] + ["--scheduler", address,
                                                                                  "--block-size", bs], tmp_path)
        assert got == want
    assert (tmp_path / "there.csv").read_text() == (tmp_path / "here.csv").read_text()


@needs_program
@pytest.mark.parametrize("seed, files, n, zero", [
    (31, 3, 3000, 0.05),  # few enough to be dots, rings for weight 0
    (32, 4, 14000, 0.02),  # shades, a few hundred rings
    (33, 2, 9000, 0.3),  # shades, weight 0 shaded too
])
def test_the_picture_on_a_cluster_is_the_one_of_one_machine(client, tmp_path, seed, files, n, zero):
    rng = random.Random(seed)
    rows = data_set(rng, n, True)
    for row in rows:
        if rng.random() < zero:
            row[2] = "0"
    rows[rng.randrange(n)][1] = "9999"  # a residual far from the rest
    names = []
    for k, part in enumerate(split(rng, rows, files)):
        names.append("part-%02d.txt" % k)
        write(str(tmp_path / names[-1]), file_text(part, STYLES[(seed + k) % 3], rng, ("time", "level", "w")))
    address = client.scheduler.address
    common = ["-w", "3", "--eval", "60", "--level", "0.9"]
    for degree, picture in (("3", "fit.png"), ("2", "fit.svg"), ("auto:4", "-")):
        where = (lambda who: "-") if picture == "-" else (lambda who: who + "-" + picture)
        here = run(names + ["-k", degree] + common + ["--plot", where("here")], tmp_path)
        assert here[0] == 0, here
        bs = blocksize_for(rng, [str(tmp_path / p) for p in names])
        there = run(names + ["-k", degree] + common + ["--plot", where("there"), "--scheduler", address,
                                                       "--block-size", bs], tmp_path)
        if picture == "-":
            assert there == here
            assert "level" in here[1] and "time" in here[1]
        else:
            assert there == (here[0], here[1].replace("here-", "there-"), here[2])
            assert (tmp_path / ("there-" + picture)).read_bytes() == (tmp_path / ("here-" + picture)).read_bytes()


@needs_program
def test_the_command_line_names_a_bad_line_on_a_cluster(client, tmp_path):
    # the third file's 40,000th line
    rng = random.Random(7)
    names = []
    for f in range(4):
        lines = ["x,y"] + lines_of(rng, 45000)
        if f == 2:
            lines[40000 - 1] = "1.5,2x"
        names.append("f%d.csv" % f)
        write(str(tmp_path / names[-1]), "\n".join(lines) + "\n")
    want = (2, "", 'polyfit: f2.csv:40000:2: not a number: "2x"\n')
    assert run(names + ["-k", "1"], tmp_path) == want
    for bs in ("64KiB", "300000", "64MiB"):
        assert run(names + ["-k", "1", "--scheduler", client.scheduler.address, "--block-size", bs], tmp_path) == want


@needs_program
@pytest.mark.parametrize("address", ["tcp://127.0.0.1:1", "tcp://127.0.0.1:{silent}"],
                         ids=["refused", "silent"])
def test_the_command_line_with_a_scheduler_that_does_not_answer(tmp_path, silent_port, address):
    write(str(tmp_path / "a.csv"), "1,2\n2,3\n3,5\n")
    address = address.format(silent=silent_port)
    start = time.monotonic()
    got = run(["a.csv", "-k", "1", "--scheduler", address, "--timeout", "1"], tmp_path)
    assert time.monotonic() - start < 1 + 10
    assert got == (2, "", "polyfit: %s: no Dask scheduler answered there within 1 s\n" % address)


import contextlib  # noqa: E402


@contextlib.contextmanager
def a_scheduler_of_its_own(worker_env=None):
    """A `dask scheduler` process on loopback and one `dask worker` process
    (with worker_env, else this environment): (address, the scheduler's
    process, a Client watching it); both stopped at the end."""
    import shutil
    import subprocess
    dask_command = shutil.which("dask")
    if dask_command is None:
        pytest.skip("no dask command to start a scheduler with")
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    address = "tcp://127.0.0.1:%d" % port
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    scheduler = subprocess.Popen([dask_command, "scheduler", "--host", "127.0.0.1", "--port", str(port),
                                  "--no-dashboard"], **quiet)
    worker = None
    try:
        with distributed.Client(address, timeout=30) as watch:
            worker = subprocess.Popen([dask_command, "worker", address, "--nworkers", "1", "--nthreads", "1",
                                       "--no-dashboard"], env=worker_env,
                                      cwd=None if worker_env is None else "/", **quiet)
            watch.wait_for_workers(1, timeout=30)
            yield address, scheduler, watch
    finally:
        for p in (worker, scheduler):
            if p is not None:
                p.kill()
                p.wait()


@needs_program
def test_the_command_line_with_a_scheduler_lost_in_the_run(tmp_path):
    rng = random.Random(23)
    write(str(tmp_path / "a.csv"), "x,y\n" + "\n".join(lines_of(rng, 200000)) + "\n")
    with a_scheduler_of_its_own() as (address, scheduler, watch):
        import subprocess
        fit = subprocess.Popen([POLYFIT, "a.csv", "-k", "1", "--scheduler", address, "--block-size", "4KiB"],
                               cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # the scheduler's process killed once the blocks are being summed
        # (a fit that ended before is told, not waited for without end)
        while not any(watch.processing().values()):
            if fit.poll() is not None:
                out, err = fit.communicate()
                pytest.fail("the fit ended before its blocks were summed: %d %r %r" % (fit.returncode, out, err))
            time.sleep(0.01)
        scheduler.kill()
        out, err = fit.communicate(timeout=60)
    assert (fit.returncode, out, err.decode()) == (
        2, b"", "polyfit: %s: the Dask scheduler was lost in the run, and no fit made\n" % address)


@needs_program
def test_the_bound_on_a_columns_digits_holds_of_all_the_blocks(client, tmp_path):
    # each file's x within the bound, both together past it
    write(str(tmp_path / "wide.csv"), "x,y\n100000,1\n2,3\n3,4\n")
    write(str(tmp_path / "fine.csv"), "x,y\n0.00001,2\n5,6\n")
    past = "polyfit: wide.csv and fine.csv: column 1 would be whole numbers of 11 digits"
    for k, bound in (("1", 8), ("auto", 8), ("1", 5), ("auto", 3)):
        # (past 5 digits, wide.csv alone is too, by fewer digits than both)
        args = ["wide.csv", "fine.csv", "-k", k, "--max-digits", bound]
        here = run(args, tmp_path)
        assert here[0] == 2 and here[2].startswith(past + " (line 2 of wide.csv holds 100000"), here
        assert run(args + ["--scheduler", client.scheduler.address], tmp_path) == (
            2, "", past + ", more than the bound of %d: --max-digits lifts it\n" % bound)
        assert run(["wide.csv", "fine.csv", "-k", k, "--max-digits", "11", "--scheduler", client.scheduler.address],
                   tmp_path) == run(["wide.csv", "fine.csv", "-k", k, "--max-digits", "11"], tmp_path)


@needs_program
def test_the_command_line_on_a_cluster_with_names_and_fields_of_any_bytes(client, tmp_path):
    # a name with a comma, a quote and a byte that is no UTF-8; a field
    # likewise: named, shown and written as on one machine
    odd = b'we,ird"\xff.csv'
    with open(os.path.join(os.fsencode(str(tmp_path)), odd), "wb") as f:
        f.write(b"x,y\n1,2\n2,3\n3,5\n4,4\n")
    write(str(tmp_path / "bad.csv"), "x,y\n1,2\n")
    with open(str(tmp_path / "bad.csv"), "ab") as f:
        f.write(b"2,\xfe3\n")
    write(str(tmp_path / "good.csv"), "x,y\n5,7\n6,6\n")
    address = ["--scheduler", client.scheduler.address]
    for args in ([odd, "bad.csv", "-k", "1"], [odd, "good.csv", "-k", "1", "--points", "p.csv"]):
        want = run(args, tmp_path)
        here = (tmp_path / "p.csv").read_bytes() if "--points" in args else None
        assert run(args + address, tmp_path) == want
        if here is not None:
            assert (tmp_path / "p.csv").read_bytes() == here
            assert here.splitlines()[1].startswith(b'"we,ird""\xff.csv",2,1,2,')
    assert want[0] == 0


def descendants(pid):
    """The processes started by pid, and by them, as /proc tells."""
    parent = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
    found, new = set(), {pid}
    while new:
        new = {p for p, pp in parent.items() if pp in new and p not in found}
        found |= new
    return found


@needs_program
def test_the_command_line_on_a_cluster_ended_by_ctrl_c(tmp_path):
    # the run's own cluster stopped, and its points' file not left half
    # made; at once, not once the run (some twenty seconds here) is over,
    # which is what a signal held back while the points' file was written
    # made of it
    import subprocess
    rng = random.Random(29)
    write(str(tmp_path / "a.csv"), "x,y\n" + "\n".join(lines_of(rng, 200000)) + "\n")
    fit = subprocess.Popen([POLYFIT, "a.csv", "-k", "1", "--workers", "2", "--block-size", "2KiB", "--points", "p.csv"],
                           cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    start = time.monotonic()
    while not any(name.startswith(".p.csv") for name in os.listdir(tmp_path)) and time.monotonic() - start < 30:
        time.sleep(0.01)
    # Once its cluster's two workers run (a Ctrl-C while Dask starts its
    # cluster is Dask's to swallow, and then the run goes on to its end),
    # and its blocks are being read.
    while len(descendants(fit.pid)) < 3 and time.monotonic() - start < 60:
        time.sleep(0.05)
    time.sleep(1.5)
    fit.send_signal(signal.SIGINT)
    told = time.monotonic()
    fit.communicate(timeout=90)
    assert fit.returncode == -signal.SIGINT
    assert time.monotonic() - told < 12
    assert sorted(os.listdir(tmp_path)) == ["a.csv"]


@needs_program
@pytest.mark.parametrize("args", [
    ["one.csv", "two.csv", "-k", "5", "--points", "p.csv"],  # more coefficients than distinct x
    ["one.csv", "one.csv", "-k", "1", "--points", "p.csv"],  # a file given twice
    ["one.csv", "two.csv", "-k", "1", "--points", "nowhere/p.csv"],
    ["head.csv", "-k", "1"],  # a header, no rows
    ["gaps.csv", "one.csv", "-k", "3", "--format", "json"],  # every row of one left out
    ["gaps.csv", "-k", "1"],
    ["head.csv", "-k", "auto"],
    ["one.csv", "two.csv", "-k", "1", "--eval", "1e20000"],  # an x to predict at past the bound
], ids=["undetermined", "twice", "no folder", "a header only", "one all missing", "all missing", "no choice",
        "an x too wide"])
def test_the_command_line_on_a_cluster_fails_as_on_one_machine(client, tmp_path, args):
    write(str(tmp_path / "one.csv"), "x,y\n1,2\n2,3\n3,5\n")
    write(str(tmp_path / "two.csv"), "x,y\n4,4\n5,7\n")
    write(str(tmp_path / "head.csv"), "x,y\n")
    write(str(tmp_path / "gaps.csv"), "x,y\n,1\nNA,2\n")
    want = run(args, tmp_path)
    here = (tmp_path / "p.csv").read_bytes() if (tmp_path / "p.csv").exists() else None
    if here is not None:
        os.remove(str(tmp_path / "p.csv"))
    assert run(args + ["--scheduler", client.scheduler.address], tmp_path) == want
    there = (tmp_path / "p.csv").read_bytes() if (tmp_path / "p.csv").exists() else None
    assert there == here
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".")]


@needs_program
def test_the_command_line_with_workers_that_cannot_run_the_package(tmp_path):
    write(str(tmp_path / "a.csv"), "1,2\n2,3\n3,5\n")
    # a worker without the package on its path
    bare = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    with a_scheduler_of_its_own(worker_env=bare) as (address, _, _):
        status, out, err = run(["a.csv", "-k", "1", "--scheduler", address], tmp_path)
    assert (status, out) == (2, "")
    assert err.startswith("polyfit: %s: no worker there can run the package's tasks (" % address), err
