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
    return "the file shrank while being read (it ended at byte " + std::to_string(f.bytes) +
           ", in line " + std::to_string(f.line) + ")";
  case failure::no_memory:
    return "out of memory for the work, at line " + std::to_string(f.line);
  case failure::not_open:
    return "the input is not open";
  case failure::bad_cut:
    return "the pieces do not join at a line end, at line " + std::to_string(f.line);
  case failure::none:
    break;
  }
  return std::string();
}

} // namespace payfile
