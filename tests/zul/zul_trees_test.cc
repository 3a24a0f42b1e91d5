// zul on small trees that show one rule each: the compile database, files
// outside the root, and one name defined by two programs of a tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "dbf/dbf_table.h"
#include "test_util.h"
#include "zul/zul.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;

class TreeTest : public ScratchTreeTest {};

// A file that compiles only with the flags of its compile command: a define,
// and an include folder relative to the command's directory.
void write_flagged_tree(const TempDir& dir, const std::string& db_folder, const std::string& top,
                        const std::string& up = "../") {
  dir.write("tree/src/flagged.c",
            "#include \"config.h\"\n"
            "#ifndef FROM_BUILD\n"
            "#error built without its flags\n"
            "#endif\n"
            "int flagged(void) { return FROM_BUILD + CONFIGURED; }\n");
  dir.write("tree/include/config.h", "#define CONFIGURED 2\n");
  dir.write("tree/src/unlisted.c", "int unlisted(void) { return 0; }\n");
  dir.write("tree/" + db_folder + "/compile_commands.json",
            "[{\"directory\": \"" + top + "/tree/" + db_folder + "\",\n"
            "  \"arguments\": [\"cc\", \"-DFROM_BUILD=1\", \"-I" + up + "include\", \"-Winvalid-pch\",\n"
            "                \"-include-pch\", \"missing.pch\", \"-c\", \"" + up + "src/flagged.c\", \"-o\", \"flagged.o\"],\n"
            "  \"file\": \"" + up + "src/flagged.c\"}]\n");
}

TEST_F(TreeTest, CompileDatabaseInRootBuildGivesTheFlags) {
  write_flagged_tree(dir_, "build", top_);
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("zul: compile database " + top_ +
                           "/tree/build/compile_commands.json: 1 units; without -std: 1 compiled as gnu17 (the "
                           "default of cc)\n", 0), 0u)
      << r.err;
  EXPECT_EQ(kevo({"flagged"}).out, "flagged: " + top_ + "/tree/src/flagged.c(5)\n");
  EXPECT_EQ(kevo({"-RCONFIGURED"}).out, top_ + "/tree/src/flagged.c\t5\n");
  // Only the units of the database are indexed.
  EXPECT_EQ(kevo({"-F"}).out, top_ + "/tree/include/config.h\n" + top_ + "/tree/src/flagged.c\n");
  // -x leaves units of the database out too.
  const RunResult none = run_zul(top_, {"-f", "db", "-x", "src/flagged.c", "tree"});
  EXPECT_EQ(none.status, ZUL_FAILED);
  EXPECT_TRUE(none.err.find("compile_commands.json: 0 units\nzul: no C or C++ source files to index under '" + top_ +
                            "/tree'; nothing was written") != std::string::npos)
      << none.err;
}

// A command without -std is compiled with its compiler's own standard, which
// the start line names; an error a later standard would not give names the
// unit's -std in its remedy.
TEST_F(TreeTest, UnitsWithoutStdGetTheirCompilersOwnStandard) {
  const std::string source =
      "#include <optional>\n"
      "#if __cplusplus < 201703L\n"
      "#error compiled with an older standard than the compiler's own\n"
      "#endif\n"
      "std::optional<int> maybe() { return 1; }\n";
  dir_.write("tree/plain.cc", source);
  dir_.write("tree/old.cc", "#include <optional>\n#include <string>\nstd::optional<int> old_maybe() { return 1; }\n");
  auto command = [&](const std::string& file, const std::string& flags) {
    return "{\"directory\": \"" + top_ + "/tree\", \"command\": \"/usr/bin/c++ " + flags + " -c " + file +
           "\", \"file\": \"" + file + "\"}";
  };
  dir_.write("tree/compile_commands.json",
             "[" + command("plain.cc", "-O2") + ",\n" + command("old.cc", "-std=c++14") + "]\n");
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(r.status, ZUL_FILE_ERRORS) << r.err;
  EXPECT_TRUE(contains(r.err, "compile_commands.json: 2 units; without -std: 1 compiled as gnu++")) << r.err;
  EXPECT_TRUE(contains(r.err, " (the default of /usr/bin/c++)\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "1 of 2 translation units had errors")) << r.err;
  EXPECT_TRUE(contains(r.err, "1 unit: no template named 'optional' in namespace 'std' (old.cc:3)\n"
                              "zul:     a later language standard than -std=c++14 may be needed: give the "
                              "build's own -std in the compile commands"))
      << r.err;
  EXPECT_EQ(kevo({"maybe"}).out, "maybe: " + top_ + "/tree/plain.cc(5)\n");
}

// The compilers a compile database names are asked for their standard while
// the database is still read: one that prints its macros after more than a
// pipe holds gives its standard; one that is missing or fails gives none,
// and its units keep libclang's default.
TEST_F(TreeTest, CompilersThatCannotBeAskedLeaveTheirUnitsTheDefault) {
  dir_.write("tree/bin/chattycc",
             "#!/bin/sh\n"
             "i=0; while [ $i -lt 3000 ]; do echo \"#define FILLER_$i 0123456789012345678901234567890123456789\"; "
             "i=$((i+1)); done\n"
             "echo '#define __STDC__ 1'; echo '#define __STDC_VERSION__ 201112L'; echo '#define __STRICT_ANSI__ 1'\n");
  dir_.write("tree/bin/failingcc", "#!/bin/sh\necho '#define __STDC__ 1'\nexit 3\n");
  fs::permissions(top_ + "/tree/bin/chattycc", fs::perms::owner_all);
  fs::permissions(top_ + "/tree/bin/failingcc", fs::perms::owner_all);
  std::string commands;
  for (const std::string name : {"a", "b", "c", "d"}) {
    dir_.write("tree/" + name + ".c", "int " + name + "_fn(void) { return 0; }\n");
    const std::string compiler = name == "a" || name == "b" ? "bin/chattycc"
                                 : name == "c"              ? "bin/failingcc"
                                                            : "/no/such/cc";
    commands += std::string(commands.empty() ? "" : ",\n") + "{\"directory\": \"" + top_ +
                "/tree\", \"arguments\": [\"" + compiler + "\", \"-c\", \"" + name + ".c\"], \"file\": \"" + name +
                ".c\"}";
  }
  dir_.write("tree/compile_commands.json", "[" + commands + "]\n");
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("zul: compile database " + top_ + "/tree/compile_commands.json: 4 units; without -std: 2 "
                        "compiled as c11 (the default of " + top_ + "/tree/bin/chattycc); 2 units without -std "
                        "whose compiler could not be asked keep libclang's default\n", 0),
            0u)
      << r.err;
  EXPECT_EQ(kevo({"d_fn"}).out, "d_fn: " + top_ + "/tree/d.c(1)\n");
}

// A generated source's #line directives that name a file of the tree move
// what stands under them there; the rest stays in the generated file.
TEST_F(TreeTest, GeneratedSourcesPointIntoTheFileTheirLineDirectivesName) {
  dir_.write("tree/gram.y", "%%\n\n\n\n\n\n{ action }\n%%\n");
  dir_.write("tree/gen.c",
             "int helper(void) { return 1; }\n"          // 1
             "#line 7 \"gram.y\"\n"                    // 2
             "int action(void) { return helper(); }\n"   // 3: gram.y:7
             "#line 5 \"gen.c\"\n"                     // 4
             "int tail(void) { return action(); }\n"     // 5: itself
             "#line 20 \"missing.y\"\n"                // 6
             "int lost(void) { return 0; }\n");          // 7: no such file, stays
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string t = top_ + "/tree/";
  EXPECT_EQ(kevo({"action"}).out, "action: " + t + "gram.y(7)\n");
  EXPECT_EQ(kevo({"-Rhelper"}).out, t + "gram.y\t7\n");
  EXPECT_EQ(kevo({"-Raction"}).out, t + "gen.c\t5\n");
  EXPECT_EQ(kevo({"tail"}).out, "tail: " + t + "gen.c(5)\n");
  EXPECT_EQ(kevo({"lost"}).out, "lost: " + t + "gen.c(7)\n");
  EXPECT_EQ(kevo({"-F"}).out, t + "gen.c\n" + t + "gram.y\n");
}

TEST_F(TreeTest, CompileDatabaseNamedWithP) {
  write_flagged_tree(dir_, "out/rel", top_, "../../");
  // Without -p the flags are guessed, and the file's #error is reported.
  const RunResult guessed = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(guessed.status, ZUL_FILE_ERRORS);
  EXPECT_NE(guessed.err.find("built without its flags"), std::string::npos) << guessed.err;

  const RunResult r = run_zul(top_, {"-f", "db", "-p", "tree/out/rel", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kevo({"-b", "flagged"}).status, 101);

  const RunResult missing = run_zul(top_, {"-f", "db", "-p", "tree/src", "tree"});
  EXPECT_EQ(missing.status, ZUL_FAILED);
  EXPECT_NE(missing.err.find("cannot read 'tree/src/compile_commands.json'"), std::string::npos) << missing.err;
}

// What the tree refers to outside ROOT is written after the tree's files;
// -t writes the tree alone. Either way the tree's root stays ROOT.
TEST_F(TreeTest, FilesOutsideTheRootFollowTheTreeOrAreLeftOut) {
  dir_.write("lib/lib.h", "struct outside { int v; };\nint lib_fn(void);\nint lib_unused(void);\n#define LIB_LIMIT 3\n");
  dir_.write("app/main.c",
             "#include \"../lib/lib.h\"\n"
             "struct inside { struct outside o; };\n"
             "int main(void) { struct inside i; i.o.v = LIB_LIMIT; return lib_fn() + i.o.v; }\n");
  RunResult r = run_zul(top_, {"-f", "db", "app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kevo({"-F"}).out, top_ + "/app/main.c\n" + top_ + "/lib/lib.h\n");
  EXPECT_EQ(kevo({"-a", "*"}).out, "inside\noutside\n");
  EXPECT_EQ(kevo({"outside"}).out, "outside: " + top_ + "/lib/lib.h(1)\n");
  EXPECT_EQ(kevo({"-Rlib_fn"}).out, top_ + "/app/main.c\t3\n");
  EXPECT_EQ(kevo({"-RLIB_LIMIT"}).out, top_ + "/app/main.c\t3\n");
  EXPECT_EQ(kevo({"lib_unused"}).status, 100);  // nothing of the tree refers to it
  EXPECT_EQ(kevo({"--root"}).out, top_ + "/app\n");

  r = run_zul(top_, {"-f", "db", "-t", "app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kevo({"-F"}).out, top_ + "/app/main.c\n");
  EXPECT_EQ(kevo({"-a", "*"}).out, "inside\n");
  EXPECT_EQ(kevo({"outside"}).status, 100);
  EXPECT_EQ(kevo({"-Rlib_fn"}).status, 100);
  EXPECT_EQ(kevo({"-RLIB_LIMIT"}).status, 100);
  EXPECT_EQ(kevo({"-Rinside"}).out, top_ + "/app/main.c\t3\n");
  EXPECT_EQ(kevo({"--root"}).out, top_ + "/app\n");
}

TEST_F(TreeTest, SameStructInTwoProgramsStaysTwoSymbols) {
  // Both programs define struct node; the compiler names both the same way.
  dir_.write("tree/one/list.h", "struct node {\n  int value;\n  struct node *next;\n};\n");
  dir_.write("tree/one/main.c", "#include \"list.h\"\nint main(void) {\n  struct node n;\n  n.value = 1;\n  return n.value;\n}\n");
  dir_.write("tree/two/tree.h", "\n\nstruct node {\n  int key;\n  struct node *left;\n};\n");
  dir_.write("tree/two/main.c", "#include \"tree.h\"\nint main(void) {\n  struct node n;\n  return 0;\n}\n");
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  const RunResult types = kevo({"-B", "node"});
  EXPECT_EQ(types.status, 101);
  const std::size_t first_tab = types.out.find('\t');
  const std::size_t second_tab = types.out.find('\t', first_tab + 1);
  ASSERT_NE(second_tab, std::string::npos) << types.out;
  const std::string first = types.out.substr(first_tab + 1, types.out.find('\n') - first_tab - 1);
  const std::string second = types.out.substr(second_tab + 1, types.out.find('\n', second_tab) - second_tab - 1);
  EXPECT_NE(first, second);
  EXPECT_EQ(kevo({"-b", "-r" + first, "node"}).out, top_ + "/tree/one/list.h 1\n");
  EXPECT_EQ(kevo({"-b", "-r" + second, "node"}).out, top_ + "/tree/two/tree.h 3\n");
  // The first node's references are its own program's only.
  const std::string one = top_ + "/tree/one/";
  EXPECT_EQ(kevo({"-Rnode"}).out, one + "list.h\t3\n" + one + "main.c\t3\n");
  // Its field value too: two programs, but only one has the field.
  EXPECT_EQ(kevo({"-Rvalue"}).out, one + "main.c\t4\n" + one + "main.c\t5\n");
}

// A header both programs read the same way refers to a struct each program
// defines for itself: the header's declarations and references are kept
// once for the two units, and still each unit's reference goes to its own
// program's struct. A run of zul after one program changed writes the same.
TEST_F(TreeTest, SharedHeaderRefersToEachProgramsOwnStruct) {
  dir_.write("tree/common.h", "struct node;\n\n\n\n\n\nint count(struct node *n);\n");
  dir_.write("tree/one/main.c",
             "#include \"../common.h\"\nstruct node { int value; };\nint count(struct node *n) { return n->value; }\n");
  dir_.write("tree/two/main.c",
             "#include \"../common.h\"\n\n\nstruct node { long key; };\nint main(void) { return count(0); }\n");
  RunResult r = run_zul(top_, {"-f", "db", "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto check = [&] {
    const TableRows cs = read_table(top_ + "/dbCS.DBF");
    const TableRows ce = read_table(top_ + "/dbCE.DBF");
    // Each node's principal record (its own number in ID_P) and the
    // references to it on line 7, the line of count's declaration.
    std::vector<std::size_t> nodes;
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (cs[i][0] == "node" && cs[i][2] == std::to_string(i + 1)) nodes.push_back(i + 1);
    }
    ASSERT_EQ(nodes.size(), 2u);
    for (const std::size_t node : nodes) {
      std::size_t on_line_7 = 0;
      for (const auto& row : ce) on_line_7 += row[3] == std::to_string(node) && row[4] == "7" ? 1 : 0;
      EXPECT_EQ(on_line_7, 1u) << "node " << node;
    }
  };
  check();
  const std::vector<std::string> full = table_bytes(top_ + "/db");
  // One program changes where its struct stands: the other is reused.
  dir_.write("tree/one/main.c",
             "#include \"../common.h\"\n\nstruct node { int value; };\nint count(struct node *n) { return n->value; }\n");
  r = run_zul(top_, {"-f", "db", "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "(1 parsed, 1 reused)")) << r.err;
  check();
  EXPECT_NE(table_bytes(top_ + "/db"), full);
  fs::create_directory(top_ + "/again");
  r = run_zul(top_, {"-f", "again/", "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(table_bytes(top_ + "/db"), table_bytes(top_ + "/again/ZUL"));
}

// A tree past the 5-digit fields: one generated file of 100,005 lines that
// defines 100,002 variables (CS, CD and CN past 99,999 records, lines past
// 99,999). The tables are written wide, the file whole, and kevo answers
// from them as from any other; CS carries the name-order mark.
TEST_F(TreeTest, ATreePastFiveDigitsIsWrittenWideAndAnswered) {
  std::string text = "int counter;\n";
  for (int i = 0; i < 100001; ++i) text += "int v" + std::to_string(i) + ";\n";
  text += "void bump(void) {\n  counter = v100000;\n}\n";
  dir_.write("tree/big.c", text);
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "zul: the tables are written with wide numeric fields (CS has 100003 records, CD has "
                              "100004 records, CN has 100003 records and 1 more), past the 5-digit fields of the "
                              "specified schema; kevo and kevo-lsp read both\n"))
      << r.err;
  const std::string cs = kevo::test::read_file(top_ + "/dbCS.DBF");
  ASSERT_GT(cs.size(), 32u);
  EXPECT_EQ(dbf::decode_u16(reinterpret_cast<const unsigned char*>(cs.data()) + dbf::HEADER_RECORD_LENGTH), 312u);
  DbfHandle table = dbf_open((top_ + "/dbCS.DBF").c_str());
  ASSERT_TRUE(table);
  EXPECT_TRUE(dbf_name_ordered(*table));
  const std::string big = top_ + "/tree/big.c";
  EXPECT_EQ(kevo({"v100000"}).out, "v100000: " + big + "(100002)\n");
  EXPECT_EQ(kevo({"-b", "bump"}).out, big + " 100003\n");
  EXPECT_EQ(kevo({"v10000*"}).out, "v10000: " + big + "(10002)\nv100000: " + big + "(100002)\n");
  EXPECT_EQ(kevo({"-Rcounter"}).out, big + "\t100004\n");
  EXPECT_EQ(kevo({"-Rv100000"}).status, 101);
  EXPECT_EQ(kevo({"-F"}).out, big + "\n");
  EXPECT_EQ(kevo({"-D" + big}).out, "");  // no data types
}

}  // namespace
}  // namespace kevo::zul::test
