// Building the table rows: the merged entities numbered and laid out as the
// typed rows of CS, CD, CE, CF and CN (dbf/rows.h), and the include edges as
// those of CI.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbf/rows.h"
#include "zul/collection.h"

namespace kevo::zul {

struct Tables {
  std::vector<CsRow> cs;
  std::vector<CdRow> cd;
  std::vector<CeRow> ce;
  std::vector<CfRow> cf;
  std::vector<CnRow> cn;
  std::vector<CiRow> ci;  ///< the includes table
  std::uint32_t entities = 0;  ///< CD records that stand for an entity
  /// Why the tables need the wide schema (tables.h), one line a cause;
  /// empty when the specified one holds every number.
  std::vector<std::string> wide_because;
};

/// The refusal of tables whose record counts (table label and count) the
/// record numbers of the wide schema cannot name, every one of them named;
/// empty when all fit.
std::string ceiling_error(const std::vector<std::pair<const char*, std::size_t>>& counts);

/// Builds the records of the five tables and CI from the collection (its entities
/// merged with merge_entities). False with `error` set, naming every table
/// at fault, when tables would need more records than the record numbers of
/// the wide schema can name.
bool build_tables(const Collection& collection, Tables& tables, std::string& error);

}  // namespace kevo::zul
