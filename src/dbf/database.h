// The database set: the five tables CS, CD, CE, CF and CN opened together,
// and how their file paths are composed from a base name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbf/dbf_table.h"
#include "dbf/tables.h"

namespace kevo {

/// The five tables of one run; each handle is an open table or null.
struct Database {
  DbfHandle CS;  ///< symbols
  DbfHandle CD;  ///< definitions
  DbfHandle CE;  ///< reference entries
  DbfHandle CF;  ///< source files
  DbfHandle CN;  ///< names
  DbfHandle CI;  ///< includes: opened only by db_open_includes
  /// The symbol index (INDEX_TABLE), opened by db_indexed_records when
  /// first asked; null when absent or not to be trusted.
  DbfHandle CR;
  bool index_tried = false;
  std::optional<std::string> base;  ///< the base name the tables were opened with
};

/// The parts of a path: drive ("C:" or empty), directory (up to and
/// including the last separator), name, extension (from the last dot).
struct PathParts {
  std::string drive;
  std::string directory;
  std::string name;
  std::string extension;
};

/// Splits a path. Both '/' and '\\' separate; in network form (the rest
/// begins with two backslashes) every '/' becomes '\\', otherwise every '\\'
/// becomes '/'. The parts are never cut.
PathParts split_path(const std::string& path);

/// The base name as given, with "ZUL" appended when it ends in a separator
/// ('/' or '\\'); otherwise unchanged.
std::optional<std::string> db_complete_base(const std::optional<std::string>& base);

/// The table's path: drive, directory, the base name's first 6 characters
/// and the suffix; the default name in the current directory when no base
/// name is set or its name part is empty.
std::string db_table_path(const std::optional<std::string>& base, const char* default_name,
                          const char* suffix);

/// The ROOT that the run of zul which wrote the record beside the tables
/// indexed (the first line of the record's context), read from the head
/// of the record; nothing when there is no record, or it is not one, or its
/// head is cut short or names no absolute folder.
std::optional<std::string> db_record_root(const std::optional<std::string>& base);

/// What opening the tables came to: success, or the table that failed and why.
/// The table layer prints nothing; the caller decides what to show.
class DbStatus {
 public:
  enum Code { OK, CANNOT_OPEN, BAD_STRUCTURE, CHANGED };

  DbStatus() = default;
  DbStatus(Code code, std::string path) : code_(code), path_(std::move(path)) {}

  bool ok() const { return code_ == OK; }
  explicit operator bool() const { return ok(); }
  /// "error: cannot open database file PATH", "error: internal structure
  /// database file PATH incorrect" or "error: the database in FOLDER changed
  /// while it was read"; empty on success.
  std::string message() const;

 private:
  Code code_ = OK;
  std::string path_;
};

/// Opens one table and, with check, compares it with its schema and its wide
/// schema (tables.h): either serves. Null, with
/// `status` telling why, when it fails.
DbfHandle db_open_table(const std::optional<std::string>& base, const TableSpec& entry, bool check,
                        DbStatus& status);

/// Opens CS, CD, CE, CF and CN in this order; stops at the first failure,
/// leaving the tables before it open, and returns why. The five must carry
/// one commit stamp (format.h; all 0 is no stamp): tables of two commits,
/// opened while the indexer put a new database in place, are opened again a
/// few times, then refused as CHANGED with every table closed, never
/// answered from.
DbStatus db_open(Database& db, const std::optional<std::string>& base, bool check);

/// Opens the includes table (INCLUDES_TABLE) beside the five db_open opened,
/// checked against its schemas; a database written before it has none.
DbStatus db_open_includes(Database& db);

/// The records of CE or CS (`section`: INDEX_REFERENCES or
/// INDEX_DECLARATIONS, tables.h; any other is not indexed) whose number field holds one of `keys`
/// (ascending), in ascending order, read from the symbol index. False, with
/// `records` empty, when there is no index to trust for the tables as they
/// stand or it cannot be read, or when a search of the table would read
/// less: the caller then searches the table itself.
bool db_indexed_records(Database& db, const char* section, const std::vector<std::int32_t>& keys,
                        std::vector<std::uint32_t>& records);

/// The CD records of the file whose CF record is `file`, in ascending order,
/// found by halving CD: only for tables that carry a symbol index to trust
/// (db_indexed_records), which zul writes with CD in file order. False, with
/// `records` empty, for other tables or when a record cannot be read: the
/// caller then searches CD itself.
bool db_file_definitions(Database& db, std::int32_t file, std::vector<std::int32_t>& records);

/// Closes the open tables in the order CS, CD, CE, CF, CN, CI, and the
/// symbol index.
void db_close(Database& db);

}  // namespace kevo
