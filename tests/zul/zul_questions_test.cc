// The long options on a small C and C++ tree indexed by zul, with the
// clashes they exist for: a struct tag and a function of one name, a tag and
// a variable, two statics of one name, an interface and its implementation,
// overloads, a class and its constructor, a namespace. One table of cases:
// each command line, what it must print and its exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_util.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

const char* const SHAPES_H =
    "struct resize { int w, h; };\n"  // 1
    "void resize(int w, int h);\n"    // 2
    "int counter;\n"                  // 3
    "struct counter { int n; };\n";   // 4
const char* const SHAPES_C =
    "#include \"shapes.h\"\n"                       // 1
    "static int helper(void) { return 1; }\n"      // 2
    "void resize(int w, int h) {\n"                // 3
    "  struct resize r;\n"                         // 4
    "  r.w = w;\n"                                 // 5
    "  r.h = h + helper();\n"                      // 6
    "  counter = r.w;\n"                           // 7
    "}\n"                                          // 8
    "void redraw(void) {\n"                        // 9
    "  resize(1, 2);\n"                            // 10
    "  resize(3, 4);\n"                            // 11
    "}\n"                                          // 12
    "void grow(struct resize* r) {\n"             // 13
    "  r->w += 2;\n"                               // 14
    "  counter <<= 1;\n"                           // 15
    "  if (counter >= 4) r->h = 0;\n"              // 16
    "}\n";                                         // 17
const char* const OTHER_C =
    "#include \"shapes.h\"\n"                          // 1
    "static int helper(void) { return 2; }\n"         // 2
    "void layout(void) { resize(helper(), 0); }\n";   // 3
const char* const ITER_HH =
    "namespace store {\n"                        // 1
    "class Iterator {\n"                         // 2
    " public:\n"                                 // 3
    "  virtual ~Iterator();\n"                   // 4
    "  virtual bool Next() = 0;\n"               // 5
    "  virtual int Value() const = 0;\n"         // 6
    "};\n"                                       // 7
    "class ListIterator : public Iterator {\n"   // 8
    " public:\n"                                 // 9
    "  ListIterator();\n"                        // 10
    "  bool Next() override;\n"                  // 11
    "  int Value() const override { return pos_; }\n"  // 12
    "  void Seek(int at);\n"                     // 13
    "  void Seek(const char* key);\n"            // 14
    " private:\n"                                // 15
    "  int pos_;\n"                              // 16
    "};\n"                                       // 17
    "}  // namespace store\n";                   // 18
const char* const ITER_CC =
    "#include \"iter.hh\"\n"                                               // 1
    "namespace store {\n"                                                  // 2
    "Iterator::~Iterator() {}\n"                                           // 3
    "ListIterator::ListIterator() : pos_(0) {}\n"                          // 4
    "bool ListIterator::Next() { pos_++; return pos_ < 10; }\n"            // 5
    "void ListIterator::Seek(int at) { pos_ = at; }\n"                     // 6
    "void ListIterator::Seek(const char* key) { Seek(key[0]); }\n"         // 7
    "int Drain(Iterator* it) {\n"                                          // 8
    "  int n = 0;\n"                                                       // 9
    "  while (it->Next()) n += it->Value();\n"                             // 10
    "  return n;\n"                                                        // 11
    "}\n"                                                                  // 12
    "}  // namespace store\n"                                              // 13
    "int main() {\n"                                                       // 14
    "  store::ListIterator list;\n"                                        // 15
    "  list.Seek(3);\n"                                                    // 16
    "  return store::Drain(&list);\n"                                      // 17
    "}\n";                                                                 // 18

struct QuestionCase {
  std::vector<std::string> args;
  std::string out;  // "@" stands for the tree's folder
  int status;
  std::string err;  // a part standard error must hold; empty: nothing
};

class QuestionsTest : public ScratchTreeTest {
 protected:
  void SetUp() override {
    ScratchTreeTest::SetUp();
    dir_.write("tree/shapes.h", SHAPES_H);
    dir_.write("tree/shapes.c", SHAPES_C);
    dir_.write("tree/other.c", OTHER_C);
    dir_.write("tree/iter.hh", ITER_HH);
    dir_.write("tree/iter.cc", ITER_CC);
    const RunResult r = run_zul(top_, {"-r", "-f", "db", "tree"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Runs kevo in the tree's folder, so that relative places work.
  RunResult ask(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-f" + top_ + "/db"};
    all.insert(all.end(), args.begin(), args.end());
    return run_kevo(top_ + "/tree", all);
  }
};

TEST_F(QuestionsTest, AnswersEachForm) {
  const std::vector<QuestionCase> cases = {
      // A tag and a function of one name: both listed, each with its kind,
      // the function first (C spells the tag with its keyword).
      {{"--symbols", "resize"}, "@/shapes.c:3: function resize\n@/shapes.h:1: struct resize\n", 101, ""},
      // Members of a class through a qualified pattern; overloads each once.
      {{"--symbols", "ListIterator::*"},
       "@/iter.cc:4: method store::ListIterator::ListIterator\n"
       "@/iter.cc:5: method store::ListIterator::Next\n"
       "@/iter.cc:6: method store::ListIterator::Seek\n"
       "@/iter.cc:7: method store::ListIterator::Seek\n"
       "@/iter.hh:12: method store::ListIterator::Value\n"
       "@/iter.hh:16: member store::ListIterator::pos_\n",
       101, ""},
      {{"--symbols", "store::?????"}, "@/iter.cc:8: function store::Drain\n", 101, ""},
      {{"--symbols", "*Iter*"},
       "@/iter.hh:2: class store::Iterator\n@/iter.hh:8: class store::ListIterator\n"
       "@/iter.cc:4: method store::ListIterator::ListIterator\n@/iter.cc:3: method store::Iterator::~Iterator\n",
       101, ""},
      // A leading "::" anchors at global scope.
      {{"--symbols", "::main"}, "@/iter.cc:14: function main\n", 101, ""},
      {{"--symbols", "::Drain"}, "", 100, "no entity matches '::Drain'"},
      // The interface method is its own entity: the virtual call is its, and
      // so is the override record of the method that overrides it.
      {{"--refs", "Iterator::Next"},
       "@/iter.cc:10: call in store::Drain: while (it->Next()) n += it->Value();\n"
       "@/iter.hh:11: override in store::ListIterator: bool Next() override;\n",
       101, ""},
      {{"--refs", "store::ListIterator::Next"}, "", 100, ""},
      // Accesses and the entity each reference stands in.
      // Two entities match; a heading stands before each one's lines (the
      // struct has none).
      {{"--refs", "::counter"},
       "# variable counter (@/shapes.h, line 3)\n"
       "@/shapes.c:7: write in resize: counter = r.w;\n"
       "@/shapes.c:15: read-write in grow: counter <<= 1;\n"
       "@/shapes.c:16: read in grow: if (counter >= 4) r->h = 0;\n",
       101, ""},
      // A compound assignment reads and writes; a comparison only reads.
      {{"--refs", "resize::w"},
       "@/shapes.c:5: write in resize: r.w = w;\n@/shapes.c:7: read in resize: counter = r.w;\n"
       "@/shapes.c:14: read-write in grow: r->w += 2;\n",
       101, ""},
      // Two statics of one name: one heading each.
      {{"--refs", "helper"},
       "# function helper (@/other.c, line 2)\n"
       "@/other.c:3: call in layout: void layout(void) { resize(helper(), 0); }\n"
       "# function helper (@/shapes.c, line 2)\n"
       "@/shapes.c:6: call in resize: r.h = h + helper();\n",
       101, ""},
      {{"--callers", "--at", "shapes.c:3", "resize"},
       "@/other.c:3: call in layout: void layout(void) { resize(helper(), 0); }\n"
       "@/shapes.c:10: call in redraw: resize(1, 2);\n"
       "@/shapes.c:11: call in redraw: resize(3, 4);\n",
       101, ""},
      {{"--callees", "main"},
       "@/iter.cc:15: call to store::ListIterator::ListIterator in main: store::ListIterator list;\n"
       "@/iter.cc:16: call to store::ListIterator::Seek in main: list.Seek(3);\n"
       "@/iter.cc:17: call to store::Drain in main: return store::Drain(&list);\n",
       101, ""},
      // Places: the tag's use and the function's call; the column decides
      // between the class and its constructor on one line.
      {{"--def", "--at", "shapes.c:4", "resize"}, "@/shapes.h:1: struct resize\n", 101, ""},
      {{"--def", "--at", "other.c:3", "resize"}, "@/shapes.c:3: function resize\n", 101, ""},
      {{"--def", "--at", "iter.cc:4:1", "ListIterator"}, "@/iter.hh:8: class store::ListIterator\n", 101, ""},
      {{"--def", "--at", "iter.cc:4:16", "ListIterator"}, "@/iter.cc:4: method store::ListIterator::ListIterator\n",
       101, ""},
      {{"--def", "--at", "iter.cc:10", "Next"}, "@/iter.hh:5: method store::Iterator::Next\n", 101, ""},
      {{"--def", "--at", "@/iter.cc:16:8", "Seek"}, "@/iter.cc:6: method store::ListIterator::Seek\n", 101, ""},
      {{"--refs", "--at", "shapes.c:9", "resize"}, "", 100, "no entity 'resize' at shapes.c:9"},
      {{"--refs", "--at", "nowhere.c:1", "resize"}, "", 100, "'nowhere.c' is not a file of the database"},
      {{"--outline", "iter.cc"},
       "@/iter.cc:2: namespace store\n"
       "@/iter.cc:3:   method Iterator::~Iterator\n"
       "@/iter.cc:4:   method ListIterator::ListIterator\n"
       "@/iter.cc:5:   method ListIterator::Next\n"
       "@/iter.cc:6:   method ListIterator::Seek\n"
       "@/iter.cc:7:   method ListIterator::Seek\n"
       "@/iter.cc:8:   function Drain\n"
       "@/iter.cc:14: function main\n",
       101, ""},
      {{"--outline", "shapes.h"},
       "@/shapes.h:1: struct resize\n@/shapes.h:1:   member h\n@/shapes.h:1:   member w\n"
       "@/shapes.h:2: function resize\n@/shapes.h:3: variable counter\n@/shapes.h:4: struct counter\n"
       "@/shapes.h:4:   member n\n",
       101, ""},
      // Command lines that cannot be read.
      {{"--refs"}, "", 2, "'--refs' needs a pattern"},
      {{"--refs", "a::::b"}, "", 2, "empty name between '::'"},
      {{"--refs", "x", "--def", "y"}, "", 2, "one question at a time"},
      {{"--def", "--at", "shapes.c", "resize"}, "", 2, "is not FILE:LINE"},
      {{"--symbols", "x", "--frobnicate"}, "", 2, "unknown option or argument '--frobnicate'"},
      // The first entity of a name, which the specified forms follow: the
      // function before the C tag, the interface before its implementation.
      {{"resize"}, "resize: @/shapes.c(3)\n", 101, ""},
      {{"counter"}, "counter: @/shapes.h(3)\n", 101, ""},
      {{"-Rresize"}, "@/other.c\t3\n@/shapes.c\t10\n@/shapes.c\t11\n", 101, ""},
      {{"Next"}, "Next: @/iter.hh(5)\n", 101, ""},
      // A class still comes before its constructor.
      {{"ListIterator"}, "ListIterator: @/iter.hh(8)\n", 101, ""},
      // An unknown "--" argument stays one the option loop passes over.
      {{"--frobnicate", "helper"}, "helper: @/other.c(2)\n", 101, ""},
  };
  const std::string out_file = top_ + "/answers.txt";
  {
    const RunResult r = ask({"-o" + out_file, "--symbols", "main"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 101);
    std::ifstream written(out_file);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, expand("@/iter.cc:14: function main\n"));
  }
  for (const QuestionCase& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(expand(arg));
    std::string trace;
    for (const std::string& arg : args) trace += " [" + arg + "]";
    SCOPED_TRACE(trace);
    expect_answer(ask(args), c.out, c.status, c.err);
  }
}

TEST_F(QuestionsTest, HelpAndVersionEndWithZero) {
  const RunResult help = ask({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "--refs TARGET")) << help.out;
  const RunResult version = ask({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("kevo ")) << version.out;
}

TEST_F(QuestionsTest, ChangedFileRaisesTheStatus) {
  dir_.write("tree/other.c", std::string(OTHER_C) + "/* edited */\n");
  const RunResult r = ask({"--refs", "layout"});
  EXPECT_EQ(r.status, 100);  // layout is not referred to
  const RunResult callers = ask({"--callers", "--at", "shapes.c:3", "resize"});
  EXPECT_EQ(callers.status, 102);
}

// A folder whose name holds a backslash: the answers print the path in
// display form (the backslash a separator, as -R prints it), yet read the
// source line and check freshness on the file itself.
TEST_F(ScratchTreeTest, AnswersReadTheFileNotItsDisplayForm) {
  dir_.write("tree/we\\ird/f.c", "int total;\nint get(void) {\n  return total;\n}\n");
  ASSERT_EQ(run_zul(top_, {"-f", "db", "tree"}).status, 0);
  const std::string shown = top_ + "/tree/we/ird/f.c";
  const RunResult r = kevo({"--refs", "total"});
  EXPECT_EQ(r.out, shown + ":3: read in get: return total;\n");
  EXPECT_EQ(r.status, 101);
  dir_.write("tree/we\\ird/f.c", "int total;\nint get(void) {\n  return total; /* edited */\n}\n");
  const RunResult edited = kevo({"--refs", "total"});
  EXPECT_EQ(edited.out, shown + ":3: read in get: return total; /* edited */\n");
  EXPECT_EQ(edited.status, 102);
}

}  // namespace
}  // namespace kevo::zul::test
