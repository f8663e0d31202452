// payfile::decode: the format told by the codec table, then its decoder run
// ahead of the reader.
#include "payfile/decode.h"

#include <algorithm>
#include <cstring>

#include "codec/ahead.h"
#include "codec/codec.h"

namespace payfile {

using payfile_codec::u8;

decoded::decoded() = default;
decoded::decoded(decoded &&other) noexcept = default;
decoded &decoded::operator=(decoded &&other) noexcept = default;
decoded::~decoded() = default;

std::string decoded::finish(const failure &f) {
  if (!refusal.empty())
    return refusal;
  if (by_members)
    return told;
  if (f) {
    std::string why = ahead_ ? ahead_->why() : std::string();
    return why.empty() ? describe(f) : why;
  }
  return ahead_ ? ahead_->rest() : std::string();
}

namespace {

// The most bytes a magic takes.
std::size_t magic_most() {
  std::size_t most = 0;
  for (auto c = payfile_codec::codecs_begin(); c != payfile_codec::codecs_end(); ++c)
    most = std::max(most, (*c)->magic_size);
  return most;
}

// A plain stream: the bytes read to tell its format, then the rest.
struct plain_stream {
  input in;
  std::string head;
  std::size_t head_at = 0;

  std::ptrdiff_t read(char *p, std::size_t n, int &error) {
    if (head_at == head.size())
      return in.read(p, n, error);
    const std::size_t k = std::min(n, head.size() - head_at);
    std::memcpy(p, head.data() + head_at, k);
    head_at += k;
    return static_cast<std::ptrdiff_t>(k);
  }
};

// The text bytes that tell a tar archive inside a compressed file.
constexpr std::size_t tar_head = 263;

// Whether the text of the regular file `file`, of format `c`, begins with a
// tar archive's header: decoded from its first 64 KiB by a decoder of its
// own, so that the threads that take the file member by member are not
// started for nothing.
bool tar_inside(const payfile_codec::codec &c, const input &file) {
  std::vector<char> raw(std::size_t(1) << 16);
  int error = 0;
  const std::ptrdiff_t got = file.read_at(raw.data(), raw.size(), 0, error);
  if (got <= 0)
    return false;
  std::unique_ptr<payfile_codec::decoder> d = c.make();
  d->one = true;
  d->raw.over(raw.data(), static_cast<std::size_t>(got));
  char text[tar_head];
  std::size_t known = 0;
  while (known < tar_head) {
    const std::ptrdiff_t n = d->read(text + known, tar_head - known, error);
    if (n <= 0)
      break;
    known += static_cast<std::size_t>(n);
  }
  return payfile_codec::codec_of(reinterpret_cast<const u8 *>(text), known) ==
         &payfile_codec::tar_codec;
}

// A tar archive compressed, refused as a tar is.
std::string compressed_tar(const payfile_codec::codec &c, const char *program) {
  return std::string(c.shown) + " holding a tar archive, which " + program +
         " does not read; extract it first";
}

} // namespace

int decode(input &raw, decoded &out, const decode_options &opt) {
  static const std::size_t most = magic_most();
  std::string head(most, '\0');
  u8 *first = reinterpret_cast<u8 *>(&head[0]);
  std::size_t known = 0;
  int error = 0;
  out.regular_ = raw.seekable();
  if (out.regular_) {
    const std::ptrdiff_t got = raw.read_at(&head[0], most, 0, error);
    if (got < 0)
      return error;
    known = static_cast<std::size_t>(got);
  } else {
    while (known < most && (known == 0 || payfile_codec::could_be_magic(first, known))) {
      const std::ptrdiff_t got = raw.read(&head[known], most - known, error);
      if (got < 0)
        return error;
      if (got == 0)
        break;
      known += static_cast<std::size_t>(got);
    }
  }
  head.resize(known);
  const payfile_codec::codec *c = payfile_codec::codec_of(first, known);
  if (c == nullptr) {
    if (out.regular_) {
      out.in = std::move(raw);
      return 0;
    }
    auto s = std::make_shared<plain_stream>();
    s->head = std::move(head);
    s->in = std::move(raw);
    const bool terminal = s->in.terminal();
    out.in.open([s](char *p, std::size_t n, int &e) { return s->read(p, n, e); },
                [s] { return s->head_at < s->head.size() || s->in.ready(); }, terminal);
    return 0;
  }
  out.name = c->name;
  if (c->archive) {
    const std::string program = opt.program;
    if (c->entries && opt.archives && out.regular_) {
      out.zip = std::make_shared<input>(std::move(raw));
      return 0;
    }
    if (c->entries && opt.archives)
      out.refusal = std::string(c->shown) + " read as a stream, which " + program +
                    " reads from a file only (its list of entries is at its end); save it to a "
                    "file first";
    else if (c->entries || c->library == nullptr)
      out.refusal =
          std::string(c->shown) + ", which " + program + " does not read; extract it first";
    else
      out.refusal = std::string(c->shown) + ", which this build of " + program +
                    " cannot read (built without " + c->library + "); extract it first";
    raw.close();
    return 0;
  }
  if (c->make == nullptr) {
    out.refusal =
        std::string(c->shown) + ", which " +
        (c->never != nullptr ? std::string(opt.program) + " does not read (" + c->never + ")"
                             : "this build of " + std::string(opt.program) +
                                   " cannot read (built without " + c->library + ")") +
        "; decompress it first";
    raw.close();
    return 0;
  }
  std::unique_ptr<payfile_codec::decoder> dec = c->make();
  dec->program = opt.program;
  out.codec_ = c;
  out.raw_bytes = opt.raw_bytes;
  out.program = opt.program;
  if (!out.regular_) {
    dec->raw.open(std::move(head), std::move(raw), opt.raw_bytes);
  } else {
    if (tar_inside(*c, raw)) {
      out.refusal = compressed_tar(*c, opt.program);
      raw.close();
      return 0;
    }
    // Read forward at offsets, the file kept for threads that take its
    // members at their own.
    out.file = std::make_shared<input>(std::move(raw));
    input forward;
    forward.open([f = out.file, at = std::uint64_t(0)](char *p, std::size_t n, int &e) mutable {
      const std::ptrdiff_t got = f->read_at(p, n, at, e);
      at += got > 0 ? static_cast<std::uint64_t>(got) : 0;
      return got;
    });
    dec->raw.open(std::string(), std::move(forward), opt.raw_bytes);
  }
  out.ahead_ = std::make_shared<payfile_codec::ahead>(std::move(dec), out.regular_);
  const std::shared_ptr<payfile_codec::ahead> a = out.ahead_;
  if (out.regular_) {
    out.in.open([a](char *p, std::size_t n, int &e) { return a->read(p, n, e); });
    return 0;
  }
  // A stream's first text is read here to tell a tar inside, then handed on
  // before the rest; a failure of that read is told again by the rest's.
  auto s = std::make_shared<plain_stream>();
  s->head.resize(tar_head);
  std::size_t text = 0;
  while (text < tar_head) {
    const std::ptrdiff_t n = a->read(&s->head[text], tar_head - text, error);
    if (n <= 0)
      break;
    text += static_cast<std::size_t>(n);
  }
  s->head.resize(text);
  if (payfile_codec::codec_of(reinterpret_cast<const u8 *>(s->head.data()), text) ==
      &payfile_codec::tar_codec) {
    out.refusal = compressed_tar(*c, opt.program);
    out.ahead_.reset();
    return 0;
  }
  s->in.open([a](char *p, std::size_t n, int &e) { return a->read(p, n, e); });
  out.in.open([s](char *p, std::size_t n, int &e) { return s->read(p, n, e); });
  return 0;
}

std::vector<codec_info> codecs() {
  std::vector<codec_info> all;
  for (auto c = payfile_codec::codecs_begin(); c != payfile_codec::codecs_end(); ++c)
    all.push_back(
        {(*c)->name, (*c)->make != nullptr || (*c)->entries,
         (*c)->make != nullptr && (*c)->in_use != nullptr ? (*c)->in_use() : (*c)->library,
         (*c)->shown, (*c)->archive});
  return all;
}

} // namespace payfile
