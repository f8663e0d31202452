// balances: prints the balances of a payment file, one a line, "asz egynl".
#include <cstdio>
#include <cstring>
#include <string>

#include <felsorolo.h>
#include <infile.h>

#include "decimal.h"

namespace {

const char usage[] = "usage: balances FILE\n"
                     "Prints one line \"Asz sum\" for every run of consecutive records\n"
                     "with the same Asz in the payment file FILE, in file order.\n"
                     "An empty line ends the file's data.\n";

// Collects output in a large block so that a file of millions of balances costs a
// few hundred writes, not one a line.
class output {
public:
  void line(int asz, int egynl) {
    if (sizeof buf - used < 2 * (11 + decimal::slack) + 2)
      drain();
    char *p = buf + used;
    p = decimal::put(p, asz);
    *p++ = ' ';
    p = decimal::put(p, egynl);
    *p++ = '\n';
    used = static_cast<size_t>(p - buf);
  }
  // False when any write failed.
  bool finish() {
    drain();
    return std::fflush(stdout) == 0 && ok;
  }

private:
  void drain() {
    if (used != 0 && std::fwrite(buf, 1, used, stdout) != used)
      ok = false;
    used = 0;
  }
  char buf[1 << 16];
  size_t used = 0;
  bool ok = true;
};

// True when the file yields at least one record: its first read gives norm.
bool has_record(const std::string &name) {
  infile f;
  f.Nyit(name);
  Statusz s = abnorm;
  befizetes d;
  f.Read(s, d);
  return s == norm;
}

} // namespace

int main(int argc, char **argv) {
  std::string name;
  int files = 0;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (options && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (options && std::strcmp(a, "--") == 0) {
      options = false;
      continue;
    }
    if (options && a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "balances: unknown option '%s'\n%s", a, usage);
      return 2;
    }
    name = a;
    ++files;
  }
  if (files != 1) {
    std::fputs(usage, stderr);
    return 2;
  }

  static output out;
  felsorolo f(name);
  f.First();
  // A file without records and one run of Asz 0 whose amounts sum to 0 look the
  // same from here; only then is the first line read a second time.
  if (f.End() && f.Current().asz == 0 && f.Current().egynl == 0 && !has_record(name))
    return 0;
  for (;;) {
    Egyenleg b = f.Current();
    out.line(b.asz, b.egynl);
    if (f.End())
      break;
    f.Next();
  }
  f.Zar();
  if (!out.finish()) {
    std::fputs("balances: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}
