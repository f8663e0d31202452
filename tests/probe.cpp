// Test helper: writes "before" to cout without flushing, then opens its second
// argument the way its first one says, then writes "after" and a line of records.
//   probe open NAME       infile::Nyit(NAME)
//   probe twice NAME      infile::Nyit(NAME) twice on one infile
//   probe enumerate NAME  felsorolo(NAME)
#include <cstring>
#include <iostream>
#include <string>

#include <felsorolo.h>
#include <infile.h>

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  std::cout << "before";
  if (std::strcmp(argv[1], "enumerate") == 0) {
    felsorolo f(argv[2]);
    f.First();
    std::cout << " after " << f.Current().asz << " " << f.Current().egynl;
    return 0;
  }
  infile x;
  x.Nyit(argv[2]);
  if (std::strcmp(argv[1], "twice") == 0)
    x.Nyit(argv[2]);
  befizetes d;
  Statusz s = abnorm;
  x.Read(s, d);
  std::cout << " after " << (s == norm ? "norm " : "abnorm ") << d.Asz;
  return 0;
}
