#include "zul/entities.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "dbf/tables.h"

namespace kevo::zul {
namespace {

// Kinds that are declared only once, so that every declaration is where the
// entity is defined.
bool declared_once(Kind kind) { return kind == Kind::Field || kind == Kind::Enumerator || kind == Kind::Macro; }

// A declaration that marks a place where its entity is defined. A namespace
// is opened in many places and is one entity all the same.
bool defines(const RawDecl& decl) {
  return decl.kind != Kind::Namespace && (decl.definition || declared_once(decl.kind));
}

// A place where a USR is defined, with the name and kind declared there.
struct Site {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t name = 0;
  Kind kind = Kind::Other;
};

// A map from places (entity, file, line) to a number, open addressing in
// one array: the merge asks it once per declaration and reference of every
// unit.
class PlaceMap {
 public:
  /// The number stored for the place, after storing `value` there when the
  /// place was not in the map yet (then `added` is true).
  /// Room for `places` without growing.
  void reserve(std::size_t places) {
    std::size_t slots = 1024;
    while (slots < places * 2 + 2) slots *= 2;
    if (slots > slots_.size()) grow(slots);
  }

  std::uint32_t insert(std::uint32_t entity, std::uint32_t file, std::uint32_t line, std::uint32_t value,
                       bool& added) {
    if ((size_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 1024 : slots_.size() * 2);
    const Slot key{entity, file, line, value};
    for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.entity == EMPTY) {
        slot = key;
        ++size_;
        added = true;
        return value;
      }
      if (slot.entity == entity && slot.file == file && slot.line == line) {
        added = false;
        return slot.value;
      }
    }
  }

 private:
  static constexpr std::uint32_t EMPTY = NO_ENTITY;  // never an entity of a place
  struct Slot {
    std::uint32_t entity = EMPTY, file = 0, line = 0, value = 0;
  };
  static std::size_t hash(const Slot& s) {
    std::uint64_t h = (static_cast<std::uint64_t>(s.entity) << 32 | s.file) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(s.line) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  void grow(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    mask_ = slots_.size() - 1;
    size_ = 0;
    bool added = false;
    for (const Slot& slot : old) {
      if (slot.entity != EMPTY) insert(slot.entity, slot.file, slot.line, slot.value, added);
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// The references kept, found by their place (entity, file, line): open
// addressing in one array of their indexes into the list of references,
// each with the low bits of its place's hash, so that a reference costs
// 8 bytes a slot, not a copy of its place; the table grows with the
// references kept, not with those the units hold.
class RefPlaces {
 public:
  explicit RefPlaces(const std::vector<EntityRef>& refs) : refs_(refs) {}

  /// Room for `places` without growing.
  void reserve(std::size_t places) {
    std::size_t slots = 1024;
    while (slots < places * 2 + 2) slots *= 2;
    while (slots_.size() < slots) grow();
  }

  /// The index of the reference kept at the place of `ref`, after storing
  /// `index` (where the caller adds `ref` when `added` comes back true) when
  /// there is none yet.
  std::uint32_t insert(std::uint32_t entity, std::uint32_t file, std::uint32_t line, std::uint32_t index,
                       bool& added) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const auto hash = static_cast<std::uint32_t>(place_hash(entity, file, line));
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.index == EMPTY) {
        slot = {index, hash};
        ++size_;
        added = true;
        return index;
      }
      if (slot.hash != hash) continue;
      const EntityRef& kept = refs_[slot.index];
      if (kept.entity == entity && kept.file == file && kept.line == line) {
        added = false;
        return slot.index;
      }
    }
  }

 private:
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t index = EMPTY;
    std::uint32_t hash = 0;
  };
  static std::size_t place_hash(std::uint32_t entity, std::uint32_t file, std::uint32_t line) {
    std::uint64_t h = (static_cast<std::uint64_t>(entity) << 32 | file) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(line) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.index == EMPTY) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].index != EMPTY) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }
  const std::vector<EntityRef>& refs_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Of two references to one entity on one line, the one kept: an override
// or base record (it tells what the declaration on the line is, which a
// use beside it does not), else the first by column.
bool ref_before(Access a, std::uint32_t a_column, Access b, std::uint32_t b_column) {
  const bool a_declares = a == ACCESS_OVERRIDE || a == ACCESS_BASE;
  const bool b_declares = b == ACCESS_OVERRIDE || b == ACCESS_BASE;
  if (a_declares != b_declares) return a_declares;
  return a_column < b_column;
}

// The length of the common leading folders of two paths.
std::size_t common_folders(const std::string& a, const std::string& b) {
  std::size_t common = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/') common = i + 1;
  }
  return common;
}

// The state of the merge: where each USR is defined, which entities it was
// split into, and which of those are one entity all the same.
class Merger {
 public:
  explicit Merger(const Collection& c) : c_(c), seen_refs_(merged_.refs) {}

  Entities run() {
    find_sites();
    join_same_places();
    find_runs_of_the_unit();
    join_typedefs_with_their_tags();
    seen_records_.reserve(c_.decls.items());
    // The references kept are at most the distinct ones the runs hold.
    seen_refs_.reserve(c_.refs.items());
    merged_.refs.reserve(c_.refs.items());
    for (const TuData& tu : c_.tus) add_unit_records(tu);
    keep_tree_records();
    for (const EntityRef& ref : merged_.refs) merged_.list[ref.entity].used = true;
    return std::move(merged_);
  }

 private:
  bool usable(std::uint32_t file) const { return zul::usable(c_, file); }
  bool kept(const RawDecl& decl) const {
    return usable(decl.file) && c_.names.at(decl.name).size() <= MAX_TEXT_FIELD;
  }

  // Places in a fixed order: by path, line and column.
  bool site_before(const Site& x, const Site& y) const {
    if (x.file != y.file) {
      if (x.file == 0 || y.file == 0) return x.file < y.file;
      return c_.files.at(x.file) < c_.files.at(y.file);
    }
    return std::tie(x.line, x.column) < std::tie(y.line, y.column);
  }

  // Places in a fixed order, whatever order they were met in: by path,
  // line, column, then name and kind (a USR declared at one place under two
  // names).
  bool site_before_all(const Site& x, const Site& y) const {
    if (site_before(x, y)) return true;
    if (site_before(y, x)) return false;
    return std::tie(x.name, x.kind) < std::tie(y.name, y.kind);
  }

  // Where each USR is defined. More than one place means more than one
  // entity: the same struct name in two programs of one tree. The units
  // share most runs of declarations (the same header read the same way):
  // each distinct run is looked at once.
  void find_sites() {
    const std::uint32_t usr_count = c_.usrs.size();
    sites_.assign(usr_count + 1, {});
    std::vector<bool> declared(usr_count + 1, false);
    for (std::uint32_t run = 0; run < c_.decls.runs(); ++run) {
      for (const RawDecl* decl = c_.decls.begin(run); decl != c_.decls.end(run); ++decl) {
        if (!kept(*decl)) continue;
        declared[decl->usr] = true;
        if (defines(*decl)) sites_[decl->usr].push_back({decl->file, decl->line, decl->column, decl->name, decl->kind});
      }
    }
    first_entity_.assign(usr_count + 2, 0);
    for (std::uint32_t u = 1; u <= usr_count; ++u) {
      std::vector<Site>& s = sites_[u];
      if (s.size() > 1) {
        // One site per file and line, its first column.
        std::sort(s.begin(), s.end(), [&](const Site& x, const Site& y) { return site_before_all(x, y); });
        s.erase(std::unique(s.begin(), s.end(),
                            [](const Site& x, const Site& y) { return x.file == y.file && x.line == y.line; }),
                s.end());
      }
      const std::uint32_t n = declared[u] ? std::max<std::uint32_t>(1, static_cast<std::uint32_t>(s.size())) : 0;
      first_entity_[u + 1] = first_entity_[u] + n;
    }
    merged_.list.assign(first_entity_[usr_count + 1], Entity{});
    root_.resize(merged_.list.size());
    for (std::uint32_t e = 0; e < root_.size(); ++e) root_[e] = e;
    for (std::uint32_t u = 1; u <= usr_count; ++u) {
      for (std::uint32_t e = first_entity_[u]; e < first_entity_[u + 1]; ++e) merged_.list[e].usr = u;
    }
  }

  std::uint32_t root(std::uint32_t entity) {
    while (root_[entity] != entity) entity = root_[entity] = root_[root_[entity]];
    return entity;
  }
  // The two entities are one from now on, the smaller number standing for both.
  void join(std::uint32_t a, std::uint32_t b) {
    a = root(a);
    b = root(b);
    if (a != b) root_[std::max(a, b)] = std::min(a, b);
  }

  // Entities of one name and kind defined at the same file, line and column
  // are one whatever their USRs (a unity file that includes the sources
  // with their functions made static).
  void join_same_places() {
    struct Place {
      std::uint32_t file, line, column, name;
      Kind kind;
      std::uint32_t entity;
    };
    std::vector<Place> places;
    for (std::uint32_t u = 1; u < sites_.size(); ++u) {
      for (std::size_t k = 0; k < sites_[u].size(); ++k) {
        const Site& s = sites_[u][k];
        if (s.file == 0) continue;
        places.push_back({s.file, s.line, s.column, s.name, s.kind, first_entity_[u] + static_cast<std::uint32_t>(k)});
      }
    }
    auto key = [](const Place& p) { return std::tie(p.file, p.line, p.column, p.name, p.kind); };
    std::sort(places.begin(), places.end(), [&](const Place& x, const Place& y) {
      return std::tie(x.file, x.line, x.column, x.name, x.kind, x.entity) <
             std::tie(y.file, y.line, y.column, y.name, y.kind, y.entity);
    });
    for (std::size_t i = 1; i < places.size(); ++i) {
      if (key(places[i]) == key(places[i - 1])) join(places[i - 1].entity, places[i].entity);
    }
  }

  // The entity of a USR defined at (file, line), or NO_ENTITY when none of
  // its sites stands there.
  std::uint32_t site_at(std::uint32_t usr, std::uint32_t file, std::uint32_t line) const {
    const std::vector<Site>& s = sites_[usr];
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (s[k].file == file && s[k].line == line) return first_entity_[usr] + static_cast<std::uint32_t>(k);
    }
    return NO_ENTITY;
  }

  // The entity of a USR whose file shares the longest folder prefix with the
  // unit's main file (the first site on a tie).
  std::uint32_t nearest_site(std::uint32_t usr, const TuData& tu) const {
    const std::vector<Site>& s = sites_[usr];
    const std::string& main_path = tu.main_file != 0 ? c_.files.at(tu.main_file) : std::string();
    std::size_t best = 0;
    std::size_t best_common = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
      const std::size_t common = s[k].file == 0 ? 0 : common_folders(c_.files.at(s[k].file), main_path);
      if (common > best_common) {
        best = k;
        best_common = common;
      }
    }
    return first_entity_[usr] + static_cast<std::uint32_t>(best);
  }

  // The entity of a USR that a unit sees: the one it defines, else the
  // nearest.
  std::uint32_t site_entity(std::uint32_t usr, const TuData& tu) const {
    for (const RawDecl& decl : c_.decls_of(tu)) {
      if (decl.usr != usr || !defines(decl) || !kept(decl)) continue;
      const std::uint32_t entity = site_at(usr, decl.file, decl.line);
      if (entity != NO_ENTITY) return entity;
    }
    return nearest_site(usr, tu);
  }

  // Which runs give each of their items the same entities in every unit
  // that holds them: those whose USRs (of the item, its container, a
  // typedef's tag) are each defined at one place at most. What a unit makes
  // of such a run another unit made of it already, to the same effect (a
  // record or reference at a place kept is kept again, unchanged): it is
  // taken once. The others depend on the unit that holds them (which of a
  // USR's places it sees) and are taken in every unit.
  //
  // Within a run of the unit, only the items whose own USRs (of the item and
  // its container) have several places depend on the unit: the others give
  // the same record or reference in every unit, and adding one again
  // changes nothing (the place is kept, and the record or reference kept
  // there is the one it was or one that came before it). Such a run is
  // taken whole once, and then only those items (UnitRuns).
  void find_runs_of_the_unit() {
    auto several = [&](std::uint32_t usr) { return sites_[usr].size() > 1; };
    decl_runs_.find(c_.decls, [&](const RawDecl& d) {
      const bool item = several(d.usr) || several(d.parent_usr);
      return std::make_pair(item || several(d.tag_usr), item);
    });
    ref_runs_.find(c_.refs, [&](const RawRef& r) { return std::make_pair(several(r.usr), several(r.usr)); });
  }

  // Calls `take` with each run of `runs` the unit must look at itself: a
  // run of the unit, or a shared run no unit took before (`taken` marks them).
  template <typename Take>
  static void runs_to_take(const std::vector<std::uint32_t>& runs, const std::vector<bool>& of_unit,
                           std::vector<bool>& taken, Take take) {
    for (const std::uint32_t run : runs) {
      if (!of_unit[run]) {
        if (taken[run]) continue;
        taken[run] = true;
      }
      take(run);
    }
  }

  // A typedef of a struct, union or enum of its own name (`typedef struct X
  // X;`) is one entity with the tag, when every unit sees the same tag.
  void join_typedefs_with_their_tags() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // typedef entity, tag entity
    std::vector<bool> taken(c_.decls.runs(), false);
    for (const TuData& tu : c_.tus) {
      runs_to_take(tu.decl_runs, decl_runs_.of_unit, taken, [&](std::uint32_t run) {
        for (const RawDecl* d = c_.decls.begin(run); d != c_.decls.end(run); ++d) {
          const RawDecl& decl = *d;
          if (decl.tag_usr == 0 || !kept(decl) || first_entity_[decl.tag_usr] == first_entity_[decl.tag_usr + 1]) {
            continue;
          }
          std::uint32_t typedef_entity = site_at(decl.usr, decl.file, decl.line);
          if (typedef_entity == NO_ENTITY) typedef_entity = first_entity_[decl.usr];
          const std::uint32_t tag_entity =
              sites_[decl.tag_usr].size() <= 1 ? first_entity_[decl.tag_usr] : site_entity(decl.tag_usr, tu);
          pairs.emplace_back(typedef_entity, tag_entity);
        }
      });
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const bool alone = (i == 0 || pairs[i - 1].first != pairs[i].first) &&
                         (i + 1 == pairs.size() || pairs[i + 1].first != pairs[i].first);
      if (alone) join(pairs[i].first, pairs[i].second);
    }
  }

  // Of two records at one place, the one that describes it: a struct,
  // union or enum before the typedef of its name.
  static void merge_record(DeclRecord& kept_record, const DeclRecord& other) {
    const bool definition = kept_record.definition || other.definition;
    if (kept_record.kind == Kind::Typedef && other.kind != Kind::Typedef) kept_record = other;
    kept_record.definition = definition;
  }

  // A unit's records and references, each given to the entity the unit saw.
  void add_unit_records(const TuData& tu) {
    std::unordered_map<std::uint32_t, std::uint32_t> chosen;  // usr -> entity, for USRs with several
    for (const std::uint32_t run : tu.decl_runs) {
      // Only the items of the unit can be of a USR of several places.
      for (std::uint32_t i = decl_runs_.start[run]; i < decl_runs_.start[run + 1]; ++i) {
        const RawDecl& decl = c_.decls.begin(run)[decl_runs_.items[i]];
        if (sites_[decl.usr].size() > 1 && defines(decl) && usable(decl.file) && chosen.count(decl.usr) == 0) {
          const std::uint32_t entity = site_at(decl.usr, decl.file, decl.line);
          if (entity != NO_ENTITY) chosen[decl.usr] = entity;
        }
      }
    }
    auto entity_of = [&](std::uint32_t usr) -> std::uint32_t {
      if (usr == 0 || first_entity_[usr] == first_entity_[usr + 1]) return NO_ENTITY;
      if (sites_[usr].size() <= 1) return root(first_entity_[usr]);
      const auto found = chosen.find(usr);
      if (found != chosen.end()) return root(found->second);
      // No definition of the unit's own stands at a site (those are in
      // `chosen` already): the nearest site.
      const std::uint32_t entity = nearest_site(usr, tu);
      chosen[usr] = entity;
      return root(entity);
    };
    decl_runs_.add_items(tu.decl_runs, c_.decls, [&](const RawDecl& d) { add_record(d, entity_of); });
    ref_runs_.add_items(tu.ref_runs, c_.refs, [&](const RawRef& r) { add_reference(r, entity_of); });
  }

  // One declaration as a record of the entity `entity_of` gives its USR.
  template <typename EntityOf>
  void add_record(const RawDecl& decl, EntityOf& entity_of) {
    if (!kept(decl)) return;
    const std::uint32_t entity = entity_of(decl.usr);
    if (entity == NO_ENTITY) return;
    DeclRecord record;
    record.file = decl.file;
    record.line = decl.line;
    record.column = decl.column;
    record.first_line = decl.first_line;
    record.last_line = std::max(decl.first_line, decl.last_line);
    record.name = decl.name;
    record.parent = entity_of(decl.parent_usr);
    record.kind = decl.kind;
    record.definition = defines(decl);
    std::vector<DeclRecord>& records = merged_.list[entity].records;
    bool added = false;
    const std::uint32_t at =
        seen_records_.insert(entity, decl.file, decl.line, static_cast<std::uint32_t>(records.size()), added);
    if (added) {
      records.push_back(record);
    } else {
      merge_record(records[at], record);
    }
  }

  // One reference per entity and line: the first on the line.
  template <typename EntityOf>
  void add_reference(const RawRef& ref, EntityOf& entity_of) {
    if (!usable(ref.file) || ref.file == 0) return;
    const std::uint32_t entity = entity_of(ref.usr);
    if (entity == NO_ENTITY) return;
    bool added = false;
    const std::uint32_t at =
        seen_refs_.insert(entity, ref.file, ref.line, static_cast<std::uint32_t>(merged_.refs.size()), added);
    if (added) {
      merged_.refs.push_back({entity, ref.file, ref.line, ref.column, ref.params, ref.access});
    } else if (ref_before(ref.access, ref.column, merged_.refs[at].access, merged_.refs[at].column)) {
      merged_.refs[at] = {entity, ref.file, ref.line, ref.column, ref.params, ref.access};
    }
  }

  bool outside(std::uint32_t file) const {
    return file != 0 && file <= c_.file_states.size() && c_.file_states[file - 1].outside;
  }

  // An entity the tree declares is the tree's: the declarations a library
  // header makes of it too (a function the tree defines for systems that
  // lack it) are not its records. Only entities declared nowhere else keep
  // their records outside the tree.
  void keep_tree_records() {
    for (Entity& entity : merged_.list) {
      auto& records = entity.records;
      const bool in_tree = std::any_of(records.begin(), records.end(),
                                       [&](const DeclRecord& record) { return !outside(record.file); });
      if (!in_tree) continue;
      records.erase(std::remove_if(records.begin(), records.end(),
                                   [&](const DeclRecord& record) { return outside(record.file); }),
                    records.end());
    }
  }

  const Collection& c_;
  Entities merged_;
  std::vector<std::vector<Site>> sites_;    // [usr]: the distinct places it is defined
  std::vector<std::uint32_t> first_entity_;  // [usr]: its first entity; [usr + 1] ends its entities
  std::vector<std::uint32_t> root_;          // [entity]: the entity it is one with (union-find)
  // For each run of a store: whether its entities depend on the unit that
  // holds it, whether some unit took it whole, and the offsets of its items
  // that depend on the unit (`items`, from start[run] to start[run + 1]).
  struct UnitRuns {
    std::vector<bool> of_unit, taken;
    std::vector<std::uint32_t> items, start;

    // `depends` tells of an item whether it makes its run one of the unit,
    // and whether it depends on the unit itself.
    template <typename Item, typename Depends>
    void find(const RunStore<Item>& store, Depends depends) {
      of_unit.assign(store.runs(), false);
      taken.assign(store.runs(), false);
      start.assign(store.runs() + 1, 0);
      for (std::uint32_t run = 0; run < store.runs(); ++run) {
        const Item* first = store.begin(run);
        for (const Item* item = first; item != store.end(run); ++item) {
          const auto [of_the_unit, itself] = depends(*item);
          if (of_the_unit) of_unit[run] = true;
          if (itself) items.push_back(static_cast<std::uint32_t>(item - first));
        }
        start[run + 1] = static_cast<std::uint32_t>(items.size());
      }
    }

    // Hands `add` each item of `runs` the unit adds: a run whole the first
    // time a unit holds it, and a run of the unit again in each later unit,
    // but only its items that depend on the unit.
    template <typename Item, typename Add>
    void add_items(const std::vector<std::uint32_t>& runs, const RunStore<Item>& store, Add add) {
      for (const std::uint32_t run : runs) {
        const Item* first = store.begin(run);
        if (!taken[run]) {
          taken[run] = true;
          for (const Item* item = first; item != store.end(run); ++item) add(*item);
        } else if (of_unit[run]) {
          for (std::uint32_t i = start[run]; i < start[run + 1]; ++i) add(first[items[i]]);
        }
      }
    }
  };
  UnitRuns decl_runs_;  // of c_.decls
  UnitRuns ref_runs_;   // of c_.refs
  PlaceMap seen_records_;
  RefPlaces seen_refs_;
};

}  // namespace

bool is_data_type(Kind kind) {
  return kind == Kind::Struct || kind == Kind::Union || kind == Kind::Class || kind == Kind::Enum ||
         kind == Kind::Typedef || kind == Kind::Alias;
}

Entities merge_entities(const Collection& collection) { return Merger(collection).run(); }

}  // namespace kevo::zul
