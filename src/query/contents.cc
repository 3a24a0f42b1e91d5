#include <algorithm>
#include <vector>

#include "query/queries.h"
#include "source/locations.h"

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
  std::string drive;
  std::string path;
  std::string fname;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    dbf_get_text(cf, "DRIVE", drive);
    dbf_get_text(cf, "PATH", path);
    dbf_get_text(cf, "FNAME", fname);
    std::string full = source_dir(drive, path);
    normalize_path(full);
    full += fname;
    if (equal_ignoring_ascii_case(item, full)) return r;
  }
  return 0;
}

// One symbol to list: the position of its definition among the file's
// definitions, its line and its name.
struct Listed {
  std::size_t definition;
  std::int32_t line;
  std::string name;
};

}  // namespace

// The listing is grouped by definition in CD order and, within one
// definition, in CS order. Rather than walking CS once for every definition,
// it reads CD once to gather the file's definitions, then CS once to gather
// the symbols that belong to them, and prints those in that order: what it
// holds grows with the number of symbols listed, never with the tables.
void list_file_contents(const Options& options, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& cd = *db.CD;
  const std::uint32_t file = find_file(*db.CF, options.item);
  if (file == 0) return;
  const std::int32_t f = static_cast<std::int32_t>(file);

  // The file's definitions, ascending by record number. A record that cannot
  // be read ends the table here, as it would end every walk over it.
  const FieldDef* cd_source = dbf_field(cd, "ID_SRC");
  if (cd_source == nullptr) return;
  std::vector<std::int32_t> definitions;
  for (std::uint32_t d = 1; dbf_read(cd, d); ++d) {
    std::int32_t source = 0;
    if (dbf_get_field(cd, *cd_source, &source, sizeof source) && source == f) {
      definitions.push_back(static_cast<std::int32_t>(d));
    }
  }
  if (definitions.empty()) return;

  // The symbols of those definitions that lie in the file themselves.
  const FieldDef* cs_definition = dbf_field(cs, "ID_D");
  if (cs_definition == nullptr) return;
  std::vector<Listed> listed;
  std::string name;
  for (std::uint32_t s = 1; dbf_read(cs, s); ++s) {
    std::int32_t definition = 0;
    if (!dbf_get_field(cs, *cs_definition, &definition, sizeof definition)) continue;
    const auto at = std::lower_bound(definitions.begin(), definitions.end(), definition);
    if (at == definitions.end() || *at != definition) continue;
    std::int32_t source = 0;
    std::int32_t status = 0;
    std::int32_t line = 0;
    dbf_get_int(cs, "ID_SRC", source);
    if (source != f) continue;
    if (!dbf_get_text(cs, "NAME", name) || name == PLACEHOLDER_NAME) continue;
    dbf_get_int(cs, "STATUS", status);
    if ((status & DATA_TYPE_MASK) == 0) continue;
    dbf_get_int(cs, "LINE", line);
    listed.push_back({static_cast<std::size_t>(at - definitions.begin()), line, name});
  }

  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.definition < b.definition; });
  for (const Listed& symbol : listed) {
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    out_print("%s\t%u\n", symbol.name.c_str(), static_cast<unsigned>(symbol.line));
  }
}

}  // namespace kevo
