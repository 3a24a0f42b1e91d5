#include "zul/collection.h"

#include <algorithm>
#include <utility>

namespace kevo::zul {
namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h ^= word + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t hash_item(std::uint64_t h, const RawDecl& d) {
  h = mix(h, (static_cast<std::uint64_t>(d.usr) << 32) | d.name);
  h = mix(h, (static_cast<std::uint64_t>(d.parent_usr) << 32) | d.file);
  h = mix(h, (static_cast<std::uint64_t>(d.line) << 32) | d.column);
  h = mix(h, (static_cast<std::uint64_t>(d.first_line) << 32) | d.last_line);
  return mix(h, (static_cast<std::uint64_t>(d.tag_usr) << 16) | (static_cast<unsigned>(d.kind) << 1) |
                    (d.definition ? 1u : 0u));
}

std::uint64_t hash_item(std::uint64_t h, const RawRef& r) {
  h = mix(h, (static_cast<std::uint64_t>(r.usr) << 32) | r.file);
  h = mix(h, (static_cast<std::uint64_t>(r.line) << 32) | r.column);
  return mix(h, (static_cast<std::uint64_t>(r.params) << 8) | static_cast<unsigned>(r.access));
}

std::uint64_t hash_item(std::uint64_t h, const RawInclude& i) {
  h = mix(h, (static_cast<std::uint64_t>(i.file) << 32) | i.included);
  return mix(h, i.line);
}

// The items cut where their file changes, each piece a run of `store`.
template <typename Item>
void add_runs(RunStore<Item>& store, const std::vector<Item>& items, std::vector<std::uint32_t>& runs) {
  for (std::size_t start = 0, end; start < items.size(); start = end) {
    end = start + 1;
    while (end < items.size() && items[end].file == items[start].file) ++end;
    runs.push_back(store.add(items.data() + start, end - start));
  }
  runs.shrink_to_fit();
}

}  // namespace

template <typename Item>
void RunStore<Item>::grow_slots() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.run == EMPTY) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].run != EMPTY) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

template <typename Item>
std::uint32_t RunStore<Item>::hash(const Item* items, std::size_t n) const {
  std::uint64_t h = n;
  for (std::size_t i = 0; i < n; ++i) h = hash_item(h, items[i]);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

template <typename Item>
std::uint32_t RunStore<Item>::add(const Item* items, std::size_t n) {
  const std::uint32_t low = hash(items, n);
  if (2 * (runs_.size() + 1) > slots_.size()) grow_slots();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = low & mask;
  for (; slots_[i].run != EMPTY; i = (i + 1) & mask) {
    if (slots_[i].hash != low) continue;
    const Run& run = runs_[slots_[i].run];
    if (run.size == n && std::equal(items, items + n, blocks_[run.block].data() + run.offset)) return slots_[i].run;
  }
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < n) {
    blocks_.emplace_back().reserve(std::max(BLOCK_ITEMS, n));
  }
  std::vector<Item>& block = blocks_.back();
  const auto id = static_cast<std::uint32_t>(runs_.size());
  runs_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size()),
                   static_cast<std::uint32_t>(n)});
  block.insert(block.end(), items, items + n);
  items_ += n;
  slots_[i] = {id, low};
  return id;
}

template <typename Item>
template <typename Renumber>
void RunStore<Item>::reorder(const std::vector<std::uint32_t>& order, Renumber renumber) {
  std::vector<Run> runs;
  runs.reserve(order.size());
  items_ = 0;
  for (const std::uint32_t old : order) {
    const Run run = runs_[old];
    Item* at = blocks_[run.block].data() + run.offset;
    for (std::uint32_t i = 0; i < run.size; ++i) renumber(at[i]);
    runs.push_back(run);
    items_ += run.size;
  }
  runs_ = std::move(runs);
  // The hashes changed with the items: the table is made again.
  std::size_t slots = 1024;
  while (2 * (runs_.size() + 1) > slots) slots *= 2;
  slots_.assign(slots, Slot{});
  const std::size_t mask = slots - 1;
  for (std::uint32_t id = 0; id < runs_.size(); ++id) {
    const std::uint32_t low = hash(begin(id), runs_[id].size);
    std::size_t i = low & mask;
    while (slots_[i].run != EMPTY) i = (i + 1) & mask;
    slots_[i] = {id, low};
  }
}

template class RunStore<RawDecl>;
template class RunStore<RawRef>;
template class RunStore<RawInclude>;

void add_tu(Collection& collection, TuData&& tu, const std::vector<RawDecl>& decls, const std::vector<RawRef>& refs,
            const std::vector<RawInclude>& includes) {
  add_runs(collection.decls, decls, tu.decl_runs);
  add_runs(collection.refs, refs, tu.ref_runs);
  add_runs(collection.include_runs, includes, tu.include_runs);
  collection.includes.insert(includes.begin(), includes.end());
  collection.tus.push_back(std::move(tu));
}

void add_unit(Collection& collection, UnitResult&& unit) {
  std::vector<std::uint32_t> files(unit.files.size() + 1, 0);
  std::vector<std::uint32_t> usrs(unit.usrs.size() + 1, 0);
  std::vector<std::uint32_t> names(unit.names.size() + 1, 0);
  for (std::uint32_t i = 1; i <= unit.files.size(); ++i) files[i] = collection.files.add(unit.files.at(i));
  for (std::uint32_t i = 1; i <= unit.usrs.size(); ++i) usrs[i] = collection.usrs.add(unit.usrs.at(i));
  for (std::uint32_t i = 1; i <= unit.names.size(); ++i) names[i] = collection.names.add(unit.names.at(i));
  TuData data;
  data.main_file = collection.files.add(unit.main_file);
  data.had_errors = unit.had_errors;
  renumber_ids(unit.decls, unit.refs, unit.includes, files, usrs, names);
  for (std::uint32_t i = 1; i < files.size(); ++i) data.files.push_back(files[i]);
  add_tu(collection, std::move(data), unit.decls, unit.refs, unit.includes);
}

namespace {

// New ids in the order texts or runs are first met.
class Numbering {
 public:
  explicit Numbering(std::size_t old_count) : new_of_(old_count, NONE) {}
  // The new id of `old`, given when it is first met (1-based ids: 0 stays 0).
  std::uint32_t text(std::uint32_t old) {
    if (old == 0) return 0;
    std::uint32_t& id = new_of_[old];
    if (id == NONE) {
      order_.push_back(old);
      id = static_cast<std::uint32_t>(order_.size());
    }
    return id;
  }
  // The same for a run (0-based); `first` is set when it is met now.
  std::uint32_t run(std::uint32_t old, bool& first) {
    std::uint32_t& id = new_of_[old];
    first = id == NONE;
    if (first) {
      id = static_cast<std::uint32_t>(order_.size());
      order_.push_back(old);
    }
    return id;
  }
  std::uint32_t operator[](std::uint32_t old) const { return old == 0 ? 0 : new_of_[old]; }
  const std::vector<std::uint32_t>& order() const { return order_; }
  // Every old id kept, with its number (`base` the first id).
  bool same(std::uint32_t base) const {
    if (order_.size() + base != new_of_.size()) return false;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (order_[i] != i + base) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::vector<std::uint32_t> new_of_;
  std::vector<std::uint32_t> order_;  ///< old ids, in the new order
};

StringPool renumbered_pool(StringPool& pool, const Numbering& numbering) {
  std::vector<std::string> texts = pool.release();
  StringPool renumbered;
  for (const std::uint32_t old : numbering.order()) renumbered.take(std::move(texts[old - 1]));
  return renumbered;
}

}  // namespace

bool number_as_met(Collection& c) {
  Numbering files(c.files.size() + 1), usrs(c.usrs.size() + 1), names(c.names.size() + 1);
  Numbering decls(c.decls.runs()), refs(c.refs.runs()), includes(c.include_runs.runs());
  // A unit's runs, each numbered when first met, and then the texts of its
  // items (`texts`) in their order.
  auto number_runs = [](std::vector<std::uint32_t>& runs, Numbering& numbering, const auto& store, auto texts) {
    for (std::uint32_t& run : runs) {
      const std::uint32_t old = run;
      bool first = false;
      run = numbering.run(old, first);
      if (!first) continue;
      for (auto item = store.begin(old); item != store.end(old); ++item) texts(*item);
    }
  };
  for (TuData& tu : c.tus) {
    for (std::uint32_t& file : tu.files) file = files.text(file);
    number_runs(tu.decl_runs, decls, c.decls, [&](const RawDecl& d) {
      files.text(d.file);
      usrs.text(d.usr);
      names.text(d.name);
      usrs.text(d.parent_usr);
      usrs.text(d.tag_usr);
    });
    number_runs(tu.ref_runs, refs, c.refs, [&](const RawRef& r) {
      files.text(r.file);
      usrs.text(r.usr);
    });
    number_runs(tu.include_runs, includes, c.include_runs, [&](const RawInclude& i) {
      files.text(i.file);
      files.text(i.included);
    });
    tu.main_file = files.text(tu.main_file);
  }
  const bool same = files.same(1) && usrs.same(1) && names.same(1) && decls.same(0) && refs.same(0) &&
                    includes.same(0);
  if (!same) {
    c.decls.reorder(decls.order(), [&](RawDecl& d) {
      d.file = files[d.file];
      d.usr = usrs[d.usr];
      d.name = names[d.name];
      d.parent_usr = usrs[d.parent_usr];
      d.tag_usr = usrs[d.tag_usr];
    });
    c.refs.reorder(refs.order(), [&](RawRef& r) {
      r.file = files[r.file];
      r.usr = usrs[r.usr];
    });
    c.include_runs.reorder(includes.order(), [&](RawInclude& i) {
      i.file = files[i.file];
      i.included = files[i.included];
    });
    c.files = renumbered_pool(c.files, files);
    c.usrs = renumbered_pool(c.usrs, usrs);
    c.names = renumbered_pool(c.names, names);
  }
  c.includes.clear();
  for (std::uint32_t run = 0; run < c.include_runs.runs(); ++run) {
    c.includes.insert(c.include_runs.begin(run), c.include_runs.end(run));
  }
  return same;
}

void renumber_ids(std::vector<RawDecl>& decls, std::vector<RawRef>& refs, std::vector<RawInclude>& includes,
                  const std::vector<std::uint32_t>& files, const std::vector<std::uint32_t>& usrs,
                  const std::vector<std::uint32_t>& names) {
  for (RawDecl& decl : decls) {
    decl.usr = usrs[decl.usr];
    decl.name = names[decl.name];
    decl.parent_usr = usrs[decl.parent_usr];
    decl.tag_usr = usrs[decl.tag_usr];
    decl.file = files[decl.file];
  }
  for (RawRef& ref : refs) {
    ref.usr = usrs[ref.usr];
    ref.file = files[ref.file];
  }
  for (RawInclude& include : includes) {
    include.file = files[include.file];
    include.included = files[include.included];
  }
}

}  // namespace kevo::zul
