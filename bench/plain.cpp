// plain: the balances tool's loop written the plain stream way, for comparison:
// getline, a fresh string stream a line, `>>` into an int, a 32-bit wrapping sum.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  std::ifstream in(argv[1]);
  if (!in) {
    std::fputs("Hibas fajlnev\n", stderr);
    return 1;
  }
  std::string line;
  bool have = false;
  int run = 0;
  uint32_t sum = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      break;
    std::istringstream ss(line);
    int asz = 0, ho = 0, v = 0;
    ss >> asz >> ho;
    if (have && asz != run) {
      std::printf("%d %d\n", run, static_cast<int>(sum));
      sum = 0;
    }
    have = true;
    run = asz;
    while (ss >> v)
      sum += static_cast<uint32_t>(v);
  }
  if (have)
    std::printf("%d %d\n", run, static_cast<int>(sum));
  return 0;
}
