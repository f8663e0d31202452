#ifndef PAYFILE_OUTFILE_H
#define PAYFILE_OUTFILE_H

// The standard stream declarations for the program's console output.
#include <fstream>
#include <iostream>

using namespace std;

#endif
