// The units of a run merged into one collection: the texts of every unit in
// shared pools, each unit's declarations and references renumbered into them
// and kept in runs that the units share. Units read the same headers, so
// that most of what one unit declares and refers to another declared and
// referred to before it in the same order: a run (the items one unit met in
// one file, one after the other) that an earlier unit held alike is kept
// once, and the collection grows with what the tree holds, not with the
// number of units times their headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "zul/files.h"
#include "zul/unit.h"

namespace kevo::zul {

/// Runs of items (declarations or references), each distinct run once. The
/// items lie in blocks of a fixed size that never move (a run never spans
/// two blocks; one longer than a block has a block of its own), so that the
/// store grows without copying what it holds; the runs are found by their
/// hash in a table of run ids (open addressing, at most half full), the hash
/// kept beside each id.
template <typename Item>
class RunStore {
 public:
  /// The id of a run equal to items[0, n), added when there is none yet; n > 0.
  std::uint32_t add(const Item* items, std::size_t n);
  const Item* begin(std::uint32_t run) const { return blocks_[runs_[run].block].data() + runs_[run].offset; }
  const Item* end(std::uint32_t run) const { return begin(run) + runs_[run].size; }
  /// Items kept, each distinct run once.
  std::size_t items() const { return items_; }
  /// Distinct runs kept: their ids are 0 .. runs() - 1, in the order they were first added.
  std::uint32_t runs() const { return static_cast<std::uint32_t>(runs_.size()); }
  std::uint32_t size(std::uint32_t run) const { return runs_[run].size; }
  /// Keeps only the runs `order` names (old ids, each once), `order[i]`
  /// becoming run i, each item of them passed to `renumber` (which must keep
  /// distinct runs distinct). The items of the runs left out stay in their
  /// blocks, out of reach.
  template <typename Renumber>
  void reorder(const std::vector<std::uint32_t>& order, Renumber renumber);

 private:
  /// Items of a block (about 64 KiB).
  static constexpr std::size_t BLOCK_ITEMS = (std::size_t{64} << 10) / sizeof(Item);
  struct Run {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t size;
  };
  struct Slot {
    std::uint32_t run = EMPTY;
    std::uint32_t hash = 0;  ///< the low bits of the run's hash
  };
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;
  void grow_slots();
  std::uint32_t hash(const Item* items, std::size_t n) const;
  std::vector<std::vector<Item>> blocks_;  ///< each filled within the capacity it was given
  std::vector<Run> runs_;
  std::vector<Slot> slots_;
  std::size_t items_ = 0;
};

/// The items of one unit, run after run, in the order the unit met them.
template <typename Item>
class UnitItems {
 public:
  class iterator {
   public:
    iterator(const RunStore<Item>* store, const std::uint32_t* run, const std::uint32_t* last)
        : store_(store), run_(run), last_(last) {
      settle();
    }
    const Item& operator*() const { return *at_; }
    const Item* operator->() const { return at_; }
    iterator& operator++() {
      if (++at_ == end_) {
        ++run_;
        settle();
      }
      return *this;
    }
    bool operator==(const iterator& other) const { return run_ == other.run_ && at_ == other.at_; }

   private:
    void settle() {
      at_ = end_ = nullptr;
      if (run_ == last_) return;
      at_ = store_->begin(*run_);
      end_ = store_->end(*run_);
    }
    const RunStore<Item>* store_;
    const std::uint32_t* run_;
    const std::uint32_t* last_;
    const Item* at_ = nullptr;
    const Item* end_ = nullptr;
  };
  UnitItems(const RunStore<Item>& store, const std::vector<std::uint32_t>& runs) : store_(store), runs_(runs) {}
  iterator begin() const { return {&store_, runs_.data(), runs_.data() + runs_.size()}; }
  iterator end() const {
    const std::uint32_t* last = runs_.data() + runs_.size();
    return {&store_, last, last};
  }

 private:
  const RunStore<Item>& store_;
  const std::vector<std::uint32_t>& runs_;
};

/// One unit's contribution with ids into the pools of a Collection.
struct TuData {
  std::uint32_t main_file = 0;
  bool had_errors = false;
  std::vector<std::uint32_t> files;      ///< every file of the root the unit read, and those outside it that declare what it refers to
  std::vector<std::uint32_t> decl_runs;  ///< its declarations: runs of Collection::decls
  std::vector<std::uint32_t> ref_runs;   ///< its references: runs of Collection::refs
  std::vector<std::uint32_t> include_runs;  ///< its include edges: runs of Collection::include_runs
};

/// Per-file state of the run, indexed like Collection::files.
struct FileState {
  FileFacts facts;
  bool main_file = false;   ///< the main file of a translation unit
  bool had_errors = false;  ///< its translation unit reported errors
  bool excluded = false;    ///< left out of the tables (too long, unreadable)
  /// Outside the root: a system or library header that declares an entity
  /// the tree refers to.
  bool outside = false;
};

/// The whole harvest of an indexing run.
struct Collection {
  StringPool files;  ///< canonical paths
  StringPool usrs;
  StringPool names;
  std::vector<TuData> tus;
  RunStore<RawDecl> decls;  ///< the units' declarations, each distinct run once
  RunStore<RawRef> refs;    ///< the units' references, each distinct run once
  /// The units' include edges in runs (those of one including file).
  RunStore<RawInclude> include_runs;
  std::vector<FileState> file_states;  ///< [id - 1]; filled by check_files
  /// Every include edge of every unit, each once (ids into `files`).
  std::set<RawInclude> includes;

  /// The declarations and references of `tu`, in the order the unit met them.
  UnitItems<RawDecl> decls_of(const TuData& tu) const { return {decls, tu.decl_runs}; }
  UnitItems<RawRef> refs_of(const TuData& tu) const { return {refs, tu.ref_runs}; }
};

/// False for a file left out of the tables (too long, unreadable: see
/// FileState::excluded); file 0 (no real file) and files not yet checked
/// are usable.
inline bool usable(const Collection& collection, std::uint32_t file) {
  return file == 0 || file > collection.file_states.size() || !collection.file_states[file - 1].excluded;
}

/// Adds one unit's result to the collection, its ids moved into the shared
/// pools.
void add_unit(Collection& collection, UnitResult&& unit);

/// Adds `tu` with its declarations and references (ids into the
/// collection's pools), cut into runs of one file each, and its include
/// edges.
void add_tu(Collection& collection, TuData&& tu, const std::vector<RawDecl>& decls, const std::vector<RawRef>& refs,
            const std::vector<RawInclude>& includes = {});

/// Numbers the texts and runs of the collection in the order its units
/// meet them: unit after unit, its files, then the texts of each of its
/// runs not met before (declarations, references, include edges), then its
/// main file; texts and runs no unit holds any more are dropped, and
/// `includes` is made again from the units' runs. The numbering depends on
/// the units alone, not on how the collection came to hold them, so that a
/// run that parses every unit and one that takes most from the last run's
/// record (whose store the collection then began with) number them alike.
/// Before check_files. True when it changed nothing: every text and run was
/// kept, with its id.
bool number_as_met(Collection& collection);

/// Rewrites the ids of declarations, references and include edges from a
/// unit's own numbering to the collection's: `files`, `usrs` and `names` map
/// each own id (1-based, 0 kept as 0) to the collection's.
void renumber_ids(std::vector<RawDecl>& decls, std::vector<RawRef>& refs, std::vector<RawInclude>& includes,
                  const std::vector<std::uint32_t>& files, const std::vector<std::uint32_t>& usrs,
                  const std::vector<std::uint32_t>& names);

}  // namespace kevo::zul
