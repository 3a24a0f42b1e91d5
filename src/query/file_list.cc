#include <algorithm>

#include "query/queries.h"

namespace kevo {

void list_source_files(Database& db, int& exit_status) {
  DbfTable& cf = *db.CF;
  CfRow file;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    file.decode(cf);
    if (file.is_marker()) continue;
    exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
    out_print("%s\n", display_path(file).c_str());
  }
}

}  // namespace kevo
