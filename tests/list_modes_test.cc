// The three list modes end to end: source files (-F), the contents of one
// file (-D), cross-references (-R), and which mode runs when several are
// asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "query/queries.h"
#include "run_cases.h"
#include "test_util.h"

namespace kevo::test {
namespace {

// Sets the deletion flag of record `recno` (1-based) in a table file.
void mark_deleted(const std::string& table, std::uint32_t recno) {
  std::string bytes = read_file(table);
  ASSERT_GT(bytes.size(), 12u);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const std::uint32_t header_length = byte(8) | byte(9) << 8;
  const std::uint32_t record_length = byte(10) | byte(11) << 8;
  const std::size_t at = header_length + (recno - 1) * record_length;
  ASSERT_LT(at, bytes.size());
  ASSERT_EQ(bytes[at], ' ');  // the flag of a live record
  bytes[at] = '*';
  std::ofstream(table, std::ios::binary | std::ios::trunc) << bytes;
}

// The folder that holds every file of the tree, as kevo --root gives it when
// no record of a run stands beside the tables: library headers (FLAG bit 4)
// and the marker have no say, folders are cut at a separator.
TEST(TreeFolderTest, HoldsEveryFileOfTheTreeAndNoLibraryHeader) {
  const auto file = [](const std::string& path, std::uint32_t flag = 0) {
    CfRow row;
    row.fname = "f.c";
    row.path = path;
    row.flag = flag;
    return row;
  };
  CfRow marker;
  marker.path = USER_DEFINED_PATH;
  const CfRow header = file("/usr/include/", FLAG_OUTSIDE);
  struct Case {
    std::vector<CfRow> files;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {{file("/src/proj/lib/"), file("/src/proj/main/", 1), header, marker}, "/src/proj"},
      {{file("/src/proj/"), file("/src/proj/sub/"), header}, "/src/proj"},
      {{file("/src/pro/"), file("/src/proj/")}, "/src"},  // no folder "/src/pro" holds both
      {{file("/a/"), file("/b/")}, "/"},
      {{header, marker}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    TreeFolder tree;
    for (const CfRow& row : c.files) tree.add(row);
    EXPECT_EQ(tree.folder(), c.folder) << c.folder;
  }
}

TEST(SourceFileListTest, ListsEveryFileInRecordOrderExceptMarkers) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("b.c", "\\src\\", "D"), file_record("m.c", "user defined name", "D"),
             file_record("a.c", "/lib"), file_record("d.c", "/src//sub\\\\"), file_record("e.c", ""),
             file_record("m2.c", "user defined name   "), file_record("u.c", "User defined name")};
  write_database(dir.path(), fixture);
  mark_deleted(dir.file("ZULCF.DBF"), 4);
  expect_cases(dir.path(), {{{"-F"}, "D:/src/b.c\n/liba.c\n/src/sub/d.c\ne.c\nUser defined nameu.c\n", 101}});
}

TEST(SourceFileListTest, NothingToListGivesNothingFound) {
  for (const Rows& files : {Rows{}, Rows{file_record("m.c", "user defined name"), file_record("n.c", "user defined name")}}) {
    SCOPED_TRACE(files.size());
    TempDir dir;
    DatabaseSpec fixture;
    fixture.cf = files;
    write_database(dir.path(), fixture);
    expect_cases(dir.path(), {{{"-F"}, "", 100}});
  }
}

// Two files, the second recorded twice; definitions in both, listed in CD
// order and, within one definition, in CS order.
DatabaseSpec contents_fixture() {
  DatabaseSpec fixture;
  fixture.cf = {file_record("Vector.h", "\\src\\"), file_record("m.c", "user defined name", "D"),
             file_record("Vector.h", "\\src\\"), file_record("", ""), file_record("x.h", "/src/")};
  fixture.cd = {definition(1, 10), definition(3, 20), definition(1, 30), definition(2, 40), definition(4, 50),
             definition(5, 60)};
  fixture.cs = {
      symbol("Late", 3, 1, 31, 0x02),      // third definition: listed after the first one's symbols
      symbol("Vector", 1, 1, 10, 0x04),
      symbol("Other", 2, 3, 20, 0x02),     // the second record of the same path: never reached
      symbol("Foreign", 1, 5, 11, 0x02),   // its definition lies in the file, the symbol does not
      symbol("<possible error?>", 1, 1, 12, 0x02),
      symbol("Plain", 1, 1, 13, 0x01),     // no data type
      symbol("High", 1, 1, 14, 0x40),      // no data type
      symbol("Iter", 1, 1, 15, 0x20),
      symbol("Marked", 4, 2, 41, 0x08),
      symbol("Empty", 5, 4, 51, 0x10),
      symbol("Elsewhere", 6, 5, 61, 0x02),
  };
  return fixture;
}

TEST(FileContentsListTest, FindsTheFileByItsDisplayPathIgnoringLetterCase) {
  TempDir dir;
  write_database(dir.path(), contents_fixture());
  const std::string vector_h = "Vector\t10\nIter\t15\nLate\t31\n";
  expect_cases(dir.path(), {
                               {{"-D/src/Vector.h"}, vector_h, 101},
                               {{"-D/SRC/vECTOR.H"}, vector_h, 101},
                               {{"-Duser defined namem.c"}, "Marked\t41\n", 101},
                               {{"-D"}, "Empty\t51\n", 101},
                               {{"-D/src/x.h"}, "Elsewhere\t61\n", 101},
                           });
}

TEST(FileContentsListTest, PathsThatNameNoRecordListNothing) {
  TempDir dir;
  DatabaseSpec fixture = contents_fixture();
  fixture.cf.erase(fixture.cf.begin() + 3);  // no record with an empty path
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {
                               {{"-D\\src\\Vector.h"}, "", 100},  // the stored form, not the display form
                               {{"-D/src//Vector.h"}, "", 100},
                               {{"-DVector.h"}, "", 100},
                               {{"-D/src/Vector.h "}, "", 100},
                               {{"-Duser defined name"}, "", 100},
                               {{"-D"}, "", 100},
                           });
}

TEST(FileContentsListTest, FileWithoutDataTypesGivesNothingFound) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("v.h", "/src/")};
  fixture.cd = {definition(1, 1)};
  fixture.cs = {symbol("<possible error?>", 1, 1, 1, 0x02), symbol("plain", 1, 1, 2, 0x01)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {{{"-D/src/v.h"}, "", 100}});
}

// Foo (CS 1) and Alias (CS 3) share definition 1; a second Foo (CS 2) has
// definition 2; the others have one each. References stand in definitions 1
// to 3, one in each file.
DatabaseSpec references_fixture() {
  DatabaseSpec fixture;
  fixture.cf = {file_record("a.c", "\\src\\", "D"), file_record("m.c", "user defined name"), file_record("b.c", "/src")};
  fixture.cd = {definition(1, 1), definition(2, 1), definition(3, 1),
             definition(3, 2), definition(3, 3), definition(3, 4)};
  fixture.cs = {symbol("Foo", 1, 1, 1), symbol("Foo", 2, 1, 5), symbol("Alias", 1, 1, 9), symbol(" Lead", 4, 3, 2),
             symbol("Quiet", 5, 3, 3), symbol("Stop", 6, 3, 4)};
  fixture.ce = {
      reference("E", 1, 3, 30),  // Alias: listed after Foo's references
      reference("E", 1, 1, 11),
      reference("e", 1, 1, 12),
      reference("R", 1, 1, 13),
      reference("", 1, 1, 14),
      reference("E", 2, 1, 15),  // in a file with a marker path
      reference("E", 3, 1, 16),
      reference("E", 1, 2, 17),  // the second Foo's own definition is not used
      reference("E", 3, 4, 40),
      reference("D", 1, 5, 50),
      reference("E", 1, 6, 60),
      reference("E", 0, 6, 61),  // no definition: the list ends here
      reference("E", 3, 6, 62),
  };
  return fixture;
}

TEST(CrossReferenceListTest, ListsTheEntriesOfEverySymbolSharingTheFirstDefinition) {
  TempDir dir;
  write_database(dir.path(), references_fixture());
  const std::string foo = "D:/src/a.c\t11\n/srcb.c\t16\nD:/src/a.c\t30\n";
  expect_cases(dir.path(), {
                               {{"-RFoo"}, foo, 101},
                               {{"-RFoo  "}, foo, 101},
                               {{"-R\"Foo\""}, foo, 101},
                               {{"-R\"Foo"}, foo, 101},
                               {{"-RFoo\""}, foo, 101},
                               {{"-RAlias"}, foo, 101},
                               {{"-R Lead"}, "/srcb.c\t40\n", 101},
                               {{"-RLead"}, "", 100},
                               {{"-Rfoo"}, "", 100},
                               {{"-RQuiet"}, "", 100},
                               {{"-RMissing"}, "", 100},
                               {{"-RStop"}, "D:/src/a.c\t60\n", 101},
                           });
}

TEST(CrossReferenceListTest, MarkerFileReferencesAloneGiveNothingFound) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("m.c", "user defined name")};
  fixture.cd = {definition(1, 1)};
  fixture.cs = {symbol("Foo", 1, 1, 1)};
  fixture.ce = {reference("E", 1, 1, 5)};
  write_database(dir.path(), fixture);
  expect_cases(dir.path(), {{{"-RFoo"}, "", 100}});
}

TEST(DispatchTest, OneModeRunsInTheOrderFileListReferencesContentsLookup) {
  TempDir dir;
  DatabaseSpec fixture;
  fixture.cf = {file_record("a.h", "/src/")};
  fixture.cd = {definition(1, 10), definition(1, 12)};
  // The second symbol is named like the file, so that one text serves -D and -R.
  fixture.cs = {symbol("Vector", 1, 1, 10, 0x02), symbol(native("/src/a.h"), 2, 1, 12, 0x02)};
  fixture.ce = {reference("E", 1, 1, 20), reference("E", 1, 2, 21)};
  write_database(dir.path(), fixture);
  const std::string files = "/src/a.h\n";
  const std::string vector_references = "/src/a.h\t20\n";
  const std::string contents = "Vector\t10\n/src/a.h\t12\n";
  expect_cases(dir.path(), {
                               {{"-D/src/a.h", "-RVector", "-F", "Vector"}, files, 101},
                               {{"-D/src/a.h", "-RVector", "Vector"}, vector_references, 101},
                               {{"-D/src/a.h", "-a", "-b", "Vector"}, contents, 101},
                               {{"-a", "Vector"}, "Vector\n", 101},
                               {{"Vector", "-F"}, "Vector: /src/a.h(10)\n", 101},
                               // -R and -D share one text: the later one supplies it.
                               {{"-RVector", "-D/src/a.h"}, "/src/a.h\t21\n", 101},
                               {{"-RNone", "-D/src/none.h"}, "", 100},
                               {{"-D/src/a.h", "-R"}, "/src/a.h\t21\n", 101},
                           });
}

}  // namespace
}  // namespace kevo::test
