#ifndef PAYFILE_EGYENLEGEK_H
#define PAYFILE_EGYENLEGEK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payfile/balance.h"
#include "payfile/failure.h"
#include "payfile/input.h"

namespace payfile {

// What the data held that the number and line rules did not take, told as the
// lines are scanned. Columns count bytes from 1.
struct finding {
  enum kind_t : unsigned char {
    text_left,       // text that is not a number, where the line's takings stopped
    out_of_range,    // a number outside the int range: clamped, or it ends the amounts
    few_numbers,     // a line with fewer than two numbers: Asz and ho come from the scratch
    data_ends,       // an empty line or a byte 26 ends the data while more follows
    byte_order_mark, // a UTF-8 byte order mark at the start
    utf16,           // UTF-16 text, with a byte order mark or without: the file's one finding
    cr_line_end,     // a CR without LF, which ends no line
    sum_wraps,       // a balance whose exact sum lies outside the int range
  };
  kind_t kind;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string detail;
};

// The line kernel levels of the library, in the order of preference, the best
// last, built in or not: the name of the i-th, or nullptr past the last. Each
// is a name that PAYFILE_KERNEL may hold; `here`, when given, is set to whether
// the build and the processor have the level.
const char *kernel_level_at(std::size_t i, bool *here = nullptr);
// The line kernel level in use, one of kernel_level_at's: the one that the
// environment variable PAYFILE_KERNEL names when the build and the processor
// have it, else the best one they have.
const char *kernel_level();
// The value of PAYFILE_KERNEL when it names no level of this library (the best
// level is used then), else nullptr: a setting to report, not to ignore.
const char *unknown_kernel();
// The levels that this build has and this processor runs, from the least to
// the best, each by its name: kernel_level() is one of them, and so is every
// name that options::kernel takes.
std::vector<const char *> kernel_levels();

// "text-left", "out-of-range", "few-numbers", "data-ends", "byte-order-mark",
// "utf-16", "cr-line-end", "sum-wraps".
const char *name_of(finding::kind_t k);

// The most threads that a caller offers to ask for in options::jobs: the
// bound of the tool's -j and of the Python module's `jobs`.
constexpr unsigned most_jobs = 1024;

struct options {
  // Threads: 0 for as many as pay off on the input, from one for a small file up
  // to every processor for a large one. More than one works on a regular file
  // only. At most most_jobs.
  unsigned jobs = 0;
  // Bytes of the ranges the threads take in turn; 0 for the default (256 KiB).
  // Tiny ranges, of a few bytes, meet every way a range can cut the lines.
  std::size_t range = 0;
  // Whether to tell findings; each is handed to `found` in file order. A
  // sum-wraps finding is told once its run has ended, after the findings of the
  // line whose record ended it (or of every line, for the last run), at the
  // line of the run's first record.
  bool findings = false;
  // egyenlegek_text: each balance's exact sum, as a 64-bit integer, in place of
  // its int sum (egyenlegek_wide gives them as records). A run of more than
  // 2^32 amounts, whose sum a 64-bit integer may not hold, stops the work with
  // failure::too_wide.
  bool wide = false;
  // Bytes of the input read so far, updated as they are read (may be null).
  std::atomic<std::uint64_t> *progress = nullptr;
  // Called, when set, on the calling thread whenever the work is about to wait
  // for more of an input that is not a regular file (a pipe or a terminal whose
  // writer is slow): by then every balance of a run that the input has closed
  // (by the next Asz read) and every finding has been handed out, so that they
  // can be passed on at once. A regular file is read in blocks, never waited for.
  std::function<void()> waiting;
  // Set (from any thread, or from a callback) to stop early: the call returns
  // soon after, with what was handed out so far (may be null).
  const std::atomic<bool> *stop = nullptr;
  // The line kernel level to scan with, by its name (one of kernel_levels());
  // nullptr, or a name that is not one of them, for the level in use
  // (kernel_level()). Every level gives the same balances and findings.
  const char *kernel = nullptr;
};

struct summary {
  std::uint64_t records = 0;  // records taken, up to where the enumeration ended
  std::uint64_t balances = 0; // balances handed out
  std::uint64_t findings = 0; // findings told
  // Lines with at least one finding; a sum-wraps finding counts its line once
  // more.
  std::uint64_t lines = 0;
  std::uint64_t first = 0; // the first such line, 0 for none
  // The kinds of the findings handed to `found` or made as text, a bit
  // 1 << kind each (findings only counted give none).
  unsigned kinds = 0;
  failure failed; // why reading stopped short, if it did
  // The data-ends finding when the data ended early (an empty line or a byte 26
  // with more after it), told whether or not findings are taken; line 0 when
  // the data did not end so.
  finding ended{};
  // The finding of the file's start (a UTF-8 byte order mark, UTF-16 text),
  // told whether or not findings are taken; line 0 when the file has none. A
  // UTF-16 file has that one finding: the other lines' findings, which its
  // bytes give every line, are neither told nor counted.
  finding opening{};
  unsigned jobs = 1; // threads that did the work
};

// The thread policy. The threads that egyenlegek takes for `in` (open) under
// `opt`: one for an input that is not a regular file; for a regular file
// opt.jobs, or when it is 0 about sqrt(size / 1 MiB) (a thread costs about what
// it scans of 1 MiB to start and feed) up to every processor; never more than
// the ranges the file is cut into, nor less than one.
unsigned jobs_for(const input &in, const options &opt);
// For a program that takes many inputs at once, one thread each: how many at
// once for `inputs` inputs with `jobs` threads asked (0: every processor).
unsigned inputs_at_once(std::size_t inputs, unsigned jobs);
// Whether `in` is worth every thread on its own, its turn taken, rather than
// one thread among inputs taken at once: a regular file of 4 MiB or more.
bool takes_every_thread(const input &in);

// The balances of the payment file `in`, handed to `out` in file order, in
// batches: the balances that felsorolo gives through First, Next until End, and
// Current, for every input, except that data without any record gives none
// (where felsorolo's Current gives {0, 0}). The data ends at an empty line, a
// byte 26, the end of the file or a failure; after a failure the balances read so
// far have been handed out, the last one holding the records read before it, and
// the summary says why. Callbacks run on the calling thread; an exception from
// one stops the work and reaches the caller. Memory held is bounded whatever the
// input: findings that `found` does not take are counted, not kept; when
// memory runs short the work goes on in fewer threads, with the same result, or
// fails with failure::no_memory. The input is read once and closed when the
// call returns, at any number of threads; an input that is not open gives no
// balance and failure::not_open. Nothing here throws but what the callbacks
// throw.
summary egyenlegek(input &in, const options &opt,
                   const std::function<void(const balance *, std::size_t)> &out,
                   const std::function<void(const finding &)> &found = nullptr);

// The same balances with each one's exact sum, in a 64-bit integer (a run of
// more than 2^32 amounts stops the work with failure::too_wide, its balance
// not handed out); egynl of the others as egyenlegek gives it.
summary egyenlegek_wide(input &in, const options &opt,
                        const std::function<void(const wide_balance *, std::size_t)> &out,
                        const std::function<void(const finding &)> &found = nullptr);

// The same balances as text, "asz egynl\n" each, handed to `write` in file order
// in blocks; with several threads the text is made where the lines are taken.
summary egyenlegek_text(input &in, const options &opt,
                        const std::function<void(const char *, std::size_t)> &write,
                        const std::function<void(const finding &)> &found = nullptr);

// The shape of the text that egyenlegek_text makes: each balance as `mark`, its
// Asz, `separator`, its egynl and `end`; each finding, when `finding_rest` is
// set, as `finding_mark`, its line number, and what `finding_rest` appends for
// it. finding_rest runs on the threads that find the findings, several at once,
// and throws nothing but std::bad_alloc.
struct text_format {
  std::string mark;
  std::string separator = " ";
  std::string end = "\n";
  std::string finding_mark;
  void (*finding_rest)(const finding &f, std::string &out) = nullptr;
};

// The balances as text in `format`, handed to `write` in file order in blocks,
// and the findings' text, when the format makes it, to `write_findings` in file
// order; both made where the lines are taken, at any number of threads.
summary
egyenlegek_text(input &in, const options &opt, const text_format &format,
                const std::function<void(const char *, std::size_t)> &write,
                const std::function<void(const char *, std::size_t)> &write_findings = nullptr);

} // namespace payfile

#endif
