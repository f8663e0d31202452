#ifndef PAYFILE_PAYFILE_MEMBERS_H
#define PAYFILE_PAYFILE_MEMBERS_H

// The balances of a decoded input (payfile/decode.h) on every thread where the
// file allows it: a regular gzip file of several members (bgzip's blocks,
// `cat a.gz b.gz`) or zstd file of several frames (pzstd's) is decoded a
// stretch of members at a time on the threads, each stretch's text scanned
// where it is decoded and the stretches joined in file order, a line that a
// member's end cuts taken whole by the stretch it starts in. Members are found
// from what the format records, or, for gzip members that record nothing, by
// their header and a trial decode; every guess is verified by the decoding
// from the member before, which must end exactly where the next stretch
// starts, or the rest is decoded on one thread from where it did end. The
// result is what egyenlegek gives for in.text() at one thread, the failures
// and their messages too (finish() tells them, as it does for the text). A
// file of one member, a stream and one thread read in.text() as one stream.

#include <cstddef>
#include <functional>

#include "decode.h"
#include "egyenlegek.h"

namespace payfile {

// As egyenlegek(in.text(), ...) and egyenlegek_wide(in.text(), ...), and as
// egyenlegek_text(in.text(), ...) with `format`. in.finish() is then called as after those.
// opt.jobs as there (0: about sqrt(4 * compressed MiB), up to every processor); opt.range, when
// set, the least compressed bytes of a stretch (1: a member or frame each),
// else 256 KiB or an eighth of a thread's share. Nothing here throws but what
// the callbacks throw.
summary egyenlegek(decoded &in, const options &opt,
                   const std::function<void(const payfile::balance *, std::size_t)> &out,
                   const std::function<void(const finding &)> &found = nullptr);
summary egyenlegek_wide(decoded &in, const options &opt,
                        const std::function<void(const wide_balance *, std::size_t)> &out,
                        const std::function<void(const finding &)> &found = nullptr);
summary
egyenlegek_text(decoded &in, const options &opt, const text_format &format,
                const std::function<void(const char *, std::size_t)> &write,
                const std::function<void(const char *, std::size_t)> &write_findings = nullptr);

} // namespace payfile

#endif
