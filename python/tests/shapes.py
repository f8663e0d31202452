"""Payment files of mixed shapes, made from a seed, and what the balances tool
gives of them: the cases that the module, cut into pieces or not, on one
process or a cluster, must give exactly as the tool does.

A shape is a function of a random.Random that returns a file's bytes. Each
puts one thing of the line rules in a file among ordinary lines: CR LF line
ends, findings of every kind, an empty line or a byte 26 that ends the data
while more follows, a file with no records, no LF at the end.
"""

import gzip
import json
import random
import shutil
import subprocess

INT_MIN, INT_MAX = -(2**31), 2**31 - 1


def number(rng):
    """An int that is sometimes at a bound, so that the sums wrap."""
    r = rng.random()
    if r < 0.05:
        return rng.choice((INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1))
    if r < 0.3:
        return rng.randint(-(10**9), 10**9)
    return rng.randint(-999, 9999)


# Text that the number rules do not take all of, each after a clean line start.
ODD = [
    b"12.50 8",      # text-left: the '.' ends the amounts
    b"x 100",        # text-left
    b"2147483648 7",  # out-of-range: ends the amounts
    b"-2147483649",  # out-of-range
    b"+5 -7",        # a sign is fine
    b"--5",          # text-left
    b"5\r6",         # cr-line-end: a CR without LF ends no line
    b"\t9\t-9 ",     # tabs and a blank at the end are white space
    b"1e5",          # text-left
]


def records(rng, lines, odd=0.0, run=(1, 6)):
    """`lines` lines (no line ends), in runs of the same Asz; a share `odd`
    of them holding text that the rules leave."""
    out = []
    asz = rng.randint(-5, 50)
    left = 0
    while len(out) < lines:
        if left == 0:
            asz = rng.randint(INT_MIN, INT_MAX) if rng.random() < 0.05 else asz + rng.randint(1, 3)
            left = rng.randint(*run)
        left -= 1
        r = rng.random()
        if r < odd / 2:
            out.append(b"%d %d %s" % (asz, rng.randint(0, 9), rng.choice(ODD)))
        elif r < odd:
            out.append(b"%d" % asz)  # few-numbers: Asz alone
        else:
            amounts = b" ".join(b"%d" % number(rng) for _ in range(rng.randint(0, 5)))
            out.append(b"%d %d %s" % (asz, rng.randint(0, 99), amounts))
    return out


def joined(lines, end=b"\n", last=True):
    text = end.join(lines)
    return text + end if last and lines else text


def plain(rng):
    return joined(records(rng, rng.randint(1, 400)))


def crlf(rng):
    return joined(records(rng, rng.randint(1, 400)), b"\r\n")


def mixed_ends(rng):
    return b"".join(l + rng.choice((b"\n", b"\r\n", b"\r\r\n")) for l in records(rng, 300, 0.1))


def findings(rng):
    head = rng.choice((b"", b"\xef\xbb\xbf"))  # a byte order mark, now and then
    return head + joined(records(rng, rng.randint(1, 300), odd=0.3))


def empty_line(rng):
    end = rng.choice((b"\n", b"\r\n"))
    a, b = records(rng, rng.randint(1, 200)), records(rng, rng.randint(1, 50))
    return joined(a, end) + end + joined(b, end)


def byte_26(rng):
    a, b = records(rng, rng.randint(1, 200)), records(rng, rng.randint(0, 50))
    cut = joined(a)
    if rng.random() < 0.5:  # inside a line, not at its start
        cut = cut[:-1]
    return cut + b"\x1a" + joined(b)


def no_records(rng):
    return rng.choice((b"", b"\n", b"\r\n", b"\x1a", b"\n1 1 1\n", b"\x1a\n2 2 2\n"))


def utf16(rng):
    head = rng.choice((b"", b"\xff\xfe"))  # with its byte order mark or without
    return head + joined(records(rng, rng.randint(1, 50))).decode().encode("utf-16-le")


def no_final_lf(rng):
    return joined(records(rng, rng.randint(1, 300), odd=0.05), rng.choice((b"\n", b"\r\n")), last=False)


SHAPES = [plain, crlf, mixed_ends, findings, empty_line, byte_26, no_records, utf16, no_final_lf]


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


def write_files(directory, count, seed):
    """`count` files in `directory` of the shapes in turn, every fifth gzip and
    every seventh zstd; every tenth a gzip of two members named .txt, known by
    its bytes alone. Returns their names in order."""
    rng = random.Random(seed)
    names = []
    for i in range(count):
        shape = SHAPES[i % len(SHAPES)]
        data = shape(rng)
        name = f"{i:03d}-{shape.__name__}"
        if i % 5 == 4:
            if i % 10 == 9:
                cut = len(data) // 2
                data = gzip.compress(data[:cut]) + gzip.compress(data[cut:])
                name += "-gzip.txt"
            else:
                data = gzip.compress(data)
                name += ".gz"
        elif i % 7 == 6 and shutil.which("zstd"):
            data, name = zstd(data), name + ".zst"
        else:
            name += ".txt"
        (directory / name).write_bytes(data)
        names.append(name)
    return names


def big_file(path, megabytes, seed):
    """A file of about `megabytes` MB from a few chunks of about 1.3 MB in a
    random order: CR LF and LF chunks, findings scattered, every chunk
    starting and ending with the same Asz, so that runs cross the chunks and,
    the chunks not being a round size, every cut of the file lands somewhere
    else in a line."""
    rng = random.Random(seed)
    chunks = []
    for k in range(6):
        lines = records(rng, 26000, odd=0.0005, run=(1, 40))
        lines[0] = b"42 1 " + lines[0].split(b" ", 2)[-1]
        lines[-1] = b"42 2 7"
        chunks.append(joined(lines, b"\r\n" if k % 2 else b"\n"))
    with open(path, "wb") as f:
        size = 0
        while size < megabytes * 1_000_000:
            chunk = rng.choice(chunks)
            f.write(chunk)
            size += len(chunk)
    return size


# What the tool gives.


def tool_results(balances, directory, names):
    """What `balances --json` gives of each file, by name: its balances as
    (asz, egynl) pairs, its findings as (line, column, kind, message) and its
    end object."""
    run = subprocess.run(
        [balances, "--json", "--", *names], cwd=directory, stdout=subprocess.PIPE, check=False
    )
    if run.returncode not in (0, 3):
        raise RuntimeError(f"balances exited with {run.returncode}")
    out = {}
    for line in run.stdout.splitlines():
        o = json.loads(line)
        got = out.setdefault(o["file"], {"balances": [], "findings": []})
        if o["type"] == "balance":
            got["balances"].append((o["asz"], o["egynl"]))
        elif o["type"] == "finding":
            got["findings"].append((o["line"], o["column"], o["kind"], o["message"]))
        elif o["type"] == "end":
            got["end"] = o
    return out
