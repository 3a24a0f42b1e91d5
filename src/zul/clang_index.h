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

struct IndexReport {
  std::uint32_t units = 0;       ///< translation units indexed
  std::uint32_t failures = 0;    ///< translation units with errors or not parsed
  std::vector<std::string> messages;  ///< one per failure, "path: error"
};

/// Receives the result of each unit libclang could parse (with or without
/// errors). Called from the worker threads, one call at a time, in the order
/// the units finish.
using UnitSink = std::function<void(UnitResult&& unit)>;

/// Indexes every job with `threads` workers and hands each parsed unit to
/// `take`. Only what lies inside `root` is kept. `progress` shows files done
/// of all on standard error as they finish.
IndexReport index_jobs(const std::vector<CompileJob>& jobs, const std::string& root, unsigned threads,
                       bool progress, const UnitSink& take);

}  // namespace kevo::zul
