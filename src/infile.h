#ifndef PAYFILE_INFILE_H
#define PAYFILE_INFILE_H

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "payfile/failure.h"
#include "payfile/input.h"
#include "payfile/linefile.h"

using namespace std;

// The outcome of one Read: norm when a record was read, abnorm when none was (no
// open file, end of the data, a failure, or an empty line).
enum Statusz { norm, abnorm };

// One payment record: one line of the payment file.
struct befizetes {
  int Asz = 0;
  int ho = 0;
  vector<int> be;
};

// Sequential reader of a payment file. Constructed closed; Nyit opens a file,
// Read hands out its records one a call, Zar (or destruction) closes it, and Nyit
// may then start over with another file. Nothing here throws.
class infile {
public:
  // Reads the next line. An empty line, the end of the data, a failure or no open
  // file give abnorm and leave dx as it was (after a failure on a line's amounts
  // it holds that line's Asz, ho and the amounts taken before it). Otherwise sx is
  // norm and dx holds the line's numbers: Asz, ho, then every amount up to the
  // first failed taking.
  void Read(Statusz &sx, befizetes &dx);

  // The loop of felsorolo's step: while sx is norm and dx.Asz is the Asz that
  // dx held at the call, adds the amounts of dx.be to `sum` (wrapping) and
  // Reads. Leaves sx, dx, `sum` and the file as that loop leaves them, failures
  // included; the records of a run of clean lines are summed at once, without
  // filling dx, where dx is not to hold them.
  void Sum(Statusz &sx, befizetes &dx, uint32_t &sum);

  // Opens the named file. When it cannot be opened (missing, unreadable, a
  // directory, an empty name) or a file is still open, writes "Hibas fajlnev\n" to
  // standard error, after flushing standard output, and exits with status 1.
  void Nyit(string fname);
  // Opens an input opened elsewhere (a file, standard input or a source: see
  // payfile::input), which it then owns: for a caller that must not end the
  // process on a name that cannot be opened, and opens it itself. False, with
  // nothing changed, when `in` is not open or a file is still open.
  bool Nyit(payfile::input &&in);

  // Closes the file; on a closed infile it does nothing visible.
  void Zar();

  // Whether the reading failed rather than ended: a read error, or a line that
  // cannot be held in memory (its bytes or its amounts). Once it has, every Read
  // gives abnorm, until the next Nyit. Failure() tells which line and why.
  bool Failed();
  payfile::failure Failure();

protected:
  payfile_internal::linefile x;
};

#endif
