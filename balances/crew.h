#ifndef PAYFILE_BALANCES_CREW_H
#define PAYFILE_BALANCES_CREW_H

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The worker threads of a run of files beside the calling thread (worker 0),
// each on a stack of its own that goes back to the system once the thread is
// joined. The C library keeps the stacks of ended threads for threads to come
// (up to 40 MiB of them): under an address space limit (ulimit -v) the stacks
// of the workers that ended, for fewer files at once, would leave no room for
// the files that still run. Nothing here throws.
class crew {
public:
  crew();
  crew(const crew &) = delete;
  crew &operator=(const crew &) = delete;
  // Joins every thread started.
  ~crew();

  // Runs body(w) for w = 1 to n - 1, each on a thread of its own, as many as
  // can be started (memory, the system's limits): the number started, from
  // w = 1 on. Once only.
  unsigned start(unsigned n, std::function<void(unsigned)> body);

  // Joins worker w, which has ended or is ending, and lets its stack go; from
  // any thread but w itself. Nothing for w = 0, one not started, or one
  // joined already or being joined.
  void join(unsigned w);

private:
  struct thread;
  bool claim(unsigned w);
  std::function<void(unsigned)> work;
  std::vector<std::unique_ptr<thread>> threads; // worker w at w - 1
  std::mutex mu;                                // of the threads' `claimed`
};

#endif
