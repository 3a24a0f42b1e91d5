// Fuzz target: the table reader and the record search on arbitrary file
// bytes. The whole input is the table file; a few bytes at its end, which the
// reader never looks at behind the records, also choose the search key.
#include <cstring>
#include <string>
#include <vector>

#include "dbf/database.h"
#include "dbf/dbf_table.h"
#include "fuzz_common.h"

namespace {

using namespace kevo;

using fuzz::check;

constexpr std::uint32_t MAX_RECORDS_READ = 64;
constexpr std::uint32_t MAX_FIELDS_GOT = 16;
constexpr int MAX_MATCHES = 16;
constexpr unsigned char CANARY = 0xA5;

// The field's name as stored, as a zero-terminated text.
std::string stored_name(const FieldDef& field) {
  char name[dbf::DESCRIPTOR_NAME_COMPARED + 2] = {};
  std::memcpy(name, field.name(), dbf::DESCRIPTOR_NAME_COMPARED + 1);
  return name;
}

// dbf_get of every field (by its stored name), each into a block of exactly
// the size given: with every size from 1 to the field's length + 2 when
// `every_size` is set, else with the sizes around the widths that matter.
void get_every_field(DbfTable& table, bool every_size) {
  const std::uint32_t fields = dbf_field_count(table) < MAX_FIELDS_GOT ? dbf_field_count(table) : MAX_FIELDS_GOT;
  for (std::uint32_t i = 0; i < fields; ++i) {
    const std::string name = stored_name(dbf_field_at(table, i));
    // The lookup finds the first field whose name begins with this one, which
    // may be an earlier field; the checks below use the field actually found.
    const FieldDef* field = dbf_field(table, name.c_str());
    check(field != nullptr, "a stored field name is not found");
    const std::uint32_t length = field->length();
    std::vector<std::uint32_t> sizes;
    if (every_size) {
      for (std::uint32_t size = 1; size <= length + 2; ++size) sizes.push_back(size);
    } else {
      sizes = {1, 2, 3, 4, 5, length, length + 1, length + 2};
    }
    for (std::uint32_t size : sizes) {
      if (size == 0) continue;
      std::vector<unsigned char> block(size, CANARY);
      const bool got = dbf_get(table, name.c_str(), block.data(), size);
      if (!got) {
        for (unsigned char c : block) check(c == CANARY, "a failed get wrote its destination");
        continue;
      }
      if (field->type() == 'C') {
        const void* end = std::memchr(block.data(), 0, size);
        check(end != nullptr, "a text value without its terminator");
        const std::size_t text_length = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - block.data());
        check(text_length <= length && text_length <= size - 1, "a text value longer than its room");
        check(text_length == 0 || block[text_length - 1] != ' ', "a text value with a trailing blank");
        // The field's bytes cut to the room, to a zero byte, then to the last non-blank.
        const unsigned char* bytes = table.record.get() + field->offset();
        std::size_t want = size - 1 < length ? size - 1 : length;
        const void* zero = std::memchr(bytes, 0, want);
        if (zero != nullptr) want = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
        while (want > 0 && bytes[want - 1] == ' ') --want;
        check(text_length == want && std::memcmp(block.data(), bytes, want) == 0, "a text value other than the field's");
      } else {
        check(field->type() == 'N', "a value of a type that cannot be read");
        const std::uint32_t w = size < length ? size : length;
        check(w == 1 || w == 2 || w == 4, "a number stored in another width");
        for (std::uint32_t b = w; b < size; ++b) check(block[b] == CANARY, "a number wrote behind its width");
      }
    }
    std::int32_t number = 0;
    dbf_get_int(table, name.c_str(), number);
    std::string text;
    dbf_get_text(table, name.c_str(), text);
  }
}

// What a search must find for the record now current: the field's text
// matched by kind, as an independent comparison.
bool text_matches(const std::string& text, const std::string& key, int kind) {
  switch (kind) {
    case MATCH_EXACT: return text == key;
    case MATCH_PREFIX: return text.compare(0, key.size(), key) == 0 && text.size() >= key.size();
    case MATCH_SUBSTRING: return text.find(key) != std::string::npos;
    default: return false;
  }
}

void search_every_kind(DbfTable& table, const std::string& input_key, std::int32_t number_key) {
  const std::uint32_t fields = dbf_field_count(table) < 4 ? dbf_field_count(table) : 4;
  for (std::uint32_t i = 0; i < fields; ++i) {
    const FieldDef& field = dbf_field_at(table, i);
    const std::string name = stored_name(field);
    const FieldDef* found = dbf_field(table, name.c_str());
    if (found->type() == 'C') {
      for (int kind = 0; kind <= 3; ++kind) {
        std::string key = input_key;
        int matches = 0;
        for (std::uint32_t r = dbf_find_first(table, name.c_str(), key, kind); r != 0 && matches < MAX_MATCHES;
             r = dbf_find_next(table, name.c_str(), key, kind), ++matches) {
          check(kind <= MATCH_SUBSTRING, "a search of an unknown kind matched");
          check(dbf_recno(table) == r, "the found record is not current");
          char value[256];
          check(dbf_get_field(table, *found, value, sizeof value), "the found record cannot be read");
          std::string text = value;
          // A value holding a zero byte ends there for the search as for dbf_get.
          check(text_matches(text, key, kind), "a found record does not match");
        }
      }
    } else {
      int matches = 0;
      for (std::uint32_t r = dbf_find_first(table, name.c_str(), number_key); r != 0 && matches < MAX_MATCHES;
           r = dbf_find_next(table, name.c_str(), number_key), ++matches) {
        check(dbf_recno(table) == r, "the found record is not current");
      }
    }
  }
  // The key as a field name (perhaps one the table does not have), and an
  // empty name, which selects the first field.
  std::string key = input_key;
  const std::string name = input_key.c_str();
  const std::uint32_t before = dbf_recno(table);
  std::string trimmed = name;
  trim_trailing_blanks(trimmed);
  const bool known = dbf_field(table, trimmed.c_str()) != nullptr;
  const std::uint32_t found = dbf_find_first(table, name.c_str(), key, MATCH_PREFIX);
  if (!known) {
    check(found == 0, "an unknown field matched");
    check(dbf_recno(table) == before, "a search of an unknown field moved the current record");
  }
  dbf_find_first(table, "", key, MATCH_SUBSTRING);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = kevo::fuzz::scratch_dir() + "/table.dbf";
  kevo::fuzz::write_bytes(path, data, size);

  // The search key: the last byte gives its length, the bytes before it its text.
  std::string key;
  std::int32_t number_key = 0;
  if (size > 0) {
    const std::size_t n = data[size - 1] % 24u;
    const std::size_t take = n < size - 1 ? n : size - 1;
    key.assign(reinterpret_cast<const char*>(data + size - 1 - take), take);
    number_key = kevo::parse_atoi(key.c_str());
  }

  kevo::DbfHandle table = kevo::dbf_open(path.c_str());
  if (!table) return 0;
  for (const kevo::TableSpec& entry : kevo::TABLES) kevo::dbf_check_schema(*table, *entry.schema);

  get_every_field(*table, false);  // before the first read: the record is all zero bytes
  std::uint32_t read = 0;
  for (std::uint32_t r = 1; r <= MAX_RECORDS_READ; ++r) {
    const std::uint32_t before = kevo::dbf_recno(*table);
    if (!kevo::dbf_read(*table, r)) {
      check(kevo::dbf_recno(*table) == before, "a failed read moved the current record");
      break;
    }
    check(kevo::dbf_recno(*table) == r, "a read record is not current");
    read = r;
    if (r == 1) get_every_field(*table, true);
  }
  check(!kevo::dbf_read(*table, 0), "record 0 was read");
  if (read > 0) {
    kevo::dbf_read(*table, read);  // the same record again, positioned back
    get_every_field(*table, false);
  }
  search_every_kind(*table, key, number_key);
  return 0;
}
