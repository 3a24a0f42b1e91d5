// zul, the indexer: reads a C and C++ source tree through libclang and writes
// the five tables that KEVO reads. One header per stage, in the order a run
// goes through them:
//   options.h      the command line
//   sources.h      what to compile and with which flags
//   record.h       what the last run left: which units can be used again
//   harvest.h      every job's unit, parsed now or reused, in the order of the jobs
//   clang_index.h  libclang's run over the jobs to parse, one UnitResult each
//   unit.h         UnitResult: what one translation unit contributed
//   collection.h   the units merged into shared pools of files, USRs, names
//   advice.h       what the user reads about the units with errors
//   files.h        facts about each file on disk, and the files left out
//   entities.h     declarations and references merged into entities
//   tables.h       the table rows built from the entities
//   output.h       the tables written beside their targets and committed
//   disk.h         the calls through which the commit changes the disk
// run_zul below strings them together. docs/database.md describes what every
// field of the tables holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zul/disk.h"

namespace kevo::zul {

/// Exit statuses of zul.
enum ZulStatus : int {
  ZUL_OK = 0,           ///< the tables were written, every file was indexed cleanly
  ZUL_FILE_ERRORS = 1,  ///< the tables were written; some files had errors (reported)
  ZUL_FAILED = 2,       ///< nothing was written; any old database is untouched
};

/// One whole run of zul: arguments after the program name in, exit status
/// out. Every change on disk goes through `disk`.
int run_zul(const std::vector<std::string>& args, Disk& disk = real_disk());

}  // namespace kevo::zul
