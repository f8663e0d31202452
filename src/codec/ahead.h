#ifndef PAYFILE_CODEC_AHEAD_H
#define PAYFILE_CODEC_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"

namespace payfile_codec {

// Runs a decoder on a thread of its own, a few blocks ahead of the reader, so
// that decompression and scanning take two processors. The thread holds the
// state with the reader: a scan that stops early (at an empty line) leaves it,
// and a thread blocked on a pipe that never ends is left to the process's exit.
// Without memory or a thread for the read-ahead, the text is decompressed on
// the reader's thread instead. Nothing here throws but std::bad_alloc.
class ahead {
public:
  // `regular`: the thread reads a regular file, which never blocks, and is
  // waited for at the end, its memory given back before the next file.
  ahead(std::unique_ptr<decoder> d, bool regular);
  ahead(const ahead &) = delete;
  ahead &operator=(const ahead &) = delete;
  ~ahead();

  // The text, as payfile::input::source_fn reads it.
  std::ptrdiff_t read(char *p, std::size_t n, int &error);
  // The decoder's message; read once the reads have failed.
  std::string why();
  // Decompresses the rest to the end, the text let go: the failure's message,
  // or empty when the data is whole.
  std::string rest();

private:
  // Blocks held from the thread's start, so that the thread allocates nothing
  // of its own and a failure for memory is the decoder's alone.
  static constexpr std::size_t blocks = 4;
  struct block {
    std::vector<char> data;
    std::size_t size = 0, at = 0;
  };
  struct state {
    std::unique_ptr<decoder> dec;
    std::mutex mu;
    std::condition_variable filled, room;
    std::vector<block> ring; // blocks `first` to `first + count` are filled
    std::size_t first = 0, count = 0;
    bool finished = false, quit = false;
    int fail_error = 0;
  };

  void start();
  static void run(state &s);

  std::shared_ptr<state> st;
  std::thread worker;
  bool started = false;
  bool wait;
};

} // namespace payfile_codec

#endif
