#include "decompress.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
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
#include <zstd_errors.h>
#endif

namespace {

using u8 = unsigned char;

// gzip: 1F 8B. zstd, each a little-endian word: the frame FD2FB528, the
// skippable frames 184D2A50 to 184D2A5F (what pzstd writes first), and the
// frames of the formats before zstd 1.0, FD2FB51E and FD2FB522 to FD2FB527.
bool gzip_start(const u8 *b, size_t n) {
  return (n < 1 || b[0] == 0x1F) && (n < 2 || b[1] == 0x8B);
}

bool zstd_start(const u8 *b, size_t n) {
  static const u8 frame[] = {0xB5, 0x2F, 0xFD}, skippable[] = {0x2A, 0x4D, 0x18};
  if (n == 0)
    return true;
  const u8 *rest;
  if (b[0] == 0x28 || b[0] == 0x1E || (b[0] >= 0x22 && b[0] <= 0x27))
    rest = frame;
  else if ((b[0] & 0xF0) == 0x50)
    rest = skippable;
  else
    return false;
  return std::memcmp(b + 1, rest, std::min<size_t>(n, 4) - 1) == 0;
}

const char *format_of(const u8 *b, size_t n) {
  if (n >= 2 && gzip_start(b, 2))
    return "gzip";
  if (n >= 4 && zstd_start(b, 4))
    return "zstd";
  return "plain";
}

// Whether b may still grow into a magic: the stream must be read on to tell.
bool could_be_magic(const u8 *b, size_t n) {
  return (n < 2 && gzip_start(b, n)) || (n < 4 && zstd_start(b, n));
}

std::string bytes_after(std::uint64_t n, const char *format) {
  return std::string("the ") + format + " data is whole, but " + std::to_string(n) +
         (n == 1 ? " byte" : " bytes") + " after its end " + (n == 1 ? "is" : "are") + " not " +
         format;
}

std::string cut_short(const char *format) {
  return std::string("the ") + format + " data ends early: the file is cut short";
}

constexpr size_t raw_block = size_t(1) << 18;

// The raw bytes: the ones already read to tell the format, then the input.
struct raw_source {
  payfile::input in;
  std::string head;
  size_t head_at = 0;
  std::atomic<std::uint64_t> *count = nullptr;
  std::uint64_t total = 0; // bytes read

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
    if (got > 0) {
      total += static_cast<std::uint64_t>(got);
      if (count != nullptr)
        count->store(total, std::memory_order_relaxed);
    }
    return got;
  }
};

// The raw bytes of a compressed input, taken in place from a block.
struct raw_input {
  raw_source src;
  std::vector<char> buf = std::vector<char>(raw_block);
  size_t pos = 0, end = 0; // the bytes ready are buf[pos, end)
  bool eof = false;

  u8 *at() { return reinterpret_cast<u8 *>(buf.data() + pos); }
  size_t ready() const { return end - pos; }
  void take(size_t k) { pos += k; }
  // The bytes taken so far.
  std::uint64_t offset() const { return src.total - ready(); }

  // Makes at least k bytes (k <= a block) ready, fewer only at the end of the
  // input; false on a read error, with `error` set.
  bool want(size_t k, int &error) {
    if (ready() >= k)
      return true;
    std::memmove(buf.data(), buf.data() + pos, ready());
    end -= pos;
    pos = 0;
    while (end < k && !eof) {
      const std::ptrdiff_t got = src.read(buf.data() + end, buf.size() - end, error);
      if (got < 0)
        return false;
      eof = got == 0;
      end += static_cast<size_t>(got);
    }
    return true;
  }

  // Takes every byte to the end of the input, telling whether all were zero;
  // false on a read error.
  bool skip_rest(bool &zeros, int &error) {
    zeros = true;
    do {
      zeros = zeros && std::all_of(at(), at() + ready(), [](u8 c) { return c == 0; });
      take(ready());
    } while (want(1, error) && ready() > 0);
    return error == 0;
  }
};

// A decompressor. It hands on all the text it made before a failure, and the
// failure after it: read() gives the text, 0 at the end, -1 once failed.
struct decoder {
  raw_input raw;
  std::string why; // the failure's message
  int failed = 0;  // the failure's error number, kept

  virtual ~decoder() = default;

  std::ptrdiff_t read(char *p, size_t n, int &error) {
    const size_t got = failed != 0 ? 0 : fill(p, n);
    if (got == 0 && failed != 0) {
      error = failed;
      return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
  }

protected:
  // Up to n bytes of text at p: fewer at the end, and at a failure, which it
  // sets with fail().
  virtual size_t fill(char *p, size_t n) = 0;

  void fail(std::string message, int error = EIO) {
    why = std::move(message);
    failed = error;
  }
  void fail_read(int error) { fail(std::string("read error: ") + std::strerror(error), error); }

  // Bytes after the last member or frame that begin no other: taken to the end
  // and told, unless they are all zero and `padding` lets them be.
  void trailing(const char *format, bool padding) {
    const std::uint64_t from = raw.offset();
    bool zeros = true;
    int error = 0;
    if (!raw.skip_rest(zeros, error))
      fail_read(error);
    else if (!zeros || !padding)
      fail(bytes_after(raw.offset() - from, format));
  }
};

#ifdef PAYFILE_HAVE_ZLIB
struct gzip_decoder : decoder {
  z_stream z{};
  bool ready = false;
  enum { member, between, over } state = member;

  ~gzip_decoder() override {
    if (ready)
      inflateEnd(&z);
  }

protected:
  size_t fill(char *p, size_t n) override {
    // 15 + 16: a window of 32 KiB, gzip members only.
    if (!ready && inflateInit2(&z, 15 + 16) != Z_OK) {
      fail("out of memory to decompress", ENOMEM);
      return 0;
    }
    ready = true;
    const size_t room = std::min<size_t>(n, 1u << 30);
    z.next_out = reinterpret_cast<u8 *>(p);
    z.avail_out = static_cast<uInt>(room);
    while (z.avail_out > 0 && state != over && failed == 0) {
      if (state == between) {
        next_member();
        continue;
      }
      int error = 0;
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      if (raw.ready() == 0) {
        fail(cut_short("gzip"));
        break;
      }
      z.next_in = raw.at();
      z.avail_in = static_cast<uInt>(raw.ready());
      const int r = inflate(&z, Z_NO_FLUSH);
      raw.take(raw.ready() - z.avail_in);
      if (r == Z_STREAM_END)
        state = between;
      else if (r == Z_MEM_ERROR)
        fail("out of memory to decompress", ENOMEM);
      else if (r != Z_OK && r != Z_BUF_ERROR)
        fail(std::string("the gzip data is corrupt (") + (z.msg != nullptr ? z.msg : "error") +
             ")");
    }
    return room - z.avail_out;
  }

private:
  // After a member: another one (as `cat a.gz b.gz` makes), zero bytes to the
  // end (padding, which gzip lets be), or bytes that are not gzip.
  void next_member() {
    int error = 0;
    if (!raw.want(2, error)) {
      fail_read(error);
      return;
    }
    if (raw.ready() == 0) {
      state = over;
      return;
    }
    if (gzip_start(raw.at(), std::min<size_t>(raw.ready(), 2))) {
      inflateReset(&z);
      state = member; // a magic cut short is a member cut short
      return;
    }
    trailing("gzip", true);
    state = over;
  }
};
#endif

#ifdef PAYFILE_HAVE_ZSTD
// A frame of a format before zstd 1.0: its version, else 0.
int zstd_legacy(const u8 *b) {
  return b[0] == 0x28 || (b[0] & 0xF0) == 0x50 ? 0 : b[0] == 0x1E ? 1 : b[0] - 0x20;
}

// The window a frame needs, from its header (at most 18 bytes); 0 when the
// header is cut or no frame's.
std::uint64_t zstd_window(const std::string &h) {
  const auto b = [&h](size_t i) { return static_cast<std::uint64_t>(static_cast<u8>(h[i])); };
  if (h.size() < 6 || b(0) != 0x28)
    return 0;
  const std::uint64_t fhd = b(4);
  if ((fhd & 0x20) == 0) {
    // The window descriptor: an exponent and an eighth's mantissa.
    const std::uint64_t base = std::uint64_t(1) << (10 + (b(5) >> 3));
    return base + base / 8 * (b(5) & 7);
  }
  // A single segment: the window is the content's size.
  static const size_t id_size[] = {0, 1, 2, 4}, size_size[] = {1, 2, 4, 8};
  const size_t at = 5 + id_size[fhd & 3], k = size_size[fhd >> 6];
  if (h.size() < at + k)
    return 0;
  std::uint64_t v = 0;
  for (size_t i = 0; i < k; ++i)
    v |= b(at + i) << (8 * i);
  return k == 2 ? v + 256 : v;
}

std::string mib(std::uint64_t n) { return std::to_string((n + (1u << 20) - 1) >> 20) + " MiB"; }

struct zstd_decoder : decoder {
  // zstd's own limit: 128 MiB, the window of `--long` and of level 22.
  static constexpr int window_log_most = 27;
  ZSTD_DStream *z = nullptr;
  bool between = true; // at a frame's start: none yet, or the last one ended
  std::string frame;   // the first bytes of the frame being decompressed

  ~zstd_decoder() override { ZSTD_freeDStream(z); }

protected:
  size_t fill(char *p, size_t n) override {
    if (z == nullptr) {
      z = ZSTD_createDStream();
      if (z == nullptr ||
          ZSTD_isError(ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, window_log_most)) != 0) {
        fail("out of memory to decompress", ENOMEM);
        return 0;
      }
    }
    ZSTD_outBuffer out{p, n, 0};
    while (out.pos < out.size && failed == 0) {
      int error = 0;
      if (between) {
        if (!raw.want(4, error)) {
          fail_read(error);
          break;
        }
        if (raw.ready() == 0)
          break; // every frame whole
        if (!zstd_start(raw.at(), std::min<size_t>(raw.ready(), 4))) {
          trailing("zstd", false);
          break;
        }
        if (raw.ready() < 4) {
          fail(cut_short("zstd"));
          break;
        }
        between = false;
        frame.clear();
      }
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      ZSTD_inBuffer in{raw.at(), raw.ready(), 0};
      const size_t before = out.pos;
      const size_t r = ZSTD_decompressStream(z, &out, &in);
      if (ZSTD_isError(r) != 0) {
        failure(r);
        break;
      }
      // The bytes a frame begins with, taken in order, for the message of a
      // window too large; on an error the call takes none.
      frame.append(reinterpret_cast<const char *>(raw.at()),
                   std::min(in.pos, frame.size() < 18 ? 18 - frame.size() : 0));
      raw.take(in.pos);
      if (r == 0)
        between = true;
      else if (raw.ready() == 0 && raw.eof && out.pos == before && in.pos == 0)
        fail(cut_short("zstd"));
    }
    return out.pos;
  }

private:
  void failure(size_t r) {
    const size_t k = std::min(raw.ready(), frame.size() < 18 ? 18 - frame.size() : 0);
    const std::string head = frame + std::string(reinterpret_cast<const char *>(raw.at()), k);
    const ZSTD_ErrorCode code = ZSTD_getErrorCode(r);
    if (code == ZSTD_error_frameParameter_windowTooLarge) {
      const std::uint64_t w = zstd_window(head);
      int log = 10;
      while (log < 63 && (std::uint64_t(1) << log) < w)
        ++log;
      fail(w == 0 ? std::string("the zstd data needs a window of more than ") +
                        mib(std::uint64_t(1) << window_log_most) +
                        ", the most balances takes; decompress it first"
                  : "the zstd data needs a window of " + mib(w) + ", more than the " +
                        mib(std::uint64_t(1) << window_log_most) +
                        " balances takes; decompress it first (zstd -dc --long=" +
                        std::to_string(log) + ")");
    } else if ((code == ZSTD_error_prefix_unknown ||
                code == ZSTD_error_frameParameter_unsupported) &&
               head.size() >= 4 && zstd_legacy(reinterpret_cast<const u8 *>(head.data())) != 0) {
      fail("a zstd frame of version 0." +
           std::to_string(zstd_legacy(reinterpret_cast<const u8 *>(head.data()))) +
           ", before zstd 1.0, which this build of balances cannot read; decompress it first");
    } else if (code == ZSTD_error_memory_allocation) {
      const std::uint64_t w = zstd_window(head);
      fail(w == 0 ? std::string("out of memory to decompress")
                  : "out of memory to decompress: the zstd data's window is " + mib(w),
           ENOMEM);
    } else {
      fail(std::string("the zstd data is corrupt (") + ZSTD_getErrorName(r) + ")");
    }
  }
};
#endif

// Runs a decoder on a thread of its own, a few blocks ahead of the scan, so that
// decompression and scanning take two processors. The thread holds the state
// with the reader: a scan that stops early (at an empty line) leaves it, and a
// thread blocked on a pipe that never ends is left to the process's exit.
class ahead {
public:
  // `regular`: the thread reads a regular file, which never blocks, and is
  // waited for at the end, its memory given back before the next file.
  ahead(std::unique_ptr<decoder> d, bool regular) : st(std::make_shared<state>()), wait(regular) {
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
    if (over || wait)
      worker.join();
    else
      worker.detach();
  }

  std::ptrdiff_t read(char *p, size_t n, int &error) {
    start();
    if (!worker.joinable() && st->count == 0 && !st->finished)
      return st->dec->read(p, n, error);
    state &s = *st;
    std::unique_lock<std::mutex> lock(s.mu);
    s.filled.wait(lock, [&s] { return s.count != 0 || s.finished; });
    if (s.count == 0) {
      error = s.fail_error;
      return s.fail_error != 0 ? -1 : 0;
    }
    block &b = s.ring[s.first];
    const size_t k = std::min(n, b.size - b.at);
    std::memcpy(p, b.data.data() + b.at, k);
    b.at += k;
    if (b.at == b.size) {
      s.first = (s.first + 1) % s.ring.size();
      --s.count;
      s.room.notify_one();
    }
    return static_cast<std::ptrdiff_t>(k);
  }

  // The decoder's message; read once the reads have failed.
  std::string why() {
    std::lock_guard<std::mutex> lock(st->mu);
    if (st->dec->why.empty() && st->fail_error != 0)
      return "out of memory to decompress";
    return st->dec->why;
  }

  // Decompresses the rest to the end, the text let go: the failure's message,
  // or empty when the data is whole.
  std::string rest() {
    start();
    if (!worker.joinable() && !st->finished) {
      st->count = 0;
      std::vector<char> b(raw_block);
      int error = 0;
      while (st->dec->read(b.data(), b.size(), error) > 0) {
      }
      return st->dec->why;
    }
    state &s = *st;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      for (;;) {
        s.filled.wait(lock, [&s] { return s.count != 0 || s.finished; });
        if (s.count == 0)
          break;
        s.count = 0;
        s.room.notify_one();
      }
    }
    return why();
  }

private:
  // Blocks held from the thread's start, so that the thread allocates nothing
  // of its own and a failure for memory is the decoder's alone.
  static constexpr size_t blocks = 4;
  struct block {
    std::vector<char> data;
    size_t size = 0, at = 0;
  };
  struct state {
    std::unique_ptr<decoder> dec;
    std::mutex mu;
    std::condition_variable filled, room;
    std::vector<block> ring; // blocks `first` to `first + count` are filled
    size_t first = 0, count = 0;
    bool finished = false, quit = false;
    int fail_error = 0;
  };

  // The first block is decompressed here, so that the decoder has its own
  // memory before the other blocks and the thread have theirs; without memory
  // for them the rest is decompressed here too.
  void start() {
    if (started)
      return;
    started = true;
    state &s = *st;
    try {
      s.ring.resize(blocks);
      s.ring[0].data.resize(raw_block);
    } catch (const std::bad_alloc &) {
      std::vector<block>().swap(s.ring);
      return;
    }
    int error = 0;
    const std::ptrdiff_t got = s.dec->read(s.ring[0].data.data(), raw_block, error);
    if (got <= 0) {
      s.fail_error = got < 0 ? (error != 0 ? error : EIO) : 0;
      s.finished = true;
      return;
    }
    s.ring[0].size = static_cast<size_t>(got);
    s.count = 1;
    try {
      for (size_t k = 1; k < blocks; ++k)
        s.ring[k].data.resize(raw_block);
      worker = std::thread([t = st] { run(*t); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    if (!worker.joinable())
      for (size_t k = 1; k < blocks; ++k)
        std::vector<char>().swap(s.ring[k].data);
  }

  static void run(state &s) {
    for (;;) {
      block *b = nullptr;
      {
        std::unique_lock<std::mutex> lock(s.mu);
        s.room.wait(lock, [&s] { return s.count < s.ring.size() || s.quit; });
        if (s.quit) {
          s.finished = true;
          return;
        }
        b = &s.ring[(s.first + s.count) % s.ring.size()];
      }
      int error = 0;
      std::ptrdiff_t got = -1;
      try {
        got = s.dec->read(b->data.data(), b->data.size(), error);
      } catch (const std::bad_alloc &) {
        error = ENOMEM;
      }
      std::lock_guard<std::mutex> lock(s.mu);
      if (got <= 0) {
        // A failure without the decoder's message is told by why().
        s.fail_error = got < 0 ? (error != 0 ? error : EIO) : 0;
        s.finished = true;
        s.filled.notify_all();
        return;
      }
      b->size = static_cast<size_t>(got);
      b->at = 0;
      ++s.count;
      s.filled.notify_one();
    }
  }

  std::shared_ptr<state> st;
  std::thread worker;
  bool started = false;
  bool wait;
};

} // namespace

int prepare(payfile::input &raw, prepared &out, std::atomic<std::uint64_t> *raw_bytes) {
  std::string head; // bytes read forward to tell the format
  u8 first[4];
  size_t known = 0;
  int error = 0;
  out.regular = raw.seekable();
  if (out.regular) {
    const std::ptrdiff_t got = raw.read_at(reinterpret_cast<char *>(first), 4, 0, error);
    if (got < 0)
      return error;
    known = static_cast<size_t>(got);
    if (std::strcmp(format_of(first, known), "plain") == 0) {
      out.in = std::move(raw);
      return 0;
    }
  } else {
    // Only as far as a magic may go, so that a terminal's first short line is
    // not waited on.
    while (known < 4 && (known == 0 || could_be_magic(first, known))) {
      const std::ptrdiff_t got =
          raw.read(reinterpret_cast<char *>(first) + known, 4 - known, error);
      if (got < 0)
        return error;
      if (got == 0)
        break;
      known += static_cast<size_t>(got);
    }
    head.assign(reinterpret_cast<const char *>(first), known);
  }
  out.format = format_of(first, known);
  std::unique_ptr<decoder> dec;
#ifdef PAYFILE_HAVE_ZLIB
  if (std::strcmp(out.format, "gzip") == 0)
    dec = std::make_unique<gzip_decoder>();
#endif
#ifdef PAYFILE_HAVE_ZSTD
  if (std::strcmp(out.format, "zstd") == 0)
    dec = std::make_unique<zstd_decoder>();
#endif
  if (std::strcmp(out.format, "plain") != 0 && dec == nullptr) {
    out.unreadable = std::string("a ") + out.format +
                     " file, which this build of balances cannot read; decompress it first";
    raw.close();
    return 0;
  }
  if (dec == nullptr) {
    // A plain stream: the bytes read to tell it come first.
    auto r = std::make_shared<raw_source>();
    r->head = std::move(head);
    r->in = std::move(raw);
    out.in.open([r](char *p, size_t n, int &e) { return r->read(p, n, e); },
                [r] { return r->head_at < r->head.size() || r->in.ready(); });
    return 0;
  }
  dec->raw.src.head = std::move(head);
  dec->raw.src.in = std::move(raw);
  dec->raw.src.count = raw_bytes;
  auto a = std::make_shared<ahead>(std::move(dec), out.regular);
  out.why = [a] { return a->why(); };
  out.rest = [a] { return a->rest(); };
  out.in.open([a](char *p, size_t n, int &e) { return a->read(p, n, e); });
  return 0;
}
