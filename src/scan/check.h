#ifndef PAYFILE_SCAN_CHECK_H
#define PAYFILE_SCAN_CHECK_H

// Development checks: invariants that the code relies on, tested in debug,
// sanitizer and fuzz builds (PAYFILE_CHECKS) and compiled out elsewhere. A
// failed check aborts with the file, line and condition.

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
