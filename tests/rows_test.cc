// Typed rows: each row type encodes itself into its table and decodes the
// table's current record exactly as the field reads by name deliver it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/rows.h"
#include "test_util.h"

namespace kevo::test {
namespace {

DbfHandle open_bytes(const TempDir& dir, const std::string& bytes) { return dbf_open(dir.write("t.dbf", bytes).c_str()); }

// The numbers of a row in schema order (the text fields left out).
std::vector<std::uint32_t> numbers(const CsRow& r) { return {r.id_m, r.id_p, r.id_d, r.id_src, r.line, r.status, r.mcnt}; }
std::vector<std::uint32_t> numbers(const CdRow& r) { return {r.id_src, r.line, r.t_lines, r.type, r.used}; }
std::vector<std::uint32_t> numbers(const CeRow& r) { return {r.id_d, r.id_n, r.id_s, r.line, r.access, r.params}; }
std::vector<std::uint32_t> numbers(const CfRow& r) {
  return {static_cast<std::uint32_t>(r.ftime), r.size, r.cbytes, r.lines, r.loc, r.cnt, r.mcnt, r.flag};
}
std::vector<std::string> texts(const CsRow& r) { return {r.name}; }
std::vector<std::string> texts(const CdRow&) { return {}; }
std::vector<std::string> texts(const CeRow& r) { return {r.type == '\0' ? "" : std::string(1, r.type)}; }
std::vector<std::string> texts(const CfRow& r) { return {r.fname, r.path, r.drive}; }

// Encodes the rows, reads them back and expects each decoded row to hold
// what was encoded.
template <class Row>
void expect_round_trip(const std::vector<Row>& rows) {
  std::string bytes;
  ASSERT_TRUE(dbf_encode_rows(rows, bytes));
  TempDir dir;
  DbfHandle table = open_bytes(dir, bytes);
  ASSERT_TRUE(table);
  EXPECT_TRUE(dbf_check_schema(*table, *TABLES[Row::TABLE].schema));
  ASSERT_EQ(dbf_count(*table), rows.size());
  for (std::uint32_t r = 1; r <= rows.size(); ++r) {
    ASSERT_TRUE(dbf_read(*table, r));
    Row decoded;
    decoded.decode(*table);
    EXPECT_EQ(numbers(decoded), numbers(rows[r - 1])) << TABLES[Row::TABLE].label << " record " << r;
    EXPECT_EQ(texts(decoded), texts(rows[r - 1])) << TABLES[Row::TABLE].label << " record " << r;
  }
}

TEST(Rows, EveryTableRoundTrips) {
  CsRow symbol;
  symbol.name = std::string(MAX_TEXT_FIELD, 'n');
  symbol.id_m = 1, symbol.id_p = 2, symbol.id_d = MAX_FIELD_5, symbol.id_src = 4, symbol.line = 5;
  symbol.status = STATUS_STRUCT | STATUS_DEFINITION, symbol.mcnt = 7;
  expect_round_trip(std::vector<CsRow>{symbol, CsRow()});

  CdRow entity;
  entity.id_src = 3, entity.line = 99, entity.t_lines = 12, entity.type = CD_OTHER, entity.used = 1;
  expect_round_trip(std::vector<CdRow>{entity, CdRow()});

  CeRow entry;
  entry.id_d = 1, entry.id_n = 2, entry.id_s = 3, entry.line = 4, entry.access = ACCESS_EXPANSION, entry.params = 9;
  CeRow other = entry;
  other.type = 'X';
  CeRow blank = entry;
  blank.type = '\0';
  expect_round_trip(std::vector<CeRow>{entry, other, blank});

  CfRow file;
  file.fname = "a.c", file.path = "/src/", file.drive = "D", file.ftime = -5;
  file.size = static_cast<std::uint32_t>(MAX_FILE_SIZE), file.cbytes = 1, file.lines = 2, file.loc = 3;
  file.cnt = 4, file.mcnt = 5, file.flag = FLAG_MAIN_FILE | FLAG_ERRORS;
  CfRow marker;
  marker.path = USER_DEFINED_PATH;
  expect_round_trip(std::vector<CfRow>{file, marker});
  EXPECT_TRUE(marker.is_marker());
  EXPECT_FALSE(file.is_marker());

  CnRow name;
  name.name = "Vector";
  std::string bytes;
  ASSERT_TRUE(dbf_encode_rows(std::vector<CnRow>{name}, bytes));
  TempDir dir;
  DbfHandle table = open_bytes(dir, bytes);
  ASSERT_TRUE(table && dbf_read(*table, 1));
  CnRow decoded;
  decoded.decode(*table);
  EXPECT_EQ(decoded.name, "Vector");
}

TEST(Rows, EncodingRefusesAValueWiderThanItsField) {
  DbfRecord record(SCHEMA_CS);
  CsRow symbol;
  EXPECT_TRUE(symbol.encode(record));
  symbol.line = MAX_FIELD_5 + 1;
  EXPECT_FALSE(symbol.encode(record));
  CfRow file;
  file.ftime = -1234567890;  // 11 characters: fits FTIME exactly
  DbfRecord file_record(SCHEMA_CF);
  EXPECT_TRUE(file.encode(file_record));
  file.fname = std::string(MAX_TEXT_FIELD + 1, 'x');  // a text is cut, never refused
  EXPECT_TRUE(file.encode(file_record));
  std::string bytes;
  EXPECT_FALSE(dbf_encode_rows(std::vector<CsRow>{CsRow(), symbol}, bytes));
}

// Field texts no writer of ours produces: the row must read each of them as
// dbf_get_int() and dbf_get_text() do.
TEST(Rows, DecodingAgreesWithTheFieldReadsOnOddTexts) {
  const Rows cd = {
      {"-5", "   ", "12x", " 3 4", "9"},    {"+7", "", "\t8", "-", "-"},
      {"99999", "00012", "1 2", "x1", "0"}, {"-99999", "--1", "+-1", "  -0", " "},
  };
  TempDir dir;
  DbfHandle table = open_bytes(dir, dbf_encode_table(SCHEMA_CD, cd));
  ASSERT_TRUE(table);
  for (std::uint32_t r = 1; r <= cd.size(); ++r) {
    ASSERT_TRUE(dbf_read(*table, r));
    CdRow row;
    row.decode(*table);
    std::vector<std::uint32_t> expected;
    for (const SchemaField& field : SCHEMA_CD) {
      std::int32_t value = 0;
      EXPECT_TRUE(dbf_get_int(*table, field.name, value)) << field.name;
      expected.push_back(static_cast<std::uint32_t>(value));
    }
    EXPECT_EQ(numbers(row), expected) << "record " << r;
  }
}

// A table with other fields than the row's (opened without the schema
// check): what the table lacks is 0 or empty, a field of another type reads
// as dbf_get_int() reads it, and a field is found by name wherever it stands.
TEST(Rows, DecodingATableOfAnotherShape) {
  const Schema odd = {{"STATUS", 'N', 5, 0}, {"ID_D", 'C', 4, 0}, {"NAME", 'C', 6, 0}, {"LINE", 'N', 2, 0},
                      {"ID_SRC", 'N', 3, 0}};
  TempDir dir;
  DbfHandle table = open_bytes(dir, dbf_encode_table(odd, {{"42", "7ab", "Vector", "-3", "12"}}));
  ASSERT_TRUE(table && dbf_read(*table, 1));
  CsRow row;
  row.id_m = 9;
  row.decode(*table);
  std::int32_t id_d = 0;
  std::int32_t line = 0;
  std::int32_t id_src = 0;
  ASSERT_TRUE(dbf_get_int(*table, "ID_D", id_d));     // the text's bytes
  ASSERT_TRUE(dbf_get_int(*table, "LINE", line));     // the low two bytes of -3
  EXPECT_FALSE(dbf_get_int(*table, "ID_SRC", id_src));  // 3 bytes wide: no width a number takes
  EXPECT_EQ(row.name, "Vector");
  EXPECT_EQ(row.status, 42u);
  EXPECT_EQ(row.id_d, static_cast<std::uint32_t>(id_d));
  EXPECT_NE(row.id_d, 0u);
  EXPECT_EQ(row.line, static_cast<std::uint32_t>(line));
  EXPECT_EQ(row.line, 0xFFFDu);
  EXPECT_EQ(row.id_src, 0u);
  EXPECT_EQ(row.id_m, 0u);
  EXPECT_EQ(row.mcnt, 0u);
}

}  // namespace
}  // namespace kevo::test
