#include "felsorolo.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "payfile/balance.h"

// The bulk API's balance holds what Egyenleg holds, laid out alike, so that a
// program may take either for the other.
static_assert(std::is_standard_layout<Egyenleg>::value &&
                  std::is_standard_layout<payfile::balance>::value,
              "both balances are plain structs");
static_assert(sizeof(Egyenleg) == sizeof(payfile::balance) &&
                  alignof(Egyenleg) == alignof(payfile::balance),
              "the balances are the same size");
static_assert(offsetof(Egyenleg, asz) == offsetof(payfile::balance, asz) &&
                  offsetof(Egyenleg, egynl) == offsetof(payfile::balance, egynl),
              "the balances hold asz and egynl at the same places");

void felsorolo::First() {
  x.Read(sx, dx);
  Next();
}

void felsorolo::Next() {
  const int aktualis = dx.Asz;
  sv.asz = aktualis;
  // The sum wraps around in 32 bits; unsigned arithmetic keeps that defined.
  uint32_t sum = 0;
  x.Sum(sx, dx, sum);
  sv.egynl = static_cast<int>(sum);
}

bool felsorolo::End() { return sx == abnorm; }

Egyenleg felsorolo::Current() { return sv; }

felsorolo::felsorolo(string fn) { x.Nyit(std::move(fn)); }

felsorolo::felsorolo(payfile::input &&in) { x.Nyit(std::move(in)); }

void felsorolo::Zar() { x.Zar(); }

bool felsorolo::Failed() { return x.Failed(); }

payfile::failure felsorolo::Failure() { return x.Failure(); }
