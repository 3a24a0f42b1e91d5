#include <algorithm>
#include <vector>

#include "query/queries.h"
#include "source/locations.h"

namespace kevo {
namespace {

// A reference entry to list: the position of its symbol among those that
// share the definition, the definition it stands in, and its line.
struct Entry {
  std::size_t symbol;
  std::int32_t definition;
  std::int32_t line;
};

}  // namespace

// The list is grouped by symbol in CS order and, within one symbol, in CE
// order. Rather than walking CE once for every symbol that shares the
// definition, it reads CS up to the name, then CS once more to gather those
// symbols, then CE once to gather their entries, and lists those in that
// order: what it holds grows with the number of entries, never with the
// tables. Definitions and files are read by number, as each entry needs them.
void list_references(const Options& options, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& ce = *db.CE;
  DbfTable& cd = *db.CD;
  DbfTable& cf = *db.CF;
  std::string key = options.item;
  if (dbf_find_first(cs, "NAME", key, MATCH_EXACT) == 0) return;
  std::int32_t definition = 0;
  dbf_get_int(cs, "ID_D", definition);

  // Every symbol of that definition, ascending by record number. A record
  // that cannot be read ends the table here, as it would end every walk
  // over it.
  const FieldDef* cs_definition = dbf_field(cs, "ID_D");
  if (cs_definition == nullptr) return;
  std::vector<std::int32_t> symbols;
  for (std::uint32_t s = 1; dbf_read(cs, s); ++s) {
    std::int32_t value = 0;
    if (dbf_get_field(cs, *cs_definition, &value, sizeof value) && value == definition) {
      symbols.push_back(static_cast<std::int32_t>(s));
    }
  }

  // Their entries ('E'), in CE order.
  const FieldDef* ce_symbol = dbf_field(ce, "ID_S");
  const FieldDef* ce_type = dbf_field(ce, "TYPE");
  if (symbols.empty() || ce_symbol == nullptr || ce_type == nullptr) return;
  std::vector<Entry> entries;
  for (std::uint32_t e = 1; dbf_read(ce, e); ++e) {
    std::int32_t symbol = 0;
    if (!dbf_get_field(ce, *ce_symbol, &symbol, sizeof symbol)) continue;
    const auto at = std::lower_bound(symbols.begin(), symbols.end(), symbol);
    if (at == symbols.end() || *at != symbol) continue;
    char type[2];
    if (!dbf_get_field(ce, *ce_type, type, sizeof type) || type[0] != CE_ENTRY) continue;
    Entry entry{static_cast<std::size_t>(at - symbols.begin()), 0, 0};
    dbf_get_int(ce, "ID_D", entry.definition);
    dbf_get_int(ce, "LINE", entry.line);
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.symbol < b.symbol; });

  std::string drive;
  std::string path;
  std::string fname;
  for (const Entry& entry : entries) {
    std::int32_t source = 0;
    if (!dbf_read(cd, static_cast<std::uint32_t>(entry.definition))) return;
    dbf_get_int(cd, "ID_SRC", source);
    if (!dbf_read(cf, static_cast<std::uint32_t>(source))) return;
    dbf_get_text(cf, "DRIVE", drive);
    dbf_get_text(cf, "PATH", path);
    dbf_get_text(cf, "FNAME", fname);
    std::string directory = source_dir(drive, path);
    if (directory == USER_DEFINED_PATH) continue;
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    normalize_path(directory);
    out_print("%s%s\t%u\n", directory.c_str(), fname.c_str(), static_cast<unsigned>(entry.line));
  }
}

}  // namespace kevo
