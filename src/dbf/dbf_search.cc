// Record search: a linear scan driven by one comparison per record. Each
// record after the first follows the current one, so the scan reads the table
// sequentially and allocates nothing.
#include <cstring>

#include "dbf/dbf_table.h"

namespace kevo {
namespace {

// The field named by `field`, its trailing blanks ignored.
const FieldDef* search_field(const DbfTable& table, const char* field) {
  char name[dbf::DESCRIPTOR_NAME_COMPARED + 1] = {};
  std::size_t length = std::strlen(field);
  while (length > 0 && field[length - 1] == ' ') --length;
  if (length > dbf::DESCRIPTOR_NAME_COMPARED) length = dbf::DESCRIPTOR_NAME_COMPARED;
  std::memcpy(name, field, length);
  return dbf_field(table, name);
}

bool text_matches(const char* text, std::size_t text_length, const std::string& key, int kind) {
  switch (kind) {
    case MATCH_EXACT:
      return text_length == key.size() && std::memcmp(text, key.data(), key.size()) == 0;
    case MATCH_PREFIX:
      return text_length >= key.size() && std::memcmp(text, key.data(), key.size()) == 0;
    case MATCH_SUBSTRING:
      return std::string_view(text, text_length).find(key) != std::string_view::npos;
    default:
      return false;
  }
}

// A field of a type that cannot be searched ends the scan at its first
// record, which the scan has read and made current by then.
std::uint32_t refuse(DbfTable& table, std::uint32_t first) {
  if (first != 0 && first <= dbf_count(table)) dbf_read(table, first);
  return 0;
}

std::uint32_t scan_text(DbfTable& table, const char* field_name, std::string& key, int kind,
                        std::uint32_t first) {
  const FieldDef* field = search_field(table, field_name);
  if (field == nullptr) return 0;
  if (field->type() != 'C') return refuse(table, first);
  trim_trailing_blanks(key);
  const std::uint32_t count = dbf_count(table);
  char* value = table.value.get();
  for (std::uint32_t r = first; r != 0 && r <= count; ++r) {
    if (!dbf_read(table, r)) return 0;
    if (!dbf_get_field(table, *field, value, table.value_size)) return 0;
    if (text_matches(value, std::strlen(value), key, kind)) return r;
  }
  return 0;
}

std::uint32_t scan_number(DbfTable& table, const char* field_name, std::int32_t key,
                          std::uint32_t first) {
  const FieldDef* field = search_field(table, field_name);
  if (field == nullptr) return 0;
  if (field->type() != 'N') return refuse(table, first);
  const std::uint32_t count = dbf_count(table);
  // Set once: a field narrower than 4 bytes stores only its low bytes, so the
  // value compared is the field's value in that width.
  std::int32_t value = 0;
  for (std::uint32_t r = first; r != 0 && r <= count; ++r) {
    if (!dbf_read(table, r)) return 0;
    if (!dbf_get_field(table, *field, &value, sizeof value)) return 0;
    if (value == key) return r;
  }
  return 0;
}

}  // namespace

std::uint32_t dbf_find_first(DbfTable& table, const char* field, std::string& key, int kind) {
  return scan_text(table, field, key, kind, 1);
}

std::uint32_t dbf_find_next(DbfTable& table, const char* field, std::string& key, int kind) {
  return scan_text(table, field, key, kind, dbf_recno(table) + 1);
}

std::uint32_t dbf_find_first(DbfTable& table, const char* field, std::int32_t key) {
  return scan_number(table, field, key, 1);
}

std::uint32_t dbf_find_next(DbfTable& table, const char* field, std::int32_t key) {
  return scan_number(table, field, key, dbf_recno(table) + 1);
}

}  // namespace kevo
