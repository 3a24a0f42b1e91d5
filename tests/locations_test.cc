// Source locations: the directory text of a file record and the display form
// of a path, with the separators of either system.
#include <gtest/gtest.h>

#include "dbf/database.h"
#include "dbf/dbf_writer.h"
#include "platform/platform.h"
#include "source/locations.h"
#include "test_util.h"

namespace kevo::test {
namespace {

TEST(SourceDir, DriveColonAndPath) {
  const struct {
    const char* drive;
    const char* path;
    const char* directory;
  } cases[] = {
      {"D", R"(\src\)", R"(D:\src\)"},
      {"", R"(\\host\share\src\)", R"(\\host\share\src\)"},
      {"D", "user defined name", "user defined name"},
      {"D", "User defined name", "D:User defined name"},
      {"", "", ""},
      {"C", "", "C:"},
      {"", "/src/", "/src/"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_dir(c.drive, c.path), c.directory) << c.path;
  EXPECT_EQ(source_dir("D", R"(\src\)") + "Foo.src", R"(D:\src\Foo.src)");
}

TEST(SourceDir, MarkerStoredWithBlanksIsStillTheMarker) {
  TempDir dir;
  const std::string bytes = dbf_encode_table(SCHEMA_CF, {file_record("a.c", "user defined name   ", "D"),
                                                          file_record("b.c", "User defined name", "D")});
  DbfHandle cf = dbf_open(dir.write("cf.dbf", bytes).c_str());
  ASSERT_TRUE(cf);
  const char* expected[2] = {USER_DEFINED_PATH, "D:User defined name"};
  for (std::uint32_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(dbf_read(*cf, n));
    char drive[2];
    char path[260];
    ASSERT_TRUE(dbf_get(*cf, "DRIVE", drive, sizeof drive));
    ASSERT_TRUE(dbf_get(*cf, "PATH", path, sizeof path));
    EXPECT_EQ(source_dir(drive, path), expected[n - 1]);
  }
}

// The rows as a system with the backslash as its separator sees them.
struct Row {
  std::string text;
  std::string result;
};
const Row WINDOWS_ROWS[] = {
    {R"(c:/src//lib\\\x/)", R"(c:\src\lib\x\)"},
    {R"(//srv//share/x)", R"(\\srv\share\x)"},
    {R"(\\srv//share/x)", R"(\\srv//share/x)"},
    {R"(a//b)", R"(a\b)"},
    {R"(///)", R"(\\)"},
    {R"(C:\src\\Foo.src)", R"(C:\src\Foo.src)"},
    {"user defined name", "user defined name"},
    {"", ""},
    {"/", R"(\)"},
    {R"(\\host\share\src\)", R"(\\host\share\src\)"},
    {R"(/\x)", R"(\\x)"},
    {R"(x/\/\y)", R"(x\y)"},
    {R"(ab\\)", R"(ab\)"},
};

TEST(NormalizePath, BackslashSystemRows) {
  for (const Row& row : WINDOWS_ROWS) {
    std::string text = row.text;
    normalize_path(text, '\\', '/');
    EXPECT_EQ(text, row.result) << row.text;
  }
}

TEST(NormalizePath, ThisSystemsSeparators) {
  const char native = platform::native_separator();
  const char foreign = platform::foreign_separator();
  ASSERT_NE(native, foreign);
  // On a system whose separator is '/' the roles of the two are swapped.
  auto as_native = [native](std::string text) {
    if (native == '/') {
      for (char& c : text) c = c == '/' ? '\\' : c == '\\' ? '/' : c;
    }
    return text;
  };
  for (const Row& row : WINDOWS_ROWS) {
    std::string text = as_native(row.text);
    normalize_path(text);
    EXPECT_EQ(text, as_native(row.result)) << as_native(row.text);
  }
  std::string example = as_native(R"(c:/src//lib\\\x/)");
  normalize_path(example);
  EXPECT_EQ(example, as_native(R"(c:\src\lib\x\)"));
  if (native == '/') {
    EXPECT_EQ(example, "c:/src/lib/x/");
  }
}

}  // namespace
}  // namespace kevo::test
