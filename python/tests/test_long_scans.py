"""Long scans: Ctrl-C stops them, and memory does not grow with the input
but for the balances' arrays."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

ENDLESS = """
class Endless:
    # Lines of one run, for ever, in reads of any size.
    at = 0
    def readinto(self, b):
        n = len(b)
        k = self.at % 6
        b[:n] = ((b"1 1 1\\n" * (n // 6 + 2))[k:k + n])
        self.at += n
        return n
"""

SCAN = ENDLESS + """
import sys, payfile
source = {"/dev/zero": "/dev/zero", "pipe": "/dev/stdin", "gzip pipe": "/dev/stdin",
          "file object": Endless()}[sys.argv[1]]
print("ready", flush=True)
try:
    payfile.balances(source, jobs=int(sys.argv[2]))
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


@pytest.mark.parametrize("source, jobs", [
    ("/dev/zero", 0),    # a line without end, scanned in segments
    ("pipe", 0),         # one run without end, read from a pipe
    ("gzip pipe", 0),    # the same compressed, decompressed on the decoder's thread
    ("file object", 1),  # the same through a file object's readinto
])
def test_ctrl_c_stops_a_scan(source, jobs):
    feed = None
    if source.endswith("pipe"):
        feed = subprocess.Popen(["sh", "-c", "yes '1 1 1' | gzip -1" if "gzip" in source
                                 else "exec yes '1 1 1'"], stdout=subprocess.PIPE)
    child = subprocess.Popen([sys.executable, "-c", SCAN, source, str(jobs)],
                             stdin=feed.stdout if feed else subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.3)  # into the scan, which would not end of itself
        assert child.poll() is None
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        took = time.monotonic() - sent
    finally:
        child.kill()
        if feed:
            feed.kill()
            feed.wait()
    assert out == "interrupted\n", err
    assert child.returncode == 0
    # Loose, for a loaded machine: what matters is that it stops at all.
    assert took < 2.0


MEASURE = ENDLESS + """
import json, resource, sys, payfile

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

payfile.balances(b"1 1 1\\n")
before = peak()
if sys.argv[1] == "file object":
    class Sized(Endless):
        left = 1 << 30
        def readinto(self, b):
            n = min(super().readinto(memoryview(b)[:min(len(b), self.left)]), self.left)
            self.left -= n
            return n
    r = payfile.balances(Sized())
else:
    r = payfile.balances(sys.argv[1])
print(json.dumps([peak() - before, len(r), r.summary.records, r.summary.jobs,
                  int(r.asz.astype("int64").sum()), int(r.egynl.astype("int64").sum())]))
"""


def write_lines(path, line, size):
    block = line * ((1 << 20) // len(line))
    with open(path, "wb") as f:
        for _ in range(size // len(block) + 1):
            f.write(block)
    return path.stat().st_size // len(line) * line.count(b"\n")


@pytest.mark.parametrize("what", ["one run of 1 GiB", "file object", "a run a line"])
def test_memory_is_the_arrays(tmp_path, what):
    if what == "file object":
        # 1 GiB of "1 1 1" lines, the last cut to "1 1 " (no amount).
        source, lines, balances = "file object", (1 << 30) // 6 + 1, 1
        sums = [1, lines - 1]
    elif what == "one run of 1 GiB":
        source = tmp_path / "run.txt"
        lines = write_lines(source, b"7 1 1 -2 3\n", 1 << 30)
        balances = 1
        sums = [7, (2 * lines + 2**31) % 2**32 - 2**31]
    else:
        source = tmp_path / "runs.txt"
        lines = write_lines(source, b"1 1 1\n2 2 2\n", 128 << 20)
        balances = lines
        sums = [3 * lines // 2] * 2  # 1 and 2 by turns, each its own balance
    out = subprocess.run([sys.executable, "-c", MEASURE, str(source)], capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    growth, n, records, jobs, *got = json.loads(out.stdout)
    assert (n, records, got) == (balances, lines, sums)
    arrays = 8 * balances
    # AddressSanitizer keeps freed blocks in its quarantine (256 MiB unless
    # told otherwise) rather than handing them out again: resident all the same.
    quarantine = (256 << 20) if os.environ.get("PAYFILE_SANITIZED") == "1" else 0
    assert growth < arrays + (64 << 20) + quarantine, (growth, arrays, jobs)
