// What the one-pass lists (-D, -R) share: the records one search over a
// number field finds, and the order of a list grouped by those records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/database.h"
#include "dbf/dbf_table.h"

namespace kevo {

/// The numbers of the records whose number field `field` holds `key`, in
/// ascending order, from one search over the table.
inline std::vector<std::int32_t> records_where(DbfTable& table, const char* field, std::int32_t key) {
  std::vector<std::int32_t> found;
  for (std::uint32_t r = dbf_find_first(table, field, key); r != 0; r = dbf_find_next(table, field, key)) {
    found.push_back(static_cast<std::int32_t>(r));
  }
  return found;
}

/// Calls `visit(n)`, record n of `table` current, for each record whose
/// number field `field` holds one of `keys` (ascending), in ascending order:
/// from the symbol index when it holds that field (CE's ID_S, CS's ID_D) and
/// serves, else from one search over the table. Either way the same records
/// in the same order; a record that cannot be read ends the list.
template <class Visit>
void for_each_record_where(Database& db, TableId id, const char* field, const std::vector<std::int32_t>& keys,
                           Visit visit) {
  DbfTable& table = id == TABLE_CE ? *db.CE : *db.CS;
  const std::string section = std::string(TABLES[id].label) + "." + field;
  std::vector<std::uint32_t> records;
  if (db_indexed_records(db, section.c_str(), keys, records)) {
    for (const std::uint32_t n : records) {
      if (!dbf_read_near(table, n)) return;
      visit(n);
    }
    return;
  }
  for (std::uint32_t r = dbf_find_first(table, field, keys); r != 0; r = dbf_find_next(table, field, keys)) visit(r);
}

/// The position of `key` among `keys` (ascending, as records_where gives
/// them): the group an item of the list belongs to.
inline std::size_t group_of(const std::vector<std::int32_t>& keys, std::uint32_t key) {
  return static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), static_cast<std::int32_t>(key)) -
                                  keys.begin());
}

/// Orders a list by group, and within a group by record number. Sorted
/// without a buffer of its own (a stable sort's would be one more allocation
/// that may fail quietly): the record number breaks ties.
template <class Listed>
void sort_by_group(std::vector<Listed>& listed) {
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return a.group != b.group ? a.group < b.group : a.record < b.record;
  });
}

}  // namespace kevo
