#include <algorithm>
#include <vector>

#include "query/grouped.h"
#include "query/queries.h"

namespace kevo {
namespace {

// Equal texts, ignoring only the case of the letters A to Z.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True when `text` ends in `end`, ignoring only the case of A to Z.
bool ends_ignoring_ascii_case(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && equal_ignoring_ascii_case(text.substr(text.size() - end.size()), end);
}

// The record number of the first CF record whose full path is `item`, or 0.
// A path ends in the file's name: only a record whose name ends `item` has
// its path put together.
std::uint32_t find_file(DbfTable& cf, const std::string& item) {
  CfRow file;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    file.decode(cf);
    if (!ends_ignoring_ascii_case(item, file.fname)) continue;
    if (equal_ignoring_ascii_case(item, display_path(file))) return r;
  }
  return 0;
}

// One symbol to list: the position of its definition among the file's
// definitions and its record number (the order of the listing), then its
// name and line.
struct Listed {
  std::size_t group;     ///< the definition's position
  std::uint32_t record;  ///< the symbol's record number
  std::string name;
  std::uint32_t line;
};

}  // namespace

// The listing is grouped by definition in CD order and, within one
// definition, in CS order. Rather than searching CS once for every
// definition, it gathers the file's definitions in one search over CD (or
// by halving CD, db_file_definitions), then
// their symbols in one search over CS for any of them (or from the symbol
// index, grouped.h), and prints those in that order. It holds the definitions and the symbols it lists, never a
// whole table.
void list_file_contents(const std::string& item, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& cd = *db.CD;
  const std::uint32_t file = find_file(*db.CF, item);
  if (file == 0) return;
  const std::int32_t f = static_cast<std::int32_t>(file);

  std::vector<std::int32_t> definitions;
  if (!db_file_definitions(db, f, definitions)) definitions = records_where(cd, CD_ID_SRC, f);
  if (definitions.empty()) return;

  std::vector<Listed> listed;
  CsRow symbol;
  for_each_record_where(db, TABLE_CS, CS_ID_D, definitions, [&](std::uint32_t s) {
    symbol.decode(cs);
    if (symbol.id_src != file) return;
    if (symbol.name == PLACEHOLDER_NAME) return;
    if ((symbol.status & DATA_TYPE_MASK) == 0) return;
    listed.push_back({group_of(definitions, symbol.id_d), s, symbol.name, symbol.line});
  });
  sort_by_group(listed);
  for (const Listed& entry : listed) {
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    out_print("%s\t%u\n", entry.name.c_str(), static_cast<unsigned>(entry.line));
  }
}

}  // namespace kevo
