#ifndef PAYFILE_BALANCES_ARGUMENTS_H
#define PAYFILE_BALANCES_ARGUMENTS_H

#include <string>
#include <vector>

// The program's arguments, argv[0] first, each in UTF-8 where the system has it.
// On Windows they are taken from the system's UTF-16 command line
// (GetCommandLineW, split by split_command_line), not from argv, whose ANSI
// form maps a character the code page lacks to another (o for ő); argc and argv
// are then not used. A UTF-16 surrogate without its pair, which a Windows name
// may hold, has no UTF-8 form: it comes as a NUL byte, which the library never
// opens, followed by the three bytes that UTF-8 would spell it with (escape.h
// shows it by them), so pass the string whole, never its c_str(). Elsewhere the arguments
// are argv as it is. Throws std::bad_alloc when memory runs out. On Windows a
// wildcard (`*.txt`) in an argument's last part stands for the files (not
// folders) it matches, in the order dir lists them (upper and lower case
// alike), as a console user expects; one that matches no file stays as it is.
std::vector<std::string> arguments(int argc, char **argv);

// The arguments of a Windows command line, the program's name first, as
// CommandLineToArgvW splits them (which needs shell32.dll, and user32.dll and
// gdi32.dll behind it: 0.02 s of the program's 0.05 s start under Wine). The name
// runs to the first space or tab, or from a quote to the next quote, and takes
// no backslash rule; the arguments are parted by spaces and tabs outside quotes,
// 2n backslashes and a quote are n backslashes and a quote that opens or closes
// the quoting, 2n+1 backslashes and a quote n backslashes and a literal quote,
// other backslashes literal. Two quotes inside the quoting are one literal quote
// that closes it (`"a""b c"` is `a"b` and `c`), as in CommandLineToArgvW and the
// C runtime before Visual C++ 2008, where the later runtime stays inside; and
// what follows a quoted name's closing quote begins the next argument
// (`"a b"c` is `a b` and `c`), where the runtime goes on with the name. An empty
// line gives none (CommandLineToArgvW gives the program's path). Allocates;
// throws std::bad_alloc only.
std::vector<std::wstring> split_command_line(const std::wstring &line);

#ifdef _WIN32
// The UTF-8 form of `w`, a NUL byte and three for each unpaired surrogate; as
// above.
std::string argument_utf8(const std::wstring &w);
#endif

#endif
