"""Times payfile.dask on a LocalCluster against the balances tool on the same
files, and tells where the cluster's time goes.

  cluster.py BALANCES PAYGEN DIR [ROUNDS]

Makes in DIR (once: files already there are kept) 200 files of 5 MiB
(`paygen 5 SEED`) and one of 1 GiB (`paygen 1024 1`). Then, each round, on a
cluster of 4 worker processes of one thread each, started once, it times:
`balances -j 4 -q` (its text to /dev/null); read_balances computed to a
pandas frame on the client by client.compute() (which concatenates the
partitions on a worker and sends the whole) and by the frame's compute()
(which gathers the partitions to the client and concatenates them there); the same partitions only made and held on the
workers (persist: what the client's copy costs is the difference); those
gathered to the client one by one and concatenated there; as many tasks that
do nothing, for the cost of the tasks themselves; and the pieces of the large
file alone, scanned and held on the workers. Every count of balances is
checked against the tool's. Prints a Markdown table of the minimum and median
of the rounds.
"""

import os
import pathlib
import statistics
import subprocess
import sys
import time

import dask
import distributed
from dask.delayed import Delayed

import payfile
import payfile.dask


def make(paygen, directory):
    directory.mkdir(parents=True, exist_ok=True)
    small = directory / "small"
    small.mkdir(exist_ok=True)
    names = []
    for i in range(200):
        path = small / f"pay-{i:03d}.txt"
        if not path.exists():
            with open(path, "wb") as f:
                subprocess.run([paygen, "5", str(100 + i)], stdout=f, check=True)
        names.append(path)
    big = directory / "big.txt"
    if not big.exists():
        with open(big, "wb") as f:
            subprocess.run([paygen, "1024", "1"], stdout=f, check=True)
    return names, big


def clock(f):
    t = time.perf_counter()
    value = f()
    return time.perf_counter() - t, value


def held(client, collection):
    """The collection persisted and waited for: made and held on the workers."""
    kept = client.persist(collection)
    distributed.wait(distributed.futures_of(kept))
    return kept


def gathered(client, frame):
    """The partitions made on the workers, each sent to the client, which
    concatenates them: compute() concatenates them on a worker first."""
    import pandas

    return pandas.concat(client.gather(distributed.futures_of(client.persist(frame))))


def settle(client):
    """Waits until the scheduler has let go of every task of the runs before."""
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
        time.sleep(0.05)


def tool_count(balances, files):
    run = subprocess.run([balances, "-q", "-j", "4", *map(str, files)], stdout=subprocess.PIPE,
                         check=True)
    return run.stdout.count(b"\n")


def main():
    balances, paygen, directory = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    small, big = make(paygen, directory)
    cases = {
        "200 files of 5 MiB": (small, str(directory / "small" / "*.txt"), None),
        "1 GiB in 64 MiB pieces": ([big], str(big), "64 MiB"),
    }
    # Every server on the loopback interface only (see the cluster tests).
    cluster = distributed.LocalCluster(
        n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, worker_dashboard_address="127.0.0.1:0",
        scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"})
    client = distributed.Client(cluster)
    times = {}

    def add(name, seconds):
        times.setdefault(name, []).append(seconds)

    try:
        for r in range(rounds):
            for case, (files, urlpath, blocksize) in cases.items():
                size = sum(os.path.getsize(f) for f in files)
                with open(os.devnull, "wb") as null:
                    t, _ = clock(lambda: subprocess.run(
                        [balances, "-q", "-j", "4", *map(str, files)], stdout=null, check=True))
                add((case, "balances -j 4", size), t)
                frame = payfile.dask.read_balances(urlpath, blocksize=blocksize)
                t, got = clock(lambda: client.compute(frame).result())
                add((case, "read_balances, client.compute(), to the client", size), t)
                if r == 0:
                    want = tool_count(balances, files)
                    if len(got) != want:
                        raise SystemExit(f"{case}: {len(got)} balances, the tool {want}")
                    print(f"{case}: {size} bytes, {want} balances, {frame.npartitions} partitions,"
                          f" {got.memory_usage(deep=True).sum()} bytes as a frame", file=sys.stderr)
                del got
                settle(client)
                # The usual call: the client gathers the partitions and
                # concatenates them itself.
                t, got = clock(frame.compute)
                add((case, "read_balances, frame.compute()", size), t)
                if r == 0 and len(got) != want:
                    raise SystemExit(f"{case}: {len(got)} balances by compute(), the tool {want}")
                del got
                settle(client)
                t, kept = clock(lambda: held(client, frame))
                add((case, "read_balances, held on the workers", size), t)
                del kept
                settle(client)
                t, got = clock(lambda: gathered(client, frame))
                add((case, "read_balances, its partitions gathered to the client", size), t)
                del got
                settle(client)
                tasks = len(frame.__dask_graph__())
                nothing = [dask.delayed(lambda i: None, pure=False)(i) for i in range(tasks)]
                t, _ = clock(lambda: client.compute(nothing, sync=True))
                add((case, f"{tasks} tasks that do nothing", size), t)
                if blocksize is not None:
                    # The pieces scanned and held where they were made: no join.
                    graph = payfile.dask.balances(urlpath, blocksize=blocksize)[str(big)].dask
                    keys = [k for k in graph if str(k).startswith("payfile-piece-")]
                    pieces = [Delayed(k, graph) for k in keys]
                    t, kept = clock(lambda: held(client, pieces))
                    add((case, f"its {len(keys)} pieces alone, held on the workers", size), t)
                    del kept
                    settle(client)
    finally:
        client.close()
        cluster.close()

    print("| files | run | min s | median s | GB/s (median) |")
    print("|---|---|---:|---:|---:|")
    for (case, run, size), ts in times.items():
        median = statistics.median(ts)
        print(f"| {case} | {run} | {min(ts):.3f} | {median:.3f} | {size / median / 1e9:.2f} |")


if __name__ == "__main__":
    main()
