#ifndef PAYFILE_BALANCES_TURNS_H
#define PAYFILE_BALANCES_TURNS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "output.h"
#include "printer.h"

class ordered_text;

// The turns of many files run at once, one worker thread each, their text
// written in the order given: which file a worker takes next, when a file may
// start a run, the fall-back to fewer files at once when a run is short of
// memory or file descriptors beside others, and the workers that end because
// more run than may. A file's text is held by its ordered_text until its turn.
// One `turns` for a run of files, shared by its workers; nothing here opens or
// reads a file. Allocates at its making (throws std::bad_alloc then) only.
class turns {
public:
  static constexpr std::size_t none = SIZE_MAX;

  // For `files` files on `workers` workers.
  turns(std::size_t files, unsigned workers);
  turns(const turns &) = delete;
  turns &operator=(const turns &) = delete;

  // Of the workers asked for, `n` could be started.
  void started(unsigned n);

  // The next file for worker `w` to run: a file given back first (the lowest),
  // else the next in order, at most four a worker past the one whose turn it
  // is. `none` when the worker is to end: more run than may at once (it has
  // then left, see gone()), or every file is done. Waits until one holds.
  std::size_t take(unsigned w);

  // One run of a file by a worker, from start() to stop().
  struct run {
    std::size_t file;
    unsigned worker;
    std::uint64_t alone_since = 0; // the run's start while it has run alone, else 0
    unsigned at_turn = 0;          // its runs again at its turn, beside files that wait
  };

  // Waits until the file of `r` may run: fewer files run than may at once, or
  // it is its turn. False when it is given back instead, with nothing of it
  // written, for the worker to take() again: when the worker is more than may
  // run at once, or a file before it has been given back.
  bool start(run &r);

  // A run of `to`'s file short of memory or of file descriptors, nothing of it
  // written and the file able to run again from its start (to.rerun): whether
  // it is to run again, once start() lets it. Beside other files, fewer run at
  // once from now on; alone or at its turn on a worker of the crew, one at a
  // time, the file given back to worker 0 by start(); alone on worker 0, once
  // the other workers have left; at its turn on worker 0, once the files that
  // wait for theirs and can run again have let go of what they hold and the
  // workers of no waiting file have left. False when it is to fail: alone on
  // the one worker left, those that left joined, or at its turn a third time.
  bool again(run &r, ordered_text &to);

  // The run is over.
  void stop(const run &r);

  // The file a worker took is done, its text written or left for its turn
  // (ordered_text::finish).
  void done();

  // A worker that has left, to be joined, told once; `nobody` when none is.
  static constexpr unsigned nobody = ~0u;
  unsigned gone();

private:
  friend class ordered_text;
  struct done_file {
    bool done = false;
    std::string out, err;
  };
  bool mine(std::size_t file) const { return head.load(std::memory_order_acquire) == file; }
  // Whether worker w is more than may run at once; worker 0 always stays.
  bool surplus(unsigned w) const { return w != 0 && live > at_once; }
  void leave(unsigned w);

  std::mutex mu;
  std::condition_variable next;
  const std::size_t files;
  // Files are begun at most this far ahead of the one whose turn it is, which
  // bounds the text held.
  const std::size_t ahead;
  const unsigned asked; // workers to start
  // Files that run at once, at most how many may, and how many of them wait
  // for their turn. The most falls each time a file runs short beside others,
  // as one file falls back to fewer threads; the file whose turn it is always
  // runs.
  unsigned running = 0, at_once, waiting = 0;
  // Set while the file whose turn it is runs again: the files that wait for
  // their turn and can run again (`evictable` of the waiting) let go of what
  // they hold and run again later.
  bool evict = false;
  unsigned evictable = 0;
  std::uint64_t starts = 0;      // runs of files begun
  unsigned live;                 // workers
  std::vector<unsigned> left;    // workers that have left, not yet told by gone()
  std::size_t given = 0;         // files taken in order
  std::size_t holding = 0;       // files taken and not yet done or given back
  std::vector<std::size_t> back; // files given back, to be run again
  std::atomic<std::size_t> head{0};
  std::vector<done_file> held; // the text of the files done before their turn
};

// A file's text held until its turn, then written as it comes; at its turn,
// the text of the files after it that have ended goes out with it.
class ordered_text : public file_text {
public:
  using file_text::err;
  ordered_text(turns &order, std::size_t file, standard_output &out_to, standard_error &err_to)
      : t(order), index(file), o(out_to), e(err_to) {}

  // At its turn too a file holds its first text, so that one short of memory
  // at its start has written nothing and can run again. Text that cannot be
  // held for memory ends the run when it can be run again (rerun), else it
  // waits for its turn.
  void out(const char *p, std::size_t n) override;
  void err(const char *p, std::size_t n) override;
  void flush() override;
  // Throws std::bad_alloc when the file whose turn it is wants what this one
  // holds: it is to run again.
  void take_turn() override;

  // Set when the file can be run again from its start.
  bool rerun = false;

  // Whether any of the text has been written.
  bool gone_out() const { return direct; }
  // Forgets the text held, which has not gone out.
  void drop();
  // Leaves the text for its turn, or, at its turn, writes it and the text of
  // the files after it that have ended, and passes the turn on.
  void finish();

private:
  bool mine() const { return t.mine(index); }
  bool early(std::size_t n) const { return held_out.size() + held_err.size() + n < (1u << 16); }
  bool hold(std::string &to, const char *p, std::size_t n);
  void go_direct();

  turns &t;
  std::size_t index;
  standard_output &o;
  standard_error &e;
  bool direct = false;
  std::string held_out, held_err;
};

#endif
