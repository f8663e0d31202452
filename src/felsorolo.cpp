#include "felsorolo.h"

#include <cstdint>
#include <utility>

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
