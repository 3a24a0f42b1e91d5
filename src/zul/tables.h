// Building the table rows: the merged entities numbered and laid out as the
// records of CS, CD, CE, CF and CN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

/// STATUS bits of a CS record. The data types lie inside 0x3E.
inline constexpr std::uint32_t STATUS_DEFINITION = 0x0001;  ///< this record is the entity's definition
inline constexpr std::uint32_t STATUS_STRUCT = 0x0002;
inline constexpr std::uint32_t STATUS_UNION = 0x0004;
inline constexpr std::uint32_t STATUS_CLASS = 0x0008;
inline constexpr std::uint32_t STATUS_ENUM = 0x0010;
inline constexpr std::uint32_t STATUS_TYPEDEF = 0x0020;     ///< typedef or type alias
inline constexpr std::uint32_t STATUS_FUNCTION = 0x0040;
inline constexpr std::uint32_t STATUS_VARIABLE = 0x0080;
inline constexpr std::uint32_t STATUS_FIELD = 0x0100;
inline constexpr std::uint32_t STATUS_ENUMERATOR = 0x0200;
inline constexpr std::uint32_t STATUS_MACRO = 0x0400;
inline constexpr std::uint32_t STATUS_NAMESPACE = 0x0800;
inline constexpr std::uint32_t STATUS_METHOD = 0x1000;
inline constexpr std::uint32_t STATUS_TYPE_REDECLARATION = 0x2000;  ///< a data type's further declaration
inline constexpr std::uint32_t STATUS_OTHER = 0x4000;

/// CD TYPE codes.
inline constexpr std::uint32_t CD_FILE_SCOPE = 1;
inline constexpr std::uint32_t CD_STRUCT = 2;
inline constexpr std::uint32_t CD_UNION = 3;
inline constexpr std::uint32_t CD_CLASS = 4;
inline constexpr std::uint32_t CD_ENUM = 5;
inline constexpr std::uint32_t CD_TYPEDEF = 6;
inline constexpr std::uint32_t CD_ALIAS = 7;
inline constexpr std::uint32_t CD_FUNCTION = 8;
inline constexpr std::uint32_t CD_METHOD = 9;
inline constexpr std::uint32_t CD_VARIABLE = 10;
inline constexpr std::uint32_t CD_FIELD = 11;
inline constexpr std::uint32_t CD_ENUMERATOR = 12;
inline constexpr std::uint32_t CD_MACRO = 13;
inline constexpr std::uint32_t CD_NAMESPACE = 14;
inline constexpr std::uint32_t CD_OTHER = 15;

/// CF FLAG bits.
inline constexpr std::uint32_t FLAG_MAIN_FILE = 1;  ///< compiled as a translation unit of its own
inline constexpr std::uint32_t FLAG_ERRORS = 2;     ///< its translation unit reported errors

/// Builds the records of the five tables from the collection (its entities
/// merged with merge_entities). False with `error` set when a table would
/// need more records than its record numbers can name.
bool build_tables(const Collection& collection, Tables& tables, std::string& error);

}  // namespace kevo::zul
