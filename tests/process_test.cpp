// Runs the built programs as processes: exact output bytes, standard error, exit
// status. PROGRAM_HELLO (where the greeting program is built), PROGRAM_PROBE and
// PROGRAM_BALANCES come from the build.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "tempfile.h"

namespace {

const std::string probe = PROGRAM_PROBE;

// --- the greeting ------------------------------------------------------------------

#ifdef PROGRAM_HELLO
const std::string hello = PROGRAM_HELLO;

TEST(Hello, WritesTheGreetingWhateverItsArguments) {
  const std::vector<std::vector<std::string>> argvs = {
      {hello}, {hello, "x"}, {hello, "--help"}, {hello, "a b", "", "-1", "Hibas fajlnev"}};
  for (const auto &argv : argvs) {
    SCOPED_TRACE(std::to_string(argv.size() - 1) + " arguments");
    for (stream in : {stream::file, stream::closed}) {
      outcome r = run(argv, in);
      EXPECT_EQ(r.out, "Hello world!" + eol);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(Hello, AnUnwritableStandardOutputIsNotReported) {
  std::vector<stream> outs = {stream::closed};
  if (have_full_device())
    outs.push_back(stream::full);
  for (stream out : outs) {
    outcome r = run({hello}, stream::file, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}
#endif

// --- a failed open -------------------------------------------------------------------

TEST(FailedOpen, ReportsAfterFlushingStandardOutput) {
  tempfile good("5 1 10\n");
  const std::string dir = std::filesystem::temp_directory_path().string();
  struct bad {
    const char *name;
    std::string mode, file;
  };
  const bad cases[] = {
      {"missing file", "open", temp_path()},
      {"empty name", "open", ""},
      {"a directory", "open", dir},
      {"a file still open", "twice", good.path()},
      {"the enumerator's constructor", "enumerate", temp_path()},
  };
  for (const bad &c : cases) {
    SCOPED_TRACE(c.name);
    outcome r = run({probe, c.mode, c.file});
    EXPECT_EQ(r.out, "before");
    EXPECT_EQ(r.err, "Hibas fajlnev" + eol);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(FailedOpen, AGoodNameIsNotAFailure) {
  tempfile good("5 1 10\n");
  outcome r = run({probe, "open", good.path()});
  EXPECT_EQ(r.out, "before after norm 5");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  r = run({probe, "enumerate", good.path()});
  EXPECT_EQ(r.out, "before after 5 10");
  EXPECT_EQ(r.status, 0);
}

} // namespace
