// Writing and committing the tables.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/dbf_writer.h"
#include "dbf/tables.h"
#include "zul/tables.h"

namespace kevo::zul {

/// Writes the five tables for the base name (the same rule KEVO reads them
/// by) into temporary files beside their targets and renames them into place
/// once all five are complete. False with `error` set, and nothing renamed,
/// when any of them cannot be written.
class TableOutput {
 public:
  explicit TableOutput(const std::optional<std::string>& base);
  ~TableOutput();
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;

  /// Creates the five temporary files, so that an unwritable place is found
  /// before the indexing run.
  bool prepare(std::string& error);
  /// Writes the records and renames the files into place.
  bool commit(const Tables& tables, std::string& error);

  /// The final paths of CS, CD, CE, CF and CN.
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  void discard();
  std::vector<std::string> targets_;
  std::vector<std::string> temporaries_;
  std::unique_ptr<std::array<DbfWriter, TABLE_COUNT>> writers_;  ///< open between prepare and commit
};

}  // namespace kevo::zul
