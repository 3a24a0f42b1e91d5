#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/platform.h"
#include "source/locations.h"

namespace kevo {

std::string source_dir(const std::string& drive, const std::string& path) {
  if (path == USER_DEFINED_PATH) return path;
  std::string directory = drive;
  if (!drive.empty()) directory += ':';
  directory += path;
  return directory;
}

std::string source_dir(const CfRow& file) { return source_dir(file.drive, file.path); }

std::string source_path(const CfRow& file) { return source_dir(file) + file.fname; }

std::string display_path(const CfRow& file) {
  std::string text = source_dir(file);
  normalize_path(text);
  return text + file.fname;
}

void normalize_path(std::string& text, char native, char foreign) {
  if (text.size() >= 2 && text[0] == native && text[1] == native) return;
  // One pass with a read and a write position does what removing a character
  // and looking at the same place again does: the first two characters are
  // always kept, and every later separator that follows a separator goes.
  std::size_t write = 0;
  for (std::size_t read = 0; read < text.size(); ++read) {
    char c = text[read];
    if (c == foreign) c = native;
    if (write >= 2 && c == native && text[write - 1] == native) continue;
    text[write++] = c;
  }
  text.resize(write);
}

void normalize_path(std::string& text) {
  normalize_path(text, platform::native_separator(), platform::foreign_separator());
}

namespace {

// Passes over up to `count` line ends of buffer[at, got), counting them in
// `line`, and returns the position after the last one passed (`got` when
// the buffer holds fewer). Most lines of a file are only counted: a block of
// 64 bytes without the line end sought is counted whole.
std::size_t skip_line_ends(const char* buffer, std::size_t at, std::size_t got, std::uint32_t count,
                           std::uint32_t& line) {
  constexpr std::size_t BLOCK = 64;
  while (got - at >= BLOCK) {
    // Counted in a byte (at most 64), which the compiler counts 16 or 32
    // bytes at a time.
    std::uint8_t ends = 0;
    for (std::size_t k = 0; k < BLOCK; ++k) ends = static_cast<std::uint8_t>(ends + (buffer[at + k] == '\n' ? 1 : 0));
    if (ends >= count) break;
    count -= ends;
    line += ends;
    at += BLOCK;
  }
  for (; count > 0; --count) {
    const void* end = std::memchr(buffer + at, '\n', got - at);
    if (end == nullptr) return got;
    at = static_cast<std::size_t>(static_cast<const char*>(end) - buffer) + 1;
    ++line;
  }
  return at;
}

}  // namespace

std::vector<std::string> read_source_lines(const std::string& path, const std::vector<std::uint32_t>& wanted,
                                           std::optional<platform::FileInfo>& status) {
  status.reset();
  std::vector<std::string> texts(wanted.size());
  if (wanted.empty()) return texts;
  platform::InputFile file(path.c_str());
  if (!file.is_open()) return texts;
  platform::FileInfo info;
  if (file.info(info)) status = info;
  char buffer[1 << 16];
  std::uint32_t line = 1;
  std::size_t next = 0;  // the next wanted line's position in `wanted`
  std::size_t got = 0;
  while (next < wanted.size() && (got = file.read(buffer, sizeof buffer)) > 0) {
    for (std::size_t at = 0; at < got && next < wanted.size();) {
      if (line < wanted[next]) {
        at = skip_line_ends(buffer, at, got, wanted[next] - line, line);
        continue;
      }
      const char* end = static_cast<const char*>(std::memchr(buffer + at, '\n', got - at));
      const std::size_t stop = end != nullptr ? static_cast<std::size_t>(end - buffer) : got;
      if (line == wanted[next]) texts[next].append(buffer + at, stop - at);
      if (end == nullptr) break;
      if (line == wanted[next]) ++next;
      ++line;
      at = stop + 1;
    }
  }
  for (std::string& text : texts) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return texts;
}

std::vector<std::string> read_source_lines(const std::string& path, const std::vector<std::uint32_t>& wanted) {
  std::optional<platform::FileInfo> status;
  return read_source_lines(path, wanted, status);
}

std::string_view without_leading_blanks(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\f\v");
  return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

}  // namespace kevo
