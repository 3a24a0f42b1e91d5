// The table reader: records by number, fields by name, and malformed files.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>

#include "dbf/dbf_writer.h"
#include "test_util.h"

namespace kevo::test {
namespace {

// A table with a field of every width the numeric reader treats differently.
const Schema WIDTHS = {
    {"NAME", 'C', 10, 0}, {"N1", 'N', 1, 0}, {"N2", 'N', 2, 0},
    {"N3", 'N', 3, 0},    {"N4", 'N', 4, 0}, {"NUM", 'N', 6, 0},
};

const Schema LONG_TEXT = {{"TEXT", 'C', 255, 0}, {"LINE", 'N', 5, 0}};

DbfHandle open_bytes(const TempDir& dir, const std::string& bytes, const std::string& name = "t.dbf") {
  return dbf_open(dir.write(name, bytes).c_str());
}

std::string get_text(DbfTable& table, const char* field, std::uint32_t size = 300) {
  std::vector<char> buffer(size, 'Z');
  EXPECT_TRUE(dbf_get(table, field, buffer.data(), size)) << field;
  return std::string(buffer.data());
}

std::int32_t get_number(DbfTable& table, const char* field) {
  std::int32_t value = 0;
  EXPECT_TRUE(dbf_get(table, field, &value, sizeof value)) << field;
  return value;
}

void patch_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  dbf::encode_u16(reinterpret_cast<unsigned char*>(bytes.data() + at), value);
}

TEST(DbfWriter, HeaderAndRecordBytes) {
  const Schema schema = {{"NAME", 'C', 3, 0}, {"LONGFIELDNAME", 'N', 4, 2}};
  const std::time_t before = std::time(nullptr);
  const std::string table = dbf_encode_table(schema, {{"ab", "-12"}});
  std::tm today{};
  gmtime_r(&before, &today);

  std::string header(98, '\0');
  header[0] = 0x03;
  header[1] = static_cast<char>(today.tm_year % 100);
  header[2] = static_cast<char>(today.tm_mon + 1);
  header[3] = static_cast<char>(today.tm_mday);
  header[4] = 1;    // record count
  header[8] = 98;   // header length 32 * 2 + 34
  header[10] = 8;   // record length 1 + 3 + 4
  std::memcpy(&header[32], "NAME", 4);
  header[32 + 11] = 'C';
  header[32 + 16] = 3;
  std::memcpy(&header[64], "LONGFIELDN", 10);  // cut to 10, byte 10 stays zero
  header[64 + 11] = 'N';
  header[64 + 16] = 4;
  header[64 + 17] = 2;
  header[96] = 0x0D;
  EXPECT_EQ(table, header + " ab  -12" + "\x1a");
}

// A number set in its field gives the bytes its decimal text gives, in
// every width, for values that fill the field, overflow it by one digit or
// by the sign, and at the ends of the range; a character field takes the
// text left-aligned. What does not fit leaves the field blank and says so.
TEST(DbfWriter, NumbersSetAsTheirDecimalText) {
  const Schema schema = {{"N1", 'N', 1, 0}, {"N2", 'N', 2, 0}, {"N5", 'N', 5, 0},
                         {"N20", 'N', 20, 0}, {"TEXT", 'C', 4, 0}};
  const std::int64_t values[] = {0, 7, -7, 9, 10, -10, 99, 100, -9999, 99999, 100000, -99999,
                                 INT64_MAX, INT64_MIN, INT64_MIN + 1, 123456789012345LL};
  for (std::size_t field = 0; field < schema.size(); ++field) {
    for (const std::int64_t value : values) {
      SCOPED_TRACE(std::string(schema[field].name) + " " + std::to_string(value));
      DbfRecord by_number(schema), by_text(schema);
      for (DbfRecord* record : {&by_number, &by_text}) record->set_text(field, "xx");  // a value to replace
      const bool set = by_number.set_number(field, value);
      EXPECT_EQ(set, by_text.set_text(field, std::to_string(value)));
      EXPECT_EQ(by_number.bytes(), by_text.bytes());
    }
  }
  DbfRecord record(schema);
  EXPECT_FALSE(record.set_number(schema.size(), 1));
  EXPECT_EQ(record.bytes(), std::string(1 + 1 + 2 + 5 + 20 + 4, ' '));
}

TEST(DbfRead, RecordZeroAndBeyondTheCountLeaveTheCurrentRecord) {
  TempDir dir;
  DbfHandle t = open_bytes(dir, dbf_encode_table(WIDTHS, {{"one"}, {"two"}, {"three"}}));
  ASSERT_TRUE(t);
  EXPECT_EQ(dbf_count(*t), 3u);
  EXPECT_FALSE(dbf_read(*t, 1 + 3));
  EXPECT_EQ(dbf_recno(*t), 0u);
  ASSERT_TRUE(dbf_read(*t, 2));
  EXPECT_FALSE(dbf_read(*t, 0));
  EXPECT_FALSE(dbf_read(*t, 4));
  EXPECT_FALSE(dbf_read(*t, 0xFFFFFFFFu));
  EXPECT_EQ(dbf_recno(*t), 2u);
  EXPECT_EQ(get_text(*t, "NAME"), "two");
  // The next read in sequence still follows record 2.
  ASSERT_TRUE(dbf_read(*t, 3));
  EXPECT_EQ(get_text(*t, "NAME"), "three");
}

TEST(DbfRead, EmptyTableRejectsEveryRead) {
  TempDir dir;
  DbfHandle t = open_bytes(dir, dbf_encode_table(WIDTHS, {}));
  ASSERT_TRUE(t);
  EXPECT_EQ(dbf_count(*t), 0u);
  EXPECT_FALSE(dbf_read(*t, 1));
  EXPECT_EQ(dbf_recno(*t), 0u);
}

TEST(DbfRead, RecordsAlreadyReadAreServedWithoutReadingAgain) {
  TempDir dir;
  DbfHandle t = open_bytes(dir, dbf_encode_table(WIDTHS, {{"a"}, {"b"}, {"c"}, {"d"}}));
  ASSERT_TRUE(t);
  // A small table arrives in one read; going back and forth reads no more.
  const char* const names[] = {"a", "b", "c", "d"};
  for (std::uint32_t n : {1u, 2u, 3u, 3u, 4u, 1u, 4u}) {
    ASSERT_TRUE(dbf_read(*t, n));
    EXPECT_EQ(get_text(*t, "NAME"), names[n - 1]);
  }
  EXPECT_EQ(dbf_stats(*t).reads, 1u);
  EXPECT_EQ(dbf_stats(*t).positionings, 1u);
}

TEST(DbfRead, AScanReadsInLargeReadsAndAJumpPositionsOnce) {
  TempDir dir;
  Rows rows;
  for (int i = 0; i < 20000; ++i) rows.push_back({std::to_string(i)});
  DbfHandle t = open_bytes(dir, dbf_encode_table(LONG_TEXT, rows));
  ASSERT_TRUE(t);
  for (std::uint32_t n = 1; n <= rows.size(); ++n) ASSERT_TRUE(dbf_read(*t, n));
  EXPECT_EQ(get_text(*t, "TEXT"), "19999");
  // About 5 MB in reads of many kilobytes each, positioned once at record 1.
  EXPECT_EQ(dbf_stats(*t).positionings, 1u);
  EXPECT_LT(dbf_stats(*t).reads, 200u);
  // A jump back to a record read long ago positions and reads again.
  const DbfStats before = dbf_stats(*t);
  ASSERT_TRUE(dbf_read(*t, 7));
  EXPECT_EQ(get_text(*t, "TEXT"), "6");
  EXPECT_EQ(dbf_stats(*t).positionings, before.positionings + 1);
  EXPECT_EQ(dbf_stats(*t).reads, before.reads + 1);
  // The record after the block's end continues without positioning.
  std::uint32_t n = 8;
  while (dbf_stats(*t).reads == before.reads + 1) {
    ASSERT_TRUE(dbf_read(*t, n));
    EXPECT_EQ(get_text(*t, "TEXT"), std::to_string(n - 1));
    ++n;
  }
  EXPECT_EQ(dbf_stats(*t).positionings, before.positionings + 1);
}

TEST(DbfGet, NumericStoreWidths) {
  TempDir dir;
  DbfHandle t = open_bytes(dir, dbf_encode_table(WIDTHS, {{"x", "7", "-5", "300", "1234", "-70000"}}));
  ASSERT_TRUE(t);
  ASSERT_TRUE(dbf_read(*t, 1));

  struct Case {
    const char* field;
    std::uint32_t size;
    bool ok;
    std::vector<unsigned char> expected;  // the 4 destination bytes afterwards
  };
  const unsigned char F = 0xAB;  // an untouched byte
  const Case cases[] = {
      {"N1", 4, true, {7, F, F, F}},
      {"N2", 4, true, {0xFB, 0xFF, F, F}},  // -5 in 16 bits
      {"N3", 4, false, {F, F, F, F}},       // width 3 cannot be stored
      {"N3", 2, true, {0x2C, 0x01, F, F}},  // 300 in 16 bits
      {"N3", 1, true, {0x2C, F, F, F}},     // 300 in 8 bits
      {"N4", 4, true, {0xD2, 0x04, 0, 0}},  // 1234
      {"NUM", 4, true, {0x90, 0xEE, 0xFE, 0xFF}},  // -70000
      {"NUM", 2, true, {0x90, 0xEE, F, F}},
      {"NUM", 3, false, {F, F, F, F}},
      {"NUM", 8, false, {F, F, F, F}},      // w = field width 6
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> destination(8, F);
    EXPECT_EQ(dbf_get(*t, c.field, destination.data(), c.size), c.ok) << c.field << " size " << c.size;
    EXPECT_EQ(std::vector<unsigned char>(destination.begin(), destination.begin() + 4), c.expected)
        << c.field << " size " << c.size;
    EXPECT_EQ(destination[4], F);
  }
}

TEST(DbfGet, NumericText) {
  const Schema schema = {{"NUM", 'N', 6, 0}};
  const struct {
    const char* stored;
    std::int32_t value;
  } cases[] = {
      {"    42", 42}, {"    -7", -7}, {" 12.50", 12}, {"      ", 0}, {"  +3  ", 3},
      {"   abc", 0},  {" 1 2  ", 1},  {"-0    ", 0}, {"000009", 9}, {"  \t 5", 5},
  };
  TempDir dir;
  Rows rows;
  for (const auto& c : cases) rows.push_back({c.stored});
  std::string bytes = dbf_encode_table(schema, rows);
  // The writer right-aligns; put the stored texts in place exactly as given.
  for (std::size_t i = 0; i < rows.size(); ++i) std::memcpy(&bytes[66 + i * 7 + 1], cases[i].stored, 6);
  DbfHandle t = open_bytes(dir, bytes);
  ASSERT_TRUE(t);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(dbf_read(*t, static_cast<std::uint32_t>(i + 1)));
    EXPECT_EQ(get_number(*t, "NUM"), cases[i].value) << "'" << cases[i].stored << "'";
  }
}

TEST(DbfGet, CharacterFieldIsCutToSizeLessOneAndLosesTrailingBlanks) {
  TempDir dir;
  DbfHandle t = open_bytes(dir, dbf_encode_table(LONG_TEXT, {{"ABCDEF"}, {"A    B"}, {"   "}, {"  lead"}}));
  ASSERT_TRUE(t);
  ASSERT_TRUE(dbf_read(*t, 1));
  EXPECT_EQ(get_text(*t, "TEXT", 3), "AB");
  EXPECT_EQ(get_text(*t, "TEXT", 1), "");
  EXPECT_EQ(get_text(*t, "TEXT", 256), "ABCDEF");
  ASSERT_TRUE(dbf_read(*t, 2));
  EXPECT_EQ(get_text(*t, "TEXT", 3), "A");  // "A " cut, then trimmed
  ASSERT_TRUE(dbf_read(*t, 3));
  EXPECT_EQ(get_text(*t, "TEXT"), "");
  ASSERT_TRUE(dbf_read(*t, 4));
  EXPECT_EQ(get_text(*t, "TEXT"), "  lead");
}

TEST(DbfGet, DeletedRecordReadsLikeAnyOther) {
  TempDir dir;
  DbfRecord record(LONG_TEXT);
  record.set("TEXT", "gone");
  record.set("LINE", 17);
  record.set_deleted(true);
  std::string bytes = dbf_encode_header(LONG_TEXT, 1) + record.bytes();
  ASSERT_EQ(bytes[98], '*');
  DbfHandle t = open_bytes(dir, bytes);
  ASSERT_TRUE(t);
  ASSERT_TRUE(dbf_read(*t, 1));
  EXPECT_EQ(get_text(*t, "TEXT"), "gone");
  EXPECT_EQ(get_number(*t, "LINE"), 17);
}

TEST(DbfGet, BeforeTheFirstReadFieldsAreEmptyAndZero) {
  TempDir dir;
  DbfHandle t = open_bytes(dir, dbf_encode_table(LONG_TEXT, {{"text", "5"}}));
  ASSERT_TRUE(t);
  EXPECT_EQ(dbf_recno(*t), 0u);
  EXPECT_EQ(get_text(*t, "TEXT"), "");
  std::int32_t value = -1;
  EXPECT_TRUE(dbf_get(*t, "LINE", &value, 4));
  EXPECT_EQ(value, 0);
}

TEST(DbfGet, UnknownNameAndUnreadableType) {
  const Schema schema = {{"NAME", 'C', 5, 0}, {"WHEN", 'D', 8, 0}};
  TempDir dir;
  DbfHandle t = open_bytes(dir, dbf_encode_table(schema, {{"a", "20240101"}}));
  ASSERT_TRUE(t);
  ASSERT_TRUE(dbf_read(*t, 1));
  char buffer[20] = "untouched";
  EXPECT_FALSE(dbf_get(*t, "NOPE", buffer, sizeof buffer));
  EXPECT_FALSE(dbf_get(*t, "WHEN", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "untouched");
}

TEST(DbfField, NameIsComparedAsAPrefixOfAtMostTenBytes) {
  const Schema schema = {{"LINES", 'N', 5, 0}, {"LINE", 'N', 5, 0}, {"ABCDEFGHIJ", 'C', 3, 0}, {"name", 'C', 3, 0}};
  TempDir dir;
  DbfHandle t = open_bytes(dir, dbf_encode_table(schema, {}));
  ASSERT_TRUE(t);
  const FieldDef* fields = &dbf_field_at(*t, 0);
  const struct {
    const char* name;
    const FieldDef* expected;
  } cases[] = {
      {"LINE", &fields[0]},         // a prefix of an earlier field selects it
      {"LINES", &fields[0]},
      {"", &fields[0]},             // the empty name selects the first field
      {"ABCDEFGHIJKLM", &fields[2]},  // characters after the tenth are ignored
      {"NAME", nullptr},            // case matters
      {"name", &fields[3]},
      {"LINEX", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(dbf_field(*t, c.name), c.expected) << "'" << c.name << "'";
  EXPECT_EQ(fields[0].offset(), 1);
  EXPECT_EQ(fields[1].offset(), 6);
  EXPECT_EQ(fields[3].offset(), 14);
}

TEST(TrimTrailingBlanks, OnlySpacesGo) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"   ", ""}, {"a  ", "a"}, {"  a", "  a"}, {"a\t", "a\t"}, {"a b ", "a b"}};
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_STREQ(trim_trailing_blanks(text.data()), c.out);
    std::string copy = c.in;
    trim_trailing_blanks(copy);
    EXPECT_EQ(copy, c.out);
  }
}

TEST(DbfOpen, MalformedFilesAreNotOpenable) {
  const std::string valid = dbf_encode_table(LONG_TEXT, {{"x", "1"}});
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty file", ""},
      {"header of 31 bytes", valid.substr(0, 31)},
      {"descriptors short", valid.substr(0, 32 + 32 + 31)},
  };
  for (std::uint16_t length : {0, 1, 32}) {
    std::string bytes = valid;
    patch_u16(bytes, dbf::HEADER_LENGTH, length);
    cases.push_back({"header length below 33", bytes});
  }
  {
    // Claims three descriptors, the file holds two and then records.
    std::string bytes = dbf_encode_header(LONG_TEXT, 0);
    patch_u16(bytes, dbf::HEADER_LENGTH, 32 * 3 + 34);
    cases.push_back({"more descriptors than the file holds", bytes});
  }
  {
    std::string bytes = valid;
    patch_u16(bytes, dbf::HEADER_RECORD_LENGTH, 0);
    cases.push_back({"record length 0", bytes});
  }
  TempDir dir;
  for (const Case& c : cases) EXPECT_FALSE(open_bytes(dir, c.bytes)) << c.what;
  EXPECT_FALSE(dbf_open(dir.file("missing.dbf").c_str()));
  EXPECT_FALSE(dbf_open(dir.path().c_str())) << "a directory";
}

TEST(DbfOpen, HeaderLengthRoundsTheDescriptorCountDown) {
  TempDir dir;
  std::string bytes = dbf_encode_table(LONG_TEXT, {{"hello", "9"}});
  // 32 * 2 + 33 still gives two descriptors, and so does 32 * 2 + 64, when
  // the records start there.
  for (std::uint16_t length : {32 * 2 + 33, 32 * 2 + 64}) {
    std::string patched = bytes.substr(0, 98);
    patch_u16(patched, dbf::HEADER_LENGTH, length);
    patched.resize(length, '\0');
    patched += bytes.substr(98);
    DbfHandle t = open_bytes(dir, patched);
    ASSERT_TRUE(t) << length;
    EXPECT_EQ(dbf_field_count(*t), 2u);
    ASSERT_TRUE(dbf_read(*t, 1));
    EXPECT_EQ(get_text(*t, "TEXT"), "hello");
    EXPECT_EQ(get_number(*t, "LINE"), 9);
  }
  std::string none = bytes;
  patch_u16(none, dbf::HEADER_LENGTH, 33 + 31);
  DbfHandle t = open_bytes(dir, none);
  ASSERT_TRUE(t);
  EXPECT_EQ(dbf_field_count(*t), 0u);
  EXPECT_EQ(dbf_field(*t, ""), nullptr);
}

TEST(DbfGet, FieldBeyondTheRecordLengthFails) {
  TempDir dir;
  std::string bytes = dbf_encode_table(LONG_TEXT, {{"text", "12345"}});
  // The record is said to end inside LINE (1 + 255 + 3 bytes).
  patch_u16(bytes, dbf::HEADER_RECORD_LENGTH, 259);
  DbfHandle t = open_bytes(dir, bytes);
  ASSERT_TRUE(t);
  ASSERT_TRUE(dbf_read(*t, 1));
  EXPECT_EQ(get_text(*t, "TEXT"), "text");
  std::int32_t value = -1;
  EXPECT_FALSE(dbf_get(*t, "LINE", &value, 4));
  EXPECT_EQ(value, -1);
  std::string text;
  EXPECT_TRUE(dbf_get_text(*t, "TEXT", text));
  EXPECT_EQ(text, "text");
}

// A model of the rows written: text cut to its field and without trailing
// blanks, numbers as written.
struct ModelRow {
  std::string name;
  std::string note;
  std::int32_t a = 0;
  std::int32_t b = 0;
};

TEST(DbfRoundTrip, WriterAndReaderAgreeWithAModel) {
  const Schema schema = {{"NAME", 'C', 12, 0}, {"A", 'N', 7, 0}, {"NOTE", 'C', 40, 0}, {"B", 'N', 11, 0}};
  std::mt19937 random(12345);
  const std::string alphabet = "abcXYZ_09 ";
  auto random_text = [&](std::size_t max) {
    std::string text(random() % (max + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  TempDir dir;
  const std::string path = dir.file("round.dbf");
  std::vector<ModelRow> model;
  DbfWriter writer;
  ASSERT_TRUE(writer.open(path, schema));
  for (int i = 0; i < 300; ++i) {
    ModelRow row;
    const std::string name = random_text(16);  // may be longer than the field
    const std::string note = random_text(40);
    row.a = static_cast<std::int32_t>(random() % 2000001) - 1000000;
    row.b = static_cast<std::int32_t>(random());
    DbfRecord record(schema);
    ASSERT_TRUE(record.set("NAME", name));
    ASSERT_TRUE(record.set("NOTE", note));
    ASSERT_TRUE(record.set("A", std::int64_t{row.a}));
    ASSERT_TRUE(record.set("B", std::int64_t{row.b}));
    record.set_deleted(i % 7 == 0);
    ASSERT_TRUE(writer.add(record));
    row.name = name.substr(0, 12);
    row.note = note;
    trim_trailing_blanks(row.name);
    trim_trailing_blanks(row.note);
    model.push_back(row);
  }
  ASSERT_TRUE(writer.close());

  DbfHandle t = dbf_open(path.c_str());
  ASSERT_TRUE(t);
  ASSERT_EQ(dbf_count(*t), model.size());
  ASSERT_TRUE(dbf_check_schema(*t, schema));
  auto check = [&](std::uint32_t n) {
    ASSERT_TRUE(dbf_read(*t, n));
    const ModelRow& row = model[n - 1];
    EXPECT_EQ(get_text(*t, "NAME"), row.name) << n;
    EXPECT_EQ(get_text(*t, "NOTE"), row.note) << n;
    EXPECT_EQ(get_number(*t, "A"), row.a) << n;
    EXPECT_EQ(get_number(*t, "B"), row.b) << n;
  };
  for (std::uint32_t n = 1; n <= model.size(); ++n) check(n);
  EXPECT_EQ(dbf_stats(*t).positionings, 1u);
  for (int i = 0; i < 200; ++i) check(static_cast<std::uint32_t>(random() % model.size()) + 1);
  EXPECT_FALSE(dbf_read(*t, static_cast<std::uint32_t>(model.size()) + 1));
}

TEST(DbfOpen, EveryPrefixOfATableOpensOrFailsCleanly) {
  const std::string valid = dbf_encode_table(LONG_TEXT, {{"first", "1"}, {"second", "2"}, {"third", "3"}});
  const std::size_t descriptors_end = 32 + 2 * 32;
  const std::size_t header_length = 98;
  const std::size_t record_length = 261;
  TempDir dir;
  for (std::size_t size = 0; size <= valid.size(); ++size) {
    SCOPED_TRACE(size);
    DbfHandle t = open_bytes(dir, valid.substr(0, size));
    ASSERT_EQ(static_cast<bool>(t), size >= descriptors_end);
    if (!t) continue;
    for (std::uint32_t n = 1; n <= 3; ++n) {
      const bool whole = size >= header_length + n * record_length;
      ASSERT_EQ(dbf_read(*t, n), whole) << "record " << n;
      if (!whole) break;
      std::int32_t line = 0;
      ASSERT_TRUE(dbf_get(*t, "LINE", &line, 4));
      EXPECT_EQ(line, static_cast<std::int32_t>(n));
    }
    // A failed read keeps the current record; reading record 1 again works
    // whenever it is whole.
    EXPECT_EQ(dbf_read(*t, 1), size >= header_length + record_length);
  }
}

}  // namespace
}  // namespace kevo::test
