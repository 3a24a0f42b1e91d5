/*
 * Builds the run-time schemas from the constant field arrays, ties them to file names in the table
 * specs, and computes the FTIME stamp. The specs hold only the addresses of the schemas, which are
 * vectors filled during static initialization, so initializers in other source files must not
 * count on their contents.
 */
#include "dbf/tables.h"

#include <iterator>

namespace kevo {

// The extern declarations in tables.h give these constants external linkage; without them each
// const would be private to this file.
const Schema SCHEMA_CS(std::begin(CS_FIELDS), std::end(CS_FIELDS));
const Schema SCHEMA_CD(std::begin(CD_FIELDS), std::end(CD_FIELDS));
const Schema SCHEMA_CE(std::begin(CE_FIELDS), std::end(CE_FIELDS));
const Schema SCHEMA_CF(std::begin(CF_FIELDS), std::end(CF_FIELDS));
const Schema SCHEMA_CN(std::begin(CN_FIELDS), std::end(CN_FIELDS));
const Schema SCHEMA_CS_WIDE(std::begin(CS_WIDE_FIELDS), std::end(CS_WIDE_FIELDS));
const Schema SCHEMA_CD_WIDE(std::begin(CD_WIDE_FIELDS), std::end(CD_WIDE_FIELDS));
const Schema SCHEMA_CE_WIDE(std::begin(CE_WIDE_FIELDS), std::end(CE_WIDE_FIELDS));
const Schema SCHEMA_CF_WIDE(std::begin(CF_WIDE_FIELDS), std::end(CF_WIDE_FIELDS));
const Schema SCHEMA_CI(std::begin(CI_FIELDS), std::end(CI_FIELDS));
const Schema SCHEMA_CI_WIDE(std::begin(CI_WIDE_FIELDS), std::end(CI_WIDE_FIELDS));

const Schema SCHEMA_CR(std::begin(CR_FIELDS), std::end(CR_FIELDS));

// Rows must stay in TableId order, since table_spec() indexes by the id.
const TableSpec TABLES[TABLE_COUNT] = {
    {"CS", &SCHEMA_CS, &SCHEMA_CS_WIDE, "ZULCS.DBF", "CS.DBF"},
    {"CD", &SCHEMA_CD, &SCHEMA_CD_WIDE, "ZULCD.DBF", "CD.DBF"},
    {"CE", &SCHEMA_CE, &SCHEMA_CE_WIDE, "ZULCE.DBF", "CE.DBF"},
    {"CF", &SCHEMA_CF, &SCHEMA_CF_WIDE, "ZULCF.DBF", "CF.DBF"},
    {"CN", &SCHEMA_CN, &SCHEMA_CN, "ZULCN.DBF", "CN.DBF"},
};
// Kept apart because TABLE_CI equals TABLE_COUNT, one past the end of TABLES.
const TableSpec INCLUDES_TABLE = {"CI", &SCHEMA_CI, &SCHEMA_CI_WIDE, "ZULCI.DBF", "CI.DBF"};
const TableSpec INDEX_TABLE = {"CR", &SCHEMA_CR, &SCHEMA_CR, "ZULCR.DBF", "CR.DBF"};

std::int32_t time_stamp(int second, int minute, int hour, int year_day, int year) {
  // The year term subtracts 70, not 1970, and leap days are counted only in
  // the stamp's own way; the indexer writes exactly this number.
  const std::uint32_t y = static_cast<std::uint32_t>(year);
  // Midnight of 1 January 1970 gives 31536000 * 1900, which wraps to 4083825152 and is returned as
  // -211142144.
  std::uint32_t v = static_cast<std::uint32_t>(second) + 60u * static_cast<std::uint32_t>(minute) +
                    3600u * static_cast<std::uint32_t>(hour) + 86400u * static_cast<std::uint32_t>(year_day) +
                    31536000u * (y - 70u);
  // Wide enough that no year overflows; the leap term wraps like the rest.
  const std::int64_t full_year = year;
  // 2000 passes (3900 % 400 is 300), 2100 does not (4000 % 400 is 0); 2024 adds (2024 - 72) / 4 =
  // 488 days.
  if (full_year % 4 == 0 && (full_year + 1900) % 400 != 0) {
    v += 86400u * ((y - 72u) / 4u);
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace kevo
