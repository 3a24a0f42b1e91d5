// The harvest: every compile job's unit, parsed now or taken unchanged from
// the last run's record, added to the run's collection in the order of the
// jobs. It owns the parse thread, the reuse of the record, the order the
// units are parsed in and the list of the units' errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "zul/clang_index.h"
#include "zul/record.h"
#include "zul/sources.h"

namespace kevo::zul {

/// The units with errors, in the order of the jobs.
struct IndexReport {
  std::uint32_t units = 0;        ///< translation units indexed
  std::uint32_t failures = 0;     ///< translation units with errors or not parsed
  std::vector<UnitError> errors;  ///< one per failure, in the order of `jobs`
  /// Units that another source includes and that failed on their own: left
  /// out (their includer indexes them), not counted among the failures; in
  /// the order of `jobs`.
  std::vector<UnitError> within_includer;
};

/// Where a job's unit comes from.
enum class UnitSource : std::uint8_t {
  Parsed,  ///< parsed in this run (with or without errors)
  Reused,  ///< taken unchanged from the last run's record
  Failed,  ///< libclang could not parse it at all: no result
};

/// One job's unit as the harvest hands it on.
struct HarvestedUnit {
  std::size_t job = 0;
  UnitSource source = UnitSource::Parsed;
  /// Its first error, or why it could not be parsed; null for none.
  const UnitError* error = nullptr;
  /// A source another includes that failed alone: its result is not used.
  bool left_to_includer = false;
  /// Whether a result joins the collection: not for a unit left to its
  /// includer nor one libclang could not parse.
  bool has_result = false;
};

/// Told of every job, in the order of the jobs, on the thread that called
/// harvest_units, before its result joins the collection.
using HarvestSink = std::function<void(const HarvestedUnit& unit)>;

/// What a harvest leaves for the rest of the run.
struct Harvest {
  /// What the next record holds of each unit but its result, in the order
  /// of the jobs; the results are the collection's units, in the same order
  /// (write_record).
  std::vector<UnitRecord> units;
  IndexReport indexed;            ///< every unit's error, parsed now or before
  std::uint32_t parsed = 0;
  std::uint32_t reused = 0;
  SharedCount shared;  ///< the shared headers, and the parsed units that began with one
  /// Set when the collection's texts and runs are those of the last record,
  /// each with its id (nothing parsed now added or dropped one): the record
  /// file's bytes of them serve the next record (write_record).
  std::optional<StoreBytes> unchanged_store;
};

/// Uses again the units `last` holds unchanged and parses the others with
/// `threads` workers, the largest sources first, and adds every job's unit
/// to `collection` in the order of the jobs, whatever its source, so that
/// an update and a full run add the same units in the same order. The
/// collection begins with the store of `last` (which the reused units'
/// results refer to) and is numbered with number_as_met at the end, so that
/// it is the collection a full run makes. The parse runs beside the adding
/// of the reused units, which waits only where a parsed unit comes next.
/// `sink`, when given, is told of every unit. `share_headers`: units that
/// begin alike parse their shared includes once (index_jobs).
void harvest_units(const std::vector<CompileJob>& jobs, const TreeFilter& tree, unsigned threads,
                   std::optional<Record> last, Collection& collection, Harvest& harvest,
                   const HarvestSink& sink = nullptr, bool share_headers = true);

}  // namespace kevo::zul
