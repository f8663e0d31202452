#ifndef PAYFILE_BALANCES_OPTIONS_H
#define PAYFILE_BALANCES_OPTIONS_H

#include <string>
#include <vector>

struct output_format;

// What the command line asks for. Options follow GNU habits: short ones bundle
// (-qj2), a long one may be cut to a unique prefix and takes its value after '='
// or as the next argument, options and files mix, and "--" ends the options.
// With `in_order` (POSIXLY_CORRECT set, as getopt takes it) the options end at
// the first FILE instead.
struct settings {
  unsigned jobs = 0;                     // threads; 0 for as many as pay off
  bool check = false;                    // list every finding; status 3 when any is of fail_kinds
  bool quiet = false;                    // no summary of the findings
  bool wide = false;                     // the exact sums, in 64 bits
  const output_format *format = nullptr; // the output format's row (printer.h), text unless asked
  int progress = 1;   // 0 never, 1 on a terminal after a second, 2 from the start
  int with_name = -1; // mark balances with their file: -1 when several, 0 never, 1 always
  bool header = true; // CSV: the header row (and Excel's byte order mark) first
  char csv_separator = ',';
  bool csv_excel = false; // CSV as Excel opens it: a UTF-8 byte order mark, CR LF everywhere
  std::vector<std::string> files; // in the order given; "-" is standard input

  // Under check, the finding kinds that give status 3, a bit 1 << kind each.
  unsigned fail_kinds = 0;
};

struct parsed {
  enum { run, help, version, usage_error } what = run;
  settings s;
  std::string error; // usage_error: the one line that says what is wrong
};

// Parses the arguments after the program's name. Throws std::bad_alloc only.
parsed parse(const std::vector<std::string> &args, bool in_order = false);

// The text of --help, and of --version for the program's `version`.
std::string help_text();
std::string version_text(const char *version);

// The names of the line kernel levels, in the order of preference, joined by
// ", " and the last by `last`: of every level, or of those that the build and
// the processor have, or lack.
// Whether `arg` is a finding kind's name or a comma-separated list of them,
// as --check=KINDS takes it: for the hint of a file of that name not found.
bool names_kinds(const std::string &arg);

enum class levels_of { every, here, not_here };
std::string level_names(levels_of which, const char *last);

#endif
