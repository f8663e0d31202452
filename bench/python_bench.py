"""Times payfile.balances and payfile.read_balances against the balances tool
and pandas on one payment file, in paired rounds.

Usage: python_bench.py TOOL FILE [ROUNDS [JOBS...]]   (defaults: 7 rounds; jobs 1 0)

With DUCKDB_DIR set (a directory whose node_modules holds @duckdb/node-api),
DuckDB from node (bench/duckdb.js) runs once a round too, its whole process.

First checks that every program gives the same balances as the tool. Then
each round runs, for every JOBS, the tool (`TOOL -j N FILE`, its output to
/dev/null, the process's whole time), payfile.balances(FILE, jobs=N) and
payfile.read_balances(FILE, jobs=N) (the call's time in this process), the
order turned by one each round; pandas once a round. Prints a Markdown table:
min and median seconds, GB/s from the median, and the median of the paired
ratios to the tool at the same threads. A ratio pairs each call with the
tool's run of the same round, so that the machine's drift between rounds
cancels out.
"""

import os
import statistics
import subprocess
import sys
import time

import numpy
import pandas

import payfile

tool, path = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
jobs = [int(j) for j in sys.argv[4:]] or [1, 0]
size = __import__("os").stat(path).st_size


def pandas_balances(p):
    """The job the pandas way: twelve columns, the amounts' sum a line, the
    runs numbered where Asz changes, a group-by over the runs."""
    df = pandas.read_csv(p, sep=" ", header=None, names=range(12), engine="c")
    amounts = df.iloc[:, 2:].sum(axis=1).astype("int64")
    run = (df[0] != df[0].shift()).cumsum()
    g = pandas.DataFrame({"asz": df[0], "s": amounts}).groupby(run, sort=False)
    out = g.agg(asz=("asz", "first"), s=("s", "sum"))
    egynl = ((out["s"] + 2**31) % 2**32 - 2**31).astype("int32")
    return pandas.DataFrame({"asz": out["asz"].astype("int32").to_numpy(),
                             "egynl": egynl.to_numpy()})


duckdb = os.environ.get("DUCKDB_DIR")
duckdb_cmd = ["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "duckdb.js"),
              duckdb or "", path]


def tool_run(j):
    t = time.perf_counter()
    subprocess.run([tool, "-j", str(j), path], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t


def timed(f, *a, **k):
    t = time.perf_counter()
    f(*a, **k)
    return time.perf_counter() - t


# The same balances everywhere, before anything is timed.
text = subprocess.run([tool, "-j", "1", path], capture_output=True, check=True).stdout
want = numpy.array(text.split(), dtype=numpy.int64).reshape(-1, 2).astype(numpy.int32)
for j in jobs:
    r = payfile.balances(path, jobs=j)
    assert numpy.array_equal(r.asz, want[:, 0]) and numpy.array_equal(r.egynl, want[:, 1])
    f = payfile.read_balances(path, jobs=j)
    assert numpy.array_equal(f.to_numpy(), want)
assert numpy.array_equal(pandas_balances(path).to_numpy(), want)
if duckdb:
    assert subprocess.run(duckdb_cmd, capture_output=True, check=True).stdout == text

times = {}
programs = []
for j in jobs:
    programs += [("tool", j), ("balances", j), ("read_balances", j)]
programs.append(("pandas", None))
if duckdb:
    programs.append(("duckdb", None))
for k in range(rounds):
    order = programs[k % len(programs):] + programs[:k % len(programs)]
    for name, j in order:
        if name == "tool":
            t = tool_run(j)
        elif name == "balances":
            t = timed(payfile.balances, path, jobs=j)
        elif name == "read_balances":
            t = timed(payfile.read_balances, path, jobs=j)
        elif name == "pandas":
            t = timed(pandas_balances, path)
        else:
            t = timed(subprocess.run, duckdb_cmd, stdout=subprocess.DEVNULL, check=True)
        times.setdefault((name, j), []).append(t)

labels = {"tool": "balances tool -j %s (whole process)", "balances": "payfile.balances, jobs=%s",
          "read_balances": "payfile.read_balances, jobs=%s", "pandas": "pandas read_csv + group-by",
          "duckdb": "DuckDB from node, read_csv + GROUP BY (whole process)"}
print("%d bytes, %d balances, %d rounds, kernel %s; pandas and DuckDB to the tool at jobs %s"
      % (size, len(want), rounds, payfile.kernels()[-1], jobs[-1]))
print()
print("| program | min s | median s | GB/s | to the tool |")
print("|---|---|---|---|---|")
for name, j in programs:
    ts = times[(name, j)]
    med = statistics.median(ts)
    ratio = ""
    if name in ("balances", "read_balances"):
        ratio = "%.2f" % statistics.median(a / b for a, b in zip(ts, times[("tool", j)]))
    elif name in ("pandas", "duckdb"):
        ratio = "%.1f" % statistics.median(a / b for a, b in zip(ts, times[("tool", jobs[-1])]))
    label = labels[name] % (j if j else "0 (default)") if j is not None else labels[name]
    print("| %s | %.3f | %.3f | %.2f | %s |" % (label, min(ts), med, size / med / 1e9, ratio))
