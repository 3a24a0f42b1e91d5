// How a user names an entity, written once for kevo, kevo-lsp and any other
// front end: name patterns (`*`, `?`, qualified names built from the
// containers CS.ID_M names), the names of CD's kinds and CE's accesses, and
// the parts of a place (`FILE:LINE[:COLUMN]`) with the rule that picks one
// of several entities of one name on a line by its column. Nothing here
// reads a table: the callers hand in what they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_table.h"

namespace kevo {

/// A parsed name pattern: the parts between "::", the entity's own name
/// last. Each part is a glob (`*` any run of characters, `?` one), compared
/// byte for byte. Without `anchored` the parts match the innermost scopes of
/// a qualified name (`DB::Open` matches `leveldb::DB::Open`); with it (a
/// leading "::") they match the whole qualified name.
struct NamePattern {
  std::vector<std::string> parts;
  bool anchored = false;
};

/// Reads a pattern. False, with `error` telling why, for an empty pattern or
/// an empty part (`a::::b`, a trailing "::").
bool parse_name_pattern(std::string_view text, NamePattern& pattern, std::string& error);

/// True when the text holds `*` or `?`.
bool has_wildcard(std::string_view text);

/// True when `text` matches the glob as a whole.
bool glob_matches(std::string_view glob, std::string_view text);

/// True when the qualified name, given as its parts outermost first (the
/// entity's own name last), matches the pattern.
bool pattern_matches(const NamePattern& pattern, const std::vector<std::string_view>& qualified);

/// The search over CS.NAME that finds every candidate of the pattern's last
/// part: its text in `key`, and the match kind (exact for a part without
/// wildcards, else a prefix or the longest literal run as a substring).
MatchKind name_search_key(const NamePattern& pattern, std::string& key);

/// Joins the parts with "::".
std::string join_qualified(const std::vector<std::string_view>& parts);

/// The scope chain of a CS record: the names of its containers, outermost
/// first, by following ID_M. `container_of(recno, name, container)` gives a
/// record's name and ID_M and is false for a record it cannot read; the
/// chain stops there, and at a record met twice (a damaged table).
template <class ContainerOf>
std::vector<std::string_view> scope_chain(std::uint32_t container, ContainerOf container_of) {
  std::vector<std::string_view> chain;
  std::vector<std::uint32_t> seen;
  std::string_view name;
  std::uint32_t next = 0;
  while (container != 0) {
    for (std::uint32_t s : seen) {
      if (s == container) container = 0;
    }
    if (container == 0 || !container_of(container, name, next)) break;
    seen.push_back(container);
    chain.push_back(name);
    container = next;
  }
  return {chain.rbegin(), chain.rend()};
}

/// The word KEVO prints for a CD TYPE code: "struct", "function", ...,
/// "file" for a file's own scope, "other" for any code it does not know.
const char* kind_name(std::uint32_t cd_type);

/// The word KEVO prints for a CE ACCESS code: "read", "call", "macro", ...,
/// "other" for any code it does not know.
const char* access_name(std::uint32_t access);

/// A place as the user gives it: FILE:LINE or FILE:LINE:COLUMN (the file
/// may itself hold colons; the numbers are read from the right).
struct PlaceText {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;  ///< 0: not given
};

/// Reads a place. False, with `error` telling why, when it has no line
/// number or a number is 0 or too large.
bool parse_place(std::string_view text, PlaceText& place, std::string& error);

/// Which of `count` entities named `name` on one source line the 1-based
/// byte `column` means, when the entities are given in the order of their
/// first places on the line: the position of the whole-word occurrence of
/// the name that holds the column, or the last one before it (the first when
/// none comes before), but at most count - 1. With fewer occurrences than
/// entities the occurrences are the last entities' (a constructor's name is
/// also a reference to its class, which comes first). `count` when the line
/// does not hold the name (the text changed): the caller cannot tell.
std::size_t choose_by_column(std::string_view line_text, std::string_view name, std::uint32_t column,
                             std::size_t count);

}  // namespace kevo
