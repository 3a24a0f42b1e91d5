#include <algorithm>
#include <vector>

#include "query/grouped.h"
#include "query/queries.h"

namespace kevo {
namespace {

// A reference entry to list: the position of its symbol among those that
// share the definition and its record number (the order of the list), the
// definition it stands in, and its line.
struct Listed {
  std::size_t group;  ///< the symbol's position
  std::uint32_t record;
  std::uint32_t definition;
  std::uint32_t line;
};

// Records of one table read by number, in ascending order so that records
// near each other come from one read of the file, and what each gave.
template <class Value>
class ReadByNumber {
 public:
  /// Asks for record n; call before read().
  void want(std::uint32_t n) { numbers_.push_back(n); }

  /// Reads every record asked for; `get` turns the current record into a
  /// value. A record that cannot be read has no value. Not inlined: g++ 12
  /// at -O3 takes the resize below, inlined into list_references, for a fill
  /// past any object (-Wstringop-overflow).
  template <class Get>
  [[gnu::noinline]] void read(DbfTable& table, Get get) {
    std::sort(numbers_.begin(), numbers_.end());
    numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
    values_.resize(numbers_.size());
    readable_.resize(numbers_.size());
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
      readable_[i] = dbf_read_near(table, numbers_[i]);
      if (readable_[i]) values_[i] = get();
    }
  }

  /// Record n's value, or null when it could not be read (n was asked for).
  const Value* find(std::uint32_t n) const {
    const auto at = std::lower_bound(numbers_.begin(), numbers_.end(), n);
    const std::size_t i = static_cast<std::size_t>(at - numbers_.begin());
    return at != numbers_.end() && *at == n && readable_[i] ? &values_[i] : nullptr;
  }

 private:
  std::vector<std::uint32_t> numbers_;
  std::vector<Value> values_;
  std::vector<bool> readable_;
};

// What a file record contributes to a listed line.
struct FileText {
  bool marker = false;
  std::string path;
};

}  // namespace

// The list is grouped by symbol in CS order and, within one symbol, in CE
// order. Rather than searching CE once for every symbol that shares the
// definition, it finds the name, gathers those symbols in one search over CS
// and their entries in one search over CE for any of them, reads the
// definitions and files the entries need by number in ascending order, and
// lists the entries in that order. It holds the symbols, the entries and
// their definitions and files, never a whole table. Where an entry's
// definition or file cannot be read, the list ends at that entry.
void list_references(const std::string& item, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& ce = *db.CE;
  DbfTable& cd = *db.CD;
  DbfTable& cf = *db.CF;
  std::string key = item;
  if (dbf_find_first(cs, CS_NAME, key, MATCH_EXACT) == 0) return;
  CsRow named;
  named.decode(cs);
  const std::int32_t definition = static_cast<std::int32_t>(named.id_d);

  const std::vector<std::int32_t> definitions(1, definition);
  std::vector<std::int32_t> symbols;
  for_each_record_where(db, TABLE_CS, CS_ID_D, definitions,
                        [&](std::uint32_t s) { symbols.push_back(static_cast<std::int32_t>(s)); });
  if (symbols.empty()) return;

  std::vector<Listed> listed;
  ReadByNumber<std::uint32_t> entities;  // a definition's file
  CeRow entry;
  for_each_record_where(db, TABLE_CE, CE_ID_S, symbols, [&](std::uint32_t e) {
    entry.decode(ce);
    if (entry.type != CE_ENTRY) return;
    listed.push_back({group_of(symbols, entry.id_s), e, entry.id_d, entry.line});
    entities.want(entry.id_d);
  });
  sort_by_group(listed);

  CdRow entity;
  entities.read(cd, [&] {
    entity.decode(cd);
    return entity.id_src;
  });
  ReadByNumber<FileText> files;
  for (const Listed& reference : listed) {
    if (const std::uint32_t* source = entities.find(reference.definition)) files.want(*source);
  }
  CfRow file;
  files.read(cf, [&] {
    file.decode(cf);
    return FileText{file.is_marker(), display_path(file)};
  });

  for (const Listed& reference : listed) {
    const std::uint32_t* source = entities.find(reference.definition);
    if (source == nullptr) return;
    const FileText* text = files.find(*source);
    if (text == nullptr) return;
    if (text->marker) continue;
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    out_print("%s\t%u\n", text->path.c_str(), static_cast<unsigned>(reference.line));
  }
}

}  // namespace kevo
