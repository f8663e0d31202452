#include "streams.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// A stream as the system tells it; `stream` false for a regular file, a block
// device, a directory and a name that cannot be looked at.
struct file_id {
  bool stream = false;
  unsigned long long dev = 0, ino = 0;
};

#ifndef _WIN32
file_id stream_id(const struct stat &st) {
  file_id id;
  id.stream = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISDIR(st.st_mode);
  id.dev = static_cast<unsigned long long>(st.st_dev);
  id.ino = static_cast<unsigned long long>(st.st_ino);
  return id;
}
#endif

// Standard input as it is open; any other name by stat, not open: opening a
// FIFO waits for a writer, which a FIFO already read may never have again.
file_id id_of(const std::string &name) {
#ifdef _WIN32
  (void)name;
  return {};
#else
  struct stat st {};
  if (name == "-" ? fstat(0, &st) != 0 : stat(name.c_str(), &st) != 0)
    return {};
  return stream_id(st);
#endif
}

} // namespace

std::vector<std::size_t> first_names(const std::vector<std::string> &names) {
  std::vector<std::size_t> first(names.size());
  std::vector<file_id> ids(names.size());
  const std::size_t none = names.size();
  std::size_t stdin_at = none;
  for (std::size_t i = 0; i < names.size(); ++i) {
    first[i] = i;
    ids[i] = id_of(names[i]);
    // Every "-" is the one standard input, whatever it is.
    if (names[i] == "-") {
      if (stdin_at != none) {
        first[i] = first[stdin_at];
        continue;
      }
      stdin_at = i;
    }
    if (!ids[i].stream)
      continue;
    for (std::size_t k = 0; k < i; ++k)
      if (first[k] == k && ids[k].stream && ids[k].dev == ids[i].dev && ids[k].ino == ids[i].ino) {
        first[i] = k;
        break;
      }
  }
  return first;
}
