// The units of a run merged into one collection: the texts of every unit in
// shared pools, each unit's declarations and references renumbered into them.
#pragma once

#include <cstdint>
#include <vector>

#include "zul/files.h"
#include "zul/unit.h"

namespace kevo::zul {

/// One unit's contribution with ids into the pools of a Collection.
struct TuData {
  std::uint32_t main_file = 0;
  bool had_errors = false;
  std::vector<std::uint32_t> files;  ///< every file of the root the unit read
  std::vector<RawDecl> decls;
  std::vector<RawRef> refs;
};

/// Per-file state of the run, indexed like Collection::files.
struct FileState {
  FileFacts facts;
  bool main_file = false;   ///< the main file of a translation unit
  bool had_errors = false;  ///< its translation unit reported errors
  bool excluded = false;    ///< left out of the tables (too long, unreadable)
};

/// The whole harvest of an indexing run.
struct Collection {
  StringPool files;  ///< canonical paths
  StringPool usrs;
  StringPool names;
  std::vector<TuData> tus;
  std::vector<FileState> file_states;  ///< [id - 1]; filled by check_files
};

/// False for a file left out of the tables (too long, unreadable: see
/// FileState::excluded); file 0 (no real file) and files not yet checked
/// are usable.
inline bool usable(const Collection& collection, std::uint32_t file) {
  return file == 0 || file > collection.file_states.size() || !collection.file_states[file - 1].excluded;
}

/// Adds one unit's result to the collection, its ids moved into the shared
/// pools.
void add_unit(Collection& collection, UnitResult&& unit);

/// Rewrites the ids of `data`'s declarations and references from a unit's own
/// numbering to the collection's: `files`, `usrs` and `names` map each own id
/// (1-based, 0 kept as 0) to the collection's.
void renumber_ids(TuData& data, const std::vector<std::uint32_t>& files, const std::vector<std::uint32_t>& usrs,
                  const std::vector<std::uint32_t>& names);

}  // namespace kevo::zul
