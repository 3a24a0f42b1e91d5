// Writing and committing the tables.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/dbf_writer.h"
#include "dbf/tables.h"
#include "zul/tables.h"

namespace kevo::zul {

/// The six files of a database: the five tables and the record of the run
/// (record.h), written together and committed all or nothing.
inline constexpr std::size_t OUTPUT_FILES = TABLE_COUNT + 1;
inline constexpr std::size_t RECORD_FILE = TABLE_COUNT;  ///< its index among the six

/// Writes the five tables for the base name (the same rule KEVO reads them
/// by) and the record into temporary files beside their targets and renames
/// them into place once all six are complete. A failure at any point, while
/// writing or while renaming, leaves the six files as they were before.
///
/// The commit: each existing target is first kept under a backup name
/// ("ZULCS.DBF.zul-old", a hard link, else a copy), then a journal
/// ("ZULRECORD.DAT.zul-commit") tells which targets existed, then the six
/// temporary files are renamed over their targets, then the journal is
/// removed (the commit is done) and the backups with it. A rename that fails
/// puts the backups back. A run that finds a journal (an earlier run was
/// killed while renaming) puts the backups back before anything else.
class TableOutput {
 public:
  explicit TableOutput(const std::optional<std::string>& base);
  ~TableOutput();
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;

  /// Finishes an interrupted commit of an earlier run (see above), then
  /// creates the six temporary files, so that an unwritable place is found
  /// before the indexing run. `notes` receives a line when something was
  /// restored.
  bool prepare(std::string& error, std::vector<std::string>& notes);
  /// Writes the records (in the wide schema when the tables need it) and the
  /// record's bytes, and renames the six files into place.
  bool commit(const Tables& tables, const std::string& record, std::string& error);

  /// The final paths of CS, CD, CE, CF and CN, then the record.
  const std::vector<std::string>& targets() const { return targets_; }
  const std::string& record_path() const { return targets_[RECORD_FILE]; }

 private:
  void discard();
  bool write_record(const std::string& record, std::string& error);
  bool rename_all(std::string& error);
  void recover(std::vector<std::string>& notes);
  /// Removes the backups of the six files (a missing one is no error).
  void remove_backups();
  std::string backup(std::size_t i) const { return targets_[i] + ".zul-old"; }
  std::string journal() const { return targets_[RECORD_FILE] + ".zul-commit"; }

  std::vector<std::string> targets_;
  std::vector<std::string> temporaries_;
  std::unique_ptr<std::array<DbfWriter, TABLE_COUNT>> writers_;  ///< open between prepare and commit
  std::FILE* record_ = nullptr;                                   ///< likewise
};

}  // namespace kevo::zul
