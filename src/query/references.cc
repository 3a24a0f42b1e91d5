#include <algorithm>
#include <vector>

#include "query/queries.h"

namespace kevo {
namespace {

// A reference entry to list: the position of its symbol among those that
// share the definition, the definition it stands in, and its line.
struct Listed {
  std::size_t symbol;
  std::uint32_t definition;
  std::uint32_t line;
};

}  // namespace

// The list is grouped by symbol in CS order and, within one symbol, in CE
// order. Rather than walking CE once for every symbol that shares the
// definition, it reads CS up to the name, CS once more to gather those
// symbols, then CE once to gather their entries, and lists those in that
// order. It holds the symbols and the entries, never a whole table. A record
// that cannot be read ends its table there, as it would end every walk over
// that table. Definitions and files are read by number, entry by entry.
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

  // Every symbol of that definition, ascending.
  const FieldDef* cs_definition = dbf_field(cs, CS_ID_D);
  if (cs_definition == nullptr) return;
  std::vector<std::int32_t> symbols;
  for (std::uint32_t s = 1; dbf_read(cs, s); ++s) {
    std::int32_t value = 0;
    if (dbf_get_field(cs, *cs_definition, &value, sizeof value) && value == definition) {
      symbols.push_back(static_cast<std::int32_t>(s));
    }
  }

  // Their entries; a row is decoded only for an entry of one of them.
  const FieldDef* ce_symbol = dbf_field(ce, CE_ID_S);
  if (symbols.empty() || ce_symbol == nullptr) return;
  std::vector<Listed> listed;
  CeRow entry;
  for (std::uint32_t e = 1; dbf_read(ce, e); ++e) {
    std::int32_t symbol = 0;
    if (!dbf_get_field(ce, *ce_symbol, &symbol, sizeof symbol)) continue;
    const auto at = std::lower_bound(symbols.begin(), symbols.end(), symbol);
    if (at == symbols.end() || *at != symbol) continue;
    entry.decode(ce);
    if (entry.type != CE_ENTRY) continue;
    listed.push_back({static_cast<std::size_t>(at - symbols.begin()), entry.id_d, entry.line});
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.symbol < b.symbol; });

  CdRow entity;
  CfRow file;
  for (const Listed& reference : listed) {
    if (!dbf_read(cd, reference.definition)) return;
    entity.decode(cd);
    if (!dbf_read(cf, entity.id_src)) return;
    file.decode(cf);
    if (file.is_marker()) continue;
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    out_print("%s\t%u\n", display_path(file).c_str(), static_cast<unsigned>(reference.line));
  }
}

}  // namespace kevo
