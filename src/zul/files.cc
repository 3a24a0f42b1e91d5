#include "zul/files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "dbf/tables.h"
#include "zul/collection.h"
#include "zul/sources.h"

namespace kevo::zul {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The white space and line ends of `bytes`: ' ' and '\t' '\n' '\v' '\f'
// '\r', which are 9 to 13. Counted without a branch, a block at a time
// into a narrow sum, so that the compiler counts many bytes at once.
std::uint64_t count_spaces(std::string_view bytes) {
  std::uint64_t spaces = 0;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  while (at < end) {
    const unsigned char* const stop = at + std::min<std::size_t>(static_cast<std::size_t>(end - at), 1 << 16);
    std::uint32_t part = 0;
    for (; at < stop; ++at) {
      const unsigned char c = *at;
      part += static_cast<std::uint32_t>((c == ' ') | (static_cast<unsigned char>(c - 9) < 5));
    }
    spaces += part;
  }
  return spaces;
}

// The facts of one file, read whole into `text` (kept from file to file).
FileFacts read_facts(const std::string& path, std::string& text) {
  FileFacts facts;
  platform::FileInfo info;
  if (!platform::file_info(path.c_str(), info)) return facts;
  // A file that grew meanwhile is read to its end all the same.
  std::size_t length = 0;
  if (!read_whole(path, text, length, static_cast<std::size_t>(info.size))) return facts;
  facts.size = info.size;
  // The same stamp KEVO computes when it checks the file: the local
  // wall-clock time of the last write in the zone this process runs in.
  if (info.has_local_time) facts.ftime = time_stamp(info.second, info.minute, info.hour, info.year_day, info.year);
  // Code bytes: all but white space and line ends; then line by line, each
  // line with code found by its first byte that is not white space.
  const std::string_view bytes(text.data(), length);
  const std::uint64_t spaces = count_spaces(bytes);
  std::uint64_t lines = 0;
  std::uint64_t code_lines = 0;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end) {  // a last line without its newline counts too
    const char* line_end = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (line_end == nullptr) line_end = end;
    ++lines;
    while (at < line_end && blank(*at)) ++at;
    if (at < line_end) ++code_lines;
    at = line_end + 1;
  }
  facts.readable = true;
  facts.code_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes.size() - spaces, MAX_WIDE_FILE_SIZE));
  facts.lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, 0xFFFFFFFFu));
  facts.code_lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(code_lines, 0xFFFFFFFFu));
  return facts;
}

}  // namespace

FileFacts read_file_facts(const std::string& path) {
  std::string text;
  return read_facts(path, text);
}

void check_files(Collection& collection, const std::string& root, bool library, std::vector<std::string>& messages,
                 unsigned threads) {
  collection.file_states.assign(collection.files.size(), FileState{});
  // The files are read on up to `threads` threads, each taking the next
  // (file_info only sets TZ in a process that asked for GMT0, which zul
  // never does).
  {
    std::atomic<std::uint32_t> next{1};
    auto work = [&] {
      std::string text;
      for (std::uint32_t id; (id = next.fetch_add(1)) <= collection.files.size();) {
        FileState& state = collection.file_states[id - 1];
        const std::string& path = collection.files.at(id);
        state.outside = !path_inside(path, root);
        if (!state.outside || library) state.facts = read_facts(path, text);
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned h = 1; h < threads && h < collection.files.size(); ++h) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
  }
  for (const TuData& tu : collection.tus) {
    if (tu.main_file == 0) continue;
    FileState& state = collection.file_states[tu.main_file - 1];
    state.main_file = true;
    if (tu.had_errors) state.had_errors = true;
  }
  for (std::uint32_t id = 1; id <= collection.files.size(); ++id) {
    FileState& state = collection.file_states[id - 1];
    const std::string& path = collection.files.at(id);
    if (state.outside && !library) {
      state.excluded = true;
      continue;
    }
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
