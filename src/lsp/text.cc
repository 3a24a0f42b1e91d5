#include "lsp/text.h"

#include <cstring>

namespace kevo::lsp {
namespace {

bool keeps_literal(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The length of the UTF-8 sequence that starts at `p` (at most `left`
// bytes), and the UTF-16 units it stands for; a byte that starts no valid
// sequence is one byte and one unit.
struct Step {
  std::size_t bytes;
  std::uint32_t units;
};

Step utf8_step(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t length = 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
  }
  if (length == 1 || length > left) return {1, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {1, 1};
  }
  // Overlong and surrogate forms are not valid sequences either.
  if (length == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return {1, 1};
  if (length == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return {1, 1};
  return {length, length == 4 ? 2u : 1u};
}

}  // namespace

std::string path_to_uri(std::string_view path) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps_literal(c)) {
      uri += ch;
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 0x0F];
    }
  }
  return uri;
}

std::optional<std::string> uri_to_path(std::string_view uri) {
  constexpr std::string_view SCHEME = "file://";
  if (uri.size() < SCHEME.size() || !equal_ignoring_case(uri.substr(0, SCHEME.size()), SCHEME)) return std::nullopt;
  std::string_view rest = uri.substr(SCHEME.size());
  const std::size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view authority = rest.substr(0, slash);
  if (!authority.empty() && !equal_ignoring_case(authority, "localhost")) return std::nullopt;
  const std::string_view encoded = rest.substr(slash);
  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = hex_value(encoded[i + 1]);
    const int low = hex_value(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    path += decoded;
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::optional<std::string_view> line_at(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t n = 0; n < line; ++n) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  std::size_t end = text.find_first_of("\r\n", start);
  if (end == std::string_view::npos) end = text.size();
  return text.substr(start, end - start);
}

std::size_t utf16_to_byte(std::string_view line, std::uint32_t column) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t offset = 0;
  std::uint32_t units = 0;
  while (offset < line.size()) {
    const Step step = utf8_step(bytes + offset, line.size() - offset);
    if (units + step.units > column) break;
    units += step.units;
    offset += step.bytes;
  }
  return offset;
}

std::uint32_t byte_to_utf16(std::string_view line, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t limit = offset < line.size() ? offset : line.size();
  std::size_t at = 0;
  std::uint32_t units = 0;
  while (at < limit) {
    const Step step = utf8_step(bytes + at, line.size() - at);
    units += step.units;
    at += step.bytes;
  }
  return units;
}

bool is_identifier_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

std::string_view identifier_at(std::string_view line, std::size_t offset, std::size_t* start) {
  const auto at = [&](std::size_t i) { return is_identifier_byte(static_cast<unsigned char>(line[i])); };
  if (offset > line.size()) offset = line.size();
  std::size_t begin = offset;
  if (begin == line.size() || !at(begin)) {
    if (begin == 0 || !at(begin - 1)) return {};
    --begin;
  }
  while (begin > 0 && at(begin - 1)) --begin;
  std::size_t end = begin;
  while (end < line.size() && at(end)) ++end;
  if (line[begin] >= '0' && line[begin] <= '9') return {};
  if (start != nullptr) *start = begin;
  return line.substr(begin, end - begin);
}

std::vector<std::size_t> word_offsets(std::string_view line, std::string_view word) {
  std::vector<std::size_t> in_code;
  std::vector<std::size_t> anywhere;
  if (word.empty()) return anywhere;
  // Which bytes of the line are code, not a string or character literal or
  // a comment; the line is read on its own, so a comment that began on an
  // earlier line is not seen.
  std::vector<bool> code(line.size(), true);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < line.size() && line[j] != c) j += line[j] == '\\' ? 2 : 1;
      for (std::size_t k = i; k <= j && k < line.size(); ++k) code[k] = false;
      i = j;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      for (std::size_t k = i; k < line.size(); ++k) code[k] = false;
      break;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      const std::size_t close = line.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? line.size() : close + 2;
      for (std::size_t k = i; k < end; ++k) code[k] = false;
      i = end - 1;
    }
  }
  for (std::size_t found = line.find(word); found != std::string_view::npos; found = line.find(word, found + 1)) {
    const std::size_t end = found + word.size();
    const bool before = found > 0 && is_identifier_byte(static_cast<unsigned char>(line[found - 1]));
    const bool after = end < line.size() && is_identifier_byte(static_cast<unsigned char>(line[end]));
    if (before || after) continue;
    anywhere.push_back(found);
    if (code[found]) in_code.push_back(found);
  }
  // A name the indexer found where the line seems to hold only text (a
  // macro's argument turned into a string) is still placed.
  return in_code.empty() ? anywhere : in_code;
}

}  // namespace kevo::lsp
