#include <algorithm>

#include "query/queries.h"
#include "source/locations.h"

namespace kevo {

void list_references(const Options& options, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& ce = *db.CE;
  DbfTable& cd = *db.CD;
  DbfTable& cf = *db.CF;
  std::string key = options.item;
  if (dbf_find_first(cs, "NAME", key, MATCH_EXACT) == 0) return;
  std::int32_t definition = 0;
  dbf_get_int(cs, "ID_D", definition);

  std::string type;
  std::string drive;
  std::string path;
  std::string fname;
  for (std::uint32_t s = dbf_find_first(cs, "ID_D", definition); s != 0;
       s = dbf_find_next(cs, "ID_D", definition)) {
    const std::int32_t symbol = static_cast<std::int32_t>(dbf_recno(cs));
    for (std::uint32_t e = dbf_find_first(ce, "ID_S", symbol); e != 0; e = dbf_find_next(ce, "ID_S", symbol)) {
      dbf_get_text(ce, "TYPE", type);
      if (type.empty() || type[0] != CE_ENTRY) continue;
      std::int32_t entry_definition = 0;
      std::int32_t source = 0;
      std::int32_t line = 0;
      dbf_get_int(ce, "ID_D", entry_definition);
      if (!dbf_read(cd, static_cast<std::uint32_t>(entry_definition))) return;
      dbf_get_int(cd, "ID_SRC", source);
      if (!dbf_read(cf, static_cast<std::uint32_t>(source))) return;
      dbf_get_text(cf, "DRIVE", drive);
      dbf_get_text(cf, "PATH", path);
      dbf_get_text(cf, "FNAME", fname);
      std::string directory = source_dir(drive, path);
      if (directory == USER_DEFINED_PATH) continue;
      exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
      dbf_get_int(ce, "LINE", line);
      normalize_path(directory);
      out_print("%s%s\t%u\n", directory.c_str(), fname.c_str(), static_cast<unsigned>(line));
    }
  }
}

}  // namespace kevo
