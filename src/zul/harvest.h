// The harvest: every compile job's unit, parsed now or taken unchanged from
// the last run's record, handed on in the order of the jobs. It owns the
// parse thread, the reuse of the record, the order the units are parsed in
// and the list of the units' errors; what the run does with each unit is
// the sink's.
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

/// One job's unit as the sink receives it.
struct HarvestedUnit {
  std::size_t job = 0;
  UnitSource source = UnitSource::Parsed;
  /// Its first error, or why it could not be parsed; null for none.
  const UnitError* error = nullptr;
  /// A source another includes that failed alone: its result is not used.
  bool left_to_includer = false;
  /// A unit parsed now: its result, which the sink may take. Null for the
  /// others and for a unit left to its includer.
  UnitResult* parsed = nullptr;
  /// A reused unit: its result encoded against `pools`, the last run's
  /// record's texts (encode_unit); empty for the others.
  std::string_view result;
  const RecordPools* pools = nullptr;
  /// Set by the sink for a unit parsed now: its result encoded against the
  /// texts the next record is written with, which the harvest keeps for it.
  std::string encoded;
};

/// Called for every job, in the order of the jobs, on the thread that
/// called harvest_units. False when the unit's result does not decode.
using HarvestSink = std::function<bool(HarvestedUnit& unit)>;

/// The sink of a run: adds the unit's result, parsed or reused, to
/// `collection` (`maps` takes the last record's texts to the collection's)
/// and sets a parsed unit's encoding against the collection's texts. False
/// when a reused result does not decode.
bool add_to_collection(HarvestedUnit& unit, Collection& collection, PoolMaps& maps);

/// What a harvest leaves for the rest of the run.
struct Harvest {
  /// What the next record holds: the results of parsed units as the sink
  /// encoded them, those of reused units as the last record holds them
  /// (UnitRecord::kept).
  std::vector<UnitRecord> units;
  /// The last run's record, which the reused units' results are views into.
  std::shared_ptr<const void> record_bytes;
  IndexReport indexed;            ///< every unit's error, parsed now or before
  std::uint32_t parsed = 0;
  std::uint32_t reused = 0;
  SharedCount shared;  ///< the shared headers, and the parsed units that began with one
};

/// Uses again the units `last` holds unchanged and parses the others with
/// `threads` workers, the largest sources first, and hands every job's unit
/// to `sink` in the order of the jobs, whatever its source, so that an
/// update and a full run hand on the same units in the same order. The
/// parse runs beside the handing on of the reused units, which waits only
/// where a parsed unit comes next. False when the sink refused a unit
/// taken from `last` (the record is damaged); then `harvest` is incomplete.
/// The parsed units' results for the record go to `spill` when there is
/// one, else they stay in memory. `share_headers`: units that begin alike
/// parse their shared includes once (index_jobs).
bool harvest_units(const std::vector<CompileJob>& jobs, const TreeFilter& tree, unsigned threads,
                   std::optional<Record> last, const HarvestSink& sink, Harvest& harvest,
                   ResultSpill* spill = nullptr, bool share_headers = true);

}  // namespace kevo::zul
