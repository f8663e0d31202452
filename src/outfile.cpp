// Defines nothing: the unit only brings in the standard stream declarations.
#include "outfile.h"
