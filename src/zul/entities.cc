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

struct Site {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  bool operator<(const Site& other) const { return std::tie(file, line) < std::tie(other.file, other.line); }
  bool operator==(const Site& other) const { return file == other.file && line == other.line; }
};

// A set of places (entity, file, line, column), open addressing in one
// array: the merge asks it once per declaration and reference of every unit.
class PlaceSet {
 public:
  /// True when the place was not in the set yet.
  bool insert(std::uint32_t entity, std::uint32_t file, std::uint32_t line, std::uint32_t column) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const Slot key{entity, file, line, column};
    for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.entity == EMPTY) {
        slot = key;
        ++size_;
        return true;
      }
      if (slot == key) return false;
    }
  }

 private:
  static constexpr std::uint32_t EMPTY = NO_ENTITY;  // never an entity of a place
  struct Slot {
    std::uint32_t entity = EMPTY, file = 0, line = 0, column = 0;
    bool operator==(const Slot&) const = default;
  };
  static std::size_t hash(const Slot& s) {
    std::uint64_t h = (static_cast<std::uint64_t>(s.entity) << 32 | s.file) * 0x9E3779B97F4A7C15ull;
    h ^= (static_cast<std::uint64_t>(s.line) << 32 | s.column) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.entity != EMPTY) insert(slot.entity, slot.file, slot.line, slot.column);
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// The length of the common leading folders of two paths.
std::size_t common_folders(const std::string& a, const std::string& b) {
  std::size_t common = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/') common = i + 1;
  }
  return common;
}

// The state of the merge: where each USR is defined and which entities it
// was split into.
class Merger {
 public:
  explicit Merger(const Collection& c) : c_(c) {}

  Entities run() {
    find_sites();
    for (const TuData& tu : c_.tus) add_unit_records(tu);
    for (const EntityRef& ref : merged_.refs) merged_.list[ref.entity].used = true;
    return std::move(merged_);
  }

 private:
  bool usable(std::uint32_t file) const {
    return file == 0 || file > c_.file_states.size() || !c_.file_states[file - 1].excluded;
  }

  // Where each USR is defined. More than one place means more than one
  // entity: the same struct name in two programs of one tree.
  void find_sites() {
    const std::uint32_t usr_count = c_.usrs.size();
    sites_.assign(usr_count + 1, {});
    std::vector<bool> declared(usr_count + 1, false);
    for (const TuData& tu : c_.tus) {
      for (const RawDecl& decl : tu.decls) {
        if (!usable(decl.file) || c_.names.at(decl.name).size() > MAX_TEXT_FIELD) continue;
        declared[decl.usr] = true;
        if (defines(decl)) sites_[decl.usr].push_back({decl.file, decl.line});
      }
    }
    first_entity_.assign(usr_count + 2, 0);
    for (std::uint32_t u = 1; u <= usr_count; ++u) {
      std::sort(sites_[u].begin(), sites_[u].end());
      sites_[u].erase(std::unique(sites_[u].begin(), sites_[u].end()), sites_[u].end());
      const std::uint32_t n =
          declared[u] ? std::max<std::uint32_t>(1, static_cast<std::uint32_t>(sites_[u].size())) : 0;
      first_entity_[u + 1] = first_entity_[u] + n;
    }
    merged_.list.assign(first_entity_[usr_count + 1], Entity{});
    for (std::uint32_t u = 1; u <= usr_count; ++u) {
      for (std::uint32_t e = first_entity_[u]; e < first_entity_[u + 1]; ++e) merged_.list[e].usr = u;
    }
  }

  // A unit's records and references, each given to the entity the unit saw.
  void add_unit_records(const TuData& tu) {
    std::unordered_map<std::uint32_t, std::uint32_t> chosen;  // usr -> entity, for USRs with several
    for (const RawDecl& decl : tu.decls) {
      if (sites_[decl.usr].size() > 1 && defines(decl) && usable(decl.file) && chosen.count(decl.usr) == 0) {
        const auto& s = sites_[decl.usr];
        const auto at = std::lower_bound(s.begin(), s.end(), Site{decl.file, decl.line});
        chosen[decl.usr] = first_entity_[decl.usr] + static_cast<std::uint32_t>(at - s.begin());
      }
    }
    const std::string& main_path = tu.main_file != 0 ? c_.files.at(tu.main_file) : std::string();
    auto entity_of = [&](std::uint32_t usr) -> std::uint32_t {
      if (usr == 0 || first_entity_[usr] == first_entity_[usr + 1]) return NO_ENTITY;
      if (sites_[usr].size() <= 1) return first_entity_[usr];
      const auto found = chosen.find(usr);
      if (found != chosen.end()) return found->second;
      // The unit saw no definition: the one nearest to its main file.
      std::size_t best = 0;
      std::size_t best_common = 0;
      for (std::size_t k = 0; k < sites_[usr].size(); ++k) {
        const std::uint32_t file = sites_[usr][k].file;
        const std::size_t common = file == 0 ? 0 : common_folders(c_.files.at(file), main_path);
        if (common > best_common) {
          best = k;
          best_common = common;
        }
      }
      const std::uint32_t entity = first_entity_[usr] + static_cast<std::uint32_t>(best);
      chosen[usr] = entity;
      return entity;
    };
    for (const RawDecl& decl : tu.decls) {
      if (!usable(decl.file) || c_.names.at(decl.name).size() > MAX_TEXT_FIELD) continue;
      const std::uint32_t entity = entity_of(decl.usr);
      if (entity == NO_ENTITY || !seen_records_.insert(entity, decl.file, decl.line, 0)) continue;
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
      merged_.list[entity].records.push_back(record);
    }
    for (const RawRef& ref : tu.refs) {
      if (!usable(ref.file) || ref.file == 0) continue;
      const std::uint32_t entity = entity_of(ref.usr);
      if (entity == NO_ENTITY || !seen_refs_.insert(entity, ref.file, ref.line, ref.column)) continue;
      merged_.refs.push_back({entity, ref.file, ref.line, ref.column, ref.params, ref.access});
    }
  }

  const Collection& c_;
  Entities merged_;
  std::vector<std::vector<Site>> sites_;    // [usr]: the distinct places it is defined
  std::vector<std::uint32_t> first_entity_;  // [usr]: its first entity; [usr + 1] ends its entities
  PlaceSet seen_records_;
  PlaceSet seen_refs_;
};

}  // namespace

bool is_data_type(Kind kind) {
  return kind == Kind::Struct || kind == Kind::Union || kind == Kind::Class || kind == Kind::Enum ||
         kind == Kind::Typedef || kind == Kind::Alias;
}

Entities merge_entities(const Collection& collection) { return Merger(collection).run(); }

}  // namespace kevo::zul
