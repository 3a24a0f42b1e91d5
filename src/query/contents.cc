#include <algorithm>
#include <vector>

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

// The record number of the first CF record whose full path is `item`, or 0.
std::uint32_t find_file(DbfTable& cf, const std::string& item) {
  CfRow file;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    file.decode(cf);
    if (equal_ignoring_ascii_case(item, display_path(file))) return r;
  }
  return 0;
}

// One symbol to list: the position of its definition among the file's
// definitions, then its name and line.
struct Listed {
  std::size_t definition;
  std::string name;
  std::uint32_t line;
};

}  // namespace

// The listing is grouped by definition in CD order and, within one
// definition, in CS order. Rather than walking CS once for every definition,
// it reads CD once to gather the file's definitions, then CS once to gather
// the symbols that belong to them, and prints those in that order. It holds
// the definitions and the symbols it lists, never a whole table. A record
// that cannot be read ends its table there, as it would end every walk over
// that table.
void list_file_contents(const std::string& item, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& cd = *db.CD;
  const std::uint32_t file = find_file(*db.CF, item);
  if (file == 0) return;
  const std::int32_t f = static_cast<std::int32_t>(file);

  // The file's definitions, ascending.
  const FieldDef* cd_source = dbf_field(cd, CD_ID_SRC);
  if (cd_source == nullptr) return;
  std::vector<std::int32_t> definitions;
  for (std::uint32_t d = 1; dbf_read(cd, d); ++d) {
    std::int32_t source = 0;
    if (dbf_get_field(cd, *cd_source, &source, sizeof source) && source == f) {
      definitions.push_back(static_cast<std::int32_t>(d));
    }
  }
  if (definitions.empty()) return;

  // Their symbols; a row is decoded only for a symbol of one of them.
  const FieldDef* cs_definition = dbf_field(cs, CS_ID_D);
  if (cs_definition == nullptr) return;
  std::vector<Listed> listed;
  CsRow symbol;
  for (std::uint32_t s = 1; dbf_read(cs, s); ++s) {
    std::int32_t definition = 0;
    if (!dbf_get_field(cs, *cs_definition, &definition, sizeof definition)) continue;
    const auto at = std::lower_bound(definitions.begin(), definitions.end(), definition);
    if (at == definitions.end() || *at != definition) continue;
    symbol.decode(cs);
    if (symbol.id_src != file) continue;
    if (symbol.name == PLACEHOLDER_NAME) continue;
    if ((symbol.status & DATA_TYPE_MASK) == 0) continue;
    listed.push_back({static_cast<std::size_t>(at - definitions.begin()), symbol.name, symbol.line});
  }

  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.definition < b.definition; });
  for (const Listed& entry : listed) {
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    out_print("%s\t%u\n", entry.name.c_str(), static_cast<unsigned>(entry.line));
  }
}

}  // namespace kevo
