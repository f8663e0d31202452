// A piece (payfile/piece.h) as bytes, to cross processes: the magic "PFpc",
// a version byte, the fields as LEB128 numbers (signed ones zigzag) in the
// order of the struct, and a CRC-32 (IEEE, as zlib's) of all that, little
// endian. A reader takes only its own version and checks every field's range,
// so that other bytes are refused, never read as a piece.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "payfile/piece.h"

namespace payfile {

namespace {

// Turns a piece into a self-contained byte string and back. Writing walks the struct once,
// appending to one growing string, then seals it with a checksum. Reading checks the frame first
// (length, magic, version, checksum), then walks the fields in the same order, so the two piece_of
// methods must change together. The reader's `ok` flag is sticky: after a failure the number
// readers give 0, and the caller's piece is assigned only once the whole walk has succeeded.
constexpr char magic[4] = {'P', 'F', 'p', 'c'};
// To be raised with a change to what the writer's piece_of emits: the fields carry no names or
// tags, so nothing else tells a reader that the layout differs.
constexpr unsigned char version = 2;

// The CRC-32 by slicing-by-8: tables[k][b] is the CRC of the byte b followed
// by k zero bytes, so that eight bytes are taken at once by eight lookups
// (byte by byte it took 16 ms for a piece of 4.4 MB, about eight times this).
using crc_tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 is the usual bytewise table, made by eight shift steps a byte. Each later table runs the
// entry of the one before through one more zero byte.
constexpr crc_tables make_crc_tables() {
  crc_tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  return t;
}

// The register starts as all ones and is inverted at the end, as this CRC requires; both the
// sealing and the checking go through here.
std::uint32_t crc32(const char *p, std::size_t n) {
  static constexpr crc_tables t = make_crc_tables();
  const auto *q = reinterpret_cast<const unsigned char *>(p);
  std::uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, q += 8) {
    // The four bytes are put together by shifts, not loaded as a word, so the result is the same
    // on a host of either byte order.
    const std::uint32_t lo = c ^ (std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 |
                                  std::uint32_t(q[2]) << 16 | std::uint32_t(q[3]) << 24);
    // The earliest byte has seven more after it in the block, hence table 7; the last has none,
    // hence table 0.
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][q[4]] ^ t[2][q[5]] ^ t[1][q[6]] ^ t[0][q[7]];
  }
  // The up to seven bytes left over go one at a time.
  for (; n > 0; --n, ++q)
    c = t[0][(c ^ *q) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The flags of a piece, one bit each.
enum : unsigned {
  f_lead = 1,
  f_tail = 2,
  f_first = 4,
  f_diagnosed = 8,
  f_lf_first = 16,
  f_lf_last = 32,
  f_cr_last = 64,
  f_more = 128, // fail.more
  // The bound the reader puts on the flags; a ninth flag has to widen it or pieces that set it are
  // refused.
  f_all = 255
};

class writer {
public:
  std::string s;
  // Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes AC 02. Zero
  // still takes one byte, which the reader's count bounds rely on.
  void u(std::uint64_t v) {
    while (v >= 0x80) {
      s += static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    s += static_cast<char>(v);
  }
  void i(std::int64_t v) {
    // Small magnitudes of either sign stay short: 3 becomes 6 and -3 becomes 5. The shift is done
    // unsigned so that INT64_MIN has no signed overflow.
    u(v < 0 ? ~(static_cast<std::uint64_t>(v) << 1) : static_cast<std::uint64_t>(v) << 1);
  }
  void b(const payfile::balance &e) {
    i(e.asz);
    i(e.egynl);
  }
  void t(const tally &x) {
    u(x.bytes);
    u(x.lfs);
    u((x.blank ? 1u : 0u) | (x.has_26 ? 2u : 0u) | (x.lf ? 4u : 0u) | (x.lf_but_26 ? 8u : 0u));
  }
  void piece_of(const piece &p) {
    u((p.has_lead ? f_lead : 0u) | (p.has_tail ? f_tail : 0u) | (p.first ? f_first : 0u) |
      (p.diagnosed ? f_diagnosed : 0u) | (p.lf_first ? f_lf_first : 0u) |
      (p.lf_last ? f_lf_last : 0u) | (p.cr_last ? f_cr_last : 0u) | (p.fail.more ? f_more : 0u));
    b(p.lead);
    b(p.tail);
    i(p.lead_sum);
    i(p.tail_sum);
    u(p.lead_records);
    u(p.tail_records);
    u(p.records);
    u(p.lines);
    u(p.balances.size());
    for (const payfile::balance &e : p.balances)
      b(e);
    u(p.wides.size());
    for (const piece::wide_run &w : p.wides) {
      u(w.at);
      i(w.egynl);
    }
    u(p.found.size());
    for (const piece::kept_finding &k : p.found) {
      u(k.kind);
      u(k.length);
      u(k.line);
      u(k.column);
    }
    // The lengths written with the findings add up to this size, which the reader demands.
    u(p.found_text.size());
    s += p.found_text;
    u(p.findings);
    u(p.finding_lines);
    u(p.first_finding);
    u(p.kinds);
    u(p.opening.line);
    // Without an opening finding only the 0 is written, and the reader skips the same fields.
    if (p.opening.line != 0) {
      u(p.opening.kind);
      u(p.opening.column);
      u(p.opening.detail.size());
      s += p.opening.detail;
    }
    u(p.end);
    u(p.end_line);
    u(p.end_column);
    u(p.fail.cause);
    i(p.fail.error);
    u(p.fail.line);
    u(p.fail.bytes);
    u(p.bytes);
    t(p.whole);
    t(p.after);
    // The readings of a last line are whole pieces themselves, written by the same method without
    // a frame of their own.
    u(p.last_line.size());
    for (const piece &q : p.last_line)
      piece_of(q);
  }
};

// Reads from a range it does not own, which must outlive it. Numbers out of range clear `ok`
// rather than throw, so callers may read several fields before they test it.
class reader {
public:
  reader(const char *b, const char *e) : p(b), end(e) {}
  bool ok = true;
  bool done() const { return ok && p == end; }
  std::uint64_t u(std::uint64_t most = UINT64_MAX) {
    std::uint64_t v = 0;
    for (unsigned shift = 0; ok; shift += 7) {
      if (p == end || shift > 63) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(*p++);
      // The tenth byte holds only bit 63, so anything above 1 would overflow or run on.
      if (shift == 63 && c > 1)
        ok = false;
      v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      if ((c & 0x80) == 0)
        break;
    }
    if (v > most)
      ok = false;
    return ok ? v : 0;
  }
  std::int64_t i(std::int64_t least, std::int64_t most) {
    const std::uint64_t z = u();
    // Undoes the zigzag: 5 gives -2 - 1 = -3. Negating before the subtraction keeps INT64_MIN in
    // range.
    const std::int64_t v =
        (z & 1) != 0 ? -static_cast<std::int64_t>(z >> 1) - 1 : static_cast<std::int64_t>(z >> 1);
    if (v < least || v > most)
      ok = false;
    return ok ? v : 0;
  }
  void b(payfile::balance &e) {
    e.asz = static_cast<int>(i(INT32_MIN, INT32_MAX));
    e.egynl = static_cast<int>(i(INT32_MIN, INT32_MAX));
  }
  void t(tally &x) {
    x.bytes = u();
    x.lfs = u(x.bytes);
    const std::uint64_t f = u(15);
    x.blank = (f & 1) != 0;
    x.has_26 = (f & 2) != 0;
    x.lf = (f & 4) != 0;
    x.lf_but_26 = (f & 8) != 0;
  }
  // The most items of `each` bytes at least that the bytes left can hold.
  std::uint64_t room(std::uint64_t each) const {
    // Checked before a resize, so that a count in the input cannot ask for more items than its
    // bytes could encode: with 10 bytes left, at most 5 balances.
    return static_cast<std::uint64_t>(end - p) / each;
  }
  bool piece_of(piece &q, bool nested) {
    const std::uint64_t f = u(f_all);
    q.has_lead = (f & f_lead) != 0;
    q.has_tail = (f & f_tail) != 0;
    q.first = (f & f_first) != 0;
    q.diagnosed = (f & f_diagnosed) != 0;
    q.lf_first = (f & f_lf_first) != 0;
    q.lf_last = (f & f_lf_last) != 0;
    q.cr_last = (f & f_cr_last) != 0;
    q.fail.more = (f & f_more) != 0;
    b(q.lead);
    b(q.tail);
    q.lead_sum = i(INT64_MIN, INT64_MAX);
    q.tail_sum = i(INT64_MIN, INT64_MAX);
    q.lead_records = u();
    q.tail_records = u();
    q.records = u();
    q.lines = u();
    // A lead's and a tail's int is its exact sum's, both in the piece.
    ok = ok && q.lead_records <= q.records && q.tail_records <= q.records &&
         q.lead.egynl == static_cast<int>(static_cast<std::uint32_t>(q.lead_sum)) &&
         q.tail.egynl == static_cast<int>(static_cast<std::uint32_t>(q.tail_sum));
    q.balances.resize(static_cast<std::size_t>(u(room(2))));
    for (payfile::balance &e : q.balances)
      b(e);
    q.wides.resize(
        static_cast<std::size_t>(u(std::min<std::uint64_t>(room(2), q.balances.size()))));
    for (std::size_t k = 0; k < q.wides.size() && ok; ++k) {
      piece::wide_run &w = q.wides[k];
      // With no balances the count of wides is bounded to 0, so this subtraction is not reached at
      // size 0. A failed read gives 0, still a valid index.
      w.at = u(q.balances.size() - 1);
      w.egynl = i(INT64_MIN, INT64_MAX);
      // Positions strictly rise, and the balance is the low 32 bits of the exact sum: 4294967301
      // goes with 5.
      ok = ok && (k == 0 || w.at > q.wides[k - 1].at) &&
           q.balances[static_cast<std::size_t>(w.at)].egynl ==
               static_cast<int>(static_cast<std::uint32_t>(w.egynl));
    }
    q.found.resize(static_cast<std::size_t>(u(room(4))));
    std::uint64_t text = 0;
    for (piece::kept_finding &k : q.found) {
      k.kind = static_cast<finding::kind_t>(u(finding::sum_wraps));
      k.length = static_cast<std::uint32_t>(u(UINT32_MAX));
      k.line = u(q.lines);
      k.column = u();
      text += k.length;
      ok = ok && k.line > 0 && k.column > 0;
    }
    const std::uint64_t n = u(room(1));
    // The text is cut up by the findings' lengths, so their sum must match it exactly. Returning
    // here also keeps a failed read from moving `p`.
    if (!ok || n != text)
      return ok = false;
    q.found_text.assign(p, static_cast<std::size_t>(n));
    p += n;
    q.findings = u();
    q.finding_lines = u(q.findings);
    q.first_finding = u(q.lines);
    q.kinds = static_cast<unsigned>(u(255));
    q.opening.line = u(1);
    if (q.opening.line != 0) {
      q.opening.kind = static_cast<finding::kind_t>(u(finding::sum_wraps));
      q.opening.column = u();
      const std::uint64_t d = u(room(1));
      if (!ok)
        return false;
      q.opening.detail.assign(p, static_cast<std::size_t>(d));
      p += d;
    }
    q.end = static_cast<piece::end_t>(u(piece::failed));
    q.end_line = u(q.lines + 1); // a byte 26 at the start of a line after the last
    q.end_column = u();
    q.fail.cause = static_cast<failure::cause_t>(u(failure::stopped));
    q.fail.error = static_cast<int>(i(INT32_MIN, INT32_MAX));
    q.fail.line = u();
    q.fail.bytes = u();
    q.bytes = u();
    t(q.whole);
    t(q.after);
    // A piece has a failure cause exactly when its end is `failed`; one without the other is
    // refused.
    ok = ok && q.found.size() <= q.findings && q.whole.bytes <= q.bytes &&
         q.after.bytes <= q.bytes && (q.end == piece::failed) == (q.fail.cause != failure::none);
    const std::uint64_t readings = u(2);
    // There are no readings or two, and only for an outer piece that ends in a CR. Refusing them
    // in a nested one limits the recursion to one level.
    if (!ok || (readings != 0 && (readings != 2 || nested || !q.cr_last)))
      return ok = false;
    q.last_line.resize(static_cast<std::size_t>(readings));
    for (piece &r : q.last_line)
      if (!piece_of(r, true))
        return ok = false;
    return ok;
  }

private:
  const char *p;
  const char *end;
};

} // namespace

// The checksum covers the magic and version too, so it is taken before its own four bytes are
// appended.
std::string to_bytes(const piece &p) {
  writer w;
  w.s.assign(magic, sizeof magic);
  w.s += static_cast<char>(version);
  w.piece_of(p);
  const std::uint32_t c = crc32(w.s.data(), w.s.size());
  for (unsigned k = 0; k < 4; ++k)
    w.s += static_cast<char>((c >> (8 * k)) & 0xFF);
  // A member of a local is not moved on return by itself; without the move the string would be
  // copied.
  return std::move(w.s);
}

// False leaves `out` untouched, whether the bytes were refused or memory ran out. The least length
// is 9: magic, version and checksum, so the subtractions of 4 below cannot wrap.
bool from_bytes(const char *p, std::size_t n, piece &out) {
  if (n < sizeof magic + 1 + 4 || std::memcmp(p, magic, sizeof magic) != 0 ||
      static_cast<unsigned char>(p[sizeof magic]) != version)
    return false;
  std::uint32_t c = 0;
  for (unsigned k = 0; k < 4; ++k)
    c |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[n - 4 + k])) << (8 * k);
  if (crc32(p, n - 4) != c)
    return false;
  try {
    reader r(p + sizeof magic + 1, p + n - 4);
    piece q;
    // Bytes left over after the last field are refused as well.
    if (!r.piece_of(q, false) || !r.done())
      return false;
    out = std::move(q);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

} // namespace payfile
