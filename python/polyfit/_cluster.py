"""The command line's fits on Dask: polyfit --scheduler ADDRESS or
--workers N runs this with Debian's interpreter, a request as one JSON
object on standard input, and fits what it writes back, one JSON object on
standard output: {"sums": the Sums' bytes as text, "rows_missing": n} or
{"sums": null, "rows_missing": n} where no row was read (with "rows",
the rows read, those of weight 0 too; of a choice, the sums are its
ChoiceSums and "passes" the plans and terms of its passes two, which the
command line's own BlockChoice asks for again), else
{"error": {"kind": ..., "message": ...}}. Nothing else reaches standard
output; what Dask logs goes to standard error, which the command line
shows only where no answer came.

The request: paths (the files, in order), x, y, w ("" for none), degree,
the reading's rules (sep, header, decimal_comma, na, missing,
max_digits, max_degree), blocksize (bytes), and scheduler (an address)
with timeout (seconds), or workers (a count of local processes); with
points true, each row's diagnostics are written to descriptor 3 (digits
as --digits), and the answer tells the largest Cook's distance,
"largest_cooks": [file, line, text] or null, and the points of leverage
1, "leverage_one": [[file, line], ...], files by their index. With plot
({"terminal", "columns", "rows"}), the answer's "plot" holds the looks
the picture took at the points, each as its bytes in hex.
"""

import json
import logging
import os
import sys


def _answer(reply):
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()


def _error(kind, message):
    # as bytes, in hex: a message may hold a file's name or its bytes that
    # are no UTF-8, which JSON cannot
    raw = message if isinstance(message, bytes) else message.encode("utf-8", "surrogateescape")
    _answer({"error": {"kind": kind, "message_hex": raw.hex()}})


def _imports_polyfit():
    import polyfit._core  # noqa: F401


def main():
    request = json.load(sys.stdin)
    try:
        from distributed import Client, LocalCluster
        from distributed.comm import CommClosedError
        from concurrent.futures import CancelledError
        from . import dask as pdask
    except ImportError as e:
        _error("python", "%s (%s)" % (e, sys.executable))
        return
    # each path's bytes, as the command line was given them
    paths = [os.fsdecode(bytes.fromhex(p)) for p in request["paths_hex"]]
    choose = request.get("choose", False)
    # A choice's bound on its degree is on all the points (the command
    # line checks it), not on a block's few.
    max_degree = max(request["max_degree"], request["degree"]) if choose else request["max_degree"]
    rules = pdask._rules(request["sep"] or None, {1: True, -1: False}.get(request["header"]),
                         request["decimal_comma"], request["na"], request["missing"], request["max_digits"],
                         max_degree)
    if request.get("scheduler"):
        try:
            client = Client(request["scheduler"], timeout=request["timeout"], set_as_default=False)
        except OSError:
            _error("scheduler", "%s: no Dask scheduler answered there within %g s" % (
                request["scheduler"], request["timeout"]))
            return
        except ValueError as e:
            _error("scheduler", "%s: not a Dask scheduler's address (%s)" % (request["scheduler"], e))
            return
        cluster = None
    else:
        # Loopback only, and no dashboard: the run's own cluster serves no
        # one else.
        cluster = LocalCluster(n_workers=request["workers"], threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster, set_as_default=False)
    # Each row's diagnostics go to the file the command line opened as
    # descriptor 3, to be put in place once the run has gone well.
    points = os.fdopen(3, "wb", buffering=1 << 20) if request.get("points") else None
    # Workers that cannot take the package's tasks would leave the run
    # waiting for ever: each must import it, and one must be there.
    try:
        client.wait_for_workers(1, timeout=request.get("timeout", 10) if request.get("scheduler") else 60)
        client.run(_imports_polyfit)
    except Exception as e:
        client.close()
        if cluster is not None:
            cluster.close()
        where = request.get("scheduler") or "the run's own cluster"
        _error("scheduler", "%s: no worker there can run the package's tasks (%s: %s)" % (
            where, type(e).__name__, str(e).splitlines()[0] if str(e) else ""))
        return
    try:
        run = pdask._run(paths, request["degree"], (request["x"], request["y"], request["w"] or None), client,
                         request["blocksize"], 8, None, rules, shown=paths, points=points,
                         digits=request.get("digits", 0), choose=choose, fit=False,
                         max_bits=request.get("max_bits", 1 << 14), plot=request.get("plot"),
                         at=request.get("predict_at", ()), level_text=request.get("level", "0.95"))
        if points is not None:
            points.close()
    except pdask.ReadError as e:
        where = os.fsencode(e.path) + (b":%d" % e.line if e.line else b"") + (
            b":%d" % e.column if e.line and e.column else b"")
        _error("read", where + b": " + e._raw)
        return
    except pdask.ChangedError as e:
        _error("changed", str(e))
        return
    except pdask._BoundsError as e:  # past the bounds on the work, in a block
        _error("bounds", str(e))
        return
    except (OSError, CommClosedError, CancelledError):
        # the scheduler gone in the run (its machine, its process); how
        # Dask tells it depends on the moment
        where = request.get("scheduler") or "the run's own cluster"
        _error("scheduler", "%s: the Dask scheduler was lost in the run, and no fit made" % where)
        return
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    reply = {"sums": None if run.sums is None else run.sums.to_bytes().decode("ascii"), "rows_missing": run.missing,
             "rows": run.rows}
    if choose:
        reply["passes"] = [[plan.decode("ascii"), terms.decode("ascii")] for plan, terms in run.passes]
    if run.plot is not None:
        reply["plot"] = {name: look.hex() for name, look in run.plot.items()}
    if points is not None and run.points_written:
        reply["points_written"] = True
        reply["largest_cooks"] = None if run.largest is None else list(run.largest)
        reply["leverage_one"] = [list(p) for p in run.leverage_one]
    _answer(reply)


if __name__ == "__main__":
    main()
