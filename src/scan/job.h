#ifndef PAYFILE_SCAN_JOB_H
#define PAYFILE_SCAN_JOB_H

// The scan of one input: what its threads and its merge share, the steps the
// one-thread run and the scheduler (scheduler.h) take alike, and the
// one-thread run itself (bulk.cpp). Callbacks' exceptions are kept in the job
// and thrown again at the end of the call.

#include <exception>

#include "egyenlegek.h"
#include "merge.h"
#include "part.h"
#include "payfile/input.h"
#include "payfile/linefile.h"

namespace payfile_internal {

struct job {
  payfile::input &in;
  const payfile::options &opt;
  scan_options scan;
  merger &m;
  payfile::summary &sum;
  std::exception_ptr error = nullptr; // a callback's exception, thrown again at the end
  bool to_end = false;                // a regular file read to where its reads end
  bool cut = false;                   // options::stop ended the work before its end
};

// Whether options::stop asks to stop.
bool stopped(const payfile::options &opt);

// Merges a part on the calling thread; true when the work is to stop.
bool merge_one(job &j, part &p);

// The data-ends finding, once the part in which the data ended is merged.
void tell_end(job &j, const part &p);

// Scans `lf` on the calling thread, merging as it goes; a memory failure is
// the summary's. `first_range` when the file's first line is among the lines.
void scan_alone(job &j, linefile &lf, bool first_range);

} // namespace payfile_internal

#endif
