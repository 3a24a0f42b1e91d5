#include "zul/zul.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "zul/clang_index.h"
#include "zul/collection.h"
#include "zul/files.h"
#include "zul/options.h"
#include "zul/output.h"
#include "zul/record.h"
#include "zul/sources.h"
#include "zul/tables.h"

namespace kevo::zul {
namespace {

void report(const std::string& message) { std::fprintf(stderr, "zul: %s\n", message.c_str()); }

// A path of the tree relative to ROOT; others as they are.
std::string shown_path(const std::string& path, const std::string& root) {
  return path_inside(path, root) ? relative_to(path, root) : path;
}

// The folders of a path relative to ROOT, the file's name left off.
std::vector<std::string> folders_of(const std::string& path, const std::string& root) {
  std::vector<std::string> folders;
  const std::string relative = shown_path(path, root);
  for (std::size_t start = 0, slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    folders.push_back(relative.substr(start, slash - start));
  }
  return folders;
}

// The -x options that leave out `units`: their deepest common folder when
// every unit in it failed (`failed`), else each unit when they are few;
// empty when neither serves.
std::string leave_out_options(const std::vector<const UnitError*>& units, const std::vector<CompileJob>& jobs,
                              const std::set<std::string>& failed, const std::string& root) {
  std::vector<std::string> common = folders_of(units.front()->unit, root);
  for (const UnitError* error : units) {
    const std::vector<std::string> folders = folders_of(error->unit, root);
    std::size_t n = 0;
    while (n < common.size() && n < folders.size() && common[n] == folders[n]) ++n;
    common.resize(n);
  }
  std::string folder;
  for (const std::string& name : common) folder += (folder.empty() ? "" : "/") + name;
  if (!folder.empty()) {
    const std::string prefix = root + "/" + folder;
    const bool all_failed = std::all_of(jobs.begin(), jobs.end(), [&](const CompileJob& job) {
      return !path_inside(job.file, prefix) || failed.count(job.file) != 0;
    });
    if (all_failed) return "-x '" + folder + "'";
  }
  if (units.size() > 3) return {};
  std::string options;
  for (const UnitError* error : units) {
    if (!options.empty()) options += ' ';
    options += "-x '" + shown_path(error->unit, root) + "'";
  }
  return options;
}

// The template the tree holds for a header the build makes ("config.h.in"),
// relative to ROOT; empty when there is none.
std::string header_template(const std::string& header, const std::string& root) {
  const std::string wanted = header + ".in";
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (path.size() > wanted.size() && path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0 &&
        path[path.size() - wanted.size() - 1] == '/') {
      return shown_path(path, root);
    }
  }
  return {};
}

// The units of a run, parsed now or taken from the last run's record, in
// the order of the jobs.
struct Harvest {
  Collection collection;
  PoolMaps maps;                  ///< the record's texts to the collection's
  std::vector<UnitRecord> units;  ///< what the next record holds, ids into the record's texts
  IndexReport indexed;            ///< every unit's error, parsed now or before
  std::uint32_t parsed = 0;
  std::uint32_t reused = 0;
};

// What the parse hands over for one unit, kept until the run adds it in
// its place among the units.
struct ParsedUnit {
  bool arrived = false;
  UnitResult result;
  std::optional<UnitError> error;
  bool left_to_includer = false;
};

// Uses again the units `last` holds unchanged and parses the others; false
// when a unit taken from `last` does not decode. The units join the
// collection in the order of the jobs whatever their source, so that a run
// gives the same bytes as a full one. The parse runs beside the adding of
// the units taken from the record, which waits only where a parsed unit
// comes next.
bool harvest_units(const std::vector<CompileJob>& jobs, const TreeFilter& tree, unsigned threads,
                   std::optional<Record> last, Harvest& h) {
  std::vector<UnitRecord> units(jobs.size());
  std::vector<bool> have(jobs.size(), false);
  RecordPools pools;
  if (last) {
    h.reused = reuse_units(*last, jobs, units, have);
    pools = std::move(last->pools);
    last.reset();
  }
  const std::vector<bool> reused = have;
  std::vector<CompileJob> to_parse;
  std::vector<std::size_t> parsed_job;  // [index in to_parse]: its job
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (reused[j]) continue;
    to_parse.push_back(jobs[j]);
    parsed_job.push_back(j);
  }
  if (h.reused > 0) {
    report(std::to_string(to_parse.size()) + " of " + std::to_string(jobs.size()) +
           " translation units to parse, the others unchanged since the last run");
  }

  // The parse, on a thread of its own. It only hands each result over: the
  // record's texts (`pools`) and the collection are touched by the thread
  // that adds the units alone.
  const std::int64_t run_started = stamp_now();
  std::vector<ParsedUnit> arrived(jobs.size());
  std::mutex lock;
  std::condition_variable more;
  bool parse_done = false;
  std::thread parse;
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{parse};
  if (!to_parse.empty()) {
    parse = std::thread([&] {
      IndexReport report = index_jobs(to_parse, tree, threads, isatty(STDERR_FILENO) != 0,
                                      [&](std::size_t i, UnitResult&& unit, const UnitError* unit_error, bool left) {
                                        std::lock_guard<std::mutex> guard(lock);
                                        ParsedUnit& p = arrived[parsed_job[i]];
                                        p.result = std::move(unit);
                                        if (unit_error != nullptr) p.error = *unit_error;
                                        p.left_to_includer = left;
                                        p.arrived = true;
                                        more.notify_all();
                                      });
      std::lock_guard<std::mutex> guard(lock);
      h.indexed = std::move(report);
      parse_done = true;
      more.notify_all();
    });
  }
  h.parsed = static_cast<std::uint32_t>(to_parse.size());

  // Every unit in the order of the jobs; a unit libclang could not parse at
  // all has none.
  bool decoded = true;
  for (std::size_t j = 0; j < jobs.size() && decoded; ++j) {
    if (!reused[j]) {
      ParsedUnit p;
      {
        std::unique_lock<std::mutex> guard(lock);
        more.wait(guard, [&] { return arrived[j].arrived || parse_done; });
        if (!arrived[j].arrived) continue;
        p = std::move(arrived[j]);
      }
      units[j] = record_unit(jobs[j], p.result, p.error ? &*p.error : nullptr, p.left_to_includer, run_started, pools);
      have[j] = true;
    }
    if (!units[j].left_to_includer && !add_encoded_unit(h.collection, units[j].result, pools, h.maps) && reused[j]) {
      decoded = false;
    }
  }
  if (parse.joinable()) parse.join();
  if (!decoded) return false;

  // The errors of every unit in the order of the jobs.
  std::unordered_map<std::string, UnitError> unparsed;
  for (UnitError& unit_error : h.indexed.errors) unparsed.emplace(unit_error.unit, std::move(unit_error));
  h.indexed.units += h.reused;
  h.indexed.errors.clear();
  h.indexed.failures = 0;
  std::unordered_map<std::string, UnitError> unparsed_left;
  for (UnitError& unit_error : h.indexed.within_includer) unparsed_left.emplace(unit_error.unit, std::move(unit_error));
  h.indexed.within_includer.clear();
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (have[j] && !units[j].error) continue;
    if (have[j] && units[j].left_to_includer) {
      h.indexed.within_includer.push_back(*units[j].error);
      continue;
    }
    if (have[j]) {
      h.indexed.errors.push_back(*units[j].error);
    } else {
      const auto left = unparsed_left.find(jobs[j].file);
      if (left != unparsed_left.end()) {
        h.indexed.within_includer.push_back(std::move(left->second));
        continue;
      }
      const auto found = unparsed.find(jobs[j].file);
      if (found == unparsed.end()) continue;
      h.indexed.errors.push_back(found->second);
    }
    ++h.indexed.failures;
  }
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (have[j]) h.units.push_back(std::move(units[j]));
  }
  return true;
}

}  // namespace

std::vector<std::string> summarise_errors(const IndexReport& indexed, const std::vector<CompileJob>& jobs,
                                          const TreeFilter& tree, bool verbose, std::size_t shown) {
  std::vector<std::string> lines;
  const std::string& root = tree.root();
  if (!indexed.within_includer.empty()) {
    std::string list;
    for (std::size_t i = 0; i < indexed.within_includer.size(); ++i) {
      const UnitError& unit = indexed.within_includer[i];
      if (i == shown && !verbose) {
        list += ", and " + std::to_string(indexed.within_includer.size() - shown) + " more";
        break;
      }
      list += (i == 0 ? "" : ", ") + shown_path(unit.unit, root) + " (in " + shown_path(unit.included_by, root) + ")";
    }
    lines.push_back(indexed.within_includer.size() == 1
                        ? "1 source that another source includes did not compile alone and is indexed only within "
                          "it: " + list
                        : std::to_string(indexed.within_includer.size()) +
                              " sources that other sources include did not compile alone and are indexed only "
                              "within them: " + list);
  }
  const std::vector<UnitError>& errors = indexed.errors;
  if (errors.empty()) return lines;
  // Units are grouped by the header they miss, by the header of the tree
  // their first error stands in, or else by the message itself.
  enum Cause { MISSING_HEADER, TREE_HEADER, OTHER };
  struct Group {
    std::string title;
    Cause cause = OTHER;
    std::vector<const UnitError*> units;
  };
  std::map<std::string, Group> groups;
  for (const UnitError& error : errors) {
    Group group;
    std::string key;
    if (!error.missing_header.empty()) {
      group.cause = MISSING_HEADER;
      group.title = "'" + error.missing_header + "' file not found";
      key = "0" + error.missing_header;
    } else if (!error.file.empty() && error.file != error.unit && path_inside(error.file, root)) {
      group.cause = TREE_HEADER;
      group.title = "in " + shown_path(error.file, root) + ":" + std::to_string(error.line) + ": " + error.text;
      key = "1" + error.file;
    } else {
      group.title = error.text;
      key = "2" + error.text;
    }
    auto found = groups.try_emplace(key, std::move(group)).first;
    found->second.units.push_back(&error);
  }
  std::set<std::string> guessed_units;
  for (const CompileJob& job : jobs) {
    if (job.guessed) guessed_units.insert(job.file);
  }
  std::set<std::string> failed;
  for (const UnitError& error : errors) failed.insert(error.unit);
  for (const UnitError& error : indexed.within_includer) failed.insert(error.unit);
  std::vector<const Group*> order;
  for (const auto& entry : groups) order.push_back(&entry.second);
  std::stable_sort(order.begin(), order.end(),
                   [](const Group* a, const Group* b) { return a->units.size() > b->units.size(); });

  auto units_text = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " unit" : " units"); };
  lines.push_back(std::to_string(errors.size()) + " of " + std::to_string(indexed.units) +
                  " translation units had errors; the most frequent first errors:");
  const std::string give_flags =
      "give the build's own flags with -p (a folder with compile_commands.json, as 'bear -- make' writes)";
  for (std::size_t g = 0; g < order.size() && g < shown; ++g) {
    const Group& group = *order[g];
    const UnitError& first = *group.units.front();
    const bool guessed = std::any_of(group.units.begin(), group.units.end(),
                                     [&](const UnitError* unit) { return guessed_units.count(unit->unit) != 0; });
    std::string place = shown_path(first.unit, root);
    if (group.cause != TREE_HEADER && !first.file.empty()) {
      place = shown_path(first.file, root) + ":" + std::to_string(first.line);
    }
    lines.push_back("  " + units_text(group.units.size()) + ": " + group.title + " (" +
                    (group.units.size() == 1 ? "" : "first ") + place + ")");
    const std::string leave_out = leave_out_options(group.units, jobs, failed, root);
    const std::string or_leave_out = leave_out.empty() ? "" : ", or leave the units out with " + leave_out;
    std::string remedy;
    if (group.cause == MISSING_HEADER) {
      const std::string made_from = header_template(first.missing_header, root);
      if (!made_from.empty()) {
        remedy = "the build makes it from " + made_from + ": run its configure step first" + or_leave_out;
      } else {
        remedy = "neither the tree nor the system holds it: install the development package that provides it "
                 "(or build once, if the build makes it)" +
                 (guessed ? ", or " + give_flags : "") + or_leave_out;
      }
    } else if (group.cause == TREE_HEADER) {
      remedy = "a header of the tree these units cannot compile with" +
               (leave_out.empty() ? std::string(": leave them out with -x") : ": leave them out with " + leave_out) +
               (guessed ? ", or " + give_flags : "");
    } else {
      remedy = (guessed ? "the guessed flags may miss a definition: " + give_flags
                        : "check these units' compile commands") +
               or_leave_out;
    }
    lines.push_back("    " + remedy);
  }
  if (order.size() > shown) {
    std::size_t rest = 0;
    for (std::size_t g = shown; g < order.size(); ++g) rest += order[g]->units.size();
    lines.push_back("  " + units_text(rest) + " with " + std::to_string(order.size() - shown) +
                    " other first errors");
  }
  if (!verbose) lines.push_back("-v lists every unit with its first error");
  return lines;
}

int run_zul(const std::vector<std::string>& args) {
  const auto started = std::chrono::steady_clock::now();
  ZulOptions options;
  std::string error;
  if (!parse_zul_options(args, options, error)) {
    report(error);
    std::fputs(zul_usage().c_str(), stderr);
    return ZUL_FAILED;
  }
  if (options.help) {
    std::fputs(zul_usage().c_str(), stdout);
    return ZUL_OK;
  }

  std::error_code ec;
  const std::string root = canonical_path(options.root);
  if (root.empty() || !std::filesystem::exists(root, ec)) {
    report("ROOT '" + options.root + "' does not exist; nothing was written");
    return ZUL_FAILED;
  }
  if (!std::filesystem::is_directory(root, ec)) {
    report("ROOT '" + options.root + "' is not a folder; nothing was written");
    return ZUL_FAILED;
  }

  // The output is tried before the long run, so that an unwritable place is
  // reported at once.
  TableOutput output(options.base);
  std::vector<std::string> notes;
  const bool prepared = output.prepare(error, notes);
  for (const std::string& note : notes) report(note);
  if (!prepared) {
    report("cannot write the database: " + error + "; nothing was written");
    return ZUL_FAILED;
  }

  std::optional<std::vector<std::string>> listed;
  if (options.file_list) {
    listed.emplace();
    if (!read_source_list(*options.file_list, *listed, error)) {
      report(error + "; nothing was written");
      return ZUL_FAILED;
    }
  }
  const TreeFilter tree(root, options.excluded);
  std::vector<CompileJob> jobs;
  std::string how;
  if (!find_compile_jobs(tree, options.compile_dir, listed, jobs, how, error)) {
    report(error + "; nothing was written");
    return ZUL_FAILED;
  }
  report(how);
  if (jobs.empty()) {
    report("no C or C++ source files to index under '" + root + "'; nothing was written");
    return ZUL_FAILED;
  }

  unsigned threads = options.jobs;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());

  // The units the last run's record holds unchanged are used again; the
  // others are parsed.
  std::string context = root;
  for (const std::string& pattern : options.excluded) context += '\n' + pattern;
  std::optional<Record> last;
  if (!options.full) {
    std::string why;
    last = load_record(output.record_path(), why);
    if (!why.empty()) report("the record of the last run, '" + output.record_path() + "', is " + why +
                             "; every unit is parsed again");
    if (last && last->context != context) {
      report("the last run indexed another ROOT or left out other paths; every unit is parsed again");
      last.reset();
    }
  }
  Harvest harvest;
  if (!harvest_units(jobs, tree, threads, std::move(last), harvest)) {
    report("the record of the last run, '" + output.record_path() +
           "', is damaged (a unit does not decode); every unit is parsed again");
    harvest = Harvest{};
    harvest_units(jobs, tree, threads, std::nullopt, harvest);
  }
  IndexReport& indexed = harvest.indexed;
  Collection& collection = harvest.collection;
  if (options.verbose) {
    std::vector<std::string> messages;
    for (const UnitError& unit_error : indexed.errors) messages.push_back(unit_error.message());
    std::sort(messages.begin(), messages.end());
    for (const std::string& message : messages) report(message);
  }
  for (const std::string& line : summarise_errors(indexed, jobs, tree, options.verbose)) {
    report(line);
  }
  if (collection.tus.empty()) {
    report("no translation unit could be indexed; nothing was written");
    return ZUL_FAILED;
  }

  std::vector<std::string> file_messages;
  check_files(collection, file_messages);
  for (const std::string& message : file_messages) report(message);

  Tables tables;
  if (!build_tables(collection, tables, error)) {
    report(error + "; nothing was written");
    return ZUL_FAILED;
  }
  // The record refers to the collection's texts, the texts of this run alone.
  std::string record_bytes;
  {
    RecordPools pools{std::move(collection.files), std::move(collection.usrs), std::move(collection.names)};
    collection = Collection{};
    write_record(context, pools, std::move(harvest.units), &harvest.maps, record_bytes);
  }
  if (!output.commit(tables, record_bytes, error)) {
    report("cannot write the database: " + error);
    return ZUL_FAILED;
  }

  const std::size_t errors = indexed.failures + file_messages.size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr,
               "zul: %u translation units, %zu files, %u definitions, %zu symbols, %zu references, %zu errors, "
               "%.2f s (%u parsed, %u reused)\n",
               indexed.units, tables.cf.size(), tables.entities, tables.cs.size(), tables.ce.size(), errors, seconds,
               harvest.parsed, harvest.reused);
  return errors == 0 ? ZUL_OK : ZUL_FILE_ERRORS;
}

}  // namespace kevo::zul
