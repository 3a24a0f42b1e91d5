// Table store: one table file (open, read a record by number, get a field of
// the current record) and the record search over it. The database set of
// five tables lives in database.h, the typed records of each in rows.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/format.h"
#include "dbf/tables.h"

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

/// One open table; only the functions below look inside.
struct DbfTable;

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

/// dbf_read() for reads by number that hop from record to record: a read
/// from the file brings a few kilobytes even when record n follows the
/// records read last, where dbf_read() fills the whole block for a scan.
bool dbf_read_near(DbfTable& table, std::uint32_t n);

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

/// The commit stamp of the header (format.h): 0 when the table has none.
std::uint64_t dbf_commit_stamp(const DbfTable& table);

/// The first field whose stored name begins with `name` (at most 10 bytes
/// compared, case-sensitive), or null.
const FieldDef* dbf_field(const DbfTable& table, const char* name);

/// The bytes of a field in the current record as they stand (blanks and all);
/// empty when the descriptor places the field (partly) beyond the record.
std::string_view dbf_field_bytes(const DbfTable& table, const FieldDef& field);

/// The number of field descriptors, and descriptor i (0-based, in file order).
std::uint32_t dbf_field_count(const DbfTable& table);
const FieldDef& dbf_field_at(const DbfTable& table, std::uint32_t i);

/// What a table has done so far, for tests and benchmarks: how often it
/// read from the file, and how often it had to move the file's position first.
struct DbfStats {
  std::uint64_t reads = 0;
  std::uint64_t positionings = 0;
};
DbfStats dbf_stats(const DbfTable& table);

/// True when the table carries the name-order mark (format.h) and it matches
/// the file: the exact and prefix searches of NAME then search by halves.
bool dbf_name_ordered(const DbfTable& table);

/// Header bytes 12 to 23 as read: the name-order or the index mark
/// (format.h), or zeros.
std::array<unsigned char, dbf::HEADER_MARK_SIZE> dbf_header_mark(const DbfTable& table);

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
/// its trailing blanks, in place. On a table whose name-order mark holds, an
/// exact or prefix search of NAME finds the same record by halving the
/// records (dbf_name_ordered) instead of reading them all.
std::uint32_t dbf_find_first(DbfTable& table, const char* field, std::string& key, int kind);
std::uint32_t dbf_find_next(DbfTable& table, const char* field, std::string& key, int kind);
/// The same for a numeric field, matched by equality.
std::uint32_t dbf_find_first(DbfTable& table, const char* field, std::int32_t key);
std::uint32_t dbf_find_next(DbfTable& table, const char* field, std::int32_t key);
/// The same for a numeric field whose value is any of `keys`, which must be
/// in ascending order: one scan finds the records of many keys.
std::uint32_t dbf_find_first(DbfTable& table, const char* field, const std::vector<std::int32_t>& keys);
std::uint32_t dbf_find_next(DbfTable& table, const char* field, const std::vector<std::int32_t>& keys);

/// True when the table's header and descriptors match the schema byte for
/// byte: field count, header length 32 n + 34, record length, and each
/// descriptor's name (10 bytes, zero padded), type, length and decimals.
bool dbf_check_schema(const DbfTable& table, const Schema& schema);

}  // namespace kevo
