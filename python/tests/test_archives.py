"""Archives, as the tool reads them: a zip's entries each a payment file,
their balances in the archive's order; a damaged or unread entry, and every
other archive, raise payfile.Error with the tool's words."""

import gzip
import io
import tarfile
import zipfile

import pytest

import payfile
from conftest import tool

PAY = b"1 100 5\n1 200 -5\n2 0 3\n"  # 1 0, 2 3
MORE = b"3 12 1\nx\n"  # 3 1, 0 0, a finding on line 2


def write_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return path


@pytest.mark.parametrize("method", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
def test_one_entry_is_read_as_the_file(tmp_path, method):
    plain = tmp_path / "more.txt"
    plain.write_bytes(MORE)
    z = write_zip(tmp_path / "one.zip", [("more.txt", MORE)], method)
    r, f = payfile.balances(z, findings=True), payfile.balances(plain, findings=True)
    assert r.asz.tolist() == f.asz.tolist() == [3, 0]
    assert r.egynl.tolist() == f.egynl.tolist()
    assert r.findings == f.findings
    assert r.summary == f.summary


def test_entries_in_order_findings_named(tmp_path):
    z = write_zip(tmp_path / "two.zip", [("d/", b""), ("pay.txt", PAY), ("more.txt", MORE)])
    r = payfile.balances(z, findings=True)
    assert r.asz.tolist() == [1, 2, 3, 0]
    assert r.egynl.tolist() == [0, 3, 1, 0]
    assert r.summary.records == 5 and r.summary.balances == 4
    assert r.summary.first_line_with_findings == 2
    assert r.findings and all(f.detail.startswith("more.txt: ") for f in r.findings)
    assert payfile.read_balances(z)["asz"].tolist() == [1, 2, 3, 0]
    # The tool gives the same balances, each marked with its entry.
    status, out, _ = tool(str(z))
    assert status == 0
    assert out.decode().splitlines() == [
        "%s:pay.txt:1 0" % z, "%s:pay.txt:2 3" % z, "%s:more.txt:3 1" % z, "%s:more.txt:0 0" % z]


def test_an_empty_zip_has_no_balance(tmp_path):
    r = payfile.balances(write_zip(tmp_path / "e.zip", []))
    assert len(r) == 0 and r.summary.records == 0


def damage_crc(data, name):
    """The zip's bytes with the central directory's CRC-32 of `name` changed."""
    at = data.index(b"PK\x01\x02")
    while data[at + 46:at + 46 + len(name)] != name:
        at = data.index(b"PK\x01\x02", at + 4)
    b = bytearray(data)
    b[at + 16] ^= 0xFF
    return bytes(b)


def test_a_damaged_entry_raises_with_its_name(tmp_path):
    z = write_zip(tmp_path / "d.zip", [("pay.txt", PAY), ("more.txt", MORE)])
    z.write_bytes(damage_crc(z.read_bytes(), b"more.txt"))
    with pytest.raises(payfile.Error) as e:
        payfile.balances(z)
    assert e.value.message == "more.txt: the zip data is corrupt (incorrect data check)"
    assert e.value.filename == str(z)
    # The balances before it stay: the whole first entry, the second's text.
    assert e.value.result.asz.tolist() == [1, 2, 3, 0]
    status, _, err = tool(str(z))
    assert status == 1
    assert err == "balances: %s:more.txt: the zip data is corrupt (incorrect data check)\n" % z


def tar_bytes():
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo("pay.txt")
        info.size = len(PAY)
        t.addfile(info, io.BytesIO(PAY))
    return out.getvalue()


ENCRYPTED = "an encrypted zip entry, which payfile does not read; extract it first"


@pytest.mark.parametrize("kind,data,message", [
    ("tar", tar_bytes(), "a tar archive, which payfile does not read; extract it first"),
    ("tar.gz", gzip.compress(tar_bytes()),
     "a gzip file holding a tar archive, which payfile does not read; extract it first"),
    ("7z", b"7z\xbc\xaf\x27\x1c\x00\x04" + bytes(40),
     "a 7z archive, which payfile does not read; extract it first"),
    ("rar", b"Rar!\x1a\x07\x01\x00" + bytes(40),
     "a rar archive, which payfile does not read; extract it first"),
    ("cab", b"MSCF\x00\x00\x00\x00" + bytes(40),
     "a cab archive, which payfile does not read; extract it first"),
])
@pytest.mark.parametrize("source", ["path", "bytes"])
def test_other_archives_are_refused(tmp_path, kind, data, message, source):
    path = tmp_path / ("a." + kind)
    path.write_bytes(data)
    with pytest.raises(payfile.Error) as e:
        payfile.balances(path if source == "path" else data)
    assert e.value.message == message
    status, _, err = tool(str(path))
    assert status == 1
    assert err == "balances: %s: %s\n" % (path, message.replace("payfile", "balances"))


def test_entries_not_read_are_refused_by_name(tmp_path):
    z = tmp_path / "bz.zip"
    write_zip(z, [("pay.txt", PAY)], zipfile.ZIP_BZIP2)
    with pytest.raises(payfile.Error) as e:
        payfile.balances(z)
    assert e.value.message == ("a zip entry compressed with bzip2, which payfile does not read; "
                               "extract it first")
    assert e.value.result.asz.tolist() == []


@pytest.mark.parametrize("source", ["bytes", "file object", "reader"])
def test_a_zip_not_named_is_refused(tmp_path, source):
    z = write_zip(tmp_path / "a.zip", [("pay.txt", PAY)])
    data = z.read_bytes()
    with pytest.raises(payfile.Error) as e:
        if source == "reader":
            list(payfile.Reader(z))
        else:
            payfile.balances(data if source == "bytes" else io.BytesIO(data))
    assert e.value.message.startswith("a zip archive")
