"""payfile.dask on a cluster of worker processes on this machine (loopback
only, no dashboard), against the balances tool: files of every shape whole
and cut into pieces, a worker killed in the middle of a run, and the errors
that name their file."""

import gzip
import logging
import os
import pathlib
import signal

import pandas as pd
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")

import payfile  # noqa: E402
import payfile.dask  # noqa: E402
import shapes  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
BALANCES = os.environ.get("PAYFILE_BALANCES", str(HERE.parents[1] / "out/default/balances/balances"))


def start_cluster(workers):
    """A cluster of `workers` processes of one thread and its client. Every
    server listens on the loopback interface only: the scheduler's and the
    workers' HTTP servers (health, metrics) too, which Dask starts without a
    dashboard and on every interface unless given an address; no dashboard
    (the scheduler's is off, a worker's needs bokeh)."""
    cluster = distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"},
        worker_dashboard_address="127.0.0.1:0",
        silence_logs=logging.CRITICAL,
    )
    return cluster, distributed.Client(cluster)


@pytest.fixture(scope="module")
def client():
    cluster, client = start_cluster(3)
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    """200 files of mixed shapes and what the tool gives of each."""
    directory = tmp_path_factory.mktemp("mixed")
    names = shapes.write_files(directory, 200, seed=29)
    return directory, names, shapes.tool_results(BALANCES, directory, names)


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    """A 100 MB file and what the tool gives of it."""
    path = tmp_path_factory.mktemp("big") / "big.txt"
    shapes.big_file(path, 100, seed=7)
    return path, shapes.tool_results(BALANCES, path.parent, [path.name])[path.name]


def as_tool(result):
    """A result of payfile.balances in the shape of shapes.tool_results."""
    s = result.summary
    return {
        "balances": list(zip(result.asz.tolist(), result.egynl.tolist())),
        "findings": [(f.line, f.column, f.kind, f.detail) for f in result.findings],
        "end": (s.records, s.balances, s.findings, s.lines_with_findings,
                s.first_line_with_findings or 0),
    }


def tool_end(e):
    return (e["records"], e["balances"], e["findings"], e["lines_with_findings"],
            e["first_line_with_findings"])


def by_file(frame):
    """A computed frame's balances as (asz, egynl) pairs, by file name."""
    out = {}
    for name, asz, egynl in zip(frame["file"], frame["asz"], frame["egynl"]):
        out.setdefault(pathlib.Path(name).name, []).append((int(asz), int(egynl)))
    return out


# A blocksize that cuts the plain files into a few pieces each; the
# compressed ones stay whole all the same.
@pytest.mark.parametrize("blocksize", [None, 2000])
def test_mixed_files_frame_as_the_tool(client, mixed, blocksize):
    directory, names, want = mixed
    frame = payfile.dask.read_balances(str(directory / "*"), blocksize=blocksize)
    # A partition a file, or a block of it: some files are cut.
    assert (frame.npartitions == len(names)) == (blocksize is None)
    assert list(frame.dtypes.astype(str)) == ["category", "int32", "int32"]
    got = by_file(client.compute(frame).result())
    for name in names:
        assert got.get(name, []) == want[name]["balances"], name


@pytest.mark.parametrize("blocksize", [None, 2000])
def test_mixed_files_results_as_the_tool(client, mixed, blocksize):
    directory, names, want = mixed
    delayed = payfile.dask.balances(str(directory / "*"), blocksize=blocksize, findings=True)
    assert [pathlib.Path(p).name for p in delayed] == names
    results = client.compute(delayed).result()
    for path, result in results.items():
        name = pathlib.Path(path).name
        got = as_tool(result)
        assert got["balances"] == want[name]["balances"], name
        assert got["findings"] == want[name]["findings"], name
        assert got["end"] == tool_end(want[name]["end"]), name


# A store other than the local file system, read through fsspec as a remote
# one is: fsspec's memory store, which only this process sees, so the tasks run
# on its threads here.
@pytest.mark.parametrize("blocksize", [None, 1000])
def test_a_store_read_through_fsspec_as_the_tool(mixed, blocksize):
    fsspec = pytest.importorskip("fsspec")
    directory, names, want = mixed
    store = fsspec.filesystem("memory")
    for name in names:
        store.pipe(f"/mixed/{name}", (directory / name).read_bytes())
    try:
        delayed = payfile.dask.balances("memory://mixed/*", blocksize, findings=True)
        results = dask.compute(delayed, scheduler="threads")[0]
        frame = payfile.dask.read_balances("memory://mixed/*", blocksize).compute(scheduler="threads")
    finally:
        store.rm("/mixed", recursive=True)
    assert [pathlib.Path(p).name for p in results] == names
    for path, result in results.items():
        name = pathlib.Path(path).name
        assert as_tool(result) == {"balances": want[name]["balances"],
                                   "findings": want[name]["findings"],
                                   "end": tool_end(want[name]["end"])}, name
    got = by_file(frame)
    assert all(got.get(name, []) == want[name]["balances"] for name in names)


def test_big_file_in_pieces_as_the_tool(client, big):
    path, want = big
    delayed = payfile.dask.balances(str(path), blocksize="1 MB", findings=True)
    graph = dict(delayed[str(path)].__dask_graph__())
    assert sum(1 for k in graph if str(k).startswith("payfile-piece-")) >= 100
    got = as_tool(client.compute(delayed).result()[str(path)])
    assert got["balances"] == want["balances"]
    assert got["findings"] == want["findings"]
    assert got["end"] == tool_end(want["end"])


# Cuts after every few bytes: a piece begins after every line end of the file
# (LF, CR LF, CR CR LF), and pieces of no bytes, of an empty line, of a byte 26
# and of a lone CR come along.
HOSTILE = (
    b"\xef\xbb\xbf1 1 1\r\n1 2 3\r\r\n1 3 4\r5\n2 1 -1\n\r\n2 2 9\n\x1a3 3 3\n"
    b"4 4 4\r\n4 4 x 4\n\n\n5 5 5\r\n"
)


@pytest.mark.parametrize("blocksize", [1, 3])
@pytest.mark.parametrize("cut", [0, 1, 2], ids=["as-is", "no-26", "no-end"])
def test_hostile_blocksize_as_the_tool(client, tmp_path, blocksize, cut):
    data = HOSTILE
    if cut >= 1:  # the empty lines end the data then
        data = data.replace(b"\x1a", b"")
    if cut >= 2:  # and now nothing ends it early, nor the last line
        data = data.replace(b"\n\r\n", b"\n").replace(b"\n\n\n", b"\n")[:-2]
    path = tmp_path / "hostile.txt"
    path.write_bytes(data)
    want = shapes.tool_results(BALANCES, tmp_path, [path.name])[path.name]
    got = as_tool(client.compute(payfile.dask.balances(str(path), blocksize, findings=True))
                  .result()[str(path)])
    assert got == {"balances": want["balances"], "findings": want["findings"],
                   "end": tool_end(want["end"])}
    frame = client.compute(payfile.dask.read_balances(str(path), blocksize)).result()
    assert list(zip(frame["asz"].tolist(), frame["egynl"].tolist())) == want["balances"]
    assert frame.index.equals(pd.RangeIndex(len(frame)))  # as the file's whole partition


class KillOnce(distributed.diagnostics.plugin.SchedulerPlugin):
    """Kills the worker holding the `after`-th piece once it is done, while
    the file's join still waits for the pieces."""

    name = "kill-once"

    def __init__(self, after):
        self.after = after
        self.seen = 0
        self.killed = None

    async def start(self, scheduler):
        self.scheduler = scheduler

    def transition(self, key, start, finish, *args, **kwargs):
        if self.killed is not None or finish != "memory" or not str(key).startswith("payfile-piece-"):
            return
        self.seen += 1
        if self.seen == self.after:
            (worker,) = self.scheduler.tasks[key].who_has
            self.killed = worker.pid
            os.kill(worker.pid, signal.SIGKILL)


def test_worker_killed_in_the_middle(big):
    path, want = big
    cluster, client = start_cluster(3)
    try:
        client.register_scheduler_plugin(KillOnce(after=20))
        frame = payfile.dask.read_balances(str(path), blocksize="1 MB")
        got = client.compute(frame).result()
        killed = client.run_on_scheduler(lambda dask_scheduler: dask_scheduler.plugins["kill-once"].killed)
    finally:
        client.close()
        cluster.close()
    assert killed is not None
    assert list(zip(got["asz"].tolist(), got["egynl"].tolist())) == want["balances"]


@pytest.mark.parametrize("blocksize", [None, 10])
def test_missing_file_named(client, tmp_path, blocksize):
    there = tmp_path / "there.txt"
    there.write_bytes(b"1 1 1\n" * 10)
    missing = tmp_path / "not-there.txt"
    with pytest.raises(FileNotFoundError, match="not-there.txt"):
        client.compute(payfile.dask.read_balances([str(there), str(missing)], blocksize)).result()


def test_missing_pattern_named(tmp_path):
    with pytest.raises(FileNotFoundError, match="nothing-"):
        payfile.dask.read_balances(str(tmp_path / "nothing-*.txt"))


@pytest.mark.parametrize("name", ["bad.gz", "bad.txt"])
def test_corrupt_gzip_named(client, tmp_path, name):
    data = bytearray(gzip.compress(b"1 1 100\n2 2 200\n" * 5000))
    data[-8] ^= 0xFF  # the CRC of the data
    (tmp_path / name).write_bytes(bytes(data))
    (tmp_path / "good.txt").write_bytes(b"1 1 1\n")
    paths = [str(tmp_path / "good.txt"), str(tmp_path / name)]
    with pytest.raises(payfile.Error, match=name.replace(".", r"\.")):
        client.compute(payfile.dask.read_balances(paths, blocksize=100)).result()
    with pytest.raises(payfile.Error, match=name.replace(".", r"\.")):
        client.compute(payfile.dask.balances(paths)).result()


# A file cut shorter between the plan of its blocks and their scan: the
# library's words for a file that shrank, naming it (before, mmap's
# "ValueError: mmap length is greater than file size", or blocks past the end
# that were taken as empty). The tasks run in this process: the memory store
# is its own.
@pytest.mark.parametrize("now", [0, 4321, 9999])
@pytest.mark.parametrize("store", ["local", "memory"])
def test_a_file_that_shrank_named(tmp_path, store, now):
    fsspec = pytest.importorskip("fsspec")
    data = b"".join(b"%d 1 %d\n" % (i // 3, i) for i in range(1400))[:10000]
    if store == "local":
        path = str(tmp_path / "shrinks.txt")
        put = pathlib.Path(path).write_bytes
    else:
        path = "memory://shrinks/shrinks.txt"
        memory = fsspec.filesystem("memory")
        put = lambda b: memory.pipe("/shrinks/shrinks.txt", b)  # noqa: E731
    put(data)
    try:
        planned = [payfile.dask.read_balances(path, blocksize=1000),
                   payfile.dask.balances(path, blocksize=1000)]
        put(data[:now])
        for p in planned:
            with pytest.raises(payfile.Error) as e:
                dask.compute(p, scheduler="sync")
            assert e.value.filename.endswith("shrinks.txt")
            assert str(e.value).endswith(
                "shrinks.txt: the file shrank while being read (it now ends at byte %d)" % now)
    finally:
        if store == "memory":
            memory.rm("/shrinks", recursive=True)
