// Table store: one table file (open, read a record by number, get a field of
// the current record) and the record search over it. The database set of
// five tables lives in database.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbf/format.h"
#include "dbf/tables.h"
#include "base/memory.h"

namespace kevo {

/// How a character field is compared with a text key. Any other value
/// matches no record.
enum MatchKind : int {
  MATCH_EXACT = 0,      ///< the field's text equals the key
  MATCH_PREFIX = 1,     ///< the field's text begins with the key
  MATCH_SUBSTRING = 2,  ///< the key occurs anywhere in the field's text
};

/// One field descriptor as read from the file; bytes 18 and 19 are replaced
/// by the field's offset within a record (1 for the first field).
struct FieldDef {
  unsigned char raw[dbf::DESCRIPTOR_SIZE];

  const unsigned char* name() const { return raw + dbf::DESCRIPTOR_NAME; }
  char type() const { return static_cast<char>(raw[dbf::DESCRIPTOR_TYPE]); }
  std::uint8_t length() const { return raw[dbf::DESCRIPTOR_LENGTH]; }
  std::uint8_t decimals() const { return raw[dbf::DESCRIPTOR_DECIMALS]; }
  std::uint16_t offset() const { return dbf::decode_u16(raw + dbf::DESCRIPTOR_OFFSET); }
};

struct FileCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};

/// One open table. It owns every member; dbf_close() releases them all.
struct DbfTable {
  FreeBlock<char> file_name;           ///< copy of the path given to dbf_open
  std::unique_ptr<FILE, FileCloser> stream;
  unsigned char header[dbf::HEADER_SIZE] = {};
  std::uint32_t field_count = 0;
  bool has_current = false;            ///< a record has been read successfully
  std::uint32_t value_size = 0;        ///< longest field + 1, at least 50
  std::uint32_t current = 0;           ///< current record number, 0 before the first read
  FreeBlock<FieldDef> fields;          ///< field_count descriptors, file order
  FreeBlock<unsigned char> record;     ///< the current record, record_length() bytes
  FreeBlock<char> value;               ///< scratch space of value_size bytes

  /// The stream stands right behind the current record, so the next record
  /// can be read without asking for or changing its position.
  bool in_sequence = false;
  /// Position queries and positionings made so far (for tests and benchmarks).
  std::uint64_t position_queries = 0;
  std::uint64_t positionings = 0;

  std::uint32_t record_count() const { return dbf::decode_u32(header + dbf::HEADER_RECORD_COUNT); }
  std::uint16_t header_length() const { return dbf::decode_u16(header + dbf::HEADER_LENGTH); }
  std::uint16_t record_length() const { return dbf::decode_u16(header + dbf::HEADER_RECORD_LENGTH); }
};

/// Releases a table and everything it owns; null is passed over.
void dbf_close(DbfTable* table);

struct DbfCloser {
  void operator()(DbfTable* table) const { dbf_close(table); }
};
using DbfHandle = std::unique_ptr<DbfTable, DbfCloser>;

/// Opens a table file for reading (opened for update, sharing allowed; it is
/// never written). Null, without a message, when the file cannot be opened,
/// its header or descriptors are short, its header length is below 33 or its
/// record length is 0. A refused allocation stops the run.
DbfHandle dbf_open(const char* path);

/// Makes record n (1-based) the current record. False for 0, for a number
/// beyond the record count, for a positioning failure and for a short read;
/// the current record then stays as it was.
bool dbf_read(DbfTable& table, std::uint32_t n);

/// Stores the named field of the current record in `destination`:
/// type "C" as text of at most size - 1 bytes without trailing blanks (size
/// must be at least 1); type "N" as an integer in the first w bytes, w the
/// smaller of size and the field's length, which must be 4, 2 or 1. False for
/// an unknown field, another type, another width, or a field that reaches
/// beyond the record.
bool dbf_get(DbfTable& table, const char* name, void* destination, std::uint32_t size);

/// dbf_get() of a field already found with dbf_field().
bool dbf_get_field(DbfTable& table, const FieldDef& field, void* destination, std::uint32_t size);

/// dbf_get() into a 32-bit integer that starts at 0.
bool dbf_get_int(DbfTable& table, const char* name, std::int32_t& value);
/// dbf_get() of a character field into a text, whole.
bool dbf_get_text(DbfTable& table, const char* name, std::string& text);

/// The current record's number; 0 before the first successful read.
std::uint32_t dbf_recno(const DbfTable& table);

/// The record count of the header.
std::uint32_t dbf_count(const DbfTable& table);

/// The first field whose stored name begins with `name` (at most 10 bytes
/// compared, case-sensitive), or null.
const FieldDef* dbf_field(const DbfTable& table, const char* name);

/// Decimal text as atoi reads it: leading white space, one sign, digits up
/// to the first other character, 0 without digits; overflow wraps.
std::int32_t parse_atoi(const char* text);

/// Cuts the text behind its last character that is not a space.
char* trim_trailing_blanks(char* text);
void trim_trailing_blanks(std::string& text);

/// Record search: reads records in ascending order from record 1
/// (find_first) or from the one after the current record (find_next) and
/// returns the number of the first record whose field matches, or 0 when none
/// does, the field is unknown or of another type, or a read fails. The found
/// record is the table's current record. For a character field the key loses
/// its trailing blanks, in place.
std::uint32_t dbf_find_first(DbfTable& table, const char* field, std::string& key, int kind);
std::uint32_t dbf_find_next(DbfTable& table, const char* field, std::string& key, int kind);
/// The same for a numeric field, matched by equality.
std::uint32_t dbf_find_first(DbfTable& table, const char* field, std::int32_t key);
std::uint32_t dbf_find_next(DbfTable& table, const char* field, std::int32_t key);

/// True when the table's header and descriptors match the schema byte for
/// byte: field count, header length 32 n + 34, record length, and each
/// descriptor's name (10 bytes, zero padded), type, length and decimals.
bool dbf_check_schema(const DbfTable& table, const Schema& schema);

}  // namespace kevo
