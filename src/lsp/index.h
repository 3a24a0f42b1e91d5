// What the server knows of one generation of the tables: every record of
// CS, CD, CE and CF decoded once, and the maps the requests walk (symbols by
// name, by file and by entity; references by entity and by file), built
// when the tables are read. This is the only file that reads the tables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kevo::lsp {

struct IndexFile {
  std::string path;        ///< the file's own full path (folder and name); empty for the marker record
  std::string shown;       ///< the path as kevo prints it (display_path), for the texts a user reads
  std::int32_t ftime = 0;  ///< FTIME
  std::int32_t size = 0;   ///< SIZE
};

struct IndexSymbol {
  std::uint32_t name_at = 0;  ///< offset of NAME in the index's name text
  std::uint32_t name_length = 0;
  std::uint32_t container = 0;  ///< ID_M: CS record of the enclosing entity, 0 at file scope
  std::uint32_t principal = 0;  ///< ID_P
  std::uint32_t definition = 0; ///< ID_D
  std::uint32_t file = 0;       ///< ID_SRC
  std::uint32_t line = 0;       ///< LINE of the name
  std::uint32_t status = 0;     ///< STATUS bits
};

struct IndexDefinition {
  std::uint32_t file = 0;   ///< ID_SRC
  std::uint32_t line = 0;   ///< first line of the declaration
  std::uint32_t lines = 0;  ///< T_LINES
  std::uint32_t type = 0;   ///< TYPE: the kind of entity (CD_FUNCTION ...)
};

struct IndexReference {
  std::uint32_t target = 0;     ///< ID_S: the principal CS record of the entity referred to
  std::uint32_t file = 0;       ///< CF record of the reference's file (through its ID_D)
  std::uint32_t line = 0;
  std::uint32_t enclosing = 0;  ///< ID_D: the CD record the reference stands in
  std::uint32_t access = 0;     ///< ACCESS
};

/// Identity and time of one table file: a change means zul replaced it.
struct TableStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const TableStamp&) const = default;
};

/// Lists of record numbers grouped by a key (a compressed adjacency list).
class Grouping {
 public:
  std::span<const std::uint32_t> of(std::uint32_t key) const {
    if (key + 1 >= starts_.size()) return {};
    return {items_.data() + starts_[key], items_.data() + starts_[key + 1]};
  }
  std::vector<std::uint32_t>& items() { return items_; }
  /// Fills the lists from (key, record) pairs, keys below `key_count`.
  void build(std::uint32_t key_count, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);

 private:
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> items_;
};

class Index {
 public:
  /// Reads the five tables of the base name (KEVO's rule: the default names
  /// in the current directory without one). Null with `error` naming the
  /// file and the cause when a table is missing or does not match its schema.
  static std::unique_ptr<Index> load(const std::optional<std::string>& base, std::string& error);

  /// The table paths in the order CS, CD, CE, CF, CN.
  static std::vector<std::string> table_paths(const std::optional<std::string>& base);

  /// True while every table file is the one that was read.
  bool current() const;

  /// Records by number (1-based); null for 0 or a number past the end.
  const IndexSymbol* symbol(std::uint32_t recno) const;
  const IndexDefinition* definition(std::uint32_t recno) const;
  const IndexFile* file(std::uint32_t recno) const;
  const IndexReference* reference(std::uint32_t recno) const;
  std::string_view name(const IndexSymbol& symbol) const;

  /// The principal record of a symbol's entity (the symbol itself when its
  /// ID_P names no record).
  std::uint32_t entity_of(std::uint32_t recno) const;
  /// The entity's kind, the TYPE of its definition record (CD_OTHER when
  /// there is none).
  std::uint32_t kind_of(const IndexSymbol& symbol) const;

  /// The CF record of a full path; 0 when the file is not indexed.
  std::uint32_t file_by_path(const std::string& path) const;

  /// Every CS record, ordered by name (byte order) and record number.
  const std::vector<std::uint32_t>& by_name() const { return by_name_; }
  /// The CS records of one name.
  std::span<const std::uint32_t> named(std::string_view name) const;
  /// The CS records whose own file is `file`, by line.
  std::span<const std::uint32_t> symbols_in(std::uint32_t file) const { return symbols_by_file_.of(file); }
  /// The CS records of the entity whose principal record is `principal`.
  std::span<const std::uint32_t> records_of(std::uint32_t principal) const { return records_by_entity_.of(principal); }
  /// The CE records referring to the entity, in table order.
  std::span<const std::uint32_t> references_to(std::uint32_t principal) const { return references_by_target_.of(principal); }
  /// The CE records of one file, by line (table order within a line).
  std::span<const std::uint32_t> references_in(std::uint32_t file) const { return references_by_file_.of(file); }
  /// The CE records that stand in a CD record (an entity's range), in table
  /// order: by line.
  std::span<const std::uint32_t> references_from(std::uint32_t definition) const {
    return references_by_enclosing_.of(definition);
  }
  /// The principal CS record of the entity a CD record describes; 0 for a
  /// file's own record and for a number no entity has.
  std::uint32_t entity_of_definition(std::uint32_t definition) const {
    return definition >= 1 && definition <= entity_by_definition_.size() ? entity_by_definition_[definition - 1] : 0;
  }

  std::uint32_t symbol_count() const { return static_cast<std::uint32_t>(symbols_.size()); }
  std::uint32_t reference_count() const { return static_cast<std::uint32_t>(references_.size()); }
  std::uint32_t file_count() const { return static_cast<std::uint32_t>(files_.size()); }
  /// The folder the tables were written for (tables_root, query/queries.h);
  /// empty when they name none.
  const std::string& tables_root() const { return tables_root_; }

 private:
  bool read_tables(const std::optional<std::string>& base, std::string& error);
  void build_maps();

  std::vector<std::string> paths_;
  std::vector<TableStamp> stamps_;
  std::string names_;
  std::vector<IndexSymbol> symbols_;
  std::vector<IndexDefinition> definitions_;
  std::vector<IndexReference> references_;
  std::vector<IndexFile> files_;
  std::string tables_root_;
  std::unordered_map<std::string, std::uint32_t> file_numbers_;
  std::vector<std::uint32_t> by_name_;
  Grouping symbols_by_file_;
  Grouping records_by_entity_;
  Grouping references_by_target_;
  Grouping references_by_file_;
  Grouping references_by_enclosing_;
  std::vector<std::uint32_t> entity_by_definition_;
};

}  // namespace kevo::lsp
