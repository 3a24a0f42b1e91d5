// The per-unit result: what one translation unit contributed to the index,
// its declarations and references, self-contained. Every id in a UnitResult
// is a 1-based index into one of its own lists of texts, so that a result can
// be kept, compared with a later run of the same unit, or written out and
// read back without the rest of the run.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/tables.h"

namespace kevo::zul {

/// The kind of a declared entity.
enum class Kind : std::uint8_t {
  Struct, Union, Class, Enum, Typedef, Alias,  // data types
  Function, Method, Variable, Field, Enumerator, Macro, Namespace, Other,
};

/// One declaration or definition met in a translation unit. `usr`, `name`,
/// `parent_usr` and `file` are 1-based ids into the pools the declaration
/// belongs with; file 0 is "no real file" (built-ins and macros from the
/// command line), parent 0 none.
struct RawDecl {
  std::uint32_t usr = 0;
  std::uint32_t name = 0;
  std::uint32_t parent_usr = 0;  ///< the semantic container, 0 for none
  std::uint32_t file = 0;
  std::uint32_t line = 0;        ///< line of the name
  std::uint32_t column = 0;
  std::uint32_t first_line = 0;  ///< extent of the declaration in `file`
  std::uint32_t last_line = 0;
  Kind kind = Kind::Other;
  bool definition = false;
  /// For a typedef of a struct, union or enum of its own name
  /// (`typedef struct X X;`): the tag's USR, else 0.
  std::uint32_t tag_usr = 0;
  bool operator==(const RawDecl&) const = default;
};

/// One reference met in a translation unit, with ids like RawDecl's.
struct RawRef {
  std::uint32_t usr = 0;
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t params = 0;  ///< arguments of a call, when known
  Access access = ACCESS_OTHER;
  bool operator==(const RawRef&) const = default;
};

/// One #include met in a translation unit: the including file, the line of
/// the directive and the file it brought in, ids into the unit's files.
struct RawInclude {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t included = 0;
  bool operator==(const RawInclude&) const = default;
  auto operator<=>(const RawInclude&) const = default;
};

/// Texts numbered from 1 in the order they were first added. Each text is
/// kept once: the table that finds a text's id holds only ids (open
/// addressing, at most half full), so that a pool of the USRs of a large
/// tree costs little more than the texts themselves.
class StringPool {
 public:
  std::uint32_t add(std::string_view text);
  /// add, keeping `text` itself when it is new.
  std::uint32_t take(std::string&& text);
  /// The id of `text`; 0 when the pool does not hold it.
  std::uint32_t find(std::string_view text) const;
  const std::string& at(std::uint32_t id) const { return texts_[id - 1]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }
  /// Every text, id 1 first.
  const std::vector<std::string>& texts() const { return texts_; }
  /// Every text, id 1 first, the pool left empty.
  std::vector<std::string> release();

 private:
  std::vector<std::string> texts_;
  std::vector<std::uint32_t> slots_;  ///< ids by the hash of their text; 0 an empty slot
  template <typename Text>
  std::uint32_t insert(Text&& text);
};

/// Everything one translation unit contributed.
struct UnitResult {
  std::string main_file;   ///< canonical path of the unit's main file
  bool had_errors = false; ///< the unit reported errors (it was indexed all the same)
  /// Every file inside the root the unit read, and every file outside it
  /// that declares an entity the unit refers to; canonical paths.
  StringPool files;
  StringPool usrs;
  StringPool names;
  std::vector<RawDecl> decls;
  std::vector<RawRef> refs;
  std::vector<RawInclude> includes;  ///< in the order the preprocessor met them
};

}  // namespace kevo::zul
