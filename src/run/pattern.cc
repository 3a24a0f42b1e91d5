#include "run/options.h"

namespace kevo {

std::string& trim_pattern(std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return text;
  }
  const std::size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
  if (text.size() > 3) {
    std::size_t write = 0;
    for (std::size_t read = 0; read < text.size(); ++read) {
      if (text[read] == ' ' && write > 0 && text[write - 1] == ' ') continue;
      text[write++] = text[read];
    }
    text.resize(write);
  }
  return text;
}

MatchKind normalize_pattern(std::string& pattern) {
  // Tabs become spaces; leading spaces and every space that follows a space
  // go, so at most one space is left at the end, which trim_pattern removes.
  std::size_t write = 0;
  for (std::size_t read = 0; read < pattern.size(); ++read) {
    char c = pattern[read];
    if (c == '\t') c = ' ';
    if (c == ' ' && (write == 0 || pattern[write - 1] == ' ')) continue;
    pattern[write++] = c;
  }
  pattern.resize(write);
  trim_pattern(pattern);

  if (!pattern.empty() && pattern[0] == '*') {
    pattern.erase(0, 1);
    return pattern.empty() ? MATCH_PREFIX : MATCH_SUBSTRING;
  }
  const std::size_t star = pattern.find('*');
  if (star != std::string::npos && star == pattern.size() - 1) {
    pattern.pop_back();
    return MATCH_PREFIX;
  }
  return MATCH_EXACT;
}

}  // namespace kevo
