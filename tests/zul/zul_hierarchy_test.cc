// Overrides and bases: zul records each as a reference of its own, and
// kevo's --overrides, --bases and --derived follow them, one step or all.
#include <gtest/gtest.h>

#include "test_util.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

class HierarchyTest : public ScratchTreeTest {
 protected:
  void SetUp() override {
    ScratchTreeTest::SetUp();
    dir_.write("tree/shapes.cc",
               "struct Base {\n"                                            // 1
               "  virtual ~Base();\n"                                       // 2
               "  virtual void run();\n"                                    // 3
               "};\n"                                                       // 4
               "struct Mid : Base {\n"                                      // 5
               "  void run() override;\n"                                   // 6
               "};\n"                                                       // 7
               "struct Leaf : Mid { void run() override { Mid::run(); } };\n"  // 8
               "template <class T> struct Box : public Base {\n"            // 9
               "  ~Box() override {}\n"                                     // 10
               "  void run() override {}\n"                                 // 11
               "};\n"                                                       // 12
               "struct Other { void run() {} };\n"                          // 13
               "void Mid::run() {}\n"                                       // 14
               "Box<int> box;\n");                                          // 15
    const RunResult r = run_zul(top_, {"-f", "db", "tree"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string at(int line, const std::string& text) const {
    return top_ + "/tree/shapes.cc:" + std::to_string(line) + ": " + text + "\n";
  }
};

TEST_F(HierarchyTest, OverridesAndDerivedClassesOneStepOrAll) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--overrides", "Base::run"}, at(14, "method Mid::run") + at(11, "method Box::run")},
      {{"--overrides", "Base::run", "--all"},
       at(14, "method Mid::run") + at(11, "method Box::run") + at(8, "method Leaf::run")},
      {{"--overrides", "Base::~Base"}, at(10, "method Box::~Box")},
      {{"--derived", "Base"}, at(5, "struct Mid") + at(9, "class Box")},
      {{"--all", "--derived", "Base"}, at(5, "struct Mid") + at(9, "class Box") + at(8, "struct Leaf")},
      {{"--bases", "Leaf"}, at(5, "struct Mid")},
      {{"--bases", "Leaf", "--all"}, at(5, "struct Mid") + at(1, "struct Base")},
      {{"--bases", "--at", "tree/shapes.cc:9", "Box"}, at(1, "struct Base")},
      // A pattern that matches the bases as well as the derived classes:
      // an entity the pattern matched is still an answer when it derives
      // from (or is a base of) another.
      {{"--derived", "*"}, at(5, "struct Mid") + at(8, "struct Leaf") + at(9, "class Box")},
      {{"--bases", "*", "--all"}, at(1, "struct Base") + at(5, "struct Mid")},
      {{"--overrides", "*::run"}, at(14, "method Mid::run") + at(8, "method Leaf::run") + at(11, "method Box::run")},
  };
  for (const auto& c : cases) {
    const RunResult r = kevo(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.status, 101) << r.err;
  }
  EXPECT_EQ(kevo({"--overrides", "Other::run"}).status, 100);
  EXPECT_EQ(kevo({"--derived", "Leaf"}).status, 100);
  const RunResult bad = kevo({"--refs", "Base", "--all"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("'--all' goes with --overrides"), std::string::npos) << bad.err;
}

TEST_F(HierarchyTest, TheRecordsAreReferencesOfTheirOwnKinds) {
  // A call to the overridden method on the overriding line yields to the
  // override record; the base record stands where the base is written (in
  // the innermost range there, the method of a class written on one line).
  EXPECT_EQ(kevo({"--refs", "Mid::run"}).out,
            at(8, "override in Leaf::run: struct Leaf : Mid { void run() override { Mid::run(); } };"));
  EXPECT_EQ(kevo({"--refs", "::Mid"}).out,
            at(8, "base in Leaf::run: struct Leaf : Mid { void run() override { Mid::run(); } };") +
                at(14, "other in Mid::run: void Mid::run() {}"));
}

}  // namespace
}  // namespace kevo::zul::test
