#include "zul/harvest.h"

#include <malloc.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kevo::zul {
namespace {

void report(const std::string& message) { std::fprintf(stderr, "zul: %s\n", message.c_str()); }

// What the parse hands over for one unit, kept until the harvest hands it
// on in its place among the units.
struct ParsedUnit {
  bool arrived = false;
  bool has_result = false;  ///< libclang parsed it, with or without errors
  UnitResult result;
  std::optional<UnitError> error;
  bool left_to_includer = false;
};

// The parse on a thread of its own. It only hands each result over: the
// record's texts and whatever the sink touches are touched by the thread
// that hands the units on alone.
class ParseThread {
 public:
  ParseThread(const std::vector<CompileJob>& jobs, const std::vector<std::size_t>& to_parse, const TreeFilter& tree,
              unsigned threads, bool share_headers)
      : arrived_(jobs.size()) {
    if (to_parse.empty()) return;
    std::vector<CompileJob> parse_jobs;
    parse_jobs.reserve(to_parse.size());
    for (std::size_t j : to_parse) parse_jobs.push_back(jobs[j]);
    thread_ = std::thread([this, parse_jobs = std::move(parse_jobs), &to_parse, &tree, threads, share_headers] {
      shared_ = index_jobs(parse_jobs, tree, threads, isatty(STDERR_FILENO) != 0,
                 [&](std::size_t i, UnitResult* unit, const UnitError* error, bool left) {
                   std::lock_guard<std::mutex> guard(lock_);
                   ParsedUnit& p = arrived_[to_parse[i]];
                   p.has_result = unit != nullptr;
                   if (unit != nullptr) p.result = std::move(*unit);
                   if (error != nullptr) p.error = *error;
                   p.left_to_includer = left;
                   p.arrived = true;
                   more_.notify_all();
                 },
                 share_headers);
    });
  }
  ~ParseThread() {
    if (thread_.joinable()) thread_.join();
  }
  // Once every unit has been taken: what the parse shared.
  SharedCount finish() {
    if (thread_.joinable()) thread_.join();
    return shared_;
  }
  ParseThread(const ParseThread&) = delete;
  ParseThread& operator=(const ParseThread&) = delete;

  // The parse of job `j`, once it has arrived.
  ParsedUnit take(std::size_t j) {
    std::unique_lock<std::mutex> guard(lock_);
    more_.wait(guard, [&] { return arrived_[j].arrived; });
    return std::move(arrived_[j]);
  }

 private:
  std::vector<ParsedUnit> arrived_;  // [job]
  SharedCount shared_;
  std::mutex lock_;
  std::condition_variable more_;
  std::thread thread_;
};

}  // namespace

void harvest_units(const std::vector<CompileJob>& jobs, const TreeFilter& tree, unsigned threads,
                   std::optional<Record> last, Collection& collection, Harvest& h, const HarvestSink& sink,
                   bool share_headers) {
  std::vector<UnitRecord> units(jobs.size());
  std::vector<bool> reused(jobs.size(), false);
  collection = Collection{};
  // The sizes of the last record's store, when the collection begins with it.
  std::optional<std::array<std::uint32_t, 6>> store_sizes;
  auto sizes = [&] {
    return std::array<std::uint32_t, 6>{collection.files.size(),       collection.usrs.size(),
                                        collection.names.size(),       collection.decls.runs(),
                                        collection.refs.runs(),        collection.include_runs.runs()};
  };
  std::optional<StoreBytes> store_bytes;
  if (last) {
    h.reused = reuse_units(*last, jobs, units, reused);
    // The reused units' results refer to the record's texts and runs: the
    // collection begins with them (number_as_met drops those no unit holds).
    if (h.reused > 0) {
      collection = std::move(last->store);
      store_sizes = sizes();
      store_bytes = std::move(last->store_bytes);
    }
    last.reset();
  }
  std::vector<std::size_t> to_parse;  // the jobs parsed now
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (!reused[j]) to_parse.push_back(j);
  }
  h.parsed = static_cast<std::uint32_t>(to_parse.size());
  if (h.reused > 0) {
    report(std::to_string(to_parse.size()) + " of " + std::to_string(jobs.size()) +
           " translation units to parse, the others unchanged since the last run");
  }

  const std::int64_t run_started = stamp_now();
  ParseThread parse(jobs, to_parse, tree, threads, share_headers);
  // Every job in order; the error list is made here alone.
  std::vector<bool> recorded(jobs.size(), false);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    HarvestedUnit unit;
    unit.job = j;
    std::optional<UnitError> failure;  // the error of a unit libclang could not parse
    ParsedUnit p;
    if (reused[j]) {
      unit.source = UnitSource::Reused;
    } else {
      p = parse.take(j);
      if (p.has_result) {
        units[j] = record_unit(jobs[j], p.result, p.error ? &*p.error : nullptr, p.left_to_includer, run_started);
        unit.source = UnitSource::Parsed;
      } else {
        failure = std::move(p.error);
        unit.source = UnitSource::Failed;
        unit.left_to_includer = p.left_to_includer;
      }
    }
    if (unit.source != UnitSource::Failed) {
      recorded[j] = true;
      unit.left_to_includer = units[j].left_to_includer;
      unit.has_result = !unit.left_to_includer;
      if (units[j].error) unit.error = &*units[j].error;
    } else if (failure) {
      unit.error = &*failure;
    }
    if (sink) sink(unit);
    if (unit.has_result && unit.source == UnitSource::Parsed) add_unit(collection, std::move(p.result));
    if (unit.has_result && unit.source == UnitSource::Reused) {
      collection.tus.push_back(std::move(units[j].result));
      units[j].result = TuData{};
    }
    p.result = UnitResult{};
    ++h.indexed.units;
    if (unit.error == nullptr) continue;
    if (unit.left_to_includer) {
      h.indexed.within_includer.push_back(*unit.error);
    } else {
      h.indexed.errors.push_back(*unit.error);
      ++h.indexed.failures;
    }
  }
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (recorded[j]) h.units.push_back(std::move(units[j]));
  }
  // Nothing added (a parsed unit met only texts and runs the record held)
  // and nothing dropped or moved: the record's bytes of the store hold.
  const bool added = store_sizes && *store_sizes != sizes();
  if (number_as_met(collection) && store_sizes && !added) h.unchanged_store = std::move(store_bytes);
  h.shared = parse.finish();
  // The parse is over: what libclang freed in the worker threads' arenas
  // goes back to the system before the tables are built on top of it
  // (Redis: peak 162 to 141 MB at no cost in time; trimming after every
  // unit instead cost 40% more CPU in page faults).
  if (h.parsed > 0) malloc_trim(0);
}

}  // namespace kevo::zul
