/*
 * Turns the command line into a parsed value and builds the help and version texts. parse sorts
 * each argument into a file or an option, finds the option in longs or shorts, and hands its id
 * and value to apply, which writes into the one parsed that parse returns. Options take effect in
 * the order given, so of two that set the same field the later usually wins; the first error ends
 * the parse through fail. The texts are put together at run time from what the payfile library
 * reports of its codecs, kernel levels and job limit.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <egyenlegek.h>
#include <payfile/decode.h>

#include "printer.h"

namespace {

// The help's first paragraph, before the formats this build reads; wrapped
// with them.
const char help_intro[] =
    "Prints one line \"asz egynl\" for every run of consecutive records with the same "
    "Asz in each payment FILE, in file order: the Asz and the 32-bit wrapping sum of "
    "the run's amounts. With no FILE, or when FILE is -, reads standard input. Each "
    "FILE is a payment file of its own; with more than one, each balance is marked "
    "\"FILE:asz egynl\". An empty line or a byte 26 ends a file's data.";

#ifdef _WIN32
// Must agree with parse, which takes "/?" as an option under the same _WIN32 test and as a file
// name elsewhere.
#define PAYFILE_HELP_LINE "  -h, -?, /?, --help  show this help\n"
#else
#define PAYFILE_HELP_LINE "  -h, -?, --help     show this help\n"
#endif

// The -j line ends with payfile::most_jobs, a number of at most 4 digits.
const char help_jobs[] =
    "  -j, --jobs=N       use N threads; 0, the default, for as many as pay off:\n"
    "                     more the larger a regular file, up to every processor,\n"
    "                     and every processor for many files; at most ";

// Printed as it stands, since help_text wraps only the intro, so the line breaks here are final.
// The finding kinds are written out by hand, whereas kinds() asks payfile::name_of for them: a new
// kind has to be added here too.
const char help_options[] =
    "      --check[=KINDS]  list every finding on standard error, one a line:\n"
    "                     FILE:LINE:COLUMN: warning: message [kind];\n"
    "                     status 3 when any is of KINDS, a comma-separated\n"
    "                     list of the kinds below (all of them by default)\n"
    "  -q, --quiet        no summary of the findings\n"
    "      --wide         each balance's exact sum, a 64-bit integer, in place of\n"
    "                     its 32-bit wrapping sum\n"
    "      --format=FORMAT  the balances as text (\"asz egynl\", the default), json\n"
    "                     (one JSON object a line on standard output: each file's\n"
    "                     begin and end, its balances and its findings) or csv\n"
    "                     (RFC 4180 with a header row, \"file,asz,egynl\" when\n"
    "                     marked)\n"
    "      --json, --csv  --format=json, --format=csv\n"
    "      --csv-sep=SEP  CSV with SEP between its fields: a comma (the default),\n"
    "                     ';', '|' or tab\n"
    "      --csv-excel    CSV as Excel opens it: a UTF-8 byte order mark first and\n"
    "                     CR LF line ends; give --csv-sep=\";\" too where the list\n"
    "                     separator of Windows' region settings is ';'\n"
    "      --no-header    no CSV header row (nor byte order mark), for >> to a file\n"
    "  -H, --with-filename  mark each balance with its file, even for one file\n"
    "      --no-filename  never mark the balances with their file\n"
    "      --progress     show the progress on standard error from the start\n"
    "      --no-progress  never show it (by default it shows on a terminal once\n"
    "                     the run takes more than a second)\n" PAYFILE_HELP_LINE
    "  -V, --version      show the version, the line kernel level in use and every\n"
    "                     level (those this build or processor lacks in parentheses)\n"
    "\n"
    "Findings, by kind: text left that is not a number (text-left), a number out of\n"
    "range (out-of-range), a line with fewer than two numbers (few-numbers), data\n"
    "that ends early at an empty line or a byte 26 (data-ends), a byte order mark\n"
    "(byte-order-mark) or UTF-16 text (utf-16), a CR without LF (cr-line-end), a\n"
    "balance whose exact sum lies outside the 32-bit range (sum-wraps).\n"
    "\n"
    "Exit status: 0 success; 1 an input cannot be opened or read, or the output\n"
    "cannot be written (whatever was printed before); 2 a usage error; 3 findings\n"
    "of the kinds asked for under --check.\n";

// "a", "a or b", "a, b or c" (`last` " or ").
std::string listed(const std::vector<const char *> &names, const char *last) {
  // The first name is tested before the last, so a single name gets no joiner at all.
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i)
    s.append(i == 0 ? "" : i + 1 == names.size() ? last : ", ").append(names[i]);
  return s;
}

// What this build does with compressed files and archives, from the table of
// codecs: the formats it reads, those it knows but lacks the library of, a
// zip's entries and the archives refused. The compressed formats that no build
// reads are left out.
std::string codecs_said() {
  std::vector<const char *> read, lacked, entries, refused;
  // An entry that is neither an archive, nor read, nor tied to a library falls through every
  // branch and goes unmentioned.
  for (const payfile::codec_info &c : payfile::codecs())
    if (c.archive)
      (c.read ? entries : refused).push_back(c.name);
    else if (c.read)
      read.push_back(c.name);
    else if (c.library != nullptr)
      lacked.push_back(c.name);
  // Each sentence starts with a blank because the result is appended straight after the full stop
  // of help_intro; an empty list adds no sentence.
  std::string s;
  if (!read.empty())
    s = " A " + listed(read, " or ") +
        " file is decompressed as it is read, and checked to its end.";
  if (!lacked.empty())
    s += " This build refuses " + listed(lacked, " and ") + " files by name.";
  if (!entries.empty())
    s += " Each file of a " + listed(entries, " or ") +
         " archive is a FILE of its own, named \"ARCHIVE:ENTRY\".";
  if (!refused.empty())
    s += " A " + listed(refused, " or ") + " archive is refused: extract it first.";
  return s;
}

// `text` cut into lines of at most `width` columns at its blanks.
std::string wrapped(const std::string &text, std::size_t width) {
  std::string out, line;
  std::size_t at = 0;
  // Greedy filling: a word goes on the current line if it still fits with its blank. At width 80,
  // a line of 74 columns takes a word of 5 (74 + 1 + 5 = 80), but one of 6 starts a new line.
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    end = end == std::string::npos ? text.size() : end;
    const std::string word = text.substr(at, end - at);
    // The test for an empty line keeps a word longer than the width from pushing out a blank line
    // first; such a word is never split and gets an overlong line to itself.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Steps over the blank; after the last word this is text.size() + 1, which ends the loop.
    at = end + 1;
  }
  return line.empty() ? out : out + line + "\n";
}

} // namespace

// Walks the levels by index until kernel_level_at returns null, which also sets `here` for each
// one. For levels_of::here the comparison keeps those with `here` true, for not_here those with it
// false; every skips the comparison.
std::string level_names(levels_of which, const char *last) {
  std::vector<const char *> names;
  bool here = false;
  for (std::size_t i = 0; const char *name = payfile::kernel_level_at(i, &here); ++i)
    if (which == levels_of::every || here == (which == levels_of::here))
      names.push_back(name);
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i)
    s.append(i == 0 ? "" : i + 1 == names.size() ? last : ", ").append(names[i]);
  return s;
}

// Only the intro with the codec sentences is wrapped to 80 columns. The job limit completes the
// unfinished last line of help_jobs, so it must follow it directly.
std::string help_text() {
  return "usage: balances [OPTION]... [FILE]...\n" + wrapped(help_intro + codecs_said(), 80) +
         "\n" + help_jobs + std::to_string(payfile::most_jobs) + "\n" + help_options +
         "\nPAYFILE_KERNEL=LEVEL in the environment forces the line kernel level, one of\n" +
         level_names(levels_of::every, " or ") +
         "; --version tells\nthose that this build and processor have.\n";
}

std::string version_text(const char *version) {
  std::string s = std::string("balances ") + version +
                  "\nline kernel level: " + payfile::kernel_level() +
                  "\nline kernel levels: " + level_names(levels_of::here, ", ");
  // Empty when the build and processor have every level; the parenthesis is then left out.
  const std::string lacking = level_names(levels_of::not_here, ", ");
  if (!lacking.empty())
    s += " (not in this build or processor: " + lacking + ")";
  return s + "\n";
}

namespace {

// Links the option tables to apply. A new option needs an enumerator, a table row, a case in apply
// and a help line; without the case apply would return true and the option would do nothing.
enum id {
  jobs,
  check,
  quiet,
  wide,
  format,
  json,
  csv,
  csv_sep,
  csv_excel,
  no_header,
  with_name,
  no_name,
  progress,
  no_progress,
  help,
  version
};

struct long_option {
  const char *name;
  // Whether a value is required; parse looks at this only when `optional` is false, so the row of
  // "check" can leave it false.
  bool value;
  id what;
  bool optional = false; // the value may be left out; given, it comes after '='
};

// The order of the rows does not change which option is found, only the order of the possibilities
// in the message for an ambiguous prefix.
const long_option longs[] = {
    {"jobs", true, jobs},
    {"check", false, check, true},
    {"quiet", false, quiet},
    {"wide", false, wide},
    {"format", true, format},
    {"json", false, json},
    {"csv", false, csv},
    {"csv-sep", true, csv_sep},
    {"csv-excel", false, csv_excel},
    {"with-filename", false, with_name},
    {"no-filename", false, no_name},
    {"no-header", false, no_header},
    {"progress", false, progress},
    {"no-progress", false, no_progress},
    {"help", false, help},
    {"version", false, version},
};

struct short_option {
  char c;
  bool value;
  id what;
};

// '?' shares the id of 'h'. Rows with `value` true end a bundle, since the rest of the argument
// becomes their value.
const short_option shorts[] = {{'j', true, jobs},  {'q', false, quiet}, {'H', false, with_name},
                               {'h', false, help}, {'?', false, help},  {'V', false, version}};

// The finding kinds that `list` names, a bit 1 << kind each, all of them for
// an empty list; 0 with `why` set when it names another.
unsigned kinds(const std::string &list, std::string &why) {
  unsigned all = 0, got = 0;
  std::string names;
  // The library gives no count: the kinds are numbered from 0 and the first one named "?" marks
  // their end. The limit of 32 keeps the shifts within an unsigned.
  for (unsigned k = 0; k < 32; ++k) {
    const char *name = payfile::name_of(static_cast<payfile::finding::kind_t>(k));
    if (std::strcmp(name, "?") == 0)
      break;
    all |= 1u << k;
    names.append(k == 0 ? "" : ", ").append(name);
  }
  if (list.empty())
    return all;
  // `<=` lets the empty piece after a trailing comma be looked at, so "text-left," is refused like
  // any unknown kind. Without that comma, `at` ends at size + 1 and the loop stops.
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(',', at);
    end = end == std::string::npos ? list.size() : end;
    const std::string kind = list.substr(at, end - at);
    unsigned bit = 0;
    // all >> k becomes 0 just past the last known kind, which bounds the search.
    for (unsigned k = 0; (all >> k) != 0 && bit == 0; ++k)
      if (kind == payfile::name_of(static_cast<payfile::finding::kind_t>(k)))
        bit = 1u << k;
    if (bit == 0) {
      why.assign("no finding kind '").append(kind).append("': the kinds are ").append(names);
      return 0;
    }
    // A kind named twice sets the same bit again and does no harm.
    got |= bit;
    at = end + 1;
  }
  return got;
}

// Applies one option; false with `p.error` set when its value is bad.
bool apply(id what, const std::string &value, parsed &p) {
  settings &s = p.s;
  switch (what) {
  case jobs: {
    // Digits only: strtoul alone would take a leading blank, tab or sign.
    const bool digits =
        !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    // strtoul reports overflow only through errno, which must be cleared first because success
    // leaves an old value in place.
    errno = 0;
    const unsigned long v = digits ? std::strtoul(value.c_str(), nullptr, 10) : 0;
    if (!digits || errno != 0 || v > payfile::most_jobs) {
      p.error = "bad number of jobs '" + value + "': 0 (as many as pay off) to " +
                std::to_string(payfile::most_jobs);
      return false;
    }
    s.jobs = static_cast<unsigned>(v);
    return true;
  }
  case check: {
    const unsigned k = kinds(value, p.error);
    s.check = true;
    // Repeated options add up: --check=text-left --check=utf-16 fails on either kind, and a bare
    // --check anywhere adds them all.
    s.fail_kinds |= k;
    return k != 0;
  }
  case quiet:
    s.quiet = true;
    return true;
  case wide:
    s.wide = true;
    return true;
  case format:
    // An unknown name leaves the format null, so the settings that come with a usage error may
    // have no format to print with.
    s.format = format_named(value);
    if (s.format == nullptr)
      p.error = "unknown format '" + value + "': " + format_names();
    return s.format != nullptr;
  case json:
    s.format = format_named("json");
    return true;
  case csv:
    s.format = format_named("csv");
    return true;
  case csv_sep:
    // The bytes that no field holds unquoted but a name: never a digit or a
    // minus sign of a number, nor the quote.
    if (value == "," || value == ";" || value == "|" || value == "\t" || value == "tab") {
      // The word "tab" stands for the tab character; the other accepted values are one character
      // long. Asking for a separator also selects CSV, though a later --json or --format still
      // replaces it.
      s.csv_separator = value == "tab" ? '\t' : value[0];
      s.format = format_named("csv");
      return true;
    }
    p.error = "bad CSV separator '" + value + "': ',', ';', '|' or tab";
    return false;
  case csv_excel:
    s.csv_excel = true;
    s.format = format_named("csv");
    return true;
  case no_header:
    s.header = false;
    return true;
  case with_name:
    s.with_name = 1;
    return true;
  case no_name:
    s.with_name = 0;
    return true;
  case progress:
    s.progress = 2;
    return true;
  case no_progress:
    s.progress = 0;
    return true;
  case help:
    p.what = parsed::help;
    return true;
  case version:
    // Help wins over version in either order.
    if (p.what != parsed::help)
      p.what = parsed::version;
    return true;
  }
  return true;
}

// Takes its own copy of the state, so callers may pass p and p.error together. The error replaces
// an earlier request for help or version, while the settings applied so far stay in the result.
parsed fail(parsed p, std::string why) {
  p.what = parsed::usage_error;
  p.error = std::move(why);
  return p;
}

} // namespace

bool names_kinds(const std::string &arg) {
  std::string why;
  // The empty string is ruled out first because kinds takes it to mean all kinds and would return
  // a non-zero mask.
  return !arg.empty() && kinds(arg, why) != 0;
}

parsed parse(const std::vector<std::string> &args, bool in_order) {
  parsed p;
  // settings starts with a null format, so the default has to be in place before any option is
  // applied.
  p.s.format = &default_format();
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    // Bound to the element, not to the index: it still names the option after ++i has moved on to
    // fetch the value.
    const std::string &a = args[i];
#ifdef _WIN32
    if (options && a == "/?") {
      p.what = parsed::help;
      continue;
    }
#endif
    // An empty argument and a lone "-" count as files. The size test also guards the reads of a[0]
    // and a[1].
    if (!options || a.size() < 2 || a[0] != '-') {
      p.s.files.push_back(a);
      options = options && !in_order;
      continue;
    }
    if (a == "--") {
      options = false;
      continue;
    }
    if (a[1] == '-') {
      const size_t eq = a.find('=');
      // For "--jobs=4", eq is 6 and the name is the 4 characters from position 2, "jobs".
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const long_option *hit = nullptr;
      std::string all;
      int matches = 0;
      for (const long_option &o : longs) {
        // An exact name beats any prefix: "--csv" is taken although "csv-sep" and "csv-excel"
        // start with it too. "--j" fits both jobs and json and is refused as ambiguous.
        if (name == o.name) {
          hit = &o;
          matches = 1;
          break;
        }
        if (std::strncmp(o.name, name.c_str(), name.size()) == 0) {
          hit = &o;
          ++matches;
          all.append(" '--").append(o.name).append("'");
        }
      }
      if (matches == 0)
        return fail(p, "unrecognized option '" + a + "'");
      if (matches > 1) {
        std::string why = "option '" + a + "' is ambiguous; possibilities:";
        return fail(p, why.append(all));
      }
      std::string value;
      // An optional value is never taken from the next argument: in "--check text-left" the second
      // word is a file. The bare option passes an empty value, which means all kinds, so
      // "--check=" is refused rather than read that way.
      if (hit->optional) {
        if (eq != std::string::npos)
          value = a.substr(eq + 1);
        if (value.empty() && eq != std::string::npos)
          return fail(p, std::string("option '--") + hit->name + "=' needs a value after '='");
      } else if (!hit->value) {
        if (eq != std::string::npos)
          return fail(p, std::string("option '--") + hit->name + "' doesn't allow an argument");
      } else if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (++i < args.size()) {
        value = args[i];
      } else {
        return fail(p, std::string("option '--") + hit->name + "' requires an argument");
      }
      if (!apply(hit->what, value, p))
        return fail(p, p.error);
      continue;
    }
    // One pass for each letter of a bundle. "-qj2" applies q, then j with the rest, "2", as its
    // value.
    for (size_t k = 1; k < a.size(); ++k) {
      const short_option *hit = nullptr;
      for (const short_option &o : shorts)
        if (o.c == a[k])
          hit = &o;
      if (hit == nullptr)
        return fail(p, std::string("invalid option -- '") + a[k] + "'");
      std::string value;
      if (hit->value) {
        if (k + 1 < a.size())
          value = a.substr(k + 1);
        else if (++i < args.size())
          value = args[i];
        else
          return fail(p, std::string("option requires an argument -- '") + hit->c + "'");
        // The value used up the rest of the argument, so its characters must not be read as
        // further options.
        k = a.size();
      }
      if (!apply(hit->what, value, p))
        return fail(p, p.error);
    }
  }
  return p;
}
