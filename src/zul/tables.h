// Building the table rows: the merged entities numbered and laid out as the
// typed rows of CS, CD, CE, CF and CN (dbf/rows.h).
#pragma once

#include <cstdint>
#include <string>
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
  std::uint32_t entities = 0;  ///< CD records that stand for an entity
};

/// Builds the records of the five tables from the collection (its entities
/// merged with merge_entities). False with `error` set when a table would
/// need more records than its record numbers can name.
bool build_tables(const Collection& collection, Tables& tables, std::string& error);

}  // namespace kevo::zul
