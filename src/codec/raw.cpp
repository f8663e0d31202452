#include <algorithm>
#include <cstring>

#include "codec.h"

namespace payfile_codec {

void raw_input::open(std::string first, payfile::input &&from, std::atomic<std::uint64_t> *c) {
  own.resize(raw_block);
  buf = own.data();
  head = std::move(first);
  in = std::move(from);
  count = c;
}

void raw_input::over(const char *p, std::size_t n) {
  // Never written: want() moves nothing once the input has ended.
  buf = const_cast<char *>(p);
  pos = 0;
  end = n;
  total = n;
  eof = true;
}

std::ptrdiff_t raw_input::read(char *p, std::size_t n, int &error) {
  std::ptrdiff_t got;
  if (head_at < head.size()) {
    const std::size_t k = std::min(n, head.size() - head_at);
    std::memcpy(p, head.data() + head_at, k);
    head_at += k;
    got = static_cast<std::ptrdiff_t>(k);
  } else {
    got = in.read(p, n, error);
  }
  if (got > 0) {
    total += static_cast<std::uint64_t>(got);
    if (count != nullptr)
      count->store(total, std::memory_order_relaxed);
  }
  return got;
}

bool raw_input::want(std::size_t k, int &error) {
  if (ready() >= k || eof)
    return true;
  std::memmove(buf, buf + pos, ready());
  end -= pos;
  pos = 0;
  while (end < k && !eof) {
    const std::ptrdiff_t got = read(buf + end, own.size() - end, error);
    if (got < 0)
      return false;
    eof = got == 0;
    end += static_cast<std::size_t>(got);
  }
  return true;
}

bool raw_input::skip_rest(bool &zeros, int &error) {
  zeros = true;
  do {
    zeros = zeros && std::all_of(at(), at() + ready(), [](u8 c) { return c == 0; });
    take(ready());
  } while (want(1, error) && ready() > 0);
  return error == 0;
}

} // namespace payfile_codec
