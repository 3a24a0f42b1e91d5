// The database set: table paths from a base name, opening the five tables in
// order against their schemas, and the messages naming the first failure.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "dbf/database.h"
#include "dbf/dbf_writer.h"
#include "test_util.h"

namespace kevo::test {
namespace {

using Base = std::optional<std::string>;

TEST(DbTablePath, BaseNameRows) {
  const struct {
    Base base;
    const char* cs_path;
  } cases[] = {
      {std::nullopt, "ZULCS.DBF"},
      {"", "ZULCS.DBF"},
      {R"(C:\db\proj)", "C:/db/projCS.DBF"},
      {R"(C:\db\ZUL)", "C:/db/ZULCS.DBF"},  // "C:\db\" after run control appended ZUL
      {R"(C:\db\myproject.dat)", "C:/db/myprojCS.DBF"},
      {R"(C:\db.old\proj)", "C:/db.old/projCS.DBF"},
      {"proj", "projCS.DBF"},
      {"C:proj", "C:projCS.DBF"},
      {"C:", "ZULCS.DBF"},
      {R"(C:\db\.proj)", "ZULCS.DBF"},
      {R"(\\srv\share\db/proj)", R"(\\srv\share\db\projCS.DBF)"},
      {"/data/proj", "/data/projCS.DBF"},
      {"/data/", "ZULCS.DBF"},  // db_table_path itself appends nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_table_path(c.base, "ZULCS.DBF", "CS.DBF"), c.cs_path) << c.base.value_or("(absent)");
  }
}

TEST(DbTablePath, EveryTableDiffersOnlyInItsSuffix) {
  const char* expected[5] = {"/d/projCS.DBF", "/d/projCD.DBF", "/d/projCE.DBF", "/d/projCF.DBF", "/d/projCN.DBF"};
  const char* defaults[5] = {"ZULCS.DBF", "ZULCD.DBF", "ZULCE.DBF", "ZULCF.DBF", "ZULCN.DBF"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(db_table_path(std::string("/d/proj"), TABLES[i].default_name, TABLES[i].suffix), expected[i]);
    EXPECT_EQ(db_table_path(std::nullopt, TABLES[i].default_name, TABLES[i].suffix), defaults[i]);
  }
}

TEST(DbTablePath, LongDirectoryIsKeptWhole) {
  const std::string directory = "/" + std::string(300, 'd') + "/";
  EXPECT_EQ(db_table_path(directory + "project", "ZULCS.DBF", "CS.DBF"), directory + "projecCS.DBF");
}

TEST(SplitPath, Parts) {
  const struct {
    const char* path;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
  } cases[] = {
      {R"(C:\db\myproject.dat)", "C:", "/db/", "myproject", ".dat"},
      {R"(C:\db.old\proj)", "C:", "/db.old/", "proj", ""},
      {R"(\\srv\share\db/proj)", "", R"(\\srv\share\db\)", "proj", ""},
      {R"(C:\\srv/x)", "C:", R"(\\srv\)", "x", ""},  // network form after the drive
      {R"(/\a)", "", "//", "a", ""},
      {"x.tar.gz", "", "", "x.tar", ".gz"},
      {".proj", "", "", "", ".proj"},
      {"dir/", "", "dir/", "", ""},
      {"C:", "C:", "", "", ""},
      {"", "", "", "", ""},
      {"a:b:c", "a:", "", "b:c", ""},
  };
  for (const auto& c : cases) {
    const PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

class DbOpen : public ::testing::Test {
 protected:
  void SetUp() override { write_database(dir_.path(), DatabaseSpec{}, "proj"); }
  // The composed path, as the messages show it: outside the network form
  // every separator of the base name is written '/'.
  std::string path(const char* suffix) const {
    std::string composed = dir_.path() + "/proj" + suffix;
    for (char& c : composed) c = c == '\\' ? '/' : c;
    return composed;
  }
  Base base() const { return dir_.path() + "/proj"; }
  void replace(const char* suffix, const std::string& bytes) const { dir_.write(std::string("proj") + suffix, bytes); }
  static std::vector<bool> open_handles(const Database& db) {
    return {db.CS != nullptr, db.CD != nullptr, db.CE != nullptr, db.CF != nullptr, db.CN != nullptr};
  }

  TempDir dir_;
  CapturedOutput output_;
};

std::string cannot_open(const std::string& path) { return "error: cannot open database file " + path + "\n"; }
std::string incorrect(const std::string& path) {
  return "error: internal structure database file " + path + " incorrect\n";
}

TEST_F(DbOpen, EmptyTablesOpen) {
  Database db;
  ASSERT_TRUE(db_open(db, base(), true));
  EXPECT_EQ(open_handles(db), std::vector<bool>(5, true));
  EXPECT_EQ(dbf_count(*db.CS), 0u);
  EXPECT_EQ(output_.text(), "");
  db_close(db);
  EXPECT_EQ(open_handles(db), std::vector<bool>(5, false));
}

TEST_F(DbOpen, MissingTableStopsTheOpeningThere) {
  const struct {
    int missing;
    std::vector<bool> open;
  } cases[] = {
      {0, {false, false, false, false, false}},
      {2, {true, true, false, false, false}},
      {4, {true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    write_database(dir_.path(), DatabaseSpec{}, "proj");
    // The tables after the missing one are missing too, but never attempted.
    for (int i = c.missing; i < 5; ++i) std::remove(path(TABLES[i].suffix).c_str());
    Database db;
    const DbStatus status = db_open(db, base(), true);
    EXPECT_FALSE(status) << c.missing;
    EXPECT_EQ(open_handles(db), c.open) << c.missing;
    EXPECT_EQ(status.message() + "\n", cannot_open(path(TABLES[c.missing].suffix))) << c.missing;
    db_close(db);
  }
}

// Bytes of a CS table whose schema or geometry differs from the built-in one.
std::string cs_with(const Schema& schema) { return dbf_encode_table(schema, {}); }

Schema changed(Schema schema, std::size_t field, const SchemaField& replacement) {
  schema[field] = replacement;
  return schema;
}

TEST_F(DbOpen, SchemaFailuresAreReportedForTheFirstTableOnly) {
  const std::string valid = dbf_encode_table(SCHEMA_CS, {});
  auto patched = [&](std::size_t at, const char* bytes, std::size_t n) {
    std::string copy = valid;
    std::memcpy(copy.data() + at, bytes, n);
    return copy;
  };
  Schema swapped = SCHEMA_CS;
  std::swap(swapped[1], swapped[2]);
  Schema more = SCHEMA_CS;
  more.push_back({"EXTRA", 'N', 5, 0});
  Schema fewer = SCHEMA_CS;
  fewer.pop_back();
  // Two lengths changed so that the record length stays the same.
  Schema lengths = changed(changed(SCHEMA_CS, 1, {"ID_M", 'N', 6, 0}), 2, {"ID_P", 'N', 4, 0});

  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"header length 32 n + 33", patched(dbf::HEADER_LENGTH, "\x21\x01", 2)},
      {"record length", patched(dbf::HEADER_RECORD_LENGTH, "\x24\x01", 2)},
      {"name padded with blanks", patched(32 + 4, "      ", 6)},
      {"name padded with other bytes", patched(32 + 9, "X", 1)},
      {"name in lower case", cs_with(changed(SCHEMA_CS, 0, {"name", 'C', 255, 0}))},
      {"fields in another order", cs_with(swapped)},
      {"another type", cs_with(changed(SCHEMA_CS, 1, {"ID_M", 'C', 5, 0}))},
      {"other lengths", cs_with(lengths)},
      {"another decimal count", cs_with(changed(SCHEMA_CS, 1, {"ID_M", 'N', 5, 2}))},
      {"one field more", cs_with(more)},
      {"one field less", cs_with(fewer)},
  };
  for (const auto& c : cases) {
    replace("CS.DBF", c.bytes);
    std::remove(path("CD.DBF").c_str());  // never attempted
    Database db;
    const DbStatus status = db_open(db, base(), true);
    EXPECT_FALSE(status) << c.what;
    EXPECT_EQ(open_handles(db), std::vector<bool>(5, false)) << c.what;
    EXPECT_EQ(status.message() + "\n", incorrect(path("CS.DBF"))) << c.what;
    // Without the check the same file opens.
    write_database(dir_.path(), DatabaseSpec{}, "proj");
    replace("CS.DBF", c.bytes);
    Database unchecked;
    EXPECT_TRUE(db_open(unchecked, base(), false)) << c.what;
  }
}

TEST_F(DbOpen, BytesTheCheckIgnores) {
  std::string cs = dbf_encode_table(SCHEMA_CS, {{"x"}});
  cs[0] = 0x7F;                      // version
  cs[1] = cs[2] = cs[3] = 0x55;      // date
  cs[32 + 10] = 'Z';                 // byte 10 of a name
  std::memset(&cs[32 + 12], 0x11, 4);   // data address
  std::memset(&cs[64 + 18], 0x22, 14);  // reserved
  replace("CS.DBF", cs);
  Database db;
  const DbStatus status = db_open(db, base(), true);
  ASSERT_TRUE(status) << status.message();
  ASSERT_TRUE(dbf_read(*db.CS, 1));
  std::string name;
  EXPECT_TRUE(dbf_get_text(*db.CS, "NAME", name));
  EXPECT_EQ(name, "x");
}

TEST_F(DbOpen, FailingCnLeavesFourTablesOpen) {
  replace("CN.DBF", cs_with({{"NAME", 'C', 254, 0}}));
  Database db;
  const DbStatus status = db_open(db, base(), true);
  EXPECT_FALSE(status);
  EXPECT_EQ(open_handles(db), (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(status.message() + "\n", incorrect(path("CN.DBF")));
  db_close(db);
  EXPECT_EQ(open_handles(db), std::vector<bool>(5, false));
}

// Tables of one commit carry one stamp; tables of two commits (a reader that
// opened some of them before the indexer's renames and some after) are
// refused with every table closed. Tables without a stamp are not compared.
TEST_F(DbOpen, TablesOfTwoCommitsAreRefused) {
  const struct {
    const char* what;
    std::uint64_t stamps[5];  // CS CD CE CF CN
    bool opens;
  } cases[] = {
      {"no stamps", {0, 0, 0, 0, 0}, true},
      {"one commit", {7, 7, 7, 7, 7}, true},
      {"a stamp of 2^63", {1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 63}, true},
      {"CE of another commit", {7, 7, 8, 7, 7}, false},
      {"CN of another commit", {7, 7, 7, 7, 9}, false},
      {"CS of another commit", {9, 7, 7, 7, 7}, false},
      {"stamps differing in the high byte", {7, 7, 7, 7, 7 | (1ULL << 56)}, false},
      {"an unstamped CF among stamped tables", {7, 7, 7, 0, 7}, false},
      {"one stamped table among unstamped", {0, 0, 0, 0, 7}, false},
  };
  for (const auto& c : cases) {
    for (std::size_t t = 0; t < TABLE_COUNT; ++t) {
      std::string bytes = dbf_encode_table(*TABLES[t].schema, {});
      dbf::encode_u64(reinterpret_cast<unsigned char*>(bytes.data()) + dbf::HEADER_COMMIT_STAMP, c.stamps[t]);
      replace(TABLES[t].suffix, bytes);
    }
    Database db;
    const DbStatus status = db_open(db, base(), true);
    EXPECT_EQ(status.ok(), c.opens) << c.what;
    EXPECT_EQ(open_handles(db), std::vector<bool>(5, c.opens)) << c.what;
    if (!c.opens) {
      std::string folder = dir_.path();
      for (char& ch : folder) ch = ch == '\\' ? '/' : ch;
      EXPECT_EQ(status.message(), "error: the database in " + folder + " changed while it was read") << c.what;
    }
    db_close(db);
  }
}

TEST_F(DbOpen, DefaultNamesInTheCurrentDirectory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  Database db;
  const DbStatus status = db_open(db, std::nullopt, true);
  EXPECT_FALSE(status);
  EXPECT_EQ(status.message() + "\n", cannot_open("ZULCS.DBF"));
  write_database(dir_.path(), DatabaseSpec{});
  EXPECT_TRUE(db_open(db, std::nullopt, true));
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace kevo::test
