#include "test_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dbf/dbf_writer.h"
#include "base/output.h"
#include "platform/platform.h"
#include "source/locations.h"

namespace kevo::test {

namespace fs = std::filesystem;

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::string path = file(name);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string native(std::string text) {
  if (platform::native_separator() == '/') return text;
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

CapturedOutput::CapturedOutput() : file_(std::tmpfile()) {
  if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
  out_reset();
  out_set(file_);
}

CapturedOutput::~CapturedOutput() {
  out_reset();
  std::fclose(file_);
}

std::string CapturedOutput::text() {
  std::fflush(file_);
  std::rewind(file_);
  std::string all;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, n);
  return all;
}

void write_database(const std::string& dir, const DatabaseSpec& fixture, const std::string& base) {
  const Rows* rows[5] = {&fixture.cs, &fixture.cd, &fixture.ce, &fixture.cf, &fixture.cn};
  for (int i = 0; i < 5; ++i) {
    std::ofstream out(dir + "/" + base + TABLES[i].suffix, std::ios::binary);
    out << dbf_encode_table(*TABLES[i].schema, *rows[i]);
  }
}

std::vector<std::string> symbol(const std::string& name, int id_d, int id_src, int line, int status) {
  return {name, "0", "0", std::to_string(id_d), std::to_string(id_src), std::to_string(line),
          std::to_string(status), "0"};
}

std::vector<std::string> definition(int id_src, int line) {
  return {std::to_string(id_src), std::to_string(line), "1", "0", "0"};
}

std::vector<std::string> reference(const std::string& type, int id_d, int id_s, int line) {
  return {type, std::to_string(id_d), "0", std::to_string(id_s), std::to_string(line), "0", "0"};
}

std::vector<std::string> file_record(const std::string& fname, const std::string& path, const std::string& drive,
                                     std::int64_t ftime, std::int64_t size) {
  return {fname, path, drive, std::to_string(ftime), std::to_string(size)};
}

FileStamp stamp_of(const std::string& path) {
  platform::FileInfo info;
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
  s.stale.size += 1;
  return s;
}

std::vector<std::string> record_of(const Source& s, const FileStamp& stamp, const std::string& path) {
  return file_record(s.fname, path.empty() ? s.path : path, "", stamp.ftime, stamp.size);
}

}  // namespace kevo::test
