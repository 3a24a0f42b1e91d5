#include <algorithm>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "dbf/tables.h"
#include "zul/indexer.h"

namespace kevo::zul {
namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

bool is_data_type(Kind kind) {
  return kind == Kind::Struct || kind == Kind::Union || kind == Kind::Class || kind == Kind::Enum ||
         kind == Kind::Typedef || kind == Kind::Alias;
}

// Kinds that are declared only once, so that every declaration is where the
// entity is defined.
bool declared_once(Kind kind) { return kind == Kind::Field || kind == Kind::Enumerator || kind == Kind::Macro; }

// A declaration that marks a place where its entity is defined. A namespace
// is opened in many places and is one entity all the same.
bool defines(const RawDecl& decl) {
  return decl.kind != Kind::Namespace && (decl.definition || declared_once(decl.kind));
}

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

struct Site {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  bool operator<(const Site& other) const { return std::tie(file, line) < std::tie(other.file, other.line); }
  bool operator==(const Site& other) const { return file == other.file && line == other.line; }
};

// One declaration record of an entity.
struct Record {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t first_line = 0;
  std::uint32_t last_line = 0;
  std::uint32_t column = 0;
  std::uint32_t name = 0;
  std::uint32_t parent = NONE;  // entity
  Kind kind = Kind::Other;
  bool definition = false;
  std::uint32_t cs = 0;  // its CS record number
};

struct Entity {
  std::uint32_t usr = 0;
  std::vector<Record> records;  // principal first once ordered
  bool used = false;
  std::uint32_t members = 0;
  std::uint32_t cd = 0;
  std::uint32_t first_cs = 0;
};

struct Ref {
  std::uint32_t entity;
  std::uint32_t file;
  std::uint32_t line;
  std::uint32_t column;
  std::uint32_t params;
  Access access;
};

struct KeyHash {
  std::size_t operator()(const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>& key) const {
    std::size_t h = std::get<0>(key);
    h = h * 1000003u ^ std::get<1>(key);
    h = h * 1000003u ^ std::get<2>(key);
    h = h * 1000003u ^ std::get<3>(key);
    return h;
  }
};

// The length of the common leading folders of two paths.
std::size_t common_folders(const std::string& a, const std::string& b) {
  std::size_t common = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/') common = i + 1;
  }
  return common;
}

bool too_many(const char* table, const char* what, std::size_t count, std::string& error) {
  if (count <= MAX_FIELD_5) return false;
  error = std::string("too many ") + what + " for table " + table + ": " + std::to_string(count) +
          ", its record numbers reach at most " + std::to_string(MAX_FIELD_5);
  return true;
}

}  // namespace

bool build_tables(const Collection& c, Tables& t, std::string& error) {
  t = Tables{};
  const std::uint32_t usr_count = c.usrs.size();
  const std::uint32_t file_count = c.files.size();
  auto usable = [&](std::uint32_t file) {
    return file == 0 || file > c.file_states.size() || !c.file_states[file - 1].excluded;
  };

  // Where each USR is defined. More than one place means more than one
  // entity: the same struct name in two programs of one tree.
  std::vector<std::vector<Site>> sites(usr_count + 1);
  std::vector<bool> declared(usr_count + 1, false);
  for (const TuData& tu : c.tus) {
    for (const RawDecl& decl : tu.decls) {
      if (!usable(decl.file) || c.names.at(decl.name).size() > MAX_TEXT_FIELD) continue;
      declared[decl.usr] = true;
      if (defines(decl)) sites[decl.usr].push_back({decl.file, decl.line});
    }
  }
  std::vector<std::uint32_t> first_entity(usr_count + 2, 0);
  for (std::uint32_t u = 1; u <= usr_count; ++u) {
    std::sort(sites[u].begin(), sites[u].end());
    sites[u].erase(std::unique(sites[u].begin(), sites[u].end()), sites[u].end());
    const std::uint32_t n = declared[u] ? std::max<std::uint32_t>(1, static_cast<std::uint32_t>(sites[u].size())) : 0;
    first_entity[u + 1] = first_entity[u] + n;
  }
  std::vector<Entity> entities(first_entity[usr_count + 1]);
  for (std::uint32_t u = 1; u <= usr_count; ++u) {
    for (std::uint32_t e = first_entity[u]; e < first_entity[u + 1]; ++e) entities[e].usr = u;
  }

  // Records and references, each given to the entity its unit saw.
  std::unordered_set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>, KeyHash> seen_records;
  std::unordered_set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>, KeyHash> seen_refs;
  std::vector<Ref> refs;
  for (const TuData& tu : c.tus) {
    std::unordered_map<std::uint32_t, std::uint32_t> chosen;  // usr -> entity, for USRs with several
    for (const RawDecl& decl : tu.decls) {
      if (sites[decl.usr].size() > 1 && defines(decl) && usable(decl.file) && chosen.count(decl.usr) == 0) {
        const auto& s = sites[decl.usr];
        const auto at = std::lower_bound(s.begin(), s.end(), Site{decl.file, decl.line});
        chosen[decl.usr] = first_entity[decl.usr] + static_cast<std::uint32_t>(at - s.begin());
      }
    }
    const std::string& main_path = tu.main_file != 0 ? c.files.at(tu.main_file) : std::string();
    auto entity_of = [&](std::uint32_t usr) -> std::uint32_t {
      if (usr == 0 || first_entity[usr] == first_entity[usr + 1]) return NONE;
      if (sites[usr].size() <= 1) return first_entity[usr];
      const auto found = chosen.find(usr);
      if (found != chosen.end()) return found->second;
      // The unit saw no definition: the one nearest to its main file.
      std::size_t best = 0;
      std::size_t best_common = 0;
      for (std::size_t k = 0; k < sites[usr].size(); ++k) {
        const std::uint32_t file = sites[usr][k].file;
        const std::size_t common = file == 0 ? 0 : common_folders(c.files.at(file), main_path);
        if (common > best_common) {
          best = k;
          best_common = common;
        }
      }
      const std::uint32_t entity = first_entity[usr] + static_cast<std::uint32_t>(best);
      chosen[usr] = entity;
      return entity;
    };
    for (const RawDecl& decl : tu.decls) {
      if (!usable(decl.file) || c.names.at(decl.name).size() > MAX_TEXT_FIELD) continue;
      const std::uint32_t entity = entity_of(decl.usr);
      if (entity == NONE || !seen_records.insert({entity, decl.file, decl.line, 0}).second) continue;
      Record record;
      record.file = decl.file;
      record.line = decl.line;
      record.column = decl.column;
      record.first_line = decl.first_line;
      record.last_line = std::max(decl.first_line, decl.last_line);
      record.name = decl.name;
      record.parent = entity_of(decl.parent_usr);
      record.kind = decl.kind;
      record.definition = defines(decl);
      entities[entity].records.push_back(record);
    }
    for (const RawRef& ref : tu.refs) {
      if (!usable(ref.file) || ref.file == 0) continue;
      const std::uint32_t entity = entity_of(ref.usr);
      if (entity == NONE || !seen_refs.insert({entity, ref.file, ref.line, ref.column}).second) continue;
      refs.push_back({entity, ref.file, ref.line, ref.column, ref.params, ref.access});
    }
  }

  // Files: the real ones by path, the marker record last.
  std::vector<bool> file_used(file_count + 1, false);
  for (const TuData& tu : c.tus) {
    for (std::uint32_t file : tu.files) file_used[file] = true;
    if (tu.main_file != 0) file_used[tu.main_file] = true;
  }
  for (const Entity& entity : entities) {
    for (const Record& record : entity.records) file_used[record.file] = true;
  }
  std::vector<std::uint32_t> file_order;
  for (std::uint32_t f = 1; f <= file_count; ++f) {
    if (file_used[f] && usable(f)) file_order.push_back(f);
  }
  std::sort(file_order.begin(), file_order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return c.files.at(a) < c.files.at(b); });
  std::vector<std::uint32_t> cf_of(file_count + 1, 0);
  for (std::size_t i = 0; i < file_order.size(); ++i) cf_of[file_order[i]] = static_cast<std::uint32_t>(i + 1);
  const bool marker = file_used[0];
  const std::uint32_t marker_cf = static_cast<std::uint32_t>(file_order.size() + 1);
  cf_of[0] = marker ? marker_cf : 0;
  const std::uint32_t cf_count = static_cast<std::uint32_t>(file_order.size()) + (marker ? 1 : 0);

  // Each entity's records: the principal one (its definition, else its first
  // declaration) first, the others by file and line.
  auto record_before = [&](const Record& a, const Record& b) {
    return std::make_tuple(!a.definition, cf_of[a.file], a.line) < std::make_tuple(!b.definition, cf_of[b.file], b.line);
  };
  std::vector<std::uint32_t> order;
  for (std::uint32_t e = 0; e < entities.size(); ++e) {
    Entity& entity = entities[e];
    if (entity.records.empty()) continue;
    std::sort(entity.records.begin(), entity.records.end(), record_before);
    std::sort(entity.records.begin() + 1, entity.records.end(), [&](const Record& a, const Record& b) {
      return std::make_tuple(cf_of[a.file], a.line) < std::make_tuple(cf_of[b.file], b.line);
    });
    order.push_back(e);
  }
  for (const Ref& ref : refs) entities[ref.entity].used = true;

  // CS: by name; among entities of one name those with a definition first,
  // and of those the data types (a class before its constructors).
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Record& x = entities[a].records.front();
    const Record& y = entities[b].records.front();
    const std::string& nx = c.names.at(x.name);
    const std::string& ny = c.names.at(y.name);
    if (nx != ny) return nx < ny;
    return std::make_tuple(!x.definition, !is_data_type(x.kind), cf_of[x.file], x.line, c.usrs.at(entities[a].usr)) <
           std::make_tuple(!y.definition, !is_data_type(y.kind), cf_of[y.file], y.line, c.usrs.at(entities[b].usr));
  });
  std::size_t cs_count = 0;
  for (std::uint32_t e : order) {
    entities[e].first_cs = static_cast<std::uint32_t>(cs_count + 1);
    for (Record& record : entities[e].records) record.cs = static_cast<std::uint32_t>(++cs_count);
  }
  const std::size_t cd_entity_count = order.size();
  if (too_many("CS", "declarations", cs_count, error) ||
      too_many("CD", "entities and files", cd_entity_count + file_order.size(), error) ||
      too_many("CF", "files", cf_count, error)) {
    return false;
  }

  // CN: the distinct names.
  std::vector<std::uint32_t> name_ids;
  for (std::uint32_t e : order) name_ids.push_back(entities[e].records.front().name);
  std::sort(name_ids.begin(), name_ids.end(),
            [&](std::uint32_t a, std::uint32_t b) { return c.names.at(a) < c.names.at(b); });
  name_ids.erase(std::unique(name_ids.begin(), name_ids.end()), name_ids.end());
  if (too_many("CN", "names", name_ids.size(), error)) return false;
  std::unordered_map<std::uint32_t, std::uint32_t> cn_of;
  for (std::size_t i = 0; i < name_ids.size(); ++i) {
    cn_of[name_ids[i]] = static_cast<std::uint32_t>(i + 1);
    t.cn.push_back(c.names.at(name_ids[i]));
  }

  // CD: a record for each file's scope and one for each entity, by file and
  // line; at one line the wider range first.
  struct CdItem {
    std::uint32_t cf, first, last, entity;  // entity NONE: the file's scope
  };
  std::vector<CdItem> items;
  for (std::uint32_t f : file_order) {
    const std::uint32_t lines = f <= c.file_states.size() ? c.file_states[f - 1].facts.lines : 0;
    items.push_back({cf_of[f], 1, std::max<std::uint32_t>(lines, 1), NONE});
  }
  for (std::uint32_t e : order) {
    const Record& principal = entities[e].records.front();
    if (principal.file == 0) {
      items.push_back({marker_cf, 0, 0, e});
    } else {
      items.push_back({cf_of[principal.file], principal.first_line, principal.last_line, e});
    }
  }
  std::sort(items.begin(), items.end(), [&](const CdItem& a, const CdItem& b) {
    // Within one range, the order of the names in the text (an enum before
    // its enumerators on one line).
    auto place = [&](const CdItem& item) {
      if (item.entity == NONE) return std::make_tuple(0u, 0u, 0u);
      const Record& principal = entities[item.entity].records.front();
      return std::make_tuple(principal.line, principal.column, entities[item.entity].first_cs);
    };
    return std::make_tuple(a.cf, a.first, b.last, place(a)) < std::make_tuple(b.cf, b.first, a.last, place(b));
  });
  std::vector<std::uint32_t> scope_cd(cf_count + 1, 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CdItem& item = items[i];
    CdRow row;
    row.id_src = item.cf;
    row.line = item.first;
    if (item.entity == NONE) {
      row.t_lines = item.last;
      row.type = CD_FILE_SCOPE;
      scope_cd[item.cf] = static_cast<std::uint32_t>(i + 1);
    } else {
      Entity& entity = entities[item.entity];
      entity.cd = static_cast<std::uint32_t>(i + 1);
      row.t_lines = item.first == 0 ? 0 : item.last - item.first + 1;
      row.type = kind_type(entity.records.front().kind);
      row.used = entity.used ? 1 : 0;
    }
    t.cd.push_back(row);
  }
  t.entities = static_cast<std::uint32_t>(cd_entity_count);

  // CS rows.
  for (std::uint32_t e : order) {
    for (const Record& record : entities[e].records) {
      if (record.parent != NONE && !entities[record.parent].records.empty() && record.parent != e) {
        ++entities[record.parent].members;
      }
    }
  }
  std::vector<std::uint32_t> cs_in_file(cf_count + 1, 0);
  std::vector<std::uint32_t> macros_in_file(cf_count + 1, 0);
  for (std::uint32_t e : order) {
    const Entity& entity = entities[e];
    const Record& principal = entity.records.front();
    for (const Record& record : entity.records) {
      CsRow row;
      row.name = c.names.at(principal.name);
      if (record.parent != NONE && record.parent != e) row.id_m = entities[record.parent].first_cs;
      row.id_p = entity.first_cs;
      row.id_d = entity.cd;
      row.id_src = cf_of[record.file];
      row.line = record.line;
      std::uint32_t kind = kind_status(principal.kind);
      if (is_data_type(principal.kind) && &record != &principal) kind = STATUS_TYPE_REDECLARATION;
      row.status = kind | (record.definition ? STATUS_DEFINITION : 0);
      row.mcnt = entity.members;
      ++cs_in_file[row.id_src];
      if (principal.kind == Kind::Macro) ++macros_in_file[row.id_src];
      t.cs.push_back(row);
    }
  }

  // CE: by file, line and column; each in the innermost CD range of its file
  // that holds its line, else in the file's own scope record.
  std::sort(refs.begin(), refs.end(), [&](const Ref& a, const Ref& b) {
    return std::make_tuple(cf_of[a.file], a.line, a.column, entities[a.entity].first_cs) <
           std::make_tuple(cf_of[b.file], b.line, b.column, entities[b.entity].first_cs);
  });
  std::size_t next_cd = 0;
  std::vector<std::size_t> open;  // indexes into t.cd, innermost last
  std::uint32_t current_cf = 0;
  for (const Ref& ref : refs) {
    const std::uint32_t cf = cf_of[ref.file];
    if (cf != current_cf) {
      current_cf = cf;
      open.clear();
      while (next_cd < t.cd.size() && t.cd[next_cd].id_src < cf) ++next_cd;
    }
    while (next_cd < t.cd.size() && t.cd[next_cd].id_src == cf && t.cd[next_cd].line <= ref.line) {
      const CdRow& row = t.cd[next_cd];
      while (!open.empty() && t.cd[open.back()].line + t.cd[open.back()].t_lines <= row.line) open.pop_back();
      if (row.t_lines > 0) open.push_back(next_cd);
      ++next_cd;
    }
    while (!open.empty() && t.cd[open.back()].line + t.cd[open.back()].t_lines <= ref.line) open.pop_back();
    CeRow row;
    row.id_d = open.empty() ? scope_cd[cf] : static_cast<std::uint32_t>(open.back() + 1);
    const Entity& entity = entities[ref.entity];
    row.id_n = cn_of[entity.records.front().name];
    row.id_s = entity.first_cs;
    row.line = ref.line;
    row.access = ref.access;
    row.params = std::min<std::uint32_t>(ref.params, MAX_FIELD_5);
    t.ce.push_back(row);
  }

  // CF rows.
  for (std::uint32_t f : file_order) {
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
      row.flag = (state.main_file ? FLAG_MAIN_FILE : 0) | (state.had_errors ? FLAG_ERRORS : 0);
    }
    row.cnt = cs_in_file[cf_of[f]];
    row.mcnt = macros_in_file[cf_of[f]];
    t.cf.push_back(row);
  }
  if (marker) {
    CfRow row;
    row.path = USER_DEFINED_PATH;
    row.cnt = cs_in_file[marker_cf];
    row.mcnt = macros_in_file[marker_cf];
    t.cf.push_back(row);
  }
  return true;
}

}  // namespace kevo::zul
