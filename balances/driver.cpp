#include "driver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <egyenlegek.h>
#include <payfile/decode.h>
#include <payfile/members.h>
#include <payfile/zip.h>

#include "crew.h"
#include "escape.h"
#include "options.h"
#include "output.h"
#include "printer.h"
#include "progress.h"
#include "streams.h"
#include "turns.h"

const char stdin_name[] = "<stdin>";

namespace {

// The status of a file left to be run again.
constexpr int not_run = -1;

// Whether `name` is a regular file, which can be read again from its start
// whatever was read of it before.
bool regular_file(const std::string &name) {
#ifdef _WIN32
  (void)name;
  return false;
#else
  struct stat st {};
  return name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// The name that messages, JSON and CSV give an input: standard input is
// <stdin>, and a file of that name ./<stdin>, so that no two inputs share one.
std::string shown_input(const std::string &arg) {
  if (arg == "-")
    return stdin_name;
  return arg == stdin_name ? std::string("./") + stdin_name : shown_name(arg);
}

printer_options printing(const settings &s) {
  printer_options o;
  o.check = s.check;
  o.quiet = s.quiet;
  o.separator = s.csv_separator;
  o.excel = s.csv_excel;
  return o;
}

// The words for a failed open of a file: the system's, but for a file that
// another program holds open on Windows, which the C library calls a file
// that may not be read.
std::string open_failure(int e) {
#ifdef _WIN32
  if (e == ETXTBSY)
    return "it is being used by another program";
#endif
  return std::strerror(e);
}

// Whether `arg` names a zip archive whose entries are read, each a file of its
// own: its balances are then marked, as those of many files are.
bool holds_entries(const std::string &arg) {
  // Never a stream: its bytes are the run's, and a FIFO's open waits for its
  // writer. (Windows has no FIFO that an open would take the place of.)
#ifndef _WIN32
  if (!regular_file(arg))
    return false;
#endif
  if (arg == "-")
    return false;
  payfile::input raw;
  if (raw.open(arg) != 0 || !raw.seekable())
    return false;
  payfile::decoded in;
  payfile::decode_options how;
  how.archives = true;
  return payfile::decode(raw, in, how) == 0 && in.archive() != nullptr;
}

int worst(int a, int b) {
  if (a == 1 || b == 1)
    return 1;
  return std::max(a, b);
}

// The text of one input after its begin, opened and its format told: scanned,
// its words printed by `p`. `jobs`, `count` and `later` as for scan_file.
int scan_text(const settings &s, payfile::decoded &in, std::atomic<std::uint64_t> &count,
              const std::function<unsigned(payfile::decoded &)> &jobs,
              const std::function<bool(bool)> &later, printer *p, file_text &to) {
  payfile::options opt;
  opt.jobs = jobs(in);
  opt.findings = true;
  opt.wide = s.wide;
  // A failed write ends the run: nothing more can be told.
  opt.stop = &write_failed();
  // A decompressed input counts the bytes read of the file, not of its text.
  std::atomic<std::uint64_t> text_bytes{0};
  opt.progress = in.compressed() ? &text_bytes : &count;
  // A pipe or terminal that makes the scan wait: what was found goes out first.
  opt.waiting = [&to] { to.flush(); };
  // Findings that nobody reads are only counted: the printer's format makes no
  // text of them then.
  const payfile::summary sum = payfile::egyenlegek_text(
      in, opt, p->format(), [&p](const char *t, std::size_t n) { p->balances(t, n); },
      [&p](const char *t, std::size_t n) { p->findings(t, n); });
  if (write_failed())
    return 1;
  // A decompressor's failure for memory is a read error.
  const bool no_memory = sum.failed.cause == payfile::failure::no_memory ||
                         (in.compressed() && sum.failed.cause == payfile::failure::read_error &&
                          sum.failed.error == ENOMEM);
  if (no_memory && later && later(false))
    return not_run;
  // Checked to its end, past an empty line too.
  const std::string why = in.finish(sum.failed);
  p->end(&sum, why);
  if (!why.empty())
    return 1;
  return s.check && (sum.kinds & s.fail_kinds) != 0 ? 3 : 0;
}

// What a file's run needs to make the printers of a zip's entries.
struct printers {
  const output_format &format;
  printer_options options;
  bool mark;
};

// The entries of the zip archive `in`, given as `arg`, each a file of its own
// named ARCHIVE:ENTRY, in the archive's order; the archive's own printer `p`
// tells a directory that cannot be read, and ends an archive of no entry as
// an empty file. An entry that fails gives its message and the next ones are
// still read, as files are. The status is the worst of the entries'.
int scan_zip(const settings &s, const std::string &arg, payfile::decoded &in,
             std::atomic<std::uint64_t> &count,
             const std::function<unsigned(payfile::decoded &)> &jobs, const printers &make,
             printer *p, const std::function<void()> &begin, file_text &to) {
  std::vector<payfile::zip_entry> all;
  if (const std::string why = payfile::zip_entries(*in.archive(), all);
      !why.empty() || all.empty()) {
    begin();
    const payfile::summary none;
    p->end(why.empty() ? &none : nullptr, why);
    return why.empty() ? 0 : 1;
  }
  payfile::decode_options how;
  how.program = "balances";
  int status = 0;
  for (const payfile::zip_entry &e : all) {
    const std::string name = shown_name(arg + ":" + e.name);
    const std::unique_ptr<printer> ep = make.format.make(make.options, make.mark, name, to);
    ep->begin();
    payfile::decoded entry;
    if (const std::string no = payfile::open_entry(in.archive(), e, entry, how); !no.empty()) {
      ep->end(nullptr, no);
      status = 1;
      continue;
    }
    // An entry is never run again from its start: those before it are out.
    status = worst(status, scan_text(s, entry, count, jobs, nullptr, ep.get(), to));
    if (write_failed())
      return 1;
  }
  return status;
}

// One file: opened, its format told, begun (`begin`), scanned, its words
// printed by `p` (a zip's entries each by a printer of its own that `make`
// makes). `jobs` gives the threads for the input as opened; `count` its
// bytes read, for the progress. `again`: the name of a stream already read for
// an earlier name, which gives nothing (as cat gives it). `later`: see run_file.
int scan_file(const settings &s, const std::string &arg, bool again,
              std::atomic<std::uint64_t> &count,
              const std::function<unsigned(payfile::decoded &)> &jobs,
              const std::function<bool(bool)> &later, const printers &make, printer *p,
              const std::function<void()> &begin, file_text &to) {
  const bool from_stdin = arg == "-";
  if (again) {
    begin();
    const payfile::summary none;
    p->end(&none, std::string());
    return 0;
  }
  payfile::input raw;
  if (const int e = from_stdin ? raw.open_stdin() : raw.open(arg); e != 0) {
    // Out of file descriptors, which the files that run beside it hold.
    if ((e == EMFILE || e == ENFILE) && later && later(true))
      return not_run;
    begin();
#ifdef _WIN32
    // A wildcard that matched nothing stays as typed; the system calls the
    // name invalid.
    if (e == EINVAL && arg.find_first_of("*?") != std::string::npos) {
      p->end(nullptr, "no file matches the pattern");
      return 1;
    }
#endif
    std::string why = open_failure(e);
    // "--check data-ends" takes data-ends as a file: --check's value comes after '='.
    if (e == ENOENT && names_kinds(arg))
      why += " (did you mean --check=" + arg + "?)";
    p->end(nullptr, why);
    return 1;
  }
  payfile::decoded in;
  payfile::decode_options how;
  how.raw_bytes = &count;
  how.program = "balances";
  how.archives = true;
  if (const int e = payfile::decode(raw, in, how); e != 0) {
    begin();
    p->end(nullptr, std::string("read error: ") + std::strerror(e));
    return 1;
  }
  if (in.archive())
    return scan_zip(s, arg, in, count, jobs, make, p, begin, to);
  begin();
  if (!in.refused().empty()) {
    p->end(nullptr, in.refused());
    return 1;
  }
  return scan_text(s, in, count, jobs, later, p, to);
}

// One file, from its begin to its end, which it has whatever happens but an
// exception from `to`; short of memory before its begin, it throws
// std::bad_alloc, with nothing of it written. Short of memory after it, or of
// file descriptors to open it, `later` (when given) is asked whether the file
// is to be run again from its start instead (with true when nothing of it was
// read): it is then left without its end, and the status is not_run.
int run_file(const settings &s, const output_format &format, const std::string &arg, bool again,
             bool mark, std::atomic<std::uint64_t> &count,
             const std::function<unsigned(payfile::decoded &)> &jobs,
             const std::function<bool(bool)> &later, file_text &to) {
  const std::string name = shown_input(arg);
  const printers make{format, printing(s), mark};
  const std::unique_ptr<printer> p = format.make(make.options, mark, name, to);
  // Begun once its format is told: a zip's entries are begun instead.
  bool begun = false;
  const std::function<void()> begin = [&] {
    if (!begun)
      p->begin();
    begun = true;
  };
  try {
    return scan_file(s, arg, again, count, jobs, later, make, p.get(), begin, to);
  } catch (const std::bad_alloc &) {
    if (later && later(false))
      return not_run;
    begin();
    p->end(nullptr, out_of_memory);
    return 1;
  }
}

// Short of memory before a file's begin: its message, its name if memory is
// left for it.
void tell_no_memory(file_text &to, const std::string &arg) {
  static const std::string nameless = "balances: out of memory\n";
  try {
    to.err("balances: " + shown_input(arg) + ": " + out_of_memory + "\n");
  } catch (const std::bad_alloc &) {
    to.err(nameless);
  }
}

// A file's text straight to the outputs.
class direct_text : public file_text {
public:
  using file_text::err;
  direct_text(standard_output &out_to, standard_error &err_to) : o(out_to), e(err_to) {}
  void out(const char *p, std::size_t n) override { o.write(p, n); }
  void err(const char *p, std::size_t n) override { e.write(p, n); }
  void flush() override {
    o.finish();
    e.flush();
  }

private:
  standard_output &o;
  standard_error &e;
};

// What every file of a run shares: the settings, the format, the names and
// which of them read a stream read before, and whether balances are marked.
struct run_of_files {
  const settings &s;
  const output_format &format;
  std::vector<std::string> files;
  std::vector<std::size_t> first;
  bool mark;
  progress &shows;
  standard_output &out;
  standard_error &err;
};

// The files one after the other, on the calling thread.
int one_at_a_time(const run_of_files &r) {
  int status = 0;
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    direct_text to(r.out, r.err);
    std::atomic<std::uint64_t> &count = r.shows.slot(0);
    int st = 1;
    try {
      st = run_file(
          r.s, r.format, r.files[i], r.first[i] != i, r.mark, count,
          [&](payfile::decoded &) { return r.s.jobs; }, nullptr, to);
    } catch (const std::bad_alloc &) {
      tell_no_memory(to, r.files[i]);
    }
    r.err.flush();
    r.shows.done += count.exchange(0);
    status = worst(status, st);
    if (write_failed())
      break;
  }
  return status;
}

// The status of a file given back to be run later.
constexpr int given_back = -2;

// File i, taken by worker w of `threads`, from its first run to its last: run
// again from its start while it is short of memory or of file descriptors
// with nothing of it written and `t` lets it. Its status, or given_back.
int in_turn(const run_of_files &r, turns &t, crew &threads, unsigned w, std::size_t i,
            ordered_text &to) {
  std::atomic<std::uint64_t> &count = r.shows.slot(w);
  turns::run run{i, w};
  int st = 1;
  while (!write_failed()) {
    // The stacks of the workers that left go back before a run: a run again
    // for memory needs what they held.
    for (unsigned g = t.gone(); g != turns::nobody; g = t.gone())
      threads.join(g);
    if (!t.start(run))
      return given_back;
    to.rerun = regular_file(r.files[i]);
    const auto later = [&](bool unread) {
      to.rerun = to.rerun || unread;
      return t.again(run, to);
    };
    // A stream (standard input) and a large file take their turn and every
    // thread; any other file takes one thread, beside the other files.
    const auto jobs = [&](payfile::decoded &in) {
      to.rerun = in.regular();
      const bool alone =
          !in.text().seekable() ? r.files[i] == "-" : payfile::takes_every_thread(in.text());
      if (!alone)
        return 1u;
      to.take_turn();
      return r.s.jobs;
    };
    try {
      st = run_file(r.s, r.format, r.files[i], r.first[i] != i, r.mark, count, jobs, later, to);
    } catch (const std::bad_alloc &) {
      // Nothing of the file was opened or written: it can run again.
      st = later(true) ? not_run : 1;
      if (st == 1)
        tell_no_memory(to, r.files[i]);
    }
    t.stop(run);
    if (st != not_run)
      break;
    to.drop();
    count.exchange(0);
  }
  return st;
}

// The files on `workers` threads at once, the calling thread one of them.
int at_once(const run_of_files &r, unsigned workers) {
  turns t(r.files.size(), workers);
  int status = 0;
  std::mutex status_mu;
  {
    crew threads;
    const auto work = [&](unsigned w) {
      for (std::size_t i = t.take(w); i != turns::none; i = t.take(w)) {
        ordered_text to(t, i, r.out, r.err);
        const int st = in_turn(r, t, threads, w, i, to);
        if (st == given_back)
          continue;
        to.finish();
        r.shows.done += r.shows.slot(w).exchange(0);
        {
          std::lock_guard<std::mutex> lock(status_mu);
          status = worst(status, st);
        }
        t.done();
      }
    };
    t.started(1 + threads.start(workers, work));
    work(0);
  } // every worker joined
  return status;
}

} // namespace

unsigned workers_for(const settings &s) {
  return payfile::inputs_at_once(std::max<std::size_t>(s.files.size(), 1), s.jobs);
}

int run_files(const settings &s, progress &shows, standard_output &out, standard_error &err) {
  std::vector<std::string> files = s.files;
  if (files.empty())
    files.emplace_back("-");
  const bool mark =
      s.with_name == 1 || (s.with_name == -1 && (files.size() > 1 || holds_entries(files[0])));
  const std::vector<std::size_t> first = first_names(files);
  shows.total = total_size(files);
  const output_format &format = *s.format;
  if (format.head != nullptr && s.header) {
    const std::string head = format.head(printing(s), mark);
    out.write(head.data(), head.size());
  }
  const run_of_files r{s, format, std::move(files), first, mark, shows, out, err};
  const unsigned workers = workers_for(s);
  return workers == 1 ? one_at_a_time(r) : at_once(r, workers);
}
