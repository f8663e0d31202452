#ifndef PAYFILE_BALANCES_STREAMS_H
#define PAYFILE_BALANCES_STREAMS_H

#include <cstddef>
#include <string>
#include <vector>

// Which names of a run read which input. A stream, whose bytes are gone once
// read, is read once, for the first name that opens it: standard input ("-")
// however often it is named, and a pipe, FIFO, socket or terminal that two names
// open (/dev/stdin, /proc/self/fd/0, a FIFO named twice), as the system tells
// the file (its device and number). A regular file is read for every name, as
// cat reads it. For each name, the index of the first name of its stream, or
// its own index. Nothing is opened; a name that cannot be looked at is its own.
// Throws std::bad_alloc only.
std::vector<std::size_t> first_names(const std::vector<std::string> &names);

#endif
