#ifndef PAYFILE_PAYFILE_PIECE_H
#define PAYFILE_PAYFILE_PIECE_H

// A piece of a payment file as a value: what the scan of a stretch of the
// file's bytes gives, everything that joining it to the pieces beside it needs,
// so that a file can be scanned in pieces anywhere (threads, processes,
// machines) and joined in file order into exactly the balances, the summary and
// the findings that egyenlegek gives for the whole file, however it was cut.
//
// A cut must fall at a line end: right after an LF, or inside a CR LF (the
// piece before ends in the CR, the next starts with the LF). A join refuses a
// piece that does not start at a line end of the piece before (the one before
// ends in neither LF nor CR, or in a CR that no LF follows): it stops there with
// failure::bad_cut, as a failure stops a read. The engine's threads take their
// ranges as pieces of this kind and join them through the same join.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "egyenlegek.h"
#include "failure.h"

namespace payfile {

// The bytes of a stretch in the tally that the data-ends finding needs of
// what follows the end of the data: as linefile::count_rest counts a file's
// rest, in pieces that add up in file order.
struct tally {
  std::uint64_t bytes = 0; // all of them
  std::uint64_t lfs = 0;   // the LFs among them
  bool blank = true;       // every byte but the first byte 26 a CR or an LF
  bool has_26 = false;     // a byte 26 among them
  bool lf = false;         // the last byte an LF
  bool lf_but_26 = false;  // the last byte but the first byte 26 an LF
};

// What the scan of a stretch of lines gave. Line numbers count from the
// piece's first line (1); a join puts the lines before in front.
struct piece {
  // A finding kept, its detail in found_text after the details before it.
  struct kept_finding {
    finding::kind_t kind;
    std::uint32_t length; // of its detail
    std::uint64_t line, column;
  };

  // The runs. `lead` is the first run, closed inside the piece by a record of
  // another Asz: it may continue the run the piece before left open. Then the
  // runs that lie wholly inside, in order, and `tail`, the run open at the end,
  // which the next piece may continue. A piece of one run has only a tail.
  bool has_lead = false;
  balance lead{0, 0};
  std::vector<balance> balances;
  bool has_tail = false;
  balance tail{0, 0};
  // The exact sums of the lead and the tail, and their records in the piece,
  // so that a join can tell the sum and the lines of a run that crosses a cut.
  std::int64_t lead_sum = 0, tail_sum = 0;
  std::uint64_t lead_records = 0, tail_records = 0;
  // The whole runs whose exact sums lie outside the int range: the index of
  // each among them (in `balances`, or in the text of an engine's part), in
  // order, and that sum.
  struct wide_run {
    std::uint64_t at;
    std::int64_t egynl;
  };
  std::vector<wide_run> wides;
  std::uint64_t records = 0;
  std::uint64_t lines = 0; // lines started, an empty one that ends the data included

  // The findings, kept when scanned with options::findings, in line order.
  std::vector<kept_finding> found;
  std::string found_text;
  std::uint64_t findings = 0;      // findings, kept or only counted
  std::uint64_t finding_lines = 0; // lines with one or more
  std::uint64_t first_finding = 0; // the first such line, 0 for none
  unsigned kinds = 0;              // of the kept ones, a bit 1 << kind each
  // The finding of the file's start (a UTF-8 byte order mark, UTF-16 text) in
  // the piece of the file's first line, kept whether or not findings are; line 0
  // in any other piece. A join tells a UTF-16 file by it (summary::opening).
  finding opening{};

  // How the lines ended: at the end of the stretch (more), at an empty line or
  // a byte 26 that ends the data (its line and column), or a failure (scanning
  // without memory for the work: failure::no_memory). no_memory is the
  // engine's own, never in a piece that scan_piece made.
  enum end_t : unsigned char { more, empty_line, byte_26, failed, no_memory } end = more;
  std::uint64_t end_line = 0;
  std::uint64_t end_column = 0;
  failure fail; // failed: its line counted from the piece's first

  // The cut, as scan_piece saw the bytes (the engine's own ranges leave these
  // as they are here, their lines whole).
  bool first = false;      // the stretch starts at the file's start: the first line's rules apply
  bool diagnosed = false;  // scanned with options::findings
  std::uint64_t bytes = 0; // of the stretch
  bool lf_first = false;   // it starts with an LF that the scan passed over (not `first`)
  bool lf_last = false;    // it ends in an LF
  bool cr_last = false;    // it ends in a CR
  tally whole;             // of the bytes after an lf_first LF (all of them without one)
  tally after; // empty_line, byte_26: of the bytes after the empty line's LF or the byte 26
  // cr_last, when the lines before the last one did not end the data: the last
  // line, from its start up to the CR, is not among the lines above but scanned
  // twice, into [0] as if an LF follows (the next piece starts with one) and
  // into [1] as the file's last line.
  std::vector<piece> last_line;
};

// Scans the n bytes at p, a stretch of a payment file that starts and ends at
// line ends (see above), with the engine's kernels: `first` when it starts at
// the file's start (several pieces may start there, all but the last of them
// empty). Findings are looked for and kept only with opt.findings (the other
// options are the whole file's call's). Allocates what the piece holds (8
// bytes a balance, the findings' details); short of memory the piece ends
// with failure::no_memory, which a join reports. Throws nothing.
piece scan_piece(const char *p, std::size_t n, bool first, const options &opt);

// Joins pieces in file order, handing out the balances and findings as
// egyenlegek does for the whole file, through the same callbacks, in batches
// (a balance once a later record closes its run). The findings with their
// lines in the file, and the data-ends finding, go out only with
// opt.findings, as for the whole file, from pieces scanned with it too. Of
// `opt` only `findings` is used. Throws std::bad_alloc when it cannot be
// made; its calls throw what the callbacks throw.
class joiner {
public:
  joiner(const options &opt, std::function<void(const balance *, std::size_t)> out,
         std::function<void(const finding &)> found = nullptr);
  joiner(const joiner &) = delete;
  joiner &operator=(const joiner &) = delete;
  ~joiner();

  // Joins the next piece; false when it is refused (failure::bad_cut: it does
  // not start at a line end of the one before, or `first` says it starts at
  // the file's start where it does not) or joining already stopped at a
  // failure. Pieces after the end of the data only count for its finding.
  bool add(const piece &p);
  // The last balance out and the summary of the whole; once.
  summary finish();

private:
  struct impl;
  std::unique_ptr<impl> d;
};

// The join of pieces[0, n) in file order, as a joiner gives it; short of
// memory the summary says failure::no_memory.
summary join(const piece *pieces, std::size_t n, const options &opt,
             const std::function<void(const balance *, std::size_t)> &out,
             const std::function<void(const finding &)> &found = nullptr);

// The piece as bytes that from_bytes reads back, in any process: a magic and
// a version, the fields, and a CRC-32 of them all. Throws std::bad_alloc only.
std::string to_bytes(const piece &p);
// Reads a piece that to_bytes wrote; false, `out` untouched, for bytes that are
// not one (another magic or version, cut short, changed in any byte, a field
// out of its range). Throws nothing.
bool from_bytes(const char *p, std::size_t n, piece &out);

} // namespace payfile

#endif
