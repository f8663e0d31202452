#ifndef PAYFILE_PYTHON_CALLS_H
#define PAYFILE_PYTHON_CALLS_H

// A long call of the engine made from Python: off the GIL, on a thread of its
// own, while the calling thread looks for signals (Ctrl-C).

#include <pybind11/pybind11.h>

#include <atomic>
#include <functional>

namespace payfile_python {

// Runs `work` on a new thread with the GIL released, the calling thread
// waking every few milliseconds to run Python's signal handlers
// (PyErr_CheckSignals, which does so on the main thread only). When a handler
// raises (KeyboardInterrupt), `stop` is set, `work` is waited for, and that
// exception is thrown (py::error_already_set); else what `work` threw is
// thrown again. Called with the GIL held; `work` runs without it.
void run_interruptible(const std::function<void()> &work, std::atomic<bool> &stop);

} // namespace payfile_python

#endif
