#include "decompress.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef PAYFILE_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef PAYFILE_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

constexpr unsigned char gzip_magic[] = {0x1F, 0x8B};
constexpr unsigned char zstd_magic[] = {0x28, 0xB5, 0x2F, 0xFD};

template <size_t N> bool starts(const std::string &b, const unsigned char (&m)[N]) {
  return b.size() >= N && std::memcmp(b.data(), m, N) == 0;
}

// Whether b may still grow into a magic: the stream must be read on to tell.
bool could_be_magic(const std::string &b) {
  const size_t g = std::min(b.size(), sizeof gzip_magic), z = std::min(b.size(), sizeof zstd_magic);
  return (b.size() < sizeof gzip_magic && std::memcmp(b.data(), gzip_magic, g) == 0) ||
         (b.size() < sizeof zstd_magic && std::memcmp(b.data(), zstd_magic, z) == 0);
}

// The raw bytes: the ones already read to tell the format, then the input.
struct raw_reader {
  payfile::input in;
  std::string head;
  size_t head_at = 0;
  std::atomic<std::uint64_t> *count = nullptr;
  std::uint64_t total = 0;

  std::ptrdiff_t read(char *p, size_t n, int &error) {
    std::ptrdiff_t got;
    if (head_at < head.size()) {
      const size_t k = std::min(n, head.size() - head_at);
      std::memcpy(p, head.data() + head_at, k);
      head_at += k;
      got = static_cast<std::ptrdiff_t>(k);
    } else {
      got = in.read(p, n, error);
    }
    if (got > 0 && count != nullptr) {
      total += static_cast<std::uint64_t>(got);
      count->store(total, std::memory_order_relaxed);
    }
    return got;
  }
};

// A decompressor: fills up to n bytes of text, 0 at the end, -1 with `error`
// and, for bad data, the message in `why`.
struct decoder {
  raw_reader raw;
  std::string why;
  virtual ~decoder() = default;
  virtual std::ptrdiff_t fill(char *p, size_t n, int &error) = 0;
};

constexpr size_t raw_block = size_t(1) << 18;

#ifdef PAYFILE_HAVE_ZLIB
struct gzip_decoder : decoder {
  z_stream z{};
  std::vector<unsigned char> buf = std::vector<unsigned char>(raw_block);
  bool ready = false, at_eof = false, member_end = false;

  ~gzip_decoder() override {
    if (ready)
      inflateEnd(&z);
  }

  std::ptrdiff_t fill(char *p, size_t n, int &error) override {
    if (!ready) {
      // 15 + 32: a zlib window of 32 KiB, the gzip header recognised.
      if (inflateInit2(&z, 15 + 32) != Z_OK) {
        error = ENOMEM;
        return -1;
      }
      ready = true;
    }
    z.next_out = reinterpret_cast<unsigned char *>(p);
    z.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    while (z.avail_out > 0) {
      if (z.avail_in == 0 && !at_eof) {
        const std::ptrdiff_t got =
            raw.read(reinterpret_cast<char *>(buf.data()), buf.size(), error);
        if (got < 0)
          return -1;
        at_eof = got == 0;
        z.next_in = buf.data();
        z.avail_in = static_cast<uInt>(got);
      }
      if (z.avail_in == 0 && at_eof) {
        if (member_end)
          break;
        why = "the gzip data ends early: the file is cut short";
        error = EIO;
        return -1;
      }
      if (member_end) {
        // Another member follows, as `cat a.gz b.gz` makes.
        inflateReset(&z);
        member_end = false;
      }
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        member_end = true;
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        why =
            std::string("the gzip data is corrupt (") + (z.msg != nullptr ? z.msg : "error") + ")";
        error = EIO;
        return -1;
      }
    }
    return static_cast<std::ptrdiff_t>(n - z.avail_out);
  }
};
#endif

#ifdef PAYFILE_HAVE_ZSTD
struct zstd_decoder : decoder {
  ZSTD_DStream *z = nullptr;
  std::vector<char> buf = std::vector<char>(raw_block);
  ZSTD_inBuffer in{nullptr, 0, 0};
  bool at_eof = false;
  size_t last = 1; // the last call's hint: 0 when a frame has just ended

  ~zstd_decoder() override { ZSTD_freeDStream(z); }

  std::ptrdiff_t fill(char *p, size_t n, int &error) override {
    if (z == nullptr && (z = ZSTD_createDStream()) == nullptr) {
      error = ENOMEM;
      return -1;
    }
    ZSTD_outBuffer out{p, n, 0};
    while (out.pos < out.size) {
      if (in.pos == in.size && !at_eof) {
        const std::ptrdiff_t got = raw.read(buf.data(), buf.size(), error);
        if (got < 0)
          return -1;
        at_eof = got == 0;
        in = {buf.data(), static_cast<size_t>(got), 0};
      }
      if (in.pos == in.size && at_eof) {
        if (last == 0)
          break; // every frame ended
        // What the decoder still holds comes out without input.
        const size_t before = out.pos;
        last = ZSTD_decompressStream(z, &out, &in);
        if (ZSTD_isError(last) == 0 && (out.pos > before || last == 0))
          continue;
        why = "the zstd data ends early: the file is cut short";
        error = EIO;
        return -1;
      }
      last = ZSTD_decompressStream(z, &out, &in);
      if (ZSTD_isError(last) != 0) {
        why = std::string("the zstd data is corrupt (") + ZSTD_getErrorName(last) + ")";
        error = EIO;
        return -1;
      }
    }
    return static_cast<std::ptrdiff_t>(out.pos);
  }
};
#endif

// Runs a decoder on a thread of its own, a few blocks ahead of the scan, so that
// decompression and scanning take two processors. The thread holds the state
// with the reader: a scan that stops early (at an empty line) leaves it, and a
// thread blocked on a pipe that never ends is left to the process's exit.
class ahead {
public:
  explicit ahead(std::unique_ptr<decoder> d) : st(std::make_shared<state>()) {
    st->dec = std::move(d);
  }
  ahead(const ahead &) = delete;
  ahead &operator=(const ahead &) = delete;
  ~ahead() {
    if (!worker.joinable())
      return;
    bool over;
    {
      std::lock_guard<std::mutex> lock(st->mu);
      st->quit = true;
      over = st->finished;
    }
    st->room.notify_all();
    if (over)
      worker.join();
    else
      worker.detach();
  }

  std::ptrdiff_t read(char *p, size_t n, int &error) {
    if (!started) {
      started = true;
      try {
        worker = std::thread([s = st] { run(*s); });
      } catch (const std::system_error &) {
        // No thread: decompressed here.
      }
    }
    if (!worker.joinable())
      return st->dec->fill(p, n, error);
    state &s = *st;
    std::unique_lock<std::mutex> lock(s.mu);
    s.filled.wait(lock, [&s] { return !s.blocks.empty() || s.finished; });
    if (s.blocks.empty()) {
      error = s.fail_error;
      return s.fail_error != 0 ? -1 : 0;
    }
    block &b = s.blocks.front();
    const size_t k = std::min(n, b.data.size() - b.at);
    std::memcpy(p, b.data.data() + b.at, k);
    b.at += k;
    if (b.at == b.data.size()) {
      s.blocks.pop_front();
      s.room.notify_one();
    }
    return static_cast<std::ptrdiff_t>(k);
  }

  // The decoder's message; read once the reads have failed.
  std::string why() {
    std::lock_guard<std::mutex> lock(st->mu);
    return st->dec->why;
  }

private:
  struct block {
    std::vector<char> data;
    size_t at = 0;
  };
  struct state {
    std::unique_ptr<decoder> dec;
    std::mutex mu;
    std::condition_variable filled, room;
    std::deque<block> blocks;
    bool finished = false, quit = false;
    int fail_error = 0;
  };

  static void run(state &s) {
    for (;;) {
      block b;
      int error = 0;
      std::ptrdiff_t got = -1;
      try {
        b.data.resize(raw_block);
        got = s.dec->fill(b.data.data(), b.data.size(), error);
      } catch (const std::bad_alloc &) {
        error = ENOMEM;
      }
      std::unique_lock<std::mutex> lock(s.mu);
      if (got <= 0) {
        s.fail_error = got < 0 ? (error != 0 ? error : EIO) : 0;
        s.finished = true;
        s.filled.notify_all();
        return;
      }
      b.data.resize(static_cast<size_t>(got));
      s.room.wait(lock, [&s] { return s.blocks.size() < 4 || s.quit; });
      if (s.quit) {
        s.finished = true;
        return;
      }
      s.blocks.push_back(std::move(b));
      s.filled.notify_one();
    }
  }

  std::shared_ptr<state> st;
  std::thread worker;
  bool started = false;
};

} // namespace

int prepare(payfile::input &raw, prepared &out, std::atomic<std::uint64_t> *raw_bytes) {
  std::string head; // bytes read forward to tell the format
  std::string first;
  int error = 0;
  if (raw.seekable()) {
    first.assign(4, '\0');
    const std::ptrdiff_t got = raw.read_at(&first[0], first.size(), 0, error);
    if (got < 0)
      return error;
    first.resize(static_cast<size_t>(got));
    if (!starts(first, gzip_magic) && !starts(first, zstd_magic)) {
      out.in = std::move(raw);
      return 0;
    }
  } else {
    // Only as far as a magic may go, so that a terminal's first short line is
    // not waited on.
    char b[4];
    while (head.size() < 4 && (head.empty() || could_be_magic(head))) {
      const std::ptrdiff_t got = raw.read(b, 4 - head.size(), error);
      if (got < 0)
        return error;
      if (got == 0)
        break;
      head.append(b, static_cast<size_t>(got));
    }
    first = head;
  }
  std::unique_ptr<decoder> dec;
  if (starts(first, gzip_magic)) {
    out.format = "gzip";
#ifdef PAYFILE_HAVE_ZLIB
    dec = std::make_unique<gzip_decoder>();
#endif
  } else if (starts(first, zstd_magic)) {
    out.format = "zstd";
#ifdef PAYFILE_HAVE_ZSTD
    dec = std::make_unique<zstd_decoder>();
#endif
  }
  if (std::strcmp(out.format, "plain") != 0 && dec == nullptr) {
    out.unreadable = std::string("a ") + out.format +
                     " file, which this build of balances cannot read; decompress it first";
    raw.close();
    return 0;
  }
  if (dec == nullptr) {
    // A plain stream: the bytes read to tell it come first.
    auto r = std::make_shared<raw_reader>();
    r->head = std::move(head);
    r->in = std::move(raw);
    out.in.open([r](char *p, size_t n, int &e) { return r->read(p, n, e); },
                [r] { return r->head_at < r->head.size() || r->in.ready(); });
    return 0;
  }
  dec->raw.head = std::move(head);
  dec->raw.in = std::move(raw);
  dec->raw.count = raw_bytes;
  auto a = std::make_shared<ahead>(std::move(dec));
  out.why = [a] { return a->why(); };
  out.in.open([a](char *p, size_t n, int &e) { return a->read(p, n, e); });
  return 0;
}
