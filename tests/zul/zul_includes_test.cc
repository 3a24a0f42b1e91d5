// The includes table: zul writes one record per include edge between two
// indexed files, and kevo's --includers and --includes answer from it.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_util.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

class IncludesTest : public ScratchTreeTest {
 protected:
  void SetUp() override {
    ScratchTreeTest::SetUp();
    dir_.write("tree/inc/types.h", "typedef int count_t;\n");
    dir_.write("tree/inc/common.h", "#pragma once\n#include \"types.h\"\nint common(void);\n");
    dir_.write("tree/inc/never.h", "int never;\n");
    dir_.write("tree/skip/skipped.h", "int skipped;\n");
    dir_.write("tree/a.c",
               "#include <stdio.h>\n"         // 1: outside the tree
               "#include \"inc/common.h\"\n"  // 2
               "  #include \"inc/types.h\"\n" // 3
               "#if 0\n"                      // 4
               "#include \"inc/never.h\"\n"   // 5: not taken
               "#endif\n"                     // 6
               "#include \"skip/skipped.h\"\n"  // 7: left out with -x
               "int main(void) { return common() + skipped; }\n");
    dir_.write("tree/x/util.h", "int xu;\n");
    dir_.write("tree/y/util.h", "int yu;\n");
    dir_.write("tree/b.c", "#include \"inc/common.h\"\n#include \"x/util.h\"\n#include \"y/util.h\"\n");
    // A parser's prologue: the include stands where #line puts it.
    dir_.write("tree/gram.y", "%{\n\n#include \"inc/types.h\"\n%}\n");
    dir_.write("tree/gen.c", "#line 3 \"gram.y\"\n#include \"inc/types.h\"\n#line 3 \"gen.c\"\nint g(void);\n");
    const RunResult r = run_zul(top_, {"-f", "db", "-x", "skip", "tree"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(IncludesTest, IncludersAndIncludesOfAFile) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      // Every edge into the file, by including file and line; the grammar
      // holds its prologue's include.
      {{"--includers", "types.h"},
       "@/a.c:3: includes @/inc/types.h: #include \"inc/types.h\"\n"
       "@/gram.y:3: includes @/inc/types.h: #include \"inc/types.h\"\n"
       "@/inc/common.h:2: includes @/inc/types.h: #include \"types.h\"\n",
       101, ""},
      // The same file by a path from the current folder, and by its whole path.
      {{"--includers", "tree/inc/common.h"},
       "@/a.c:2: includes @/inc/common.h: #include \"inc/common.h\"\n"
       "@/b.c:1: includes @/inc/common.h: #include \"inc/common.h\"\n",
       101, ""},
      {{"--includers", "@/inc/common.h"},
       "@/a.c:2: includes @/inc/common.h: #include \"inc/common.h\"\n"
       "@/b.c:1: includes @/inc/common.h: #include \"inc/common.h\"\n",
       101, ""},
      // Two files of one name: a heading each; a folder in the name chooses.
      {{"--includers", "util.h"},
       "# file @/x/util.h\n@/b.c:2: includes @/x/util.h: #include \"x/util.h\"\n"
       "# file @/y/util.h\n@/b.c:3: includes @/y/util.h: #include \"y/util.h\"\n",
       101, ""},
      {{"--includers", "y/util.h"}, "@/b.c:3: includes @/y/util.h: #include \"y/util.h\"\n", 101, ""},
      // What a file includes: neither the system's header, nor the branch
      // not taken, nor the folder left out.
      {{"--includes", "a.c"},
       "@/a.c:2: includes @/inc/common.h: #include \"inc/common.h\"\n"
       "@/a.c:3: includes @/inc/types.h: #include \"inc/types.h\"\n",
       101, ""},
      {{"--includers", "a.c"}, "", 100, ""},
      {{"--includers", "ypes.h"}, "", 100, "'ypes.h' is not a file of the database"},
      {{"--includers", "never.h"}, "", 100, "'never.h' is not a file of the database"},
      {{"--includers"}, "", 2, "'--includers' needs a file"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(expand(arg));
    SCOPED_TRACE(args.back());
    expect_answer(kevo(args), c.out, c.status, c.err);
  }
}

TEST_F(IncludesTest, TheTableRecordsEachEdgeOnceInFileOrder) {
  // CF: a.c b.c gen.c gram.y inc/common.h inc/types.h x/util.h y/util.h.
  const TableRows ci = read_table(top_ + "/dbCI.DBF");
  const TableRows expected = {{"1", "2", "5"}, {"1", "3", "6"}, {"2", "1", "5"}, {"2", "2", "7"},
                              {"2", "3", "8"}, {"4", "3", "6"}, {"5", "2", "6"}};
  EXPECT_EQ(ci, expected);
}

TEST_F(IncludesTest, AnEditedIncluderRaisesTheStatus) {
  dir_.write("tree/a.c", "#include \"inc/types.h\"\n/* edited */\n");
  const RunResult r = kevo({"--includers", "types.h"});
  EXPECT_EQ(r.status, 102);
  EXPECT_TRUE(contains(r.out, top_ + "/tree/a.c:3: includes " + top_ + "/tree/inc/types.h: \n")) << r.out;
}

// Tables from a zul before the includes table: the questions of includes
// say so and exit 2; every other query answers as before.
TEST_F(IncludesTest, ADatabaseWithoutTheTableAnswersTheRest) {
  ASSERT_EQ(std::remove((top_ + "/dbCI.DBF").c_str()), 0);
  const RunResult r = kevo({"--includes", "a.c"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "cannot open database file " + top_ + "/dbCI.DBF")) << r.err;
  EXPECT_EQ(kevo({"-F"}).status, 101);
  EXPECT_EQ(kevo({"--symbols", "common"}).out, top_ + "/tree/inc/common.h:3: function common\n");
}

// An includes table of another commit than the five (left beside them)
// is never answered from.
TEST_F(IncludesTest, AnIncludesTableOfAnotherCommitIsRefused) {
  const std::string old_ci = kevo::test::read_file(top_ + "/dbCI.DBF");
  dir_.write("tree/b.c", "#include \"inc/types.h\"\n");
  ASSERT_EQ(run_zul(top_, {"-f", "db", "-x", "skip", "tree"}).status, 0);
  EXPECT_EQ(kevo({"--includes", "b.c"}).out, top_ + "/tree/b.c:1: includes " + top_ + "/tree/inc/types.h: #include \"inc/types.h\"\n");
  dir_.write("dbCI.DBF", old_ci);
  const RunResult r = kevo({"--includes", "b.c"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "changed while it was read")) << r.err;
}

}  // namespace
}  // namespace kevo::zul::test
