#include "dbf/dbf_writer.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace kevo {
namespace {

// Folds `length` bytes into a running 64-bit hash, eight at a time: fast
// enough for the largest reference table, and no two tables a run writes
// are made to collide.
std::uint64_t hash_bytes(std::uint64_t hash, const char* bytes, std::size_t length) {
  constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ULL;
  auto mix = [&](std::uint64_t word) {
    hash = (hash ^ word) * MULTIPLIER;
    hash ^= hash >> 29;
  };
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    mix(word);
  }
  std::uint64_t tail = length - i;  // the length of the tail tells "ab" from "ab\0"
  for (std::size_t k = 0; i + k < length; ++k) {
    tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * (k + 1));
  }
  mix(tail);
  return hash;
}

}  // namespace

std::uint64_t dbf_commit_stamp(const std::vector<std::uint64_t>& table_hashes) {
  std::uint64_t stamp = 0xCBF29CE484222325ULL;
  for (const std::uint64_t hash : table_hashes) {
    stamp = hash_bytes(stamp, reinterpret_cast<const char*>(&hash), sizeof hash);
  }
  return stamp == 0 ? 1 : stamp;
}

std::uint32_t dbf_record_length(const Schema& schema) {
  std::uint32_t length = 1;
  for (const SchemaField& field : schema) length += field.length;
  return length;
}

std::string dbf_encode_header(const Schema& schema, std::uint32_t record_count) {
  std::string header = dbf_encode_layout(schema, record_count);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(header.data());
  const std::time_t now = std::time(nullptr);
  std::tm date{};
  if (const std::tm* utc = std::gmtime(&now)) date = *utc;
  bytes[dbf::HEADER_DATE] = static_cast<unsigned char>(date.tm_year % 100);
  bytes[dbf::HEADER_DATE + 1] = static_cast<unsigned char>(date.tm_mon + 1);
  bytes[dbf::HEADER_DATE + 2] = static_cast<unsigned char>(date.tm_mday);
  return header;
}

std::string dbf_encode_layout(const Schema& schema, std::uint32_t record_count) {
  const std::uint32_t n = static_cast<std::uint32_t>(schema.size());
  std::string header(dbf::header_length_for(n), '\0');
  unsigned char* bytes = reinterpret_cast<unsigned char*>(header.data());
  bytes[dbf::HEADER_VERSION] = 0x03;  // a table without memo fields
  dbf::encode_u32(bytes + dbf::HEADER_RECORD_COUNT, record_count);
  dbf::encode_u16(bytes + dbf::HEADER_LENGTH, static_cast<std::uint16_t>(header.size()));
  dbf::encode_u16(bytes + dbf::HEADER_RECORD_LENGTH, static_cast<std::uint16_t>(dbf_record_length(schema)));
  for (std::uint32_t i = 0; i < n; ++i) {
    unsigned char* d = bytes + dbf::HEADER_SIZE + i * dbf::DESCRIPTOR_SIZE;
    const std::size_t name_length = std::min<std::size_t>(std::strlen(schema[i].name), dbf::DESCRIPTOR_NAME_COMPARED);
    std::memcpy(d + dbf::DESCRIPTOR_NAME, schema[i].name, name_length);
    d[dbf::DESCRIPTOR_TYPE] = static_cast<unsigned char>(schema[i].type);
    d[dbf::DESCRIPTOR_LENGTH] = schema[i].length;
    d[dbf::DESCRIPTOR_DECIMALS] = schema[i].decimals;
  }
  bytes[dbf::HEADER_SIZE + n * dbf::DESCRIPTOR_SIZE] = dbf::DESCRIPTOR_TERMINATOR;
  return header;
}

DbfRecord::DbfRecord(const Schema& schema) : schema_(&schema) {
  std::uint32_t offset = 1;
  for (const SchemaField& field : schema) {
    offsets_.push_back(offset);
    offset += field.length;
  }
  bytes_.assign(offset, ' ');
}

void DbfRecord::clear() { std::fill(bytes_.begin(), bytes_.end(), ' '); }

void DbfRecord::set_deleted(bool deleted) {
  bytes_[0] = static_cast<char>(deleted ? dbf::RECORD_DELETED : dbf::RECORD_LIVE);
}

bool DbfRecord::set_text(std::size_t index, std::string_view text) {
  if (index >= schema_->size()) return false;
  const SchemaField& field = (*schema_)[index];
  char* place = bytes_.data() + offsets_[index];
  std::memset(place, ' ', field.length);
  if (field.type == 'N') {
    if (text.size() > field.length) return false;
    std::memcpy(place + field.length - text.size(), text.data(), text.size());
    return true;
  }
  std::memcpy(place, text.data(), std::min<std::size_t>(text.size(), field.length));
  return true;
}

bool DbfRecord::set_number(std::size_t index, std::int64_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  return set_text(index, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

bool DbfRecord::set(std::string_view name, std::string_view text) {
  for (std::size_t i = 0; i < schema_->size(); ++i) {
    if (name == (*schema_)[i].name) return set_text(i, text);
  }
  return false;
}

bool DbfRecord::set(std::string_view name, std::int64_t number) {
  return set(name, std::string_view(std::to_string(number)));
}

std::string dbf_encode_table(const Schema& schema, const std::vector<std::vector<std::string>>& rows) {
  std::string table = dbf_encode_header(schema, static_cast<std::uint32_t>(rows.size()));
  DbfRecord record(schema);
  for (const std::vector<std::string>& row : rows) {
    record.clear();
    for (std::size_t i = 0; i < row.size(); ++i) record.set_text(i, row[i]);
    table += record.bytes();
  }
  table += static_cast<char>(dbf::END_OF_FILE_MARK);
  return table;
}

bool dbf_encode_order_mark(std::uint32_t record_count, std::uint64_t file_length, unsigned char* bytes) {
  if (file_length > UINT32_MAX) return false;
  std::memcpy(bytes, dbf::ORDER_MARK, sizeof dbf::ORDER_MARK);
  dbf::encode_u32(bytes + (dbf::HEADER_ORDER_COUNT - dbf::HEADER_ORDER_MARK), record_count);
  dbf::encode_u32(bytes + (dbf::HEADER_ORDER_FILE_LENGTH - dbf::HEADER_ORDER_MARK),
                  static_cast<std::uint32_t>(file_length));
  return true;
}

bool dbf_mark_name_order(std::string& table) {
  if (table.size() < dbf::HEADER_SIZE) return false;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(table.data());
  return dbf_encode_order_mark(dbf::decode_u32(bytes + dbf::HEADER_RECORD_COUNT), table.size(),
                               bytes + dbf::HEADER_ORDER_MARK);
}

std::array<unsigned char, dbf::HEADER_MARK_SIZE> dbf_index_mark(std::uint32_t record_count, std::uint32_t digest) {
  std::array<unsigned char, dbf::HEADER_MARK_SIZE> mark{};
  std::memcpy(mark.data(), dbf::INDEX_MARK, sizeof dbf::INDEX_MARK);
  dbf::encode_u32(mark.data() + 4, record_count);
  dbf::encode_u32(mark.data() + 8, digest);
  return mark;
}

std::uint32_t dbf_digest(std::uint32_t digest, std::string_view bytes) {
  for (const char c : bytes) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 16777619u;
  }
  return digest;
}

DbfWriter::~DbfWriter() {
  if (stream_ != nullptr) std::fclose(stream_);
}

bool DbfWriter::open(const std::string& path, const Schema& schema) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) {
    path_ = path;
    error_ = "cannot create '" + path + "': " + std::strerror(errno);
    return false;
  }
  return open(stream, path, schema);
}

bool DbfWriter::open(std::FILE* stream, const std::string& path, const Schema& schema) {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = stream;
  path_ = path;
  schema_ = &schema;
  count_ = 0;
  length_ = 0;
  name_order_ = false;
  stamp_ = 0;
  failed_ = false;
  // The date of the header stays out of the hash: tables written on two
  // days are the same tables.
  const std::string layout = dbf_encode_layout(schema, 0);
  hash_ = hash_bytes(0, layout.data(), layout.size());
  const std::string header = dbf_encode_header(schema, 0);
  if (std::fwrite(header.data(), 1, header.size(), stream_) != header.size()) {
    failed_ = true;
    error_ = "cannot write '" + path_ + "': " + std::strerror(errno);
  }
  length_ = header.size();
  return !failed_;
}

bool DbfWriter::add(const DbfRecord& record) {
  if (stream_ == nullptr || failed_) return false;
  if (count_ == UINT32_MAX) {
    failed_ = true;
    error_ = "too many records for '" + path_ + "'";
    return false;
  }
  const std::string& bytes = record.bytes();
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
    failed_ = true;
    error_ = "cannot write '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  ++count_;
  length_ += bytes.size();
  hash_ = hash_bytes(hash_, bytes.data(), bytes.size());
  if (digesting_) digest_ = dbf_digest(digest_, bytes);
  return true;
}

bool DbfWriter::close() {
  if (stream_ == nullptr) return false;
  const char mark = static_cast<char>(dbf::END_OF_FILE_MARK);
  unsigned char count[4];
  dbf::encode_u32(count, count_);
  unsigned char order[dbf::HEADER_ORDER_FILE_LENGTH + 4 - dbf::HEADER_ORDER_MARK];
  static_assert(sizeof order == dbf::HEADER_MARK_SIZE);
  bool marked = name_order_ && dbf_encode_order_mark(count_, length_ + 1, order);
  if (!marked && marked_) {
    std::memcpy(order, mark_.data(), sizeof order);
    marked = true;
  }
  unsigned char stamp[8];
  dbf::encode_u64(stamp, stamp_);
  if (!failed_ && (std::fputc(mark, stream_) == EOF || std::fseek(stream_, dbf::HEADER_RECORD_COUNT, SEEK_SET) != 0 ||
                   std::fwrite(count, 1, 4, stream_) != 4 ||
                   (marked && (std::fseek(stream_, dbf::HEADER_ORDER_MARK, SEEK_SET) != 0 ||
                               std::fwrite(order, 1, sizeof order, stream_) != sizeof order)) ||
                   (stamp_ != 0 && (std::fseek(stream_, dbf::HEADER_COMMIT_STAMP, SEEK_SET) != 0 ||
                                    std::fwrite(stamp, 1, sizeof stamp, stream_) != sizeof stamp)))) {
    failed_ = true;
    error_ = "cannot write '" + path_ + "': " + std::strerror(errno);
  }
  if (std::fclose(stream_) != 0 && !failed_) {
    failed_ = true;
    error_ = "cannot write '" + path_ + "': " + std::strerror(errno);
  }
  stream_ = nullptr;
  return !failed_;
}

}  // namespace kevo
