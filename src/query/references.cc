#include <algorithm>

#include "query/queries.h"

namespace kevo {

void list_references(const std::string& item, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& ce = *db.CE;
  DbfTable& cd = *db.CD;
  DbfTable& cf = *db.CF;
  std::string key = item;
  if (dbf_find_first(cs, CS_NAME, key, MATCH_EXACT) == 0) return;
  CsRow symbol;
  symbol.decode(cs);
  const std::int32_t definition = static_cast<std::int32_t>(symbol.id_d);

  CeRow entry;
  CdRow entity;
  CfRow file;
  for (std::uint32_t s = dbf_find_first(cs, CS_ID_D, definition); s != 0;
       s = dbf_find_next(cs, CS_ID_D, definition)) {
    const std::int32_t symbol_record = static_cast<std::int32_t>(dbf_recno(cs));
    for (std::uint32_t e = dbf_find_first(ce, CE_ID_S, symbol_record); e != 0;
         e = dbf_find_next(ce, CE_ID_S, symbol_record)) {
      entry.decode(ce);
      if (entry.type != CE_ENTRY) continue;
      if (!dbf_read(cd, entry.id_d)) return;
      entity.decode(cd);
      if (!dbf_read(cf, entity.id_src)) return;
      file.decode(cf);
      if (file.is_marker()) continue;
      exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
      out_print("%s\t%u\n", display_path(file).c_str(), static_cast<unsigned>(entry.line));
    }
  }
}

}  // namespace kevo
