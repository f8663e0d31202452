#ifndef PAYFILE_BALANCES_DECOMPRESS_H
#define PAYFILE_BALANCES_DECOMPRESS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <egyenlegek.h>

// An input made ready for the engine: a gzip or zstd file, known by its magic
// bytes (zstd's skippable frames' too), decompressed as it is read (on a thread
// of its own, ahead of the scan); any other input as it is. The text made before
// a failure is all handed on, then the read fails. A plain regular file is handed on untouched, so
// that threads can read it at offsets; a stream is read through a source, its first bytes having
// been read to tell its format.
struct prepared {
  payfile::input in;
  const char *format = "plain"; // "plain", "gzip" or "zstd"
  // Read from a regular file, which can be read again from its start.
  bool regular = false;
  // Why the data could not be read when the read failed (a corrupt or cut
  // stream), else empty: the read error the engine reports then says less.
  std::function<std::string()> why;
  // For a decompressed input, once the scan is done without a failure (it may
  // have stopped where the text's data ends): decompresses the rest to the end
  // and checks it whole, as a pipe too. The failure's message (a checksum, a
  // cut or corrupt stream, bytes after its end that are not the format's), or
  // empty. Not set for other inputs.
  std::function<std::string()> rest;
  // Set when the input is in a format this build cannot read: a message to
  // show; `in` is then closed.
  std::string unreadable;
};

// Takes `raw`, which is open. `raw_bytes` counts the bytes read of `raw` for a
// decompressed input (the engine counts the text it gets). 0, or the system's
// error number of a failed first read. Throws std::bad_alloc only.
int prepare(payfile::input &raw, prepared &out, std::atomic<std::uint64_t> *raw_bytes);

#endif
