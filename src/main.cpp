#include "outfile.h"

// Arguments and standard input are never looked at; a failed write is not reported.
int main() {
  cout << "Hello world!" << endl;
  return 0;
}
