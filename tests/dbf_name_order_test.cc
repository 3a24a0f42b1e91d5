// The name-order mark: a table in NAME order that carries it is searched by
// halves, and every exact and prefix search finds what the scan of the same
// table without the mark finds, with the same current record afterwards. A
// mark that no longer matches the file is not trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dbf/dbf_writer.h"
#include "test_util.h"

namespace kevo::test {
namespace {

const Schema SCHEMA = {{"NAME", 'C', 12, 0}, {"ID", 'N', 5, 0}};

// Names that share prefixes and recur, in byte order.
Rows sorted_names(std::mt19937& random, std::size_t count) {
  static const char* const STEMS[] = {"a", "ab", "abc", "b", "kmalloc", "kmalloc_node", "Km", "_x", "z"};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = STEMS[random() % std::size(STEMS)];
    const std::size_t tail = random() % 3;
    for (std::size_t k = 0; k < tail; ++k) name += static_cast<char>('a' + random() % 4);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  Rows rows;
  for (std::size_t i = 0; i < names.size(); ++i) rows.push_back({names[i], std::to_string(i + 1)});
  return rows;
}

// Each match of a search, and the current record once it returns 0.
struct Outcome {
  std::vector<std::uint32_t> found;
  std::uint32_t current_after = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome search(DbfTable& table, std::string key, int kind) {
  Outcome outcome;
  for (std::uint32_t r = dbf_find_first(table, "NAME", key, kind); r != 0;
       r = dbf_find_next(table, "NAME", key, kind)) {
    EXPECT_EQ(dbf_recno(table), r);
    outcome.found.push_back(r);
  }
  outcome.current_after = dbf_recno(table);
  return outcome;
}

// The keys worth asking for: every name, its prefixes, names that sort
// between and around the others, the empty key, a key with trailing blanks,
// one longer than the field.
std::vector<std::string> keys_for(const Rows& rows) {
  std::vector<std::string> keys = {"", "0", "~", "a ", "kmalloc   ", "abcabcabcabcX", "aa", "kmallod"};
  for (const auto& row : rows) {
    for (std::size_t n = 1; n <= row[0].size(); ++n) keys.push_back(row[0].substr(0, n));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

TEST(NameOrder, MarkedTablesAnswerAsTheScanOfRandomTables) {
  std::mt19937 random(26);
  TempDir dir;
  for (std::size_t count : {0u, 1u, 2u, 7u, 40u, 300u, 2000u}) {
    const Rows rows = sorted_names(random, count);
    std::string plain = dbf_encode_table(SCHEMA, rows);
    std::string marked = plain;
    ASSERT_TRUE(dbf_mark_name_order(marked));
    DbfHandle scanned = dbf_open(dir.write("plain.dbf", plain).c_str());
    DbfHandle halved = dbf_open(dir.write("marked.dbf", marked).c_str());
    ASSERT_TRUE(scanned && halved);
    EXPECT_FALSE(dbf_name_ordered(*scanned));
    EXPECT_TRUE(dbf_name_ordered(*halved));
    for (const std::string& key : keys_for(rows)) {
      for (int kind : {MATCH_EXACT, MATCH_PREFIX}) {
        EXPECT_EQ(search(*halved, key, kind), search(*scanned, key, kind))
            << count << " records, key '" << key << "', kind " << kind;
      }
    }
    // A search that goes on from a record picked by number.
    if (count > 3) {
      for (std::uint32_t at : {1u, static_cast<std::uint32_t>(count / 2), static_cast<std::uint32_t>(count)}) {
        std::string key = rows[at - 1][0].substr(0, 1);
        ASSERT_TRUE(dbf_read(*halved, at) && dbf_read(*scanned, at));
        EXPECT_EQ(dbf_find_next(*halved, "NAME", key, MATCH_PREFIX), dbf_find_next(*scanned, "NAME", key, MATCH_PREFIX));
        EXPECT_EQ(dbf_recno(*halved), dbf_recno(*scanned));
      }
    }
  }
}

TEST(NameOrder, ALargeMarkedTableIsNotReadWhole) {
  std::mt19937 random(7);
  const Rows rows = sorted_names(random, 50000);
  const Schema wide = {{"NAME", 'C', 200, 0}, {"ID", 'N', 5, 0}};
  std::string marked = dbf_encode_table(wide, rows);
  ASSERT_TRUE(dbf_mark_name_order(marked));
  TempDir dir;
  DbfHandle table = dbf_open(dir.write("t.dbf", marked).c_str());
  ASSERT_TRUE(table);
  std::string key = rows[31000][0];
  ASSERT_NE(dbf_find_first(*table, "NAME", key, MATCH_EXACT), 0u);
  // A scan up to record 31,000 (206 bytes each) reads 128 KiB at a time: 48
  // reads. Halving reads a few kilobytes for each of 16 records.
  EXPECT_LE(dbf_stats(*table).reads, 20u + 2u);
}

TEST(NameOrder, AMarkThatNoLongerMatchesIsPassedOver) {
  std::mt19937 random(3);
  const Rows rows = sorted_names(random, 50);
  std::string marked = dbf_encode_table(SCHEMA, rows);
  ASSERT_TRUE(dbf_mark_name_order(marked));
  TempDir dir;
  // As written, the mark is trusted.
  {
    DbfHandle table = dbf_open(dir.write("same.dbf", marked).c_str());
    ASSERT_TRUE(table);
    EXPECT_TRUE(dbf_name_ordered(*table));
  }
  // A record appended with the header's count raised: the mark's count
  // and length no longer match.
  std::string grown = marked;
  grown.pop_back();  // the end-of-file mark
  DbfRecord record(SCHEMA);
  record.set_text(0, "a");
  grown += record.bytes();
  grown += static_cast<char>(dbf::END_OF_FILE_MARK);
  dbf::encode_u32(reinterpret_cast<unsigned char*>(grown.data()) + dbf::HEADER_RECORD_COUNT, 51);
  // Bytes added behind the end-of-file mark: only the length differs.
  std::string longer = marked + "xx";
  // The count changed but not the file.
  std::string recounted = marked;
  dbf::encode_u32(reinterpret_cast<unsigned char*>(recounted.data()) + dbf::HEADER_RECORD_COUNT, 49);
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"grown", grown}, {"longer", longer}, {"recounted", recounted}}) {
    DbfHandle table = dbf_open(dir.write(name + ".dbf", bytes).c_str());
    ASSERT_TRUE(table) << name;
    EXPECT_FALSE(dbf_name_ordered(*table)) << name;
  }
  // The grown table scanned finds the appended "a" too, at the end.
  DbfHandle table = dbf_open(dir.file("grown.dbf").c_str());
  const Outcome all_a = search(*table, "a", MATCH_EXACT);
  ASSERT_FALSE(all_a.found.empty());
  EXPECT_EQ(all_a.found.back(), 51u);
}

TEST(NameOrder, TheWriterMarksOnlyWhenAsked) {
  TempDir dir;
  for (bool mark : {false, true}) {
    DbfWriter writer;
    const std::string path = dir.file(mark ? "marked.dbf" : "plain.dbf");
    ASSERT_TRUE(writer.open(path, SCHEMA));
    DbfRecord record(SCHEMA);
    for (const char* name : {"a", "b", "c"}) {
      record.set_text(0, name);
      ASSERT_TRUE(writer.add(record));
    }
    if (mark) writer.mark_name_order();
    ASSERT_TRUE(writer.close());
    const std::string bytes = read_file(path);
    std::string expected = dbf_encode_table(SCHEMA, {{"a"}, {"b"}, {"c"}});
    if (mark) {
      ASSERT_TRUE(dbf_mark_name_order(expected));
    }
    // The date of the last update aside, the bytes dbf_encode_table gives.
    EXPECT_EQ(bytes.substr(4), expected.substr(4));
    DbfHandle table = dbf_open(path.c_str());
    ASSERT_TRUE(table);
    EXPECT_EQ(dbf_name_ordered(*table), mark);
  }
}

}  // namespace
}  // namespace kevo::test
