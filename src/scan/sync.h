#ifndef PAYFILE_SCAN_SYNC_H
#define PAYFILE_SCAN_SYNC_H

// The mutex and condition variable of the scan's threads, with the standard
// ones' interface (lock, unlock and try_lock; wait with a predicate,
// notify_one, notify_all). On Windows they are the system's slim lock and
// condition variable, which wait in user space until a thread must sleep: the
// standard ones of MinGW's thread library make every wait and every wake a
// semaphore call into the system (under Wine a call to its one server, which
// all threads then take in turn). Elsewhere they are the standard ones. Neither
// allocates or throws.

#include <mutex>

#ifdef _WIN32
// Not <windows.h>, whose RPC headers clash with std::byte where a header has
// opened namespace std; winbase.h needs windef.h's types first.
#include <windef.h>

#include <winbase.h>
#else
#include <condition_variable>
#endif

namespace payfile_internal {

#ifdef _WIN32

class mutex {
public:
  mutex() = default;
  mutex(const mutex &) = delete;
  mutex &operator=(const mutex &) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }

private:
  friend class condition_variable;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class condition_variable {
public:
  condition_variable() = default;
  condition_variable(const condition_variable &) = delete;
  condition_variable &operator=(const condition_variable &) = delete;
  void notify_one() { WakeConditionVariable(&cond); }
  void notify_all() { WakeAllConditionVariable(&cond); }
  // `held` holds its mutex; it holds it again when this returns.
  template <class Ready> void wait(std::unique_lock<mutex> &held, Ready ready) {
    while (!ready())
      SleepConditionVariableSRW(&cond, &held.mutex()->lock_, INFINITE, 0);
  }

private:
  CONDITION_VARIABLE cond = CONDITION_VARIABLE_INIT;
};

#else

using mutex = std::mutex;
using condition_variable = std::condition_variable;

#endif

} // namespace payfile_internal

#endif
