// The record search compares fields in place, in the record buffer, without
// copying and trimming each one first. These tests hold it to the plain
// definition: a record matches when the text that dbf_get delivers for it
// compares with the key as the MatchKind says. The fields hold the contents
// where raw bytes and delivered text differ: zero bytes, padding, blanks and
// tabs inside, a field filled to its last byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/dbf_writer.h"
#include "test_util.h"

namespace kevo::test {
namespace {

using namespace std::string_literals;

const Schema SCHEMA = {{"NAME", 'C', 6, 0}, {"NUM", 'N', 5, 0}, {"N2", 'N', 2, 0}, {"N1", 'N', 1, 0}};

// NAME, NUM, N2, N1 (set as raw bytes: numeric texts are right-aligned).
const std::vector<std::vector<std::string>> ROWS = {
    {"AB", "12", "7", "3"},
    {"ABCDEF", "-12", "-1", "-"},
    {"AB\0CD"s, "1\0002"s, "\0009"s, "\0"s},
    {" AB", " 12 ", "99", "9"},
    {"AB CD", "+12", "", ""},
    {"AB\tCD", "12x", "1 ", " "},
    {"\0AB"s, "", "-0", "0"},
    {"", "   ", "12", "1"},
    {"ABC ", "\t12", "-9", "5"},
    {"CDAB", "4294967308", "x", "x"},
};

// The table with the rows above, every value stored exactly as given
// (numbers too, left-aligned), padded with blanks to its field's length.
std::string table_bytes() {
  std::string bytes = dbf_encode_header(SCHEMA, static_cast<std::uint32_t>(ROWS.size()));
  for (const auto& row : ROWS) {
    bytes += ' ';  // deletion flag
    for (std::size_t f = 0; f < SCHEMA.size(); ++f) {
      std::string field = row[f];
      field.resize(SCHEMA[f].length, ' ');
      bytes += field;
    }
  }
  return bytes;
}

class SearchInPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = dbf_open(dir_.write("t.dbf", table_bytes()).c_str());
    ASSERT_TRUE(table_);
  }

  // The records whose delivered text matches, by the plain definition.
  std::vector<std::uint32_t> expected_text(const std::string& raw_key, int kind) {
    std::string key = raw_key;
    trim_trailing_blanks(key);
    std::vector<std::uint32_t> found;
    for (std::uint32_t r = 1; dbf_read(*table_, r); ++r) {
      char value[64];
      EXPECT_TRUE(dbf_get(*table_, "NAME", value, sizeof value));
      const std::string text = value;
      const bool match = kind == MATCH_EXACT    ? text == key
                         : kind == MATCH_PREFIX ? text.compare(0, key.size(), key) == 0 && text.size() >= key.size()
                         : kind == MATCH_SUBSTRING ? text.find(key) != std::string::npos
                                                   : false;
      if (match) found.push_back(r);
    }
    return found;
  }

  std::vector<std::uint32_t> expected_number(const char* field, std::int32_t key) {
    std::vector<std::uint32_t> found;
    std::int32_t value = 0;
    for (std::uint32_t r = 1; dbf_read(*table_, r); ++r) {
      EXPECT_TRUE(dbf_get(*table_, field, &value, sizeof value));
      if (value == key) found.push_back(r);
    }
    return found;
  }

  std::vector<std::uint32_t> searched_text(const std::string& key, int kind) {
    std::vector<std::uint32_t> found;
    std::string k = key;
    for (std::uint32_t r = dbf_find_first(*table_, "NAME", k, kind); r != 0;
         r = dbf_find_next(*table_, "NAME", k, kind)) {
      found.push_back(r);
    }
    return found;
  }

  std::vector<std::uint32_t> searched_number(const char* field, std::int32_t key) {
    std::vector<std::uint32_t> found;
    for (std::uint32_t r = dbf_find_first(*table_, field, key); r != 0; r = dbf_find_next(*table_, field, key)) {
      found.push_back(r);
    }
    return found;
  }

  TempDir dir_;
  DbfHandle table_;
};

TEST_F(SearchInPlace, TextKeysMatchTheDeliveredText) {
  const std::vector<std::string> keys = {
      "AB", "AB ", "ABCDEF", "ABCDEFG", "CD", "B", "B C", "\tCD", " AB", "", "  ", "A", "ABC", "AB\0CD"s, "\0"s,
      "F",  "AB\tCD", "ABCDEF-"};
  for (const std::string& key : keys) {
    for (int kind : {int{MATCH_EXACT}, int{MATCH_PREFIX}, int{MATCH_SUBSTRING}, 3}) {
      const std::vector<std::uint32_t> want = expected_text(key, kind);
      EXPECT_EQ(searched_text(key, kind), want) << "key '" << key << "' (" << key.size() << " bytes), kind " << kind;
    }
  }
  // Anchors for the reference itself: record 3 reads as "AB", its text ends
  // at the zero byte.
  EXPECT_EQ(expected_text("AB", MATCH_EXACT), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(SearchInPlace, NumericKeysMatchTheDeliveredValue) {
  struct Case {
    const char* field;
    std::int32_t key;
  };
  const Case cases[] = {{"NUM", 12},  {"NUM", -12}, {"NUM", 1},  {"NUM", 0},  {"N2", 7},  {"N2", 0},
                        {"N2", 0xFFFF}, {"N2", 99}, {"N2", 12},  {"N1", 3},   {"N1", 0},  {"N1", 9}};
  for (const Case& c : cases) {
    EXPECT_EQ(searched_number(c.field, c.key), expected_number(c.field, c.key)) << c.field << " = " << c.key;
  }
  EXPECT_EQ(expected_number("NUM", 12), (std::vector<std::uint32_t>{1, 4, 5, 6, 9}));
}

}  // namespace
}  // namespace kevo::test
