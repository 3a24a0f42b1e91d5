// zul on the shipped sample tree, then KEVO's answers on what it wrote: every
// query mode, freshness, and the invariants the queries rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "test_util.h"
#include "zul/zul.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;

// One index of the samples, shared by the read-only tests of this suite.
class SamplesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    root_ = copy_samples(dir_->path());
    fs::create_directory(dir_->file("db"));
    base_ = dir_->file("db") + "/";
    const RunResult r = run_zul(dir_->path(), {"-f", base_, root_});
    ASSERT_EQ(r.status, 0) << r.err;
    zul_err_ = r.err;
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static RunResult kevo(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-f" + base_};
    all.insert(all.end(), args.begin(), args.end());
    return run_kevo(dir_->path(), all);
  }
  static std::string path(const std::string& relative) { return root_ + "/" + relative; }
  static std::string at(const std::string& relative, const std::string& text) {
    return path(relative) + "(" + std::to_string(line_of(path(relative), text)) + ")";
  }

  static std::unique_ptr<TempDir> dir_;
  static std::string root_;
  static std::string base_;
  static std::string zul_err_;
};
std::unique_ptr<TempDir> SamplesTest::dir_;
std::string SamplesTest::root_;
std::string SamplesTest::base_;
std::string SamplesTest::zul_err_;

// The expected -R output: each line of `file` holding `text`, once per occurrence.
// What kevo -R lists for the lines of `file` that hold `text`: each line
// once, however often it holds the name.
std::string references(const std::string& file, const std::string& text) {
  std::string out;
  int last = 0;
  for (int line : lines_with(file, text)) {
    if (line != last) out += file + "\t" + std::to_string(line) + "\n";
    last = line;
  }
  return out;
}

TEST_F(SamplesTest, WithoutATerminalTheOutputIsTheFlagsAndOneSummaryLine) {
  EXPECT_EQ(std::count(zul_err_.begin(), zul_err_.end(), '\n'), 2) << zul_err_;
  EXPECT_EQ(zul_err_.rfind("zul: no compile database: flags guessed for 4 units; without -std: 2 compiled as gnu++17 (the "
                           "default of c++), 2 as gnu17 (the default of cc)\nzul: 4 translation units, ",
                           0),
            0u)
      << zul_err_;
  EXPECT_NE(zul_err_.find(" 0 errors"), std::string::npos) << zul_err_;
}

TEST_F(SamplesTest, LookupReportsTheDefinition) {
  struct Case {
    std::string name, file, text;
  };
  const std::vector<Case> cases = {
      {"area", "c/shapes.c", "int area(const struct rect *r) {"},          // declared in shapes.h too
      {"shape_count", "c/shapes.c", "int shape_count(void) {"},
      {"point", "c/shapes.h", "struct point {"},
      {"point_t", "c/shapes.h", "typedef struct point point_t;"},
      {"MAX_SHAPES", "c/shapes.h", "#define MAX_SHAPES"},
      {"GREEN", "c/shapes.h", "enum color {"},
      {"Vector", "cpp/geometry.h", "class Vector {"},                      // the class, not its constructor
      {"along", "cpp/geometry.cc", "Scalar Vector::along(Axis axis) const"},
      {"Scalar", "cpp/geometry.h", "using Scalar = double;"},
      {"APP_NAME", "cpp/app.cc", "#define APP_NAME"},
  };
  for (const Case& c : cases) {
    const RunResult r = kevo({c.name});
    EXPECT_EQ(r.status, 101) << c.name;
    EXPECT_EQ(r.out, c.name + ": " + at(c.file, c.text) + "\n") << c.name;
  }
  // Declared outside the tree only: at its declaration in the C library's header.
  const RunResult printf = kevo({"printf"});
  EXPECT_EQ(printf.status, 101);
  EXPECT_TRUE(printf.out.starts_with("printf: /usr/include/stdio.h(")) << printf.out;
  EXPECT_EQ(kevo({"-Rprintf"}).out, references(path("c/main.c"), "printf("));
}

TEST_F(SamplesTest, TypeListsHoldExactlyTheDataTypes) {
  // The tree's types, and the one of the C++ library that app.cc refers to.
  const std::string types = "Axis\nScalar\nSegment\nVector\nbasic_ostream\ncolor\npoint\npoint_t\nrect\ntally\nvalue\n";
  const RunResult all = kevo({"-a", "*"});
  EXPECT_EQ(all.status, 101);
  EXPECT_EQ(all.out, types);

  // -B gives each type's definition record, which -b -r selects again.
  const RunResult numbered = kevo({"-B", "*"});
  EXPECT_EQ(numbered.status, 101);
  std::string names;
  std::size_t start = 0;
  int checked = 0;
  for (std::size_t end = numbered.out.find('\n'); end != std::string::npos;
       start = end + 1, end = numbered.out.find('\n', start)) {
    const std::string line = numbered.out.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string name = line.substr(0, tab);
    names += name + "\n";
    const RunResult one = kevo({"-b", "-r" + line.substr(tab + 1), name});
    EXPECT_EQ(one.status, 101) << line;
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1) << line << "\n" << one.out;
    ++checked;
  }
  EXPECT_EQ(names, types);
  EXPECT_EQ(checked, 11);
  EXPECT_EQ(kevo({"-a", "area"}).out, "");  // a function is no data type
}

TEST_F(SamplesTest, ContentsListGivesAFilesTypesWithTheirLines) {
  const std::string h = path("c/shapes.h");
  const RunResult r = kevo({"-D" + h});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "point\t" + std::to_string(line_of(h, "struct point {")) + "\n" +
                       "point_t\t" + std::to_string(line_of(h, "typedef struct point point_t;")) + "\n" +
                       "rect\t" + std::to_string(line_of(h, "struct rect {")) + "\n" +
                       "color\t" + std::to_string(line_of(h, "enum color {")) + "\n" +
                       "value\t" + std::to_string(line_of(h, "union value {")) + "\n");
  const std::string g = path("cpp/geometry.h");
  EXPECT_EQ(kevo({"-D" + g}).out, "Scalar\t" + std::to_string(line_of(g, "using Scalar")) + "\n" +
                                      "Axis\t" + std::to_string(line_of(g, "enum class Axis")) + "\n" +
                                      "Vector\t" + std::to_string(line_of(g, "class Vector {")) + "\n" +
                                      "Segment\t" + std::to_string(line_of(g, "struct Segment {")) + "\n");
  EXPECT_EQ(kevo({"-D" + path("c/shapes.c")}).out, "");  // defines no type
}

TEST_F(SamplesTest, CrossReferencesAreTheCompilersOwn) {
  // Two entities are named count: the static count of shapes.c, used on
  // four lines, comes before the member of struct tally (main.c), used on
  // three; the member is another symbol and is not listed.
  const RunResult count = kevo({"-Rcount"});
  EXPECT_EQ(count.status, 101);
  const std::string shapes_c = path("c/shapes.c");
  std::string uses;
  for (const char* text : {"return count;", "if (count <", "shapes[count]", "count = count + 1"}) {
    uses += shapes_c + "\t" + std::to_string(line_of(shapes_c, text)) + "\n";
  }
  EXPECT_EQ(count.out, uses);

  const std::string main_c = path("c/main.c");
  EXPECT_EQ(kevo({"-Rarea"}).out, references(main_c, "area(&r)"));
  EXPECT_EQ(kevo({"-Rshape_count"}).out, references(main_c, "shape_count()"));
  // Macro expansions are references.
  EXPECT_EQ(kevo({"-RMAX_SHAPES"}).out, references(path("c/shapes.c"), "MAX_SHAPES"));
  // A method: the calls, and the out-of-line definition's qualifier is no call.
  const std::string along = kevo({"-Ralong"}).out;
  EXPECT_EQ(along, references(path("cpp/geometry.cc"), ".along("));
  // Nothing refers to main.
  const RunResult none = kevo({"-Rmain"});
  EXPECT_EQ(none.status, 100);
  EXPECT_EQ(none.out, "");
}

TEST_F(SamplesTest, FileListHoldsTheTreesFilesFirst) {
  const RunResult r = kevo({"-F"});
  EXPECT_EQ(r.status, 101);
  // The tree's files, then the system headers that declare what it refers to (stdio.h, iostream).
  const std::string tree = path("c/main.c") + "\n" + path("c/shapes.c") + "\n" + path("c/shapes.h") + "\n" +
                           path("cpp/app.cc") + "\n" + path("cpp/geometry.cc") + "\n" + path("cpp/geometry.h") + "\n";
  ASSERT_TRUE(r.out.starts_with(tree)) << r.out;
  std::istringstream outside(r.out.substr(tree.size()));
  bool stdio = false;
  for (std::string file; std::getline(outside, file);) {
    EXPECT_TRUE(file.starts_with("/usr/")) << file;
    stdio = stdio || file == "/usr/include/stdio.h";
  }
  EXPECT_TRUE(stdio) << r.out;
  // The folder to index again is the tree's, not "/".
  EXPECT_EQ(kevo({"--root"}).out, root_ + "\n");
}

TEST_F(SamplesTest, TablesHoldWhatTheQueriesRelyOn) {
  const TableRows cs = read_table(base_ + "ZULCS.DBF");
  const TableRows cd = read_table(base_ + "ZULCD.DBF");
  const TableRows ce = read_table(base_ + "ZULCE.DBF");
  const TableRows cf = read_table(base_ + "ZULCF.DBF");
  const TableRows cn = read_table(base_ + "ZULCN.DBF");
  ASSERT_FALSE(cs.empty());
  ASSERT_FALSE(ce.empty());
  auto num = [](const std::string& text) { return text.empty() ? 0 : std::stoi(text); };

  // CF: absolute folders ending in a separator, no drive, FTIME and SIZE as
  // KEVO checks them.
  for (const auto& f : cf) {
    ASSERT_FALSE(f[1].empty());
    EXPECT_EQ(f[1].front(), '/');
    EXPECT_EQ(f[1].back(), '/');
    EXPECT_EQ(f[2], "");
    const kevo::test::FileStamp stamp = kevo::test::stamp_of(f[1] + f[0]);
    EXPECT_EQ(num(f[3]), stamp.ftime) << f[0];
    EXPECT_EQ(num(f[4]), stamp.size) << f[0];
  }
  // CS by name; each record's ID_P is its entity's first record, which has
  // the same name and definition record.
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(cs[i - 1][0], cs[i][0]);
    }
    const int first = num(cs[i][2]);
    ASSERT_GE(first, 1);
    ASSERT_LE(first, static_cast<int>(i + 1));
    EXPECT_EQ(cs[first - 1][0], cs[i][0]);
    EXPECT_EQ(cs[first - 1][3], cs[i][3]);
    const int d = num(cs[i][3]);
    ASSERT_GE(d, 1);
    ASSERT_LE(d, static_cast<int>(cd.size()));
    const int src = num(cs[i][4]);
    ASSERT_GE(src, 1);
    ASSERT_LE(src, static_cast<int>(cf.size()));
  }
  // CE: type E, ID_S an entity's first record, ID_N its name, ID_D a range
  // that holds the line, in file and line order.
  std::pair<int, int> previous{0, 0};
  for (const auto& e : ce) {
    EXPECT_EQ(e[0], "E");
    const int s = num(e[3]);
    ASSERT_GE(s, 1);
    ASSERT_LE(s, static_cast<int>(cs.size()));
    EXPECT_EQ(num(cs[s - 1][2]), s);
    const int n = num(e[2]);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, static_cast<int>(cn.size()));
    EXPECT_EQ(cn[n - 1][0], cs[s - 1][0]);
    const int d = num(e[1]);
    ASSERT_GE(d, 1);
    ASSERT_LE(d, static_cast<int>(cd.size()));
    const int line = num(e[4]);
    EXPECT_LE(num(cd[d - 1][1]), line);
    EXPECT_GT(num(cd[d - 1][1]) + num(cd[d - 1][2]), line);
    const std::pair<int, int> place{num(cd[d - 1][0]), line};
    EXPECT_LE(previous, place);
    previous = place;
  }
  // CN: distinct and sorted.
  for (std::size_t i = 1; i < cn.size(); ++i) EXPECT_LT(cn[i - 1][0], cn[i][0]);
}

TEST(ZulFreshness, BatchRunIsFreshRightAfterIndexingAndChangedAfterAnEdit) {
  TempDir dir;
  const std::string root = copy_samples(dir.path());
  // A zone far from universal time and without daylight saving: a stamp taken
  // in any other zone would be more than an hour off.
  const std::map<std::string, std::string> zone = {{"TZ", "XYZ-5:30"}};
  ASSERT_EQ(run_zul(dir.path(), {root}, zone).status, 0);
  const RunResult fresh = run_kevo(dir.path(), {"-b", "area"}, zone);
  EXPECT_EQ(fresh.status, 101) << fresh.out;
  EXPECT_EQ(fresh.out, root + "/c/shapes.c " + std::to_string(line_of(root + "/c/shapes.c", "int area(")) + "\n");

  // The stamp is the local time of the zone zul runs in: read in another
  // zone, the same file counts as changed.
  EXPECT_EQ(run_kevo(dir.path(), {"-b", "area"}, {{"TZ", "UTC0"}}).status, 102);

  std::ofstream(root + "/c/shapes.c", std::ios::app) << "/* edited */\n";
  EXPECT_EQ(run_kevo(dir.path(), {"-b", "area"}, zone).status, 102);
  // Indexing again makes it fresh.
  ASSERT_EQ(run_zul(dir.path(), {root}, zone).status, 0);
  EXPECT_EQ(run_kevo(dir.path(), {"-b", "area"}, zone).status, 101);
}

TEST(ZulThreads, OneAndTwoThreadsWriteTheSameTables) {
  TempDir dir;
  const std::string root = copy_samples(dir.path());
  ASSERT_EQ(run_zul(dir.path(), {"-j", "1", "-f", "one", root}).status, 0);
  ASSERT_EQ(run_zul(dir.path(), {"-j2", "-f", "two", root}).status, 0);
  const std::vector<std::string> one = table_bytes(dir.file("one"));
  const std::vector<std::string> two = table_bytes(dir.file("two"));
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_GT(one[i].size(), 32u);
    // The header's date of the last update may differ; everything else may not.
    EXPECT_EQ(one[i].substr(4), two[i].substr(4)) << "table " << i;
  }
}

}  // namespace
}  // namespace kevo::zul::test
