// The record of a run: what every translation unit contributed, kept beside
// the tables so that the next run parses again only the units that changed.
// It holds, per unit, the command line, the files the unit read with their
// size and last-write time, its first error, and its UnitResult in a compact
// encoding. This file is the one place that knows the encoding: a field
// added to UnitResult is written and read here, with RECORD_VERSION raised.
// docs/database.md describes the layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zul/clang_index.h"
#include "zul/collection.h"
#include "zul/sources.h"
#include "zul/unit.h"

namespace kevo::zul {

/// The version of the record's layout, raised also when what a unit stores
/// changes meaning (version 4: compound assignments are read-write; 5: the
/// entities declared outside the root that the unit refers to, and their
/// files; 6: the include edges; 7: include edges into and between those files
/// outside the root); a record of another version is not used (the run
/// re-parses every unit).
inline constexpr std::uint32_t RECORD_VERSION = 7;


/// A file's size and last write, as the record compares them.
struct FileStamp {
  std::int64_t size = -1;  ///< -1: missing, or changed while it was read
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The stamp of `path` now; size -1 when it cannot be read.
FileStamp stamp_of(const std::string& path);

/// A unit's result in a ResultSpill: where it starts and how long it is.
struct SpilledResult {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

/// One unit as the record keeps it.
struct UnitRecord {
  std::string main_file;
  std::vector<std::string> args;
  /// Every file the unit depends on, the main file first, each with its stamp.
  std::vector<std::pair<std::string, FileStamp>> files;
  std::optional<UnitError> error;  ///< its first error, when it had one
  /// A source another includes that fails alone (IndexReport::within_includer):
  /// it has no result.
  bool left_to_includer = false;
  /// The UnitResult, encoded by encode_unit against the record's pools: made
  /// by this run (`encoded`, or `spilled` where it waits in the run's
  /// ResultSpill), or where the last run's record holds it
  /// (`kept`, a view into the bytes the Record keeps alive).
  std::string encoded;
  std::optional<SpilledResult> spilled;
  std::string_view kept;
  std::string_view result() const { return kept.empty() ? std::string_view(encoded) : kept; }
};

/// The texts the encoded units of a record refer to, each once.
struct RecordPools {
  StringPool files;
  StringPool usrs;
  StringPool names;
};

/// The compact encoding of one UnitResult: its own lists of texts as ids
/// into `pools` (added there as needed), its declarations and references as
/// in UnitResult. decode_unit is false on bytes that are not a whole,
/// consistent encoding (every id in range).
std::string encode_unit(const UnitResult& unit, RecordPools& pools);
bool decode_unit(std::string_view bytes, const RecordPools& pools, UnitResult& unit);

/// For each text of a RecordPools, its id in a Collection's pools (0: not
/// yet added).
struct PoolMaps {
  std::vector<std::uint32_t> files, usrs, names;
};

/// decode_unit and add_unit (collection.h) in one, without forming the
/// unit's texts: what add_unit would make of the decoded unit. False, with
/// the collection unchanged, on bytes decode_unit refuses.
bool add_encoded_unit(Collection& collection, std::string_view bytes, const RecordPools& pools, PoolMaps& maps);

/// An encoded unit with its ids into `pools` replaced by the ids `maps`
/// gives them (those of the collection it was added to).
std::string renumber_unit(std::string_view bytes, const PoolMaps& maps);

/// add_unit (collection.h) of a unit parsed now, and its encoding against
/// the collection's texts, which the record of the run is written with:
/// the unit's texts are never held a second time for the record.
std::string add_parsed_unit(Collection& collection, UnitResult&& unit);

/// The record of a whole run. `context` names what every unit result
/// depends on besides its command line (the root, the paths left out): a
/// record of another context is not used.
struct Record {
  std::string context;
  RecordPools pools;
  std::vector<UnitRecord> units;
  /// The file's bytes the units' results are views into (load_record maps
  /// the file); empty when the caller of read_record keeps them.
  std::shared_ptr<const void> bytes;
};

/// The results of the units parsed in a run, from the parse until the
/// record is written, in a file without a name beside the database (gone
/// when the run ends, however it ends): a run's memory holds one unit's
/// result at a time, not the record of the whole tree. Where the file
/// cannot be made or written, the results stay in memory.
class ResultSpill {
 public:
  ResultSpill() = default;
  ~ResultSpill();
  ResultSpill(const ResultSpill&) = delete;
  ResultSpill& operator=(const ResultSpill&) = delete;

  /// Makes the file in `folder`; false when it cannot.
  bool open(const std::string& folder);
  /// Puts `result` in the file and `unit.spilled` where it lies; leaves it
  /// in `unit.encoded` when the file cannot take it.
  void keep(UnitRecord& unit, std::string&& result);
  /// Reads a result back; false, errno set, when it cannot.
  bool read(const SpilledResult& where, std::string& out) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

/// The bytes of a record file in pieces, in order. A large result written
/// as it is stays where it lies: in the last run's record (a reused unit,
/// `UnitRecord::kept`, which the caller keeps alive), in the run's
/// ResultSpill (read back a piece at a time as the record is written) or in
/// its unit's encoding, moved into `owned`; the rest lies in `owned`.
struct RecordBytes {
  /// Bytes at hand, or a result in `spill`.
  struct Piece {
    Piece(std::string_view bytes) : bytes(bytes) {}  // NOLINT: a view is a piece
    Piece(const SpilledResult& spilled) : spilled(spilled) {}  // NOLINT
    std::string_view bytes;
    std::optional<SpilledResult> spilled;
  };
  std::vector<Piece> pieces;
  std::deque<std::string> owned;
  const ResultSpill* spill = nullptr;
  std::size_t size() const;
  /// Hands the pieces' bytes to `take` in order, a spilled one read back
  /// alone; false when one cannot be read back (errno set) or `take` is false.
  bool each(const std::function<bool(std::string_view)>& take) const;
  std::string joined() const;  ///< the pieces in one
  static RecordBytes of(std::string bytes);
};

/// The record file's bytes: a header with RECORD_VERSION, the texts, the
/// units (each encoded against `pools`), and a checksum of everything
/// before it. With `maps`, the results taken from the last record
/// (UnitRecord::kept) are first renumbered by it (renumber_unit); results
/// in `spill` stay there. Each unit is released once written. False,
/// errno set, when a spilled result cannot be read back.
bool write_record(const std::string& context, const RecordPools& pools, std::vector<UnitRecord>&& units,
                  const PoolMaps* maps, RecordBytes& out, const ResultSpill* spill = nullptr);
/// The same in one string.
bool write_record(const std::string& context, const RecordPools& pools, std::vector<UnitRecord>&& units,
                  const PoolMaps* maps, std::string& out, const ResultSpill* spill = nullptr);

/// Reads a record; false with `why` set ("truncated", "of version 3", ...)
/// when the bytes are not a whole record of this version. The units'
/// results are views into `bytes`, which must outlive them.
bool read_record(std::string_view bytes, Record& record, std::string& why);

/// The current time in the unit of FileStamp::mtime_ns.
std::int64_t stamp_now();

/// What the record keeps of a unit parsed now, but its encoding (the run's
/// collection gives it: add_parsed_unit): `job`'s file and command line and
/// the stamps of the files `unit` read. A file written after `started`
/// (while the run read it) gets a stamp that matches nothing, so that the
/// next run parses the unit again.
UnitRecord record_unit(const CompileJob& job, const UnitResult& unit, const UnitError* error, bool left_to_includer,
                       std::int64_t started);

/// For each job the record holds unchanged (the same main file and command
/// line, every file it read with the same size and last write), moves its
/// UnitRecord to `units[j]` and sets `have[j]`. Returns how many.
std::uint32_t reuse_units(Record& last, const std::vector<CompileJob>& jobs, std::vector<UnitRecord>& units,
                          std::vector<bool>& have);

/// Reads the record file at `path`: nullopt, and `why` empty, when there is
/// none; nullopt with `why` set when it cannot be used.
std::optional<Record> load_record(const std::string& path, std::string& why);

}  // namespace kevo::zul
