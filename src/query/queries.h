// The four query modes. Each walks the open tables, prints through
// out_print and raises `exit_status` in place (never lowers it), so that a
// fatal stop in the middle leaves the status reached so far. Each takes only
// what it is asked; the command line stays with run control.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/exit_status.h"
#include "base/output.h"
#include "dbf/database.h"
#include "source/locations.h"

namespace kevo {

/// The fields the queries search by.
inline constexpr const char* CS_NAME = CS_FIELDS[cs::NAME].name;
inline constexpr const char* CS_ID_D = CS_FIELDS[cs::ID_D].name;
inline constexpr const char* CD_ID_SRC = CD_FIELDS[cd::ID_SRC].name;
inline constexpr const char* CE_ID_S = CE_FIELDS[ce::ID_S].name;

/// What the symbol lookup is asked for.
struct LookupRequest {
  std::string pattern;                  ///< the key, after normalize_pattern()
  MatchKind match_kind = MATCH_EXACT;
  bool all_types = false;               ///< list the data types' names (-a)
  bool all_types_recno = false;         ///< ... with their definitions (-B)
  bool batch = false;                   ///< print each location in batch_form (-b)
  std::string batch_form;
  bool record_given = false;            ///< with batch: only definition record_number (-r)
  std::int32_t record_number = 0;
  bool edit = false;                    ///< ask, then run editor_command (-e)
  std::string editor_command;
  CommandRunner* runner = nullptr;      ///< where editor commands go; null: the system's
};

/// The symbols whose NAME matches the pattern: their locations (default,
/// batch form, editor) or, with all_types / all_types_recno, the names of
/// the data types.
void lookup_symbols(const LookupRequest& request, Database& db, int& exit_status);

/// Every source file of CF, in record order, marker records left out.
void list_source_files(Database& db, int& exit_status);

/// The deepest folder that holds every file of the tree, by the files' own
/// paths (source_dir). The files outside the tree (CF FLAG bit 4: system and
/// library headers) and the marker record have no say, so the headers of
/// /usr/include never turn it into "/".
class TreeFolder {
 public:
  /// Takes one file record into account.
  void add(const CfRow& file);
  /// The folder without its closing separator ("/src/proj"; "/" itself
  /// keeps it); empty when no file of the tree was added.
  std::string folder() const;

 private:
  std::string common_;  // the common folder text so far, ending in a separator
  bool any_ = false;
};

/// The folder the tables were written for, as whatever indexes the tree
/// again takes it (kevo --root, the editors' add-ons, kevo-lsp's update):
/// the ROOT zul indexed, from the record of the run beside the tables, when
/// it holds every file of the tree; else (no record: tables copied or
/// written otherwise) the TreeFolder of `tree`. Empty when neither names one.
std::string tables_root(const std::optional<std::string>& base, const TreeFolder& tree);

/// Prints tables_root() of the open tables and a newline; nothing when it is
/// empty.
void print_tree_folder(Database& db, int& exit_status);

/// The data types defined in the file whose full path is `file` (letters
/// compared without case), with lines.
void list_file_contents(const std::string& file, Database& db, int& exit_status);

/// Every place that refers to the symbol named `symbol`.
void list_references(const std::string& symbol, Database& db, int& exit_status);

}  // namespace kevo
