// What the one-pass lists (-D, -R) share: the records one search over a
// number field finds, and the order of a list grouped by those records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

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
