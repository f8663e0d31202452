/*
 * Passes decompressed text from a worker thread to the reader through a ring of blocks guarded by
 * one mutex. The first read() or rest() decodes one block on the caller's thread and then tries to
 * start the worker. From then on the worker fills the slot after the last filled one, while the
 * reader empties the oldest. The worker signals filled when a block or the end is ready, and the
 * reader signals room when a slot is free.
 */
#include "ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace payfile_codec {

ahead::ahead(std::unique_ptr<decoder> d, bool regular)
    : st(std::make_shared<state>()), wait(regular) {
  st->dec = std::move(d);
}

ahead::~ahead() {
  if (!worker.joinable())
    return;
  bool over;
  {
    std::lock_guard<std::mutex> lock(st->mu);
    st->quit = true;
    // Once finished is set the worker has only to return, so joining it cannot block on input.
    over = st->finished;
  }
  st->room.notify_all();
  if (over || wait)
    worker.join();
  else
    worker.detach();
}

std::ptrdiff_t ahead::read(char *p, std::size_t n, int &error) {
  start();
  // With no worker, the block that start() filled is used up first, then the caller drives the
  // decoder directly.
  if (!worker.joinable() && st->count == 0 && !st->finished)
    return st->dec->read(p, n, error);
  state &s = *st;
  std::unique_lock<std::mutex> lock(s.mu);
  s.filled.wait(lock, [&s] { return s.count != 0 || s.finished; });
  // Only an empty ring reports the end or the failure, so text decoded before an error is
  // delivered first.
  if (s.count == 0) {
    error = s.fail_error;
    return s.fail_error != 0 ? -1 : 0;
  }
  block &b = s.ring[s.first];
  const std::size_t k = std::min(n, b.size - b.at);
  std::memcpy(p, b.data.data() + b.at, k);
  b.at += k;
  if (b.at == b.size) {
    // first advances as count drops, so first + count, the slot the worker may be filling
    // unlocked, stays the same: 1 + 3 becomes 2 + 2.
    s.first = (s.first + 1) % s.ring.size();
    --s.count;
    s.room.notify_one();
  }
  return static_cast<std::ptrdiff_t>(k);
}

std::string ahead::why() {
  std::lock_guard<std::mutex> lock(st->mu);
  if (st->dec->message().empty() && st->fail_error != 0)
    return "out of memory to decompress";
  return st->dec->message();
}

std::string ahead::rest() {
  start();
  if (!worker.joinable() && !st->finished) {
    st->count = 0;
    std::vector<char> b(raw_block);
    int error = 0;
    while (st->dec->read(b.data(), b.size(), error) > 0) {
    }
    return st->dec->message();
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

// The first block is decompressed here, so that the decoder has its own
// memory before the other blocks and the thread have theirs; without memory
// for them the rest is decompressed here too.
void ahead::start() {
  if (started)
    return;
  started = true;
  state &s = *st;
  try {
    s.ring.resize(blocks);
    s.ring[0].data.resize(raw_block);
  } catch (const std::bad_alloc &) {
    // An empty ring with count 0 and finished unset sends read() and rest() straight to the
    // decoder.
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
  s.ring[0].size = static_cast<std::size_t>(got);
  s.count = 1;
  try {
    for (std::size_t k = 1; k < blocks; ++k)
      s.ring[k].data.resize(raw_block);
    // The thread's own copy of the pointer keeps the state alive after a detach.
    worker = std::thread([t = st] { run(*t); });
  } catch (const std::system_error &) {
  } catch (const std::bad_alloc &) {
  }
  if (!worker.joinable())
    for (std::size_t k = 1; k < blocks; ++k)
      std::vector<char>().swap(s.ring[k].data);
}

void ahead::run(state &s) {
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
    // Decoding runs unlocked, so the reader can empty filled blocks meanwhile.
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
    b->size = static_cast<std::size_t>(got);
    b->at = 0;
    ++s.count;
    s.filled.notify_one();
  }
}

} // namespace payfile_codec
