/*
 * Builds the fixtures the tests query and puts them on disk. Row builders turn typed values into
 * text rows, write_database encodes the rows into table files, and rewrite_tables replaces those
 * files with another layout of the same records. What rewrite_tables returns holds the earlier
 * bytes, so it has to reach restore_tables for the tables to come back. Source files take a
 * similar path: a file is written, its time and size are read from disk, and record_of turns them
 * into a row.
 */
#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dbf/dbf_writer.h"
#include "platform/platform.h"
#include "source/locations.h"

namespace kevo::test {

namespace fs = std::filesystem;

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload does not report a failed removal by throwing, which in a destructor
  // would end the process.
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::string path = file(name);
  // Lets `name` carry folders, as in "tree/src/main.c"; folders that already exist are no error.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A missing file and an empty one both give "".
  text << in.rdbuf();
  return text.str();
}

std::string native(std::string text) {
  if (platform::native_separator() == '/') return text;
  // Both swaps happen in one pass; replacing one kind after the other would turn the first result
  // back.
  for (char& c : text) {
    if (c == '/') {
      c = '\\';
    } else if (c == '\\') {
      c = '/';
    }
  }
  return text;
}

std::string read_text(const std::string& path) { return text_lines(read_file(path)); }

void write_database(const std::string& dir, const DatabaseSpec& fixture, const std::string& base) {
  // The order must be that of TABLES, because entry i supplies the suffix and schema for rows[i].
  const Rows* rows[5] = {&fixture.cs, &fixture.cd, &fixture.ce, &fixture.cf, &fixture.cn};
  for (int i = 0; i < 5; ++i) {
    std::ofstream out(dir + "/" + base + TABLES[i].suffix, std::ios::binary);
    out << dbf_encode_table(*TABLES[i].schema, *rows[i]);
  }
}

namespace {

// The table a file name stands for (its name ends in the table's suffix), or
// TABLE_COUNT.
std::size_t table_of(const std::string& name) {
  for (std::size_t i = 0; i < TABLE_COUNT; ++i) {
    const std::string suffix = TABLES[i].suffix;
    // The size test keeps the subtraction from wrapping for names shorter than the suffix.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) return i;
  }
  return TABLE_COUNT;
}

// The table's bytes in the wide schema: each numeric field's bytes behind
// the blanks that make up the width (a number reads the same), the rest as
// it stands. Empty when the records do not fill the file as the header says.
std::string widened(const std::string& bytes, const TableSpec& table) {
  const Schema& narrow = *table.schema;
  const Schema& wide = *table.wide_schema;
  const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
  // The header is decoded before the size is compared, so callers pass bytes of a table that
  // dbf_open accepted.
  const std::uint32_t count = dbf::decode_u32(header + dbf::HEADER_RECORD_COUNT);
  const std::size_t header_length = dbf::decode_u16(header + dbf::HEADER_LENGTH);
  const std::size_t length = dbf_record_length(narrow);
  if (bytes.size() < header_length + count * length) return "";
  std::string out = dbf_encode_layout(wide, count);
  std::memcpy(out.data(), bytes.data(), dbf::HEADER_RECORD_COUNT);  // version and date
  // The same commit's tables: the stamp goes with them.
  std::memcpy(out.data() + dbf::HEADER_COMMIT_STAMP, bytes.data() + dbf::HEADER_COMMIT_STAMP, 8);
  std::size_t at = header_length;
  for (std::uint32_t r = 0; r < count; ++r) {
    out += bytes[at++];  // the deletion flag
    for (std::size_t f = 0; f < narrow.size(); ++f) {
      // A field of 5 bytes widened to 8 gets 3 blanks, then its 5 bytes. The wide length must not
      // be the smaller one, as the unsigned difference would wrap.
      out.append(wide[f].length - narrow[f].length, ' ');
      out.append(bytes, at, narrow[f].length);
      at += narrow[f].length;
    }
  }
  // Keeps whatever follows the last record.
  out.append(bytes, at, std::string::npos);
  return out;
}

// True when CS's names, as the search reads them, stand in byte order.
bool names_in_order(const std::string& path) {
  DbfHandle table = dbf_open(path.c_str());
  if (!table) return false;
  std::string previous;
  std::string name;
  // Records count from 1. An empty table is in order, equal neighbours are too, and a record that
  // cannot be read makes the answer false.
  for (std::uint32_t r = 1; r <= dbf_count(*table); ++r) {
    if (!dbf_read(*table, r) || !dbf_get_text(*table, "NAME", name)) return false;
    if (r > 1 && name < previous) return false;
    previous = name;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> rewrite_tables(const std::string& dir, TableLayout layout) {
  std::vector<std::pair<std::string, std::string>> saved;
  if (layout == TableLayout::AS_WRITTEN) return saved;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string path = entry.path().string();
    const std::size_t t = table_of(entry.path().filename().string());
    if (t == TABLE_COUNT) continue;
    {
      // The handle lives in this block alone, so it is gone before the file is read whole and
      // overwritten.
      DbfHandle table = dbf_open(path.c_str());
      if (!table || !dbf_check_schema(*table, *TABLES[t].schema)) continue;
    }
    const std::string bytes = read_file(path);
    std::string changed;
    if (layout == TableLayout::WIDE) {
      // Sharing one schema object means there is nothing to widen, and the file stays out of the
      // returned list.
      if (TABLES[t].wide_schema == TABLES[t].schema) continue;
      changed = widened(bytes, TABLES[t]);
    } else if (t == TABLE_CS && names_in_order(path)) {
      changed = bytes;
      // A refused mark empties `changed`, which the test below treats as "leave this file alone".
      if (!dbf_mark_name_order(changed)) changed.clear();
    }
    if (changed.empty()) continue;
    saved.emplace_back(path, bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
  }
  return saved;
}

void restore_tables(const std::vector<std::pair<std::string, std::string>>& saved) {
  for (const auto& [path, bytes] : saved) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> symbol(const std::string& name, int id_d, int id_src, int line, int status) {
  // symbol("main", 1, 2, 3) gives main, 0, 0, 1, 2, 3, 0, 0 in the field order of CS.
  return {name, "0", "0", std::to_string(id_d), std::to_string(id_src), std::to_string(line),
          std::to_string(status), "0"};
}

std::vector<std::string> definition(int id_src, int line) {
  return {std::to_string(id_src), std::to_string(line), "1", "0", "0"};
}

std::vector<std::string> reference(const std::string& type, int id_d, int id_s, int line) {
  // The two ids are not neighbours: ID_N stands between them and is 0.
  return {type, std::to_string(id_d), "0", std::to_string(id_s), std::to_string(line), "0", "0"};
}

std::vector<std::string> file_record(const std::string& fname, const std::string& path, const std::string& drive,
                                     std::int64_t ftime, std::int64_t size) {
  return {fname, path, drive, std::to_string(ftime), std::to_string(size)};
}

FileStamp stamp_of(const std::string& path) {
  platform::FileInfo info;
  // Throwing stops the test here instead of handing on a stamp of zeros.
  if (!platform::file_info(path.c_str(), info)) throw std::runtime_error("cannot stat " + path);
  FileStamp stamp;
  stamp.size = static_cast<std::int64_t>(info.size);
  stamp.ftime = time_stamp(info.second, info.minute, info.hour, info.year_day, info.year);
  return stamp;
}

Source make_source(const TempDir& dir, const std::string& fname, const std::string& text) {
  Source s;
  s.fname = fname;
  s.path = dir.path() + "/";
  s.fresh = stamp_of(dir.write(fname, text));
  s.stale = s.fresh;
  // The file itself is untouched: for 10 bytes of text, fresh.size is 10 and stale.size 11, with
  // the same ftime.
  s.stale.size += 1;
  return s;
}

std::vector<std::string> record_of(const Source& s, const FileStamp& stamp, const std::string& path) {
  return file_record(s.fname, path.empty() ? s.path : path, "", stamp.ftime, stamp.size);
}

}  // namespace kevo::test
