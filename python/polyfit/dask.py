"""Certified fits of files too large for one machine, on Dask.

    >>> import polyfit.dask
    >>> from distributed import Client
    >>> r = polyfit.dask.fit("data/part-*.csv", 3, x="t", y="v", client=Client("tcp://host:8786"))
    >>> print(r.text())

The files are cut into blocks at line ends (dask.bytes.read_bytes); each
block is read and summed on a worker into the exact power sums of its
rows (polyfit.Sums), the sums are merged by a tree reduction, and the fit
is solved once, here. Exact sums merge exactly, so the Result is the one
polyfit.fit(polyfit.read(F), deg) gives for F the files' rows one after
another in a single file: equal (==), with the same report to the last
digit, for any block size, any split of the rows over files and any
workers. A dask DataFrame's or 2-D Array's columns are fitted the same
way, a Sums a partition. Needs dask (and distributed for a cluster); the
package polyfit must be importable on every worker.
"""

import os

import dask
from dask.base import tokenize
from dask.bytes import read_bytes
from dask.utils import parse_bytes
from fsspec.core import get_fs_token_paths

import polyfit as _polyfit
from . import _core

__all__ = ["fit", "ReadError", "ChangedError"]

# Added by the reader to a line with one field too many that is a file's
# first row: a later block's first row reads as one, and is one only where
# no row of the file came before it.
_ROW_NAMES = " (row names under no name of their own? give the header a name for them)"


# The most blocks a run cuts its files into: a task each, and a few
# passes over them for some asks; more make hours of the scheduler's work.
_MOST_BLOCKS = 100000


class ReadError(ValueError):
    """A file that cannot be read: "PATH:LINE:COLUMN: what", with path,
    line (of the file, from 1; 0 where none is meant), column (from 1; 0
    where none is meant) and what, the reader's words, as attributes."""

    def __init__(self, path, line, column, what, raw=None):
        where = path + (":%d" % line if line else "") + (":%d" % column if line and column else "")
        super().__init__("%s: %s" % (where, what))
        self.path, self.line, self.column, self.what = path, line, column, what
        # the reader's words as its bytes, a file's own among them (the
        # command line shows them as it shows them of one machine's reading)
        self._raw = raw if raw is not None else what.encode("utf-8", "surrogateescape")


class _BoundsError(ValueError):
    """Data past the bounds on the work, found in a block."""


class ChangedError(OSError):
    """A file that changed while it was read, its path an attribute: its
    blocks may hold some of its old rows and some of its new, and a fit of
    them would be of no data set there ever was."""

    def __init__(self, path, how):
        super().__init__("%s: changed while it was read (%s): no fit of a mix of its old and new rows; "
                         "fit it again once it no longer changes" % (path, how))
        self.path = path


# What a file system tells of a file's version: a local file's size,
# modification time and inode (a file replaced by a rename, of the same size and
# time, is another inode); an object store's size, time and ETag. Not its
# time of access, which the reading itself moves.
_VERSION = ("size", "mtime", "ino", "LastModified", "last_modified", "ETag", "etag", "generation")


def _stamp(fs, path):
    try:
        info = fs.info(path)
    except FileNotFoundError:
        return None
    return tuple((k, info[k]) for k in _VERSION if k in info)


def _check_unchanged(fs, paths, stamps, names):
    """ChangedError for the first file, in the files' order, whose version
    is not the one it had when its blocks were planned."""
    for path, before, name in zip(paths, stamps, names):
        now = _stamp(fs, path)
        if now == before:
            continue
        if now is None:
            how = "it is gone"
        elif before is None:
            how = "it was made"
        else:
            was, new = dict(before), dict(now)
            how = ("%s bytes, were %s" % (new["size"], was["size"]) if new.get("size") != was.get("size")
                   else "the same size, a new " + " and ".join(k for k in new if new[k] != was.get(k)))
        raise ChangedError(name, how)


def _connect(address, timeout):
    """A Client of the scheduler at address, or OSError naming it once
    none has answered within timeout seconds."""
    from distributed import Client
    try:
        return Client(address, timeout=timeout, set_as_default=False)
    except OSError as e:
        raise OSError("%s: no Dask scheduler answered there within %g s (%s)" % (address, timeout, e)) from None


# A run of consecutive pieces of the files, as the reduction merges them:
# (the Sums of their rows or None, rows left out, [each piece's (file,
# piece, line feeds, rows read or left out, whether the file's start did
# not hold its head, error or None, its columns' places or "")]).

def _start(blocks, last, f, reading, degree):
    """A file's first blocks, read as its start: their part, and the head
    the file's later blocks are read under (None where there is none to
    read them by)."""
    text = blocks[0] if len(blocks) == 1 else b"".join(blocks)
    sums, rows, missing, lines, head, error, places = _core.sum_block(None, text, last, *reading[:3], degree,
                                                                      **dict(reading[3]))
    short = head < 0 and error is None
    return (sums, missing, [(f, 0, lines, rows + missing, short, error, places)]), (text[:head] if head > 0 else None)


def _block(head, block, f, k, reading, degree):
    if head is None:  # the file's start holds an error, or not yet its head
        return None, 0, [(f, k, 0, 0, False, None, "")]
    sums, rows, missing, lines, _, error, places = _core.sum_block(head, block, False, *reading[:3], degree,
                                                                   **dict(reading[3]))
    return sums, missing, [(f, k, lines, rows + missing, False, error, places)]


def _merge(*parts):
    sums, missing, pieces = None, 0, []
    for s, m, p in parts:
        if s is not None:
            sums = s if sums is None else sums + s
        missing += m
        pieces += p
    return sums, missing, pieces


def _task(name, function, *args, nout=None):
    # Named for the dashboard and the progress bars, and the same for the
    # same work: the blocks of a file read again keep their keys.
    key = "polyfit-%s-%s" % (name, tokenize(function.__name__, *args))
    return dask.delayed(function, nout=nout, pure=True)(*args, dask_key_name=key)


def _merged(parts, split_every):
    """One level of the tree reduction, in the parts' order."""
    return [_task("merge", _merge, *parts[i:i + split_every]) for i in range(0, len(parts), split_every)]


def _graph(blocks, starts, reading, degree, split_every):
    """The delayed part of every file, each file's first starts[f] blocks
    read together as its start."""
    parts = []
    for f, file_blocks in enumerate(blocks):
        if not file_blocks:  # an empty file
            continue
        m = starts[f]
        first, head = _task("file-start", _start, file_blocks[:m], m >= len(file_blocks), f, reading, degree, nout=2)
        parts.append(first)
        parts += [_task("block", _block, head, b, f, k, reading, degree) for k, b in enumerate(file_blocks[m:], 1)]
    if not parts:
        return None
    while len(parts) > 1:
        parts = _merged(parts, split_every)
    return parts[0]


def _raise_first(pieces, paths, max_digits=None):
    """The error the reading of the files as one would have met first: of
    the reading, in the files' order; else of the weights; else of the
    bounds on the work, a column's digits counted over all the blocks."""
    errors = [(e[0], f, k, e) for f, k, _, _, _, e, _ in pieces if e is not None]
    if not errors:
        return
    _, f, k, (when, line, column, raw) = min(errors, key=lambda e: e[:3])
    # As the library's message reaches Python from the one-machine reading.
    what = raw.split(b"\0")[0].decode("utf-8", "replace")
    if when == 2:
        # (a block past the bound on a column's digits: all of them are,
        # by more digits, as one machine counts them)
        whole = "" if max_digits is None else _core.column_bound([p[6] for p in pieces if p[6]], max_digits)
        raise _BoundsError(whole or what)
    before = [p for p in pieces if p[0] == f and p[1] < k]
    if line > 0:
        line += sum(p[2] for p in before)
    if k > 0 and what.endswith(_ROW_NAMES) and sum(p[3] for p in before) > 0:
        what = what[:-len(_ROW_NAMES)]
        raw = raw[:-len(_ROW_NAMES.encode())]
    raise ReadError(paths[f], line, column, what, raw)


def _column_values(part, columns):
    if hasattr(part, "iloc"):  # a pandas DataFrame
        return [None if c is None else part.iloc[:, c].to_numpy() for c in columns]
    return [None if c is None else part[:, c] for c in columns]  # rows of a 2-D array


def _column_part(part, k, columns, degree, choose=False):
    """A partition's columns into Sums (a choice's ChoiceSums), by the
    package's rules for values (a float its binary value, exactly): its
    part, with its length and its error as (column, message) where its
    values cannot be taken."""
    x, y, w = _column_values(part, columns)
    try:
        data = _polyfit._data(x, y, w)
        sums = _core.ChoiceSums.of(data, degree) if choose else _core.Sums.of(data, degree)
        return sums, 0, [(k, len(x), None)]
    except ValueError as e:
        # "x: ..." or "x[i]: ...": the package takes x whole, then y, then
        # w, and looks at the signs of the weights once all are taken
        what = str(e)
        rank = 3 if what.endswith("a weight must not be negative") else "xyw".find(what[:1]) % 4
        return None, 0, [(k, len(x), (rank, what))]


def _column_index(collection, c, name):
    if c is None:
        return None
    names = list(collection.columns) if hasattr(collection, "columns") else []
    if c in names:
        return names.index(c)
    count = len(names) if names else collection.shape[1]
    if str(c).isdigit() and 1 <= int(c) <= count:
        return int(c) - 1
    raise ValueError("%s=%r: no such column (a number from 1 to %d%s)" % (
        name, c, count, ", or a name: " + ", ".join(map(str, names)) if names else ""))


def _column_terms(part, columns, plan):
    return _core.choice_terms(_polyfit._data(*_column_values(part, columns)), plan)


def _fit_columns(collection, degree, columns, client, split_every, choose=False):
    """The Sums of a dask DataFrame's or 2-D Array's columns (a choice's
    ChoiceSums, and what its passes two are to be made of), and the error
    the package's fit of them whole would raise first."""
    if hasattr(collection, "to_delayed") and hasattr(collection, "columns"):
        partitions = collection.to_delayed()
    else:
        if collection.ndim != 2:
            raise ValueError("a dask array of columns is 2-D, one row a point: shape %r" % (collection.shape,))
        partitions = list(collection.rechunk({1: -1}).to_delayed().ravel())
    index = [_column_index(collection, c, n) for c, n in zip(columns, ("x", "y", "w"))]
    parts = [_task("partition", _column_part, p, k, index, degree, choose) for k, p in enumerate(partitions)]
    while len(parts) > 1:
        parts = _merged(parts, split_every)
    sums, _, pieces = client.compute(parts[0]).result() if client is not None else dask.compute(parts[0])[0]
    errors = [(e[0], k, e[1]) for k, _, e in pieces if e is not None]
    if errors:
        _, k, what = min(errors, key=lambda e: e[:2])
        # a value's index in the partition, as the whole column's
        before = sum(n for j, n, _ in pieces if j < k)
        name, bracket, rest = what.partition("[")
        if bracket and rest.split("]", 1)[0].isdigit():
            i, tail = rest.split("]", 1)
            what = "%s[%d]%s" % (name, int(i) + before, tail)
        raise ValueError(what)
    if choose:
        def terms_of(plan):
            tasks = [_task("choice", _column_terms, p, index, plan) for p in partitions]
            return _reduced(client, tasks, "merged_choice_terms", split_every, "merge-terms")
        return sums, terms_of
    return sums


def fit(paths_or_glob, deg, x="1", y="2", w=None, client=None, blocksize="64MiB", split_every=8,
        storage_options=None, timeout=10, sep=None, header=None, decimal_comma=False, na=(), missing="omit",
        points=None, digits=0, **options):
    """The exact fit of the rows of all the files -> polyfit.Result.

    paths_or_glob  a path, a glob ("data/*.csv", sorted) or a list of
                   them, local or any URL dask.bytes.read_bytes reads
                   (s3://..., with storage_options); the files' rows are
                   one data set, in that order. Or a dask DataFrame, or a
                   2-D dask Array of a row a point: its columns, each value
                   as polyfit.fit takes it (a float its binary value), the
                   fit that of polyfit.fit(x, y, deg, w=w) of them whole
    deg            the degree, 0 or more; or "auto" or "auto:MAX", the
                   degree chosen as polyfit.fit chooses it, by passes two
                   over the same blocks, or a collection's partitions
                   (their leave-one-out terms, merged exactly): one, or a
                   few where a score sits near a rounding boundary
    x, y, w        the columns, as polyfit.read takes them: a number from
                   1 or a name from the file's header line (or of the
                   DataFrame); w None for weights of 1
    client         a distributed.Client to run on, or a scheduler's address
                   ("tcp://host:8786") for a Client of this fit alone,
                   closed at its end; None for Dask's default (a Client
                   made before, else its local threads)
    timeout        seconds to wait for the scheduler at an address to
                   answer
    blocksize      of the blocks the files are cut into ("64MiB", bytes);
                   None for a block a file
    split_every    how many parts each merge of the tree reduction takes
    sep, header, decimal_comma, na, missing
                   the command line's --sep (",", ";", "tab", "space";
                   None decided from each file's first line), --header
                   (True) or --no-header (False; None guessed from each
                   file's first line), --decimal-comma, --na (more texts
                   for a missing value) and --missing ("omit" or "error")
    points         a file open for writing bytes, or None: each row's
                   diagnostics (fitted value, residual, leverage,
                   studentized residuals, Cook's distance) written to it
                   by a second pass over the blocks, as the command line's
                   --points CSV of the same files (a first column "file"
                   where there are several), each row's figures those of
                   the whole fit
    digits         the points' figures to that many significant digits,
                   as --digits gives them (0: the shortest); and a
                   choice's scores decided to it (17 at least): past it,
                   text(digits=D) marks them undecided, never guessed
    **options      predict= and level=, as polyfit.fit takes them

    Each file is read by the command line's rules, decided from its own
    first lines (its separator, quoting, header or none, count of fields);
    a row with a missing value is left out and counted in the report.

    The Result is the one polyfit.fit(polyfit.read(F), deg, ...) gives for
    the files' rows in one file F (one header line, or none): equal (==),
    with the same reports (text(), to_dict()), for any blocksize and split
    of the rows over files. Being made from Sums, it has no per-point
    diagnostics (fitted, residuals, leverage, ...): points= writes them.
    A choice's Result has the same reports; it is kept as its blocks'
    sums and passes, not as points, so that it equals (==) the same choice
    made on Dask again, not one made of points.

    Raises ReadError (a ValueError) "PATH:LINE:COLUMN: what" for the first
    line, in the files' order, that cannot be read, with the line's number
    in its file; then ValueError for a negative weight (a ReadError too)
    or for data past the bounds on the work (of a block, and of all of
    them put together);
    for columns, the ValueError polyfit.fit of them whole raises;
    UndeterminedError as polyfit.fit does. Raises ChangedError (an
    OSError) for the first file, in the files' order, whose size, modification
    time or identity is not what it was when its blocks were planned,
    or, with points, once the second pass has read them again, in place
    of any fit or error of its rows; OSError naming the address
    for a scheduler that has not answered within timeout seconds.

    A worker lost in the run changes nothing: Dask runs its blocks again
    elsewhere (a block's Sums depend on its bytes alone), and the Result
    is the same to the byte. Nothing is printed; Dask's own progress (its
    dashboard, dask.diagnostics.ProgressBar) shows the blocks as they
    are summed."""
    predict = options.pop("predict", None)
    level = options.pop("level", 0.95)
    if options:
        raise TypeError("fit() got unexpected options: %s" % ", ".join(sorted(options)))
    choose, degree, at, level_text = _polyfit._options(deg, predict, level)
    _check_plan(split_every, timeout)
    rules = _rules(sep, header, decimal_comma, na, missing)
    if not isinstance(client, str):
        return _fit(paths_or_glob, degree, (x, y, w), client, blocksize, split_every, storage_options,
                    at, level_text, rules, points, digits, choose)
    client = _connect(client, timeout)
    try:
        return _fit(paths_or_glob, degree, (x, y, w), client, blocksize, split_every, storage_options,
                    at, level_text, rules, points, digits, choose)
    finally:
        client.close()


def _check_plan(split_every, timeout):
    if isinstance(split_every, bool) or not isinstance(split_every, int) or split_every < 2:
        raise ValueError("split_every must be a whole number, 2 or more: %r" % (split_every,))
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout > 0:
        raise ValueError("timeout must be a number of seconds, more than 0: %r" % (timeout,))


_SEPARATORS = {None: "", ",": ",", ";": ";", "tab": "\t", "\t": "\t", "space": " ", " ": " "}


def _rules(sep, header, decimal_comma, na, missing, max_digits=10000, max_degree=100):
    """The reading's options as sum_block takes them, checked as the
    command line checks its own: a tuple of (name, value), the same for
    the same rules (a task's key is made from it)."""
    if sep not in _SEPARATORS:
        raise ValueError("sep must be , ; tab or space, not %r" % (sep,))
    if header not in (None, True, False):
        raise ValueError("header must be True, False or None (guessed), not %r" % (header,))
    if decimal_comma and _SEPARATORS[sep] == ",":
        raise ValueError("decimal_comma makes the comma the decimal mark: it cannot be the separator too")
    na = [na] if isinstance(na, str) else list(na)
    for t in na:
        if not isinstance(t, str) or not t or t[0] in " \t" or t[-1] in " \t":
            raise ValueError("na: %r is no text a field can be (empty, or blanks at an end)" % (t,))
    if missing not in ("omit", "error"):
        raise ValueError("missing must be omit or error, not %r" % (missing,))
    return (("sep", _SEPARATORS[sep]), ("header", {None: 0, True: 1, False: -1}[header]),
            ("decimal_comma", bool(decimal_comma)), ("na", tuple(na)), ("missing_is_error", missing == "error"),
            ("max_digits", int(max_digits)), ("max_degree", int(max_degree)))


def _fit(paths_or_glob, degree, names, client, blocksize, split_every, storage_options, at, level_text, rules,
         points=None, digits=0, choose=False):
    if hasattr(paths_or_glob, "to_delayed") and choose:
        # the choice as of the columns whole: from the partitions' choice
        # sums, and their leave-one-out terms, passes two over them
        sums, terms_of = _fit_columns(paths_or_glob, degree, names, client, split_every, choose=True)
        if sums is None:
            sums = _core.ChoiceSums.of(_core.Data.from_doubles([], []), degree)
        choice = _core.BlockChoice(sums, degree, list(at), level_text, max(17, digits), 1 << 14)
        while True:
            plan = choice.next()
            if plan is None:
                return _polyfit.Result(choice.result(0))
            choice.add(terms_of(plan))
    if hasattr(paths_or_glob, "to_delayed"):
        sums = _fit_columns(paths_or_glob, degree, names, client, split_every)
        if sums is None:
            sums = _core.Sums.of(_core.Data.from_doubles([], []), degree)
        return _polyfit.Result(_core.fit_sums(sums, degree, False, at, level_text))
    run = _run(paths_or_glob, degree, names, client, blocksize, split_every, storage_options, rules, points=points,
               digits=digits, choose=choose, at=at, level_text=level_text)
    return _polyfit.Result(run.result)


class _Run:
    """What a run over the files made: the merged sums (None where no row
    was read), the count of rows left out, the Result (None where the
    caller fits), the passes two of a choice as (plan, terms), and, with
    points, the largest Cook's distance, (file, line, text) or None, and
    the (file, line) of each point of leverage 1."""
    sums = result = largest = None
    missing = rows = 0
    points_written = False
    passes = ()
    plot = None
    leverage_one = ()


def _run(paths_or_glob, degree, names, client, blocksize, split_every, storage_options, rules, shown=None,
         points=None, digits=0, choose=False, at=(), level_text="0.95", fit=True, max_bits=1 << 14, plot=None):
    """The files' rows read and summed, the first error the reading of them
    as one meets raised; with choose, the degree chosen by passes two; with
    fit, the fit made here; with points (a binary file), each row's
    diagnostics written to it by a further pass; with plot ({"terminal",
    "columns", "rows"}), the looks a picture takes at the points, by passes
    of their own (run.plot, their bytes by name). shown: each file's name
    in an error, where it is not the one the file system gives (the
    command line's own words for them)."""
    x, y, w = names
    rules = rules + ((("for_choice", True),) if choose else ())
    reading = (str(x), str(y), "" if w is None else str(w), rules)
    # Each file's version before its size is taken to cut it into blocks,
    # and again once every block is read: the same, or no fit.
    fs, _, listed = get_fs_token_paths(paths_or_glob, mode="rb", storage_options=storage_options or {})
    listed = {p: _stamp(fs, p) for p in listed}
    # A task a block: blocks so small that they are past counting would
    # make a graph larger than the data, and a run that never ends.
    if blocksize is not None:
        size = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
        count = sum(-(-dict(st or ()).get("size", 0) // max(size, 1)) for st in listed.values())
        if count > _MOST_BLOCKS:
            raise ValueError("blocksize=%r cuts the files into %d blocks, more than %d: give a larger one" % (
                blocksize, count, _MOST_BLOCKS))
    _, blocks, paths = read_bytes(paths_or_glob, delimiter=b"\n", blocksize=blocksize, sample=False,
                                  include_path=True, **(storage_options or {}))
    stamps = [listed[p] if p in listed else _stamp(fs, p) for p in paths]
    names = shown if shown is not None and len(shown) == len(paths) else paths
    run = _Run()

    def checked(work):
        # a file gone, cut short or changed while it was read, or between
        # the passes, is told in place of what its rows gave
        try:
            value = work()
        except Exception:
            _check_unchanged(fs, paths, stamps, names)
            raise
        _check_unchanged(fs, paths, stamps, names)
        return value

    run.sums, run.missing, pieces, starts = checked(lambda: _read(blocks, reading, degree, client, split_every))
    _raise_first(pieces, names, dict(reading[3]).get("max_digits"))
    run.rows = sum(p[3] for p in pieces) - run.missing
    if choose:
        sums = run.sums if run.sums is not None else _core.ChoiceSums.of(_core.Data.from_doubles([], []), degree)
        choice = _core.BlockChoice(sums, degree, list(at), level_text, max(17, digits), max_bits)
        passes = []
        while True:
            plan = choice.next()
            if plan is None:
                break
            terms = checked(lambda: _choice_pass(blocks, starts, pieces, reading, degree, plan, client, split_every))
            choice.add(terms)
            passes.append((plan, terms))
        run.passes = passes
        if fit:
            run.result = choice.result(run.missing)
    elif fit:
        sums = run.sums if run.sums is not None else _core.Sums.of(_core.Data.from_doubles([], []), degree)
        run.result = _core.fit_sums(sums, degree, False, list(at), level_text, run.missing)
    if (points is None and plot is None) or run.sums is None or run.rows == 0:
        return run
    if not fit:
        # The points' fit, made here for the pass; a fit the data cannot
        # make is the caller's to tell, from the sums, as of the rows read
        # on one machine: no pass.
        try:
            run.result = (choice.result(run.missing) if choose else
                          _core.fit_sums(run.sums, degree, False, list(at), level_text, run.missing))
        except ValueError:
            return run
    if plot is not None:
        run.plot = checked(lambda: _plot(blocks, starts, pieces, reading, degree, run.result, plot, run.rows, client,
                                         split_every))
    if points is None:
        return run
    # Each block's points against the fit made here, sent once to each worker.
    several = len(names) > 1
    prefixes = [_core.csv_field(os.fsencode(n)) + b"," if several else b"" for n in names]
    points.write(_core.points_head(several).encode())
    run.largest, run.leverage_one = checked(lambda: _points(blocks, starts, pieces, reading, degree, run.result,
                                                            digits, prefixes, client, points))
    run.points_written = True
    return run


def _read(blocks, reading, degree, client, split_every):
    """The files' blocks summed and merged: (Sums or None, rows left out,
    pieces)."""
    # A file's first block holds its head but for a very long header or
    # many comments first: then the file's start is read again from more
    # of its blocks.
    starts = [1] * len(blocks)
    while True:
        graph = _graph(blocks, starts, reading, degree, split_every)
        if graph is None:
            sums, missing, pieces = None, 0, []
        elif client is not None:
            future = client.compute(graph)
            try:
                sums, missing, pieces = future.result()
            except BaseException:
                future.cancel()  # Ctrl-C here stops the blocks' work there
                raise
        else:
            sums, missing, pieces = dask.compute(graph)[0]
        short = {p[0] for p in pieces if p[4]}
        if not short:
            break
        for f in short:
            starts[f] = min(2 * starts[f], len(blocks[f]))
    return sums, missing, pieces, starts


def _same(value):
    return value


def _text_rules(reading):
    """The reading's rules that the second pass's blocks take: how the text
    is read, not what is made of it."""
    return {k: v for k, v in reading[3] if k in ("sep", "header", "decimal_comma", "na", "missing_is_error")}


def _terms_look(head, block, lines_before, reading, plan):
    return _core.choice_block(head, block, lines_before, *reading[:3], plan, **_text_rules(reading))


def _later_blocks(blocks, starts, pieces):
    """Each file's start and later blocks as the first pass read them: (f,
    the start's blocks, [(block, the file's line feeds before it)])."""
    for f, file_blocks in enumerate(blocks):
        if not file_blocks:
            continue
        m = starts[f]
        lines = {k: n for g, k, n, _, _, _, _ in pieces if g == f}
        yield f, file_blocks[:m], [(b, sum(n for j, n in lines.items() if j < k))
                                   for k, b in enumerate(file_blocks[m:], 1)]


def _choice_pass(blocks, starts, pieces, reading, degree, plan, client, split_every):
    """A pass two of a choice of degree: every block's leave-one-out terms
    under the plan, merged."""
    parts = [t for _, t in _block_tasks("choice", _terms_look, blocks, starts, pieces, reading, degree,
                                        lambda k, f: (plan,))]
    if not parts:
        return _core.choice_terms(_core.Data.from_doubles([], []), plan)
    return _reduced(client, parts, "merged_choice_terms", split_every, "merge-terms")


def _points_look(head, block, lines_before, reading, fit, digits, prefix, f):
    return _core.points_block(fit, head, block, lines_before, *reading[:3], digits=digits, prefix=prefix,
                              **_text_rules(reading))


def _points(blocks, starts, pieces, reading, degree, fit, digits, prefixes, client, out):
    """The second pass: each block's rows read again and their diagnostics
    against the whole fit written to out, in the files' order, as the
    command line writes them of the rows it reads; the largest Cook's
    distance as (file, line, text) or None, and the (file, line) of each
    point of leverage 1."""
    fit = _task("fit", _same, fit)  # sent once to each worker, not with every block
    # (f among the keys: a file given twice writes its lines twice)
    tasks = _block_tasks("points", _points_look, blocks, starts, pieces, reading, degree,
                         lambda k, f: (fit, digits, prefixes[f], f))
    if client is not None:
        results = client.compute([t for _, t in tasks])
    else:
        results = dask.compute(*[t for _, t in tasks])
    largest, best, lever_one = None, -1.0, []
    try:
        for (f, _), r in zip(tasks, results):
            if client is not None:
                future, r = r, r.result()
                future.release()  # each block's text kept no longer than it is written
            csv, value, text, line, lever = r
            out.write(csv)
            if value > best:
                largest, best = (f, line, text), value
            lever_one += [(f, n) for n in lever]
    except BaseException:
        if client is not None:
            client.cancel(results)
        raise
    return largest, lever_one


# Up to this many points a picture draws each (plot/plot.h): they come
# here whole, in the first look.
_PLOT_DOTS_AT_MOST = 5000


def _compute(client, tasks):
    """The tasks' values, in order."""
    if client is None:
        return list(dask.compute(*tasks))
    futures = client.compute(tasks)
    try:
        return [f.result() for f in futures]
    except BaseException:
        client.cancel(futures)
        raise


def _fold(merge, *values):
    """values merged in their order by the core's merge (its name)."""
    out = values[0]
    for v in values[1:]:
        out = getattr(_core, merge)(out, v)
    return out


def _reduced(client, parts, merge, split_every, name):
    """The parts merged in their order by a tree of the core's merge (its
    name: the core's functions are found on the workers, not sent)."""
    while len(parts) > 1:
        parts = [_task(name, _fold, merge, *parts[i:i + split_every]) for i in range(0, len(parts), split_every)]
    return _compute(client, [parts[0]])[0]


def _block_tasks(name, look, blocks, starts, pieces, reading, degree, args_of):
    """A task of look's at every block, in the files' order, each with its
    file: look(head, block, lines_before, reading, *args_of(k, f)) of the
    k-th block, a file's start read whole (no head, no line before it)."""
    out, k = [], 0
    for f, start, later in _later_blocks(blocks, starts, pieces):
        _, head = _task("file-start", _start, start, not later, f, reading, degree, nout=2)
        out.append((f, _task(name, _look_start, look, start, reading, *args_of(k, f))))
        k += 1
        for b, before in later:
            out.append((f, _task(name, _look_later, look, head, b, before, reading, *args_of(k, f))))
            k += 1
    return out


def _look_start(look, blocks, reading, *args):
    text = blocks[0] if len(blocks) == 1 else b"".join(blocks)
    return look(None, text, 0, reading, *args)


def _look_later(look, head, block, lines_before, reading, *args):
    return look(head, block, lines_before, reading, *args)


def _head_names(head, reading):
    return [] if head is None else _core.head_names(head, *reading[:3], **_text_rules(reading))


def _span_look(head, block, lines_before, reading, keep):
    return _core.plot_span_block(head, block, lines_before, *reading[:3], keep, **_text_rules(reading))


def _spread_look(head, block, lines_before, reading, fit, plan, first_row):
    return _core.plot_spread_block(fit, plan, head, block, lines_before, first_row, *reading[:3],
                                   **_text_rules(reading))


def _shades_look(head, block, lines_before, reading, fit, plan, first_row):
    return _core.plot_shades_block(fit, plan, head, block, lines_before, first_row, *reading[:3],
                                   **_text_rules(reading))


def _plot(blocks, starts, pieces, reading, degree, fit, ask, rows, client, split_every):
    """The looks a picture takes at the points (plot/picture.h), each a
    pass over the blocks: the x they span, and past _PLOT_DOTS_AT_MOST of
    them, the y and the largest residuals, then their counts in the
    panels' pixels or cells; with the plans the passes were made by, all as
    bytes by name."""
    fit_task = _task("fit", _same, fit)  # sent once to each worker
    ordered = list(_later_blocks(blocks, starts, pieces))

    def tasks(name, look, args_of):
        return [t for _, t in _block_tasks(name, look, blocks, starts, pieces, reading, degree,
                                           lambda k, f: args_of(k))]

    spans = _compute(client, tasks("plot-span", _span_look, lambda k: (rows <= _PLOT_DOTS_AT_MOST,)))
    span = _core.plot_spans_merged(spans)
    # the axes named by the first header of the files, as the rows read as
    # one data set are
    names = []
    for f, start, later in ordered:
        _, head = _task("file-start", _start, start, not later, f, reading, degree, nout=2)
        names = _compute(client, [_task("head-names", _head_names, head, reading)])[0]
        if names:
            break
    looks = {"span": span, "header": b"".join(b"%d:%s" % (len(n), n) for n in names)}
    if rows <= _PLOT_DOTS_AT_MOST:
        return looks
    # each block's first row in the whole data set
    first = [0]
    for s in spans:
        first.append(first[-1] + _core.plot_span_points(s))
    residual_plan = _core.plot_residual_plan(fit, span)
    plan_task = _task("plot-plan", _same, residual_plan)
    spread = _reduced(client, tasks("plot-spread", _spread_look, lambda k: (fit_task, plan_task, first[k])),
                      "plot_spread_merged", split_every, "plot-spread-merge")
    shade_plan = _core.plot_shade_plan(fit, span, residual_plan, spread, ask["terminal"], ask["columns"], ask["rows"])
    plan_task = _task("plot-plan", _same, shade_plan)
    shades = _reduced(client, tasks("plot-shades", _shades_look, lambda k: (fit_task, plan_task, first[k])),
                      "plot_shades_merged", split_every, "plot-shades-merge")
    looks.update(residual_plan=residual_plan, spread=spread, shade_plan=shade_plan, shades=shades)
    return looks
