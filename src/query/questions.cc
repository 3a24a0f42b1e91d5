#include "query/questions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/exit_status.h"
#include "base/output.h"
#include "query/grouped.h"
#include "query/queries.h"
#include "source/locations.h"

namespace kevo {
namespace {

const char* const CS_ID_SRC = CS_FIELDS[cs::ID_SRC].name;
const char* const CE_ID_D = CE_FIELDS[ce::ID_D].name;
const char* const CN_NAME = CN_FIELDS[cn::NAME].name;

// What a file record gives the lines of an answer: its path as -R prints it,
// the path of the file itself (which the freshness check and the text
// reader take: the display form may name another file, a folder whose name
// holds a backslash on POSIX) and its source text, read when a line of it
// is first shown.
struct FileFacts {
  bool marker = false;
  std::string shown;
  std::string path;
  std::int32_t ftime = 0;
  std::int32_t size = 0;
  bool checked = false;  // its freshness has counted in the exit status
  std::optional<platform::FileInfo> status;  // as the file stood when its lines were read
  std::vector<std::uint32_t> wanted;  // the lines an answer will show
  std::vector<std::pair<std::uint32_t, std::string>> lines;  // those read, by number
};

// One reference entry of an answer.
struct Entry {
  std::uint32_t record;
  std::uint32_t definition;  // ID_D: where it stands
  std::uint32_t target;      // ID_S: the principal record it refers to
  std::uint32_t line;
  std::uint32_t access;
};

// The tables of one question, with the records read by number kept, so that
// a name, a container or a file is read once. Reading by number moves a
// table's current record: never call these between a dbf_find_first and its
// dbf_find_next on the same table.
class Tables {
 public:
  Tables(Database& db, int& exit_status) : db_(db), exit_status_(exit_status) {}

  Database& db() { return db_; }

  const CsRow* symbol(std::uint32_t recno) { return kept(symbols_, *db_.CS, recno); }

  // Keeps a record a search decoded.
  void keep(std::uint32_t recno, const CsRow& row) { symbols_.emplace(recno, row); }

  const CdRow* definition(std::uint32_t recno) { return kept(definitions_, *db_.CD, recno); }

  // Reads the definitions in ascending order, so that neighbours come from
  // one read of the table.
  void read_definitions(std::vector<std::uint32_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    for (std::uint32_t n : numbers) definition(n);
  }

  FileFacts* file(std::uint32_t recno) {
    auto at = files_.find(recno);
    if (at != files_.end()) return &at->second;
    if (!dbf_read_near(*db_.CF, recno)) return nullptr;
    CfRow row;
    row.decode(*db_.CF);
    FileFacts facts;
    facts.marker = row.is_marker() || row.fname.empty();
    facts.shown = display_path(row);
    facts.path = source_path(row);
    facts.ftime = row.ftime;
    facts.size = static_cast<std::int32_t>(row.size);
    return &files_.emplace(recno, std::move(facts)).first->second;
  }

  // Asks for the text of a line, to be read with the other lines asked for
  // in one pass over the file.
  void want_line(FileFacts& file, std::uint32_t line) { file.wanted.push_back(line); }

  // The text of a line without its leading blanks; empty when the file
  // cannot be read or is shorter. The lines asked for with want_line are
  // read now, in one pass, and kept.
  std::string_view line_text(FileFacts& file, std::uint32_t line) {
    const auto by_number = [](const std::pair<std::uint32_t, std::string>& held, std::uint32_t n) {
      return held.first < n;
    };
    auto at = std::lower_bound(file.lines.begin(), file.lines.end(), line, by_number);
    if (at == file.lines.end() || at->first != line) {
      file.wanted.push_back(line);
      read_lines(file);
      at = std::lower_bound(file.lines.begin(), file.lines.end(), line, by_number);
      if (at == file.lines.end() || at->first != line) return {};
    }
    return without_leading_blanks(at->second);
  }

  // Something is about to be printed.
  void found() { exit_status_ = std::max(exit_status_, static_cast<int>(EXIT_FOUND)); }

  // A line of the answer is about to be printed from this file.
  void listed(FileFacts& file) {
    found();
    if (file.checked) return;
    file.checked = true;
    const bool changed = file.status ? source_changed(*file.status, file.ftime, file.size)
                                     : source_changed(file.path, file.ftime, file.size);
    if (changed) exit_status_ = EXIT_SOURCE_CHANGED;
  }

  // The qualified name of the entity called `name` in `container`.
  QualifiedName qualified(std::string_view name, std::uint32_t container) {
    return qualified_name(name, container,
                          [this](std::uint32_t recno, std::string_view& scope, std::uint32_t& next, bool& space) {
                            const CsRow* row = symbol(recno);
                            if (row == nullptr) return false;
                            scope = row->name;
                            next = row->id_m;
                            space = (row->status & STATUS_NAMESPACE) != 0;
                            return true;
                          });
  }

  // The qualified name of the entity whose principal record is `recno`.
  std::string qualified(std::uint32_t recno) {
    const CsRow* row = symbol(recno);
    if (row == nullptr) return "?";
    return join_qualified(qualified(row->name, row->id_m).parts);
  }

 private:
  // Record n of the table, read once and kept; null when it cannot be read.
  template <class Row>
  static const Row* kept(std::unordered_map<std::uint32_t, Row>& rows, DbfTable& table, std::uint32_t n) {
    auto at = rows.find(n);
    if (at != rows.end()) return &at->second;
    if (!dbf_read_near(table, n)) return nullptr;
    Row row;
    row.decode(table);
    return &rows.emplace(n, std::move(row)).first->second;
  }

  // Reads the wanted lines that are not held yet, in one pass that ends at
  // the last of them. Every wanted line is held afterwards, empty when the
  // file is shorter or cannot be read.
  static void read_lines(FileFacts& file) {
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t n : file.wanted) {
      const auto at = std::find_if(file.lines.begin(), file.lines.end(), [n](const auto& held) { return held.first == n; });
      if (at == file.lines.end()) wanted.push_back(n);
    }
    file.wanted.clear();
    std::erase(wanted, 0u);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty()) return;
    std::optional<platform::FileInfo> status;
    std::vector<std::string> texts = read_source_lines(file.path, wanted, status);
    if (!file.status) file.status = status;
    for (std::size_t i = 0; i < wanted.size(); ++i) file.lines.emplace_back(wanted[i], std::move(texts[i]));
    std::sort(file.lines.begin(), file.lines.end());
  }

  Database& db_;
  int& exit_status_;
  std::unordered_map<std::uint32_t, CsRow> symbols_;
  std::unordered_map<std::uint32_t, CdRow> definitions_;
  std::unordered_map<std::uint32_t, FileFacts> files_;
};

void append_number(std::string& line, std::uint32_t number) { line += std::to_string(number); }

// The principal record of the entity of CS record r: its ID_P, or r itself
// when ID_P names no record.
std::uint32_t principal_of(std::uint32_t r, const CsRow& row, const DbfTable& cs) {
  return row.id_p != 0 && row.id_p <= dbf_count(cs) ? row.id_p : r;
}

// "PATH:LINE: " of a place.
void begin_place(std::string& line, const FileFacts& file, std::uint32_t number) {
  line.assign(file.shown).append(1, ':');
  append_number(line, number);
  line.append(": ");
}

// The entities a pattern matches: their principal records in CS order.
std::vector<std::uint32_t> entities_matching(const NamePattern& pattern, Tables& tables) {
  DbfTable& cs = *tables.db().CS;
  std::string key;
  const MatchKind kind = name_search_key(pattern, key);
  const std::string& last = pattern.parts.back();
  std::vector<std::uint32_t> found;
  CsRow row;
  for (std::uint32_t r = dbf_find_first(cs, CS_NAME, key, kind); r != 0; r = dbf_find_next(cs, CS_NAME, key, kind)) {
    row.decode(cs);
    if (r != principal_of(r, row, cs) || row.name == PLACEHOLDER_NAME) continue;
    if (kind != MATCH_EXACT && !glob_matches(last, row.name)) continue;
    tables.keep(r, row);
    found.push_back(r);
  }
  if (pattern.parts.size() > 1 || pattern.anchored) {
    std::erase_if(found, [&](std::uint32_t recno) {
      const CsRow* entity = tables.symbol(recno);
      return !pattern_matches(pattern, tables.qualified(entity->name, entity->id_m));
    });
  }
  return found;
}

// The indexed file a path given by the user names: its CF record, or 0.
std::uint32_t indexed_file(const std::string& given, Tables& tables) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(fs::path(given), error);
  if (error) return 0;
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (!error) path = resolved;
  std::string wanted = path.lexically_normal().string();
  normalize_path(wanted);
  DbfTable& cf = *tables.db().CF;
  CfRow row;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    row.decode(cf);
    if (row.is_marker()) continue;
    std::string path_of_row = source_path(row);
    normalize_path(path_of_row);
    if (path_of_row == wanted) return r;
  }
  return 0;
}

// The entities called `name` declared or referred to at the place, in the
// order of their first places on the line as far as the tables tell: the
// references by column, then the declarations (a declared name follows the
// qualifiers and types written before it). Prints why when there is none.
std::vector<std::uint32_t> entities_at(const PlaceText& place, const std::string& name, Tables& tables) {
  Database& db = tables.db();
  const std::uint32_t file = indexed_file(place.file, tables);
  if (file == 0) {
    err_print("'%s' is not a file of the database\n", place.file.c_str());
    return {};
  }
  std::vector<std::uint32_t> found;
  const auto add = [&](std::uint32_t recno) {
    if (std::find(found.begin(), found.end(), recno) == found.end()) found.push_back(recno);
  };

  // The references: the name's CN record, the file's definitions, and the
  // entries of those on the line.
  std::string key = name;
  const std::uint32_t name_record = dbf_find_first(*db.CN, CN_NAME, key, MATCH_EXACT);
  if (name_record != 0) {
    const std::vector<std::int32_t> scopes = records_where(*db.CD, CD_ID_SRC, static_cast<std::int32_t>(file));
    CeRow entry;
    for (std::uint32_t e = dbf_find_first(*db.CE, CE_ID_D, scopes); e != 0; e = dbf_find_next(*db.CE, CE_ID_D, scopes)) {
      entry.decode(*db.CE);
      if (entry.type == CE_ENTRY && entry.line == place.line && entry.id_n == name_record) add(entry.id_s);
    }
  }
  // The declarations.
  key = name;
  CsRow row;
  std::vector<std::uint32_t> declared;
  for (std::uint32_t r = dbf_find_first(*db.CS, CS_NAME, key, MATCH_EXACT); r != 0;
       r = dbf_find_next(*db.CS, CS_NAME, key, MATCH_EXACT)) {
    row.decode(*db.CS);
    if (row.id_src == file && row.line == place.line) declared.push_back(principal_of(r, row, *db.CS));
  }
  for (std::uint32_t d : declared) add(d);

  if (found.empty()) {
    err_print("no entity '%s' at %s:%u\n", name.c_str(), place.file.c_str(), static_cast<unsigned>(place.line));
    return found;
  }
  if (found.size() > 1 && place.column != 0) {
    FileFacts* facts = tables.file(file);
    if (facts != nullptr) {
      const std::size_t chosen = choose_by_column(tables.line_text(*facts, place.line), name, place.column,
                                                  found.size());
      if (chosen < found.size()) found = {found[chosen]};
    }
  }
  return found;
}

std::vector<std::uint32_t> target_entities(const Question& question, Tables& tables) {
  if (question.at_place) return entities_at(question.place, question.place_name, tables);
  std::vector<std::uint32_t> found = entities_matching(question.pattern, tables);
  if (found.empty()) err_print("no entity matches '%s'\n", question.pattern_text.c_str());
  return found;
}

// The heading of one entity's part of an answer, when there are several;
// printed only before lines of its own, so it counts as found.
void print_heading(std::uint32_t entity, Tables& tables) {
  const CsRow* row = tables.symbol(entity);
  if (row == nullptr) return;
  tables.found();
  const CdRow* definition = tables.definition(row->id_d);
  std::string line = "# ";
  line += kind_name(definition != nullptr ? definition->type : CD_OTHER);
  line += ' ';
  line += tables.qualified(entity);
  const FileFacts* file = tables.file(row->id_src);
  if (file != nullptr && !file->marker) {
    line += " (" + file->shown + ", line ";
    append_number(line, row->line);
    line += ')';
  }
  line += '\n';
  out_write(line.data(), line.size());
}

// One line per entity: where it is defined (or first declared), its kind
// and its qualified name.
void print_symbols(const std::vector<std::uint32_t>& entities, Tables& tables) {
  std::vector<std::uint32_t> definitions;
  for (std::uint32_t e : entities) {
    if (const CsRow* row = tables.symbol(e)) definitions.push_back(row->id_d);
  }
  tables.read_definitions(definitions);
  std::string line;
  for (std::uint32_t e : entities) {
    const CsRow* row = tables.symbol(e);
    if (row == nullptr) continue;
    FileFacts* file = tables.file(row->id_src);
    if (file == nullptr || file->marker) continue;
    const CdRow* definition = tables.definition(row->id_d);
    begin_place(line, *file, row->line);
    line.append(kind_name(definition != nullptr ? definition->type : CD_OTHER)).append(1, ' ');
    line.append(tables.qualified(e)).append(1, '\n');
    tables.listed(*file);
    out_write(line.data(), line.size());
  }
}

// The principal CS record of the entity of each CD record, in one search
// over CS.
std::unordered_map<std::uint32_t, std::uint32_t> entities_of(std::vector<std::int32_t> keys, Tables& tables) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::unordered_map<std::uint32_t, std::uint32_t> found;
  if (keys.empty()) return found;
  DbfTable& cs = *tables.db().CS;
  CsRow row;
  for_each_record_where(tables.db(), TABLE_CS, CS_ID_D, keys, [&](std::uint32_t r) {
    row.decode(cs);
    if (r != principal_of(r, row, cs)) return;
    tables.keep(r, row);
    found.emplace(row.id_d, r);
  });
  return found;
}

// The entities the entries stand in: for each CD record of `entries` that
// is not a file's own scope, the principal CS record of its entity.
std::unordered_map<std::uint32_t, std::uint32_t> enclosing_entities(const std::vector<Entry>& entries,
                                                                    Tables& tables) {
  std::vector<std::uint32_t> numbers;
  for (const Entry& entry : entries) numbers.push_back(entry.definition);
  tables.read_definitions(numbers);
  std::vector<std::int32_t> keys;
  for (std::uint32_t n : numbers) {
    const CdRow* definition = tables.definition(n);
    if (definition != nullptr && definition->type != CD_FILE_SCOPE) keys.push_back(static_cast<std::int32_t>(n));
  }
  return entities_of(std::move(keys), tables);
}

// The entries whose number field `field` (ID_S or ID_D) holds one of the
// ascending `keys`, in CE order, from one search; with `access`, only the
// entries of that access.
std::vector<Entry> entries_where(const char* field, const std::vector<std::int32_t>& keys, Tables& tables,
                                 std::optional<std::uint32_t> access = std::nullopt) {
  DbfTable& ce = *tables.db().CE;
  std::vector<Entry> entries;
  CeRow entry;
  for_each_record_where(tables.db(), TABLE_CE, field, keys, [&](std::uint32_t e) {
    entry.decode(ce);
    if (entry.type != CE_ENTRY || (access && entry.access != *access)) return;
    entries.push_back({e, entry.id_d, entry.id_s, entry.line, entry.access});
  });
  return entries;
}

// The entries that refer to any of the entities, in CE order.
std::vector<Entry> entries_referring_to(const std::vector<std::uint32_t>& entities, Tables& tables) {
  std::vector<std::int32_t> keys(entities.begin(), entities.end());
  std::sort(keys.begin(), keys.end());
  return entries_where(CE_ID_S, keys, tables);
}

// Asks for the source lines of the entries, so that each file is read once.
void want_lines(const std::vector<Entry>& entries, Tables& tables) {
  for (const Entry& entry : entries) {
    const CdRow* definition = tables.definition(entry.definition);
    if (definition == nullptr) continue;
    if (FileFacts* file = tables.file(definition->id_src)) tables.want_line(*file, entry.line);
  }
}

// "PATH:LINE: ACCESS in ENCLOSING: TEXT", or with `callee` "PATH:LINE: call
// to CALLEE in ENCLOSING: TEXT".
void print_entry(const Entry& entry, const std::unordered_map<std::uint32_t, std::uint32_t>& enclosing,
                 Tables& tables, bool callee) {
  const CdRow* definition = tables.definition(entry.definition);
  if (definition == nullptr) return;
  FileFacts* file = tables.file(definition->id_src);
  if (file == nullptr || file->marker) return;
  std::string line;
  begin_place(line, *file, entry.line);
  if (callee) {
    line.append("call to ").append(tables.qualified(entry.target));
  } else {
    line.append(access_name(entry.access));
  }
  line.append(" in ");
  const auto in = enclosing.find(entry.definition);
  line.append(in != enclosing.end() ? tables.qualified(in->second) : std::string("(file scope)"));
  line.append(": ").append(tables.line_text(*file, entry.line)).append(1, '\n');
  tables.listed(*file);
  out_write(line.data(), line.size());
}

// References or calls of each entity, under a heading when there are several.
void print_references(const std::vector<std::uint32_t>& entities, Tables& tables, bool calls_only) {
  std::vector<Entry> entries = entries_referring_to(entities, tables);
  if (calls_only) std::erase_if(entries, [](const Entry& e) { return e.access != ACCESS_CALL; });
  const auto enclosing = enclosing_entities(entries, tables);
  want_lines(entries, tables);
  for (std::uint32_t entity : entities) {
    std::vector<const Entry*> own;
    for (const Entry& entry : entries) {
      if (entry.target == entity) own.push_back(&entry);
    }
    if (calls_only) {
      // One caller's calls together, callers in the order of their first call.
      std::unordered_map<std::uint32_t, std::size_t> rank;  // caller -> its place among the callers
      for (const Entry* entry : own) rank.emplace(entry->definition, rank.size());
      std::stable_sort(own.begin(), own.end(), [&](const Entry* a, const Entry* b) {
        return rank[a->definition] < rank[b->definition];
      });
    }
    if (entities.size() > 1 && !own.empty()) print_heading(entity, tables);
    for (const Entry* entry : own) print_entry(*entry, enclosing, tables, false);
  }
}

// The calls made inside each entity: within the lines of its definition,
// in its own scope or in one nested in it.
void print_callees(const std::vector<std::uint32_t>& entities, Tables& tables) {
  DbfTable& cd = *tables.db().CD;
  std::vector<std::uint32_t> owner_of_scope;  // parallel to scopes
  std::vector<std::int32_t> scopes;
  for (std::uint32_t entity : entities) {
    const CsRow* row = tables.symbol(entity);
    if (row == nullptr) continue;
    const CdRow* own = tables.definition(row->id_d);
    if (own == nullptr || own->id_src == 0) continue;
    const CdRow whole = *own;
    const std::uint32_t own_number = row->id_d;
    const std::vector<std::int32_t> in_file = records_where(cd, CD_ID_SRC, static_cast<std::int32_t>(whole.id_src));
    for (std::int32_t n : in_file) {
      const CdRow* scope = tables.definition(static_cast<std::uint32_t>(n));
      if (scope == nullptr || scope->type == CD_FILE_SCOPE) continue;
      const bool inside = static_cast<std::uint32_t>(n) == own_number ||
                          (scope->line >= whole.line && scope->line + scope->t_lines <= whole.line + whole.t_lines &&
                           static_cast<std::uint32_t>(n) > own_number);
      if (!inside) continue;
      if (std::find(scopes.begin(), scopes.end(), n) != scopes.end()) continue;
      scopes.push_back(n);
      owner_of_scope.push_back(entity);
    }
  }
  std::vector<std::int32_t> keys = scopes;
  std::sort(keys.begin(), keys.end());
  const std::vector<Entry> entries = entries_where(CE_ID_D, keys, tables, ACCESS_CALL);
  const auto enclosing = enclosing_entities(entries, tables);
  want_lines(entries, tables);
  for (std::uint32_t entity : entities) {
    bool headed = entities.size() == 1;
    for (const Entry& call : entries) {
      const auto at = std::find(scopes.begin(), scopes.end(), static_cast<std::int32_t>(call.definition));
      if (at == scopes.end() || owner_of_scope[static_cast<std::size_t>(at - scopes.begin())] != entity) continue;
      if (!headed) print_heading(entity, tables);
      headed = true;
      print_entry(call, enclosing, tables, true);
    }
  }
}

// Every entity declared in the file, one line each at its definition there
// (else its first declaration there), indented by the containers that are
// declared in the file too; a container that is not (the class of a method
// defined out of line) is spelled before the name.
void print_outline(const std::string& given, Tables& tables) {
  const std::uint32_t file = indexed_file(given, tables);
  if (file == 0) {
    err_print("'%s' is not a file of the database\n", given.c_str());
    return;
  }
  DbfTable& cs = *tables.db().CS;
  std::unordered_map<std::uint32_t, std::uint32_t> shown_record;  // entity -> the record shown
  std::vector<std::uint32_t> order;                                // entities, first met first
  CsRow row;
  const std::int32_t key = static_cast<std::int32_t>(file);
  for (std::uint32_t r = dbf_find_first(cs, CS_ID_SRC, key); r != 0; r = dbf_find_next(cs, CS_ID_SRC, key)) {
    row.decode(cs);
    if (row.name == PLACEHOLDER_NAME || row.line == 0) continue;
    tables.keep(r, row);
    const std::uint32_t entity = principal_of(r, row, cs);
    auto [at, added] = shown_record.emplace(entity, r);
    if (added) {
      order.push_back(entity);
    } else if (r == entity || (at->second != entity && row.line < tables.symbol(at->second)->line)) {
      at->second = r;
    }
  }
  struct Item {
    std::uint32_t line;
    std::size_t depth;
    std::uint32_t record;
    std::string text;
  };
  std::vector<Item> items;
  std::vector<std::uint32_t> definitions;
  for (std::uint32_t entity : order) definitions.push_back(tables.symbol(shown_record[entity])->id_d);
  tables.read_definitions(definitions);
  for (std::uint32_t entity : order) {
    const std::uint32_t recno = shown_record[entity];
    const CsRow shown = *tables.symbol(recno);
    // The containers, innermost first.
    std::size_t depth = 0;
    std::vector<std::string_view> spelled;
    bool nested = false;
    std::vector<std::uint32_t> seen;
    for (std::uint32_t c = shown.id_m; c != 0 && std::find(seen.begin(), seen.end(), c) == seen.end();) {
      seen.push_back(c);
      const CsRow* container = tables.symbol(c);
      if (container == nullptr) break;
      if (shown_record.count(c) != 0) {
        nested = true;
        ++depth;
      } else if (!nested) {
        spelled.push_back(container->name);
      }
      c = container->id_m;
    }
    std::vector<std::string_view> parts(spelled.rbegin(), spelled.rend());
    parts.push_back(shown.name);
    const CdRow* definition = tables.definition(shown.id_d);
    std::string text(2 * depth, ' ');
    text.append(kind_name(definition != nullptr ? definition->type : CD_OTHER)).append(1, ' ');
    text.append(join_qualified(parts));
    items.push_back({shown.line, depth, recno, std::move(text)});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tie(a.line, a.depth, a.record) < std::tie(b.line, b.depth, b.record);
  });
  FileFacts* facts = tables.file(file);
  if (facts == nullptr) return;
  std::string line;
  for (const Item& item : items) {
    begin_place(line, *facts, item.line);
    line.append(item.text).append(1, '\n');
    tables.listed(*facts);
    out_write(line.data(), line.size());
  }
}

// The methods that override one of `methods` (their principal records),
// from the override entries: each entry stands on the line of the
// overriding declaration, whose CS record is the method of that file and
// line (of the overridden method's name, or a destructor for a
// destructor).
std::vector<std::uint32_t> overriding(const std::vector<std::uint32_t>& methods, Tables& tables) {
  std::vector<Entry> entries = entries_referring_to(methods, tables);
  std::erase_if(entries, [](const Entry& e) { return e.access != ACCESS_OVERRIDE; });
  struct Place {
    std::uint32_t file, line;
    std::string_view name;
  };
  std::vector<Place> places;
  std::vector<std::int32_t> files;
  std::vector<std::uint32_t> numbers;
  for (const Entry& entry : entries) numbers.push_back(entry.definition);
  tables.read_definitions(numbers);
  for (const Entry& entry : entries) {
    const CdRow* definition = tables.definition(entry.definition);
    const CsRow* target = tables.symbol(entry.target);
    if (definition == nullptr || target == nullptr) continue;
    places.push_back({definition->id_src, entry.line, target->name});
    files.push_back(static_cast<std::int32_t>(definition->id_src));
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  std::vector<std::uint32_t> found;
  if (files.empty()) return found;
  DbfTable& cs = *tables.db().CS;
  CsRow row;
  for (std::uint32_t r = dbf_find_first(cs, CS_ID_SRC, files); r != 0; r = dbf_find_next(cs, CS_ID_SRC, files)) {
    row.decode(cs);
    if ((row.status & STATUS_METHOD) == 0) continue;
    for (const Place& place : places) {
      if (row.id_src != place.file || row.line != place.line) continue;
      if (!overrider_named(place.name, row.name)) continue;
      if (std::find(found.begin(), found.end(), principal_of(r, row, cs)) == found.end()) found.push_back(principal_of(r, row, cs));
    }
  }
  return found;
}

// The CD record of the class whose definition holds a base entry, or 0.
std::uint32_t class_holding(const Entry& entry, Tables& tables) {
  return kevo::class_holding(
      entry.definition, entry.line,
      [&tables](std::uint32_t n, std::uint32_t& type, std::uint32_t& first, std::uint32_t& lines) {
        const CdRow* range = tables.definition(n);
        if (range == nullptr) return false;
        type = range->type;
        first = range->line;
        lines = range->t_lines;
        return true;
      });
}

// The classes that name one of `classes` as a direct base: those whose
// definitions hold the base entries.
std::vector<std::uint32_t> derived_from(const std::vector<std::uint32_t>& classes, Tables& tables) {
  std::vector<Entry> entries = entries_referring_to(classes, tables);
  std::erase_if(entries, [](const Entry& e) { return e.access != ACCESS_BASE; });
  std::vector<std::int32_t> holders;
  for (const Entry& entry : entries) {
    if (const std::uint32_t n = class_holding(entry, tables)) holders.push_back(static_cast<std::int32_t>(n));
  }
  const auto entity = entities_of(holders, tables);
  std::vector<std::uint32_t> found;
  for (std::int32_t n : holders) {
    const auto at = entity.find(static_cast<std::uint32_t>(n));
    if (at != entity.end() && std::find(found.begin(), found.end(), at->second) == found.end()) {
      found.push_back(at->second);
    }
  }
  return found;
}

// The direct bases of the classes: the base entries within the lines of
// their definitions that the classes themselves hold (not a nested class).
std::vector<std::uint32_t> bases_of(const std::vector<std::uint32_t>& classes, Tables& tables) {
  DbfTable& cd = *tables.db().CD;
  std::vector<std::int32_t> keys;
  std::unordered_set<std::uint32_t> own;  // the classes' CD records
  for (std::uint32_t c : classes) {
    const CsRow* row = tables.symbol(c);
    if (row == nullptr) continue;
    const CdRow* whole = tables.definition(row->id_d);
    if (whole == nullptr || whole->t_lines == 0) continue;
    const CdRow range = *whole;
    own.insert(row->id_d);
    for (std::int32_t n : records_where(cd, CD_ID_SRC, static_cast<std::int32_t>(range.id_src))) {
      const CdRow* inner = tables.definition(static_cast<std::uint32_t>(n));
      if (inner != nullptr && inner->line >= range.line && inner->line < range.line + range.t_lines) keys.push_back(n);
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::uint32_t> found;
  for (const Entry& base : entries_where(CE_ID_D, keys, tables, ACCESS_BASE)) {
    if (own.count(class_holding(base, tables)) == 0) continue;
    if (std::find(found.begin(), found.end(), base.target) == found.end()) found.push_back(base.target);
  }
  return found;
}

// Each step's answers, and with `all` theirs in turn (follow_steps).
template <class Step>
std::vector<std::uint32_t> closure(const std::vector<std::uint32_t>& start, bool all, Tables& tables, Step step) {
  return follow_steps(start, all, [&](const std::vector<std::uint32_t>& from) { return step(from, tables); });
}

// The indexed files a FILE operand names: the file it names from the
// current folder, when that one is indexed; else every file whose path as
// -F prints it is FILE or ends in a separator and FILE ("tmux.h",
// "compat/queue.h"), byte for byte.
std::vector<std::uint32_t> files_named(const std::string& given, Tables& tables) {
  if (const std::uint32_t file = indexed_file(given, tables)) return {file};
  std::vector<std::uint32_t> found;
  DbfTable& cf = *tables.db().CF;
  CfRow row;
  for (std::uint32_t r = 1; dbf_read(cf, r); ++r) {
    row.decode(cf);
    if (row.is_marker() || row.fname.empty()) continue;
    const std::string shown = display_path(row);
    if (shown == given) {
      found.push_back(r);
    } else if (shown.size() > given.size() && shown.ends_with(given)) {
      const char before = shown[shown.size() - given.size() - 1];
      if (before == '/' || before == '\\') found.push_back(r);
    }
  }
  return found;
}

// The include edges whose `field` (ID_SRC or ID_INC) holds one of the
// ascending `keys`, in CI order: by including file, then line.
std::vector<CiRow> include_edges(const char* field, const std::vector<std::int32_t>& keys, DbfTable& ci) {
  std::vector<CiRow> edges;
  CiRow edge;
  for (std::uint32_t r = dbf_find_first(ci, field, keys); r != 0; r = dbf_find_next(ci, field, keys)) {
    edge.decode(ci);
    edges.push_back(edge);
  }
  return edges;
}

// The includes of a file (`includers` false: the files it includes, at its
// #include lines) or of the files including it, one line an edge: "PATH:LINE:
// includes INCLUDED: TEXT" at the #include directive. A heading names each
// file when the operand names several.
void print_includes(const std::string& given, bool includers, Tables& tables) {
  const std::vector<std::uint32_t> files = files_named(given, tables);
  if (files.empty()) {
    err_print("'%s' is not a file of the database\n", given.c_str());
    return;
  }
  std::vector<std::int32_t> keys(files.begin(), files.end());
  std::sort(keys.begin(), keys.end());
  const char* field = includers ? CI_FIELDS[ci::ID_INC].name : CI_FIELDS[ci::ID_SRC].name;
  const std::vector<CiRow> edges = include_edges(field, keys, *tables.db().CI);
  for (const CiRow& edge : edges) {
    if (FileFacts* from = tables.file(edge.id_src)) tables.want_line(*from, edge.line);
  }
  std::string line;
  for (std::uint32_t file : files) {
    bool headed = files.size() == 1;
    for (const CiRow& edge : edges) {
      if ((includers ? edge.id_inc : edge.id_src) != file) continue;
      FileFacts* from = tables.file(edge.id_src);
      const FileFacts* to = tables.file(edge.id_inc);
      if (from == nullptr || to == nullptr || from->marker || to->marker) continue;
      if (!headed) {
        const FileFacts* named = tables.file(file);
        line = "# file " + (named != nullptr ? named->shown : given) + "\n";
        tables.found();
        out_write(line.data(), line.size());
        headed = true;
      }
      begin_place(line, *from, edge.line);
      line.append("includes ").append(to->shown).append(": ");
      line.append(tables.line_text(*from, edge.line)).append(1, '\n');
      tables.listed(*from);
      out_write(line.data(), line.size());
    }
  }
}

}  // namespace

void answer_question(const Question& question, Database& db, int& exit_status) {
  Tables tables(db, exit_status);
  if (question.kind == QuestionKind::OUTLINE) {
    print_outline(question.file, tables);
    return;
  }
  if (question.kind == QuestionKind::INCLUDERS || question.kind == QuestionKind::INCLUDES) {
    if (db.CI) print_includes(question.file, question.kind == QuestionKind::INCLUDERS, tables);
    return;
  }
  const std::vector<std::uint32_t> entities = target_entities(question, tables);
  if (entities.empty()) return;
  switch (question.kind) {
    case QuestionKind::SYMBOLS:
    case QuestionKind::DEF:
      print_symbols(entities, tables);
      break;
    case QuestionKind::REFS:
      print_references(entities, tables, false);
      break;
    case QuestionKind::CALLERS:
      print_references(entities, tables, true);
      break;
    case QuestionKind::CALLEES:
      print_callees(entities, tables);
      break;
    case QuestionKind::OVERRIDES:
      print_symbols(closure(entities, question.all, tables, overriding), tables);
      break;
    case QuestionKind::DERIVED:
      print_symbols(closure(entities, question.all, tables, derived_from), tables);
      break;
    case QuestionKind::BASES:
      print_symbols(closure(entities, question.all, tables, bases_of), tables);
      break;
    case QuestionKind::OUTLINE:
    case QuestionKind::INCLUDERS:
    case QuestionKind::INCLUDES:
      break;
  }
}

}  // namespace kevo
