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
#include <unordered_set>
#include <vector>

#include "dbf/dbf_table.h"
#include "dbf/tables.h"

namespace kevo {

/// A parsed name pattern: the parts between "::", the entity's own name
/// last. Each part is a glob (`*` any run of characters, `?` one), compared
/// byte for byte. One part matches the entity's own name, whatever its
/// scope. Several parts match its innermost scopes, and the scopes they
/// leave out must be namespaces, as C++ looks a name up from inside a
/// namespace: `DB::Open` matches `leveldb::DB::Open`, `Iterator::Next`
/// matches `leveldb::Iterator::Next` and not the `Next` of a class
/// `Iterator` nested in `leveldb::SkipList`. With `anchored` (a leading
/// "::") the parts match the whole qualified name.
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

/// An entity's qualified name: its scopes outermost first, its own name
/// last, and how many of the first parts are namespaces.
struct QualifiedName {
  std::vector<std::string_view> parts;
  std::size_t leading_namespaces = 0;
};

/// True when the qualified name matches the pattern.
bool pattern_matches(const NamePattern& pattern, const QualifiedName& qualified);

/// The search over CS.NAME that finds every candidate of the pattern's last
/// part: its text in `key`, and the match kind (exact for a part without
/// wildcards, else a prefix or the longest literal run as a substring).
MatchKind name_search_key(const NamePattern& pattern, std::string& key);

/// Joins the parts with "::".
std::string join_qualified(const std::vector<std::string_view>& parts);

/// The qualified name of an entity called `name` whose container is the CS
/// record `container` (its ID_M), by following ID_M.
/// `container_of(recno, name, container, is_namespace)` gives a record's
/// name, ID_M and whether it is a namespace, and is false for a record it
/// cannot read; the chain stops there, and at a record met twice (a damaged
/// table).
template <class ContainerOf>
QualifiedName qualified_name(std::string_view name, std::uint32_t container, ContainerOf container_of) {
  QualifiedName qualified;
  std::vector<std::string_view> inner_first;
  std::vector<bool> namespaces;
  std::vector<std::uint32_t> seen;
  std::string_view scope;
  std::uint32_t next = 0;
  bool is_namespace = false;
  while (container != 0) {
    for (std::uint32_t s : seen) {
      if (s == container) container = 0;
    }
    if (container == 0 || !container_of(container, scope, next, is_namespace)) break;
    seen.push_back(container);
    inner_first.push_back(scope);
    namespaces.push_back(is_namespace);
    container = next;
  }
  qualified.parts.assign(inner_first.rbegin(), inner_first.rend());
  while (qualified.leading_namespaces < namespaces.size() &&
         namespaces[namespaces.size() - 1 - qualified.leading_namespaces]) {
    ++qualified.leading_namespaces;
  }
  qualified.parts.push_back(name);
  return qualified;
}

/// True for the CD kinds a class hierarchy is made of: class, struct, union.
bool is_class_kind(std::uint32_t cd_type);

/// True when a method called `candidate`, declared on the line of an
/// override entry to the method `overridden`, is the overriding one: an
/// override entry stands on the line of the overriding declaration, which
/// bears the overridden method's name (any destructor for a destructor).
bool overrider_named(std::string_view overridden, std::string_view candidate);

/// The CD record of the class (struct, union) whose definition holds an
/// entry that stands in the CD record `definition` on `line` (a base entry):
/// that record when it is one, else the nearest before it in its file that
/// holds the line (a class written on one line holds its methods' ranges
/// too, which are narrower). 0 for none. `range_of(n, type, first, lines)`
/// gives CD record n's TYPE, LINE and T_LINES, and is false for a record it
/// cannot read.
template <class RangeOf>
std::uint32_t class_holding(std::uint32_t definition, std::uint32_t line, RangeOf range_of) {
  for (std::uint32_t n = definition; n != 0; --n) {
    std::uint32_t type = 0;
    std::uint32_t first = 0;
    std::uint32_t lines = 0;
    if (!range_of(n, type, first, lines) || type == CD_FILE_SCOPE) return 0;
    if (first <= line && line < first + lines && is_class_kind(type)) return n;
  }
  return 0;
}

/// The entities one step of `step` away from `start` (the methods that
/// override them, the classes derived from them, their bases), and with
/// `all` those one step from these in turn: each entity once, in the order
/// found. An entity of `start` is an answer too when a step finds it (of
/// the classes `*` matches, those derived from another); each entity is
/// stepped from once. `step(from)` takes a list of entities and gives the
/// entities one step from any of them.
template <class Step>
std::vector<std::uint32_t> follow_steps(const std::vector<std::uint32_t>& start, bool all, Step step) {
  std::vector<std::uint32_t> found;
  std::vector<std::uint32_t> next = start;
  std::unordered_set<std::uint32_t> stepped(start.begin(), start.end());
  std::unordered_set<std::uint32_t> seen;
  while (!next.empty()) {
    std::vector<std::uint32_t> fresh;
    for (const std::uint32_t e : step(next)) {
      if (seen.insert(e).second) fresh.push_back(e);
    }
    found.insert(found.end(), fresh.begin(), fresh.end());
    if (!all) break;
    next.clear();
    for (const std::uint32_t e : fresh) {
      if (stepped.insert(e).second) next.push_back(e);
    }
  }
  return found;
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
