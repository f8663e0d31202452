/*
 * Runs the work on a second thread while the caller alternates between a timed wait and a brief
 * hold of the GIL for signals; exceptions leave only after the join.
 */
#include "calls.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace payfile_python {

namespace py = pybind11;

namespace {
// How often the calling thread looks for signals: Ctrl-C is felt within it
// plus the engine's own reaction to the stop.
constexpr std::chrono::milliseconds poll{5};
} // namespace

void run_interruptible(const std::function<void()> &work, std::atomic<bool> &stop) {
  std::exception_ptr failed;
  std::optional<py::error_already_set> interrupted;
  std::mutex mu;
  std::condition_variable over;
  bool done = false;
  {
    const py::gil_scoped_release nogil;
    std::thread t([&] {
      try {
        work();
      } catch (...) {
        failed = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mu);
      done = true;
      over.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    while (!over.wait_for(lock, poll, [&] { return done; })) {
      // Once a handler has raised, only the wait goes on, so the first exception is kept.
      if (interrupted)
        continue;
      // Waiting for the GIL while holding mu would keep the worker from reporting that it is done.
      lock.unlock();
      {
        const py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
          interrupted.emplace();
          stop.store(true);
        }
      }
      lock.lock();
    }
    lock.unlock();
    t.join();
  }
  // An interrupt wins: whatever work threw on being stopped is dropped.
  if (interrupted)
    throw *interrupted;
  if (failed)
    std::rethrow_exception(failed);
}

} // namespace payfile_python
