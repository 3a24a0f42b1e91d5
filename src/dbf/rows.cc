/*
 * Turns the current record of a table into a typed row, and a row back into the fields of a record
 * to be written. Decoding goes through row_fields(), which resolves the schema's names once and
 * keeps the result in the DbfTable, so that later records cost only the reading done by number()
 * and text(). Encoding needs no table: it sets fields by their schema position and stops at the
 * first one refused. Both directions index by the enums of tables.h, which must therefore follow
 * the order of the field arrays.
 */
#include "dbf/rows.h"

#include "dbf/dbf_table_internal.h"

namespace kevo {
namespace {

// How the schema's fields are read from the table: found by name (as
// dbf_field() finds them) the first time a row of the schema is decoded.
template <std::size_t N>
const RowField* row_fields(DbfTable& table, const SchemaField (&schema)[N]) {
  // The loop below fills N entries of the table's own array, so a schema too long for it must fail
  // to compile.
  static_assert(N <= MAX_ROW_FIELDS);
  // The address of the schema array is the cache key. A table holds one schema at a time: decoding
  // another row type from it resolves the names again and overwrites the entries.
  if (table.row_schema != schema) {
    for (std::size_t i = 0; i < N; ++i) {
      RowField& f = table.row_fields[i];
      f = RowField();
      f.field = dbf_field(table, schema[i].name);
      // A missing field keeps the default RowField, whose kind has to be ABSENT: odd_number()
      // dereferences the field pointer for every other kind.
      if (f.field == nullptr) continue;
      // Later records are read through this same pointer, so it must keep pointing at the current
      // record's bytes for as long as row_schema stays set.
      f.bytes = field_bytes(table, *f.field);
      f.length = f.field->length();
      // Bytes of the delivered integer, at most 4: a LINE of 5 or 8 digits gives 4, the one-digit
      // USED gives 1.
      f.width = f.length < 4 ? f.length : 4;
      if (f.bytes == nullptr) {
        f.kind = RowField::ABSENT;
      } else if (f.field->type() == 'C') {
        f.kind = RowField::TEXT;
      } else if (f.field->type() == 'N') {
        f.kind = RowField::NUMBER;
      } else {
        f.kind = RowField::OTHER;
      }
    }
    table.row_schema = schema;
  }
  return table.row_fields;
}

// A field that is not a number, read as dbf_get_int() reads it.
std::uint32_t odd_number(DbfTable& table, const RowField& f) {
  // Whatever dbf_get_field() leaves unwritten stays 0.
  std::int32_t value = 0;
  if (f.kind != RowField::ABSENT) dbf_get_field(table, *f.field, &value, sizeof value);
  return static_cast<std::uint32_t>(value);
}

// A field as dbf_get_int() delivers it, the number read in place.
inline std::uint32_t number(DbfTable& table, const RowField& f) {
  if (f.kind != RowField::NUMBER) return odd_number(table, f);
  const std::int32_t number = parse_decimal(f.bytes, f.length);
  if (f.width == 4) return static_cast<std::uint32_t>(number);
  // Reached only by fields of fewer than four digits, such as USED; store_number() gets the width
  // and a value cleared beforehand.
  std::int32_t value = 0;
  store_number(number, f.width, &value);
  return static_cast<std::uint32_t>(value);
}

// A field as dbf_get_text() delivers it.
void text(const RowField& f, std::string& value) {
  if (f.kind == RowField::TEXT) {
    value.assign(f.bytes, delivered_length(f.bytes, f.length));
  } else {
    // A row object may be decoded into again and again, so the previous record's text has to go.
    value.clear();
  }
}

}  // namespace

void CsRow::decode(DbfTable& table) {
  const RowField* f = row_fields(table, CS_FIELDS);
  text(f[cs::NAME], name);
  id_m = number(table, f[cs::ID_M]);
  id_p = number(table, f[cs::ID_P]);
  id_d = number(table, f[cs::ID_D]);
  id_src = number(table, f[cs::ID_SRC]);
  line = number(table, f[cs::LINE]);
  status = number(table, f[cs::STATUS]);
  mcnt = number(table, f[cs::MCNT]);
}

bool CsRow::encode(DbfRecord& record) const {
  // The same positions serve narrow and wide records: an id_d of 100000 is refused by a 5-digit
  // field and fits one of 8 digits.
  return record.set_text(cs::NAME, name) && record.set_number(cs::ID_M, id_m) && record.set_number(cs::ID_P, id_p) &&
         record.set_number(cs::ID_D, id_d) && record.set_number(cs::ID_SRC, id_src) &&
         record.set_number(cs::LINE, line) && record.set_number(cs::STATUS, status) &&
         record.set_number(cs::MCNT, mcnt);
}

void CdRow::decode(DbfTable& table) {
  const RowField* f = row_fields(table, CD_FIELDS);
  id_src = number(table, f[cd::ID_SRC]);
  line = number(table, f[cd::LINE]);
  t_lines = number(table, f[cd::T_LINES]);
  type = number(table, f[cd::TYPE]);
  used = number(table, f[cd::USED]);
}

bool CdRow::encode(DbfRecord& record) const {
  // USED has one digit in both schemas, so a value above 9 makes the result false.
  return record.set_number(cd::ID_SRC, id_src) && record.set_number(cd::LINE, line) &&
         record.set_number(cd::T_LINES, t_lines) && record.set_number(cd::TYPE, type) &&
         record.set_number(cd::USED, used);
}

void CeRow::decode(DbfTable& table) {
  const RowField* f = row_fields(table, CE_FIELDS);
  std::string letter;
  text(f[ce::TYPE], letter);
  type = letter.empty() ? '\0' : letter[0];
  id_d = number(table, f[ce::ID_D]);
  id_n = number(table, f[ce::ID_N]);
  id_s = number(table, f[ce::ID_S]);
  line = number(table, f[ce::LINE]);
  access = number(table, f[ce::ACCESS]);
  params = number(table, f[ce::PARAMS]);
}

bool CeRow::encode(DbfRecord& record) const {
  // The view covers the one char of type, or nothing when it is '\0', so the zero that decode()
  // gives for an empty field goes back as empty text, not as a zero byte.
  return record.set_text(ce::TYPE, std::string_view(&type, type != '\0' ? 1 : 0)) &&
         record.set_number(ce::ID_D, id_d) && record.set_number(ce::ID_N, id_n) && record.set_number(ce::ID_S, id_s) &&
         record.set_number(ce::LINE, line) && record.set_number(ce::ACCESS, access) &&
         record.set_number(ce::PARAMS, params);
}

void CfRow::decode(DbfTable& table) {
  const RowField* f = row_fields(table, CF_FIELDS);
  text(f[cf::FNAME], fname);
  text(f[cf::PATH], path);
  text(f[cf::DRIVE], drive);
  // The stamp can be negative; number() hands over its bits, so 0xFFFFFFFF becomes -1 again.
  ftime = static_cast<std::int32_t>(number(table, f[cf::FTIME]));
  size = number(table, f[cf::SIZE]);
  cbytes = number(table, f[cf::CBYTES]);
  lines = number(table, f[cf::LINES]);
  loc = number(table, f[cf::LOC]);
  cnt = number(table, f[cf::CNT]);
  mcnt = number(table, f[cf::MCNT]);
  flag = number(table, f[cf::FLAG]);
}

bool CfRow::encode(DbfRecord& record) const {
  // ftime is passed signed; the 11 places of its field just hold the longest value, -2147483648.
  return record.set_text(cf::FNAME, fname) && record.set_text(cf::PATH, path) && record.set_text(cf::DRIVE, drive) &&
         record.set_number(cf::FTIME, ftime) && record.set_number(cf::SIZE, size) &&
         record.set_number(cf::CBYTES, cbytes) && record.set_number(cf::LINES, lines) &&
         record.set_number(cf::LOC, loc) && record.set_number(cf::CNT, cnt) && record.set_number(cf::MCNT, mcnt) &&
         record.set_number(cf::FLAG, flag);
}

void CnRow::decode(DbfTable& table) { text(row_fields(table, CN_FIELDS)[cn::NAME], name); }

bool CnRow::encode(DbfRecord& record) const { return record.set_text(cn::NAME, name); }

void CiRow::decode(DbfTable& table) {
  const RowField* f = row_fields(table, CI_FIELDS);
  id_src = number(table, f[ci::ID_SRC]);
  line = number(table, f[ci::LINE]);
  id_inc = number(table, f[ci::ID_INC]);
}

bool CiRow::encode(DbfRecord& record) const {
  return record.set_number(ci::ID_SRC, id_src) && record.set_number(ci::LINE, line) &&
         record.set_number(ci::ID_INC, id_inc);
}

}  // namespace kevo
