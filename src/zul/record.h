// The record of a run: what every translation unit contributed, kept beside
// the tables so that the next run parses again only the units that changed.
// It holds the texts and the distinct runs of declarations, references and
// include edges of all units, each once, and per unit the command line, the
// files the unit read with their size and last-write time, its first error,
// and its result as lists of those runs. This file is the one place that
// knows the encoding: a field added to UnitResult is written and read here,
// with RECORD_VERSION raised.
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
/// outside the root; 8: the runs of the units kept once, each unit a list of
/// them); a record of another version is not used (the run re-parses every
/// unit).
inline constexpr std::uint32_t RECORD_VERSION = 8;


/// A file's size and last write, as the record compares them.
struct FileStamp {
  std::int64_t size = -1;  ///< -1: missing, or changed while it was read
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The stamp of `path` now; size -1 when it cannot be read.
FileStamp stamp_of(const std::string& path);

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
  /// The unit's result, read from a record: ids into the record's store
  /// (Record::store). A unit of the run has its result in the run's
  /// collection instead, and this stays empty.
  TuData result;
};

/// Where a record file holds its texts and runs, and the file as it was
/// read (load_record): a run whose collection ends as that store, every
/// text and run with its id, writes those bytes again as they are.
struct StoreBytes {
  std::string path;
  std::uint64_t offset = 0;  ///< of the texts, from the file's start
  std::uint64_t size = 0;    ///< of the texts and the three lists of runs
  std::uint64_t device = 0, inode = 0, file_size = 0;
  std::int64_t mtime_ns = 0;
};

/// The record of a whole run. `context` names what every unit result
/// depends on besides its command line (the root, the paths left out): a
/// record of another context is not used.
struct Record {
  std::string context;
  /// The texts and the distinct runs of the units' results (no units): a
  /// run that reuses units begins its collection with it.
  Collection store;
  std::vector<UnitRecord> units;
  /// Where the store lies in the file (offset and size set by read_record,
  /// the file by load_record).
  StoreBytes store_bytes;
};

/// A file without a name beside the database (gone when the run ends,
/// however it ends) that takes the record's bytes as they are made, so
/// that the run's memory does not hold the record of the whole tree. Where
/// the file cannot be made or written, the bytes stay in memory.
class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  /// Makes the file in `folder`; false when it cannot.
  bool open(const std::string& folder);
  /// Reads from the open file `fd` instead (which it then closes); keep
  /// takes nothing.
  void read_from(int fd);
  /// Where in the file `bytes` now lie; nullopt when the file cannot take them.
  struct Span {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  std::optional<Span> keep(std::string_view bytes);
  /// Reads bytes back; false, errno set, when it cannot.
  bool read(const Span& where, std::string& out) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

/// The bytes of a record file in pieces, in order: in memory (`owned`), in
/// the run's SpillFile or in the last record's file (read back a piece at a
/// time as the record is written).
struct RecordBytes {
  struct Piece {
    std::string_view bytes;              ///< bytes at hand, or
    std::optional<SpillFile::Span> spilled;  ///< bytes in `spill`, or with `in_last` in `last`
    bool in_last = false;
  };
  std::vector<Piece> pieces;
  std::deque<std::string> owned;
  const SpillFile* spill = nullptr;
  std::shared_ptr<const SpillFile> last;
  std::size_t size() const;
  /// Hands the pieces' bytes to `take` in order, a spilled one read back
  /// alone; false when one cannot be read back (errno set) or `take` is false.
  bool each(const std::function<bool(std::string_view)>& take) const;
  std::string joined() const;  ///< the pieces in one
  static RecordBytes of(std::string bytes);
};

/// The record file's bytes: a header with RECORD_VERSION and `context`, the
/// collection's texts and runs, each once, then the units, in order, each
/// with its command line, files, error and, but for a unit left to its
/// includer, its result: the next of `collection.tus` (one for each such
/// unit, in the same order). Then a checksum of everything before it. With
/// `spill`, the bytes go there as they are made. With `same_store` (the
/// collection's texts and runs are those of that record file, each with its
/// id: Harvest::unchanged_store), the texts and runs are that file's bytes,
/// unless the file is no longer the one read. False, errno set, when the
/// spill file cannot be read back; false with errno 0 when the units and
/// the collection's units disagree.
bool write_record(const std::string& context, const Collection& collection, const std::vector<UnitRecord>& units,
                  RecordBytes& out, SpillFile* spill = nullptr, const StoreBytes* same_store = nullptr);
/// The same in one string.
bool write_record(const std::string& context, const Collection& collection, const std::vector<UnitRecord>& units,
                  std::string& out);

/// Reads a record; false with `why` set ("truncated", "of version 3", ...)
/// when the bytes are not a whole record of this version whose every id
/// lies in range.
bool read_record(std::string_view bytes, Record& record, std::string& why);

/// The current time in the unit of FileStamp::mtime_ns.
std::int64_t stamp_now();

/// What the record keeps of a unit parsed now, but its result (the run's
/// collection holds it): `job`'s file and command line and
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
