#include <algorithm>

#include "query/queries.h"
#include "source/locations.h"

namespace kevo {

void list_source_files(Database& db, int& exit_status) {
  DbfTable& cf = *db.CF;
  std::string drive;
  std::string path;
  std::string fname;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    dbf_get_text(cf, "DRIVE", drive);
    dbf_get_text(cf, "PATH", path);
    dbf_get_text(cf, "FNAME", fname);
    std::string directory = source_dir(drive, path);
    if (directory == USER_DEFINED_PATH) continue;
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    normalize_path(directory);
    out_print("%s%s\n", directory.c_str(), fname.c_str());
  }
}

}  // namespace kevo
