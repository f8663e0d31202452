#ifndef PAYFILE_SCAN_CHECK_H
#define PAYFILE_SCAN_CHECK_H

// Development checks: invariants that the code relies on, tested in builds
// without NDEBUG (the debug preset) and where PAYFILE_CHECKS is set (the fuzz
// preset), and compiled out elsewhere, the sanitize preset's optimized build
// among them. A failed check aborts with the file, line and condition.

#if defined(PAYFILE_CHECKS) || !defined(NDEBUG)
#include <cstdio>
#include <cstdlib>
#define PAYFILE_CHECK(cond)                                                                        \
  ((cond) ? static_cast<void>(0)                                                                   \
          : (std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond),         \
             std::abort()))
#else
#define PAYFILE_CHECK(cond) static_cast<void>(0)
#endif

#endif
