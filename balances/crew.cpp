#include "crew.h"

#include <cstddef>
#include <new>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <thread>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// The stack a thread would have by default: the stack limit, or what the
// program set (2 MiB under an address space limit).
std::size_t default_stack() {
  std::size_t size = 0;
#ifdef __GLIBC__
  pthread_attr_t a;
  if (pthread_getattr_default_np(&a) == 0) {
    pthread_attr_getstacksize(&a, &size);
    pthread_attr_destroy(&a);
  }
#endif
  return size != 0 ? size : std::size_t(8) << 20;
}
#endif

} // namespace

#ifdef _WIN32

// The system lets a thread's stack go when the thread ends.
struct crew::thread {
  std::thread t;
  bool claimed = false; // to be joined by the one that claimed it
};

crew::crew() = default;

unsigned crew::start(unsigned n, std::function<void(unsigned)> body) {
  work = std::move(body);
  try {
    threads.reserve(n);
    for (unsigned w = 1; w < n; ++w) {
      auto t = std::make_unique<thread>();
      t->t = std::thread(work, w);
      threads.push_back(std::move(t)); // reserved: cannot throw
    }
  } catch (const std::system_error &) {
    // fewer threads, the same result
  } catch (const std::bad_alloc &) {
  }
  return static_cast<unsigned>(threads.size());
}

void crew::join(unsigned w) {
  if (!claim(w))
    return;
  threads[w - 1]->t.join();
}

#else

struct crew::thread {
  crew *owner = nullptr;
  unsigned w = 0;
  pthread_t id{};
  void *stack = nullptr; // the mapping: a guard page, then the stack
  std::size_t mapped = 0;
  bool claimed = false; // to be joined by the one that claimed it

  static void *run(void *self) {
    auto *t = static_cast<thread *>(self);
    t->owner->work(t->w);
    return nullptr;
  }
};

crew::crew() = default;

unsigned crew::start(unsigned n, std::function<void(unsigned)> body) {
  work = std::move(body);
  const std::size_t size = default_stack();
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  try {
    threads.reserve(n);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  for (unsigned w = 1; w < n; ++w) {
    std::unique_ptr<thread> t(new (std::nothrow) thread);
    if (t == nullptr)
      break;
    t->owner = this;
    t->w = w;
    t->mapped = page + size;
    void *m = mmap(nullptr, t->mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m == MAP_FAILED)
      break;
    t->stack = m;
    pthread_attr_t a;
    bool started = false;
    // The lowest page stops a stack that overflows, as the C library's guard does.
    if (mprotect(m, page, PROT_NONE) == 0 && pthread_attr_init(&a) == 0) {
      started = pthread_attr_setstack(&a, static_cast<char *>(m) + page, size) == 0 &&
                pthread_create(&t->id, &a, &thread::run, t.get()) == 0;
      pthread_attr_destroy(&a);
    }
    if (!started) {
      munmap(m, t->mapped);
      break; // fewer threads, the same result
    }
    threads.push_back(std::move(t)); // reserved: cannot throw
  }
  return static_cast<unsigned>(threads.size());
}

void crew::join(unsigned w) {
  if (!claim(w))
    return;
  thread &t = *threads[w - 1];
  pthread_join(t.id, nullptr);
  munmap(t.stack, t.mapped);
}

#endif

// A thread is joined by the one that claims it, outside the lock: it may run
// on for a while, and its work may wait for a thread that joins another.
bool crew::claim(unsigned w) {
  std::lock_guard<std::mutex> lock(mu);
  if (w == 0 || w > threads.size() || threads[w - 1]->claimed)
    return false;
  threads[w - 1]->claimed = true;
  return true;
}

// Every thread not claimed is joined here; one claimed by a worker is joined
// by it before it ends, and so before the last of them is joined.
crew::~crew() {
  for (unsigned w = 1; w <= threads.size(); ++w)
    join(w);
}
