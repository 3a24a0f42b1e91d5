// Per-unit parsing: libclang's indexing run over every compile job, each
// unit's declarations and references handed over as one UnitResult.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zul/sources.h"
#include "zul/unit.h"

namespace kevo::zul {

/// The first error of a translation unit that had errors or was not parsed.
struct UnitError {
  std::string unit;          ///< canonical path of the main file
  std::string file;          ///< canonical path of the file the error stands in; empty when it has no place
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string text;          ///< the message without its place
  std::string missing_header;  ///< the name an #include found no file for, else empty
  std::string included_by;     ///< the job's includer (CompileJob::included_by)

  /// The line that reports the unit: "UNIT: FILE:LINE:COLUMN: error: TEXT",
  /// the unit left off when the error stands in it.
  std::string message() const;
};

/// Receives every job's unit with the index of its job: its result when
/// libclang could parse it (with or without errors), else null; its first
/// error, or why it could not be parsed (null for none). `left_to_includer`:
/// a source another includes that failed alone, its result not to be used.
/// Called from the worker threads, one call at a time, in the order the
/// units finish.
using UnitSink =
    std::function<void(std::size_t job, UnitResult* unit, const UnitError* error, bool left_to_includer)>;

/// Indexes every job with `threads` workers, in the order of `jobs`, and
/// hands each to `take`. Only what `tree` keeps is collected. `progress`
/// (standard error is a terminal) shows files done of all on one line as
/// they finish; without it a line a minute tells the units parsed so far.
/// With `share_headers`, units that begin with the same includes (and agree
/// on their folder and command line) parse those once, into a precompiled
/// header in a temporary folder, and each then parses what follows: every
/// unit's result is the one it gives parsed whole.
/// Returns how many shared headers served and how many units began with one.
struct SharedCount {
  std::uint32_t headers = 0;
  std::uint32_t units = 0;
};
SharedCount index_jobs(const std::vector<CompileJob>& jobs, const TreeFilter& tree, unsigned threads, bool progress,
                       const UnitSink& take, bool share_headers = true);

}  // namespace kevo::zul
