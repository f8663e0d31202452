#include "payfile/failure.h"

#include <cstring>

namespace payfile {

std::string describe(const failure &f) {
  switch (f.cause) {
  case failure::read_error:
    return std::string("read error: ") + std::strerror(f.error);
  case failure::too_long:
    return "line " + std::to_string(f.line) + " is too long to hold in memory (" +
           (f.more ? "more than " : "") + std::to_string(f.bytes) + " bytes)";
  case failure::shrank:
    return "the file shrank while being read (it now ends at byte " + std::to_string(f.bytes) + ")";
  case failure::no_memory:
    return "out of memory for the work, at line " + std::to_string(f.line);
  case failure::not_open:
    return "the input is not open";
  case failure::bad_cut:
    return "the pieces do not join at a line end, at line " + std::to_string(f.line);
  case failure::stopped:
    return "stopped before the end of the data, at line " + std::to_string(f.line);
  case failure::too_wide:
    return "the exact sum of the run at line " + std::to_string(f.line) +
           " has more than 2^32 amounts, more than 64 bits may hold";
  case failure::none:
    break;
  }
  return std::string();
}

} // namespace payfile
