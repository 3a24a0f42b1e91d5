// Headers parsed once for many units: the #include lines a source begins
// with, and the groups of units that begin alike. Units with the same
// command line in the same folder whose first N includes are the same lines
// read the same headers the same way; those headers are parsed once for the
// group into a precompiled header (clang_index.cc), and each unit then parses
// only what follows. This file holds the plain text side: which lines a
// source begins with, and which units share which of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kevo::zul {

/// The #include lines a source begins with, before anything but blank lines
/// and comments: each as the shared header writes it, an angle include as
/// the source spells it, a quoted one with the folder of the source put in
/// front (where the compiler finds it first); `lines[i]` stands on line
/// `at[i]` of the source. A quoted include the source's own folder does not
/// hold, a line continued with a backslash, any other directive or code
/// ends the list.
struct LeadingIncludes {
  std::vector<std::string> lines;
  std::vector<std::uint32_t> at;
  std::vector<std::size_t> end;  ///< the offset just past `lines[i]`'s line in the source
};

/// The leading includes of `text`, a source in `folder` (an absolute path
/// without a trailing separator). `exists` tells whether a path names a
/// regular file.
template <typename Exists>
LeadingIncludes leading_includes(std::string_view text, const std::string& folder, Exists&& exists);

/// The units that share a header: `lines` parsed once, for every member
/// (indexes into the list the groups were formed from).
struct PrefixGroup {
  std::vector<std::string> lines;
  std::vector<std::size_t> members;
};

/// Groups units by their leading includes: `context[i]` is what else must
/// agree for unit i (its folder and command line; empty: the unit shares
/// nothing). Each unit joins at most one group, the one of the longest run
/// of its first includes that at least `least - 1` other units not yet in a
/// group begin with too; longer runs are grouped first. Groups come in the
/// order of their first member.
std::vector<PrefixGroup> group_by_prefix(const std::vector<std::string>& context,
                                         const std::vector<LeadingIncludes>& leading, std::size_t least);

// ---------------------------------------------------------------------------

namespace detail {
/// One physical line with its comments taken out; `open_comment` carries a
/// block comment from line to line. False when the line goes on past a
/// backslash (the list stops there).
bool strip_comments(std::string_view line, bool& open_comment, std::string& out);
/// The included name of a directive, with its delimiters ('<' or '"' first);
/// empty when the stripped line is no plain #include.
std::string_view included_name(std::string_view stripped);
}  // namespace detail

template <typename Exists>
LeadingIncludes leading_includes(std::string_view text, const std::string& folder, Exists&& exists) {
  LeadingIncludes found;
  if (text.starts_with("\xEF\xBB\xBF")) return found;
  bool open_comment = false;
  std::string stripped;
  std::uint32_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool was_open = open_comment;
    if (!detail::strip_comments(line, open_comment, stripped)) break;
    if (stripped.find_first_not_of(" \t\f\v") == std::string::npos) continue;
    // A directive that begins inside a comment's last line is no directive
    // at the start of its line: the list stops.
    if (was_open) break;
    const std::string_view name = detail::included_name(stripped);
    // A comment that goes on past the line would be where the unit's own
    // parse begins: the list stops before it.
    if (name.size() < 3 || open_comment) break;
    std::string directive;
    if (name.front() == '<') {
      directive = "#include " + std::string(name);
    } else {
      const std::string_view inner = name.substr(1, name.size() - 2);
      const std::string path = inner.front() == '/' ? std::string(inner) : folder + "/" + std::string(inner);
      if (!exists(path)) break;
      directive = "#include \"" + path + "\"";
    }
    found.lines.push_back(std::move(directive));
    found.at.push_back(number);
    found.end.push_back(std::min(at, text.size()));
  }
  return found;
}

}  // namespace kevo::zul
