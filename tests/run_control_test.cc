// Run control through the real program: the usage text, the option loop and
// its quirks, the output file, the database base name and the statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/memory.h"
#include "test_util.h"

namespace kevo::test {
namespace {

namespace fs = std::filesystem;

const char* const USAGE_LINES =
    "Syntax: KEVO [options] pattern\n"
    "-Eedit    editor invocation command 'edit'\n"
    "-F        display all source filenames\n"
    "-a        print all data types\n"
    "-B        print all data types and their record #\n"
    "-b[form]  batch mode, display location: 'file line' (or user defined 'form')\n"
    "-e        start editor and go to item (if found)\n"
    "-fname    assume database 'name'\n"
    "-r#       print location for record # (-r# pattern)\n"
    "-Ritem    print cross reference list (file line) for 'item'\n"
    "-Dfile    print contents list for 'file'\n"
    "-o[name]  print output to file 'name' (default: KEVO.OUT)\n"
    "pattern   search item, *pattern = substring, pattern* = startstring,\n"
    "          if pattern contains spaces, it must be 'quoted' like \"x y\"\n";

// The usage text: a blank line, a banner naming KEVO, a blank line, the
// fixed lines and a closing line naming the suite ZUL.
void expect_usage(const std::string& text) {
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text[0], '\n');
  const std::size_t banner_end = text.find("\n\n", 1);
  ASSERT_NE(banner_end, std::string::npos) << text;
  const std::string banner = text.substr(1, banner_end - 1);
  EXPECT_NE(banner.find("KEVO"), std::string::npos) << banner;
  EXPECT_EQ(banner.find('\n'), std::string::npos) << banner;
  const std::string rest = text.substr(banner_end + 2);
  ASSERT_EQ(rest.compare(0, std::strlen(USAGE_LINES), USAGE_LINES), 0) << rest;
  const std::string closing = rest.substr(std::strlen(USAGE_LINES));
  ASSERT_FALSE(closing.empty());
  EXPECT_EQ(closing.back(), '\n');
  EXPECT_EQ(closing.find('\n'), closing.size() - 1) << closing;
  EXPECT_NE(closing.find("ZUL"), std::string::npos) << closing;
}

TEST(Usage, ShownWithStatusZero) {
  TempDir dir;
  const std::vector<std::vector<std::string>> runs = {
      {}, {"-h"}, {"-?"}, {"-a", "-bform", "-h"}, {"-F", "-?", "Sym"}, {"-hxyz"},
  };
  for (const auto& args : runs) {
    const RunResult r = run_kevo_binary(dir.path(), args);
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(r.status, 0);
    expect_usage(r.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Usage, GoesToAnOutputFileOpenedBefore) {
  TempDir dir;
  const RunResult r = run_kevo_binary(dir.path(), {"-o", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  expect_usage(read_text(dir.file("KEVO.OUT")));
}

TEST(NoPattern, FlagsAloneEndWithStatusZero) {
  TempDir dir;
  const std::vector<std::vector<std::string>> runs = {
      {"-a"}, {"-e"}, {"-a", "-B", "-e", "-b", "-r5", "-Evi"}, {"-"}, {"-x", "-Z"}, {""}, {"-f/nowhere/db"},
  };
  for (const auto& args : runs) {
    const RunResult r = run_kevo_binary(dir.path(), args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "no search pattern specified\n") << args[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST(NoPattern, ListModesReachTheDatabase) {
  TempDir dir;  // no database here
  for (const char* mode : {"-D", "-R", "-F", "-Fxyz"}) {
    const RunResult r = run_kevo_binary(dir.path(), {mode});
    EXPECT_EQ(r.status, 100) << mode;
    EXPECT_EQ(r.out, "error: cannot open database file ZULCS.DBF\nerror opening database\n") << mode;
    EXPECT_EQ(r.err, "");
  }
}

// A small database in `dir`/src-less form: one file, two definitions, two
// data types and one reference to each.
//   Sym   definition 1, line 10, referred to at line 30
//   Other definition 2, line 20, referred to at line 40
void write_small_database(const std::string& dir, const std::string& base = "ZUL") {
  DatabaseSpec fixture;
  fixture.cf = {file_record("main.c", "/src/")};
  fixture.cd = {definition(1, 10), definition(1, 20)};
  fixture.cs = {symbol("Sym", 1, 1, 10, 2), symbol("Other", 2, 1, 20, 2)};
  fixture.ce = {reference("E", 1, 1, 30), reference("E", 2, 2, 40)};
  write_database(dir, fixture, base);
}

class RunOptions : public ::testing::Test {
 protected:
  void SetUp() override { write_small_database(dir_.path()); }
  RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    RunResult r = run_kevo_binary(dir_.path(), args, env);
    EXPECT_EQ(r.err, "");
    return r;
  }
  TempDir dir_;
};

TEST_F(RunOptions, ModeAndTextRows) {
  const struct {
    std::vector<std::string> args;
    const char* out;
    int status;
  } cases[] = {
      {{"Sym"}, "Sym: /src/main.c(10)\n", 101},
      {{"Sym", "-h"}, "Sym: /src/main.c(10)\n", 101},  // after the pattern everything is ignored
      {{"Sym", "-F"}, "Sym: /src/main.c(10)\n", 101},
      {{"-F", "Sym"}, "/src/main.c\n", 101},
      {{"-Fxyz"}, "/src/main.c\n", 101},
      {{"-", "-x", "", "-Q", "Sym"}, "Sym: /src/main.c(10)\n", 101},
      {{"-RSym"}, "/src/main.c\t30\n", 101},
      {{"-R\"Sym\""}, "/src/main.c\t30\n", 101},   // quotes around the text go
      {{"-RSym\""}, "/src/main.c\t30\n", 101},     // a closing quote alone goes
      {{"-R\"Sym"}, "/src/main.c\t30\n", 101},     // an opening quote alone goes
      {{"-D\"/src/main.c\""}, "", 100},            // -D has no quote rule
      {{"-D/src/main.c"}, "Sym\t10\nOther\t20\n", 101},
      {{"-ROther", "-D/src/main.c"}, "", 100},      // -R runs, for the text of -D
      {{"-D/src/main.c", "-ROther"}, "/src/main.c\t40\n", 101},
      {{"-RSym", "-R"}, "/src/main.c\t30\n", 101},  // -R alone keeps the text
      {{"-F", "-RSym", "-D/src/main.c"}, "/src/main.c\n", 101},
      {{"-b", "*"}, "/src/main.c 10\n/src/main.c 20\n", 101},
      {{"-b", "-r2", "*"}, "/src/main.c 20\n", 101},
      {{"-b", "-r 2x", "*"}, "/src/main.c 20\n", 101},  // read as atoi reads it
      {{"-b", "-rabc", "*"}, "/src/main.c 10\n/src/main.c 20\n", 101},  // record 0: no filter
      {{"-b", "-r2", "-r", "*"}, "/src/main.c 20\n", 101},  // -r alone changes nothing
      {{"-b", "-r1", "-r2", "*"}, "/src/main.c 20\n", 101},  // the last -r with a text wins
      {{"-b%d:%s", "-b", "Sym"}, "10:/src/main.c\n", 101},
      {{"-a", "*"}, "Sym\nOther\n", 101},
      {{"Nope"}, "'Nope' not found\n", 100},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Paths are displayed, and compared by -D, with this system's separator.
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg.starts_with("-D/")) arg = "-D" + native(arg.substr(2));
    }
    for (const std::string& arg : args) shown += "[" + arg + "]";
    const RunResult r = run(args);
    EXPECT_EQ(r.out, native(c.out)) << shown;
    EXPECT_EQ(r.status, c.status) << shown;
  }
}

TEST_F(RunOptions, OutputFile) {
  // Without a name: KEVO.OUT in the current directory.
  RunResult r = run({"-o", "Sym"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(read_text(dir_.file("KEVO.OUT")), native("Sym: /src/main.c(10)\n"));

  // Two: the first that opens receives everything, the second is not made.
  r = run({"-ofirst.txt", "-osecond.txt", "Sym"});
  EXPECT_EQ(read_text(dir_.file("first.txt")), native("Sym: /src/main.c(10)\n"));
  EXPECT_FALSE(fs::exists(dir_.file("second.txt")));

  // One that fails: the message on standard output, the run goes on there,
  // and a later -o is tried.
  const std::string bad = dir_.file("no/such/dir/out.txt");
  r = run({"-o" + bad, "Sym"});
  EXPECT_EQ(r.out, "error - cannot open file '" + bad + "'\n" + native("Sym: /src/main.c(10)\n"));
  EXPECT_EQ(r.status, 101);
  r = run({"-o" + bad, "-olater.txt", "Nope"});
  EXPECT_EQ(r.out, "error - cannot open file '" + bad + "'\n");
  EXPECT_EQ(read_text(dir_.file("later.txt")), "'Nope' not found\n");
  EXPECT_EQ(r.status, 100);

  // Database messages land in the output file too.
  fs::remove(dir_.file("ZULCS.DBF"));
  r = run({"-odb.txt", "Sym"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(dir_.file("db.txt")), "error: cannot open database file ZULCS.DBF\nerror opening database\n");
  EXPECT_EQ(r.status, 100);
}

TEST(BaseName, KevobaseAndDashF) {
  TempDir dir;
  const std::string db = dir.path() + "/db";
  fs::create_directories(db);
  write_small_database(db, "projec");  // db/projecCS.DBF ...
  fs::create_directories(dir.path() + "/other");
  write_small_database(dir.path() + "/other");  // other/ZULCS.DBF ...
  const std::string found = native("Sym: /src/main.c(10)\n");
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
  } cases[] = {
      {{"Sym"}, {{"KEVOBASE", db + "/projec"}}, found},
      {{"-f" + db + "/projec", "Sym"}, {}, found},
      {{"-f" + db + "/project.dat", "Sym"}, {}, found},  // six characters count, no extension
      {{"-f" + db + "/projecting", "Sym"}, {{"KEVOBASE", "/nowhere/x"}}, found},  // -f wins
      {{"-f", "Sym"}, {{"KEVOBASE", db + "/projec"}}, found},                 // -f alone changes nothing
      {{"-f" + dir.path() + "/other/", "Sym"}, {}, found},                 // ZUL appended
      {{"Sym"}, {{"KEVOBASE", dir.path() + "/other/"}}, found},
      {{"Sym"}, {{"KEVOBASE", ""}}, "error: cannot open database file ZULCS.DBF\nerror opening database\n"},
      {{"-f/nowhere/x", "Sym"}, {}, "error: cannot open database file /nowhere/xCS.DBF\nerror opening database\n"},
      {{"-f/nowhere/", "Sym"}, {}, "error: cannot open database file /nowhere/ZULCS.DBF\nerror opening database\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_kevo_binary(dir.path(), c.args, c.env);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.status, c.out == found ? 101 : 100) << c.args[0];
  }
}

TEST(RunDatabase, MissingDatabaseEndsWith100) {
  TempDir dir;
  const RunResult r = run_kevo_binary(dir.path(), {"Sym"});
  EXPECT_EQ(r.out, "error: cannot open database file ZULCS.DBF\nerror opening database\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 100);
}

TEST(Allocation, ZeroBytesAndTheEmptyTextSucceed) {
  void* zero_c = xcalloc(0);
  void* zero_m = xmalloc(0);
  char* empty = xstrdup("");
  EXPECT_NE(zero_c, nullptr);
  EXPECT_NE(zero_m, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  char* copy = xstrdup("text");
  EXPECT_STREQ(copy, "text");
  for (void* block : {zero_c, zero_m, static_cast<void*>(empty), static_cast<void*>(copy)}) free_block(block);
}

}  // namespace
}  // namespace kevo::test
