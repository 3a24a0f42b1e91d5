#include "lsp/index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/output.h"
#include "dbf/database.h"
#include "dbf/rows.h"
#include "dbf/tables.h"
#include "query/queries.h"
#include "source/locations.h"

namespace kevo::lsp {
namespace {

bool stamp_of(const std::string& path, TableStamp& stamp, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = "error: cannot open database file " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace

void Grouping::build(std::uint32_t key_count, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  starts_.assign(static_cast<std::size_t>(key_count) + 1, 0);
  for (const auto& [key, record] : pairs) {
    if (key < key_count) ++starts_[key + 1];
  }
  for (std::size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
  items_.assign(starts_.back(), 0);
  std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
  for (const auto& [key, record] : pairs) {
    if (key < key_count) items_[fill[key]++] = record;
  }
}

std::vector<std::string> Index::table_paths(const std::optional<std::string>& base) {
  const std::optional<std::string> complete = db_complete_base(base);
  std::vector<std::string> paths;
  for (const TableSpec& table : TABLES) paths.push_back(db_table_path(complete, table.default_name, table.suffix));
  return paths;
}

std::unique_ptr<Index> Index::load(const std::optional<std::string>& base, std::string& error) {
  const std::vector<std::string> paths = table_paths(base);
  // zul renames its five tables into place one after the other: a read that
  // met a table replaced while it ran is read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto index = std::make_unique<Index>();
    index->paths_ = paths;
    for (const std::string& path : paths) {
      TableStamp stamp;
      if (!stamp_of(path, stamp, error)) return nullptr;
      index->stamps_.push_back(stamp);
    }
    try {
      if (!index->read_tables(base, error)) return nullptr;
    } catch (const FatalStop&) {
      error = "out of memory reading the database " + paths[TABLE_CS];
      return nullptr;
    } catch (const std::bad_alloc&) {
      error = "out of memory reading the database " + paths[TABLE_CS];
      return nullptr;
    }
    if (index->current()) {
      index->build_maps();
      return index;
    }
  }
  error = "the database " + paths[TABLE_CS] + " kept changing while it was read";
  return nullptr;
}

bool Index::current() const {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    TableStamp stamp;
    std::string ignored;
    if (!stamp_of(paths_[i], stamp, ignored) || !(stamp == stamps_[i])) return false;
  }
  return true;
}

// Every record of a table, decoded as its row type.
template <class Row, class Keep>
void read_rows(DbfTable& table, Keep keep) {
  Row row;
  const std::uint32_t count = dbf_count(table);
  for (std::uint32_t n = 1; n <= count && dbf_read(table, n); ++n) {
    row.decode(table);
    keep(row);
  }
}

bool Index::read_tables(const std::optional<std::string>& base, std::string& error) {
  Database db;
  const DbStatus status = db_open(db, db_complete_base(base), true);
  if (!status) {
    error = status.message();
    db_close(db);
    return false;
  }
  files_.reserve(dbf_count(*db.CF));
  TreeFolder tree;
  read_rows<CfRow>(*db.CF, [this, &tree](const CfRow& row) {
    tree.add(row);
    IndexFile file;
    // The file's own path names it in URIs, reads and the freshness check;
    // the display form (a folder's backslash made a slash) only in texts.
    if (!row.is_marker() && !row.fname.empty()) {
      file.path = source_path(row);
      file.shown = display_path(row);
    }
    file.ftime = row.ftime;
    file.size = static_cast<std::int32_t>(row.size);
    files_.push_back(std::move(file));
  });
  tables_root_ = kevo::tables_root(db.base, tree);
  definitions_.reserve(dbf_count(*db.CD));
  read_rows<CdRow>(*db.CD, [this](const CdRow& row) {
    definitions_.push_back({row.id_src, row.line, row.t_lines, row.type});
  });
  symbols_.reserve(dbf_count(*db.CS));
  read_rows<CsRow>(*db.CS, [this](const CsRow& row) {
    IndexSymbol symbol;
    symbol.name_at = static_cast<std::uint32_t>(names_.size());
    symbol.name_length = static_cast<std::uint32_t>(row.name.size());
    names_ += row.name;
    symbol.container = row.id_m;
    symbol.principal = row.id_p;
    symbol.definition = row.id_d;
    symbol.file = row.id_src;
    symbol.line = row.line;
    symbol.status = row.status;
    symbols_.push_back(symbol);
  });
  references_.reserve(dbf_count(*db.CE));
  read_rows<CeRow>(*db.CE, [this](const CeRow& row) {
    IndexReference reference;
    // Only reference entries count; others keep their number but name nothing.
    if (row.type == CE_ENTRY) {
      const IndexDefinition* where = definition(row.id_d);
      reference.target = row.id_s;
      reference.file = where != nullptr ? where->file : 0;
      reference.line = row.line;
      reference.enclosing = row.id_d;
      reference.access = row.access;
    }
    references_.push_back(reference);
  });
  db_close(db);
  return true;
}

void Index::build_maps() {
  for (std::uint32_t i = 0; i < files_.size(); ++i) {
    if (!files_[i].path.empty()) file_numbers_.emplace(files_[i].path, i + 1);
  }

  const auto symbol_count = static_cast<std::uint32_t>(symbols_.size());
  by_name_.resize(symbol_count);
  for (std::uint32_t i = 0; i < symbol_count; ++i) by_name_[i] = i + 1;
  std::stable_sort(by_name_.begin(), by_name_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return name(symbols_[a - 1]) < name(symbols_[b - 1]);
  });

  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(symbol_count);
  for (std::uint32_t i = 0; i < symbol_count; ++i) pairs.emplace_back(symbols_[i].file, i + 1);
  symbols_by_file_.build(file_count() + 1, pairs);
  std::vector<std::uint32_t>& in_file = symbols_by_file_.items();
  for (std::uint32_t f = 0; f <= file_count(); ++f) {
    const auto list = symbols_by_file_.of(f);
    auto* first = in_file.data() + (list.data() - in_file.data());
    std::stable_sort(first, first + list.size(),
                     [this](std::uint32_t a, std::uint32_t b) { return symbols_[a - 1].line < symbols_[b - 1].line; });
  }

  pairs.clear();
  for (std::uint32_t i = 0; i < symbol_count; ++i) pairs.emplace_back(entity_of(i + 1), i + 1);
  records_by_entity_.build(symbol_count + 1, pairs);

  pairs.clear();
  for (std::uint32_t i = 0; i < references_.size(); ++i) {
    if (references_[i].target != 0) pairs.emplace_back(references_[i].target, i + 1);
  }
  references_by_target_.build(symbol_count + 1, pairs);

  pairs.clear();
  for (std::uint32_t i = 0; i < references_.size(); ++i) {
    if (references_[i].target != 0) pairs.emplace_back(references_[i].file, i + 1);
  }
  references_by_file_.build(file_count() + 1, pairs);

  const auto definition_count = static_cast<std::uint32_t>(definitions_.size());
  pairs.clear();
  for (std::uint32_t i = 0; i < references_.size(); ++i) {
    if (references_[i].target != 0) pairs.emplace_back(references_[i].enclosing, i + 1);
  }
  references_by_enclosing_.build(definition_count + 1, pairs);

  entity_by_definition_.assign(definition_count, 0);
  for (std::uint32_t i = 0; i < symbol_count; ++i) {
    const std::uint32_t definition = symbols_[i].definition;
    if (definition >= 1 && definition <= definition_count && entity_of(i + 1) == i + 1 &&
        entity_by_definition_[definition - 1] == 0) {
      entity_by_definition_[definition - 1] = i + 1;
    }
  }
  std::vector<std::uint32_t>& refs = references_by_file_.items();
  for (std::uint32_t f = 0; f <= file_count(); ++f) {
    const auto list = references_by_file_.of(f);
    auto* first = refs.data() + (list.data() - refs.data());
    std::stable_sort(first, first + list.size(), [this](std::uint32_t a, std::uint32_t b) {
      return references_[a - 1].line < references_[b - 1].line;
    });
  }
}

const IndexSymbol* Index::symbol(std::uint32_t recno) const {
  return recno >= 1 && recno <= symbols_.size() ? &symbols_[recno - 1] : nullptr;
}
const IndexDefinition* Index::definition(std::uint32_t recno) const {
  return recno >= 1 && recno <= definitions_.size() ? &definitions_[recno - 1] : nullptr;
}
const IndexFile* Index::file(std::uint32_t recno) const {
  return recno >= 1 && recno <= files_.size() ? &files_[recno - 1] : nullptr;
}
const IndexReference* Index::reference(std::uint32_t recno) const {
  return recno >= 1 && recno <= references_.size() ? &references_[recno - 1] : nullptr;
}

std::string_view Index::name(const IndexSymbol& symbol) const {
  return std::string_view(names_).substr(symbol.name_at, symbol.name_length);
}

std::uint32_t Index::entity_of(std::uint32_t recno) const {
  const IndexSymbol* record = symbol(recno);
  if (record == nullptr) return 0;
  return symbol(record->principal) != nullptr ? record->principal : recno;
}

std::uint32_t Index::kind_of(const IndexSymbol& record) const {
  const IndexDefinition* where = definition(record.definition);
  return where != nullptr ? where->type : CD_OTHER;
}

std::uint32_t Index::file_by_path(const std::string& path) const {
  const auto found = file_numbers_.find(path);
  return found == file_numbers_.end() ? 0 : found->second;
}

std::span<const std::uint32_t> Index::named(std::string_view wanted) const {
  const auto range = std::equal_range(by_name_.begin(), by_name_.end(), wanted,
                                      [this](const auto& a, const auto& b) {
                                        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::uint32_t>) {
                                          return name(symbols_[a - 1]) < b;
                                        } else {
                                          return a < name(symbols_[b - 1]);
                                        }
                                      });
  return {by_name_.data() + (range.first - by_name_.begin()), static_cast<std::size_t>(range.second - range.first)};
}

}  // namespace kevo::lsp
