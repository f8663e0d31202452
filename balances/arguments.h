#ifndef PAYFILE_BALANCES_ARGUMENTS_H
#define PAYFILE_BALANCES_ARGUMENTS_H

#include <string>
#include <vector>

// The program's arguments, argv[0] first, each in UTF-8 where the system has it.
// On Windows they are taken from the system's UTF-16 command line
// (CommandLineToArgvW), not from argv, whose ANSI form maps a character the code
// page lacks to another (o for ő); argc and argv are then not used. A UTF-16
// surrogate without its pair, which a Windows name may hold, has no UTF-8 form:
// it comes as a NUL byte, which the library never opens, so pass the string
// whole, never its c_str(). Elsewhere the arguments are argv as it is. Throws
// std::bad_alloc when memory runs out. On Windows a wildcard (`*.txt`) in an
// argument's last part stands for the names it matches, in name order, as a
// console user expects; one that matches nothing stays as it is.
std::vector<std::string> arguments(int argc, char **argv);

#ifdef _WIN32
// The UTF-8 form of `w`, a NUL byte for each unpaired surrogate; as above.
std::string argument_utf8(const std::wstring &w);
#endif

#endif
