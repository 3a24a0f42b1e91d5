// Trailing blanks are passed over several bytes at a time. Every text length
// of a wide field, with blanks and other white space inside and right before
// the padding, must still come out exactly.
#include <gtest/gtest.h>

#include <string>

#include "dbf/dbf_writer.h"
#include "test_util.h"

namespace kevo::test {
namespace {

// A text of `length` characters whose last one is not a blank, with blanks
// and a tab inside it.
std::string text_of_length(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += (i % 7 == 3) ? ' ' : (i % 11 == 5) ? '\t' : char('a' + i % 26);
  if (length > 0) text.back() = 'Z';
  return text;
}

TEST(BlankTrim, EveryLengthOfAWideFieldComesOutExactly) {
  const Schema schema = {{"TEXT", 'C', 255, 0}, {"NEXT", 'C', 3, 0}};
  Rows rows;
  for (std::size_t length = 0; length <= 255; ++length) rows.push_back({text_of_length(length), "abc"});
  TempDir dir;
  DbfHandle table = dbf_open(dir.write("t.dbf", dbf_encode_table(schema, rows)).c_str());
  ASSERT_TRUE(table);
  for (std::uint32_t r = 1; r <= rows.size(); ++r) {
    ASSERT_TRUE(dbf_read(*table, r));
    const std::string want = text_of_length(r - 1);
    char value[300];
    ASSERT_TRUE(dbf_get(*table, "TEXT", value, sizeof value));
    EXPECT_EQ(std::string(value), want) << "length " << r - 1;
    std::string text;
    ASSERT_TRUE(dbf_get_text(*table, "TEXT", text));
    EXPECT_EQ(text, want) << "length " << r - 1;
  }
}

TEST(BlankTrim, TrimLeavesEverythingBeforeTheLastNonBlank) {
  for (std::size_t length = 0; length <= 80; ++length) {
    for (std::size_t blanks : {0, 1, 7, 8, 9, 31, 32, 33, 70}) {
      const std::string want = text_of_length(length);
      std::string text = want + std::string(blanks, ' ');
      trim_trailing_blanks(text);
      EXPECT_EQ(text, want) << length << " + " << blanks;
      std::string buffer = want + std::string(blanks, ' ');
      EXPECT_EQ(std::string(trim_trailing_blanks(buffer.data())), want) << length << " + " << blanks;
    }
  }
  // One character among blanks, anywhere in a 64-byte block.
  for (std::size_t at = 0; at < 64; ++at) {
    const std::string want = std::string(at, ' ') + "x";
    std::string text = want + std::string(63 - at, ' ');
    trim_trailing_blanks(text);
    EXPECT_EQ(text, want) << at;
  }
  std::string tabs = "a\t \t  ";
  trim_trailing_blanks(tabs);
  EXPECT_EQ(tabs, "a\t \t");
}

}  // namespace
}  // namespace kevo::test
