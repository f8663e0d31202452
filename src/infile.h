#ifndef PAYFILE_INFILE_H
#define PAYFILE_INFILE_H

#include <iostream>
#include <string>
#include <vector>

#include "linefile.h"

using namespace std;

// The outcome of one Read: norm when a record was read, abnorm when none was (no
// open file, end of the data, a read failure, or an empty line).
enum Statusz { norm, abnorm };

// One payment record: one line of the payment file.
struct befizetes {
  int Asz = 0;
  int ho = 0;
  vector<int> be;
};

// Sequential reader of a payment file. Constructed closed; Nyit opens a file,
// Read hands out its records one a call, Zar (or destruction) closes it, and Nyit
// may then start over with another file. Nothing here throws, except that an
// amount list that cannot grow passes std::bad_alloc out of Read.
class infile {
public:
  // Reads the next line. An empty line, the end of the data, a read failure or no
  // open file give abnorm and leave dx as it was. Otherwise sx is norm and dx holds
  // the line's numbers: Asz, ho, then every amount up to the first failed taking.
  void Read(Statusz &sx, befizetes &dx);

  // Opens the named file. When it cannot be opened (missing, unreadable, a
  // directory, an empty name) or a file is still open, writes "Hibas fajlnev\n" to
  // standard error, after flushing standard output, and exits with status 1.
  void Nyit(string fname);

  // Closes the file; on a closed infile it does nothing visible.
  void Zar();

protected:
  linefile x;
};

#endif
