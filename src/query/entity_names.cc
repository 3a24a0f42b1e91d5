#include "query/entity_names.h"

#include <charconv>

#include "dbf/tables.h"

namespace kevo {
namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The number of the decimal digits `text` is made of; false for anything
// else, 0 or a number beyond the 5-digit fields.
bool read_number(std::string_view text, std::uint32_t& number) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto read = std::from_chars(text.data(), text.data() + text.size(), number);
  return read.ec == std::errc() && number != 0 && number <= MAX_FIELD_5;
}

}  // namespace

bool parse_name_pattern(std::string_view text, NamePattern& pattern, std::string& error) {
  pattern = NamePattern{};
  if (text.starts_with("::")) {
    pattern.anchored = true;
    text.remove_prefix(2);
  }
  while (true) {
    const std::size_t at = text.find("::");
    const std::string_view part = text.substr(0, at);
    if (part.empty()) {
      error = pattern.parts.empty() && !pattern.anchored ? "empty name" : "empty name between '::'";
      return false;
    }
    pattern.parts.emplace_back(part);
    if (at == std::string_view::npos) return true;
    text.remove_prefix(at + 2);
  }
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// The classic two-pointer match: on a mismatch after a star, the star takes
// one more character and the rest is tried again.
bool glob_matches(std::string_view glob, std::string_view text) {
  std::size_t g = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t retry = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || (glob[g] != '*' && glob[g] == text[t]))) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++;
      retry = t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++retry;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool pattern_matches(const NamePattern& pattern, const QualifiedName& qualified) {
  const std::size_t k = pattern.parts.size();
  const std::size_t n = qualified.parts.size();
  if (k > n) return false;
  if (pattern.anchored ? k != n : k > 1 && n - k > qualified.leading_namespaces) return false;
  for (std::size_t i = 0; i < k; ++i) {
    if (!glob_matches(pattern.parts[i], qualified.parts[n - k + i])) return false;
  }
  return true;
}

MatchKind name_search_key(const NamePattern& pattern, std::string& key) {
  const std::string& last = pattern.parts.back();
  if (!has_wildcard(last)) {
    key = last;
    return MATCH_EXACT;
  }
  const std::size_t first_wild = last.find_first_of("*?");
  if (first_wild > 0) {
    key = last.substr(0, first_wild);
    return MATCH_PREFIX;
  }
  // The longest run without wildcards.
  key.clear();
  std::size_t at = 0;
  while (at < last.size()) {
    const std::size_t end = std::min(last.find_first_of("*?", at), last.size());
    if (end - at > key.size()) key = last.substr(at, end - at);
    at = end + 1;
  }
  return key.empty() ? MATCH_PREFIX : MATCH_SUBSTRING;
}

std::string join_qualified(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (!joined.empty()) joined += "::";
    joined += part;
  }
  return joined;
}

bool is_class_kind(std::uint32_t cd_type) {
  return cd_type == CD_CLASS || cd_type == CD_STRUCT || cd_type == CD_UNION;
}

bool overrider_named(std::string_view overridden, std::string_view candidate) {
  const bool destructor = !overridden.empty() && overridden[0] == '~';
  return destructor ? candidate.starts_with("~") : candidate == overridden;
}

const char* kind_name(std::uint32_t cd_type) {
  switch (cd_type) {
    case CD_FILE_SCOPE: return "file";
    case CD_STRUCT: return "struct";
    case CD_UNION: return "union";
    case CD_CLASS: return "class";
    case CD_ENUM: return "enum";
    case CD_TYPEDEF: return "typedef";
    case CD_ALIAS: return "alias";
    case CD_FUNCTION: return "function";
    case CD_METHOD: return "method";
    case CD_VARIABLE: return "variable";
    case CD_FIELD: return "member";
    case CD_ENUMERATOR: return "enumerator";
    case CD_MACRO: return "macro";
    case CD_NAMESPACE: return "namespace";
    default: return "other";
  }
}

const char* access_name(std::uint32_t access) {
  switch (access) {
    case ACCESS_READ: return "read";
    case ACCESS_WRITE: return "write";
    case ACCESS_READ_WRITE: return "read-write";
    case ACCESS_CALL: return "call";
    case ACCESS_ADDRESS: return "address";
    case ACCESS_EXPANSION: return "macro";
    case ACCESS_OVERRIDE: return "override";
    case ACCESS_BASE: return "base";
    default: return "other";
  }
}

bool parse_place(std::string_view text, PlaceText& place, std::string& error) {
  place = PlaceText{};
  // Put together by appending: g++ 12 at -O3 takes "'" + std::string(...)
  // for an overlapping copy (-Wrestrict) and fails the optimised build.
  error.assign(1, '\'');
  error.append(text);
  error.append("' is not FILE:LINE or FILE:LINE:COLUMN");
  const std::size_t last = text.rfind(':');
  if (last == std::string_view::npos || last == 0) return false;
  std::uint32_t number = 0;
  if (!read_number(text.substr(last + 1), number)) return false;
  const std::size_t before = text.rfind(':', last - 1);
  std::uint32_t line = 0;
  if (before != std::string_view::npos && before > 0 && read_number(text.substr(before + 1, last - before - 1), line)) {
    place.file = text.substr(0, before);
    place.line = line;
    place.column = number;
  } else {
    place.file = text.substr(0, last);
    place.line = number;
  }
  error.clear();
  return true;
}

std::size_t choose_by_column(std::string_view line_text, std::string_view name, std::uint32_t column,
                             std::size_t count) {
  if (name.empty() || count == 0) return count;
  std::size_t occurrences = 0;
  std::size_t chosen = 0;
  const std::size_t at_column = column == 0 ? 0 : column - 1;
  for (std::size_t at = line_text.find(name); at != std::string_view::npos; at = line_text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && is_word_byte(line_text[at - 1])) || (end < line_text.size() && is_word_byte(line_text[end]))) {
      continue;
    }
    if (at <= at_column) chosen = occurrences;
    ++occurrences;
  }
  if (occurrences == 0) return count;
  // Fewer places than entities: the first entities share places with later
  // ones (a constructor's name also refers to its class), so the places
  // belong to the last entities.
  if (occurrences < count) chosen += count - occurrences;
  return std::min(chosen, count - 1);
}

}  // namespace kevo
