#ifndef PAYFILE_BALANCES_ESCAPE_H
#define PAYFILE_BALANCES_ESCAPE_H

#include <string>

// A file name as every message shows it: valid UTF-8 as it is, and every
// control byte (a newline, ESC, BEL), DEL, C1 control and byte that is not part
// of valid UTF-8 as \xNN, so that a name can neither forge a line nor drive the
// terminal. A backslash that an x follows is shown as \x5C, so that in what is
// shown "\x" always begins an escape and every shown name stands for one name
// (name_of_shown gives it back); other backslashes, as in a Windows path, stay
// as they are. Allocates; throws std::bad_alloc only.
std::string shown_name(const std::string &name);

// The name that `shown`, a name as shown_name shows it, stands for: each \xNN
// the byte NN, the rest as it is. Allocates; throws std::bad_alloc only.
std::string name_of_shown(const std::string &shown);

// A file name as JSON holds it: the name itself when it is valid UTF-8 and
// holds no "\x" (JSON escapes its controls), else the name as shown_name shows
// it, which always holds a "\x". So no two names give the same string, and
// each \xNN in it is the byte NN. Allocates; throws std::bad_alloc only.
std::string json_name(const std::string &name);

// Appends `s`, which is valid UTF-8, as a quoted JSON string.
void append_json(std::string &out, const std::string &s);

#endif
