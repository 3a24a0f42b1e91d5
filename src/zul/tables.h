// Building the table rows: the merged entities numbered and laid out as the
// records of CS, CD, CE, CF and CN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/tables.h"
#include "zul/collection.h"

namespace kevo::zul {

struct CsRow {
  std::string name;
  std::uint32_t id_m = 0, id_p = 0, id_d = 0, id_src = 0, line = 0, status = 0, mcnt = 0;
};
struct CdRow {
  std::uint32_t id_src = 0, line = 0, t_lines = 0, type = 0, used = 0;
};
struct CeRow {
  std::uint32_t id_d = 0, id_n = 0, id_s = 0, line = 0, access = 0, params = 0;
};
struct CfRow {
  std::string fname, path, drive;
  std::int32_t ftime = 0;
  std::uint32_t size = 0, cbytes = 0, lines = 0, loc = 0, cnt = 0, mcnt = 0, flag = 0;
};

struct Tables {
  std::vector<CsRow> cs;
  std::vector<CdRow> cd;
  std::vector<CeRow> ce;
  std::vector<CfRow> cf;
  std::vector<std::string> cn;
  std::uint32_t entities = 0;  ///< CD records that stand for an entity
};

/// Builds the records of the five tables from the collection (its entities
/// merged with merge_entities). False with `error` set when a table would
/// need more records than its record numbers can name.
bool build_tables(const Collection& collection, Tables& tables, std::string& error);

}  // namespace kevo::zul
