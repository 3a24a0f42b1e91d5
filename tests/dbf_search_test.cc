// Record search: character keys by MatchKind, numeric keys by equality,
// continuing from the table's current record.
#include <gtest/gtest.h>

#include "dbf/dbf_writer.h"
#include "test_util.h"

namespace kevo::test {
namespace {

const Schema SCHEMA = {
    {"NAME", 'C', 8, 0}, {"ID", 'N', 5, 0}, {"W2", 'N', 2, 0}, {"W3", 'N', 3, 0}, {"WHEN", 'D', 8, 0},
};

// Records 1..8: NAME, ID, W2.
const Rows ROWS = {
    {"A", "1", "-1"},   {"ABC", "2", "7"},  {"AB", "", "99"}, {" ABC", "0", "-2"},
    {"abc", "5", ""},   {"ABCD", "", "1"},  {"", "7", "3"},   {"XABC", "2", "7"},
};

class Search : public ::testing::Test {
 protected:
  void SetUp() override { table_ = open(dbf_encode_table(SCHEMA, ROWS)); }

  DbfHandle open(const std::string& bytes) {
    std::string name = std::to_string(files_++);
    name += ".dbf";
    DbfHandle table = dbf_open(dir_.write(name, bytes).c_str());
    EXPECT_TRUE(table);
    return table;
  }

  // Every match, found with one find_first and find_next until 0.
  static std::vector<std::uint32_t> all_text(DbfTable& table, const char* field, std::string key, int kind) {
    std::vector<std::uint32_t> found;
    for (std::uint32_t r = dbf_find_first(table, field, key, kind); r != 0;
         r = dbf_find_next(table, field, key, kind)) {
      EXPECT_EQ(dbf_recno(table), r);
      found.push_back(r);
    }
    return found;
  }
  template <class Key>
  static std::vector<std::uint32_t> all_numbers(DbfTable& table, const char* field, const Key& key) {
    std::vector<std::uint32_t> found;
    for (std::uint32_t r = dbf_find_first(table, field, key); r != 0; r = dbf_find_next(table, field, key)) {
      EXPECT_EQ(dbf_recno(table), r);
      found.push_back(r);
    }
    return found;
  }

  TempDir dir_;
  int files_ = 0;
  DbfHandle table_;
};

using Found = std::vector<std::uint32_t>;

TEST_F(Search, CharacterKeysByMatchKind) {
  const struct {
    const char* key;
    int kind;
    Found expected;
  } cases[] = {
      {"AB", MATCH_PREFIX, {2, 3, 6}},
      {"A", MATCH_PREFIX, {1, 2, 3, 6}},
      {"BC", MATCH_SUBSTRING, {2, 4, 6, 8}},
      {"ABC", MATCH_EXACT, {2}},              // not " ABC", not "abc"
      {"ABC   ", MATCH_EXACT, {2}},           // the key's trailing blanks do not count
      {" ABC", MATCH_EXACT, {4}},             // leading blanks do
      {"", MATCH_EXACT, {7}},                 // the blank field
      {"", MATCH_PREFIX, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"", MATCH_SUBSTRING, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"ABCDE", MATCH_PREFIX, {}},
      {"abc", MATCH_SUBSTRING, {5}},
      {"A", 3, {}},
      {"A", -1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_text(*table_, "NAME", c.key, c.kind), c.expected) << "'" << c.key << "' kind " << c.kind;
  }
}

TEST_F(Search, KeyLosesItsTrailingBlanksInPlace) {
  std::string key = "zz  ";
  EXPECT_EQ(dbf_find_first(*table_, "NAME", key, MATCH_EXACT), 0u);
  EXPECT_EQ(key, "zz");
  key = "AB \t ";
  EXPECT_EQ(dbf_find_first(*table_, "NAME  ", key, MATCH_PREFIX), 0u);  // a tab is part of the key
  EXPECT_EQ(key, "AB \t");
}

TEST_F(Search, UnsearchableKindReadsTheWholeTable) {
  std::string key = "A";
  EXPECT_EQ(dbf_find_first(*table_, "NAME", key, 3), 0u);
  EXPECT_EQ(dbf_recno(*table_), 8u);
}

TEST_F(Search, NumericKeys) {
  EXPECT_EQ(all_numbers(*table_, "ID", 2), (Found{2, 8}));
  // Blank fields read as 0, like a stored 0.
  EXPECT_EQ(all_numbers(*table_, "ID", 0), (Found{3, 4, 6}));
  EXPECT_EQ(all_numbers(*table_, "ID", 6), Found{});
  // A two-wide field is compared in 16 bits without sign: -1 is 65535.
  EXPECT_EQ(all_numbers(*table_, "W2", 65535), Found{1});
  EXPECT_EQ(all_numbers(*table_, "W2", -1), Found{});
  EXPECT_EQ(all_numbers(*table_, "W2", 7), (Found{2, 8}));
}

TEST_F(Search, AnyOfSeveralNumericKeysInOneScan) {
  using Keys = std::vector<std::int32_t>;
  EXPECT_EQ(all_numbers(*table_, "ID", Keys{2, 7}), (Found{2, 7, 8}));
  EXPECT_EQ(all_numbers(*table_, "ID", Keys{0, 1, 5}), (Found{1, 3, 4, 5, 6}));
  EXPECT_EQ(all_numbers(*table_, "ID", Keys{3, 4, 6}), Found{});
  EXPECT_EQ(dbf_recno(*table_), 8u);  // the last record read
  EXPECT_EQ(all_numbers(*table_, "ID", Keys{}), Found{});
  EXPECT_EQ(all_numbers(*table_, "W2", Keys{-1, 65535}), Found{1});
  EXPECT_EQ(dbf_find_first(*table_, "W3", Keys{0}), 0u);
  EXPECT_EQ(dbf_recno(*table_), 1u);
}

TEST_F(Search, FieldsThatCannotBeReadEndTheScanAtTheFirstRecord) {
  std::string key = "x";
  EXPECT_EQ(dbf_find_first(*table_, "W3", 0), 0u);  // three wide: cannot be stored in 4
  EXPECT_EQ(dbf_recno(*table_), 1u);
  ASSERT_TRUE(dbf_read(*table_, 5));
  EXPECT_EQ(dbf_find_first(*table_, "WHEN", key, MATCH_PREFIX), 0u);
  EXPECT_EQ(dbf_recno(*table_), 1u);
}

TEST_F(Search, UnknownFieldReadsNothingAndKeepsTheCurrentRecord) {
  ASSERT_TRUE(dbf_read(*table_, 3));
  const std::uint64_t reads = dbf_stats(*table_).reads;
  std::string key = "A  ";
  EXPECT_EQ(dbf_find_first(*table_, "NOPE", key, MATCH_PREFIX), 0u);
  EXPECT_EQ(dbf_find_next(*table_, "NOPE", 1), 0u);
  EXPECT_EQ(dbf_recno(*table_), 3u);
  EXPECT_EQ(dbf_stats(*table_).reads, reads);
  EXPECT_EQ(key, "A  ");
}

TEST_F(Search, FindNextContinuesFromTheCurrentRecord) {
  std::string key = "AB";
  // Nothing read yet: find_next starts at record 1.
  EXPECT_EQ(dbf_find_next(*table_, "NAME", key, MATCH_PREFIX), 2u);
  // Another read moves where the search continues.
  ASSERT_TRUE(dbf_read(*table_, 4));
  EXPECT_EQ(dbf_find_next(*table_, "NAME", key, MATCH_PREFIX), 6u);
  EXPECT_EQ(dbf_find_next(*table_, "NAME", key, MATCH_PREFIX), 0u);
  EXPECT_EQ(dbf_recno(*table_), 8u);  // the last record read
}

TEST_F(Search, FindNextAfterTheLastRecordReadsNothing) {
  std::string key = "XABC";
  ASSERT_EQ(dbf_find_first(*table_, "NAME", key, MATCH_EXACT), 8u);
  const std::uint64_t reads = dbf_stats(*table_).reads;
  const std::uint64_t positionings = dbf_stats(*table_).positionings;
  EXPECT_EQ(dbf_find_next(*table_, "NAME", key, MATCH_EXACT), 0u);
  EXPECT_EQ(dbf_find_next(*table_, "ID", 2), 0u);
  EXPECT_EQ(dbf_stats(*table_).reads, reads);
  EXPECT_EQ(dbf_stats(*table_).positionings, positionings);
  EXPECT_EQ(dbf_recno(*table_), 8u);
}

TEST_F(Search, FirstAndNextReadEachRecordOnceInSequence) {
  Rows rows;
  for (int i = 0; i < 5000; ++i) rows.push_back({i % 3 == 0 ? "hit" : "miss", std::to_string(i % 5)});
  DbfHandle big = open(dbf_encode_table(SCHEMA, rows));
  ASSERT_TRUE(big);
  EXPECT_EQ(all_text(*big, "NAME", "hit", MATCH_EXACT).size(), 1667u);
  EXPECT_EQ(dbf_recno(*big), 5000u);
  // Positioned once at record 1; each later read continues the one before.
  EXPECT_EQ(dbf_stats(*big).positionings, 1u);
  const std::uint64_t reads = dbf_stats(*big).reads;
  EXPECT_EQ(all_numbers(*big, "ID", 4).size(), 1000u);
  EXPECT_EQ(dbf_stats(*big).positionings, 2u);
  EXPECT_EQ(dbf_stats(*big).reads, 2 * reads);
}

TEST_F(Search, HeaderClaimingMoreRecordsThanTheFileHolds) {
  std::string bytes = dbf_encode_table(SCHEMA, ROWS);
  dbf::encode_u32(reinterpret_cast<unsigned char*>(bytes.data() + dbf::HEADER_RECORD_COUNT), 20);
  DbfHandle table = open(bytes);
  ASSERT_TRUE(table);
  EXPECT_EQ(all_text(*table, "NAME", "AB", MATCH_PREFIX), (Found{2, 3, 6}));
  EXPECT_EQ(dbf_recno(*table), 8u);  // the last record that could be read
  EXPECT_EQ(all_numbers(*table, "ID", 7), Found{7});
  EXPECT_EQ(dbf_recno(*table), 8u);
  // A search that continues after the last whole record ends at once.
  std::string key = "";
  EXPECT_EQ(dbf_find_next(*table, "NAME", key, MATCH_PREFIX), 0u);
}

// A scan over megabytes meets records that straddle the parts of the file it
// reads at a time, and a file that ends inside a record, after its header
// promised more.
TEST_F(Search, LongScanSeesEveryRecordToTheLastWholeOne) {
  const Schema odd = {{"NAME", 'C', 250, 0}, {"ID", 'N', 7, 0}};  // 258 bytes a record
  Rows rows;
  for (int i = 0; i < 12000; ++i) rows.push_back({(i % 7 == 0 ? "seven" : "n") + std::to_string(i), std::to_string(i)});
  std::string bytes = dbf_encode_table(odd, rows);
  const std::uint32_t length = dbf_record_length(odd);
  const std::uint32_t whole = 9001;  // beyond the first megabyte, and cut inside record 9002
  const std::size_t header = dbf::decode_u16(reinterpret_cast<const unsigned char*>(bytes.data()) + dbf::HEADER_LENGTH);
  bytes.resize(header + static_cast<std::size_t>(whole) * length + 100);
  DbfHandle table = open(bytes);
  ASSERT_TRUE(table);
  Found expected;
  for (std::uint32_t r = 1; r <= whole; ++r) {
    if ((r - 1) % 7 == 0) expected.push_back(r);
  }
  EXPECT_EQ(all_text(*table, "NAME", "seven", MATCH_PREFIX), expected);
  EXPECT_EQ(dbf_recno(*table), whole);
  Found every;
  for (std::uint32_t r = 1; r <= whole; ++r) every.push_back(r);
  EXPECT_EQ(all_text(*table, "NAME", "", MATCH_PREFIX), every);
  // The records found in the scan are the records read by number.
  for (std::uint32_t r : {1u, 4063u, 4064u, 8127u, 9001u}) {
    std::string key = "n" + std::to_string(r - 1);
    if ((r - 1) % 7 == 0) key = "seven" + std::to_string(r - 1);
    EXPECT_EQ(dbf_find_first(*table, "NAME", key, MATCH_EXACT), r) << key;
    ASSERT_TRUE(dbf_read(*table, r));
    std::int32_t id = -1;
    EXPECT_TRUE(dbf_get(*table, "ID", &id, 4));
    EXPECT_EQ(id, static_cast<std::int32_t>(r - 1));
  }
  EXPECT_FALSE(dbf_read(*table, whole + 1));
}

}  // namespace
}  // namespace kevo::test
