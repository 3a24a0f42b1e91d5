#include "zul/shared_prefix.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kevo::zul {
namespace detail {

bool strip_comments(std::string_view line, bool& open_comment, std::string& out) {
  out.clear();
  if (!line.empty() && line.back() == '\\') return false;
  for (std::size_t i = 0; i < line.size();) {
    if (open_comment) {
      const std::size_t close = line.find("*/", i);
      if (close == std::string_view::npos) return true;
      open_comment = false;
      i = close + 2;
      out += ' ';
      continue;
    }
    const char c = line[i];
    if (c == '"' || c == '\'') {
      // A quoted text: comment markers inside it are no comments.
      const std::size_t close = line.find(c, i + 1);
      const std::size_t stop = close == std::string_view::npos ? line.size() : close + 1;
      out.append(line.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (line.compare(i, 2, "/*") == 0) {
      open_comment = true;
      i += 2;
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    out += c;
    ++i;
  }
  return true;
}

std::string_view included_name(std::string_view s) {
  auto skip = [&](std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\f' || s[i] == '\v')) ++i;
    return i;
  };
  std::size_t i = skip(0);
  if (i >= s.size() || s[i] != '#') return {};
  i = skip(i + 1);
  static constexpr std::string_view INCLUDE = "include";
  if (s.compare(i, INCLUDE.size(), INCLUDE) != 0) return {};
  i = skip(i + INCLUDE.size());
  if (i >= s.size() || (s[i] != '<' && s[i] != '"')) return {};
  const char close = s[i] == '<' ? '>' : '"';
  const std::size_t end = s.find(close, i + 1);
  if (end == std::string_view::npos || end == i + 1) return {};
  const std::string_view name = s.substr(i, end + 1 - i);
  // Nothing but blanks after the name; no escapes or continuations in it.
  if (skip(end + 1) != s.size() || name.find('\\') != std::string_view::npos) return {};
  return name;
}

}  // namespace detail

std::vector<PrefixGroup> group_by_prefix(const std::vector<std::string>& context,
                                         const std::vector<LeadingIncludes>& leading, std::size_t least) {
  least = std::max<std::size_t>(least, 2);
  // Every run of first includes, keyed by the unit's context and the lines:
  // the units that begin with it.
  std::map<std::pair<std::string, std::vector<std::string>>, std::vector<std::size_t>> runs;
  for (std::size_t unit = 0; unit < leading.size(); ++unit) {
    if (context[unit].empty()) continue;
    const std::vector<std::string>& lines = leading[unit].lines;
    for (std::size_t n = 1; n <= lines.size(); ++n) {
      runs[{context[unit], std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n))}]
          .push_back(unit);
    }
  }
  // Longest runs first; among runs of one length, the order of their first
  // unit, so that the groups do not depend on the map's order of texts.
  std::vector<const decltype(runs)::value_type*> order;
  for (const auto& run : runs) {
    if (run.second.size() >= least) order.push_back(&run);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->first.second.size() != b->first.second.size()) return a->first.second.size() > b->first.second.size();
    return a->second.front() < b->second.front();
  });
  std::vector<bool> grouped(leading.size(), false);
  std::vector<PrefixGroup> groups;
  for (const auto* run : order) {
    PrefixGroup group;
    for (const std::size_t unit : run->second) {
      if (!grouped[unit]) group.members.push_back(unit);
    }
    if (group.members.size() < least) continue;
    for (const std::size_t unit : group.members) grouped[unit] = true;
    group.lines = run->first.second;
    groups.push_back(std::move(group));
  }
  std::sort(groups.begin(), groups.end(),
            [](const PrefixGroup& a, const PrefixGroup& b) { return a.members.front() < b.members.front(); });
  return groups;
}

}  // namespace kevo::zul
