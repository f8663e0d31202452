#ifndef PAYFILE_FELSOROLO_H
#define PAYFILE_FELSOROLO_H

#include <string>

#include "infile.h"

using namespace std;

// One balance: an Asz and the sum of the amounts of one run of its records.
struct Egyenleg {
  int asz = 0;
  int egynl = 0;
};

// Enumerates the balances of a payment file: every run of consecutive records with
// the same Asz gives one Egyenleg, its egynl the 32-bit wrapping sum of the run's
// amounts. First, then Next until End; Current is the balance of the last step.
// End is the status of the last read, so it is already true while Current holds
// the last run's balance. An empty line ends the enumeration, and so does a
// failure, which Failed tells from the end. Nothing here throws.
class felsorolo {
public:
  // Reads the next line over the read-ahead record, then takes one step.
  void First();
  // One step: sums the run that starts with the read-ahead record and stops at the
  // first record of another Asz, or when a read gives abnorm.
  void Next();
  bool End();
  Egyenleg Current();
  // Opens the file; a name that cannot be opened ends the process as infile::Nyit.
  felsorolo(string fn);
  // Enumerates an input opened elsewhere, which it then owns (see infile's
  // Nyit of an input); one that is not open enumerates nothing.
  explicit felsorolo(payfile::input &&in);
  void Zar();
  // Whether the enumeration ended because reading failed (see infile::Failed),
  // not at the end of the data or an empty line.
  bool Failed();
  payfile::failure Failure();

protected:
  infile x;
  befizetes dx;
  Statusz sx = abnorm;
  Egyenleg sv;
};

#endif
