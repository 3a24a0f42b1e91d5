#include <climits>
#include <cstring>

#include "dbf/dbf_table.h"
#include "platform/platform.h"

namespace kevo {
namespace {

constexpr std::uint32_t STREAM_BUFFER_SIZE = 2048;
constexpr std::uint32_t MIN_VALUE_SIZE = 50;

// Reads exactly `size` bytes; false when fewer arrive.
bool read_exact(FILE* stream, void* buffer, std::size_t size) {
  return std::fread(buffer, 1, size, stream) == size;
}

// The field's bytes within the record, or null when the descriptor places the
// field (partly) beyond the record.
const unsigned char* field_bytes(const DbfTable& table, const FieldDef& field) {
  if (static_cast<std::uint32_t>(field.offset()) + field.length() > table.record_length()) {
    return nullptr;
  }
  return table.record.get() + field.offset();
}

// Length of bytes [0, length) without their trailing blanks. Character
// fields are mostly padding (a name of 15 characters in a field of 255), so
// the blanks are passed over 32 bytes, then 8 bytes at a time.
std::size_t without_trailing_blanks(const char* bytes, std::size_t length) {
  constexpr std::uint64_t BLANKS = 0x2020202020202020ULL;
  while (length >= 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes + length - 32, sizeof words);
    if (((words[0] ^ BLANKS) | (words[1] ^ BLANKS) | (words[2] ^ BLANKS) | (words[3] ^ BLANKS)) != 0) break;
    length -= 32;
  }
  while (length >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + length - 8, sizeof word);
    if (word != BLANKS) break;
    length -= 8;
  }
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return length;
}

// Length of the text that trim_trailing_blanks leaves of bytes [0, length):
// up to the first zero byte, without trailing blanks.
std::size_t delivered_length(const char* bytes, std::size_t length) {
  if (const void* zero = std::memchr(bytes, '\0', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
  }
  return without_trailing_blanks(bytes, length);
}

}  // namespace

std::int32_t parse_atoi(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<std::uint32_t>(*text++ - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

char* trim_trailing_blanks(char* text) {
  text[without_trailing_blanks(text, std::strlen(text))] = '\0';
  return text;
}

void trim_trailing_blanks(std::string& text) { text.resize(without_trailing_blanks(text.data(), text.size())); }

void dbf_close(DbfTable* table) {
  if (table == nullptr) return;
  table->stream.reset();
  table->record.reset();
  table->value.reset();
  table->fields.reset();
  table->file_name.reset();
  delete table;
}

DbfHandle dbf_open(const char* path) {
  DbfHandle table(xnew<DbfTable>());
  table->file_name.reset(xstrdup(path));
  table->stream.reset(platform::open_for_update(table->file_name.get()));
  if (!table->stream) return nullptr;
  std::setvbuf(table->stream.get(), nullptr, _IOFBF, STREAM_BUFFER_SIZE);
  if (!read_exact(table->stream.get(), table->header, dbf::HEADER_SIZE)) return nullptr;

  // A header length below 33 gives no sensible descriptor count, and a record
  // length of 0 would make every read succeed without reading: neither is a
  // table this program can walk.
  if (table->header_length() < 33 || table->record_length() == 0) return nullptr;
  table->field_count = dbf::field_count_for(table->header_length());
  table->fields.reset(static_cast<FieldDef*>(xcalloc(table->field_count * sizeof(FieldDef))));
  // The descriptors follow the header directly, so the stream already stands
  // at the first of them (positioning it would throw its buffer away).

  std::uint32_t offset = 1;
  std::uint32_t longest = 0;
  for (std::uint32_t i = 0; i < table->field_count; ++i) {
    FieldDef& field = table->fields.get()[i];
    if (!read_exact(table->stream.get(), field.raw, dbf::DESCRIPTOR_SIZE)) return nullptr;
    dbf::encode_u16(field.raw + dbf::DESCRIPTOR_OFFSET, static_cast<std::uint16_t>(offset));
    offset += field.length();
    if (field.length() > longest) longest = field.length();
  }
  // The stream now stands behind the descriptors, not at a record.
  table->record.reset(static_cast<unsigned char*>(xcalloc(table->record_length())));
  table->value_size = longest + 1 < MIN_VALUE_SIZE ? MIN_VALUE_SIZE : longest + 1;
  table->value.reset(static_cast<char*>(xcalloc(table->value_size)));
  return table;
}

bool dbf_read(DbfTable& table, std::uint32_t n) {
  if (n == 0 || n > table.record_count()) return false;
  FILE* stream = table.stream.get();
  if (!(table.has_current && table.in_sequence && n == table.current + 1)) {
    // Computed in 64 bits: a table larger than 4 GiB must not wrap around to
    // another record.
    const std::uint64_t target =
        table.header_length() + static_cast<std::uint64_t>(n - 1) * table.record_length();
    ++table.position_queries;
    const long position = std::ftell(stream);
    if (position < 0 || static_cast<std::uint64_t>(position) != target) {
      ++table.positionings;
      if (target > static_cast<std::uint64_t>(LONG_MAX) ||
          std::fseek(stream, static_cast<long>(target), SEEK_SET) != 0) {
        table.in_sequence = false;
        return false;
      }
    }
  }
  if (!read_exact(stream, table.record.get(), table.record_length())) {
    // The stream no longer stands behind the current record.
    table.in_sequence = false;
    std::clearerr(stream);
    return false;
  }
  table.current = n;
  table.has_current = true;
  table.in_sequence = true;
  return true;
}

const FieldDef* dbf_field(const DbfTable& table, const char* name) {
  // Queries look fields up by name for every record they read, so the names
  // (at most 10 bytes count) are compared inline rather than by library calls.
  std::size_t k = 0;
  while (k < dbf::DESCRIPTOR_NAME_COMPARED && name[k] != '\0') ++k;
  const unsigned char* wanted = reinterpret_cast<const unsigned char*>(name);
  for (std::uint32_t i = 0; i < table.field_count; ++i) {
    const FieldDef& field = table.fields.get()[i];
    const unsigned char* stored = field.name();
    std::size_t same = 0;
    while (same < k && stored[same] == wanted[same]) ++same;
    if (same == k) return &field;
  }
  return nullptr;
}

bool dbf_get(DbfTable& table, const char* name, void* destination, std::uint32_t size) {
  const FieldDef* field = dbf_field(table, name);
  return field != nullptr && dbf_get_field(table, *field, destination, size);
}

bool dbf_get_field(DbfTable& table, const FieldDef& definition, void* destination, std::uint32_t size) {
  const FieldDef* field = &definition;
  const unsigned char* bytes = field_bytes(table, *field);
  if (bytes == nullptr) return false;
  if (field->type() == 'C') {
    if (size == 0) return false;
    const std::uint32_t k = size - 1 < field->length() ? size - 1 : field->length();
    char* text = static_cast<char*>(destination);
    std::memcpy(text, bytes, k);
    text[k] = '\0';
    text[delivered_length(text, k)] = '\0';  // trim_trailing_blanks, knowing k
    return true;
  }
  if (field->type() == 'N') {
    // value_size exceeds every field length, so the field and its terminator fit.
    char* text = table.value.get();
    std::memcpy(text, bytes, field->length());
    text[field->length()] = '\0';
    text[delivered_length(text, field->length())] = '\0';  // trim_trailing_blanks
    const std::int32_t number = text[0] == '\0' ? 0 : parse_atoi(text);
    const std::uint32_t w = size < field->length() ? size : field->length();
    if (w == 4) {
      std::memcpy(destination, &number, 4);
    } else if (w == 2) {
      const std::int16_t low = static_cast<std::int16_t>(number);
      std::memcpy(destination, &low, 2);
    } else if (w == 1) {
      const std::int8_t low = static_cast<std::int8_t>(number);
      std::memcpy(destination, &low, 1);
    } else {
      return false;
    }
    return true;
  }
  return false;
}

bool dbf_get_int(DbfTable& table, const char* name, std::int32_t& value) {
  value = 0;
  return dbf_get(table, name, &value, sizeof value);
}

bool dbf_get_text(DbfTable& table, const char* name, std::string& text) {
  const FieldDef* field = dbf_field(table, name);
  if (field == nullptr || field->type() != 'C') return false;
  const unsigned char* bytes = field_bytes(table, *field);
  if (bytes == nullptr) return false;
  std::size_t length = field->length();
  // Like dbf_get: the text ends at a zero byte, then loses its trailing blanks.
  const void* zero = std::memchr(bytes, 0, length);
  if (zero != nullptr) length = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
  length = without_trailing_blanks(reinterpret_cast<const char*>(bytes), length);
  text.assign(reinterpret_cast<const char*>(bytes), length);
  return true;
}

std::uint32_t dbf_recno(const DbfTable& table) { return table.current; }

std::uint32_t dbf_count(const DbfTable& table) { return table.record_count(); }

bool dbf_check_schema(const DbfTable& table, const Schema& schema) {
  const std::uint32_t n = static_cast<std::uint32_t>(schema.size());
  if (n != table.field_count) return false;
  std::uint32_t record_length = 1;
  std::vector<FieldDef> expected(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    FieldDef& field = expected[i];
    std::memset(field.raw, 0, sizeof field.raw);
    const std::size_t name_length = std::strlen(schema[i].name);
    std::memcpy(field.raw + dbf::DESCRIPTOR_NAME, schema[i].name,
                name_length < dbf::DESCRIPTOR_NAME_COMPARED ? name_length : dbf::DESCRIPTOR_NAME_COMPARED);
    field.raw[dbf::DESCRIPTOR_TYPE] = static_cast<unsigned char>(schema[i].type);
    field.raw[dbf::DESCRIPTOR_LENGTH] = schema[i].length;
    field.raw[dbf::DESCRIPTOR_DECIMALS] = schema[i].decimals;
    record_length += schema[i].length;
  }
  if (table.header_length() != dbf::header_length_for(n) || table.record_length() != record_length) {
    return false;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned char* have = table.fields.get()[i].raw;
    const unsigned char* want = expected[i].raw;
    if (std::memcmp(have, want, dbf::DESCRIPTOR_NAME_COMPARED) != 0 ||
        have[dbf::DESCRIPTOR_TYPE] != want[dbf::DESCRIPTOR_TYPE] ||
        have[dbf::DESCRIPTOR_LENGTH] != want[dbf::DESCRIPTOR_LENGTH] ||
        have[dbf::DESCRIPTOR_DECIMALS] != want[dbf::DESCRIPTOR_DECIMALS]) {
      return false;
    }
  }
  return true;
}

}  // namespace kevo
