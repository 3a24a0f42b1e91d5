#include "zul/clang_index.h"

#include <clang-c/Index.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "zul/shared_prefix.h"

namespace kevo::zul {
namespace {

std::string text_of(CXString string) {
  const char* c = clang_getCString(string);
  std::string text = c != nullptr ? c : "";
  clang_disposeString(string);
  return text;
}

// A file's path as the tables keep it: its real path, else the name libclang
// opened it by, made canonical. A file that a precompiled header names may
// have a name made relative to where the header was built, whose real path
// (taken from the name, its ".." removed as text) is no file: then the name
// resolved on disk. Only a name with "/.." is looked at so: a stat of
// every file of every unit showed in the profile of a run.
std::string path_of(CXFile file) {
  std::string path = text_of(clang_File_tryGetRealPathName(file));
  std::error_code ec;
  if (path.empty() || (text_of(clang_getFileName(file)).find("/..") != std::string::npos &&
                       !std::filesystem::exists(path, ec))) {
    const std::string name = text_of(clang_getFileName(file));
    const std::filesystem::path resolved = std::filesystem::canonical(name, ec);
    path = !ec ? resolved.string() : (path.empty() ? name : path);
  }
  return canonical_path(path);
}

Kind kind_of(CXIdxEntityKind kind) {
  switch (kind) {
    case CXIdxEntity_Typedef: return Kind::Typedef;
    case CXIdxEntity_CXXTypeAlias: return Kind::Alias;
    case CXIdxEntity_Function: return Kind::Function;
    case CXIdxEntity_Variable:
    case CXIdxEntity_CXXStaticVariable: return Kind::Variable;
    case CXIdxEntity_Field: return Kind::Field;
    case CXIdxEntity_EnumConstant: return Kind::Enumerator;
    case CXIdxEntity_Enum: return Kind::Enum;
    case CXIdxEntity_Struct: return Kind::Struct;
    case CXIdxEntity_Union: return Kind::Union;
    case CXIdxEntity_CXXClass:
    case CXIdxEntity_CXXInterface: return Kind::Class;
    case CXIdxEntity_CXXNamespace:
    case CXIdxEntity_CXXNamespaceAlias: return Kind::Namespace;
    case CXIdxEntity_CXXStaticMethod:
    case CXIdxEntity_CXXInstanceMethod:
    case CXIdxEntity_CXXConstructor:
    case CXIdxEntity_CXXDestructor:
    case CXIdxEntity_CXXConversionFunction: return Kind::Method;
    default: return Kind::Other;
  }
}

Access access_of(int role) {
  if ((role & CXSymbolRole_Call) != 0) return ACCESS_CALL;
  if ((role & CXSymbolRole_AddressOf) != 0) return ACCESS_ADDRESS;
  const bool read = (role & CXSymbolRole_Read) != 0;
  const bool write = (role & CXSymbolRole_Write) != 0;
  if (read && write) return ACCESS_READ_WRITE;
  if (write) return ACCESS_WRITE;
  if (read) return ACCESS_READ;
  return ACCESS_OTHER;
}

// Whether the text right after a variable's or member's name, at `offset` of
// the file, is a compound assignment (`x += 1`). libclang reports no read or
// write role for the left side of a compound assignment, though it does for
// `x = 1` and `x++`; the name must be spelled there (not a macro's name).
bool compound_assigned(CXTranslationUnit tu, CXFile file, unsigned offset, std::string_view name) {
  std::size_t size = 0;
  const char* text = clang_getFileContents(tu, file, &size);
  if (text == nullptr || name.empty() || offset > size || size - offset < name.size()) return false;
  const std::string_view rest(text + offset, size - offset);
  if (!rest.starts_with(name)) return false;
  std::size_t at = name.size();
  while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) ++at;
  const std::string_view op = rest.substr(at, 3);
  static constexpr std::string_view kTwo[] = {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
  for (const std::string_view two : kTwo) {
    if (op.starts_with(two)) return true;
  }
  return op == "<<=" || op == ">>=";
}

// A macro's USR as libclang makes it: "c:@macro@NAME" for one without a
// place (`path` empty), else "c:FILE@OFFSET@macro@NAME" with the name of
// its file without the folder.
std::string macro_usr(std::string_view name, std::string_view path, unsigned offset) {
  std::string usr = "c:";
  if (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    usr.append(slash == std::string_view::npos ? path : path.substr(slash + 1));
    usr += '@';
    usr += std::to_string(offset);
  }
  usr += "@macro@";
  usr.append(name);
  return usr;
}

// The name the shared header's own lines go by in what its parse gave: the
// main file of each unit that begins with them (no real path is empty).
const std::string MAIN_FILE;

// The body of a macro definition, read once per unit: its file (an id as
// file_id gives), and the identifiers of its replacement list, parameters
// left out.
struct MacroBody {
  std::int64_t file = -1;
  struct Word {
    std::string text;
    std::uint32_t line, column;
  };
  std::vector<Word> words;
  bool expanded = false;  ///< the macros it names were given their references
  std::uint32_t id = 0;   ///< numbers the bodies of the unit
};

// What the parse of a group's shared header gave, kept for each unit of the
// group to begin with as if its own parse had met the header's lines first:
// what the indexer reported (the declarations and references before
// `indexed_decls` and `indexed_refs`, the texts up to the `indexed_` counts),
// then what the header's macros gave (the rest), and the state a unit's
// parse carries on from after each of them.
struct ShareSegment {
  UnitResult result;  // MAIN_FILE among its files for the shared header
  std::uint32_t indexed_files = 0, indexed_usrs = 0, indexed_names = 0;
  std::size_t indexed_decls = 0, indexed_refs = 0;
  std::vector<std::string> usr_names;
  // Ids of the USRs declared from outside the root and of the built-ins,
  // those the indexer added first.
  std::vector<std::uint32_t> library_usrs, marker_usrs;
  std::size_t indexed_library_usrs = 0, indexed_marker_usrs = 0;
  std::vector<std::pair<std::string, std::uint32_t>> outside_by_path;
  struct Pending {
    std::string file;
    unsigned line;
    std::string included;
  };
  std::vector<Pending> pending;
  // The macros' state at the header's end.
  // The definition each name stands for, in the order of the names (their
  // texts in `macro_names`). Its USR is "c:@macro@NAME" (no place: the
  // system's headers, the compiler's own) or "c:FILE@OFFSET@macro@NAME"
  // (FILE the name of its file without the folder), as `usr_form` tells;
  // kept as text only where it is neither.
  struct Macro {
    std::uint32_t name_at = 0, name_size = 0;
    std::uint32_t path = 0;  // 1-based into macro_paths; 0 for no file
    unsigned offset = 0, begin = 0, end = 0;
    bool function_like = false;
    enum class UsrForm : std::uint8_t { Text, Name, Place } usr_form = UsrForm::Text;
    std::string usr;
    std::string_view name(const std::string& names) const { return {names.data() + name_at, name_size}; }
  };
  std::vector<Macro> macros;
  std::string macro_names;
  std::vector<std::string> macro_paths;
  struct Body {
    std::string path;  // with `offset`, where its definition stands
    unsigned offset = 0;
    MacroBody body;  // its file as an id of the header's parse
  };
  std::vector<Body> bodies;
  struct Spelled {
    std::uint32_t usr = 0, body = 0, found = 0;  // found: the body id, 0 for none
    std::uint32_t word = 0;
  };
  std::vector<Spelled> spellings;
  // Places (place_key, the header parse's file ids) of its macro expansions
  // and of the references its indexer reported: a unit whose own parse
  // meets one of them again (a header read twice, unguarded) is parsed
  // whole instead.
  std::vector<std::uint64_t> expansion_places, ref_places;
};

// What one translation unit collects while libclang runs over it.
class UnitContext {
 public:
  explicit UnitContext(const TreeFilter& tree) : tree_(tree) {}

  // Local id of a file: 0 for no file (built-ins, the command line), -1 for
  // a file outside the root. The shared header a group's units begin with
  // (`shared_header`) stands for the unit's main file, MAIN_FILE.
  std::int64_t file_id(CXFile file) {
    if (file == nullptr) return 0;
    const auto found = file_ids_.find(file);
    if (found != file_ids_.end()) return found->second;
    std::string path = path_of(file);
    if (!shared_header.empty() && path == shared_header) path = MAIN_FILE;
    const std::int64_t id =
        path == MAIN_FILE || tree_.keeps(path) ? static_cast<std::int64_t>(result.files.add(path)) : -1;
    file_ids_.emplace(file, id);
    if (id < 0) left_paths_.emplace(file, path);
    if (id > 0) {
      if (cx_files.size() < static_cast<std::size_t>(id)) cx_files.resize(static_cast<std::size_t>(id), nullptr);
      if (cx_files[static_cast<std::size_t>(id - 1)] == nullptr) cx_files[static_cast<std::size_t>(id - 1)] = file;
    }
    return id;
  }

  // The path of a file file_id() has seen.
  const std::string& path_seen(CXFile file) {
    const std::int64_t id = file_id(file);
    return id > 0 ? result.files.at(static_cast<std::uint32_t>(id)) : left_paths_.at(file);
  }

  // While a group's shared header is parsed: its path.
  std::string shared_header;

  // The file libclang read for each id ([id - 1]); null for a file named
  // only by a #line directive or lying outside the root.
  std::vector<CXFile> cx_files;

  // Local id of a file outside the root that declares an entity the tree
  // refers to (a system or library header); 0 for a file of the root (left
  // out with -x or not) and for no file.
  std::uint32_t outside_id(CXFile file) {
    if (file == nullptr) return 0;
    const auto found = outside_ids_.find(file);
    if (found != outside_ids_.end()) return found->second;
    const std::string path = path_of(file);
    const std::uint32_t id = path_inside(path, tree_.root()) ? 0 : result.files.add(path);
    outside_ids_.emplace(file, id);
    if (id != 0) outside_by_path_.emplace(path, id);
    return id;
  }

  // An #include whose including or included file is not kept (outside the
  // root, or left out with -x): whether a file outside the root is written
  // is known only once the unit is indexed (it declares an entity the tree
  // refers to).
  struct PendingInclude {
    std::string file;  // paths, as file_id() saw them
    unsigned line;
    std::string included;
  };
  std::vector<PendingInclude> pending_includes;

  // The include edges of `pending_includes` between files the unit writes:
  // those of the root it keeps and those outside it that declare what it
  // refers to; the others are dropped.
  void resolve_pending_includes() {
    auto written = [&](const std::string& path) -> std::uint32_t {
      if (tree_.keeps(path)) return result.files.add(path);
      const auto outside = outside_by_path_.find(path);
      return outside == outside_by_path_.end() ? 0 : outside->second;
    };
    for (const PendingInclude& include : pending_includes) {
      const std::uint32_t from = written(include.file);
      const std::uint32_t to = written(include.included);
      if (from != 0 && to != 0) result.includes.push_back(RawInclude{.file = from, .line = include.line, .included = to});
    }
    pending_includes.clear();
  }

  // What the shared header of a group gave, for each of its units to begin
  // with (ShareSegment). In the header's parse: the end of what the indexer
  // reported (before the macros are visited), then the whole of it.
  void mark_indexed(ShareSegment& segment);
  void export_to(ShareSegment& segment);
  // In a unit's parse: what the header's indexer gave, before the unit's
  // own; then, after the unit's indexer, what its macros gave and their
  // state, before the unit's own macros (refs_by_place and dropped set
  // up). False when the unit's parse met again text the header's did.
  void begin_with(const ShareSegment& segment, const std::string& main_file, const std::vector<std::uint32_t>& at);
  bool go_on_with(const ShareSegment& segment, const std::string& main_file);
  // The places of the header's macro expansions, recorded while it is
  // parsed; the places of its indexer's references, for the unit's own
  // macros to stay clear of (`met_header_text` when one does not).
  std::vector<std::uint64_t>* record_expansions = nullptr;
  std::unordered_set<std::uint64_t> shared_ref_places;
  bool met_header_text = false;
  std::size_t begun_refs = 0;

  // Records the declaration of an entity outside the root that the tree
  // refers to (`cursor` one of its declarations), with the containers it is
  // declared in, each once per unit: its definition when the unit sees one,
  // else its first declaration. Nothing when the root declares it there.
  void add_library_declaration(CXCursor cursor, const std::string& name, Kind kind);

  // A reference to the entity `usr` at a place of the unit's file `file`.
  void add_ref(const std::string& usr, std::uint32_t file, std::uint32_t line, std::uint32_t column, Access access) {
    result.refs.push_back(
        RawRef{.usr = result.usrs.add(usr), .file = file, .line = line, .column = column, .access = access});
  }

  // A declaration that stands for an entity with no real file (a built-in),
  // added once per entity.
  void add_marker_declaration(const std::string& usr, const std::string& name, Kind kind) {
    RawDecl decl;
    decl.usr = result.usrs.add(usr);
    if (!marker_usrs_.insert(decl.usr).second) return;
    decl.name = result.names.add(name);
    decl.kind = kind;
    decl.definition = true;
    result.decls.push_back(decl);
  }

  // The first and last line of a range, when it lies within `file`.
  static void extent_lines(CXSourceRange range, CXFile file, std::uint32_t line, RawDecl& decl) {
    CXFile start_file = nullptr;
    CXFile end_file = nullptr;
    unsigned start = 0;
    unsigned end = 0;
    clang_getFileLocation(clang_getRangeStart(range), &start_file, &start, nullptr, nullptr);
    clang_getFileLocation(clang_getRangeEnd(range), &end_file, &end, nullptr, nullptr);
    decl.first_line = line;
    decl.last_line = line;
    if (start_file != nullptr && clang_File_isEqual(start_file, file) && start <= line) decl.first_line = start;
    if (end_file != nullptr && clang_File_isEqual(end_file, file) && end >= line) decl.last_line = end;
  }

  UnitResult result;
  CXTranslationUnit tu = nullptr;

  // The name of each USR references were reported for ([usr - 1]), as the
  // entity's name: a reference met at a macro's expansion is moved to where
  // its name is spelled in the macro's body.
  std::vector<std::string> usr_names;

  // A macro definition: its cursor in this unit's parse, or (a definition
  // the unit's shared header brought in) its place, extent and USR as the
  // header's parse found them.
  struct MacroAt {
    CXCursor cursor = clang_getNullCursor();
    CXFile file = nullptr;
    unsigned offset = 0;
    unsigned begin = 0, end = 0;  // the extent, as offsets of `file`
    bool function_like = false;
    std::string usr;
  };
  std::string usr_of(const MacroAt& macro) const;

  // The macro definition each name stands for, as the preprocessing record
  // is visited in order.
  std::unordered_map<std::string, MacroAt> current_macro;
  // The definition a name stands for: the unit's own last, else the one
  // the shared header left; null for none.
  MacroAt* find_macro(const std::string& name);

  using MacroBody = zul::MacroBody;
  // Where a body spells the name of a USR: [USR << 32 ^ body id].
  struct Spelling {
    const MacroBody* body = nullptr;
    const MacroBody::Word* word = nullptr;
  };
  std::unordered_map<std::uint64_t, Spelling> spellings;
  MacroBody& body_of(CXCursor definition);
  MacroBody& body_of(const MacroAt& definition);

  // The references libclang reported, by place (the file, line and column
  // packed in one number) then index in result.refs: those that may stand
  // at a macro's expansion are found there.
  static std::uint64_t place_key(std::uint32_t file, std::uint32_t line, std::uint32_t column) {
    return (static_cast<std::uint64_t>(file) << 44) ^ (static_cast<std::uint64_t>(line) << 20) ^ column;
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> refs_by_place;
  std::vector<bool> dropped;  // [index in result.refs]: spelled outside the tree
  // Before the macros are visited: the references reported so far by place,
  // none of them dropped.
  void index_places() {
    refs_by_place.clear();
    refs_by_place.reserve(result.refs.size());
    for (std::size_t i = 0; i < result.refs.size(); ++i) {
      const RawRef& ref = result.refs[i];
      refs_by_place.emplace_back(place_key(ref.file, ref.line, ref.column), i);
    }
    std::sort(refs_by_place.begin(), refs_by_place.end());
    dropped.assign(result.refs.size(), false);
  }

 private:
  struct DefinitionKey {
    CXFile file;
    unsigned offset;
    bool operator==(const DefinitionKey&) const = default;
  };
  struct DefinitionHash {
    std::size_t operator()(const DefinitionKey& k) const {
      return std::hash<const void*>()(k.file) ^ (static_cast<std::size_t>(k.offset) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<DefinitionKey, MacroBody, DefinitionHash> bodies_;
  const ShareSegment* shared_macros_ = nullptr;       // the shared header's macros, by name
  std::vector<CXFile> shared_macro_files_;            // their files, as this parse knows them
  std::unordered_map<std::string, MacroAt> taken_macros_;  // those this parse looked up
  const TreeFilter& tree_;
  std::unordered_map<CXFile, std::int64_t> file_ids_;
  std::unordered_set<std::uint32_t> marker_usrs_;
  std::unordered_map<CXFile, std::uint32_t> outside_ids_;
  std::unordered_map<std::string, std::uint32_t> outside_by_path_;  // the ids of outside_ids_ by path
  std::unordered_map<CXFile, std::string> left_paths_;  // the files file_id() did not keep, by their paths
  std::unordered_set<std::uint32_t> library_usrs_;
};

void UnitContext::mark_indexed(ShareSegment& segment) {
  segment.indexed_files = result.files.size();
  segment.indexed_usrs = result.usrs.size();
  segment.indexed_names = result.names.size();
  segment.indexed_decls = result.decls.size();
  segment.indexed_refs = result.refs.size();
  segment.library_usrs.assign(library_usrs_.begin(), library_usrs_.end());
  segment.marker_usrs.assign(marker_usrs_.begin(), marker_usrs_.end());
  segment.indexed_library_usrs = segment.library_usrs.size();
  segment.indexed_marker_usrs = segment.marker_usrs.size();
  for (const RawRef& ref : result.refs) segment.ref_places.push_back(place_key(ref.file, ref.line, ref.column));
  record_expansions = &segment.expansion_places;
}

void UnitContext::export_to(ShareSegment& segment) {
  record_expansions = nullptr;
  // The references the macros dropped, left out as the end of a parse
  // leaves them out (the macros' own come after `dropped`'s end).
  std::size_t kept = 0;
  std::size_t indexed_kept = 0;
  for (std::size_t i = 0; i < result.refs.size(); ++i) {
    if (i < dropped.size() && dropped[i]) continue;
    if (i < segment.indexed_refs) ++indexed_kept;
    result.refs[kept++] = result.refs[i];
  }
  result.refs.resize(kept);
  segment.indexed_refs = indexed_kept;
  segment.usr_names = usr_names;
  // After those the indexer added, those the macros added.
  auto add_later = [](const std::unordered_set<std::uint32_t>& all, std::vector<std::uint32_t>& ids) {
    const std::unordered_set<std::uint32_t> earlier(ids.begin(), ids.end());
    for (const std::uint32_t usr : all) {
      if (earlier.count(usr) == 0) ids.push_back(usr);
    }
  };
  add_later(library_usrs_, segment.library_usrs);
  add_later(marker_usrs_, segment.marker_usrs);
  segment.outside_by_path.assign(outside_by_path_.begin(), outside_by_path_.end());
  for (PendingInclude& include : pending_includes) {
    segment.pending.push_back({std::move(include.file), include.line, std::move(include.included)});
  }
  pending_includes.clear();
  auto path_or_none = [&](CXFile file) { return file == nullptr ? std::string() : path_of(file); };
  std::vector<std::pair<std::string_view, const MacroAt*>> by_name;
  for (const auto& [name, at] : current_macro) by_name.emplace_back(name, &at);
  std::sort(by_name.begin(), by_name.end());
  std::unordered_map<CXFile, std::uint32_t> path_index;
  for (const auto& [name, at] : by_name) {
    ShareSegment::Macro macro;
    macro.name_at = static_cast<std::uint32_t>(segment.macro_names.size());
    macro.name_size = static_cast<std::uint32_t>(name.size());
    segment.macro_names += name;
    CXFile file = nullptr;
    clang_getFileLocation(clang_getCursorLocation(at->cursor), &file, nullptr, nullptr, &macro.offset);
    if (file != nullptr) {
      const auto [found, added] = path_index.try_emplace(file, 0);
      if (added) {
        segment.macro_paths.push_back(path_of(file));
        found->second = static_cast<std::uint32_t>(segment.macro_paths.size());
      }
      macro.path = found->second;
    }
    std::string usr = text_of(clang_getCursorUSR(at->cursor));
    const std::string placed =
        file == nullptr ? std::string() : macro_usr(name, segment.macro_paths[macro.path - 1], macro.offset);
    if (usr == macro_usr(name, {}, 0)) {
      macro.usr_form = ShareSegment::Macro::UsrForm::Name;
    } else if (file != nullptr && usr == placed) {
      macro.usr_form = ShareSegment::Macro::UsrForm::Place;
    } else {
      macro.usr = std::move(usr);
    }
    const CXSourceRange extent = clang_getCursorExtent(at->cursor);
    clang_getFileLocation(clang_getRangeStart(extent), nullptr, nullptr, nullptr, &macro.begin);
    clang_getFileLocation(clang_getRangeEnd(extent), nullptr, nullptr, nullptr, &macro.end);
    macro.function_like = clang_Cursor_isMacroFunctionLike(at->cursor) != 0;
    segment.macros.push_back(std::move(macro));
  }
  segment.macros.shrink_to_fit();
  segment.macro_names.shrink_to_fit();
  // The spellings first: each names its word by its place in its body's
  // words, which the bodies' move below takes away.
  for (const auto& [key, spelled] : spellings) {
    ShareSegment::Spelled shared;
    shared.usr = static_cast<std::uint32_t>(key >> 32);
    shared.body = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
    if (spelled.body != nullptr) {
      shared.found = spelled.body->id;
      shared.word = static_cast<std::uint32_t>(spelled.word - spelled.body->words.data());
    }
    segment.spellings.push_back(shared);
  }
  for (auto& [key, body] : bodies_) segment.bodies.push_back({path_or_none(key.file), key.offset, std::move(body)});
  segment.result = std::move(result);
}

void UnitContext::begin_with(const ShareSegment& segment, const std::string& main_file,
                             const std::vector<std::uint32_t>& at) {
  const UnitResult& shared = segment.result;
  // The texts the indexer added, in the order the shared header's parse
  // added them: the ids of the unit's own parse, whose first lines are the
  // header's.
  for (std::uint32_t id = 1; id <= segment.indexed_files; ++id) {
    const std::string& path = shared.files.at(id);
    result.files.add(path == MAIN_FILE ? main_file : path);
  }
  for (std::uint32_t id = 1; id <= segment.indexed_usrs; ++id) result.usrs.add(shared.usrs.at(id));
  for (std::uint32_t id = 1; id <= segment.indexed_names; ++id) result.names.add(shared.names.at(id));
  result.decls.assign(shared.decls.begin(), shared.decls.begin() + static_cast<std::ptrdiff_t>(segment.indexed_decls));
  result.refs.assign(shared.refs.begin(), shared.refs.begin() + static_cast<std::ptrdiff_t>(segment.indexed_refs));
  const std::uint32_t main_id = shared.files.find(MAIN_FILE);
  auto line_in_main = [&](std::uint32_t line) { return line >= 1 && line <= at.size() ? at[line - 1] : line; };
  for (RawInclude include : shared.includes) {
    if (include.file == main_id) include.line = line_in_main(include.line);
    result.includes.push_back(include);
  }
  for (const ShareSegment::Pending& include : segment.pending) {
    const bool from_main = include.file == MAIN_FILE;
    pending_includes.push_back({from_main ? main_file : include.file, from_main ? line_in_main(include.line) : include.line,
                                include.included == MAIN_FILE ? main_file : include.included});
  }
  usr_names = segment.usr_names;
  library_usrs_.insert(segment.library_usrs.begin(),
                       segment.library_usrs.begin() + static_cast<std::ptrdiff_t>(segment.indexed_library_usrs));
  marker_usrs_.insert(segment.marker_usrs.begin(),
                      segment.marker_usrs.begin() + static_cast<std::ptrdiff_t>(segment.indexed_marker_usrs));
  for (const auto& [path, id] : segment.outside_by_path) {
    if (id <= segment.indexed_files) outside_by_path_.emplace(path, id);
  }
  begun_refs = result.refs.size();
}

bool UnitContext::go_on_with(const ShareSegment& segment, const std::string& main_file) {
  const UnitResult& shared = segment.result;
  // The places where the header's parse and this one met the same text.
  std::unordered_set<std::uint64_t> header_expansions;
  std::vector<std::uint32_t> files(shared.files.size() + 1, 0);
  std::vector<std::uint32_t> usrs(shared.usrs.size() + 1, 0);
  std::vector<std::uint32_t> names(shared.names.size() + 1, 0);
  // The texts the macros added, after those of this parse's indexer.
  for (std::uint32_t id = 1; id <= shared.files.size(); ++id) {
    const std::string& path = shared.files.at(id);
    files[id] = id <= segment.indexed_files ? id : result.files.add(path == MAIN_FILE ? main_file : path);
  }
  for (std::uint32_t id = 1; id <= shared.usrs.size(); ++id) {
    usrs[id] = id <= segment.indexed_usrs ? id : result.usrs.add(shared.usrs.at(id));
  }
  for (std::uint32_t id = 1; id <= shared.names.size(); ++id) {
    names[id] = id <= segment.indexed_names ? id : result.names.add(shared.names.at(id));
  }
  for (const std::uint64_t place : segment.expansion_places) {
    const std::uint32_t file = static_cast<std::uint32_t>(place >> 44);
    header_expansions.insert(place_key(file < files.size() ? files[file] : 0, static_cast<std::uint32_t>(place >> 20) & 0xFFFFFFu,
                                       static_cast<std::uint32_t>(place & 0xFFFFFu)));
  }
  for (std::size_t i = begun_refs; i < result.refs.size(); ++i) {
    const RawRef& ref = result.refs[i];
    if (header_expansions.count(place_key(ref.file, ref.line, ref.column)) != 0) return false;
  }
  shared_ref_places.clear();
  for (const std::uint64_t place : segment.ref_places) shared_ref_places.insert(place);
  index_places();  // this parse's indexer's references and the header's indexer's
  for (std::size_t i = segment.indexed_decls; i < shared.decls.size(); ++i) {
    RawDecl decl = shared.decls[i];
    decl.usr = usrs[decl.usr];
    decl.name = names[decl.name];
    decl.parent_usr = usrs[decl.parent_usr];
    decl.tag_usr = usrs[decl.tag_usr];
    decl.file = files[decl.file];
    result.decls.push_back(decl);
  }
  for (std::size_t i = segment.indexed_refs; i < shared.refs.size(); ++i) {
    RawRef ref = shared.refs[i];
    ref.usr = usrs[ref.usr];
    ref.file = files[ref.file];
    result.refs.push_back(ref);
  }
  for (std::size_t i = segment.indexed_library_usrs; i < segment.library_usrs.size(); ++i) {
    library_usrs_.insert(usrs[segment.library_usrs[i]]);
  }
  for (std::size_t i = segment.indexed_marker_usrs; i < segment.marker_usrs.size(); ++i) {
    marker_usrs_.insert(usrs[segment.marker_usrs[i]]);
  }
  for (const auto& [path, id] : segment.outside_by_path) {
    if (id > segment.indexed_files) outside_by_path_.emplace(path, files[id]);
  }
  // The macros' state: the files by their paths, as this parse knows them.
  std::unordered_map<std::string, CXFile> cx_file_of;
  auto cx_file = [&](const std::string& path) -> CXFile {
    if (path.empty()) return nullptr;
    const auto [found, added] = cx_file_of.try_emplace(path, nullptr);
    if (added) found->second = clang_getFile(tu, path.c_str());
    return found->second;
  };
  std::unordered_map<std::uint32_t, MacroBody*> body_by_id;
  for (const ShareSegment::Body& shared_body : segment.bodies) {
    MacroBody& body = bodies_[DefinitionKey{cx_file(shared_body.path), shared_body.offset}];
    body = shared_body.body;
    if (body.file > 0) body.file = files[static_cast<std::size_t>(body.file)];
    body_by_id[body.id] = &body;
  }
  for (const ShareSegment::Spelled& spelled : segment.spellings) {
    Spelling& spelling = spellings[(static_cast<std::uint64_t>(usrs[spelled.usr]) << 32) ^ spelled.body];
    if (spelled.found != 0) {
      spelling.body = body_by_id.at(spelled.found);
      spelling.word = spelling.body->words.data() + spelled.word;
    }
  }
  shared_macros_ = &segment;
  shared_macro_files_.assign(segment.macro_paths.size(), nullptr);
  for (std::size_t i = 0; i < segment.macro_paths.size(); ++i) {
    shared_macro_files_[i] = cx_file(segment.macro_paths[i]);
  }
  return true;
}

UnitContext::MacroAt* UnitContext::find_macro(const std::string& name) {
  const auto local = current_macro.find(name);
  if (local != current_macro.end()) return &local->second;
  if (shared_macros_ == nullptr) return nullptr;
  const auto taken = taken_macros_.find(name);
  if (taken != taken_macros_.end()) return &taken->second;
  const ShareSegment& segment = *shared_macros_;
  const auto found = std::lower_bound(segment.macros.begin(), segment.macros.end(), std::string_view(name),
                                      [&](const ShareSegment::Macro& macro, std::string_view wanted) {
                                        return macro.name(segment.macro_names) < wanted;
                                      });
  if (found == segment.macros.end() || found->name(segment.macro_names) != name) return nullptr;
  MacroAt at;
  at.file = found->path == 0 ? nullptr : shared_macro_files_[found->path - 1];
  at.offset = found->offset;
  at.begin = found->begin;
  at.end = found->end;
  at.function_like = found->function_like;
  switch (found->usr_form) {
    case ShareSegment::Macro::UsrForm::Name: at.usr = macro_usr(name, {}, 0); break;
    case ShareSegment::Macro::UsrForm::Place:
      at.usr = macro_usr(name, segment.macro_paths[found->path - 1], found->offset);
      break;
    case ShareSegment::Macro::UsrForm::Text: at.usr = found->usr; break;
  }
  return &taken_macros_.emplace(name, std::move(at)).first->second;
}

std::string UnitContext::usr_of(const MacroAt& macro) const {
  return clang_Cursor_isNull(macro.cursor) ? macro.usr : text_of(clang_getCursorUSR(macro.cursor));
}

UnitContext::MacroBody& UnitContext::body_of(CXCursor definition) {
  MacroAt at;
  at.cursor = definition;
  return body_of(at);
}

UnitContext::MacroBody& UnitContext::body_of(const MacroAt& definition) {
  CXFile file = definition.file;
  unsigned offset = definition.offset;
  const bool by_cursor = !clang_Cursor_isNull(definition.cursor);
  if (by_cursor) clang_getFileLocation(clang_getCursorLocation(definition.cursor), &file, nullptr, nullptr, &offset);
  const auto [found, added] = bodies_.try_emplace(DefinitionKey{file, offset});
  MacroBody& body = found->second;
  if (!added) return body;
  body.id = static_cast<std::uint32_t>(bodies_.size());
  body.file = file == nullptr ? -1 : file_id(file);
  if (file == nullptr) return body;
  CXToken* tokens = nullptr;
  unsigned count = 0;
  const CXSourceRange extent =
      by_cursor ? clang_getCursorExtent(definition.cursor)
                : clang_getRange(clang_getLocationForOffset(tu, file, definition.begin),
                                 clang_getLocationForOffset(tu, file, definition.end));
  clang_tokenize(tu, extent, &tokens, &count);
  // The name, then for a function-like macro its parameters up to ')'.
  std::unordered_set<std::string> parameters;
  unsigned i = 1;
  const bool function_like = by_cursor ? clang_Cursor_isMacroFunctionLike(definition.cursor) != 0 : definition.function_like;
  if (function_like && i < count) {
    for (++i; i < count; ++i) {
      const std::string text = text_of(clang_getTokenSpelling(tu, tokens[i]));
      if (text == ")") {
        ++i;
        break;
      }
      if (clang_getTokenKind(tokens[i]) == CXToken_Identifier) parameters.insert(text);
    }
  }
  for (; i < count; ++i) {
    const CXTokenKind kind = clang_getTokenKind(tokens[i]);
    if (kind != CXToken_Identifier && kind != CXToken_Keyword) continue;
    std::string text = text_of(clang_getTokenSpelling(tu, tokens[i]));
    if (parameters.count(text) != 0 || text == "__VA_ARGS__") continue;
    unsigned line = 0;
    unsigned column = 0;
    clang_getFileLocation(clang_getTokenLocation(tu, tokens[i]), nullptr, &line, &column, nullptr);
    body.words.push_back({std::move(text), line, column});
  }
  clang_disposeTokens(tu, tokens, count);
  return body;
}

// An entity zul can record: one with a name and a USR.
bool named(const CXIdxEntityInfo* entity) {
  return entity != nullptr && entity->name != nullptr && entity->USR != nullptr && *entity->name != '\0' &&
         *entity->USR != '\0';
}

// A conversion operator's name with its type as the source writes it
// ("operator iterator", "operator const char*"): the tokens after
// `operator` up to the parameter list. Empty when the source cannot be read.
std::string conversion_as_written(CXCursor cursor) {
  CXTranslationUnit tu = clang_Cursor_getTranslationUnit(cursor);
  if (tu == nullptr) return {};
  CXToken* tokens = nullptr;
  unsigned count = 0;
  clang_tokenize(tu, clang_getCursorExtent(cursor), &tokens, &count);
  std::string name;
  bool started = false;
  int angles = 0;
  std::string previous;
  for (unsigned i = 0; i < count; ++i) {
    const std::string token = text_of(clang_getTokenSpelling(tu, tokens[i]));
    if (!started) {
      if (token == "operator") {
        started = true;
        name = "operator";
        previous = token;
      }
      continue;
    }
    if (token == "(" && angles == 0) break;
    if (token == "<") ++angles;
    if (token == ">") --angles;
    if (token == ">>") angles -= 2;
    // No blank before punctuation that binds to its left, nor after what
    // binds to its right.
    static const std::unordered_set<std::string> LEFT = {"<", ">", ">>", ",", "*", "&", "&&", "::", "[", "]", ")"};
    static const std::unordered_set<std::string> RIGHT = {"<", "::", "(", "["};
    if (LEFT.count(token) == 0 && RIGHT.count(previous) == 0) name += ' ';
    name += token;
    previous = token;
  }
  clang_disposeTokens(tu, tokens, count);
  return started && name != "operator" ? name : std::string();
}

// An entity's name as the source writes it. libclang names a class
// template's constructor and destructor with the template's parameters
// ("SkipList<Key, Comparator>") and a conversion operator with the canonical
// type ("operator hashmap_iterator<true, type-parameter-1-1>"): the first
// two are named like the class ("SkipList", "~SkipList"), the third with
// its type as written.
std::string entity_name(const CXIdxEntityInfo* entity, CXCursor cursor) {
  std::string name = entity->name;
  if (entity->kind == CXIdxEntity_CXXConstructor || entity->kind == CXIdxEntity_CXXDestructor) {
    const std::size_t angle = name.find('<');
    if (angle != std::string::npos) name.erase(angle);
  } else if (entity->kind == CXIdxEntity_CXXConversionFunction) {
    std::string written = conversion_as_written(cursor);
    if (written.empty()) {
      const std::string type = text_of(clang_getTypeSpelling(clang_getCursorResultType(cursor)));
      if (!type.empty()) written = "operator " + type;
    }
    if (!written.empty()) name = std::move(written);
  }
  return name;
}

// The USR of the struct, union or enum a typedef names when the tag has the
// typedef's own name (`typedef struct X X;`), as an id of the unit; else 0.
std::uint32_t same_named_tag(UnitContext& unit, CXCursor typedef_cursor, const char* name) {
  CXType type = clang_getTypedefDeclUnderlyingType(typedef_cursor);
  if (type.kind == CXType_Elaborated) type = clang_Type_getNamedType(type);
  if (type.kind != CXType_Record && type.kind != CXType_Enum) return 0;
  const CXCursor tag = clang_getTypeDeclaration(type);
  const CXCursorKind kind = clang_getCursorKind(tag);
  if (kind != CXCursor_StructDecl && kind != CXCursor_UnionDecl && kind != CXCursor_EnumDecl &&
      kind != CXCursor_ClassDecl) {
    return 0;
  }
  if (text_of(clang_getCursorSpelling(tag)) != name) return 0;
  const std::string usr = text_of(clang_getCursorUSR(tag));
  return usr.empty() ? 0 : unit.result.usrs.add(usr);
}

// The kind of a container met as a cursor: the scopes a library entity is
// declared in. Other, for a cursor that is no such scope.
Kind container_kind(CXCursor cursor) {
  CXCursorKind kind = clang_getCursorKind(cursor);
  if (kind == CXCursor_ClassTemplate || kind == CXCursor_ClassTemplatePartialSpecialization) {
    kind = clang_getTemplateCursorKind(cursor);
  }
  switch (kind) {
    case CXCursor_StructDecl: return Kind::Struct;
    case CXCursor_UnionDecl: return Kind::Union;
    case CXCursor_ClassDecl: return Kind::Class;
    case CXCursor_EnumDecl: return Kind::Enum;
    case CXCursor_Namespace: return Kind::Namespace;
    default: return Kind::Other;
  }
}

void UnitContext::add_library_declaration(CXCursor cursor, const std::string& name, Kind kind) {
  const std::string usr_text = text_of(clang_getCursorUSR(cursor));
  if (usr_text.empty() || name.empty()) return;
  const std::uint32_t usr = result.usrs.add(usr_text);
  if (!library_usrs_.insert(usr).second) return;
  // The definition when there is one (a struct, an inline function), else
  // the first declaration: every unit that sees them names the same place.
  // A library function the compiler knows as a built-in (strlen) is first
  // declared by the compiler itself, nowhere: then the declaration met.
  CXFile file = nullptr;
  unsigned line = 0;
  unsigned column = 0;
  CXCursor place = clang_getCursorDefinition(cursor);
  if (clang_Cursor_isNull(place)) place = clang_getCanonicalCursor(cursor);
  clang_getFileLocation(clang_getCursorLocation(place), &file, &line, &column, nullptr);
  if (file == nullptr) {
    place = cursor;
    clang_getFileLocation(clang_getCursorLocation(place), &file, &line, &column, nullptr);
  }
  const std::uint32_t id = outside_id(file);
  if (id == 0 || line == 0) return;
  RawDecl decl;
  decl.usr = usr;
  decl.name = result.names.add(name);
  decl.kind = kind;
  decl.definition = kind == Kind::Macro || clang_isCursorDefinition(place) != 0;
  decl.file = id;
  decl.line = line;
  decl.column = column;
  extent_lines(clang_getCursorExtent(place), file, line, decl);
  if (kind == Kind::Typedef) decl.tag_usr = same_named_tag(*this, place, name.c_str());
  // The scope it is declared in (extern "C" blocks passed through).
  CXCursor parent = clang_getCursorSemanticParent(place);
  while (!clang_Cursor_isNull(parent) && (clang_getCursorKind(parent) == CXCursor_LinkageSpec ||
                                          clang_getCursorKind(parent) == CXCursor_UnexposedDecl)) {
    parent = clang_getCursorSemanticParent(parent);
  }
  if (!clang_Cursor_isNull(parent) && container_kind(parent) != Kind::Other) {
    const std::string parent_usr = text_of(clang_getCursorUSR(parent));
    if (!parent_usr.empty()) {
      decl.parent_usr = result.usrs.add(parent_usr);
      const std::string parent_name = text_of(clang_getCursorSpelling(parent));
      add_library_declaration(parent, parent_name, container_kind(parent));
    }
  }
  result.decls.push_back(decl);
}

// The methods a method declared in its class overrides (directly), each
// referred to from the declaration's name.
void add_overridden(UnitContext& unit, CXCursor method, const RawDecl& decl) {
  CXCursor* overridden = nullptr;
  unsigned count = 0;
  clang_getOverriddenCursors(method, &overridden, &count);
  for (unsigned i = 0; i < count; ++i) {
    const std::string usr = text_of(clang_getCursorUSR(overridden[i]));
    if (usr.empty()) continue;
    unit.add_ref(usr, decl.file, decl.line, decl.column, ACCESS_OVERRIDE);
    unit.add_library_declaration(overridden[i], text_of(clang_getCursorSpelling(overridden[i])), Kind::Method);
  }
  if (overridden != nullptr) clang_disposeOverriddenCursors(overridden);
}

// The direct bases of a class definition, each referred to where the base
// is written; a base that is a template's specialization stands for the
// template.
void add_bases(UnitContext& unit, const CXIdxCXXClassDeclInfo& info) {
  for (unsigned i = 0; i < info.numBases; ++i) {
    const CXIdxBaseClassInfo* base = info.bases[i];
    if (base == nullptr || !named(base->base)) continue;
    CXFile file = nullptr;
    unsigned line = 0;
    unsigned column = 0;
    clang_indexLoc_getFileLocation(base->loc, nullptr, &file, &line, &column, nullptr);
    const std::int64_t id = unit.file_id(file);
    if (id <= 0) continue;
    std::string usr = base->base->USR;
    const CXCursor generic = clang_getSpecializedCursorTemplate(base->base->cursor);
    if (!clang_Cursor_isNull(generic)) {
      const std::string template_usr = text_of(clang_getCursorUSR(generic));
      if (!template_usr.empty()) usr = template_usr;
    }
    unit.add_ref(usr, static_cast<std::uint32_t>(id), line, column, ACCESS_BASE);
  }
}

void on_declaration(CXClientData client, const CXIdxDeclInfo* info) {
  auto& unit = *static_cast<UnitContext*>(client);
  const CXIdxEntityInfo* entity = info->entityInfo;
  if (!named(entity) || info->isImplicit) return;
  CXFile file = nullptr;
  unsigned line = 0;
  unsigned column = 0;
  clang_indexLoc_getFileLocation(info->loc, nullptr, &file, &line, &column, nullptr);
  const std::int64_t id = unit.file_id(file);
  if (id <= 0) return;
  RawDecl decl;
  decl.usr = unit.result.usrs.add(entity->USR);
  decl.name = unit.result.names.add(entity_name(entity, info->cursor));
  decl.kind = kind_of(entity->kind);
  decl.definition = info->isDefinition != 0;
  decl.file = static_cast<std::uint32_t>(id);
  decl.line = line;
  decl.column = column;
  UnitContext::extent_lines(clang_getCursorExtent(info->cursor), file, line, decl);
  if (info->semanticContainer != nullptr &&
      clang_getCursorKind(info->semanticContainer->cursor) != CXCursor_TranslationUnit) {
    const std::string parent = text_of(clang_getCursorUSR(info->semanticContainer->cursor));
    if (!parent.empty()) decl.parent_usr = unit.result.usrs.add(parent);
  }
  if (decl.kind == Kind::Typedef) decl.tag_usr = same_named_tag(unit, info->cursor, entity->name);
  unit.result.decls.push_back(decl);
  if (decl.kind == Kind::Method && info->lexicalContainer != nullptr && info->semanticContainer != nullptr &&
      clang_equalCursors(info->lexicalContainer->cursor, info->semanticContainer->cursor)) {
    add_overridden(unit, info->cursor, decl);
  }
  if (info->isDefinition) {
    if (const CXIdxCXXClassDeclInfo* class_info = clang_index_getCXXClassDeclInfo(info)) {
      add_bases(unit, *class_info);
    }
  }
}

void on_reference(CXClientData client, const CXIdxEntityRefInfo* info) {
  auto& unit = *static_cast<UnitContext*>(client);
  if ((info->role & CXSymbolRole_Implicit) != 0) return;
  const CXIdxEntityInfo* entity = info->referencedEntity;
  if (!named(entity)) return;
  CXFile file = nullptr;
  unsigned line = 0;
  unsigned column = 0;
  unsigned offset = 0;
  clang_indexLoc_getFileLocation(info->loc, nullptr, &file, &line, &column, &offset);
  const std::int64_t id = unit.file_id(file);
  if (id <= 0) return;
  RawRef ref;
  ref.usr = unit.result.usrs.add(entity->USR);
  ref.file = static_cast<std::uint32_t>(id);
  ref.line = line;
  ref.column = column;
  ref.access = access_of(info->role);
  if (ref.access == ACCESS_OTHER && (kind_of(entity->kind) == Kind::Variable || kind_of(entity->kind) == Kind::Field) &&
      entity->name != nullptr &&
      compound_assigned(clang_Cursor_getTranslationUnit(info->cursor), file, offset, entity->name)) {
    ref.access = ACCESS_READ_WRITE;
  }
  if (ref.access == ACCESS_CALL && info->parentEntity != nullptr) {
    // The call expression is the referring cursor's parent in the AST; the
    // indexing interface does not hand it over, so the count stays 0 unless
    // the cursor is the call itself.
    if (clang_getCursorKind(info->cursor) == CXCursor_CallExpr) {
      const int count = clang_Cursor_getNumArguments(info->cursor);
      if (count > 0) ref.params = static_cast<std::uint32_t>(count);
    }
  }
  // An entity without a file of its own (a built-in) is known only from
  // its references.
  CXFile entity_file = nullptr;
  clang_getFileLocation(clang_getCursorLocation(entity->cursor), &entity_file, nullptr, nullptr, nullptr);
  if (entity_file == nullptr) {
    unit.add_marker_declaration(entity->USR, entity_name(entity, entity->cursor), kind_of(entity->kind));
  } else if (unit.file_id(entity_file) < 0) {
    unit.add_library_declaration(entity->cursor, entity_name(entity, entity->cursor), kind_of(entity->kind));
  }
  unit.result.refs.push_back(ref);
  if (unit.usr_names.size() < ref.usr) unit.usr_names.resize(ref.usr);
  if (unit.usr_names[ref.usr - 1].empty()) unit.usr_names[ref.usr - 1] = entity_name(entity, entity->cursor);
}

// An #include: the file it brings in joins the files the unit read, and an
// include of a file by a file, both kept, is an edge of the includes table;
// one that involves a file not kept waits for the end of the unit
// (UnitContext::resolve_pending_includes).
CXIdxClientFile on_included_file(CXClientData client, const CXIdxIncludedFileInfo* info) {
  auto& unit = *static_cast<UnitContext*>(client);
  const std::int64_t included = unit.file_id(info->file);
  CXFile from = nullptr;
  unsigned line = 0;
  clang_indexLoc_getFileLocation(info->hashLoc, nullptr, &from, &line, nullptr, nullptr);
  const std::int64_t including = unit.file_id(from);
  if (included > 0 && including > 0 && line > 0) {
    unit.result.includes.push_back(RawInclude{.file = static_cast<std::uint32_t>(including),
                                              .line = line,
                                              .included = static_cast<std::uint32_t>(included)});
  } else if (included != 0 && including != 0 && line > 0) {
    unit.pending_includes.push_back({unit.path_seen(from), line, unit.path_seen(info->file)});
  }
  return nullptr;
}

// Where `name` is spelled in the body of `definition`, or else in the body
// of a macro that body names, depth first, each body once: the body, with
// `word` set; null when no body spells it (a name made by ## pasting).
const UnitContext::MacroBody* find_spelling(UnitContext& unit, const UnitContext::MacroAt& definition,
                                            const std::string& name,
                                            std::vector<const UnitContext::MacroBody*>& seen,
                                            const UnitContext::MacroBody::Word*& word) {
  const UnitContext::MacroBody& body = unit.body_of(definition);
  if (std::find(seen.begin(), seen.end(), &body) != seen.end() || seen.size() > 32) return nullptr;
  seen.push_back(&body);
  for (const auto& w : body.words) {
    if (w.text == name) {
      word = &w;
      return &body;
    }
  }
  for (const auto& w : body.words) {
    const UnitContext::MacroAt* macro = unit.find_macro(w.text);
    if (macro == nullptr) continue;
    if (const auto* found = find_spelling(unit, *macro, name, seen, word)) return found;
  }
  return nullptr;
}

// A macro expanded in the tree: the references libclang reported at its
// expansion that come from its body are moved to where the body spells
// their names (dropped when that is outside the tree), and the macros its
// body names, and theirs, are referred to on their #define lines, once per
// unit.
void expanded_macro(UnitContext& unit, CXCursor definition, std::uint32_t file, std::uint32_t line,
                    std::uint32_t column) {
  const std::uint32_t definition_id = unit.body_of(definition).id;
  const std::uint64_t key = UnitContext::place_key(file, line, column);
  auto at = std::lower_bound(unit.refs_by_place.begin(), unit.refs_by_place.end(), std::make_pair(key, std::size_t{0}));
  std::vector<const UnitContext::MacroBody*> seen;
  for (; at != unit.refs_by_place.end() && at->first == key; ++at) {
    const std::size_t index = at->second;
    RawRef& ref = unit.result.refs[index];
    if (ref.file != file || ref.line != line || ref.column != column) continue;
    // The same macro expanded again spells the same names where it did.
    const std::uint64_t memo_key = (static_cast<std::uint64_t>(ref.usr) << 32) ^ definition_id;
    auto [memo, added] = unit.spellings.try_emplace(memo_key);
    if (added) {
      seen.clear();
      UnitContext::MacroAt at;
      at.cursor = definition;
      memo->second.body = find_spelling(unit, at, unit.usr_names[ref.usr - 1], seen, memo->second.word);
    }
    const UnitContext::MacroBody* body = memo->second.body;
    const UnitContext::MacroBody::Word* word = memo->second.word;
    if (body == nullptr) continue;  // not spelled anywhere: it stays where it is made
    if (body->file <= 0) {
      unit.dropped[index] = true;
      continue;
    }
    ref.file = static_cast<std::uint32_t>(body->file);
    ref.line = word->line;
    ref.column = word->column;
  }
  std::vector<UnitContext::MacroAt> pending(1);
  pending.back().cursor = definition;
  while (!pending.empty()) {
    const UnitContext::MacroAt next = std::move(pending.back());
    pending.pop_back();
    UnitContext::MacroBody& body = unit.body_of(next);
    if (body.expanded) continue;
    body.expanded = true;
    for (const auto& w : body.words) {
      UnitContext::MacroAt* macro = unit.find_macro(w.text);
      if (macro == nullptr || &unit.body_of(*macro) == &body) continue;
      if (body.file > 0) {
        unit.add_ref(unit.usr_of(*macro), static_cast<std::uint32_t>(body.file), w.line, w.column,
                     ACCESS_EXPANSION);
      }
      pending.push_back(*macro);
    }
  }
}

// Macro definitions and expansions from the preprocessing record.
CXChildVisitResult visit_macros(CXCursor cursor, CXCursor, CXClientData client) {
  auto& unit = *static_cast<UnitContext*>(client);
  const CXCursorKind kind = clang_getCursorKind(cursor);
  if (kind != CXCursor_MacroDefinition && kind != CXCursor_MacroExpansion) return CXChildVisit_Continue;
  if (kind == CXCursor_MacroDefinition && !clang_Cursor_isMacroBuiltin(cursor)) {
    UnitContext::MacroAt at;
    at.cursor = cursor;
    unit.current_macro.insert_or_assign(text_of(clang_getCursorSpelling(cursor)), std::move(at));
  }
  CXFile file = nullptr;
  unsigned line = 0;
  unsigned column = 0;
  clang_getFileLocation(clang_getCursorLocation(cursor), &file, &line, &column, nullptr);
  const std::int64_t id = unit.file_id(file);
  if (id <= 0) return CXChildVisit_Continue;
  const std::string name = text_of(clang_getCursorSpelling(cursor));
  if (name.empty()) return CXChildVisit_Continue;
  if (kind == CXCursor_MacroDefinition) {
    if (clang_Cursor_isMacroBuiltin(cursor)) return CXChildVisit_Continue;
    RawDecl decl;
    decl.usr = unit.result.usrs.add(text_of(clang_getCursorUSR(cursor)));
    decl.name = unit.result.names.add(name);
    decl.kind = Kind::Macro;
    decl.definition = true;
    decl.file = static_cast<std::uint32_t>(id);
    decl.line = line;
    decl.column = column;
    UnitContext::extent_lines(clang_getCursorExtent(cursor), file, line, decl);
    unit.result.decls.push_back(decl);
    return CXChildVisit_Continue;
  }
  const CXCursor definition = clang_getCursorReferenced(cursor);
  std::string usr;
  CXFile definition_file = nullptr;
  if (!clang_Cursor_isNull(definition)) {
    usr = text_of(clang_getCursorUSR(definition));
    clang_getFileLocation(clang_getCursorLocation(definition), &definition_file, nullptr, nullptr, nullptr);
  }
  if (usr.empty()) usr = "c:@macro@" + name;
  if (definition_file == nullptr) {
    unit.add_marker_declaration(usr, name, Kind::Macro);
  } else if (unit.file_id(definition_file) < 0) {
    unit.add_library_declaration(definition, name, Kind::Macro);
  }
  const std::uint32_t ref_file = static_cast<std::uint32_t>(id);
  const std::uint64_t place = UnitContext::place_key(ref_file, line, column);
  if (unit.record_expansions != nullptr) unit.record_expansions->push_back(place);
  if (unit.shared_ref_places.count(place) != 0) unit.met_header_text = true;
  unit.add_ref(usr, ref_file, line, column, ACCESS_EXPANSION);
  if (!clang_Cursor_isNull(definition) && clang_getCursorKind(definition) == CXCursor_MacroDefinition) {
    expanded_macro(unit, definition, ref_file, line, column);
  }
  return CXChildVisit_Continue;
}

// The first error of a translation unit, with its place; false when the
// unit had none. The note that the compiler stopped at its error limit is
// no error of its own: the first one before it is taken, and it only when
// there is none. A warning that counts as an error names its option after
// the message, as the compiler prints it ("[-Wimplicit-int]"); the
// summary's advice reads it.
bool first_error(CXTranslationUnit tu, UnitError& error) {
  static const std::string ERROR_LIMIT = "too many errors emitted";
  const unsigned count = clang_getNumDiagnostics(tu);
  bool found = false;
  bool only_limit = false;
  for (unsigned i = 0; i < count && (!found || only_limit); ++i) {
    CXDiagnostic diagnostic = clang_getDiagnostic(tu, i);
    const CXDiagnosticSeverity severity = clang_getDiagnosticSeverity(diagnostic);
    if (severity >= CXDiagnostic_Error) {
      std::string text = text_of(clang_getDiagnosticSpelling(diagnostic));
      const bool limit = text.rfind(ERROR_LIMIT, 0) == 0;
      if (found && limit) {
        clang_disposeDiagnostic(diagnostic);
        continue;
      }
      found = true;
      only_limit = limit;
      // A later error replaces the limit note: only the unit stays.
      error.file.clear();
      error.line = error.column = 0;
      error.missing_header.clear();
      const std::string option = text_of(clang_getDiagnosticOption(diagnostic, nullptr));
      if (severity == CXDiagnostic_Error && option.rfind("-W", 0) == 0) text += " [" + option + "]";
      error.text = std::move(text);
      CXFile file = nullptr;
      unsigned line = 0;
      unsigned column = 0;
      clang_getFileLocation(clang_getDiagnosticLocation(diagnostic), &file, &line, &column, nullptr);
      if (file != nullptr) {
        error.file = path_of(file);
        error.line = line;
        error.column = column;
      }
      // "'name' file not found": an #include that found nothing.
      static const std::string NOT_FOUND = "' file not found";
      const std::string& t = error.text;
      if (t.size() > NOT_FOUND.size() + 1 && t[0] == '\'' &&
          t.compare(t.size() - NOT_FOUND.size(), NOT_FOUND.size(), NOT_FOUND) == 0) {
        error.missing_header = t.substr(1, t.size() - NOT_FOUND.size() - 1);
      }
    }
    clang_disposeDiagnostic(diagnostic);
  }
  return found;
}

// True when a file's text holds a #line directive.
bool has_line_directive(std::string_view text) {
  for (std::size_t at = text.find("line"); at != std::string_view::npos; at = text.find("line", at + 4)) {
    std::size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    if (before == 0 || text[before - 1] != '#') continue;
    --before;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    if (before == 0 || text[before - 1] == '\n') return true;
  }
  return false;
}

// A generated source whose #line directives name a file of the tree (a
// parser generated from its grammar): its declarations and references
// inside those stretches are moved to the file and line the directives
// give, so that they stand where the source says they are. What the
// directives leave to the generated file itself (the generator's own code)
// stays there, as does anything whose named file does not exist in the tree.
void follow_line_directives(UnitContext& unit, CXTranslationUnit tu, const TreeFilter& tree) {
  const std::uint32_t known = static_cast<std::uint32_t>(unit.cx_files.size());
  std::vector<bool> directed(known + 1, false);
  bool any = false;
  for (std::uint32_t id = 1; id <= known; ++id) {
    CXFile file = unit.cx_files[id - 1];
    if (file == nullptr) continue;
    std::size_t size = 0;
    const char* text = clang_getFileContents(tu, file, &size);
    if (text != nullptr && has_line_directive(std::string_view(text, size))) directed[id] = any = true;
  }
  if (!any) return;
  std::unordered_map<std::string, std::uint32_t> targets;  // file and directive's name -> its id, 0 for none
  // The file and line a place of a directed file stands at; false when it stays.
  auto moved = [&](std::uint32_t file, std::uint32_t line, std::uint32_t column, std::uint32_t& to_file,
                   std::uint32_t& to_line) {
    if (file == 0 || file > known || !directed[file] || line == 0) return false;
    CXString name;
    unsigned presumed_line = 0;
    unsigned presumed_column = 0;
    clang_getPresumedLocation(clang_getLocation(tu, unit.cx_files[file - 1], line, std::max(column, 1u)), &name,
                              &presumed_line, &presumed_column);
    const std::string presumed = text_of(name);
    const std::string own = unit.result.files.at(file);
    auto [target, added] = targets.try_emplace(own + '\n' + presumed, 0);
    if (added && !presumed.empty()) {
      std::filesystem::path path(presumed);
      if (path.is_relative()) path = std::filesystem::path(own).parent_path() / path;
      const std::string resolved = canonical_path(path.string());
      std::error_code ec;
      if (resolved != own && tree.keeps(resolved) && std::filesystem::is_regular_file(resolved, ec)) {
        target->second = unit.result.files.add(resolved);
      }
    }
    if (target->second == 0 || presumed_line == 0) return false;
    to_file = target->second;
    to_line = presumed_line;
    return true;
  };
  std::uint32_t to_file = 0;
  std::uint32_t to_line = 0;
  for (RawDecl& decl : unit.result.decls) {
    if (!moved(decl.file, decl.line, decl.column, to_file, to_line)) continue;
    const std::int64_t shift = static_cast<std::int64_t>(to_line) - decl.line;
    decl.first_line = static_cast<std::uint32_t>(std::max<std::int64_t>(1, decl.first_line + shift));
    decl.last_line = static_cast<std::uint32_t>(std::max<std::int64_t>(to_line, decl.last_line + shift));
    decl.file = to_file;
    decl.line = to_line;
  }
  for (RawRef& ref : unit.result.refs) {
    if (!moved(ref.file, ref.line, ref.column, to_file, to_line)) continue;
    ref.file = to_file;
    ref.line = to_line;
  }
  for (RawInclude& include : unit.result.includes) {
    if (!moved(include.file, include.line, 1, to_file, to_line)) continue;
    include.file = to_file;
    include.line = to_line;
  }
}

// A group's shared header as a unit of the group uses it: the precompiled
// header, what its parse gave, and the line of the unit each of its lines
// stands on.
struct ShareUse {
  CXIndexAction action = nullptr;  // a session whose index leaves out what the precompiled header holds
  const std::string* pch = nullptr;
  const ShareSegment* segment = nullptr;
  const std::vector<std::uint32_t>* at = nullptr;
  std::string skip;  // the option that skips the unit's own text of those lines
  const std::string* skipped = nullptr;  // that text, as the unit held it when the groups were made
  bool began_with_it = false;  // set when the unit's parse used it
};

IndexerCallbacks unit_callbacks() {
  IndexerCallbacks callbacks{};
  callbacks.indexDeclaration = on_declaration;
  callbacks.indexEntityReference = on_reference;
  callbacks.ppIncludedFile = on_included_file;
  return callbacks;
}

// The C library's functions that the compiler also knows as built-ins
// (strlen, malloc, memcpy) are first declared by the compiler, nowhere,
// and libclang then reports no reference to them: as plain functions they
// are the library's, declared in its headers.
constexpr const char* NO_BUILTINS = "-fno-builtin";

// Every unit is indexed whole, bodies of headers seen before included: its
// result is kept in the record and used again alone, without the units that
// saw those bodies first.
constexpr unsigned INDEX_OPTIONS = 0;
constexpr unsigned PARSE_OPTIONS = CXTranslationUnit_DetailedPreprocessingRecord | CXTranslationUnit_KeepGoing;

// Indexes one unit in the session `action`: its result, and the unit's first
// error (or why it could not be parsed) in `error`, whose text stays empty
// when there was none. False when libclang could not parse the unit at all,
// so that there is no result. With `share`, the unit begins with what its
// group's shared header gave and parses the rest; where that parse reports
// an error, the unit is parsed whole again, so that its errors are told as
// without the header (in the session `action`; the shared parse is in
// the share's own).
bool index_unit(CXIndexAction action, const CompileJob& job, const TreeFilter& tree, UnitResult& result,
                UnitError& error, ShareUse* share = nullptr) {
  IndexerCallbacks callbacks = unit_callbacks();
  UnitContext unit(tree);
  std::vector<const char*> argv;
  for (const std::string& arg : job.args) argv.push_back(arg.c_str());
  argv.push_back(NO_BUILTINS);
  if (share != nullptr) {
    argv.push_back("-include-pch");
    argv.push_back(share->pch->c_str());
    argv.push_back("-Xclang");
    argv.push_back(share->skip.c_str());
    unit.begin_with(*share->segment, job.file, *share->at);
  }
  CXTranslationUnit tu = nullptr;
  const int status =
      clang_indexSourceFileFullArgv(share != nullptr ? share->action : action, &unit, &callbacks, sizeof callbacks,
                                    INDEX_OPTIONS, nullptr, argv.data(), static_cast<int>(argv.size()), nullptr, 0,
                                    &tu, PARSE_OPTIONS);
  error = UnitError{};
  error.unit = job.file;
  if (share != nullptr) {
    // The macros of the shared header come from its own parse: this one
    // visits the unit's own (its index leaves out what the precompiled
    // header holds).
    UnitError shared_error;
    bool usable = tu != nullptr && status == 0 && !first_error(tu, shared_error);
    if (usable) {
      // The text skipped is still the one the group was made from (a source
      // saved while the run reads it is parsed whole).
      std::size_t size = 0;
      const char* text = clang_getFileContents(tu, clang_getFile(tu, job.file.c_str()), &size);
      usable = text != nullptr && size >= share->skipped->size() &&
               std::string_view(text, share->skipped->size()) == *share->skipped;
    }
    if (usable) {
      unit.tu = tu;
      usable = unit.go_on_with(*share->segment, job.file);
    }
    if (usable) {
      clang_visitChildren(clang_getTranslationUnitCursor(tu), visit_macros, &unit);
      usable = !unit.met_header_text;
    }
    if (!usable) {
      if (tu != nullptr) clang_disposeTranslationUnit(tu);
      return index_unit(action, job, tree, result, error);
    }
    share->began_with_it = true;
  }
  bool failed = false;
  if (tu != nullptr) {
    unit.tu = tu;
    if (share == nullptr) {
      unit.index_places();
      clang_visitChildren(clang_getTranslationUnitCursor(tu), visit_macros, &unit);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < unit.result.refs.size(); ++i) {
      if (i < unit.dropped.size() && unit.dropped[i]) continue;
      unit.result.refs[kept++] = unit.result.refs[i];
    }
    unit.result.refs.resize(kept);
    if (share != nullptr) {
      // The files the shared header's parse met, as this parse knows them.
      for (std::uint32_t id = 1; id <= unit.result.files.size(); ++id) {
        if (id <= unit.cx_files.size() && unit.cx_files[id - 1] != nullptr) continue;
        const std::string& path = unit.result.files.at(id);
        if (!tree.keeps(path)) continue;
        if (unit.cx_files.size() < id) unit.cx_files.resize(id, nullptr);
        unit.cx_files[id - 1] = clang_getFile(tu, path.c_str());
      }
    }
    unit.resolve_pending_includes();
    follow_line_directives(unit, tu, tree);
    failed = first_error(tu, error);
    clang_disposeTranslationUnit(tu);
  }
  if (status != 0 && !failed) {
    failed = true;
    std::FILE* file = std::fopen(job.file.c_str(), "rb");
    if (file == nullptr) {
      error.text = std::string("cannot be read: ") + std::strerror(errno);
    } else {
      std::fclose(file);
      error.text = "cannot be parsed (libclang error " + std::to_string(status) + ")";
    }
  }
  if (tu == nullptr) return false;
  result = std::move(unit.result);
  result.main_file = job.file;
  result.had_errors = failed;
  return true;
}

// A group of units whose sources begin with the same includes: the shared
// header holding them, its precompiled form, and what its parse gave.
struct SharedHeader {
  PrefixGroup group;
  std::string header;  // the shared header's path
  std::string pch;     // its precompiled form
  ShareSegment segment;
  enum class State { Waiting, Ready, Unusable } state = State::Waiting;
  std::size_t left = 0;  // members not yet indexed
};

// Where a unit's source stands among its arguments: the last one naming
// its main file; 0 for none.
std::size_t source_argument(const CompileJob& job) {
  for (std::size_t i = job.args.size(); i-- > 1;) {
    if (!job.args[i].empty() && job.args[i][0] != '-' && canonical_path(job.args[i]) == job.file) return i;
  }
  return 0;
}

// What else must agree for two units to share a header: the folder of the
// source and the command line without the source and the output. Empty for a
// unit that shares nothing: one whose arguments bring in text of their own
// before the source (-include, -imacros, a precompiled header) or change
// where quoted includes are looked for (-I-).
std::string share_context(const CompileJob& job, std::size_t source) {
  if (source == 0) return {};
  std::string context = std::filesystem::path(job.file).parent_path().string();
  for (std::size_t i = 0; i < job.args.size(); ++i) {
    const std::string& arg = job.args[i];
    if (i == source) continue;
    if (arg.rfind("-include", 0) == 0 || arg.rfind("--include", 0) == 0 || arg.rfind("-imacros", 0) == 0 ||
        arg == "-I-") {
      return {};
    }
    if (arg == "-o") {
      ++i;
      continue;
    }
    if (arg.rfind("-o", 0) == 0 && arg.size() > 2) continue;
    context += '\0';
    context += arg;
  }
  return context;
}

// Parses a group's shared header (the first member's command line with the
// header for its source) into its precompiled form and indexes it once.
// False when it cannot serve: it does not parse cleanly, cannot be saved,
// or declares or refers to something in its own lines.
bool build_shared_header(CXIndexAction action, const CompileJob& first, const TreeFilter& tree, SharedHeader& shared) {
  {
    std::FILE* out = std::fopen(shared.header.c_str(), "wb");
    if (out == nullptr) return false;
    std::string text;
    for (const std::string& line : shared.group.lines) text += line + '\n';
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) return false;
  }
  const std::size_t source = source_argument(first);
  std::vector<std::string> args = first.args;
  args[source] = shared.header;
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(source),
              {"-x", first.language == Language::C ? "c-header" : "c++-header"});
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(NO_BUILTINS);
  IndexerCallbacks callbacks = unit_callbacks();
  UnitContext unit(tree);
  unit.shared_header = canonical_path(shared.header);
  CXTranslationUnit tu = nullptr;
  const int status = clang_indexSourceFileFullArgv(action, &unit, &callbacks, sizeof callbacks, INDEX_OPTIONS, nullptr,
                                                   argv.data(), static_cast<int>(argv.size()), nullptr, 0, &tu,
                                                   PARSE_OPTIONS | CXTranslationUnit_ForSerialization);
  if (tu == nullptr) return false;
  UnitError error;
  bool usable = status == 0 && !first_error(tu, error) &&
                clang_saveTranslationUnit(tu, shared.pch.c_str(), clang_defaultSaveOptions(tu)) == CXSaveError_None;
  if (usable) {
    // Its macros, as a unit's parse visits them after the indexer.
    unit.tu = tu;
    unit.mark_indexed(shared.segment);
    unit.index_places();
    clang_visitChildren(clang_getTranslationUnitCursor(tu), visit_macros, &unit);
    const std::uint32_t main_id = unit.result.files.find(MAIN_FILE);
    for (const RawDecl& decl : unit.result.decls) usable = usable && (main_id == 0 || decl.file != main_id);
    for (const RawRef& ref : unit.result.refs) usable = usable && (main_id == 0 || ref.file != main_id);
    if (usable) unit.export_to(shared.segment);
  }
  clang_disposeTranslationUnit(tu);
  return usable;
}

}  // namespace

std::string UnitError::message() const {
  std::string place = file.empty() ? "" : file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
  if (file.empty()) return unit + ": " + text;
  if (file == unit) return place + "error: " + text;
  return unit + ": " + place + "error: " + text;
}

namespace {

// A folder of the system's temporary folder for the shared headers and
// their precompiled forms, removed with it; empty when none can be made.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "zul-XXXXXX").string();
    if (!ec && mkdtemp(pattern.data()) != nullptr) path_ = canonical_path(pattern);
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A job's part in the shared headers.
struct JobShare {
  std::ptrdiff_t group = -1;       // its group, -1 for none
  std::vector<std::uint32_t> at;   // the lines of its source the group's includes stand on
  std::string skipped;             // its source's text up to the end of them
};

// The groups of `jobs` whose sources begin with the same includes, each
// with the names of its shared header and precompiled form in `folder`,
// and each job's part in them (`of_job`).
std::vector<SharedHeader> shared_headers(const std::vector<CompileJob>& jobs, const std::string& folder,
                                         std::vector<JobShare>& of_job) {
  std::vector<std::string> context(jobs.size());
  std::vector<LeadingIncludes> leading(jobs.size());
  std::vector<std::string> heads(jobs.size());  // each source's text up to its last leading include
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    context[i] = share_context(jobs[i], source_argument(jobs[i]));
    if (context[i].empty()) continue;
    std::FILE* in = std::fopen(jobs[i].file.c_str(), "rb");
    if (in == nullptr) {
      context[i].clear();
      continue;
    }
    // The includes stand at the top: the first 64 KiB hold them (up to the
    // last whole line read).
    std::string text(64 * 1024, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), in));
    std::fclose(in);
    if (text.size() == 64 * 1024) text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    const std::string source_folder = std::filesystem::path(jobs[i].file).parent_path().string();
    leading[i] = leading_includes(text, source_folder, [](const std::string& path) {
      std::error_code ec;
      return std::filesystem::is_regular_file(path, ec);
    });
    if (!leading[i].end.empty()) heads[i] = text.substr(0, leading[i].end.back());
  }
  std::vector<SharedHeader> shared;
  of_job.assign(jobs.size(), {});
  // A group of three pays for its shared header's own parse.
  for (PrefixGroup& group : group_by_prefix(context, leading, 3)) {
    const std::size_t number = shared.size();
    for (const std::size_t member : group.members) {
      JobShare& job = of_job[member];
      job.group = static_cast<std::ptrdiff_t>(number);
      job.at.assign(leading[member].at.begin(),
                    leading[member].at.begin() + static_cast<std::ptrdiff_t>(group.lines.size()));
      job.skipped = heads[member].substr(0, leading[member].end[group.lines.size() - 1]);
    }
    SharedHeader header;
    header.left = group.members.size();
    header.group = std::move(group);
    header.header = folder + "/shared-" + std::to_string(number) + ".h";
    header.pch = folder + "/shared-" + std::to_string(number) + ".pch";
    shared.push_back(std::move(header));
  }
  return shared;
}

}  // namespace

SharedCount index_jobs(const std::vector<CompileJob>& jobs, const TreeFilter& tree, unsigned threads, bool progress,
                       const UnitSink& take, bool share_headers) {
  SharedCount count_shared;
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::uint32_t done = 0;
  const std::uint32_t total = static_cast<std::uint32_t>(jobs.size());
  constexpr std::chrono::seconds LOG_PROGRESS_EVERY{60};
  const auto started = std::chrono::steady_clock::now();
  auto next_line = started + LOG_PROGRESS_EVERY;

  // Units that begin with the same includes share them: each group's
  // shared header is parsed first, then its units parse what follows.
  std::optional<ScratchFolder> scratch;
  std::vector<SharedHeader> shared;
  std::vector<JobShare> of_job(jobs.size());
  if (share_headers && jobs.size() > 1) {
    scratch.emplace();
    if (!scratch->path().empty()) shared = shared_headers(jobs, scratch->path(), of_job);
  }
  // The tasks in order: the jobs in theirs (the harvest hands the units on
  // in that order, and holds those that come early), each group's shared
  // header just before its first unit.
  std::vector<std::ptrdiff_t> schedule;  // a job's index, or -1 - the group's
  std::vector<bool> scheduled(shared.size(), false);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::ptrdiff_t group = of_job[i].group;
    if (group >= 0 && !scheduled[static_cast<std::size_t>(group)]) {
      scheduled[static_cast<std::size_t>(group)] = true;
      schedule.push_back(-1 - group);
    }
    schedule.push_back(static_cast<std::ptrdiff_t>(i));
  }
  const std::size_t tasks = schedule.size();

  // What a shared header holds, given back once the last of its units and
  // its own parse are done (under `lock`).
  auto release = [](SharedHeader& header) {
    header.segment = ShareSegment{};
    std::error_code ec;
    std::filesystem::remove(header.pch, ec);
  };

  // Each thread has an index and an indexing session of its own: sessions
  // shared between threads race inside libclang (a use after free that
  // AddressSanitizer caught when a unit could not be read). And for the
  // units that begin with a shared header, an index whose visit leaves out
  // what the precompiled header holds.
  struct ThreadIndex {
    CXIndex index, local_index;
  };
  auto worker = [&](ThreadIndex made) {
    CXIndex index = made.index;
    CXIndexAction action = clang_IndexAction_create(index);
    CXIndex local_index = made.local_index;
    CXIndexAction local_action = clang_IndexAction_create(local_index);
    for (std::size_t t = next++; t < tasks; t = next++) {
      if (schedule[t] < 0) {
        SharedHeader& header = shared[static_cast<std::size_t>(-1 - schedule[t])];
        const bool usable = build_shared_header(action, jobs[header.group.members.front()], tree, header);
        std::lock_guard<std::mutex> guard(lock);
        header.state = usable ? SharedHeader::State::Ready : SharedHeader::State::Unusable;
        if (usable) ++count_shared.headers;
        if (header.left == 0) release(header);  // its units were all parsed whole meanwhile
        continue;
      }
      const std::size_t i = static_cast<std::size_t>(schedule[t]);
      const CompileJob& job = jobs[i];
      const JobShare& part = of_job[i];
      SharedHeader* header = part.group < 0 ? nullptr : &shared[static_cast<std::size_t>(part.group)];
      {
        std::unique_lock<std::mutex> guard(lock);
        if (progress) {  // files done of all, and the file now begun
          std::fprintf(stderr, "\r\033[Kzul: %u/%u %s", done, total, job.file.c_str());
          std::fflush(stderr);
        } else {
          // Into a log: a line a minute, so that a long run shows it lives.
          const auto now = std::chrono::steady_clock::now();
          if (now >= next_line) {
            const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - started).count();
            std::fprintf(stderr, "zul: %u of %u units parsed, %lld min\n", done, total,
                         static_cast<long long>(minutes));
            std::fflush(stderr);
            next_line = now + LOG_PROGRESS_EVERY;
          }
        }
        // A unit whose shared header is still being parsed is parsed whole
        // rather than waited for: its result is the same.
        if (header != nullptr && header->state != SharedHeader::State::Ready) header = nullptr;
      }
      UnitResult unit;
      UnitError error;
      ShareUse use;
      if (header != nullptr) {
        use = ShareUse{local_action, &header->pch, &header->segment, &part.at,
                       "-preamble-bytes=" + std::to_string(part.skipped.size()) + ",1", &part.skipped};
      }
      const bool parsed = index_unit(action, job, tree, unit, error, header != nullptr ? &use : nullptr);
      const bool failed = !error.text.empty();
      // A source that another one includes and that fails alone is left to
      // its includer: what it gives alone is the compiler's recovery.
      const bool within_includer = failed && !job.included_by.empty();
      if (within_includer) error.included_by = job.included_by;
      std::lock_guard<std::mutex> guard(lock);
      if (part.group >= 0) {
        // Its group's last unit: the header is done with, once it is built
        // (a unit parsed whole while it was built may come first).
        SharedHeader& own = shared[static_cast<std::size_t>(part.group)];
        if (--own.left == 0 && own.state != SharedHeader::State::Waiting) release(own);
      }
      if (use.began_with_it) ++count_shared.units;
      take(i, parsed ? &unit : nullptr, failed ? &error : nullptr, within_includer);
      ++done;
    }
    clang_IndexAction_dispose(local_action);
    clang_disposeIndex(local_index);
    clang_IndexAction_dispose(action);
    clang_disposeIndex(index);
  };

  const unsigned count = std::max(1u, std::min<unsigned>(threads, total == 0 ? 1 : total));
  // The indexes are made here, one after another: making an index registers
  // the compiler's targets in lists libclang shares between its callers
  // without a lock, and two threads doing it at once can close those lists
  // into a loop, in which a later search for a target (a compiler named
  // "my-cc", its prefix no target's name) never ends.
  std::vector<ThreadIndex> indexes;
  for (unsigned t = 0; t < count; ++t) indexes.push_back({clang_createIndex(0, 0), clang_createIndex(1, 0)});
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < count; ++t) workers.emplace_back(worker, indexes[t]);
  worker(indexes[0]);
  for (std::thread& t : workers) t.join();
  if (progress && total > 0) std::fputs("\r\033[K", stderr);
  return count_shared;
}

}  // namespace kevo::zul
