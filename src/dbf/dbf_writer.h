// Writing table files: the same layout the reader reads, with exactly the
// geometry the built-in schemas demand (header length 32 n + 34, names padded
// with zero bytes, numbers right-aligned, text padded with blanks). Used by
// the indexer and by the tests to build fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_table.h"
#include "dbf/format.h"

namespace kevo {

/// The header and descriptors of a table with `record_count` records.
std::string dbf_encode_header(const Schema& schema, std::uint32_t record_count);
/// The same without the date of the last update (left 0): what a table of
/// the schema must hold. Asking for today's date would make the C library
/// load the time zone.
std::string dbf_encode_layout(const Schema& schema, std::uint32_t record_count);

/// The record length a schema gives (deletion flag included).
std::uint32_t dbf_record_length(const Schema& schema);

/// One record being built: every field blank until set.
class DbfRecord {
 public:
  explicit DbfRecord(const Schema& schema);

  /// Sets a character field (cut to its length, padded with blanks) or a
  /// numeric field from its decimal text (right-aligned). False when the
  /// index is out of range or a numeric text is longer than the field.
  bool set_text(std::size_t field, std::string_view text);
  /// Sets a numeric field; false when the number does not fit its width.
  bool set_number(std::size_t field, std::int64_t number);
  /// Sets a field by name (exact name).
  bool set(std::string_view name, std::string_view text);
  bool set(std::string_view name, std::int64_t number);

  void set_deleted(bool deleted);
  void clear();  ///< every field blank again, not deleted

  const std::string& bytes() const { return bytes_; }

 private:
  const Schema* schema_;
  std::vector<std::uint32_t> offsets_;
  std::string bytes_;
};

/// Encodes a whole table: header, records (each value given as text, in
/// field order; missing values stay blank) and the end-of-file mark.
std::string dbf_encode_table(const Schema& schema, const std::vector<std::vector<std::string>>& rows);

/// The name-order mark (format.h) for a table of `record_count` records
/// and `file_length` bytes, as the 12 bytes it puts at HEADER_ORDER_MARK;
/// false, nothing set, for a file too long for the mark.
bool dbf_encode_order_mark(std::uint32_t record_count, std::uint64_t file_length, unsigned char* bytes);
/// Marks a whole encoded table (dbf_encode_table) as in order of its NAME
/// field; the caller vouches for the order. False when it cannot be marked.
bool dbf_mark_name_order(std::string& table);

/// The commit stamp (format.h) of tables whose contents hash to
/// `table_hashes` (DbfWriter::content_hash, in table order): equal contents
/// give equal stamps, so that writing the same tables again gives the same
/// bytes; never 0, which means "no stamp".
std::uint64_t dbf_commit_stamp(const std::vector<std::uint64_t>& table_hashes);
/// The index mark (format.h) for a CE of `record_count` records and the
/// digest of the records of CS and CE.
std::array<unsigned char, dbf::HEADER_MARK_SIZE> dbf_index_mark(std::uint32_t record_count, std::uint32_t digest);

/// FNV-1a over `bytes`, continuing from `digest`.
inline constexpr std::uint32_t FNV_BASIS = 2166136261u;
std::uint32_t dbf_digest(std::uint32_t digest, std::string_view bytes);

/// Writes a table to a file record by record and fixes the record count in
/// the header when closed.
class DbfWriter {
 public:
  DbfWriter() = default;
  ~DbfWriter();
  DbfWriter(const DbfWriter&) = delete;
  DbfWriter& operator=(const DbfWriter&) = delete;

  /// Creates (or truncates) the file; false with error() set on failure.
  bool open(const std::string& path, const Schema& schema);
  /// Writes the table to `stream`, opened for writing by the caller on the
  /// file `path` (named in errors); the writer owns the stream from here on
  /// and close() closes it.
  bool open(std::FILE* stream, const std::string& path, const Schema& schema);
  bool add(const DbfRecord& record);
  /// Asks close() to write the name-order mark: the records were added in
  /// byte order of their NAME field.
  void mark_name_order() { name_order_ = true; }
  /// A hash of the layout and of every record added so far.
  std::uint64_t content_hash() const { return hash_; }
  /// Asks close() to write `stamp` as the table's commit stamp.
  void set_commit_stamp(std::uint64_t stamp) { stamp_ = stamp; }
  /// Keeps a digest of the bytes of every record added from here on.
  void digest_records() { digesting_ = true; }
  /// The digest so far (FNV-1a, 32 bits) of the records added since
  /// digest_records().
  std::uint32_t digest() const { return digest_; }
  /// Asks close() to write these bytes at HEADER_ORDER_MARK (the index mark,
  /// format.h) instead of leaving them zero.
  void set_mark(const std::array<unsigned char, dbf::HEADER_MARK_SIZE>& mark) {
    mark_ = mark;
    marked_ = true;
  }
  /// Writes the end-of-file mark and the record count (and the name-order
  /// mark or the mark set, when asked) and closes the file; false when any
  /// write failed.
  bool close();

  std::uint32_t count() const { return count_; }
  const std::string& error() const { return error_; }

 private:
  FILE* stream_ = nullptr;
  const Schema* schema_ = nullptr;
  std::string path_;
  std::uint32_t count_ = 0;
  std::uint64_t length_ = 0;  ///< bytes written so far
  bool name_order_ = false;
  std::uint64_t hash_ = 0;
  std::uint64_t stamp_ = 0;
  bool digesting_ = false;
  std::uint32_t digest_ = FNV_BASIS;
  bool marked_ = false;
  std::array<unsigned char, dbf::HEADER_MARK_SIZE> mark_{};
  bool failed_ = false;
  std::string error_;
};

}  // namespace kevo
