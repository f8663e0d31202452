#ifndef PAYFILE_PAYFILE_BALANCE_H
#define PAYFILE_PAYFILE_BALANCE_H

#include <cstdint>

namespace payfile {

// One balance of the bulk API: an Asz and the 32-bit wrapping sum of the
// amounts of one run of its records. The same fields in the same order as
// felsorolo's Egyenleg, so that the two hold one balance alike.
struct balance {
  int asz = 0;
  int egynl = 0;
};

// A balance with the exact sum of its run's amounts, which may lie outside the
// int range where balance's wraps.
struct wide_balance {
  int asz = 0;
  std::int64_t egynl = 0;
};

} // namespace payfile

#endif
