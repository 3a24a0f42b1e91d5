// Record search: a linear scan driven by one comparison per record. It
// compares each record where it stands in the table's block (dbf_block_at),
// reads the table sequentially in large reads and allocates nothing.
#include <algorithm>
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

// True when the field is the one the name-order mark speaks of.
bool is_order_field(const FieldDef& field) {
  const std::size_t length = std::strlen(dbf::ORDER_FIELD);
  return std::memcmp(field.name(), dbf::ORDER_FIELD, length) == 0 && field.name()[length] == '\0';
}

// The text of a character field as dbf_get delivers it, compared with the
// key in byte order (negative: the text sorts before the key).
int compare_text(const char* bytes, std::size_t field_length, const std::string& key) {
  return std::string_view(bytes, delivered_length(bytes, field_length)).compare(key);
}

// An exact or prefix search of the NAME field of a table in name order: the
// records that match stand together from the first whose text does not sort
// before the key, so the first match from record `first` on is either that
// record or `first` itself, and no later record need be read. It finds what
// the scan finds and leaves the same current record (the last one when
// nothing matches). `found` is false when a read failed: the caller scans.
std::uint32_t ordered_find(DbfTable& table, std::uint32_t first, const FieldDef& field, const std::string& key,
                           int kind, bool& found) {
  found = false;
  const TextMatcher matcher(key, kind, field.length());
  const std::uint32_t count = dbf_count(table);
  if (first == 0 || first > count) {
    found = true;
    return 0;
  }
  auto text_at = [&](std::uint32_t n) -> const char* {
    const unsigned char* records = nullptr;
    if (dbf_block_at(table, n, records) == 0) return nullptr;
    return reinterpret_cast<const char*>(records) + field.offset();
  };
  // When the record before `first` does not sort before the key, neither
  // does `first`: a search that goes on from a match needs no halving.
  std::uint32_t candidate = first;
  const char* before = first > 1 ? text_at(first - 1) : nullptr;
  if (first > 1 && before == nullptr) return 0;
  if (before == nullptr || compare_text(before, field.length(), key) < 0) {
    std::uint32_t low = first;      // every record before it sorts before the key
    std::uint32_t high = count + 1;  // it and every record after do not
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const char* bytes = text_at(middle);
      if (bytes == nullptr) return 0;
      if (compare_text(bytes, field.length(), key) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    candidate = low;
  }
  if (candidate <= count) {
    const char* bytes = text_at(candidate);
    if (bytes == nullptr) return 0;
    if (matcher.matches(bytes)) {
      dbf_take(table, candidate);
      found = true;
      return candidate;
    }
  }
  // As a scan without a match ends: the last record is current.
  if (!dbf_read(table, count)) return 0;
  found = true;
  return 0;
}

// A field of a type that cannot be searched ends the scan at its first
// record, which the scan has read and made current by then.
std::uint32_t refuse(DbfTable& table, std::uint32_t first) {
  if (first != 0 && first <= dbf_count(table)) dbf_read(table, first);
  return 0;
}

// Looks at the field at `offset` of each record from `first` on where the
// records stand in the table's block, and copies out only the record that
// matches: it becomes the current record. Without a match the last record
// read is current. 0 for no match and for a record that cannot be read.
template <class Matches>
std::uint32_t scan(DbfTable& table, std::uint32_t first, std::size_t offset, Matches matches) {
  const std::uint32_t count = dbf_count(table);
  const std::size_t length = table.record_length();
  for (std::uint32_t r = first; r != 0 && r <= count;) {
    const unsigned char* records = nullptr;
    const std::uint32_t held = dbf_block_at(table, r, records);
    if (held == 0) return 0;
    const char* bytes = reinterpret_cast<const char*>(records) + offset;
    for (std::uint32_t i = 0; i < held; ++i, bytes += length) {
      if (matches(bytes)) {
        dbf_take(table, r + i);
        return r + i;
      }
    }
    r += held;
    dbf_take(table, r - 1);
  }
  return 0;
}

std::uint32_t scan_text(DbfTable& table, const char* field_name, std::string& key, int kind,
                        std::uint32_t first) {
  const FieldDef* field = search_field(table, field_name);
  if (field == nullptr) return 0;
  if (field->type() != 'C') return refuse(table, first);
  // Checked here first: a search continues once per match, and the key has
  // lost its blanks at the first call.
  if (!key.empty() && key.back() == ' ') trim_trailing_blanks(key);
  // A field that reaches beyond the record cannot be read from any record.
  if (field_bytes(table, *field) == nullptr) return refuse(table, first);
  const TextMatcher matcher(key, kind, field->length());
  return scan(table, first, field->offset(), [&](const char* bytes) { return matcher.matches(bytes); });
}

// The halving search of a marked table, taken before the scan is entered so
// that the scan's code stays as it is for the unmarked tables. `found` is
// false when the search does not apply (another field or match kind, a field
// the scan refuses) or a read failed: the caller scans.
[[gnu::noinline]] std::uint32_t find_ordered(DbfTable& table, const char* field_name, std::string& key, int kind,
                                             std::uint32_t first, bool& found) {
  found = false;
  if (kind != MATCH_EXACT && kind != MATCH_PREFIX) return 0;
  const FieldDef* field = search_field(table, field_name);
  if (field == nullptr || field->type() != 'C' || !is_order_field(*field)) return 0;
  if (field_bytes(table, *field) == nullptr) return 0;
  if (!key.empty() && key.back() == ' ') trim_trailing_blanks(key);
  return ordered_find(table, first, *field, key, kind, found);
}

// Compares a numeric field's value with the key, or with each of the keys.
struct OneKey {
  std::int32_t key;
  bool operator()(std::int32_t value) const { return value == key; }
};
struct AnyKey {
  const std::vector<std::int32_t>& keys;
  bool operator()(std::int32_t value) const {
    // The keys often lie close together (the definitions of one file), so
    // most values fall outside their range and are passed over at once.
    if (keys.empty() || value < keys.front() || value > keys.back()) return false;
    return std::binary_search(keys.begin(), keys.end(), value);
  }
};

template <class Key>
std::uint32_t scan_number(DbfTable& table, const char* field_name, Key key, std::uint32_t first) {
  const FieldDef* field = search_field(table, field_name);
  if (field == nullptr) return 0;
  if (field->type() != 'N') return refuse(table, first);
  // dbf_get with size 4 stores the number in the first w bytes, w the smaller
  // of 4 and the field's length, and fails for any w but 4, 2 and 1.
  const std::size_t length = field->length();
  const std::size_t width = length < sizeof(std::int32_t) ? length : sizeof(std::int32_t);
  if (!(width == 4 || width == 2 || width == 1) || field_bytes(table, *field) == nullptr) {
    return refuse(table, first);
  }
  // Set once: a field narrower than 4 bytes stores only its low bytes, so the
  // value compared is the field's value in that width.
  std::int32_t value = 0;
  return scan(table, first, field->offset(), [&](const char* bytes) {
    store_number(parse_decimal(bytes, length), width, &value);
    return key(value);
  });
}

}  // namespace

std::uint32_t dbf_find_first(DbfTable& table, const char* field, std::string& key, int kind) {
  if (table.name_ordered) {
    bool found = false;
    const std::uint32_t n = find_ordered(table, field, key, kind, 1, found);
    if (found) return n;
  }
  return scan_text(table, field, key, kind, 1);
}

std::uint32_t dbf_find_next(DbfTable& table, const char* field, std::string& key, int kind) {
  if (table.name_ordered) {
    bool found = false;
    const std::uint32_t n = find_ordered(table, field, key, kind, dbf_recno(table) + 1, found);
    if (found) return n;
  }
  return scan_text(table, field, key, kind, dbf_recno(table) + 1);
}

std::uint32_t dbf_find_first(DbfTable& table, const char* field, std::int32_t key) {
  return scan_number(table, field, OneKey{key}, 1);
}

std::uint32_t dbf_find_next(DbfTable& table, const char* field, std::int32_t key) {
  return scan_number(table, field, OneKey{key}, dbf_recno(table) + 1);
}

std::uint32_t dbf_find_first(DbfTable& table, const char* field, const std::vector<std::int32_t>& keys) {
  return scan_number(table, field, AnyKey{keys}, 1);
}

std::uint32_t dbf_find_next(DbfTable& table, const char* field, const std::vector<std::int32_t>& keys) {
  return scan_number(table, field, AnyKey{keys}, dbf_recno(table) + 1);
}

}  // namespace kevo
