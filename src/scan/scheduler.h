#ifndef PAYFILE_SCAN_SCHEDULER_H
#define PAYFILE_SCAN_SCHEDULER_H

// The thread scheduler: a regular file's ranges of `range` bytes, cut at LF,
// scanned on `threads` threads of their own, each range into parts, and the
// parts merged on the calling thread in file order as they come. Threads run
// up to four ranges each ahead of the merge; parts are pooled and bounded in
// number, so that memory does not grow with the file. When memory runs out the
// threads let theirs go and the rest is scanned by the one-thread run.

#include <cstddef>

#include "job.h"

namespace payfile_internal {

// Scans the input of `j`, a regular file, as above; `used` the threads that
// were started. False, with nothing read, when no thread could be started or
// their bookkeeping had no memory: the caller scans it alone then. Throws
// nothing; the callbacks' exceptions are the job's.
bool scan_in_threads(job &j, std::size_t range, unsigned threads, unsigned &used);

} // namespace payfile_internal

#endif
