#include "failure.h"

#include <cstring>

namespace payfile {

std::string describe(const failure &f) {
  switch (f.cause) {
  case failure::read_error:
    return std::string("read error: ") + std::strerror(f.error);
  case failure::too_long:
    return "line " + std::to_string(f.line) + " is too long to hold in memory (" +
           (f.more ? "more than " : "") + std::to_string(f.bytes) + " bytes)";
  case failure::none:
    break;
  }
  return std::string();
}

} // namespace payfile
