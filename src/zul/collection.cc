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
std::uint32_t RunStore<Item>::add(const Item* items, std::size_t n) {
  std::uint64_t h = n;
  for (std::size_t i = 0; i < n; ++i) h = hash_item(h, items[i]);
  const auto low = static_cast<std::uint32_t>(h ^ (h >> 32));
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

template class RunStore<RawDecl>;
template class RunStore<RawRef>;

void add_tu(Collection& collection, TuData&& tu, const std::vector<RawDecl>& decls, const std::vector<RawRef>& refs,
            const std::vector<RawInclude>& includes) {
  add_runs(collection.decls, decls, tu.decl_runs);
  add_runs(collection.refs, refs, tu.ref_runs);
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
