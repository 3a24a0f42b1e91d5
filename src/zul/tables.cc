#include "zul/tables.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "dbf/tables.h"
#include "zul/entities.h"
#include "zul/files.h"

namespace kevo::zul {

std::string ceiling_error(const std::vector<std::pair<const char*, std::size_t>>& counts) {
  std::string over;
  for (const auto& [table, count] : counts) {
    if (count <= MAX_WIDE_NUMBER) continue;
    over += (over.empty() ? "" : ", ") + std::string(table) + " " + std::to_string(count);
  }
  if (over.empty()) return "";
  return "too many records for the tables (" + over + "): their record numbers reach at most " +
         std::to_string(MAX_WIDE_NUMBER);
}

namespace {

std::uint32_t kind_status(Kind kind) {
  switch (kind) {
    case Kind::Struct: return STATUS_STRUCT;
    case Kind::Union: return STATUS_UNION;
    case Kind::Class: return STATUS_CLASS;
    case Kind::Enum: return STATUS_ENUM;
    case Kind::Typedef:
    case Kind::Alias: return STATUS_TYPEDEF;
    case Kind::Function: return STATUS_FUNCTION;
    case Kind::Method: return STATUS_METHOD;
    case Kind::Variable: return STATUS_VARIABLE;
    case Kind::Field: return STATUS_FIELD;
    case Kind::Enumerator: return STATUS_ENUMERATOR;
    case Kind::Macro: return STATUS_MACRO;
    case Kind::Namespace: return STATUS_NAMESPACE;
    case Kind::Other: break;
  }
  return STATUS_OTHER;
}

std::uint32_t kind_type(Kind kind) {
  switch (kind) {
    case Kind::Struct: return CD_STRUCT;
    case Kind::Union: return CD_UNION;
    case Kind::Class: return CD_CLASS;
    case Kind::Enum: return CD_ENUM;
    case Kind::Typedef: return CD_TYPEDEF;
    case Kind::Alias: return CD_ALIAS;
    case Kind::Function: return CD_FUNCTION;
    case Kind::Method: return CD_METHOD;
    case Kind::Variable: return CD_VARIABLE;
    case Kind::Field: return CD_FIELD;
    case Kind::Enumerator: return CD_ENUMERATOR;
    case Kind::Macro: return CD_MACRO;
    case Kind::Namespace: return CD_NAMESPACE;
    case Kind::Other: break;
  }
  return CD_OTHER;
}

bool too_many(const std::vector<std::pair<const char*, std::size_t>>& counts, std::string& error) {
  error = ceiling_error(counts);
  return !error.empty();
}

// What the stages below share: the merged entities, the record numbers each
// stage hands on to the next, and the tables they fill.
struct TableBuild {
  TableBuild(const Collection& collection, Entities& entities, Tables& tables)
      : c(collection), merged(entities), t(tables) {}

  const Collection& c;
  Entities& merged;
  Tables& t;

  // number_files: the CF record of each file id (0 for none), the real files
  // by path and the marker record for "no real file" last.
  std::vector<std::uint32_t> file_order;  // file ids in CF order
  std::vector<std::uint32_t> cf_of;       // [file id]
  bool marker = false;
  std::uint32_t marker_cf = 0;
  std::uint32_t cf_count = 0;

  // number_declarations: the entities with records in CS order, each one's
  // first CS record, the count of CS records and of CN records.
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> first_cs;  // [entity]
  std::size_t cs_count = 0;
  std::size_t cn_count = 0;  // the distinct names

  // build_cn: the CN record of each name id (0 for a name no record bears).
  std::vector<std::uint32_t> cn_of;

  // build_cd: the CD record of each entity and of each file's scope.
  std::vector<std::uint32_t> cd_of;     // [entity]
  std::vector<std::uint32_t> scope_cd;  // [CF record]

  // build_cs: CS records and macros in each file, for CF.
  std::vector<std::uint32_t> cs_in_file;      // [CF record]
  std::vector<std::uint32_t> macros_in_file;  // [CF record]

  const DeclRecord& principal(std::uint32_t entity) const { return merged.list[entity].records.front(); }
};

// Files: every file of the tree a unit read or an entity is declared in,
// minus those left out, by path; then the files outside the tree that an
// entity is declared in, by path, so that a list of the files shows the
// tree's first; the marker record last when something has no real file.
void number_files(TableBuild& b) {
  const Collection& c = b.c;
  const std::uint32_t file_count = c.files.size();
  auto outside = [&](std::uint32_t f) { return f != 0 && f <= c.file_states.size() && c.file_states[f - 1].outside; };
  std::vector<bool> file_used(file_count + 1, false);
  for (const TuData& tu : c.tus) {
    for (std::uint32_t file : tu.files) {
      if (!outside(file)) file_used[file] = true;
    }
    if (tu.main_file != 0) file_used[tu.main_file] = true;
  }
  for (const Entity& entity : b.merged.list) {
    for (const DeclRecord& record : entity.records) file_used[record.file] = true;
  }
  for (std::uint32_t f = 1; f <= file_count; ++f) {
    if (file_used[f] && usable(c, f)) b.file_order.push_back(f);
  }
  std::sort(b.file_order.begin(), b.file_order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const bool x_out = outside(x);
    const bool y_out = outside(y);
    if (x_out != y_out) return y_out;
    return c.files.at(x) < c.files.at(y);
  });
  b.cf_of.assign(file_count + 1, 0);
  for (std::size_t i = 0; i < b.file_order.size(); ++i) b.cf_of[b.file_order[i]] = static_cast<std::uint32_t>(i + 1);
  b.marker = file_used[0];
  b.marker_cf = static_cast<std::uint32_t>(b.file_order.size() + 1);
  b.cf_of[0] = b.marker ? b.marker_cf : 0;
  b.cf_count = static_cast<std::uint32_t>(b.file_order.size()) + (b.marker ? 1 : 0);
}

// Each entity's records: the principal one (its definition, a tag's before
// the typedef of its name, else its first declaration) first, the others by
// file and line. Then CS: by name; among entities of one name those with a
// definition (or that are methods) first, then the data types (a class
// before its constructors; a bare tag after the other kinds where a function
// or variable bears its name), then the most referred to, then by file, line
// and column of the principal record.
void number_declarations(TableBuild& b) {
  const std::vector<std::uint32_t>& cf_of = b.cf_of;
  auto record_before = [&](const DeclRecord& x, const DeclRecord& y) {
    return std::make_tuple(!x.definition, x.kind == Kind::Typedef, cf_of[x.file], x.line) <
           std::make_tuple(!y.definition, y.kind == Kind::Typedef, cf_of[y.file], y.line);
  };
  for (std::uint32_t e = 0; e < b.merged.list.size(); ++e) {
    Entity& entity = b.merged.list[e];
    if (entity.records.empty()) continue;
    std::sort(entity.records.begin(), entity.records.end(), record_before);
    std::sort(entity.records.begin() + 1, entity.records.end(), [&](const DeclRecord& x, const DeclRecord& y) {
      return std::make_tuple(cf_of[x.file], x.line) < std::make_tuple(cf_of[y.file], y.line);
    });
    b.order.push_back(e);
  }
  std::vector<std::uint32_t> uses(b.merged.list.size(), 0);  // [entity]: its references
  for (const EntityRef& ref : b.merged.refs) ++uses[ref.entity];
  const Collection& c = b.c;
  // The names that a function or a variable bears: there a struct, union or
  // enum tag that no typedef of its name accompanies (C spells it with its
  // keyword) comes after the other kinds.
  std::unordered_set<std::uint32_t> function_names;
  for (std::uint32_t e : b.order) {
    const DeclRecord& principal = b.principal(e);
    if (principal.kind == Kind::Function || principal.kind == Kind::Variable) function_names.insert(principal.name);
  }
  // 0 a data type, 1 another kind, 2 a tag that yields to a function or variable.
  auto kind_rank = [&](std::uint32_t e) {
    const DeclRecord& principal = b.principal(e);
    if (!is_data_type(principal.kind)) return 1;
    const bool tag = principal.kind == Kind::Struct || principal.kind == Kind::Union || principal.kind == Kind::Enum;
    if (!tag || function_names.count(principal.name) == 0) return 0;
    for (const DeclRecord& record : b.merged.list[e].records) {
      if (record.kind == Kind::Typedef) return 0;
    }
    return 2;
  };
  // A method that is only declared (a pure virtual, an interface) counts as
  // defined: it is what a C++ user means by its name.
  auto defined = [&](const DeclRecord& principal) { return principal.definition || principal.kind == Kind::Method; };
  std::vector<std::uint8_t> rank(b.merged.list.size(), 1);
  for (std::uint32_t e : b.order) rank[e] = static_cast<std::uint8_t>(kind_rank(e));
  std::sort(b.order.begin(), b.order.end(), [&](std::uint32_t ex, std::uint32_t ey) {
    const DeclRecord& x = b.principal(ex);
    const DeclRecord& y = b.principal(ey);
    const std::string& nx = c.names.at(x.name);
    const std::string& ny = c.names.at(y.name);
    if (nx != ny) return nx < ny;
    return std::make_tuple(!defined(x), rank[ex], ~uses[ex], cf_of[x.file], x.line, x.column,
                           c.usrs.at(b.merged.list[ex].usr)) <
           std::make_tuple(!defined(y), rank[ey], ~uses[ey], cf_of[y.file], y.line, y.column,
                           c.usrs.at(b.merged.list[ey].usr));
  });
  b.first_cs.assign(b.merged.list.size(), 0);
  for (std::size_t i = 0; i < b.order.size(); ++i) {
    const std::uint32_t e = b.order[i];
    b.first_cs[e] = static_cast<std::uint32_t>(b.cs_count + 1);
    b.cs_count += b.merged.list[e].records.size();
    // In name order, each name's entities lie together.
    if (i == 0 || b.principal(e).name != b.principal(b.order[i - 1]).name) ++b.cn_count;
  }
}

// CN: the distinct names.
void build_cn(TableBuild& b) {
  const Collection& c = b.c;
  std::vector<std::uint32_t> name_ids;
  for (std::uint32_t e : b.order) name_ids.push_back(b.principal(e).name);
  std::sort(name_ids.begin(), name_ids.end(),
            [&](std::uint32_t x, std::uint32_t y) { return c.names.at(x) < c.names.at(y); });
  name_ids.erase(std::unique(name_ids.begin(), name_ids.end()), name_ids.end());
  b.cn_of.assign(std::size_t{c.names.size()} + 1, 0);
  b.t.cn.reserve(name_ids.size());
  for (std::size_t i = 0; i < name_ids.size(); ++i) {
    b.cn_of[name_ids[i]] = static_cast<std::uint32_t>(i + 1);
    b.t.cn.push_back(CnRow{c.names.at(name_ids[i])});
  }
}

// CD: a record for each file's scope and one for each entity, by file and
// line; at one line the wider range first.
void build_cd(TableBuild& b) {
  struct CdItem {
    std::uint32_t cf, first, last, entity;  // entity NO_ENTITY: the file's scope
  };
  const Collection& c = b.c;
  std::vector<CdItem> items;
  for (std::uint32_t f : b.file_order) {
    const std::uint32_t lines = f <= c.file_states.size() ? c.file_states[f - 1].facts.lines : 0;
    items.push_back({b.cf_of[f], 1, std::max<std::uint32_t>(lines, 1), NO_ENTITY});
  }
  for (std::uint32_t e : b.order) {
    const DeclRecord& principal = b.principal(e);
    if (principal.file == 0) {
      items.push_back({b.marker_cf, 0, 0, e});
    } else {
      items.push_back({b.cf_of[principal.file], principal.first_line, principal.last_line, e});
    }
  }
  std::sort(items.begin(), items.end(), [&](const CdItem& x, const CdItem& y) {
    // Within one range, the order of the names in the text (an enum before
    // its enumerators on one line).
    auto place = [&](const CdItem& item) {
      if (item.entity == NO_ENTITY) return std::make_tuple(0u, 0u, 0u);
      const DeclRecord& principal = b.principal(item.entity);
      return std::make_tuple(principal.line, principal.column, b.first_cs[item.entity]);
    };
    return std::make_tuple(x.cf, x.first, y.last, place(x)) < std::make_tuple(y.cf, y.first, x.last, place(y));
  });
  b.cd_of.assign(b.merged.list.size(), 0);
  b.scope_cd.assign(b.cf_count + 1, 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CdItem& item = items[i];
    CdRow row;
    row.id_src = item.cf;
    row.line = item.first;
    if (item.entity == NO_ENTITY) {
      row.t_lines = item.last;
      row.type = CD_FILE_SCOPE;
      b.scope_cd[item.cf] = static_cast<std::uint32_t>(i + 1);
    } else {
      const Entity& entity = b.merged.list[item.entity];
      b.cd_of[item.entity] = static_cast<std::uint32_t>(i + 1);
      row.t_lines = item.first == 0 ? 0 : item.last - item.first + 1;
      row.type = kind_type(entity.records.front().kind);
      row.used = entity.used ? 1 : 0;
    }
    b.t.cd.push_back(row);
  }
  b.t.entities = static_cast<std::uint32_t>(b.order.size());
}

// CS: each entity's records in order, with the entity's container and its
// count of members.
void build_cs(TableBuild& b) {
  const std::vector<Entity>& entities = b.merged.list;
  std::vector<std::uint32_t> members(entities.size(), 0);
  for (std::uint32_t e : b.order) {
    for (const DeclRecord& record : entities[e].records) {
      if (record.parent != NO_ENTITY && !entities[record.parent].records.empty() && record.parent != e) {
        ++members[record.parent];
      }
    }
  }
  b.cs_in_file.assign(b.cf_count + 1, 0);
  b.macros_in_file.assign(b.cf_count + 1, 0);
  for (std::uint32_t e : b.order) {
    const Entity& entity = entities[e];
    const DeclRecord& principal = entity.records.front();
    for (const DeclRecord& record : entity.records) {
      CsRow row;
      row.name = b.c.names.at(principal.name);
      if (record.parent != NO_ENTITY && record.parent != e) row.id_m = b.first_cs[record.parent];
      row.id_p = b.first_cs[e];
      row.id_d = b.cd_of[e];
      row.id_src = b.cf_of[record.file];
      row.line = record.line;
      std::uint32_t kind = kind_status(principal.kind);
      if (is_data_type(principal.kind) && &record != &principal) kind = STATUS_TYPE_REDECLARATION;
      row.status = kind | (record.definition ? STATUS_DEFINITION : 0);
      row.mcnt = members[e];
      ++b.cs_in_file[row.id_src];
      if (principal.kind == Kind::Macro) ++b.macros_in_file[row.id_src];
      b.t.cs.push_back(row);
    }
  }
}

// CE: by file, line and column; each in the innermost CD range of its file
// that holds its line, else in the file's own scope record.
void build_ce(TableBuild& b) {
  const std::vector<CdRow>& cd = b.t.cd;
  // Sorted by their keys, each made once: the same comparisons in the same
  // order as a sort of the references themselves, so the same order.
  struct Keyed {
    std::uint64_t high, low;  // CF record and line; column and first CS record
    std::uint32_t ref;
  };
  std::vector<Keyed> keyed(b.merged.refs.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    const EntityRef& ref = b.merged.refs[i];
    keyed[i] = {std::uint64_t{b.cf_of[ref.file]} << 32 | ref.line,
                std::uint64_t{ref.column} << 32 | b.first_cs[ref.entity], static_cast<std::uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
    return x.high != y.high ? x.high < y.high : x.low < y.low;
  });
  std::size_t next_cd = 0;
  std::vector<std::size_t> open;  // indexes into cd, innermost last
  std::uint32_t current_cf = 0;
  b.t.ce.reserve(keyed.size());
  for (const Keyed& key : keyed) {
    const EntityRef& ref = b.merged.refs[key.ref];
    const std::uint32_t cf = static_cast<std::uint32_t>(key.high >> 32);
    if (cf != current_cf) {
      current_cf = cf;
      open.clear();
      while (next_cd < cd.size() && cd[next_cd].id_src < cf) ++next_cd;
    }
    while (next_cd < cd.size() && cd[next_cd].id_src == cf && cd[next_cd].line <= ref.line) {
      const CdRow& range = cd[next_cd];
      while (!open.empty() && cd[open.back()].line + cd[open.back()].t_lines <= range.line) open.pop_back();
      if (range.t_lines > 0) open.push_back(next_cd);
      ++next_cd;
    }
    while (!open.empty() && cd[open.back()].line + cd[open.back()].t_lines <= ref.line) open.pop_back();
    CeRow row;
    row.id_d = open.empty() ? b.scope_cd[cf] : static_cast<std::uint32_t>(open.back() + 1);
    row.id_n = b.cn_of[b.principal(ref.entity).name];
    row.id_s = static_cast<std::uint32_t>(key.low);
    row.line = ref.line;
    row.access = ref.access;
    row.params = std::min<std::uint32_t>(ref.params, MAX_FIELD_5);
    b.t.ce.push_back(row);
  }
}

// CF: the real files by path with their facts, then the marker record.
void build_cf(TableBuild& b) {
  const Collection& c = b.c;
  for (std::uint32_t f : b.file_order) {
    const std::string& path = c.files.at(f);
    const std::size_t slash = path.rfind('/');
    CfRow row;
    row.path = path.substr(0, slash + 1);
    row.fname = path.substr(slash + 1);
    if (f <= c.file_states.size()) {
      const FileState& state = c.file_states[f - 1];
      row.ftime = state.facts.ftime;
      row.size = static_cast<std::uint32_t>(state.facts.size);
      row.cbytes = state.facts.code_bytes;
      row.lines = state.facts.lines;
      row.loc = state.facts.code_lines;
      row.flag = (state.main_file ? FLAG_MAIN_FILE : 0) | (state.had_errors ? FLAG_ERRORS : 0) |
                 (state.outside ? FLAG_OUTSIDE : 0);
    }
    row.cnt = b.cs_in_file[b.cf_of[f]];
    row.mcnt = b.macros_in_file[b.cf_of[f]];
    b.t.cf.push_back(row);
  }
  if (b.marker) {
    CfRow row;
    row.path = USER_DEFINED_PATH;
    row.cnt = b.cs_in_file[b.marker_cf];
    row.mcnt = b.macros_in_file[b.marker_cf];
    b.t.cf.push_back(row);
  }
}

// CI: each include edge between two files of CF, by including file, line
// and included file; each edge once, however many units met it.
void build_ci(TableBuild& b) {
  for (const RawInclude& include : b.c.includes) {
    const std::uint32_t from = b.cf_of[include.file];
    const std::uint32_t to = b.cf_of[include.included];
    if (from == 0 || to == 0) continue;
    b.t.ci.push_back(CiRow{.id_src = from, .line = include.line, .id_inc = to});
  }
  auto key = [](const CiRow& row) { return std::make_tuple(row.id_src, row.line, row.id_inc); };
  std::sort(b.t.ci.begin(), b.t.ci.end(), [&](const CiRow& x, const CiRow& y) { return key(x) < key(y); });
  b.t.ci.erase(std::unique(b.t.ci.begin(), b.t.ci.end(),
                           [&](const CiRow& x, const CiRow& y) { return key(x) == key(y); }),
               b.t.ci.end());
}

// What makes the tables wide: a table of more records than 5 digits number,
// a file of more lines than they hold or longer than SIZE holds. Every other
// number follows from these (a line, a count of records). Empty when the
// specified schema serves.
std::vector<std::string> wide_reasons(const TableBuild& b) {
  std::vector<std::string> reasons;
  const std::pair<const char*, std::size_t> counts[] = {
      {"CS", b.t.cs.size()}, {"CD", b.t.cd.size()}, {"CF", b.t.cf.size()}, {"CN", b.t.cn.size()}};
  for (const auto& [table, count] : counts) {
    if (count > MAX_FIELD_5) reasons.push_back(std::string(table) + " has " + std::to_string(count) + " records");
  }
  const Collection& c = b.c;
  for (std::uint32_t f : b.file_order) {
    if (f > c.file_states.size()) continue;
    const FileFacts& facts = c.file_states[f - 1].facts;
    if (facts.lines > MAX_FIELD_5) {
      reasons.push_back(c.files.at(f) + " has " + std::to_string(facts.lines) + " lines");
    } else if (facts.size > MAX_FILE_SIZE) {
      reasons.push_back(c.files.at(f) + " has " + std::to_string(facts.size) + " bytes");
    }
  }
  return reasons;
}

}  // namespace

bool build_tables(const Collection& collection, Tables& tables, std::string& error) {
  tables = Tables{};
  Entities merged = merge_entities(collection);
  TableBuild b(collection, merged, tables);
  number_files(b);
  number_declarations(b);
  // Every table past the record numbers of the wide schema is named at
  // once, before a row is built.
  if (too_many({{"CS", b.cs_count},
                {"CD", b.order.size() + b.file_order.size()},
                {"CF", b.cf_count},
                {"CN", b.cn_count}},
               error)) {
    return false;
  }
  build_cn(b);
  build_cd(b);
  build_cs(b);
  build_ce(b);
  build_cf(b);
  build_ci(b);
  tables.wide_because = wide_reasons(b);
  return true;
}

}  // namespace kevo::zul
