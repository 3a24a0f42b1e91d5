// Tables of whole runs of the real program: the arguments of each run, the
// standard output it must print and the status it must end with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace kevo::test {

/// One run in a table of cases.
struct RunCase {
  std::vector<std::string> args;
  std::string out;  ///< written for a '/' system, lines ending in "\n"
  int status;
};

/// Runs the program in `dir` once per case and expects its output, its
/// status and nothing on standard error. Paths are displayed, and compared
/// by -D, with this system's separator: the text of a -D argument and the
/// expected output pass through native().
inline void expect_cases(const std::string& dir, const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    std::vector<std::string> args = c.args;
    std::string trace;
    for (std::string& arg : args) {
      if (arg.starts_with("-D")) arg = "-D" + native(arg.substr(2));
      trace += " [" + arg + "]";
    }
    SCOPED_TRACE(trace);
    const RunResult r = run_kevo_binary(dir, args);
    EXPECT_EQ(r.out, native(c.out));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace kevo::test
