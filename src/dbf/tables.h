// The five tables (and the optional includes table) and what their fields mean: names, schemas, the codes the
// fields hold, the marker and placeholder texts, the FTIME stamp and the
// limits the field widths set. The reader, the writer, the indexer, the
// benchmark generator and the tests all take them from here; docs/database.md
// tells the same in prose. The file layout itself is in format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kevo {

// ---------------------------------------------------------------------------
// Schemas

/// One field of a table's schema.
struct SchemaField {
  const char* name;
  char type;  ///< 'C' text, 'N' decimal number
  std::uint8_t length;
  std::uint8_t decimals;
};
using Schema = std::vector<SchemaField>;

/// The largest number a decimal field of `width` digits holds.
constexpr std::uint64_t largest_number(unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = value * 10 + 9;
  return value;
}

/// The field positions of each table, in schema order.
namespace cs {
enum Field : std::size_t { NAME, ID_M, ID_P, ID_D, ID_SRC, LINE, STATUS, MCNT };
}
namespace cd {
enum Field : std::size_t { ID_SRC, LINE, T_LINES, TYPE, USED };
}
namespace ce {
enum Field : std::size_t { TYPE, ID_D, ID_N, ID_S, LINE, ACCESS, PARAMS };
}
namespace cf {
enum Field : std::size_t { FNAME, PATH, DRIVE, FTIME, SIZE, CBYTES, LINES, LOC, CNT, MCNT, FLAG };
}
namespace cn {
enum Field : std::size_t { NAME };
}
namespace ci {
enum Field : std::size_t { ID_SRC, LINE, ID_INC };
}

/// Symbols: one record per declaration of a name.
inline constexpr SchemaField CS_FIELDS[] = {
    {"NAME", 'C', 255, 0}, {"ID_M", 'N', 5, 0},   {"ID_P", 'N', 5, 0},   {"ID_D", 'N', 5, 0},
    {"ID_SRC", 'N', 5, 0}, {"LINE", 'N', 5, 0},   {"STATUS", 'N', 5, 0}, {"MCNT", 'N', 5, 0},
};
/// Definitions: one record per entity and per file scope.
inline constexpr SchemaField CD_FIELDS[] = {
    {"ID_SRC", 'N', 5, 0}, {"LINE", 'N', 5, 0}, {"T_LINES", 'N', 5, 0},
    {"TYPE", 'N', 5, 0},   {"USED", 'N', 1, 0},
};
/// Reference entries.
inline constexpr SchemaField CE_FIELDS[] = {
    {"TYPE", 'C', 1, 0}, {"ID_D", 'N', 5, 0},   {"ID_N", 'N', 5, 0},   {"ID_S", 'N', 5, 0},
    {"LINE", 'N', 5, 0}, {"ACCESS", 'N', 1, 0}, {"PARAMS", 'N', 5, 0},
};
/// Source files.
inline constexpr SchemaField CF_FIELDS[] = {
    {"FNAME", 'C', 255, 0}, {"PATH", 'C', 255, 0},  {"DRIVE", 'C', 1, 0}, {"FTIME", 'N', 11, 0},
    {"SIZE", 'N', 7, 0},    {"CBYTES", 'N', 7, 0},  {"LINES", 'N', 5, 0}, {"LOC", 'N', 5, 0},
    {"CNT", 'N', 5, 0},     {"MCNT", 'N', 5, 0},    {"FLAG", 'N', 5, 0},
};
/// Names: one record per distinct name.
inline constexpr SchemaField CN_FIELDS[] = {
    {"NAME", 'C', 255, 0},
};
/// Includes: one record per include edge (the including file, the line of
/// its #include, the included file, both as CF record numbers). Optional:
/// the questions of includes read it, no other query opens it.
inline constexpr SchemaField CI_FIELDS[] = {
    {"ID_SRC", 'N', 5, 0}, {"LINE", 'N', 5, 0}, {"ID_INC", 'N', 5, 0},
};

// The wide schema: the same tables, fields, names, order and types, every
// numeric field of 5 digits made 8 wide and SIZE and CBYTES 9, for a tree
// past what the specified widths hold (more than 99,999 records, a file of
// more than 99,999 lines or 9,999,999 bytes). The indexer writes it only
// then; the readers accept both, no other.
inline constexpr std::uint8_t WIDE_NUMBER = 8;
inline constexpr std::uint8_t WIDE_SIZE = 9;

inline constexpr SchemaField CS_WIDE_FIELDS[] = {
    {"NAME", 'C', 255, 0}, {"ID_M", 'N', 8, 0},   {"ID_P", 'N', 8, 0},   {"ID_D", 'N', 8, 0},
    {"ID_SRC", 'N', 8, 0}, {"LINE", 'N', 8, 0},   {"STATUS", 'N', 8, 0}, {"MCNT", 'N', 8, 0},
};
inline constexpr SchemaField CD_WIDE_FIELDS[] = {
    {"ID_SRC", 'N', 8, 0}, {"LINE", 'N', 8, 0}, {"T_LINES", 'N', 8, 0},
    {"TYPE", 'N', 8, 0},   {"USED", 'N', 1, 0},
};
inline constexpr SchemaField CE_WIDE_FIELDS[] = {
    {"TYPE", 'C', 1, 0}, {"ID_D", 'N', 8, 0},   {"ID_N", 'N', 8, 0},   {"ID_S", 'N', 8, 0},
    {"LINE", 'N', 8, 0}, {"ACCESS", 'N', 1, 0}, {"PARAMS", 'N', 8, 0},
};
inline constexpr SchemaField CF_WIDE_FIELDS[] = {
    {"FNAME", 'C', 255, 0}, {"PATH", 'C', 255, 0},  {"DRIVE", 'C', 1, 0}, {"FTIME", 'N', 11, 0},
    {"SIZE", 'N', 9, 0},    {"CBYTES", 'N', 9, 0},  {"LINES", 'N', 8, 0}, {"LOC", 'N', 8, 0},
    {"CNT", 'N', 8, 0},     {"MCNT", 'N', 8, 0},    {"FLAG", 'N', 8, 0},
};
inline constexpr SchemaField CI_WIDE_FIELDS[] = {
    {"ID_SRC", 'N', 8, 0}, {"LINE", 'N', 8, 0}, {"ID_INC", 'N', 8, 0},
};

// The wide schema is the specified one with only the numeric widths changed.
template <std::size_t N>
constexpr bool widened(const SchemaField (&narrow)[N], const SchemaField (&wide)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint8_t expected = narrow[i].type != 'N'   ? narrow[i].length
                                  : narrow[i].length == 5 ? WIDE_NUMBER
                                  : narrow[i].length == 7 ? WIDE_SIZE
                                                          : narrow[i].length;
    for (std::size_t k = 0; narrow[i].name[k] != '\0' || wide[i].name[k] != '\0'; ++k) {
      if (narrow[i].name[k] != wide[i].name[k]) return false;
    }
    if (narrow[i].type != wide[i].type || wide[i].length != expected || narrow[i].decimals != wide[i].decimals) {
      return false;
    }
  }
  return true;
}
static_assert(widened(CS_FIELDS, CS_WIDE_FIELDS) && widened(CD_FIELDS, CD_WIDE_FIELDS) &&
              widened(CE_FIELDS, CE_WIDE_FIELDS) && widened(CF_FIELDS, CF_WIDE_FIELDS) &&
              widened(CI_FIELDS, CI_WIDE_FIELDS));

/// The symbol index ("ZULCR.DBF", written by the indexer beside the five and
/// read only by kevo's reference questions): for each section, a table's
/// number field (FIELD: "CE.ID_S" or "CS.ID_D"), the record numbers of that
/// table (REC) in order of the field's value (KEY), then of the record
/// number. Optional: without it, or when its mark does not match CE's
/// (format.h), the tables are searched whole.
inline constexpr SchemaField CR_FIELDS[] = {
    {"FIELD", 'C', 7, 0},
    {"KEY", 'N', 8, 0},
    {"REC", 'N', 8, 0},
};
namespace cr {
enum Field : std::size_t { FIELD, KEY, REC };
}
/// The sections the index holds, in the order of their FIELD text.
inline constexpr const char* INDEX_REFERENCES = "CE.ID_S";  ///< the entries of a symbol
inline constexpr const char* INDEX_DECLARATIONS = "CS.ID_D";  ///< the symbols of a definition

extern const Schema SCHEMA_CS;
extern const Schema SCHEMA_CD;
extern const Schema SCHEMA_CE;
extern const Schema SCHEMA_CF;
extern const Schema SCHEMA_CN;
extern const Schema SCHEMA_CS_WIDE;
extern const Schema SCHEMA_CD_WIDE;
extern const Schema SCHEMA_CE_WIDE;
extern const Schema SCHEMA_CF_WIDE;
extern const Schema SCHEMA_CI;
extern const Schema SCHEMA_CI_WIDE;
extern const Schema SCHEMA_CR;

// ---------------------------------------------------------------------------
// The set of tables

/// The tables in the order they are opened, written and closed; the five
/// every query needs (TABLE_COUNT of them), then the optional includes
/// table, which only the questions of includes open.
enum TableId : std::size_t { TABLE_CS, TABLE_CD, TABLE_CE, TABLE_CF, TABLE_CN, TABLE_COUNT, TABLE_CI = TABLE_COUNT };

/// One table of the set: its schema and its wide schema, its file name
/// without a base name and the suffix added to a base name.
struct TableSpec {
  const char* label;         ///< "CS", "CD", ...
  const Schema* schema;
  const Schema* wide_schema;  ///< the same as schema for CN, which has no number
  const char* default_name;  ///< "ZULCS.DBF", ...
  const char* suffix;        ///< "CS.DBF", ...
};

/// The five tables, indexed by TableId.
extern const TableSpec TABLES[TABLE_COUNT];
/// The includes table ("ZULCI.DBF"): written by the indexer with the five,
/// absent from databases of an indexer before it.
extern const TableSpec INCLUDES_TABLE;
/// The names and schemas of a table by its id: one of the five, or the
/// includes table.
inline const TableSpec& table_spec(TableId id) { return id == TABLE_CI ? INCLUDES_TABLE : TABLES[id]; }
/// The symbol index (CR_FIELDS), not one of the five.
extern const TableSpec INDEX_TABLE;

/// The record of a run, which zul keeps beside the tables: its file name
/// without a base name and the suffix added to one, and the bytes every
/// version of it begins with. Whatever its version, the name is followed by
/// the version and the context (the ROOT the run indexed, then each -x
/// pattern after a newline), each as zul encodes them (docs/database.md).
inline constexpr const char* RECORD_DEFAULT_NAME = "ZULRECORD.DAT";
inline constexpr const char* RECORD_SUFFIX = "RECORD.DAT";
inline constexpr std::string_view RECORD_MAGIC = "zul unit record\n";

/// The base name a folder stands for ("dir/" means "dir/ZUL").
inline constexpr const char* DEFAULT_BASE_NAME = "ZUL";
/// How many characters of a base name's file part make the table names.
inline constexpr std::size_t BASE_NAME_ROOM = 6;

// ---------------------------------------------------------------------------
// Limits the field widths set

/// The largest record number, line number or count (a 5-digit field).
inline constexpr std::uint32_t MAX_FIELD_5 = largest_number(CS_FIELDS[cs::ID_D].length);
/// The longest text of a character field (a folder, a file name, a name).
inline constexpr std::size_t MAX_TEXT_FIELD = CS_FIELDS[cs::NAME].length;
/// The largest file length the SIZE field holds.
inline constexpr std::uint64_t MAX_FILE_SIZE = largest_number(CF_FIELDS[cf::SIZE].length);
/// The same in the wide schema.
inline constexpr std::uint32_t MAX_WIDE_NUMBER = largest_number(WIDE_NUMBER);
inline constexpr std::uint64_t MAX_WIDE_FILE_SIZE = largest_number(WIDE_SIZE);
static_assert(MAX_WIDE_FILE_SIZE <= 0x7FFFFFFF, "the readers keep every number in 32 bits");

static_assert(CF_FIELDS[cf::FNAME].length == MAX_TEXT_FIELD && CF_FIELDS[cf::PATH].length == MAX_TEXT_FIELD &&
              CN_FIELDS[cn::NAME].length == MAX_TEXT_FIELD);

// ---------------------------------------------------------------------------
// CS STATUS bits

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

/// The STATUS bits that mark a symbol as a data type.
inline constexpr std::uint32_t DATA_TYPE_MASK =
    STATUS_STRUCT | STATUS_UNION | STATUS_CLASS | STATUS_ENUM | STATUS_TYPEDEF;

// ---------------------------------------------------------------------------
// CD TYPE codes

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

// ---------------------------------------------------------------------------
// CE TYPE and ACCESS codes

/// The TYPE of a reference entry; the queries read no other kind.
inline constexpr char CE_ENTRY = 'E';

/// How a reference uses what it names (the ACCESS field).
enum Access : std::uint8_t {
  ACCESS_OTHER = 0,
  ACCESS_READ = 1,
  ACCESS_WRITE = 2,
  ACCESS_READ_WRITE = 3,
  ACCESS_CALL = 4,
  ACCESS_ADDRESS = 5,
  ACCESS_EXPANSION = 6,  ///< a macro expansion
  ACCESS_OVERRIDE = 7,   ///< a method's declaration, referring to the method it overrides
  ACCESS_BASE = 8,       ///< a class's definition, referring to a direct base
};
/// The highest ACCESS code.
inline constexpr std::uint8_t ACCESS_LAST = ACCESS_BASE;

// ---------------------------------------------------------------------------
// CF FLAG bits, marker and FTIME

inline constexpr std::uint32_t FLAG_MAIN_FILE = 1;  ///< compiled as a translation unit of its own
inline constexpr std::uint32_t FLAG_ERRORS = 2;     ///< its translation unit reported errors
inline constexpr std::uint32_t FLAG_OUTSIDE = 4;    ///< outside the tree: a system or library header

/// The PATH of the file record whose location is not a real directory (the
/// marker record: built-ins and names from the command line).
inline constexpr const char* USER_DEFINED_PATH = "user defined name";

/// The NAME of a symbol whose name could not be told; the queries pass over it.
inline constexpr const char* PLACEHOLDER_NAME = "<possible error?>";

/// The FTIME stamp of a local wall-clock time (day of the year 0 = 1 January,
/// full calendar year). All arithmetic wraps modulo 2^32.
std::int32_t time_stamp(int second, int minute, int hour, int year_day, int year);

}  // namespace kevo
