#ifndef PAYFILE_BALANCES_ESCAPE_H
#define PAYFILE_BALANCES_ESCAPE_H

#include <string>

// A file name as every message shows it: valid UTF-8 as it is, and every
// control byte (a newline, ESC, BEL), DEL, C1 control and byte that is not part
// of valid UTF-8 as \xNN, so that a name can neither forge a line nor drive the
// terminal. Allocates; throws std::bad_alloc only.
std::string shown_name(const std::string &name);

// Appends `s`, which is valid UTF-8, as a quoted JSON string.
void append_json(std::string &out, const std::string &s);

#endif
