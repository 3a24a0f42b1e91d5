// The database set: the five tables CS, CD, CE, CF and CN opened together,
// and how their file paths are composed from a base name.
#pragma once

#include <optional>
#include <string>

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

/// Opens one table and, with check, compares it with its schema. Null after
/// writing "error: cannot open database file %s\n" or "error: internal
/// structure database file %s incorrect\n" through out_print.
DbfHandle db_open_table(const std::optional<std::string>& base, const TableSpec& entry, bool check);

/// Opens CS, CD, CE, CF and CN in this order; stops at the first failure,
/// leaving the tables before it open. True when all five are open.
bool db_open(Database& db, const std::optional<std::string>& base, bool check);

/// Closes the open tables in the order CS, CD, CE, CF, CN.
void db_close(Database& db);

}  // namespace kevo
