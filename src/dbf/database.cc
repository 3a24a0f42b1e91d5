#include "dbf/database.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "dbf/dbf_table_internal.h"
#include "dbf/format.h"
#include "platform/platform.h"

namespace kevo {

namespace {

void cut(std::string& text, std::size_t room) {
  if (text.size() > room) text.resize(room);
}

}  // namespace

PathParts split_path(const std::string& path) {
  PathParts parts;
  std::string rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    rest = path.substr(2);
  }
  const bool network = rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\';
  std::size_t name_start = 0;
  std::size_t last_dot = std::string::npos;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char& c = rest[i];
    if (c == '/' || c == '\\') {
      c = network ? '\\' : '/';
      name_start = i + 1;
    } else if (c == '.') {
      last_dot = i;
    }
  }
  parts.directory = rest.substr(0, name_start);
  if (last_dot != std::string::npos && last_dot >= name_start) {
    parts.name = rest.substr(name_start, last_dot - name_start);
    parts.extension = rest.substr(last_dot);
  } else {
    parts.name = rest.substr(name_start);
  }
  // The parts are kept whole: a directory cut to a fixed room would name
  // another place.
  return parts;
}

std::optional<std::string> db_record_root(const std::optional<std::string>& base) {
  std::ifstream in(db_table_path(base, RECORD_DEFAULT_NAME, RECORD_SUFFIX), std::ios::binary);
  std::string magic(RECORD_MAGIC.size(), '\0');
  if (!in.read(magic.data(), static_cast<std::streamsize>(magic.size())) || magic != RECORD_MAGIC) return std::nullopt;
  // Two unsigned LEB128 numbers, the version and the context's length, then the context.
  auto number = [&in](std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const int c = in.get();
      if (c == std::char_traits<char>::eof()) return false;
      value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      if ((c & 0x80) == 0) return true;
    }
    return false;
  };
  std::uint64_t version = 0, length = 0;
  if (!number(version) || !number(length) || length == 0 || length > (1u << 20)) return std::nullopt;
  std::string context(static_cast<std::size_t>(length), '\0');
  if (!in.read(context.data(), static_cast<std::streamsize>(length))) return std::nullopt;
  std::string root = context.substr(0, context.find('\n'));
  const bool absolute = root.starts_with('/') || (root.size() > 2 && root[1] == ':');
  if (!absolute) return std::nullopt;
  return root;
}

std::optional<std::string> db_complete_base(const std::optional<std::string>& base) {
  if (!base || base->empty()) return base;
  const char last = base->back();
  if (last == '\\' || last == '/') return *base + DEFAULT_BASE_NAME;
  return base;
}

std::string db_table_path(const std::optional<std::string>& base, const char* default_name,
                          const char* suffix) {
  PathParts parts;
  if (base) {
    parts = split_path(*base);
    cut(parts.name, BASE_NAME_ROOM);
  }
  if (parts.name.empty()) return default_name;
  return parts.drive + parts.directory + parts.name + suffix;
}

std::string DbStatus::message() const {
  switch (code_) {
    case CANNOT_OPEN:
      return "error: cannot open database file " + path_;
    case BAD_STRUCTURE:
      return "error: internal structure database file " + path_ + " incorrect";
    case CHANGED:
      return "error: the database in " + path_ + " changed while it was read";
    case OK:
      break;
  }
  return "";
}

DbfHandle db_open_table(const std::optional<std::string>& base, const TableSpec& entry, bool check,
                        DbStatus& status) {
  const std::string path = db_table_path(base, entry.default_name, entry.suffix);
  DbfHandle table = dbf_open(path.c_str());
  if (!table) {
    status = DbStatus(DbStatus::CANNOT_OPEN, path);
    return nullptr;
  }
  // The specified schema, or the wide one of a tree past its widths.
  if (check && !dbf_check_schema(*table, *entry.schema) && !dbf_check_schema(*table, *entry.wide_schema)) {
    status = DbStatus(DbStatus::BAD_STRUCTURE, path);
    return nullptr;
  }
  status = DbStatus();
  return table;
}

namespace {

// Opens the five tables once.
DbStatus open_tables(Database& db, const std::optional<std::string>& base, bool check) {
  DbfHandle* handles[TABLE_COUNT] = {&db.CS, &db.CD, &db.CE, &db.CF, &db.CN};
  DbStatus status;
  db.base = base;
  for (std::size_t i = 0; i < TABLE_COUNT; ++i) {
    *handles[i] = db_open_table(base, TABLES[i], check, status);
    if (!*handles[i]) return status;
  }
  return status;
}

// True when the open tables all carry one commit stamp. An open table keeps
// the file it opened, so tables that agree here are read as one database to
// the end, whatever the indexer renames meanwhile.
bool one_commit(const Database& db) {
  const std::uint64_t stamp = dbf_commit_stamp(*db.CS);
  for (const DbfHandle* table : {&db.CD, &db.CE, &db.CF, &db.CN}) {
    if (dbf_commit_stamp(**table) != stamp) return false;
  }
  return true;
}

// The folder the tables stand in, as the user named it ("." for none).
std::string database_folder(const std::optional<std::string>& base) {
  const PathParts parts = split_path(db_table_path(base, TABLES[TABLE_CS].default_name, TABLES[TABLE_CS].suffix));
  std::string folder = parts.drive + parts.directory;
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') && folder[folder.size() - 2] != ':') {
    folder.pop_back();
  }
  return folder.empty() ? "." : folder;
}

// The indexer renames its tables into place one after the other within a
// few milliseconds: a reader that opened some before and some after tries
// again a little later, after each of these pauses.
constexpr unsigned PAUSES_MS[] = {5, 10, 20, 40, 80, 160};

}  // namespace

DbStatus db_open(Database& db, const std::optional<std::string>& base, bool check) {
  for (std::size_t attempt = 0;; ++attempt) {
    db_close(db);
    const DbStatus status = open_tables(db, base, check);
    if (!status.ok() || one_commit(db)) return status;
    if (attempt == std::size(PAUSES_MS)) break;
    platform::pause_for(PAUSES_MS[attempt]);
  }
  db_close(db);
  return DbStatus(DbStatus::CHANGED, database_folder(base));
}

DbStatus db_open_includes(Database& db) {
  // The includes table is renamed into place after the five: one of another
  // commit is opened again, with the five, a little later.
  const std::optional<std::string> base = db.base;
  for (std::size_t attempt = 0;; ++attempt) {
    DbStatus status;
    db.CI = db_open_table(base, INCLUDES_TABLE, true, status);
    if (!status.ok() || dbf_commit_stamp(*db.CI) == dbf_commit_stamp(*db.CS)) return status;
    db.CI.reset();
    if (attempt == std::size(PAUSES_MS)) break;
    platform::pause_for(PAUSES_MS[attempt]);
    status = db_open(db, base, true);
    if (!status.ok()) return status;
  }
  return DbStatus(DbStatus::CHANGED, database_folder(base));
}

void db_close(Database& db) {
  db.CS.reset();
  db.CD.reset();
  db.CE.reset();
  db.CF.reset();
  db.CN.reset();
  db.CI.reset();
  db.CR.reset();
  db.index_tried = false;
}

namespace {

// The symbol index written with the tables as they stand: its mark and CE's
// are the same, CE holds the record count the mark names, and the index
// has the schema it is written with. Null otherwise.
DbfHandle open_index(const Database& db) {
  if (!db.CE || !db.CS) return nullptr;
  DbStatus status;
  DbfHandle index = db_open_table(db.base, INDEX_TABLE, true, status);
  if (!index) return nullptr;
  const auto mark = dbf_header_mark(*index);
  if (std::memcmp(mark.data(), dbf::INDEX_MARK, sizeof dbf::INDEX_MARK) != 0 || mark != dbf_header_mark(*db.CE) ||
      dbf::decode_u32(mark.data() + 4) != dbf_count(*db.CE) || dbf_commit_stamp(*index) != dbf_commit_stamp(*db.CE)) {
    return nullptr;
  }
  return index;
}

// One index record: its section (FIELD), key and record number.
struct IndexRow {
  std::string section;
  std::int32_t key = 0;
  std::int32_t record = 0;
};

bool read_index_row(DbfTable& index, std::uint32_t n, IndexRow& row) {
  return dbf_read_near(index, n) && dbf_get_text(index, CR_FIELDS[cr::FIELD].name, row.section) &&
         dbf_get_int(index, CR_FIELDS[cr::KEY].name, row.key) && dbf_get_int(index, CR_FIELDS[cr::REC].name, row.record);
}

// Whether the index's search for `keys` costs less than one pass over the
// table. A key takes a few reads of the index by number (the search guesses
// where a key stands from the keys around it, and each read brings a few
// kilobytes of neighbouring records that it looks at as well) and a read of
// the table for its record; one read by number costs about as much as
// scanning some 32 kilobytes of a table in one pass.
bool index_pays(std::size_t keys, const DbfTable& table) {
  constexpr std::uint64_t READS_PER_KEY = 2;
  constexpr std::uint64_t BYTES_PER_READ = 32 * 1024;
  const std::uint64_t table_bytes = static_cast<std::uint64_t>(dbf_count(table)) * table.record_length();
  return static_cast<std::uint64_t>(keys) * READS_PER_KEY * BYTES_PER_READ < table_bytes;
}

// Where one section's keys stand in the index: the search for the first
// record at or after (section, key), among records `low` to `high` - 1,
// every record before `low` known to come before and every one from `high`
// on known to come at or after.
class IndexSearch {
 public:
  IndexSearch(DbfTable& index, std::string_view section, std::int32_t largest_key)
      : index_(index),
        section_(section),
        largest_key_(largest_key),
        records_per_read_(std::max<std::uint32_t>(1, RANDOM_READ_BYTES / std::max<std::uint32_t>(1, index.record_length()))) {}

  // The first record at or after (section, key), from `low` on; false when
  // a record cannot be read. `row` then holds that record when it is one of
  // the index (not past the end).
  bool first_at_or_after(std::int32_t key, std::uint32_t low, std::uint32_t& found, IndexRow& row) {
    std::uint32_t high = dbf_count(index_) + 1;
    // The keys of the records just before `low` and at `high`, for the guess:
    // 0 before the section, one past the largest key after it.
    std::int64_t key_low = 0;
    std::int64_t key_high = static_cast<std::int64_t>(largest_key_) + 1;
    if (low > 1) {
      // Usually in hand: the last record of the key before.
      if (!read_index_row(index_, low - 1, row)) return false;
      key_low = key_of(row);
    }
    unsigned guesses = 0;
    while (low < high) {
      std::uint32_t probe = low + (high - low) / 2;
      if (guesses < MAX_GUESSES && key_high > key_low) {
        ++guesses;
        const std::int64_t span = static_cast<std::int64_t>(high - low);
        std::int64_t at = static_cast<std::int64_t>(low) +
                          (static_cast<std::int64_t>(key) - key_low) * span / (key_high - key_low);
        // The read brings the records from the one asked for on: start half
        // a read before the guess.
        at -= static_cast<std::int64_t>(records_per_read_ / 2);
        probe = static_cast<std::uint32_t>(std::clamp<std::int64_t>(at, low, high - 1));
      }
      if (!read_index_row(index_, probe, row)) return false;
      // The records the read brought within [low, high).
      const std::uint32_t first = std::max(low, index_.block_first);
      const std::uint32_t last = std::min(high - 1, index_.block_first + index_.block_records - 1);
      if (!read_index_row(index_, last, row)) return false;
      if (before(row, key)) {
        low = last + 1;
        key_low = key_of(row);
        continue;
      }
      if (!read_index_row(index_, first, row)) return false;
      if (!before(row, key)) {
        high = first;
        key_high = key_of(row);
        continue;
      }
      // The first record at or after lies in (first, last], all in hand.
      std::uint32_t in_low = first + 1;
      std::uint32_t in_high = last;
      while (in_low < in_high) {
        const std::uint32_t middle = in_low + (in_high - in_low) / 2;
        if (!read_index_row(index_, middle, row)) return false;
        if (before(row, key)) {
          in_low = middle + 1;
        } else {
          in_high = middle;
        }
      }
      low = high = in_low;
    }
    found = low;
    if (low <= dbf_count(index_) && !read_index_row(index_, low, row)) return false;
    return true;
  }

 private:
  // Guesses from the keys around before halving: the keys of a section are
  // spread evenly enough that a guess or two finds most of them.
  static constexpr unsigned MAX_GUESSES = 4;
  // What a read by number brings (dbf_table.cc reads a few kilobytes).
  static constexpr std::uint32_t RANDOM_READ_BYTES = 4096;

  // The record comes before (section, key).
  bool before(const IndexRow& row, std::int32_t key) const {
    const int order = std::string_view(row.section).compare(section_);
    return order < 0 || (order == 0 && row.key < key);
  }

  // The record's key for the guess: 0 before the section, one past the
  // largest key after it.
  std::int64_t key_of(const IndexRow& row) const {
    const int order = std::string_view(row.section).compare(section_);
    if (order < 0) return 0;
    if (order > 0) return static_cast<std::int64_t>(largest_key_) + 1;
    return std::clamp<std::int64_t>(row.key, 0, static_cast<std::int64_t>(largest_key_) + 1);
  }

  DbfTable& index_;
  std::string_view section_;
  std::int32_t largest_key_;
  std::uint32_t records_per_read_;
};

}  // namespace

bool db_indexed_records(Database& db, const char* section, const std::vector<std::int32_t>& keys,
                        std::vector<std::uint32_t>& records) {
  records.clear();
  if (!db.index_tried) {
    db.CR = open_index(db);
    db.index_tried = true;
  }
  const std::string_view wanted(section);
  if (!db.CR || keys.empty() || (wanted != INDEX_REFERENCES && wanted != INDEX_DECLARATIONS)) return false;
  DbfTable& index = *db.CR;
  const bool references = wanted == INDEX_REFERENCES;
  const DbfHandle& table = references ? db.CE : db.CS;
  if (!table || !index_pays(keys.size(), *table)) return false;
  // CE.ID_S holds CS record numbers, CS.ID_D CD record numbers.
  const DbfHandle& keyed = references ? db.CS : db.CD;
  const std::uint32_t largest = keyed ? dbf_count(*keyed) : dbf_count(*table);
  IndexSearch search(index, wanted, static_cast<std::int32_t>(std::min<std::uint32_t>(largest, INT32_MAX - 1)));
  const std::uint32_t count = dbf_count(index);
  IndexRow row;
  // The keys ascend, so each one's first record lies after the last one's.
  std::uint32_t from = 1;
  for (const std::int32_t key : keys) {
    std::uint32_t n = 0;
    if (!search.first_at_or_after(key, from, n, row)) {
      records.clear();
      return false;
    }
    for (; n <= count; ++n) {
      if (!read_index_row(index, n, row)) {
        records.clear();
        return false;
      }
      if (row.section != wanted || row.key != key) break;
      if (row.record <= 0 || static_cast<std::uint32_t>(row.record) > dbf_count(*table)) {
        records.clear();
        return false;
      }
      records.push_back(static_cast<std::uint32_t>(row.record));
    }
    from = n;
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return true;
}

bool db_file_definitions(Database& db, std::int32_t file, std::vector<std::int32_t>& records) {
  records.clear();
  if (!db.index_tried) {
    db.CR = open_index(db);
    db.index_tried = true;
  }
  if (!db.CR || !db.CD) return false;
  DbfTable& cd = *db.CD;
  const char* const field = CD_FIELDS[cd::ID_SRC].name;
  const std::uint32_t count = dbf_count(cd);
  std::int32_t value = 0;
  // The first record of the file or of one after it.
  std::uint32_t low = 1;
  std::uint32_t high = count + 1;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (!dbf_read_near(cd, middle) || !dbf_get_int(cd, field, value)) return false;
    if (value < file) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  for (std::uint32_t n = low; n <= count; ++n) {
    if (!dbf_read_near(cd, n) || !dbf_get_int(cd, field, value)) {
      records.clear();
      return false;
    }
    if (value != file) break;
    records.push_back(static_cast<std::int32_t>(n));
  }
  return true;
}

}  // namespace kevo
