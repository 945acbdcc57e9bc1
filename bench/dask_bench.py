#!/usr/bin/env python3
"""polyfit.dask.fit of many files on Dask clusters of 1, 2, 4 and 8 worker
processes of this machine, each pinned to cores of its own, beside the
package alone in one process on as many cores as a worker, and beside
dask.array.linalg.lstsq of the same data in float64 on the same clusters.

  PYTHONPATH=build-bench/python /usr/bin/python3 bench/dask_bench.py
      [--points N] [--files F] [--workers 1,2,4,8] [--cores-per-worker C]
      [--dir DIR] [--quick] [--skip-lstsq] [--degree K] [--blocksize B]
      [--rounds R] [--lstsq-blocksize B] [--lstsq-memory FRACTION]

The data: N points (10^8; 10^6 with --quick) in F files (10) of N / F
lines "x y" each, x and y uniform decimals in (-1, 1) with six places
(about six significant digits), from a fixed seed. They are written once
under --dir and used again by later runs when all the files are there,
whole, as they were written.

Each cluster is real processes: a `dask scheduler` on 127.0.0.1 and a free
port, and W `dask worker` processes, worker i under `taskset -c` on cores
i*C .. i*C + C - 1 with C threads. polyfit's reading of a block uses every
core its process may run on, so without the pinning a worker would be
several workers' worth. The scheduler, this process and its client run on
the cores no worker has, where there are any. Every process started here
is stopped at the end, on an error and on Ctrl-C.

lstsq is given the Vandermonde matrix of the files' points, made block by
block from dask.dataframe.read_csv's columns (blocks of --lstsq-blocksize),
and only its coefficients are computed (its residuals would read the data
twice). Its float64 QR keeps a matrix the size of the Vandermonde one, and
the data under it, until its second stage, about 115 bytes a point at
degree 10, and a block being factored takes some 14 times its text's
size; where that, with the workers' own memory, would pass --lstsq-memory
of the memory available at the start on the largest cluster, it is given
the first files only, as many as fit, and the table says on how many
points it ran. Its coefficients are compared with polyfit's exact ones for
the same points.

Where the polyfit runs' time goes: the workers' seconds in polyfit's
summing of blocks, in read_bytes's reading of them, and in fetching a
task's inputs from another worker (these overlap: a worker fetches while
it computes), each as a share of the workers' threads' time, from Dask's task
stream; and the bytes the workers sent one another.
"""
import argparse
import base64
import collections
import importlib
import json
import math
import os
import pickle
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from fractions import Fraction

import numpy as np

SEED = 20261226

# Set by Ctrl-C and SIGTERM, which also raise KeyboardInterrupt: one that
# a library catches and drops (seen once as a cluster started) still leaves
# this set, and the next step stops.
STOPPED = threading.Event()


def on_signal(signum, frame):
    STOPPED.set()
    raise KeyboardInterrupt


def go_on():
    if STOPPED.is_set():
        raise KeyboardInterrupt
LINE_BYTES = 20  # "-0.123456 -0.654321\n" at the longest


def count(n):
    """10^8, 2x10^7, or the number itself."""
    e = int(math.log10(n)) if n > 0 else 0
    if n and n % 10 ** e == 0:
        return ("%dx" % (n // 10 ** e) if n // 10 ** e > 1 else "") + "10^%d" % e
    return format(n, ",")


def mem_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    raise SystemExit("no MemAvailable in /proc/meminfo")


def load():
    return "%.1f %.1f %.1f" % os.getloadavg()


# The data: written in pieces of a million lines, each piece's text made
# by numpy at once (a Python loop over 10^8 points would take longer than
# the whole bench).

def lines(rng, n):
    """n lines "x y", each value a sign where it is negative, "0." and six
    digits."""
    v = rng.integers(-999999, 1000000, size=(n, 2))
    text = np.zeros((n, LINE_BYTES), dtype=np.uint8)  # 0 marks no byte
    for c, start in ((0, 0), (1, 10)):
        a = np.abs(v[:, c])
        text[:, start] = np.where(v[:, c] < 0, ord("-"), 0)
        text[:, start + 1] = ord("0")
        text[:, start + 2] = ord(".")
        for j in range(6):
            text[:, start + 3 + j] = ord("0") + (a // 10 ** (5 - j)) % 10
    text[:, 9] = ord(" ")
    text[:, 19] = ord("\n")
    flat = text.ravel()
    return flat[flat != 0].tobytes()


def data_files(directory, points, files):
    """The files' paths, written here unless a complete set is there."""
    each = points // files
    where = os.path.join(directory, "%d-points-%d-files" % (points, files))
    paths = [os.path.join(where, "part-%03d.txt" % i) for i in range(files)]
    done = os.path.join(where, "done.json")
    want = {"points": points, "files": files, "seed": SEED, "version": 1}
    try:
        with open(done) as f:
            had = json.load(f)
        if {k: had.get(k) for k in want} == want and \
                all(os.path.getsize(p) == s for p, s in zip(paths, had["sizes"])):
            return paths, False
    except (OSError, ValueError, KeyError, TypeError):
        pass
    os.makedirs(where, exist_ok=True)
    if os.path.exists(done):
        os.remove(done)
    started = time.perf_counter()
    sizes = []
    for i, path in enumerate(paths):
        rng = np.random.default_rng([SEED, points, i])
        with open(path + ".part", "wb") as f:
            for start in range(0, each, 10 ** 6):
                f.write(lines(rng, min(10 ** 6, each - start)))
        os.replace(path + ".part", path)
        sizes.append(os.path.getsize(path))
        print("  wrote %s (%d of %d, %.0f s)" % (path, i + 1, files, time.perf_counter() - started), flush=True)
    with open(done, "w") as f:
        json.dump(dict(want, sizes=sizes), f)
    return paths, True


def warm(paths):
    """The files read once into the page cache, so that no run is the one
    that reads them from the disk."""
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 24):
                pass


# A polyfit-alone run: the package reads and sums each file, the sums are
# merged and fitted, in a process of its own under taskset, as a worker is.
ALONE = r"""
import base64, pickle, sys, time
import polyfit
deg, paths = int(sys.argv[1]), sys.argv[2:]
start = time.perf_counter()
total = None
for p in paths:
    s = polyfit.sums(polyfit.read(p), deg)
    total = s if total is None else total + s
r = polyfit.fit(total, deg)
took = time.perf_counter() - start
sys.stdout.write("%r\n%s\n" % (took, base64.b64encode(pickle.dumps(r)).decode()))
"""


def alone(paths, deg, cpus, env):
    out = subprocess.run(["taskset", "-c", cpus, sys.executable, "-c", ALONE, str(deg)] + paths,
                         capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise SystemExit("the package alone failed: %s" % out.stderr[-2000:])
    took, r = out.stdout.split("\n")[:2]
    return float(took), pickle.loads(base64.b64decode(r))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_list(cpus):
    return ",".join(map(str, cpus))


class Cluster:
    """A scheduler and W pinned workers, real processes on the loopback
    interface, each in a session of its own so that a Ctrl-C reaches this
    process alone, which then stops them in order."""

    def __init__(self, workers, cores, spare, env, memory_limit, log_dir, cpus):
        self.workers, self.cores, self.spare, self.env = workers, cores, spare, env
        self.memory_limit, self.log_dir, self.cpus = memory_limit, log_dir, cpus
        self.procs, self.client = [], None

    def _start(self, argv, name):
        log = open(os.path.join(self.log_dir, name + ".log"), "wb")
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             env=self.env, start_new_session=True)
        log.close()
        self.procs.append(p)
        return p

    def __enter__(self):
        from distributed import Client
        try:
            port = free_port()
            address = "tcp://127.0.0.1:%d" % port
            pin = ["taskset", "-c", cpu_list(self.spare)] if self.spare else []
            # an idle scheduler closes itself: none is left behind should this
            # process be killed without its cleaning up
            self._start(pin + ["dask", "scheduler", "--host", "127.0.0.1", "--port", str(port),
                               "--no-dashboard", "--idle-timeout", "600"], "scheduler")
            for i in range(self.workers):
                self._start(["taskset", "-c", self.cpus[i], "dask", "worker", address, "--host", "127.0.0.1",
                             "--nworkers", "1", "--nthreads", str(self.cores), "--name", "w%d" % i,
                             "--memory-limit", str(self.memory_limit), "--no-dashboard",
                             "--death-timeout", "60", "--local-directory", self.log_dir], "worker-%d" % i)
            deadline = time.monotonic() + 60
            while self.client is None:
                try:
                    self.client = Client(address, timeout=5, set_as_default=False)
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                for p in self.procs:
                    if p.poll() is not None:
                        raise SystemExit("a Dask process ended at its start: see %s" % self.log_dir)
            self.client.wait_for_workers(self.workers, timeout=120)
            # the workers' imports, before any timing
            for module in ("polyfit.dask", "pandas", "dask.dataframe", "dask.array"):
                self.client.run(importlib.import_module, module)
            go_on()
            return self
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()

    def pids(self):
        return [p.pid for p in self.procs if p.poll() is None]

    def stop(self):
        if self.client is not None:
            try:
                self.client.close(timeout=10)
            except Exception:
                pass
            self.client = None
        # workers first, then the scheduler; each session holds a nanny
        # and its worker process, and nothing else
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        self.procs = []


class PeakMemory:
    """The most resident memory the given processes and their children held
    at once, sampled every tenth of a second."""

    def __init__(self, pids):
        import psutil
        self.psutil, self.roots = psutil, [psutil.Process(p) for p in pids]
        self.peak, self._stop = 0, threading.Event()

    def _sample(self):
        total = 0
        for root in self.roots:
            try:
                for p in [root] + root.children(recursive=True):
                    total += p.memory_info().rss
            except self.psutil.Error:
                pass
        self.peak = max(self.peak, total)

    def _run(self):
        while not self._stop.wait(0.1):
            self._sample()

    def __enter__(self):
        self._sample()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._sample()


def lstsq_coef(paths, deg, client, blocksize):
    """dask.array.linalg.lstsq's coefficients, the constant first, of the
    files' points as float64."""
    import dask.array as da
    import dask.dataframe as dd
    frame = dd.read_csv(paths, sep=" ", header=None, names=["x", "y"], dtype="float64", blocksize=blocksize)
    xy = frame.to_dask_array()  # the partitions' lengths unknown: no pass to count them
    vander = xy.map_blocks(lambda b: np.vander(b[:, 0], deg + 1, increasing=True),
                           chunks=(xy.chunks[0], (deg + 1,)), dtype=np.float64)
    coef = da.linalg.lstsq(vander, xy[:, 1])[0]
    return client.compute(coef).result()


def block_option(text):
    return None if text.lower() in ("none", "file") else text


def time_shares(stream, threads, since, until):
    """The workers' seconds summing, reading and fetching from since to
    until (this machine's clock), each over all their threads x that
    time."""
    seconds = collections.Counter()
    for task in stream:
        key = task["key"] if isinstance(task["key"], str) else str(task["key"])
        for s in task["startstops"]:
            # the stream can hold a run before, whose keys were the same
            took = min(s["stop"], until) - max(s["start"], since)
            if took <= 0:
                continue
            if s["action"] == "transfer":
                seconds["fetch"] += took
            elif s["action"] == "compute" and key.startswith(("polyfit-block", "polyfit-file-start")):
                seconds["sum"] += took
            elif s["action"] == "compute" and key.startswith("read-block"):
                seconds["read"] += took
    return {k: seconds[k] / (threads * (until - since)) for k in ("sum", "read", "fetch")}


def sent(client):
    return sum(client.run(lambda dask_worker: dask_worker.transfer_outgoing_bytes_total).values())


def digits(coef, exact):
    """The least over the coefficients of -log10(|a - e| / |e|), from the
    exact e; 17 where a float equals its exact value."""
    worst = 17.0
    for a, e in zip(coef, exact):
        err = abs(Fraction(float(a)) - e)
        if err == 0:
            continue
        if e == 0:
            return float("-inf")
        r = err / abs(e)
        worst = min(worst, math.log10(r.denominator) - math.log10(r.numerator))
    return worst


def lstsq_plan(a, each, workers, available):
    """How many of the files lstsq is given, and its planned peak in bytes:
    the workers' own memory, the QR's matrix and the data kept under it,
    and a block being factored on each thread."""
    from dask.utils import parse_bytes
    rest = 0.25e9 * workers  # a nanny and its worker at rest, measured 0.2 GB
    kept = ((a.degree + 1) * 8 + 27) * each  # bytes a file: the Q factor and its points
    working = (parse_bytes(a.lstsq_blocksize) * (3 * (a.degree + 1) * 8 / LINE_BYTES + 1)
               * workers * a.cores_per_worker)
    budget = a.lstsq_memory * available
    files = 0 if a.skip_lstsq else max(0, min(a.files, int((budget - rest - working) // kept)))
    return files, rest + working + kept * files, budget


LEGEND = """W          worker processes, each under taskset -c on %(cores)s of its own, --nthreads %(threads)d
polyfit s  polyfit.dask.fit of all the files, wall time, the best of the rounds
x%(first)d         the speed-up: the time on %(first)d worker%(s)s over this one
pts/s/w    points a second a worker: points / time / W
alone      pts/s/w over polyfit alone's points a second on %(cores)s
sum read fetch  workers' time in polyfit's summing of blocks, in read_bytes's reads, and in
           fetching inputs from other workers (overlapping), in %% of all the workers' threads'
           time, W x %(threads)d x wall (the best round)
sent GB    bytes the workers sent one another in that round
rest GB    the scheduler's and workers' memory before the runs; peak GB the most in the runs
lstsq pts  the points dask.array.linalg.lstsq was given (the first files); lstsq s its wall
           time from the files to its coefficients, the best of the rounds; pts/s/w, peak GB as above
digits     the least over lstsq's coefficients of -log10(|a - a_exact| / |a_exact|), a_exact
           polyfit's exact coefficient (Result.coef_exact) of the same points
load       the 1-minute load average once the cluster's runs were done"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--points", type=int, default=10 ** 8)
    ap.add_argument("--files", type=int, default=10)
    ap.add_argument("--workers", default="1,2,4,8", help="worker counts, a cluster each")
    ap.add_argument("--cores-per-worker", type=int, default=1)
    ap.add_argument("--dir", default="/tmp/polyfit-dask-bench", help="where the files are written and kept")
    ap.add_argument("--quick", action="store_true", help="10^6 points, a fast check")
    ap.add_argument("--skip-lstsq", action="store_true")
    ap.add_argument("--degree", type=int, default=10)
    ap.add_argument("--blocksize", default="64MiB", help="polyfit.dask.fit's blocks (its default), or 'file'")
    # smaller than polyfit's: the QR of a 64 MiB block's rows takes about 1 GB
    ap.add_argument("--lstsq-blocksize", default="16MiB", help="read_csv's blocks for lstsq")
    ap.add_argument("--rounds", type=int, default=2, help="runs of each fit on each cluster; the best is shown")
    ap.add_argument("--lstsq-memory", type=float, default=0.3,
                    help="the share of the memory available at the start that lstsq is planned to stay under")
    a = ap.parse_args()
    if a.quick:
        a.points = 10 ** 6
    if a.files < 1 or a.points < a.files or a.points % a.files:
        raise SystemExit("--points must be a multiple of --files")
    if a.rounds < 1:
        raise SystemExit("--rounds must be 1 or more")
    workers = sorted({int(w) for w in a.workers.split(",")})
    cores = a.cores_per_worker
    mine = sorted(os.sched_getaffinity(0))
    if workers[0] < 1 or cores < 1 or workers[-1] * cores > len(mine):
        raise SystemExit("%d workers of %d cores need %d cores; this process may use %d"
                         % (workers[-1], cores, workers[-1] * cores, len(mine)))
    # The workers take the first cores; the rest are the scheduler's, this
    # process's and its client's, so that none of them runs on a worker's.
    spare = mine[workers[-1] * cores:]
    if spare:
        os.sched_setaffinity(0, spare)
    cpus = [cpu_list(mine[i * cores:(i + 1) * cores]) for i in range(workers[-1])]

    import dask
    import distributed
    from distributed import get_task_stream
    from distributed.scheduler import KilledWorker
    import polyfit
    import polyfit.dask
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(polyfit.__file__))
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(here)] + [p for p in env.get("PYTHONPATH", "").split(
        os.pathsep) if p])

    available = mem_available()
    print("machine: %d cores, %.1f GB of memory, %.1f GB available; load average %s"
          % (os.cpu_count(), os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 1e9, available / 1e9,
             load()))
    print("polyfit: %s; dask %s, distributed %s, numpy %s, Python %s (%s)"
          % (here, dask.__version__, distributed.__version__, np.__version__, sys.version.split()[0],
             sys.executable))
    print("scheduler, client: %s" % ("cores " + cpu_list(spare) if spare else "unpinned, no core is spare"))
    print("data: %s points in %d files, degree %d; polyfit's blocks %s, lstsq's %s; the best of %d round%s"
          % (count(a.points), a.files, a.degree, a.blocksize, a.lstsq_blocksize, a.rounds, "s" * (a.rounds > 1)))

    paths, wrote = data_files(a.dir, a.points, a.files)
    print("files: %s (%s, %.2f GB)" % (os.path.dirname(paths[0]), "written now" if wrote else "already there",
                                      sum(map(os.path.getsize, paths)) / 1e9))
    warm(paths)

    each = a.points // a.files
    lstsq_files, planned, budget = lstsq_plan(a, each, workers[-1], available)
    lstsq_paths = paths[:lstsq_files]
    lstsq_points = lstsq_files * each
    if a.skip_lstsq:
        print("lstsq: not run (--skip-lstsq)")
    elif not lstsq_files:
        print("lstsq: not run: even one file would pass its memory budget of %.1f GB" % (budget / 1e9))
    else:
        print("lstsq: %s of the files, %s points, planned to use %.1f GB at most, under %.1f GB (%.0f%% of "
              "the memory available)" % ("all" if lstsq_files == a.files else "the first %d" % lstsq_files,
                                        count(lstsq_points), planned / 1e9, budget / 1e9, 100 * a.lstsq_memory))
    exact = None
    if lstsq_files:
        total = None
        for p in lstsq_paths:
            s = polyfit.sums(polyfit.read(p), a.degree)
            total = s if total is None else total + s
        exact = polyfit.fit(total, a.degree).coef_exact

    print("\npolyfit alone: polyfit.sums(polyfit.read(file), %d) of each file in turn, summed with + and "
          "fitted, in one process under taskset -c %s; load %s" % (a.degree, cpus[0], load()))
    times, reference = [], None
    for _ in range(a.rounds):
        took, r = alone(paths, a.degree, cpus[0], env)
        go_on()
        times.append(took)
        if reference is not None and r != reference:
            raise SystemExit("the package alone gave two different Results")
        reference = r
    alone_rate = a.points / min(times)
    print("  %.2f s (the best of %s), %.3g points/s" % (min(times), " ".join("%.2f" % t for t in times),
                                                       alone_rate))

    print()
    print(LEGEND % {"cores": "%d core%s" % (cores, "s" * (cores > 1)), "threads": cores, "first": workers[0],
                    "s": "s" * (workers[0] > 1)})
    print()
    head = "%3s %9s %5s %9s %5s %4s %4s %5s %7s %7s %7s | %9s %7s %9s %7s %6s | %4s"
    print(head % ("W", "polyfit s", "x%d" % workers[0], "pts/s/w", "alone", "sum", "read", "fetch", "sent GB",
                  "rest GB", "peak GB", "lstsq pts", "lstsq s", "pts/s/w", "peak GB", "digits", "load"))
    log_dir = tempfile.mkdtemp(prefix="polyfit-dask-bench-")
    first = None
    try:
        for w in workers:
            # a worker past its share of 60% of the memory is restarted by its
            # nanny, long before the machine runs short
            with Cluster(w, cores, spare, env, int(0.6 * available / w), log_dir, cpus[:w]) as cluster:
                with PeakMemory(cluster.pids()) as rest:
                    pass
                runs, peak = [], 0
                for _ in range(a.rounds):
                    before = sent(cluster.client)
                    with PeakMemory(cluster.pids()) as m, get_task_stream(client=cluster.client) as stream:
                        since, start = time.time(), time.perf_counter()
                        r = polyfit.dask.fit(paths, a.degree, client=cluster.client,
                                             blocksize=block_option(a.blocksize))
                        took, until = time.perf_counter() - start, time.time()
                        go_on()
                    runs.append((took, time_shares(stream.data, w * cores, since, until),
                                 sent(cluster.client) - before))
                    peak = max(peak, m.peak)
                    if r != reference:
                        raise SystemExit("polyfit.dask.fit on %d workers is not the Result of polyfit alone" % w)
                best, shares, moved = min(runs, key=lambda run: run[0])
                first = best if first is None else first
                rate = a.points / best / w
                cells = ["-"] * 5
                if lstsq_files:
                    ltimes, lpeak = [], 0
                    try:
                        for _ in range(a.rounds):
                            with PeakMemory(cluster.pids()) as m:
                                start = time.perf_counter()
                                coef = lstsq_coef(lstsq_paths, a.degree, cluster.client, a.lstsq_blocksize)
                                ltimes.append(time.perf_counter() - start)
                            go_on()
                            lpeak = max(lpeak, m.peak)
                        lbest = min(ltimes)
                        cells = [count(lstsq_points), "%.2f" % lbest, "%.3g" % (lstsq_points / lbest / w),
                                 "%.2f" % (lpeak / 1e9), "%.1f" % digits(coef, exact)]
                    except KilledWorker:
                        cells = [count(lstsq_points), "killed", "workers", "past", "memory"]
                print(head % (w, "%.2f" % best, "%.2f" % (first / best), "%.3g" % rate,
                              "%.2f" % (rate / alone_rate), "%.0f" % (100 * shares["sum"]),
                              "%.0f" % (100 * shares["read"]), "%.0f" % (100 * shares["fetch"]),
                              "%.2f" % (moved / 1e9), "%.2f" % (rest.peak / 1e9), "%.2f" % (peak / 1e9), *cells,
                              "%.1f" % os.getloadavg()[0]), flush=True)
    except KeyboardInterrupt:
        shutil.rmtree(log_dir, ignore_errors=True)
        raise
    except BaseException:
        print("(the Dask processes' logs are in %s)" % log_dir, file=sys.stderr)
        raise
    shutil.rmtree(log_dir, ignore_errors=True)
    print("\nload average at the end: %s" % load())
    if lstsq_files and lstsq_files < a.files:
        print("lstsq ran on the first %d of the %d files (%s points): the %s would need some %.0f GB for its "
              "Q factor and data alone, past %.0f%% of the %.0f GB available"
              % (lstsq_files, a.files, count(lstsq_points), count(a.points),
                 ((a.degree + 1) * 8 + 27) * a.points / 1e9, 100 * a.lstsq_memory, available / 1e9))


if __name__ == "__main__":
    # a kill by SIGTERM stops the clusters as Ctrl-C does; and Ctrl-C does
    # even where a shell started this in the background, with SIGINT ignored
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("stopped; every Dask process it had started is stopped", file=sys.stderr, flush=True)
        sys.stdout.flush()
        # not sys.exit: a Client interrupted as it connected would try, as
        # it is collected, for 10 s to close a connection to a scheduler
        # that is gone
        os._exit(130)
