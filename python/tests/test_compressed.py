"""Compressed input, as the tool reads it: gzip and zstd known by their magic
bytes, from a path, data or a file object; a file that is cut, corrupt or
followed by bytes not its format's raises payfile.Error with the tool's words
and the balances before; a format this build does not read is refused."""

import gzip
import io
import lzma
import re
import shutil
import struct
import subprocess
import zlib

import pytest

import payfile
from conftest import same_as_tool, tool, tool_json

KINDS = {
    "path": lambda p: p,
    "bytes": lambda p: p.read_bytes(),
    "file object": lambda p: io.BytesIO(p.read_bytes()),
}


def compressed(tmp_path, source, fmt):
    data = source.read_bytes()
    if fmt == "gzip":
        out = tmp_path / "pay.gz"
        out.write_bytes(gzip.compress(data[: len(data) // 2]) + gzip.compress(data[len(data) // 2:]))
    else:
        if shutil.which("zstd") is None:
            pytest.skip("no zstd here to make a zstd file")
        out = tmp_path / "pay.zst"
        subprocess.run(["zstd", "-q", "-f", "-o", str(out), str(source)], check=True)
    return out


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("fmt", ["gzip", "zstd"])
def test_compressed_as_the_tool(tmp_path, generated, fmt, kind):
    path = compressed(tmp_path, generated["findings"], fmt)
    want = tool_json(path)
    assert want.asz  # the tool read it
    same_as_tool(payfile.balances(KINDS[kind](path), findings=True), want)
    assert [tuple(b) for b in payfile.Enumerator(KINDS[kind](path))] == list(
        zip(want.asz, want.egynl))
    assert len(list(payfile.Reader(KINDS[kind](path)))) == want.end["records"]


def damaged(tmp_path, generated, how):
    good = compressed(tmp_path, generated["runs"], "gzip" if how != "zstd cut" else "zstd")
    data = good.read_bytes()
    if how.endswith("cut"):
        data = data[: len(data) * 2 // 3]
    elif how == "corrupt":
        data = data[:-8] + bytes([data[-8] ^ 0xFF]) + data[-7:]  # the data check
    elif how == "trailing":
        data += b"not gzip"
    bad = tmp_path / ("bad" + good.suffix)
    bad.write_bytes(data)
    return bad


@pytest.mark.parametrize("how", ["gzip cut", "zstd cut", "corrupt", "trailing"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_damaged_file(tmp_path, generated, how, kind):
    bad = damaged(tmp_path, generated, how)
    status, out, err = tool("-j1", str(bad))
    assert status == 1
    with pytest.raises(payfile.Error) as e:
        payfile.balances(KINDS[kind](bad))
    assert isinstance(e.value, OSError) and e.value.errno is None
    assert err == "balances: %s: %s\n" % (bad, e.value.message)
    if kind == "path":
        assert "balances: %s\n" % e.value == err
    r = e.value.result
    assert "".join("%d %d\n" % b for b in zip(r.asz.tolist(), r.egynl.tolist())) == out.decode()
    with pytest.raises(payfile.Error, match=re.escape(e.value.message)):
        list(payfile.Enumerator(KINDS[kind](bad)))


@pytest.mark.parametrize("kind", KINDS)
def test_a_format_not_read(tmp_path, kind):
    p = tmp_path / "pay.xz"
    p.write_bytes(lzma.compress(b"1 1 1\n"))
    status, out, err = tool(str(p))
    if status == 0:
        pytest.skip("this build reads xz")
    with pytest.raises(payfile.Error) as e:
        payfile.balances(KINDS[kind](p))
    assert err == "balances: %s: %s\n" % (p, e.value.message.replace("payfile", "balances"))
    assert "an xz file, which this build of payfile cannot read" in e.value.message


# A named file of many gzip members or zstd frames is decoded a stretch of
# members at a time on the threads, as the tool takes it: the cuts fall inside
# lines, so that the stretches' joins meet cut lines.
def bgzf_block(text):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    d = c.compress(text) + c.flush()
    size = 18 + len(d) + 8 - 1
    head = b"\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0" + struct.pack("<H", size)
    return head + d + struct.pack("<II", zlib.crc32(text), len(text))


def zstd_frame(text):
    if shutil.which("zstd") is None:
        pytest.skip("no zstd here to make a zstd file")
    return subprocess.run(["zstd", "-q", "-c"], input=text, capture_output=True,
                          check=True).stdout


MEMBERS = {
    # bgzip's blocks, of 65,280 bytes of text, and its empty block at the end.
    "bgzip": (65280, bgzf_block, True),
    # `cat a.gz b.gz ...`: members that record nothing of their size.
    "gzip members": (100003, gzip.compress, False),
    "zstd frames": (100003, zstd_frame, False),
}


def many_members(source, how):
    """The members of `source` packed as `how` says, in order."""
    step, pack, end = MEMBERS[how]
    data = source.read_bytes()
    members = [pack(data[i:i + step]) for i in range(0, len(data), step)]
    return members + [pack(b"")] if end else members


def written(tmp_path, members, name):
    p = tmp_path / name
    p.write_bytes(b"".join(members))
    return p


@pytest.mark.parametrize("jobs", [1, 2, 0])
@pytest.mark.parametrize("how", MEMBERS)
def test_many_members_on_threads_as_the_tool(tmp_path, generated, how, jobs):
    members = many_members(generated["findings"], how)
    path = written(tmp_path, members, "pay.gz" if "gz" in how else "pay.zst")
    want = tool_json(path, "-j%d" % jobs)
    assert want.findings  # the joins meet findings too
    r = payfile.balances(path, jobs=jobs, findings=True)
    same_as_tool(r, want)
    if jobs == 2:
        assert r.summary.jobs == 2


@pytest.mark.parametrize("jobs", [1, 2, 0])
@pytest.mark.parametrize("how", MEMBERS)
def test_a_damaged_member_on_threads(tmp_path, generated, how, jobs):
    members = many_members(generated["runs"], how)
    # A member past the middle whose data check fails: its last bytes are the
    # gzip member's CRC and size, or the zstd frame's checksum.
    i = len(members) * 2 // 3
    m = members[i]
    members[i] = m[:-8] + bytes([m[-8] ^ 0xFF]) + m[-7:] if "gz" in how else (
        m[:-1] + bytes([m[-1] ^ 0xFF]))
    bad = written(tmp_path, members, "bad.gz" if "gz" in how else "bad.zst")
    status, out, err = tool("-j%d" % jobs, str(bad))
    assert status == 1
    assert out == tool("-j1", str(bad))[1]
    with pytest.raises(payfile.Error) as e:
        payfile.balances(bad, jobs=jobs)
    assert err == "balances: %s\n" % e.value
    r = e.value.result
    assert r.asz.size > 0
    assert "".join("%d %d\n" % b for b in zip(r.asz.tolist(), r.egynl.tolist())) == out.decode()
