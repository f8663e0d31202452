#ifndef PAYFILE_TESTS_RUN_H
#define PAYFILE_TESTS_RUN_H

#include <string>
#include <vector>

// Runs a built program as its own process and collects what it did.
enum class stream { file, closed, full };

struct outcome {
  int status = -1; // exit status; -1 when the process did not exit normally
  std::string out; // bytes written to standard output
  std::string err; // bytes written to standard error
};

// Runs `argv[0]` with the arguments `argv[1..]`. Standard input is an empty
// file or closed; standard output is captured, closed, or a full device (where the
// platform has one).
outcome run(const std::vector<std::string> &argv, stream in = stream::file,
            stream out = stream::file);

// Whether `run` can give the program a full standard output device here.
bool have_full_device();

#endif
