// What a name stands for, on small trees that each show one rule: a unity
// file, typedefs of a tag of their own name, same-named entities ordered by
// use, references spelled in macro bodies, one reference per line, and the
// same tables whatever the threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "test_util.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;

class NamesTest : public ScratchTreeTest {
 protected:
  void index(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-r", "-f", "db"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("tree");
    const RunResult r = run_zul(top_, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string kevo(const std::vector<std::string>& args) const { return ScratchTreeTest::kevo(args).out; }
  // "PATH\tLINE\n" for each line, as -R lists them.
  std::string places(const std::string& file, const std::vector<int>& lines) {
    std::string out;
    for (int line : lines) out += top_ + "/tree/" + file + "\t" + std::to_string(line) + "\n";
    return out;
  }
  std::string found(const std::string& name, const std::string& file, int line) {
    return name + ": " + top_ + "/tree/" + file + "(" + std::to_string(line) + ")\n";
  }
};

TEST_F(NamesTest, UnityFileGivesEachPlaceOnce) {
  // one.c compiles lib.c again with its functions made static: other USRs,
  // the same places.
  dir_.write("tree/lib.h", "#ifndef LIBFUNC\n#define LIBFUNC\n#endif\nLIBFUNC int lib_get(int x);\n");
  dir_.write("tree/lib.c", "#include \"lib.h\"\nLIBFUNC int lib_get(int x) { return x; }\n"
                           "int lib_other(void) { return lib_get(1); }\n");
  dir_.write("tree/one.c", "#define LIBFUNC static\n#include \"lib.c\"\nint one(void) { return lib_get(2); }\n");
  index();
  EXPECT_EQ(kevo({"lib_get*"}), found("lib_get", "lib.c", 2) + found("lib_get", "lib.h", 4));
  EXPECT_EQ(kevo({"-Rlib_get"}), places("lib.c", {3}) + places("one.c", {3}));
  EXPECT_EQ(kevo({"lib_other*"}), found("lib_other", "lib.c", 3));
}

TEST_F(NamesTest, TemplateMembersAreNamedAsTheSourceWritesThem) {
  dir_.write("tree/list.cc",
             "template <typename Key, class Comparator> class SkipList {\n"            // 1
             " public:\n"                                                            // 2
             "  explicit SkipList(Comparator cmp) {}\n"                              // 3
             "  ~SkipList() {}\n"                                                    // 4
             "  typedef int iterator;\n"                                             // 5
             "  operator iterator() const { return 0; }\n"                           // 6
             "};\n"                                                                  // 7
             "template <bool Const, typename T> struct hashmap_iterator {};\n"       // 8
             "template <typename V> struct hashmap {\n"                              // 9
             "  template <typename U> operator hashmap_iterator<true, U>() const;\n" // 10
             "  operator const char *() const { return nullptr; }\n"                 // 11
             "};\n"                                                                  // 12
             "template <typename V> template <typename U>\n"                         // 13
             "hashmap<V>::operator hashmap_iterator<true, U>() const { return {}; }\n"
             "int use() { SkipList<int, int> list(1); return list; }\n");           // 15
  index();
  std::set<std::string> names;
  for (const auto& row : read_table(top_ + "/dbCS.DBF")) names.insert(row[0]);
  for (const char* name : {"SkipList", "~SkipList", "operator iterator", "operator hashmap_iterator<true, U>",
                           "operator const char*"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  for (const std::string& name : names) {
    EXPECT_EQ(name.find("type-parameter"), std::string::npos) << name;
    EXPECT_TRUE(name.find('<') == std::string::npos || name.rfind("operator", 0) == 0) << name;
  }
  // The class comes before its constructor; the destructor is found by its name.
  EXPECT_EQ(kevo({"SkipList"}), found("SkipList", "list.cc", 1));
  EXPECT_EQ(kevo({"~SkipList"}), found("~SkipList", "list.cc", 4));
}

TEST_F(NamesTest, TypedefAndTheTagOfItsNameAreOneType) {
  dir_.write("tree/defs.h",
             "typedef struct node node;\n"                      // 1
             "struct node {\n"                                  // 2
             "  node *next;\n"                                  // 3
             "};\n"                                             // 4
             "typedef struct pair { int a, b; } pair;\n"        // 5
             "typedef union word { int i; float f; } word;\n"   // 6
             "typedef enum colour { RED, GREEN } colour;\n"     // 7
             "typedef struct node *NodePtr;\n"                  // 8
             "typedef struct other { int z; } renamed;\n");     // 9
  dir_.write("tree/a.c",
             "#include \"defs.h\"\n"
             "int use(node *n, pair p, word w, colour c) {\n"   // 2
             "  struct node *m = n;\n"                          // 3
             "  struct pair q = p;\n"                           // 4
             "  NodePtr r = m;\n"                               // 5
             "  renamed s = {0};\n"                             // 6
             "  struct other t = s;\n"                          // 7
             "  return q.a + w.i + c + (r != 0) + t.z;\n"       // 8
             "}\n");
  index();
  EXPECT_EQ(kevo({"node"}), found("node", "defs.h", 2));
  EXPECT_EQ(kevo({"pair"}), found("pair", "defs.h", 5));
  // Each type once in the type lists; a typedef of another name is a type
  // of its own.
  EXPECT_EQ(kevo({"-a", "*"}), "NodePtr\ncolour\nnode\nother\npair\nrenamed\nword\n");
  const std::string with_records = kevo({"-B", "*"});
  EXPECT_EQ(std::count(with_records.begin(), with_records.end(), '\n'), 7) << with_records;
  // The uses of the typedef and of the tag together.
  EXPECT_EQ(kevo({"-Rnode"}), places("a.c", {2, 3}) + places("defs.h", {1, 3, 8}));
  EXPECT_EQ(kevo({"-Rpair"}), places("a.c", {2, 4}));
  EXPECT_EQ(kevo({"-Rword"}), places("a.c", {2}));
  EXPECT_EQ(kevo({"-Rcolour"}), places("a.c", {2}));
  EXPECT_EQ(kevo({"NodePtr"}), found("NodePtr", "defs.h", 8));
  EXPECT_EQ(kevo({"-RNodePtr"}), places("a.c", {5}));
  EXPECT_EQ(kevo({"-Rrenamed"}), places("a.c", {6}));
  EXPECT_EQ(kevo({"-Rother"}), places("a.c", {7}));
}

TEST_F(NamesTest, TheMostUsedOfSameNamedEntitiesComesFirst) {
  // Two programs with a static total each; the second uses its own more.
  dir_.write("tree/a/rare.c", "static int total;\nint rare(void) { return total; }\n");
  dir_.write("tree/b/busy.c",
             "static int total;\n"
             "int busy(void) {\n"
             "  total = 1;\n"
             "  total += 2;\n"
             "  return total;\n"
             "}\n");
  // A C struct tag yields to the function of its name, however used (C
  // spells the tag with its keyword).
  dir_.write("tree/c/kind.c",
             "struct kind { int k; };\n"
             "int kind(int x) { return x; }\n"
             "int f(void) { return kind(1) + kind(2); }\n"
             "int g(void) { return kind(3); }\n"
             "struct kind one;\n");
  index();
  EXPECT_EQ(kevo({"total"}), found("total", "b/busy.c", 1));
  EXPECT_EQ(kevo({"-Rtotal"}), places("b/busy.c", {3, 4, 5}));
  // The lists still show every entity.
  EXPECT_EQ(kevo({"total*"}), found("total", "b/busy.c", 1) + found("total", "a/rare.c", 1));
  EXPECT_EQ(kevo({"kind"}), found("kind", "c/kind.c", 2));
  EXPECT_EQ(kevo({"-Rkind"}), places("c/kind.c", {3, 4}));
}

TEST_F(NamesTest, ReferencesStandWhereTheirNamesAreWritten) {
  dir_.write("tree/node.h",
             "struct node { int flags; struct node *next; };\n"  // 1
             "#define IS_SET(n) ((n)->flags & 1)\n"             // 2
             "#define NEXT(n) ((n)->next)\n"                    // 3
             "#define FIRST(n) IS_SET(NEXT(n))\n"               // 4
             "#define CALL(f, x) f(x)\n"                        // 5
             "int helper(int x);\n");                           // 6
  dir_.write("tree/use.c",
             "#include \"node.h\"\n"
             "int helper(int x) { return x > 0 ? helper(x - 1) + helper(0) : 0; }\n"  // 2
             "int use(struct node *n, struct node *q) {\n"                           // 3
             "  if (IS_SET(n)) return 1;\n"                                          // 4
             "  if (IS_SET(q) && FIRST(n)) return 2;\n"                              // 5
             "  int sum = CALL(helper, 1);\n"                                        // 6
             "  return sum + q->flags + n->flags;\n"                                 // 7
             "}\n");
  index();
  // A name in a macro body is a reference on the #define line, once.
  EXPECT_EQ(kevo({"-Rflags"}), places("node.h", {2}) + places("use.c", {7}));
  EXPECT_EQ(kevo({"-Rnext"}), places("node.h", {3}));
  // Macros named in a body too, and every expansion in the source.
  EXPECT_EQ(kevo({"-RIS_SET"}), places("node.h", {4}) + places("use.c", {4, 5}));
  EXPECT_EQ(kevo({"-RNEXT"}), places("node.h", {4}));
  // A name passed as an argument stays where it is written; a line that
  // names an entity twice is listed once.
  EXPECT_EQ(kevo({"-Rhelper"}), places("use.c", {2, 6}));
}

TEST_F(NamesTest, ThreadsNeverChangeTheTables) {
  // One function defined in two compat files (one USR, two entities), and
  // users that see only its declaration, as near to one as to the other.
  dir_.write("tree/compat/compat.h", "int spawn(void);\nint other;\n");
  dir_.write("tree/compat/a/spawn.c", "#include \"../compat.h\"\nint spawn(void) { return 1; }\n");
  dir_.write("tree/compat/b/spawn.c", "#include \"../compat.h\"\nint spawn(void) { return 2; }\n");
  for (int i = 0; i < 6; ++i) {
    dir_.write("tree/user" + std::to_string(i) + ".c",
               "#include \"compat/compat.h\"\nint user" + std::to_string(i) + "(void) { return spawn() + other; }\n");
  }
  const std::vector<std::vector<std::string>> runs = {{"-j", "1"}, {"-j", "3"}, {"-j", "3"}, {"-j", "2"}};
  std::vector<std::string> first;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    index(runs[run]);
    std::vector<std::string> tables = table_bytes(top_ + "/db");
    for (std::string& table : tables) {
      ASSERT_GT(table.size(), 32u);
      table.erase(1, 3);  // the date of the last update
    }
    if (run == 0) {
      first = tables;
    } else {
      for (std::size_t t = 0; t < tables.size(); ++t) EXPECT_EQ(tables[t], first[t]) << "run " << run << " table " << t;
    }
  }
  // The users' calls go to one of the two, by the fixed rule: the first by path.
  EXPECT_EQ(kevo({"spawn"}), found("spawn", "compat/a/spawn.c", 2));
}

}  // namespace
}  // namespace kevo::zul::test
