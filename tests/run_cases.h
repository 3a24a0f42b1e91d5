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
/// expected output pass through native(). The cases run on the tables as
/// written, then on them in the wide schema and, when CS is in NAME order,
/// with the name-order mark: every answer must be the same.
inline void expect_cases(const std::string& dir, const std::vector<RunCase>& cases) {
  for (TableLayout layout : {TableLayout::AS_WRITTEN, TableLayout::WIDE, TableLayout::NAME_ORDER_MARKED}) {
    const auto saved = rewrite_tables(dir, layout);
    if (layout != TableLayout::AS_WRITTEN && saved.empty()) continue;
    for (const RunCase& c : cases) {
      std::vector<std::string> args = c.args;
      std::string trace = layout == TableLayout::WIDE                ? "wide tables:"
                          : layout == TableLayout::NAME_ORDER_MARKED ? "name order marked:"
                                                                     : "";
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
    restore_tables(saved);
  }
}

}  // namespace kevo::test
