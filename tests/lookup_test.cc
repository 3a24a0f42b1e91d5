// The symbol lookup end to end: the real kevo binary on fixture databases,
// checking standard output, the -o file and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "run_cases.h"
#include "test_util.h"

namespace kevo::test {
namespace {

TEST(LookupTest, ExactPatternReportsOnlyTheFirstRecordExceptInTypeLists) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "\\src\\")};
  fixture.cd = {definition(1, 10), definition(1, 20)};
  fixture.cs = {symbol("Vector", 1, 1, 10, 2), symbol("VectorX", 1, 1, 10, 2), symbol("Vector", 2, 1, 20, 4)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {
                               {{"Vector"}, "Vector: /src/v.h(10)\n", 101},
                               {{"-b", "Vector"}, "/src/v.h 10\n", 101},
                               {{"-a", "Vector"}, "Vector\nVector\n", 101},
                               {{"-B", "Vector"}, "Vector\t1\nVector\t2\n", 101},
                           });
}

TEST(LookupTest, PrefixAndSubstringReportEveryMatchInTableOrder) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 1)};
  fixture.cs = {symbol("Vecz", 1, 1, 1), symbol("Matrix", 1, 1, 2), symbol("Veca", 1, 1, 3),
             symbol("Iterator", 1, 1, 4), symbol("Vector", 1, 1, 5)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {
                               {{"Vec*"}, "Vecz: /src/v.h(1)\nVeca: /src/v.h(3)\nVector: /src/v.h(5)\n", 101},
                               {{"*tor"}, "Iterator: /src/v.h(4)\nVector: /src/v.h(5)\n", 101},
                               {{"-b", "*at"}, "/src/v.h 2\n/src/v.h 4\n", 101},
                           });
}

TEST(LookupTest, NoMatchNamesThePreparedKeyExceptInBatchMode) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 1)};
  fixture.cs = {symbol("Vector", 1, 1, 1)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {
                               {{"*abc"}, "'abc' not found\n", 100},
                               {{"abc*"}, "'abc' not found\n", 100},
                               {{"  get \t Value "}, "'get Value' not found\n", 100},
                               {{"get *"}, "'get' not found\n", 100},  // the search drops the key's trailing blank
                               {{"vector"}, "'vector' not found\n", 100},
                               {{"-b", "*abc"}, "", 100},
                           });
}

TEST(LookupTest, RecordNumberSelectsOnlyInBatchMode) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 1), definition(1, 2), definition(1, 3)};
  fixture.cs = {symbol("Vec1", 1, 1, 1), symbol("Vec2", 2, 1, 2), symbol("Vec3", 3, 1, 3)};
  write_database(dir.path(), fixture);
  const std::string all = "Vec1: /src/v.h(1)\nVec2: /src/v.h(2)\nVec3: /src/v.h(3)\n";
  expect_cases(dir.path(), {
                               {{"-r2", "Vec*"}, all, 101},
                               {{"-b", "-r2", "Vec*"}, "/src/v.h 2\n", 101},
                               {{"-r2", "-b", "Vec3"}, "", 101},
                               {{"-b", "-r9", "Vec*"}, "", 101},
                               {{"-b", "-r0", "Vec*"}, "/src/v.h 1\n/src/v.h 2\n/src/v.h 3\n", 101},
                           });
}

TEST(LookupTest, TypeListsTestStatusBitsAndResolveNoLocation) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 1)};
  // Definition numbers that resolve to nothing: the lists never look them up.
  fixture.cs = {symbol("bit0", 1, 1, 1, 0x01),  symbol("bit1", 0, 1, 1, 0x02),
             symbol("bit5", 99, 1, 1, 0x20), symbol("bit6", 1, 1, 1, 0x40),
             symbol("<possible error?>", 1, 1, 1, 0x02),
             symbol("many", 1, 1, 1, 0x7F), symbol("none", 1, 1, 1, 0)};
  write_database(dir.path(), fixture);
  const std::string names = "bit1\nbit5\nmany\n";
  const std::string numbered = "bit1\t0\nbit5\t99\nmany\t1\n";
  expect_cases(dir.path(), {
                               {{"-a", "*"}, names, 101},
                               {{"-B", "*"}, numbered, 101},
                               {{"-B", "-a", "*"}, names, 101},
                               {{"-a", "-b", "-r5", "*"}, names, 101},
                               {{"-B", "-e", "*"}, numbered, 101},
                               {{"-a", "-B", "-b", "-e", "*"}, names, 101},
                               {{"-a", "bit1"}, "bit1\n", 101},
                               {{"-a", "none"}, "", 101},
                           });
}

TEST(LookupTest, PlaceholderIsNeverReportedYetCountsAsFound) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 7)};
  fixture.cs = {symbol("<possible error?>", 1, 1, 7, 2), symbol("<tag>", 1, 1, 7, 2),
             symbol("<possible error?>", 1, 1, 7, 2)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {
                               {{"<possible error?>"}, "", 101},
                               {{"-b", "<possible error?>"}, "", 101},
                               {{"-a", "*error?>"}, "", 101},
                               {{"<*"}, "<tag>: /src/v.h(7)\n", 101},
                           });
}

TEST(LookupTest, UnreadableDefinitionOrFileRecordEndsTheQuery) {
  // Between two good symbols stands one whose definition or file cannot be
  // read: the query stops there without a message, having found something.
  struct Broken {
    const char* what;
    std::vector<std::string> record;
  };
  const std::vector<Broken> broken = {
      {"definition number 0", symbol("Vec2", 0, 1, 2)},
      {"definition beyond the table", symbol("Vec2", 9, 1, 2)},
      {"definition's file number 0", symbol("Vec2", 2, 1, 2)},
      {"own file beyond the table", symbol("Vec2", 1, 5, 2)},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.what);
    TempDir dir;
    DatabaseSpec fixture;
    fixture.cf = {file_record("v.h", "/src/")};
    fixture.cd = {definition(1, 1), definition(0, 2)};
    fixture.cs = {symbol("Vec1", 1, 1, 1), b.record, symbol("Vec3", 1, 1, 1)};
    write_database(dir.path(), fixture);
    expect_cases(dir.path(), {
                                 {{"Vec*"}, "Vec1: /src/v.h(1)\n", 101},
                                 {{"-b", "Vec*"}, "/src/v.h 1\n", 101},
                                 {{"Vec2"}, "", 101},
                             });
  }
  // A record the filter passes over is never resolved, so it ends nothing.
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 1), definition(1, 3)};
  fixture.cs = {symbol("Vec1", 0, 1, 1), symbol("Vec2", 2, 1, 3)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {{{"-b", "-r2", "Vec*"}, "/src/v.h 3\n", 101}});
}

TEST(LookupTest, EmptyFileNamePassesTheMatchOver) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("", "/src/"), file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 5), definition(2, 10)};
  // The third symbol's own file record has no name: only the definition's
  // file name is tested, so it is reported with the bare directory.
  fixture.cs = {symbol("Vector", 1, 2, 5), symbol("Vector", 2, 2, 10), symbol("Vecown", 2, 1, 3)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {
                               {{"Vector"}, "Vector: /src/v.h(10)\n", 101},
                               {{"-b", "Vector"}, "/src/v.h 10\n", 101},
                               {{"Vec*"}, "Vector: /src/v.h(10)\nVecown: /src/(3)\n", 101},
                           });
}

TEST(LookupTest, ReportsTheSymbolsOwnFileAndLine) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("a.h", "/src/"), file_record("b.h", "/src/", "D"), file_record("c.h", "user defined name")};
  fixture.cd = {definition(1, 10)};
  fixture.cs = {symbol("Same", 1, 1, 10), symbol("OtherLine", 1, 1, 12), symbol("OtherFile", 1, 2, 10),
             symbol("Marker", 1, 3, 4)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {
                               {{"Same"}, "Same: /src/a.h(10)\n", 101},
                               {{"OtherLine"}, "OtherLine: /src/a.h(12)\n", 101},
                               {{"OtherFile"}, "OtherFile: D:/src/b.h(10)\n", 101},
                               // The marker is not set apart: it starts the path.
                               {{"Marker"}, "Marker: user defined namec.h(4)\n", 101},
                           });
}

TEST(LookupTest, BatchFreshnessUsesTheDefinitionsFileRecordOnlyWhenBothPlacesAgree) {
  TempDir dir;
  const Source src = make_source(dir, "a.c", "int a;\n");
  // Records 1 and 2 both name a.c; record 3 names it with a doubled
  // separator, which only normalisation makes equal.
  const std::vector<std::vector<std::string>> files = {
      record_of(src, src.fresh), record_of(src, src.stale), record_of(src, src.stale, src.path + "/")};
  struct Variant {
    const char* what;
    int definition_file;
    int own_file;
    int own_line;
    int status;
  };
  const std::vector<Variant> variants = {
      {"lines differ, own record stale", 1, 2, 12, 102},
      {"lines differ, own record fresh", 2, 1, 12, 101},
      {"both agree, definition's record fresh", 1, 2, 10, 101},
      {"both agree, definition's record stale", 2, 1, 10, 102},
      {"paths equal only after normalisation, own record stale", 1, 3, 10, 102},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    DatabaseSpec fixture;
    fixture.cf = files;
    fixture.cd = {definition(v.definition_file, 10)};
    fixture.cs = {symbol("a", 1, v.own_file, v.own_line)};
    write_database(dir.path(), fixture);
    const RunResult r = run_kevo_binary(dir.path(), {"-b", "a"});
    EXPECT_EQ(r.out, native(src.path + "a.c " + std::to_string(v.own_line) + "\n"));
    EXPECT_EQ(r.status, v.status);
  }
}

TEST(LookupTest, BatchModeReportsAChangedFileThroughTheExitStatus) {
  TempDir dir;
  const Source a = make_source(dir, "a.c", "int a;\n");
  const Source b = make_source(dir, "b.c", "int bb;\n");
  const Source c = make_source(dir, "c.c", "int ccc;\n");
  FileStamp a_retimed = a.fresh;
  a_retimed.ftime += 100;
  struct Variant {
    const char* what;
    FileStamp first;
    int status;
  };
  const std::vector<Variant> variants = {
      {"all unchanged", a.fresh, 101},
      {"first has another size, the rest unchanged", a.stale, 102},
      {"first has another time, the rest unchanged", a_retimed, 102},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    DatabaseSpec fixture;
    fixture.cf = {record_of(a, v.first), record_of(b, b.fresh), record_of(c, c.fresh)};
    fixture.cd = {definition(1, 1), definition(2, 2), definition(3, 3)};
    fixture.cs = {symbol("fa", 1, 1, 1), symbol("fb", 2, 2, 2), symbol("fc", 3, 3, 3)};
    write_database(dir.path(), fixture);
    const RunResult r = run_kevo_binary(dir.path(), {"-b", "f*"});
    EXPECT_EQ(r.out, native(a.path + "a.c 1\n" + a.path + "b.c 2\n" + a.path + "c.c 3\n"));
    EXPECT_EQ(r.status, v.status);
  }
  // A file that is gone cannot have changed.
  DatabaseSpec fixture;
  fixture.cf = {file_record("gone.c", a.path, "", 1, 123)};
  fixture.cd = {definition(1, 4)};
  fixture.cs = {symbol("gone", 1, 1, 4)};
  write_database(dir.path(), fixture);
  const RunResult r = run_kevo_binary(dir.path(), {"-b", "gone"});
  EXPECT_EQ(r.out, native(a.path + "gone.c 4\n"));
  EXPECT_EQ(r.status, 101);
}

TEST(LookupTest, BatchFormAndBatchBeforeEditorMode) {
  TempDir dir;
  const std::string log = dir.file("editor.log");
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "\\src\\"), file_record("w.h", "/src/")};
  fixture.cd = {definition(1, 10), definition(2, 20)};
  fixture.cs = {symbol("Vector", 1, 1, 10), symbol("Vecw", 2, 2, 20)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {
                               {{"-b%s:%d:", "Vec*"}, "/src/v.h:10:\n/src/w.h:20:\n", 101},
                               {{"-b%d %s", "Vector"}, "10 /src/v.h\n", 101},
                               {{"-b", "-bfile %s", "Vector"}, "file /src/v.h\n", 101},
                           });
  // -b with -e: batch lines, no prompt, no editor.
  const RunResult r = run_kevo_binary(dir.path(), {"-e", "-b", "Vec*"}, {{"KEVOEDIT", "touch " + log + " %s"}});
  EXPECT_EQ(r.out, native("/src/v.h 10\n/src/w.h 20\n"));
  EXPECT_EQ(r.status, 101);
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(LookupTest, EditorModeWithoutATerminalQuitsAtTheFirstPrompt) {
  TempDir dir;
  const std::string log = dir.file("editor.log");
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 10)};
  fixture.cs = {symbol("Vec1", 1, 1, 10), symbol("Vec2", 1, 1, 10)};
  write_database(dir.path(), fixture);
  const std::map<std::string, std::string> env = {{"KEVOEDIT", "touch " + log + " %s"}};
  const std::string prompt = "'Vec1' found - edit? (Y[es] N[o] Q[uit]) Q\n";

  RunResult r = run_kevo_binary(dir.path(), {"-e", "Vec*"}, env);
  EXPECT_EQ(r.out, prompt);
  EXPECT_EQ(r.status, 101);

  // With -o the prompt and its answer go to the file.
  r = run_kevo_binary(dir.path(), {"-oanswers.txt", "-e", "Vec*"}, env);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(dir.file("answers.txt")), prompt);
  EXPECT_EQ(r.status, 101);
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(LookupTest, OutputFileReceivesTheReport) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 10)};
  fixture.cs = {symbol("Vector", 1, 1, 10)};
  write_database(dir.path(), fixture);
  RunResult r = run_kevo_binary(dir.path(), {"-o", "Vector"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(dir.file("KEVO.OUT")), native("Vector: /src/v.h(10)\n"));
  EXPECT_EQ(r.status, 101);
  r = run_kevo_binary(dir.path(), {"-oout.txt", "Matrix"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(dir.file("out.txt")), "'Matrix' not found\n");
  EXPECT_EQ(r.status, 100);
}

}  // namespace
}  // namespace kevo::test
