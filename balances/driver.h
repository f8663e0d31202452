#ifndef PAYFILE_BALANCES_DRIVER_H
#define PAYFILE_BALANCES_DRIVER_H

#include "options.h"

class progress;
class standard_output;
class standard_error;

// The name that messages give standard input.
extern const char stdin_name[];

// Runs every file of `s` through the engine, each a payment file of its own, its
// text written in the order given. Many files run at once, one thread each, a
// file's text held until its turn (and written as it comes once it is held too
// long); standard input and a large regular file wait for their turn and take
// every thread. A file that fails gives its message and the others are still
// done; stops early only when the output cannot be written. The status is the
// worst of the files': 1 when any failed, else 3 when any has findings under
// --check, else 0. Throws std::bad_alloc only.
int run_files(const settings &s, progress &shows, standard_output &out, standard_error &err);

// The threads that take files at once for `s`.
unsigned workers_for(const settings &s);

#endif
