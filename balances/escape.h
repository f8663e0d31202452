#ifndef PAYFILE_BALANCES_ESCAPE_H
#define PAYFILE_BALANCES_ESCAPE_H

#include <string>

// A file name as every message and text output shows it, in a form that stands
// for that one name (name_of_shown gives it back). Allocates; throws
// std::bad_alloc only.
//
// POSIX, where a name is any bytes: valid UTF-8 as it is, and every control
// byte (a newline, ESC, BEL), DEL, C1 control and byte that is not part of
// valid UTF-8 as \xNN, so that a name can neither forge a line nor drive the
// terminal. A backslash that an x follows is shown as \x5C, so that "\x"
// always begins an escape; other backslashes stay as they are.
//
// Windows, where a name is UTF-16 (arguments.h gives it in UTF-8, an unpaired
// surrogate as a NUL and the surrogate's three bytes): the name as Windows
// shows it, backslashes and all, but for what cannot be shown: an unpaired
// surrogate, a control character (C0, DEL, C1), and a byte that is not UTF-8,
// as <U+XXXX> (<U+D800>, <U+001B>) or <xNN>. A valid name holds no "<", so no
// valid name takes that form; a "<" that "U+" or "x" follows is <U+003C>.
std::string shown_name(const std::string &name);

// A text that is not a file name (an option's value, a setting) as messages
// show it on every system: as shown_name shows a name on POSIX. Allocates;
// throws std::bad_alloc only.
std::string shown_text(const std::string &text);

// The name that `shown`, a name as shown_name shows it, stands for: on POSIX
// each \xNN the byte NN, on Windows each <U+XXXX> that character (a surrogate
// as shown_name takes it) and <xNN> the byte NN, the rest as it is. Allocates;
// throws std::bad_alloc only.
std::string name_of_shown(const std::string &shown);

// A file name as JSON and CSV hold it, by their own quoting: the name itself
// when it is valid UTF-8 (JSON escapes its controls, CSV quotes), else the name
// as shown_name shows it. Allocates; throws std::bad_alloc only.
std::string json_name(const std::string &name);

// Appends `s`, which is valid UTF-8, as a quoted JSON string.
void append_json(std::string &out, const std::string &s);

#endif
