#include "zul/files.h"

#include <algorithm>
#include <fstream>

#include "platform/platform.h"
#include "dbf/tables.h"
#include "zul/collection.h"
#include "zul/sources.h"

namespace kevo::zul {

FileFacts read_file_facts(const std::string& path) {
  FileFacts facts;
  platform::FileInfo info;
  if (!platform::file_info(path.c_str(), info)) return facts;
  std::ifstream in(path, std::ios::binary);
  if (!in) return facts;
  facts.size = info.size;
  // The same stamp KEVO computes when it checks the file: the local
  // wall-clock time of the last write in the zone this process runs in.
  if (info.has_local_time) facts.ftime = time_stamp(info.second, info.minute, info.hour, info.year_day, info.year);
  char buffer[65536];
  bool line_has_code = false;
  bool open_line = false;
  std::uint64_t code_bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t code_lines = 0;
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        ++lines;
        if (line_has_code) ++code_lines;
        line_has_code = false;
        open_line = false;
        continue;
      }
      open_line = true;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
        ++code_bytes;
        line_has_code = true;
      }
    }
  }
  if (in.bad()) return facts;
  if (open_line) {  // a last line without its newline
    ++lines;
    if (line_has_code) ++code_lines;
  }
  facts.readable = true;
  facts.code_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(code_bytes, MAX_WIDE_FILE_SIZE));
  facts.lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, 0xFFFFFFFFu));
  facts.code_lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(code_lines, 0xFFFFFFFFu));
  return facts;
}

void check_files(Collection& collection, const std::string& root, bool library, std::vector<std::string>& messages) {
  collection.file_states.assign(collection.files.size(), FileState{});
  for (const TuData& tu : collection.tus) {
    if (tu.main_file == 0) continue;
    FileState& state = collection.file_states[tu.main_file - 1];
    state.main_file = true;
    if (tu.had_errors) state.had_errors = true;
  }
  for (std::uint32_t id = 1; id <= collection.files.size(); ++id) {
    FileState& state = collection.file_states[id - 1];
    const std::string& path = collection.files.at(id);
    state.outside = !path_inside(path, root);
    if (state.outside && !library) {
      state.excluded = true;
      continue;
    }
    state.facts = read_file_facts(path);
    if (!state.facts.readable) {
      state.excluded = true;
      messages.push_back(path + ": cannot be read, left out of the tables");
    } else if (state.facts.size > MAX_WIDE_FILE_SIZE) {
      state.excluded = true;
      messages.push_back(path + ": longer than " + std::to_string(MAX_WIDE_FILE_SIZE) +
                         " bytes, the most the tables can describe; left out of the tables");
    } else if (path.size() - path.rfind('/') - 1 > MAX_TEXT_FIELD || path.rfind('/') + 1 > MAX_TEXT_FIELD) {
      state.excluded = true;
      messages.push_back(path + ": a folder or file name longer than " + std::to_string(MAX_TEXT_FIELD) +
                         " characters, the most the tables can describe; left out of the tables");
    } else if (state.facts.lines > MAX_WIDE_NUMBER) {
      state.excluded = true;
      messages.push_back(path + ": more than " + std::to_string(MAX_WIDE_NUMBER) +
                         " lines, the most the tables can describe; left out of the tables");
    }
  }
}

}  // namespace kevo::zul
