// Record search: a linear scan driven by one comparison per record. Each
// record after the first follows the current one, so the scan reads the table
// sequentially and allocates nothing.
#include <cstring>
#include <string_view>

#include "dbf/dbf_table_internal.h"

namespace kevo {
namespace {

// The field named by `field`, its trailing blanks ignored. A query asks for
// the same field once per match, so the last answer is kept with the name
// that gave it.
const FieldDef* search_field(DbfTable& table, const char* field) {
  DbfTable::LastSearch& last = table.last_search;
  std::size_t same = 0;
  while (same < sizeof last.name && last.name[same] == field[same] && field[same] != '\0') ++same;
  if (last.valid && same < sizeof last.name && last.name[same] == field[same]) return last.field;

  char name[dbf::DESCRIPTOR_NAME_COMPARED + 1] = {};
  std::size_t length = std::strlen(field);
  const std::size_t whole = length;
  while (length > 0 && field[length - 1] == ' ') --length;
  if (length > dbf::DESCRIPTOR_NAME_COMPARED) length = dbf::DESCRIPTOR_NAME_COMPARED;
  std::memcpy(name, field, length);
  const FieldDef* found = dbf_field(table, name);
  last.valid = whole < sizeof last.name;
  if (last.valid) {
    std::memcpy(last.name, field, whole + 1);
    last.field = found;
  }
  return found;
}

// True when bytes [from, length) hold nothing but blanks up to the first zero
// byte (or the end).
bool blank_to_end(const char* bytes, std::size_t from, std::size_t length) {
  for (std::size_t i = from; i < length; ++i) {
    if (bytes[i] == '\0') return true;
    if (bytes[i] != ' ') return false;
  }
  return true;
}

// Matches a character field in place, in the record buffer, without copying
// it out and trimming it first. The field's text, as dbf_get delivers it, is
// its bytes up to the first zero byte without trailing blanks. The key has
// lost its trailing blanks, so its last character is not a blank; when it
// holds no zero byte either, an occurrence of the key among the raw bytes
// before the first zero byte always lies within the text. So:
// - exact: the bytes begin with the key and only blanks follow it, up to a
//   zero byte or the end of the field;
// - prefix: the bytes begin with the key;
// - substring: the key occurs in the bytes, and no zero byte comes before it.
// A key with a zero byte, or longer than the field, matches no text.
class TextMatcher {
 public:
  TextMatcher(const std::string& key, int kind, std::size_t field_length)
      : key_(key.data()), key_length_(key.size()), field_length_(field_length), kind_(kind) {
    never_ = key_length_ > field_length_ || std::memchr(key_, '\0', key_length_) != nullptr ||
             (kind_ != MATCH_EXACT && kind_ != MATCH_PREFIX && kind_ != MATCH_SUBSTRING);
  }

  bool matches(const char* bytes) const {
    if (never_) return false;
    if (key_length_ == 0) return kind_ != MATCH_EXACT || blank_to_end(bytes, 0, field_length_);
    switch (kind_) {
      case MATCH_EXACT:
        return bytes[0] == key_[0] && std::memcmp(bytes, key_, key_length_) == 0 &&
               blank_to_end(bytes, key_length_, field_length_);
      case MATCH_PREFIX:
        return bytes[0] == key_[0] && std::memcmp(bytes, key_, key_length_) == 0;
      default: {
        const std::size_t at = std::string_view(bytes, field_length_).find(std::string_view(key_, key_length_));
        return at != std::string_view::npos && std::memchr(bytes, '\0', at) == nullptr;
      }
    }
  }

 private:
  const char* key_;
  std::size_t key_length_;
  std::size_t field_length_;
  int kind_;
  bool never_ = false;
};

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
  if (!key.empty() && key.back() == ' ') trim_trailing_blanks(key);
  const std::uint32_t count = dbf_count(table);
  const TextMatcher matcher(key, kind, field->length());
  // The record buffer stays where it is for the whole scan. Null when the
  // field cannot be read from any record.
  const char* bytes = field_bytes(table, *field);
  for (std::uint32_t r = first; r != 0 && r <= count; ++r) {
    if (!dbf_read(table, r)) return 0;
    if (bytes == nullptr) return 0;
    if (matcher.matches(bytes)) return r;
  }
  return 0;
}

std::uint32_t scan_number(DbfTable& table, const char* field_name, std::int32_t key,
                          std::uint32_t first) {
  const FieldDef* field = search_field(table, field_name);
  if (field == nullptr) return 0;
  if (field->type() != 'N') return refuse(table, first);
  const std::uint32_t count = dbf_count(table);
  // dbf_get with size 4 stores the number in the first w bytes, w the smaller
  // of 4 and the field's length, and fails for any w but 4, 2 and 1.
  const std::size_t length = field->length();
  const std::size_t width = length < sizeof(std::int32_t) ? length : sizeof(std::int32_t);
  const char* bytes = (width == 4 || width == 2 || width == 1) ? field_bytes(table, *field) : nullptr;
  // Set once: a field narrower than 4 bytes stores only its low bytes, so the
  // value compared is the field's value in that width.
  std::int32_t value = 0;
  for (std::uint32_t r = first; r != 0 && r <= count; ++r) {
    if (!dbf_read(table, r)) return 0;
    if (bytes == nullptr) return 0;
    store_number(parse_decimal(bytes, length), width, &value);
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
