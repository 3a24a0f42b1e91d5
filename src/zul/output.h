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
#include "zul/disk.h"
#include "zul/record.h"
#include "zul/tables.h"

namespace kevo::zul {

/// The eight files of a database: the five tables, the record of the run
/// (record.h), the includes table and the symbol index (tables.h), written
/// together and committed all or nothing.
inline constexpr std::size_t OUTPUT_FILES = TABLE_COUNT + 3;
inline constexpr std::size_t RECORD_FILE = TABLE_COUNT;        ///< its index among the eight
inline constexpr std::size_t INCLUDES_FILE = TABLE_COUNT + 1;  ///< the includes table's
inline constexpr std::size_t INDEX_FILE = TABLE_COUNT + 2;     ///< the symbol index's
/// The tables written, indexed by TableId: the five and CI.
inline constexpr std::size_t WRITTEN_TABLES = TABLE_COUNT + 1;
/// A table's index among the eight files.
constexpr std::size_t file_of_table(std::size_t table) { return table == TABLE_CI ? INCLUDES_FILE : table; }

/// Writes the five tables and CI for the base name (the same rule KEVO reads
/// them by) and the record into temporary files beside their targets
/// ("ZULCS.DBF.zul-PID.tmp") and commits them together. A failure at any
/// point before the commit is done leaves the eight files as they were, byte
/// for byte; every change on disk goes through `disk`.
///
/// The commit:
///   1. each temporary file is written, flushed, synced and closed;
///   2. each existing target is kept under a backup name as well
///      ("ZULCS.DBF.zul-old", a hard link, else a copy);
///   3. a journal ("ZULRECORD.DAT.zul-commit", one mark per file: "1" where
///      the target existed, "0" where it did not) is written and synced
///      under a temporary name and renamed into place, and the folder synced;
///   4. the temporary files are renamed over their targets, and the folder
///      synced;
///   5. the journal is removed: the commit is done; then the backups.
/// A failure in 4 or 5 puts the backups back (the journal stays when even
/// that fails). A run that finds a journal follows an earlier one stopped
/// in 4 or 5: before anything else it puts the backups back and removes the
/// targets marked new. It also removes the temporary files of runs whose
/// process no longer exists.
///
/// One run at a time writes a database: from prepare to the end of commit
/// (or of the object) a run holds
/// a lock on "ZULRECORD.DAT.zul-lock" (flock; the system lets go of it when
/// the process ends however it ends), and a second run on the same database
/// says so and waits for the first to end before it reads the record.
class TableOutput {
 public:
  explicit TableOutput(const std::optional<std::string>& base, Disk& disk = real_disk());
  ~TableOutput();
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;

  /// Takes the database's lock (waiting, with a line on standard error,
  /// while another run holds it), then finishes an interrupted commit of an earlier run and removes what ended
  /// runs left (see above), then creates the eight temporary files, so that an
  /// unwritable place is found before the indexing run. `notes` receives a
  /// line when an earlier commit was undone. False, with `error` set, when
  /// the place cannot be written or an earlier commit cannot be undone.
  bool prepare(std::string& error, std::vector<std::string>& notes);
  /// Writes the records (in the wide schema when the tables need it) and the
  /// record's bytes, and commits the eight files. With more than one thread
  /// the files are written side by side on up to `threads` threads and
  /// synced side by side, so that `disk` is then called from several
  /// threads at once.
  bool commit(const Tables& tables, const RecordBytes& record, std::string& error, unsigned threads = 1);

  /// The folder of the database.
  const std::string& folder() const { return folder_; }
  /// The final paths of CS, CD, CE, CF and CN, then the record, CI and the
  /// symbol index.
  const std::vector<std::string>& targets() const { return targets_; }
  const std::string& record_path() const { return targets_[RECORD_FILE]; }

 private:
  void discard();
  bool lock(std::string& error);
  void unlock();
  bool write_record(const RecordBytes& record, std::string& error);
  bool close_record(std::string& error);
  bool install(std::string& error);
  bool keep_backups(std::string& existed, std::string& error);
  bool write_journal(const std::string& existed, std::string& error);
  /// Puts back the first `replaced` targets as `existed` marks them; true
  /// when the journal could be removed (the old database stands).
  bool roll_back(const std::string& existed, std::size_t replaced, std::string& error);
  bool recover(std::string& error, std::vector<std::string>& notes);
  void remove_leftovers();
  /// Removes the backups of the eight files (a missing one is no error).
  void remove_backups();
  bool sync_folder(std::string& error);
  std::string backup(std::size_t i) const { return targets_[i] + ".zul-old"; }
  std::string journal() const { return targets_[RECORD_FILE] + ".zul-commit"; }
  std::string lock_path() const { return targets_[RECORD_FILE] + ".zul-lock"; }

  Disk& disk_;
  std::string folder_;
  std::string tag_;  ///< ".zul-PID.tmp", the temporary files' suffix
  std::vector<std::string> targets_;
  std::vector<std::string> temporaries_;
  /// The tables' files, created by prepare; the writers take them in
  /// commit, once the tables tell which schema they need.
  std::array<std::FILE*, WRITTEN_TABLES> streams_{};  ///< indexed by TableId
  std::unique_ptr<std::array<DbfWriter, WRITTEN_TABLES>> writers_;  ///< there between prepare and commit
  std::FILE* record_ = nullptr;                                   ///< open between prepare and commit
  int lock_ = -1;  ///< the lock file, held from prepare to the end
  std::FILE* index_ = nullptr;                                    ///< open between prepare and commit
};

}  // namespace kevo::zul
