#include "piece.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <egyenlegek.h>
#include <payfile/decode.h>
#include <payfile/input.h>
#include <payfile/piece.h>

#include "held.h"
#include "result.h"
#include "source.h"

namespace payfile_python {

namespace {

// The bytes of a bytes-like object, held for the life of this value: a
// buffer that cannot change size meanwhile, so that it is read without the GIL.
class bytes_view {
public:
  explicit bytes_view(py::handle obj) {
    if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE) != 0)
      throw py::error_already_set();
  }
  bytes_view(const bytes_view &) = delete;
  bytes_view &operator=(const bytes_view &) = delete;
  ~bytes_view() { PyBuffer_Release(&view); }
  const char *data() const { return static_cast<const char *>(view.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view.len); }

private:
  Py_buffer view{};
};

// The piece that `self` holds: TypeError for one made without it
// (Piece.__new__(Piece)).
const payfile::piece &piece_of(py::handle self) {
  return held<payfile::piece>(self, "payfile.Piece",
                              "pieces are made by payfile.piece() and Piece.from_bytes()");
}

// Bytes enough for every magic that decode() knows.
constexpr std::size_t magic_bytes = 16;

// The format of data that starts with the n bytes at b, as decode() tells
// it: "plain", or a compressed format's name ("gzip", "zstd", ...).
std::string format_at(const char *b, std::size_t n) {
  const std::string first(b, std::min(n, magic_bytes));
  std::size_t at = 0;
  payfile::input in;
  in.open([&](char *p, std::size_t k, int &) {
    k = std::min(k, first.size() - at);
    std::copy_n(first.data() + at, k, p);
    at += k;
    return static_cast<std::ptrdiff_t>(k);
  });
  payfile::decoded text;
  if (payfile::decode(in, text) != 0)
    return "plain";
  return text.format();
}

payfile::piece scan(py::handle data, bool first, const py::object &kernel) {
  std::string kernel_name;
  payfile::options opt;
  opt.kernel = level_named(kernel, kernel_name);
  // Kept always: the whole file's summary counts the findings either way, and
  // only the join knows whether they are wanted.
  opt.findings = true;
  const bytes_view bytes(data);
  if (first) {
    // A compressed file's stretch is no text, and one cut out of the stream
    // cannot be decompressed: refused as the tool refuses what it cannot read.
    const std::string format = format_at(bytes.data(), bytes.size());
    if (format != "plain") {
      std::string shown = "a " + format + " file";
      for (const payfile::codec_info &c : payfile::codecs())
        if (format == c.name)
          shown = c.shown;
      raise_failure("data",
                    shown +
                        ", which payfile.piece does not read (a compressed stream cannot be "
                        "cut into pieces: payfile.balances reads it whole); decompress it first",
                    0, py::none(), py::none());
    }
  }
  const py::gil_scoped_release nogil;
  return payfile::scan_piece(bytes.data(), bytes.size(), first, opt);
}

payfile::piece from_bytes(py::handle data) {
  const bytes_view bytes(data);
  payfile::piece p;
  if (!payfile::from_bytes(bytes.data(), bytes.size(), p))
    throw py::value_error("not the byte form of a payfile.Piece of this version (another "
                          "version's, cut short or changed)");
  return p;
}

py::bytes to_bytes(py::handle self) {
  const std::string b = payfile::to_bytes(piece_of(self));
  return py::bytes(b.data(), b.size());
}

py::tuple join(const py::iterable &pieces, bool findings) {
  // Held, so that the pieces outlive the join without the GIL.
  std::vector<py::object> held;
  std::vector<const payfile::piece *> in;
  for (const py::handle h : pieces) {
    if (!py::isinstance<payfile::piece>(h))
      throw py::type_error(std::string("join takes payfile.Piece values, not ") +
                           Py_TYPE(h.ptr())->tp_name);
    held.push_back(py::reinterpret_borrow<py::object>(h));
    in.push_back(&piece_of(h));
  }
  column asz, egynl;
  std::vector<payfile::finding> found;
  payfile::summary sum;
  {
    const py::gil_scoped_release nogil;
    payfile::options opt;
    opt.findings = true;
    const auto take = [&](const payfile::balance *b, std::size_t n) { append(asz, egynl, b, n); };
    payfile::joiner j(opt, take,
                      findings ? [&](const payfile::finding &f) { found.push_back(f); }
                               : std::function<void(const payfile::finding &)>());
    for (const payfile::piece *p : in)
      if (!j.add(*p))
        break;
    sum = j.finish();
  }
  return result(asz, egynl, findings ? &found : nullptr, sum, payfile::kernel_level(),
                sum.failed ? payfile::describe(sum.failed) : std::string());
}

// The scan of `data` as piece() makes it, cut in two: its inner balances as
// two int32 arrays, and the piece without them (its ends), which joins as the
// piece would in join_ends. The ends keep one balance in place of the inner
// ones when there are any, so that a join sees the runs closed as the piece
// closes them.
py::tuple scan_parts(py::handle data, bool first, const py::object &kernel) {
  payfile::piece p = scan(data, first, kernel);
  column asz, egynl;
  const std::size_t n = p.balances.size();
  append(asz, egynl, p.balances.data(), n);
  std::vector<payfile::balance>().swap(p.balances);
  // The exact sums of the inner runs went with them.
  p.wides.clear();
  if (n > 0)
    p.balances.push_back({0, 0});
  return py::make_tuple(asz.release(), egynl.release(), py::cast(std::move(p)));
}

// Every Asz of the runs at the ends of p, of the last line's readings too.
void ends_asz(const payfile::piece &p, std::vector<std::int32_t> &out) {
  if (p.has_lead)
    out.push_back(p.lead.asz);
  if (p.has_tail)
    out.push_back(p.tail.asz);
  for (const payfile::piece &q : p.last_line) {
    for (const payfile::balance &b : q.balances)
      out.push_back(b.asz);
    ends_asz(q, out);
  }
}

// The join of the ends of a file's pieces (scan_parts) in file order, `counts`
// their inner balances' numbers: a list of k + 1 pairs of int32 arrays, [i]
// the balances that go before piece i's inner ones and [k] those after the
// last, a list of k bools, whether piece i's inner balances are taken (the
// pieces after the end of the data give none), and the result tuple of the
// join (balances empty; the summary counts the inner ones taken). Each piece's
// inner balances stand in the join as one marker balance of an Asz that no end
// run has, so that where they go is where the marker comes out.
py::tuple join_ends(const py::iterable &pieces, const py::iterable &counts_in, bool findings) {
  std::vector<payfile::piece> in;
  for (const py::handle h : pieces) {
    if (!py::isinstance<payfile::piece>(h))
      throw py::type_error(std::string("join_ends takes payfile.Piece values, not ") +
                           Py_TYPE(h.ptr())->tp_name);
    in.push_back(piece_of(h));
  }
  std::vector<std::uint64_t> counts;
  for (const py::handle h : counts_in)
    counts.push_back(h.cast<std::uint64_t>());
  if (counts.size() != in.size())
    throw py::value_error("join_ends takes a count for each piece");
  const std::size_t k = in.size();
  std::vector<std::vector<payfile::balance>> segments(k + 1);
  std::vector<bool> taken(k, false);
  std::vector<payfile::finding> found;
  payfile::summary sum;
  {
    const py::gil_scoped_release nogil;
    std::vector<std::int32_t> used;
    for (const payfile::piece &p : in)
      ends_asz(p, used);
    std::sort(used.begin(), used.end());
    std::int32_t marker = INT32_MIN;
    for (const std::int32_t a : used) {
      if (a > marker)
        break;
      if (a == marker)
        ++marker; // fewer end runs than Asz values: one is free
    }
    for (std::size_t i = 0; i < k; ++i) {
      in[i].balances.clear();
      if (counts[i] > 0)
        in[i].balances.push_back({marker, 0});
    }
    std::vector<payfile::balance> out;
    payfile::options opt;
    opt.findings = true;
    const auto take = [&](const payfile::balance *b, std::size_t n) {
      out.insert(out.end(), b, b + n);
    };
    payfile::joiner j(opt, take,
                      findings ? [&](const payfile::finding &f) { found.push_back(f); }
                               : std::function<void(const payfile::finding &)>());
    for (const payfile::piece &p : in)
      if (!j.add(p))
        break;
    sum = j.finish();
    std::size_t next = 0; // the next piece with inner balances
    while (next < k && counts[next] == 0)
      ++next;
    std::vector<payfile::balance> cur;
    for (const payfile::balance &b : out) {
      if (b.asz != marker || next == k) {
        cur.push_back(b);
        continue;
      }
      segments[next].swap(cur);
      taken[next] = true;
      --sum.balances;
      sum.balances += counts[next];
      do
        ++next;
      while (next < k && counts[next] == 0);
    }
    segments[k].swap(cur);
  }
  py::list arrays;
  for (const std::vector<payfile::balance> &seg : segments) {
    column asz, egynl;
    append(asz, egynl, seg.data(), seg.size());
    arrays.append(py::make_tuple(asz.release(), egynl.release()));
  }
  py::list took;
  for (const bool t : taken)
    took.append(t);
  column asz, egynl;
  return py::make_tuple(arrays, took,
                        result(asz, egynl, findings ? &found : nullptr, sum,
                               payfile::kernel_level(),
                               sum.failed ? payfile::describe(sum.failed) : std::string()));
}

// The format that a file starting with the bytes of `head` has: "plain",
// which can be cut into pieces, or a compressed format's name, which is read
// whole from its start.
std::string format_of(py::handle head) {
  const bytes_view bytes(head);
  return format_at(bytes.data(), bytes.size());
}

} // namespace

void bind_pieces(py::module_ &m) {
  py::class_<payfile::piece> c(m, "Piece",
                               "A piece of a payment file: what payfile.piece gives; see there.");
  c.def_property_readonly(
       "first", [](py::handle self) { return piece_of(self).first; },
       "Whether the piece starts at the file's start.")
      .def_property_readonly(
          "size", [](py::handle self) { return piece_of(self).bytes; }, "The bytes scanned.")
      .def_property_readonly(
          "lines", [](py::handle self) { return piece_of(self).lines; },
          "The lines started in it (an empty line that ends the data included).")
      .def_property_readonly(
          "records", [](py::handle self) { return piece_of(self).records; }, "The records taken.")
      .def_property_readonly(
          "data_ended",
          [](py::handle self) {
            const payfile::piece &p = piece_of(self);
            return p.end == payfile::piece::empty_line || p.end == payfile::piece::byte_26;
          },
          "Whether an empty line or a byte 26 in it ends the data.")
      .def("__bytes__", &to_bytes, "The byte form, which Piece.from_bytes reads back anywhere.")
      .def_static("from_bytes", &from_bytes, py::arg("data"),
                  "The piece whose byte form `data` is; ValueError for bytes that are not one.")
      .def(py::pickle(&to_bytes, [](const py::bytes &b) { return from_bytes(b); }))
      .def("__repr__", [](py::handle self) {
        const payfile::piece &p = piece_of(self);
        return "<payfile.Piece of " + std::to_string(p.bytes) + " bytes, " +
               std::to_string(p.lines) + " lines" + (p.first ? ", first" : "") + ">";
      });
  init_once(c, "__setstate__", "payfile.Piece", "Piece.from_bytes makes another");
  m.def("piece", &scan, py::arg("data"), py::arg("first"), py::arg("kernel"),
        "The piece of bytes-like data; see payfile.piece.");
  m.def("piece_parts", &scan_parts, py::arg("data"), py::arg("first"), py::arg("kernel"),
        "The piece of data cut in two: (asz, egynl, ends), its inner balances and the piece "
        "without them, for join_ends.");
  m.def("join_ends", &join_ends, py::arg("ends"), py::arg("counts"), py::arg("findings"),
        "The join of the ends of a file's pieces (piece_parts), counts their inner balances: "
        "(segments, taken, result); see payfile.dask.");
  m.def("format_of", &format_of, py::arg("head"),
        "The format of a file that starts with the bytes head: 'plain', or a compressed "
        "format's name, as the library's decode tells it.");
  m.def("join", &join, py::arg("pieces"), py::arg("findings"),
        "The join of pieces in file order: (asz, egynl, findings, summary, failure); see "
        "payfile.join.");
}

} // namespace payfile_python
