// Typed records: one row type per table that decodes the table's current
// record and encodes itself into a record of the table's schema. The queries
// read rows; the indexer, the benchmark generator and the seed tool write
// them. A row is decoded only for a record a search has already matched: the
// search itself compares the field in place (dbf_table.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "dbf/dbf_writer.h"

namespace kevo {

// Every row: decode() reads the table's current record, each field as
// dbf_get_text() and dbf_get_int() deliver it (numbers as the bits of the
// 32-bit value); a field the table lacks or cannot deliver is 0 or empty.
// encode() sets the fields of a record of the table's schema in order and is
// false, the record left incomplete, at the first value that does not fit
// its field.

/// A CS record: one declaration of a name.
struct CsRow {
  static constexpr TableId TABLE = TABLE_CS;
  std::string name;
  std::uint32_t id_m = 0, id_p = 0, id_d = 0, id_src = 0, line = 0, status = 0, mcnt = 0;

  void decode(DbfTable& table);
  bool encode(DbfRecord& record) const;
};

/// A CD record: an entity or a file scope.
struct CdRow {
  static constexpr TableId TABLE = TABLE_CD;
  std::uint32_t id_src = 0, line = 0, t_lines = 0, type = 0, used = 0;

  void decode(DbfTable& table);
  bool encode(DbfRecord& record) const;
};

/// A CE record: a reference entry.
struct CeRow {
  static constexpr TableId TABLE = TABLE_CE;
  char type = CE_ENTRY;  ///< the TYPE letter; 0 for an empty field
  std::uint32_t id_d = 0, id_n = 0, id_s = 0, line = 0, access = 0, params = 0;

  void decode(DbfTable& table);
  bool encode(DbfRecord& record) const;
};

/// A CF record: a source file, or the marker record.
struct CfRow {
  static constexpr TableId TABLE = TABLE_CF;
  std::string fname, path, drive;
  std::int32_t ftime = 0;
  std::uint32_t size = 0, cbytes = 0, lines = 0, loc = 0, cnt = 0, mcnt = 0, flag = 0;

  void decode(DbfTable& table);
  bool encode(DbfRecord& record) const;
  /// True for the marker record (PATH is the marker text).
  bool is_marker() const { return path == USER_DEFINED_PATH; }
};

/// A CN record: a distinct name.
struct CnRow {
  static constexpr TableId TABLE = TABLE_CN;
  std::string name;

  void decode(DbfTable& table);
  bool encode(DbfRecord& record) const;
};

/// A CI record: an include edge.
struct CiRow {
  static constexpr TableId TABLE = TABLE_CI;
  std::uint32_t id_src = 0, line = 0, id_inc = 0;

  void decode(DbfTable& table);
  bool encode(DbfRecord& record) const;
};

/// The whole table of a row type (header, records, end-of-file mark), as
/// dbf_encode_table() gives it; false when a value does not fit its field.
template <class Row>
bool dbf_encode_rows(const std::vector<Row>& rows, std::string& bytes) {
  const Schema& schema = *table_spec(Row::TABLE).schema;
  bytes = dbf_encode_header(schema, static_cast<std::uint32_t>(rows.size()));
  DbfRecord record(schema);
  bool fits = true;
  for (const Row& row : rows) {
    fits = row.encode(record) && fits;
    bytes += record.bytes();
  }
  bytes += static_cast<char>(dbf::END_OF_FILE_MARK);
  return fits;
}

}  // namespace kevo
