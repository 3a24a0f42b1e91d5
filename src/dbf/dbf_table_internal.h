// Inside the table store: the open table and the primitives that read a field
// of the current record in place. Only dbf/*.cc include this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/memory.h"
#include "dbf/dbf_table.h"

namespace kevo {

struct FileCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};

/// The largest number of fields whose descriptors a row keeps at hand.
inline constexpr std::size_t MAX_ROW_FIELDS = 16;

/// How a row reads one of its fields from a table: where the field's bytes
/// stand in the record buffer and how they are read.
struct RowField {
  enum Kind : std::uint8_t {
    ABSENT,    ///< the table has no such field, or it lies beyond the record
    TEXT,      ///< a character field
    NUMBER,    ///< a numeric field, read in place into `width` bytes
    OTHER,     ///< anything else: read by dbf_get_field()
  };
  const FieldDef* field = nullptr;
  const char* bytes = nullptr;  ///< inside DbfTable::record, which never moves
  std::uint8_t length = 0;
  std::uint8_t width = 0;       ///< NUMBER: the smaller of 4 and the length
  Kind kind = ABSENT;
};

/// One open table. It owns every member; dbf_close() releases them all.
struct DbfTable {
  FreeBlock<char> file_name;           ///< copy of the path given to dbf_open
  std::unique_ptr<FILE, FileCloser> stream;
  unsigned char header[dbf::HEADER_SIZE] = {};
  std::uint32_t field_count = 0;
  bool has_current = false;            ///< a record has been read successfully
  std::uint32_t current = 0;           ///< current record number, 0 before the first read
  FreeBlock<FieldDef> fields;          ///< field_count descriptors, file order
  FreeBlock<unsigned char> record;     ///< the current record, record_length() bytes

  /// Records read from the file and not yet passed on: records block_first
  /// to block_first + block_records - 1, one after the other. A read that
  /// continues where the block ends fills the whole block (a scan reads the
  /// table in few large reads); any other read fills only a few kilobytes.
  FreeBlock<unsigned char> block;
  std::uint32_t block_capacity = 0;    ///< records the block holds when full
  std::uint32_t block_first = 0;       ///< 0: the block holds nothing
  std::uint32_t block_records = 0;
  /// Where the last read from the file ended, when known; a read that
  /// starts there continues it (DbfStats counts no positioning for it). The
  /// reads are positioned reads (platform::read_at), whatever the stream's
  /// own position.
  std::uint64_t stream_position = 0;
  bool position_known = false;
  /// The name-order mark holds (format.h): the exact and prefix searches of
  /// the NAME field may search by halves.
  bool name_ordered = false;
  DbfStats stats;

  /// The field the last search asked for by name (dbf_search.cc).
  struct LastSearch {
    bool valid = false;
    char name[16] = {};  ///< the name as given, zero-terminated
    const FieldDef* field = nullptr;
  } last_search;

  /// How the fields of a row type's schema are read from this table,
  /// worked out once (rows.cc).
  const SchemaField* row_schema = nullptr;
  RowField row_fields[MAX_ROW_FIELDS] = {};

  std::uint32_t record_count() const { return dbf::decode_u32(header + dbf::HEADER_RECORD_COUNT); }
  std::uint16_t header_length() const { return dbf::decode_u16(header + dbf::HEADER_LENGTH); }
  std::uint16_t record_length() const { return dbf::decode_u16(header + dbf::HEADER_RECORD_LENGTH); }
};

/// The field's bytes within the current record, or null when the descriptor
/// places the field (partly) beyond the record.
inline const char* field_bytes(const DbfTable& table, const FieldDef& field) {
  if (static_cast<std::uint32_t>(field.offset()) + field.length() > table.record_length()) return nullptr;
  return reinterpret_cast<const char*>(table.record.get()) + field.offset();
}

/// Decimal text as atoi reads it, from at most `length` bytes: leading white
/// space, one sign, digits up to the first other character (a zero byte or a
/// blank ends the number), 0 without digits; overflow wraps.
inline std::int32_t parse_decimal(const char* text, std::size_t length) {
  const char* at = text;
  const char* const end = text + length;
  // Blanks are the usual padding; other white space as atoi skips it.
  while (at != end && (*at == ' ' || static_cast<unsigned char>(*at - '\t') <= '\r' - '\t')) ++at;
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) negative = *at++ == '-';
  std::uint32_t value = 0;
  for (; at != end; ++at) {
    const std::uint32_t digit = static_cast<unsigned char>(*at) - static_cast<std::uint32_t>('0');
    if (digit > 9) break;
    value = value * 10u + digit;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

/// The number as a field of `width` bytes stores it (width 4, 2 or 1; the
/// low bytes of a narrower one), written to the first `width` bytes of
/// `destination`. False for any other width.
inline bool store_number(std::int32_t number, std::size_t width, void* destination) {
  if (width == 4) {
    std::memcpy(destination, &number, 4);
  } else if (width == 2) {
    const std::int16_t low = static_cast<std::int16_t>(number);
    std::memcpy(destination, &low, 2);
  } else if (width == 1) {
    const std::int8_t low = static_cast<std::int8_t>(number);
    std::memcpy(destination, &low, 1);
  } else {
    return false;
  }
  return true;
}

/// Makes the block hold record n, reading from the file when it does not,
/// and returns the number of records the block holds from n on (0 when
/// record n cannot be read). `records` then points at record n in the block.
/// The table's current record does not change. With `may_fill` false a read
/// brings only a few kilobytes even when it continues the block.
std::uint32_t dbf_block_at(DbfTable& table, std::uint32_t n, const unsigned char*& records, bool may_fill = true);

/// Makes record n, which the block holds, the current record.
inline void dbf_take(DbfTable& table, std::uint32_t n) {
  std::memcpy(table.record.get(),
              table.block.get() + static_cast<std::size_t>(n - table.block_first) * table.record_length(),
              table.record_length());
  table.current = n;
  table.has_current = true;
}

/// Length of the text a character field delivers from bytes [0, length): up
/// to the first zero byte, without trailing blanks.
std::size_t delivered_length(const char* bytes, std::size_t length);

}  // namespace kevo
