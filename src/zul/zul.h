// zul, the indexer: reads a C and C++ source tree through libclang and writes
// the five tables that KEVO reads. One header per stage, in the order a run
// goes through them:
//   options.h      the command line
//   sources.h      what to compile and with which flags
//   clang_index.h  libclang's run over every compile job, one UnitResult each
//   unit.h         UnitResult: what one translation unit contributed
//   collection.h   the units merged into shared pools of files, USRs, names
//   files.h        facts about each file on disk, and the files left out
//   entities.h     declarations and references merged into entities
//   tables.h       the table rows built from the entities
//   output.h       the tables written beside their targets and renamed
// run_zul below strings them together. docs/database.md describes what every
// field of the tables holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zul/clang_index.h"
#include "zul/sources.h"

namespace kevo::zul {

/// Exit statuses of zul.
enum ZulStatus : int {
  ZUL_OK = 0,           ///< the tables were written, every file was indexed cleanly
  ZUL_FILE_ERRORS = 1,  ///< the tables were written; some files had errors (reported)
  ZUL_FAILED = 2,       ///< nothing was written; any old database is untouched
};

/// What the user reads about the units with errors: the sources left to
/// the units that include them, the number of units with errors, then the
/// `shown` most frequent first errors, grouped (one missing header, one
/// header of the tree, or one message), each with its likely remedy.
/// `jobs` are all the units, whose flags tell the remedy.
std::vector<std::string> summarise_errors(const IndexReport& indexed, const std::vector<CompileJob>& jobs,
                                          const TreeFilter& tree, bool verbose, std::size_t shown = 5);

/// One whole run of zul: arguments after the program name in, exit status out.
int run_zul(const std::vector<std::string>& args);

}  // namespace kevo::zul
