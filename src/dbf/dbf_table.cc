#include <climits>
#include <cstring>

#include "dbf/dbf_table_internal.h"
#include "dbf/dbf_writer.h"
#include "platform/platform.h"

namespace kevo {
namespace {

// A scan reads this much at a time: large enough that reading costs few
// calls, small enough that the records are still in the processor's cache
// when the scan looks at them.
constexpr std::uint32_t SEQUENTIAL_READ = 128 * 1024;
// A read by number fetches this much around the record (as a stream buffer
// would): the records that follow are often asked for next.
constexpr std::uint32_t RANDOM_READ = 4096;

// Reads exactly `size` bytes; false when fewer arrive.
bool read_exact(FILE* stream, void* buffer, std::size_t size) {
  return std::fread(buffer, 1, size, stream) == size;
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

}  // namespace

std::size_t delivered_length(const char* bytes, std::size_t length) {
  if (const void* zero = std::memchr(bytes, '\0', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
  }
  return without_trailing_blanks(bytes, length);
}

std::int32_t parse_atoi(const char* text) { return parse_decimal(text, std::strlen(text)); }

char* trim_trailing_blanks(char* text) {
  text[without_trailing_blanks(text, std::strlen(text))] = '\0';
  return text;
}

void trim_trailing_blanks(std::string& text) { text.resize(without_trailing_blanks(text.data(), text.size())); }

void dbf_close(DbfTable* table) {
  if (table == nullptr) return;
  table->stream.reset();
  table->record.reset();
  table->block.reset();
  table->fields.reset();
  table->file_name.reset();
  delete table;
}

DbfHandle dbf_open(const char* path) {
  DbfHandle table(xnew<DbfTable>());
  table->file_name.reset(xstrdup(path));
  table->stream.reset(platform::open_for_update(table->file_name.get()));
  if (!table->stream) return nullptr;
  // The table reads into its own block, so the stream needs no buffer of
  // its own: every read goes straight to the file, once.
  std::setvbuf(table->stream.get(), nullptr, _IONBF, 0);
  if (!read_exact(table->stream.get(), table->header, dbf::HEADER_SIZE)) return nullptr;

  // A header length below 33 gives no sensible descriptor count, and a record
  // length of 0 would make every read succeed without reading: neither is a
  // table this program can walk.
  if (table->header_length() < 33 || table->record_length() == 0) return nullptr;
  table->field_count = dbf::field_count_for(table->header_length());
  table->fields.reset(static_cast<FieldDef*>(xcalloc(table->field_count * sizeof(FieldDef))));
  // The descriptors follow the header directly: one read for all of them.
  static_assert(sizeof(FieldDef) == dbf::DESCRIPTOR_SIZE);
  if (!read_exact(table->stream.get(), table->fields.get(), table->field_count * sizeof(FieldDef))) return nullptr;
  std::uint32_t offset = 1;
  for (std::uint32_t i = 0; i < table->field_count; ++i) {
    FieldDef& field = table->fields.get()[i];
    dbf::encode_u16(field.raw + dbf::DESCRIPTOR_OFFSET, static_cast<std::uint16_t>(offset));
    offset += field.length();
  }
  table->stream_position = dbf::HEADER_SIZE + static_cast<std::uint64_t>(table->field_count) * sizeof(FieldDef);
  table->position_known = true;
  if (std::memcmp(table->header + dbf::HEADER_ORDER_MARK, dbf::ORDER_MARK, sizeof dbf::ORDER_MARK) == 0 &&
      dbf::decode_u32(table->header + dbf::HEADER_ORDER_COUNT) == table->record_count()) {
    // The mark is trusted only for the file it was written with: the length
    // is asked of the stream itself, which then stands anywhere.
    table->position_known = false;
    const long length = std::fseek(table->stream.get(), 0, SEEK_END) == 0 ? std::ftell(table->stream.get()) : -1L;
    table->name_ordered =
        length >= 0 && static_cast<std::uint64_t>(length) ==
                           dbf::decode_u32(table->header + dbf::HEADER_ORDER_FILE_LENGTH);
  }
  table->record.reset(static_cast<unsigned char*>(xcalloc(table->record_length())));
  const std::uint32_t capacity = SEQUENTIAL_READ / table->record_length();
  table->block_capacity = capacity == 0 ? 1 : capacity;
  // Not cleared: only the records read into it are ever looked at, and pages
  // never touched cost nothing.
  table->block.reset(static_cast<unsigned char*>(
      xmalloc(static_cast<std::size_t>(table->block_capacity) * table->record_length())));
  return table;
}

std::uint32_t dbf_block_at(DbfTable& table, std::uint32_t n, const unsigned char*& records, bool may_fill) {
  const std::uint32_t length = table.record_length();
  if (n - table.block_first < table.block_records) {
    records = table.block.get() + static_cast<std::size_t>(n - table.block_first) * length;
    return table.block_records - (n - table.block_first);
  }
  if (n == 0 || n > table.record_count()) return 0;
  // A read that continues the block fills it; any other fetches a few
  // kilobytes' worth.
  const bool continues = may_fill && table.block_records != 0 && n == table.block_first + table.block_records;
  std::uint32_t wanted = continues ? table.block_capacity : RANDOM_READ / length;
  if (wanted == 0) wanted = 1;
  if (wanted > table.block_capacity) wanted = table.block_capacity;
  if (wanted > table.record_count() - n + 1) wanted = table.record_count() - n + 1;

  table.block_first = 0;
  table.block_records = 0;
  FILE* stream = table.stream.get();
  // Computed in 64 bits: a table larger than 4 GiB must not wrap around to
  // another record.
  const std::uint64_t target = table.header_length() + static_cast<std::uint64_t>(n - 1) * length;
  // One positioned read (platform.h): a read by number costs one call, not
  // a seek and a read. `stream_position` is where the last read ended.
  if (!table.position_known || table.stream_position != target) ++table.stats.positionings;
  ++table.stats.reads;
  const std::size_t got = platform::read_at(stream, target, table.block.get(), static_cast<std::size_t>(wanted) * length);
  table.stream_position = target + got;
  table.position_known = true;
  const std::uint32_t whole = static_cast<std::uint32_t>(got / length);
  if (whole == 0) return 0;
  table.block_first = n;
  table.block_records = whole;
  records = table.block.get();
  return whole;
}

bool dbf_read(DbfTable& table, std::uint32_t n) {
  const unsigned char* records = nullptr;
  if (dbf_block_at(table, n, records) == 0) return false;
  dbf_take(table, n);
  return true;
}

bool dbf_read_near(DbfTable& table, std::uint32_t n) {
  const unsigned char* records = nullptr;
  if (dbf_block_at(table, n, records, false) == 0) return false;
  dbf_take(table, n);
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

bool dbf_get_field(DbfTable& table, const FieldDef& field, void* destination, std::uint32_t size) {
  const char* bytes = field_bytes(table, field);
  if (bytes == nullptr) return false;
  if (field.type() == 'C') {
    if (size == 0) return false;
    const std::uint32_t k = size - 1 < field.length() ? size - 1 : field.length();
    char* text = static_cast<char*>(destination);
    std::memcpy(text, bytes, k);
    text[delivered_length(text, k)] = '\0';
    return true;
  }
  if (field.type() == 'N') {
    const std::uint32_t w = size < field.length() ? size : field.length();
    return store_number(parse_decimal(bytes, field.length()), w, destination);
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
  const char* bytes = field_bytes(table, *field);
  if (bytes == nullptr) return false;
  text.assign(bytes, delivered_length(bytes, field->length()));
  return true;
}

std::uint32_t dbf_recno(const DbfTable& table) { return table.current; }

std::uint32_t dbf_count(const DbfTable& table) { return table.record_count(); }

std::uint64_t dbf_commit_stamp(const DbfTable& table) {
  return dbf::decode_u64(table.header + dbf::HEADER_COMMIT_STAMP);
}

std::string_view dbf_field_bytes(const DbfTable& table, const FieldDef& field) {
  const char* bytes = field_bytes(table, field);
  return bytes == nullptr ? std::string_view() : std::string_view(bytes, field.length());
}

std::uint32_t dbf_field_count(const DbfTable& table) { return table.field_count; }

const FieldDef& dbf_field_at(const DbfTable& table, std::uint32_t i) { return table.fields.get()[i]; }

DbfStats dbf_stats(const DbfTable& table) { return table.stats; }

bool dbf_name_ordered(const DbfTable& table) { return table.name_ordered; }

std::array<unsigned char, dbf::HEADER_MARK_SIZE> dbf_header_mark(const DbfTable& table) {
  std::array<unsigned char, dbf::HEADER_MARK_SIZE> mark{};
  std::memcpy(mark.data(), table.header + dbf::HEADER_ORDER_MARK, mark.size());
  return mark;
}

bool dbf_check_schema(const DbfTable& table, const Schema& schema) {
  // The header the writer would encode for the schema, compared field by
  // field with what the table holds; the version, date and reserved bytes
  // are not compared.
  const std::string encoded = dbf_encode_layout(schema, 0);
  const unsigned char* want = reinterpret_cast<const unsigned char*>(encoded.data());
  if (schema.size() != table.field_count || table.header_length() != dbf::decode_u16(want + dbf::HEADER_LENGTH) ||
      table.record_length() != dbf::decode_u16(want + dbf::HEADER_RECORD_LENGTH)) {
    return false;
  }
  for (std::uint32_t i = 0; i < table.field_count; ++i) {
    const unsigned char* have = table.fields.get()[i].raw;
    const unsigned char* descriptor = want + dbf::HEADER_SIZE + i * dbf::DESCRIPTOR_SIZE;
    if (std::memcmp(have + dbf::DESCRIPTOR_NAME, descriptor + dbf::DESCRIPTOR_NAME, dbf::DESCRIPTOR_NAME_COMPARED) != 0 ||
        have[dbf::DESCRIPTOR_TYPE] != descriptor[dbf::DESCRIPTOR_TYPE] ||
        have[dbf::DESCRIPTOR_LENGTH] != descriptor[dbf::DESCRIPTOR_LENGTH] ||
        have[dbf::DESCRIPTOR_DECIMALS] != descriptor[dbf::DESCRIPTOR_DECIMALS]) {
      return false;
    }
  }
  return true;
}

}  // namespace kevo
