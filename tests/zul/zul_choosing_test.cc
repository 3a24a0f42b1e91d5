// What zul compiles and what it tells the user: guessed flags that leave the
// system's headers in place, -x and -L choosing the sources, and the summary
// of the units with errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"
#include "zul/advice.h"
#include "zul/options.h"
#include "zul/sources.h"
#include "zul/zul.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;


// Adds nothing to ScratchTreeTest, whose dir_ and top_ the tests use; the separate name gives
// these tests a suite of their own.
class ChoosingTest : public ScratchTreeTest {};

// Either #error header would fail the unit if its folder were searched ahead of the system's, so
// status 0 shows that neither was taken.
TEST_F(ChoosingTest, TreeHeadersNamedLikeSystemHeadersNeverReplaceThem) {
  // A tree that carries another platform's <stdint.h> and a test <math.h>.
  dir_.write("tree/compat/C99/stdint.h", "#error this stdint.h is for another compiler\n");
  dir_.write("tree/test/include/math.h", "#error the tests' own math.h\n");
  // No system header is meant by this name, so <tool.h> is found only if the guessed flags search
  // the tree's include folder as well.
  dir_.write("tree/include/tool.h", "struct tool { unsigned long long bits; };\n");
  dir_.write("tree/src/local.h", "#define LOCAL 1\n");
  dir_.write("tree/src/main.c",
             "#include <stdint.h>\n"
             "#include <math.h>\n"
             "#include <tool.h>\n"          // a header of the tree, reached with angle brackets
             "#include \"local.h\"\n"
             "struct rio { uint64_t flags; };\n"
             "double root_of(struct rio *r) {\n"
             "  r->flags = LOCAL;\n"
             "  return sqrt((double)r->flags);\n"
             "}\n"
             "int use(struct tool *t) { return (int)t->bits; }\n");
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 tests that the text starts with this message. The count is 1 because
  // main.c is the one source; the headers are not units.
  EXPECT_EQ(r.err.rfind("zul: no compile database: flags guessed for 1 units; ", 0), 0u) << r.err;
  const std::string main = top_ + "/tree/src/main.c";
  EXPECT_EQ(kevo({"-Rflags"}).out, main + "\t7\n" + main + "\t8\n");
  EXPECT_EQ(kevo({"-RLOCAL"}).out, main + "\t7\n");
  EXPECT_EQ(kevo({"-Rbits"}).out, main + "\t10\n");
  EXPECT_EQ(kevo({"-b", "tool"}).status, 101);
}

TEST(ZulTreeFilter, PatternsMatchThePathOrAFolderRelativeToTheRoot) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {{"deps"}, "/r/deps/lua/lapi.c", true},
      {{"deps"}, "/r/deps", true},
      {{"deps"}, "/r/src/deps/x.c", false},      // relative to the root, not anywhere
      {{"deps"}, "/r/depsx/a.c", false},         // whole folder names only
      {{"./deps/"}, "/r/deps/a.c", true},
      {{"/r/deps"}, "/r/deps/a.c", true},        // ROOT/deps names the same folder
      {{"*/tests/*"}, "/r/src/tests/unit/a.c", true},
      {{"*/tests/*"}, "/r/a/b/tests/c.c", true},  // * also matches /
      {{"*/tests/*"}, "/r/tests/a.c", false},
      {{"*.pb.c"}, "/r/proto/x.pb.c", true},
      {{"src/a?.c"}, "/r/src/ab.c", true},
      {{"src/a?.c"}, "/r/src/abc.c", false},
      {{"lib", "*/gen"}, "/r/x/gen/y.h", true},
      {{"deps"}, "/elsewhere/deps/a.c", false},   // outside the root: never a match
      {{}, "/r/deps/a.c", false},
  };
  for (const Case& c : cases) {
    const TreeFilter filter("/r", c.patterns);
    EXPECT_EQ(filter.excluded(c.path), c.excluded) << c.path;
    // keeps() is not simply the opposite of excluded(): /elsewhere/deps/a.c is not excluded, yet
    // it is not kept either, because it lies outside the root.
    EXPECT_EQ(filter.keeps(c.path), !c.excluded && path_inside(c.path, "/r")) << c.path;
  }
}

TEST(ZulOptions, ExcludeIsRepeatableAndTheListIsGivenOnce) {
  ZulOptions options;
  std::string error;
  // The first pattern is an argument of its own and the second is joined to its -x; both forms
  // must add to the same list, in the order given. A lone "-" is taken as the value of -L, not as
  // an option.
  ASSERT_TRUE(parse_zul_options({"-x", "deps", "-x*/tests/*", "-L", "-", "-v", "src"}, options, error)) << error;
  EXPECT_EQ(options.excluded, (std::vector<std::string>{"deps", "*/tests/*"}));
  EXPECT_EQ(options.file_list, "-");
  EXPECT_TRUE(options.verbose);
  // The refused forms are -L without a value, -L given twice, -x at the end of a cluster with no
  // pattern after it, and an empty pattern.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-L"}, {"-La", "-Lb"}, {"-vx"}, {"-x", ""}}) {
    ZulOptions bad;
    EXPECT_FALSE(parse_zul_options(args, bad, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(ChoosingTest, ExcludedFoldersAreNotIndexedButTheirHeadersStillCompile) {
  dir_.write("tree/deps/lib/lib.h", "struct libthing { int v; };\nint lib_fn(void);\n");
  dir_.write("tree/deps/lib/lib.c", "#include \"lib.h\"\nint lib_fn(void) { return 1; }\n");
  // Compiling this file would be an error, so the status 0 below also shows that the excluded
  // folder's sources were never parsed.
  dir_.write("tree/deps/lib/broken.c", "#error never compiled\n");
  dir_.write("tree/src/tests/unit/t.c", "int test_fn(void) { return 0; }\n");
  // main.c needs lib.h from the excluded folder, so exclusion must not take that folder out of the
  // guessed include path.
  dir_.write("tree/src/main.c",
             "#include <lib.h>\n"
             "struct app { struct libthing t; };\n"
             "int main(void) { struct app a; a.t.v = 0; return lib_fn() + a.t.v; }\n");
  const RunResult r = run_zul(top_, {"-f", "db", "-x", "deps", "-x", "*/tests/*", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "flags guessed for 1 units")) << r.err;
  EXPECT_EQ(kevo({"-F"}).out, top_ + "/tree/src/main.c\n");
  EXPECT_EQ(kevo({"-a", "*"}).out, "app\n");  // the data types: struct libthing is not among them
  // main.c does call lib_fn, yet the search ends with the same status as the one for test_fn,
  // whose file was excluded: uses of a name declared in an excluded header are not recorded.
  EXPECT_EQ(kevo({"-Rlib_fn"}).status, 100);
  EXPECT_EQ(kevo({"test_fn"}).status, 100);
}

TEST_F(ChoosingTest, AListIndexesExactlyTheListedSources) {
  dir_.write("tree/a.c", "int a_fn(void) { return 1; }\n");
  dir_.write("tree/b.c", "int b_fn(void) { return 2; }\n");
  dir_.write("tree/sub/c.c", "#include \"c.h\"\nint c_fn(void) { return C; }\n");
  dir_.write("tree/sub/c.h", "#define C 3\n");
  dir_.write("tree/skip/d.c", "int d_fn(void) { return 4; }\n");
  // Relative to the current folder; blank lines, repeats, headers, files left
  // out by -x and files outside ROOT are passed over.
  dir_.write("list.txt", "tree/sub/c.c\r\n\ntree/a.c\n  \ntree/./a.c\ntree/sub/c.h\ntree/skip/d.c\n" + top_ +
                             "/other.c\n");
  const RunResult r = run_zul(top_, {"-f", "db", "-L", "list.txt", "-x", "skip", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Of the list's eight lines two remain, sub/c.c and a.c. The first ends in CR LF, so the
  // carriage return must not become part of the name. b.c is in the tree but not in the list, so
  // it is not counted.
  EXPECT_TRUE(contains(r.err, "flags guessed for 2 units")) << r.err;
  const std::string t = top_ + "/tree/";
  // c.h is here because c.c includes it; its own line in the list was passed over.
  EXPECT_EQ(kevo({"-F"}).out, t + "a.c\n" + t + "sub/c.c\n" + t + "sub/c.h\n");

  // From standard input, beside a compile database that lacks one of them.
  dir_.write("tree/compile_commands.json", "[{\"directory\": \"" + t + "\", \"arguments\": [\"cc\", \"-DB=1\", "
                                           "\"-c\", \"b.c\"], \"file\": \"b.c\"}]\n");
  // The shell supplies the pipe, and top_ as the working folder makes the piped names resolve as
  // those in list.txt did. The database is the one the first run wrote.
  const RunResult piped = run_program("/bin/sh", top_, {"-c", "printf 'tree/a.c\\ntree/b.c\\n' | " +
                                                                  std::string(ZUL_BINARY) + " -f db -L - tree"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  // b.c is the database's one unit and a.c the listed one it lacks. Neither has a -std, hence the
  // 2.
  EXPECT_TRUE(contains(piped.err, "zul: compile database " + t + "compile_commands.json: 1 units, flags guessed for "
                                  "1 listed units it lacks; without -std: 2 compiled as gnu17 (the default of cc)\n"))
      << piped.err;
  // sub/c.c and its header were indexed by the first run and are gone now: a new list replaces the
  // earlier choice instead of adding to it.
  EXPECT_EQ(kevo({"-F"}).out, t + "a.c\n" + t + "b.c\n");

  // A list that cannot be read is a failure of the run, with a status of its own, and not an empty
  // list.
  const RunResult missing = run_zul(top_, {"-f", "db", "-L", "no-such-list", "tree"});
  EXPECT_EQ(missing.status, ZUL_FAILED);
  EXPECT_TRUE(contains(missing.err, "cannot read the list of sources 'no-such-list'")) << missing.err;
}

// The guessed jobs of a tree with links: a linked source is compiled once,
// under the name of the file it leads to, and not at all when that lies
// outside ROOT; a linked folder is not entered; a linked header serves its
// own folder; a link that leads nowhere keeps its name.
TEST_F(ChoosingTest, GuessedJobsFollowLinkedSourcesButNoLinkedFolder) {
  dir_.write("tree/src/a.c", "#include \"h.h\"\nint a_fn(void) { return H; }\n");
  dir_.write("tree/inc/real.h", "#define H 1\n");
  dir_.write("outside/o.c", "int outside_fn(void) { return 0; }\n");
  dir_.write("outside/lib/l.c", "int lib_fn(void) { return 0; }\n");
  fs::create_symlink(top_ + "/tree/src/a.c", top_ + "/tree/alias.c");
  fs::create_symlink("../outside/o.c", top_ + "/tree/out.c");
  fs::create_symlink(top_ + "/outside/lib", top_ + "/tree/lib");
  fs::create_directories(top_ + "/tree/links");
  fs::create_symlink("../inc/real.h", top_ + "/tree/links/h.h");
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "flags guessed for 1 units;")) << r.err;
  EXPECT_EQ(kevo({"-F"}).out, top_ + "/tree/inc/real.h\n" + top_ + "/tree/src/a.c\n");
  EXPECT_EQ(kevo({"a_fn"}).out, "a_fn: " + top_ + "/tree/src/a.c(2)\n");

  fs::create_symlink(top_ + "/tree/gone.c", top_ + "/tree/dangling.c");
  const RunResult dangling = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_TRUE(contains(dangling.err, "flags guessed for 2 units;")) << dangling.err;
  EXPECT_TRUE(contains(dangling.err, "dangling.c")) << dangling.err;
}

// The quoted includes that name sources, line by line as the preprocessor
// reads a directive; anything else is passed over.
TEST(ZulSources, QuotedIncludesOfSourcesAreFoundByTheirLines) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"#include \"a.c\"\n", {"a.c"}},
      {"  \t#  include\t\"b.cc\"", {"b.cc"}},  // blanks around '#', no last newline
      {"#\n#include\"c.cpp\"\r\n", {"c.cpp"}},
      {"#ifdef X\n#include \"d.c\"\n#else\n# include \"e.c\"\n#endif\n", {"d.c", "e.c"}},
      {"#include \"f.h\"\n#include <g.c>\n#include_next \"h.c\"\n#includes \"i.c\"\n", {}},
      {"x #include \"j.c\"\n/* #include \"k.c\" */\n##include \"l.c\"\n#  #include \"m.c\"\n", {}},
      {"#include \"n.c\n\"o.c\"\n", {}},  // the name ends on its own line or not at all
      {"int a; // #include \"p.c\"\n\t #include \"q.c\" // \"r.c\"\n#include \"", {"q.c"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_source_includes(c.text), c.names) << testing::PrintToString(c.text);
  }
}

// A gcc build's compile database: -Werror turns the warnings clang gives
// into errors and the dependency-file options write .d files beside the
// objects (or fail where their folder is missing). zul drops both; a warning
// that still counts as an error is named with its option and the advice.
TEST_F(ChoosingTest, AGccBuildsWarningsMadeErrorsAndDependencyFilesAreDropped) {
  const std::string t = top_ + "/tree/";
  // The unused variable is just a warning once -Werror and -Werror=unused-variable are dropped, so
  // this unit must compile without error.
  dir_.write("tree/mm/mempool.c", "int pool(void) { int unused; return 0; }\n");
  dir_.write("tree/mm/strict.c",
             "#pragma clang diagnostic error \"-Wunused-variable\"\nint strict(void) { int unused; return 0; }\n");
  auto command = [&](const std::string& name) {
    // Dependency files are asked for in two ways: through -Wp into mm, and through -MD -MF into
    // "nosuch", a folder that is never made. Keeping the first would leave a .d file behind,
    // keeping the second would fail the unit.
    return "{\"directory\": \"" + t + "\", \"arguments\": [\"gcc\", \"-Wp,-MMD,mm/." + name +
           ".o.d\", \"-Werror\", \"-Wall\", \"-Werror=unused-variable\", \"-MD\", \"-MF\", \"nosuch/" + name +
           ".d\", \"-c\", \"-o\", \"mm/" + name + ".o\", \"mm/" + name + ".c\"], \"file\": \"mm/" + name + ".c\"}";
  };
  dir_.write("tree/compile_commands.json", "[" + command("mempool") + ",\n" + command("strict") + "]\n");
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(r.status, ZUL_FILE_ERRORS);
  EXPECT_TRUE(contains(r.err, "zul: 1 of 2 translation units had errors; the most frequent first errors:\n"
                              "zul:   1 unit: unused variable 'unused' [-Wunused-variable] (mm/strict.c:2)\n"
                              "zul:     a warning these units' flags make an error: take -Werror, "
                              "-Werror=unused-variable or -pedantic-errors out of their compile commands, or add "
                              "-Wno-error=unused-variable"))
      << r.err;
  EXPECT_EQ(kevo({"pool"}).out, "pool: " + t + "mm/mempool.c(1)\n");
  // No dependency file anywhere: not beside the sources, not in the folder
  // zul ran in.
  for (const auto& entry : fs::recursive_directory_iterator(top_)) {
    // extension() takes the part from the last dot, so a name such as .mempool.o.d is caught too.
    EXPECT_NE(entry.path().extension(), ".d") << entry.path();
  }
}

// A compile database whose compiler is named with a prefix that names no
// target ("my-cc"): the compiler's driver then searches libclang's list of
// targets for it. Threads that each made their index at once could tie that
// list into a loop and the search never ended (about half of such runs hung
// with four threads). Each run here must end, within a minute, having
// indexed every unit.
TEST_F(ChoosingTest, ACompilerNamedWithAPrefixNoTargetHasIndexesOnEveryThread) {
  const std::string t = top_ + "/tree/";
  std::string entries;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "u" + std::to_string(i);
    dir_.write("tree/" + name + ".c", "int f" + std::to_string(i) + "(void) { return " + std::to_string(i) + "; }\n");
    entries += std::string(i == 1 ? "" : ",\n") + "{\"directory\": \"" + t + "\", \"arguments\": [\"my-cc\", \"-c\", \"" +
               name + ".c\"], \"file\": \"" + name + ".c\"}";
  }
  dir_.write("tree/compile_commands.json", "[" + entries + "]\n");
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    const RunResult r = run_program("/usr/bin/timeout", top_, {"60", ZUL_BINARY, "-r", "-j", "4", "-f", "db", "tree"});
    ASSERT_EQ(r.status, ZUL_OK) << r.err;
    EXPECT_TRUE(contains(r.err, "zul: 6 translation units, ")) << r.err;
  }
  EXPECT_EQ(kevo({"f6"}).out, "f6: " + t + "u6.c(1)\n");
}

// A tree whose units fail in three ways, and a source another one includes.
void write_failing_tree(const TempDir& dir) {
  // Three units with the same first error, which the summary has to fold into one group.
  for (const std::string name : {"one", "two", "three"}) {
    dir.write("tree/net/" + name + ".c", "#include <ssl/nosuch.h>\nint " + name + "_fn(void) { return 0; }\n");
  }
  // The error lies in the header, so v1.c and v2.c form one group that is reported at bad.h.
  dir.write("tree/vendor/bad.h", "struct broken { undeclared_t x; };\n");
  dir.write("tree/vendor/v1.c", "#include \"bad.h\"\nint v1(void) { return 1; }\n");
  dir.write("tree/vendor/v2.c", "#include \"bad.h\"\nint v2(void) { return 2; }\n");
  dir.write("tree/gen/uses_config.c", "#include \"config.h\"\nint cfg(void) { return CONFIG; }\n");
  // The template beside the missing config.h is what turns the advice from "install a package"
  // into "run the configure step".
  dir.write("tree/gen/config.h.in", "#define CONFIG @CONFIG@\n");
  dir.write("tree/ok.c", "int ok(void) { return 0; }\n");
  // ev.c includes ev_poll.c, which does not compile alone.
  dir.write("tree/ev/ev.h", "typedef struct loop loop;\n");
  dir.write("tree/ev/ev.c", "#include \"ev.h\"\nstruct loop { int fd; };\n#include \"ev_poll.c\"\n");
  // `loop` is unknown here unless ev.c has included ev.h first, and l->fd needs the struct that
  // ev.c defines before its include.
  dir.write("tree/ev/ev_poll.c", "static int poll_fd(loop *l) { return l->fd; }\n");
}

// Nine sources are tried. The three in net, two in vendor and one in gen make the 6 with errors;
// ok.c and ev.c compile, and ev_poll.c is reported apart because ev.c covers it.
TEST_F(ChoosingTest, ErrorsEndInAGroupedSummaryWithRemedies) {
  write_failing_tree(dir_);
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(r.status, ZUL_FILE_ERRORS);
  // Groups stand in falling order of size: 3, 2, 1. The advice can name a whole folder for -x
  // because no unit in net, vendor or gen compiles.
  const std::string expected =
      "zul: no compile database: flags guessed for 9 units; without -std: 9 compiled as gnu17 (the default of cc)\n"
      "zul: 1 source that another source includes did not compile alone and is indexed only within it: "
      "ev/ev_poll.c (in ev/ev.c)\n"
      "zul: 6 of 9 translation units had errors; the most frequent first errors:\n"
      "zul:   3 units: 'ssl/nosuch.h' file not found (first net/one.c:1)\n"
      "zul:     neither the tree nor the system holds it: install the development package that provides it (or "
      "build once, if the build makes it), or give the build's own flags with -p (a folder with "
      "compile_commands.json, as 'bear -- make' writes), or leave the units out with -x 'net'; the next run "
      "parses these units again once it can be found\n"
      "zul:   2 units: in vendor/bad.h:1: unknown type name 'undeclared_t' (first vendor/v1.c)\n"
      "zul:     a header of the tree these units cannot compile with: leave them out with -x 'vendor', or give "
      "the build's own flags with -p (a folder with compile_commands.json, as 'bear -- make' writes)\n"
      "zul:   1 unit: 'config.h' file not found (gen/uses_config.c:1)\n"
      "zul:     the build makes it from gen/config.h.in: run its configure step first, or leave the units out "
      "with -x 'gen'\n"
      "zul: -v lists every unit with its first error\n";
  // The closing line with the totals is cut off, so that the text before it can be compared
  // exactly.
  EXPECT_EQ(r.err.substr(0, r.err.rfind("zul: 9 translation units")), expected);
  // The source left to its includer is indexed once, through it.
  EXPECT_EQ(kevo({"poll_fd"}).out, "poll_fd: " + top_ + "/tree/ev/ev_poll.c(1)\n");

  // Nothing in the tree has changed since the first run, and the errors must be shown again all
  // the same.
  const RunResult verbose = run_zul(top_, {"-f", "db", "-v", "tree"});
  EXPECT_EQ(verbose.status, ZUL_FILE_ERRORS);
  const std::string t = top_ + "/tree/";
  // two.c and v2.c are not the first of their groups, so the plain summary does not name them.
  // Column 10 is where <ssl/nosuch.h> begins, after the nine characters of "#include ".
  EXPECT_TRUE(contains(verbose.err, "zul: " + t + "net/two.c:1:10: error: 'ssl/nosuch.h' file not found\n"))
      << verbose.err;
  EXPECT_TRUE(contains(verbose.err, "zul: " + t + "vendor/v2.c: " + t +
                                        "vendor/bad.h:1:17: error: unknown type name 'undeclared_t'\n"))
      << verbose.err;
  // The hint to use -v has no place in a run that already has it.
  EXPECT_FALSE(contains(verbose.err, "-v lists")) << verbose.err;
}

TEST_F(ChoosingTest, AHeaderTheTreeHoldsOutOfTheUnitsReachIsNamedWithItsFolder) {
  // The build generates asm/barrier.h under arch/gen/ and passes that
  // folder with -I; a compile command without it misses the header.
  dir_.write("tree/arch/gen/asm/barrier.h", "#define BARRIER 1\n");
  dir_.write("tree/mm/slab.c", "#include <asm/barrier.h>\nint slab(void) { return BARRIER; }\n");
  dir_.write("tree/compile_commands.json", "[{\"directory\": \"" + top_ + "/tree\", \"file\": \"mm/slab.c\", "
             "\"arguments\": [\"cc\", \"-c\", \"mm/slab.c\"]}]\n");
  const RunResult r = run_zul(top_, {"-f", "db", "tree"});
  EXPECT_EQ(r.status, ZUL_FILE_ERRORS);
  EXPECT_TRUE(contains(r.err, "zul:     the tree holds it as arch/gen/asm/barrier.h, in a folder these units' "
                              "include paths do not reach: add -I" + top_ + "/tree/arch/gen to their compile "
                              "commands, or leave the units out with -x 'mm'; the next run parses these "
                              "units again once it can be found\n"))
      << r.err;
}

TEST(ZulSummary, ShowsTheMostFrequentGroupsAndCountsTheRest) {
  IndexReport report;
  report.units = 20;
  std::vector<CompileJob> jobs;
  for (int i = 0; i < 8; ++i) {
    UnitError error;
    error.unit = "/r/src/u" + std::to_string(i) + ".c";
    // The error is in the unit itself, so the summary line names no header.
    error.file = error.unit;
    error.line = 3;
    // Units 0 to 2 share one message and 3 to 7 have one each, which makes six groups out of eight
    // errors.
    error.text = i < 3 ? "expected ';'" : "message " + std::to_string(i);
    report.errors.push_back(error);
  }
  // Units 8 to 19 have jobs but no errors; they are why src cannot be left out as a whole.
  for (int i = 0; i < 20; ++i) jobs.push_back(CompileJob{"/r/src/u" + std::to_string(i) + ".c", {}, Language::C, "", false});
  // The final 2 limits how many groups are shown. Seven lines follow: the heading, two groups with
  // a line of advice each, the count of the rest and the closing note.
  const std::vector<std::string> lines = summarise_errors(report, jobs, TreeFilter("/r", {}), true, 2);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "8 of 20 translation units had errors; the most frequent first errors:");
  EXPECT_EQ(lines[1], "  3 units: expected ';' (first src/u0.c:3)");
  // src holds units that compile: no -x for all of it, each unit named.
  EXPECT_EQ(lines[2], "    check these units' compile commands, or leave the units out with -x 'src/u0.c' -x "
                      "'src/u1.c' -x 'src/u2.c'");
  EXPECT_EQ(lines[3], "  1 unit: message 3 (src/u3.c:3)");
  // Six groups less the two shown leave four, each of one unit.
  EXPECT_EQ(lines[5], "  4 units with 4 other first errors");
  // Errors no header explains may come from outside the tree, which no update looks at.
  EXPECT_EQ(lines[6], "a change outside the tree (an installed or upgraded package) is not looked for: after one, "
                      "zul -r parses every unit again");
  // A report without errors gives no lines at all, not even the heading.
  EXPECT_TRUE(summarise_errors(IndexReport{}, jobs, TreeFilter("/r", {}), false).empty());
}

}  // namespace
}  // namespace kevo::zul::test
