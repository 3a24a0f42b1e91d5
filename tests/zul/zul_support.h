// Helpers of zul's tests: running zul and kevo as child processes, a copy of
// the sample tree, lines of a file, and the tables read back.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace kevo::zul::test {

using kevo::test::RunResult;
using kevo::test::run_program;
using kevo::test::TempDir;

RunResult run_zul(const std::string& cwd, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {});
RunResult run_kevo(const std::string& cwd, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {});

/// True when `part` occurs in `text` (zul's messages are checked by part).
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

/// A test over a tree written into a scratch folder: `top_` is the folder's
/// path with links resolved, and kevo() asks the database `top_`/db.
class ScratchTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { top_ = std::filesystem::canonical(dir_.path()).string(); }
  RunResult kevo(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-f" + top_ + "/db"};
    all.insert(all.end(), args.begin(), args.end());
    return run_kevo(top_, all);
  }
  /// `text` with each "@" standing for the tree's folder, `top_`/tree.
  std::string expand(const std::string& text) const {
    std::string out;
    for (char c : text) out += c == '@' ? top_ + "/tree" : std::string(1, c);
    return out;
  }
  /// What kevo answered against one case of a table: its output ("@" for
  /// the tree's folder), its status, and standard error holding `err`
  /// (nothing at all when `err` is empty).
  void expect_answer(const RunResult& r, const std::string& out, int status, const std::string& err) const {
    EXPECT_EQ(r.out, expand(out));
    EXPECT_EQ(r.status, status);
    if (err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(contains(r.err, err)) << r.err;
    }
  }
  TempDir dir_;
  std::string top_;
};

/// The small tree of the update and commit tests, written into `dir`/tree:
/// main.c and util.c read common.h, util.c alone reads util.h, and
/// lib/extra.c reads ../common.h.
void write_small_tree(const TempDir& dir);

/// Copies the shipped sample tree to `dir`/samples and returns that path,
/// with symbolic links resolved (the form zul stores).
std::string copy_samples(const std::string& dir);

/// The 1-based numbers of the lines of `path` that contain `text`, one entry
/// per occurrence.
std::vector<int> lines_with(const std::string& path, const std::string& text);
/// The line of the single line holding `text`; fails the test otherwise.
int line_of(const std::string& path, const std::string& text);

/// Every record of a table, each field's text with its trailing blanks removed.
using TableRows = std::vector<std::vector<std::string>>;
TableRows read_table(const std::string& path);

/// The five tables' bytes, CS to CN, for the base name `base`.
std::vector<std::string> table_bytes(const std::string& base);

}  // namespace kevo::zul::test
