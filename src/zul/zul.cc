#include "zul/zul.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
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
  if (!path_inside(path, root)) return path;
  return path.substr(root == "/" ? 1 : root.size() + 1);
}

// The deepest folder, relative to ROOT, that holds every unit of `units`;
// empty for ROOT itself.
std::string common_folder(const std::vector<const UnitError*>& units, const std::string& root) {
  std::vector<std::string> common;
  bool first = true;
  for (const UnitError* error : units) {
    std::vector<std::string> folders;
    const std::string relative = shown_path(error->unit, root);
    for (std::size_t start = 0, slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
      folders.push_back(relative.substr(start, slash - start));
    }
    if (first) {
      common = folders;
      first = false;
    }
    std::size_t n = 0;
    while (n < common.size() && n < folders.size() && common[n] == folders[n]) ++n;
    common.resize(n);
  }
  std::string text;
  for (const std::string& folder : common) text += (text.empty() ? "" : "/") + folder;
  return text;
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

// Uses again the units `last` holds unchanged and parses the others; false
// when a unit taken from `last` does not decode.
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
  std::vector<CompileJob> to_parse;
  std::vector<std::size_t> parsed_job;  // [index in to_parse]: its job
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (have[j]) continue;
    to_parse.push_back(jobs[j]);
    parsed_job.push_back(j);
  }
  if (h.reused > 0) {
    report(std::to_string(to_parse.size()) + " of " + std::to_string(jobs.size()) +
           " translation units to parse, the others unchanged since the last run");
  }
  const std::vector<bool> reused = have;

  const std::int64_t run_started = stamp_now();
  if (!to_parse.empty()) {
    h.indexed = index_jobs(to_parse, tree, threads, isatty(STDERR_FILENO) != 0,
                           [&](std::size_t i, UnitResult&& unit, const UnitError* unit_error) {
                             const std::size_t j = parsed_job[i];
                             units[j] = record_unit(jobs[j], unit, unit_error, run_started, pools);
                             have[j] = true;
                           });
  }
  h.parsed = static_cast<std::uint32_t>(to_parse.size());
  // The errors of every unit in the order of the jobs; a unit libclang
  // could not parse at all has no record.
  std::unordered_map<std::string, UnitError> unparsed;
  for (UnitError& unit_error : h.indexed.errors) unparsed.emplace(unit_error.unit, std::move(unit_error));
  h.indexed.units += h.reused;
  h.indexed.errors.clear();
  h.indexed.failures = 0;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (have[j] && !units[j].error) continue;
    if (have[j]) {
      h.indexed.errors.push_back(*units[j].error);
    } else {
      const auto found = unparsed.find(jobs[j].file);
      if (found == unparsed.end()) continue;
      h.indexed.errors.push_back(found->second);
    }
    ++h.indexed.failures;
  }

  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (!have[j]) continue;
    if (!add_encoded_unit(h.collection, units[j].result, pools, h.maps)) {
      if (reused[j]) return false;
    }
    h.units.push_back(std::move(units[j]));
  }
  return true;
}

}  // namespace

std::vector<std::string> summarise_errors(const std::vector<UnitError>& errors, std::uint32_t units,
                                          const TreeFilter& tree, bool guessed, bool verbose, std::size_t shown) {
  std::vector<std::string> lines;
  if (errors.empty()) return lines;
  const std::string& root = tree.root();
  // Units are grouped by the header they miss, by the header of the tree
  // their first error stands in, or else by the message itself.
  struct Group {
    std::string title;
    std::vector<const UnitError*> units;
    int kind = 0;  // 0 a missing header, 1 a header of the tree, 2 any other error
  };
  std::map<std::string, Group> groups;
  for (const UnitError& error : errors) {
    std::string key;
    Group group;
    if (!error.missing_header.empty()) {
      key = "0" + error.missing_header;
      group.title = "'" + error.missing_header + "' file not found";
      group.kind = 0;
    } else if (!error.file.empty() && error.file != error.unit && path_inside(error.file, root)) {
      key = "1" + error.file;
      group.title = "in " + shown_path(error.file, root) + ":" + std::to_string(error.line) + ": " + error.text;
      group.kind = 1;
    } else {
      key = "2" + error.text;
      group.title = error.text;
      group.kind = 2;
    }
    auto [it, added] = groups.try_emplace(key, std::move(group));
    it->second.units.push_back(&error);
  }
  std::vector<const Group*> order;
  for (const auto& [key, group] : groups) order.push_back(&group);
  std::stable_sort(order.begin(), order.end(),
                   [](const Group* a, const Group* b) { return a->units.size() > b->units.size(); });

  auto count_of = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " unit" : " units"); };
  lines.push_back(std::to_string(errors.size()) + " of " + std::to_string(units) +
                  " translation units had errors; the most frequent first errors:");
  const std::string flags_remedy =
      guessed ? "give the build's own flags with -p (a folder with compile_commands.json, such as 'bear -- make' "
                "writes)"
              : "check the compile commands of these units";
  for (std::size_t g = 0; g < order.size() && g < shown; ++g) {
    const Group& group = *order[g];
    const UnitError& first = *group.units.front();
    std::string place = shown_path(first.unit, root);
    if (group.kind != 1 && !first.file.empty()) {
      place = shown_path(first.file, root) + ":" + std::to_string(first.line);
    }
    lines.push_back("  " + count_of(group.units.size()) + ": " + group.title + " (" +
                    (group.units.size() == 1 ? "" : "first ") + place + ")");
    const std::string folder = common_folder(group.units, root);
    const std::string leave_out =
        !folder.empty()              ? "-x '" + folder + "'"
        : group.units.size() == 1    ? "-x '" + shown_path(first.unit, root) + "'"
                                     : "-x (-v lists the units)";
    std::string remedy;
    switch (group.kind) {
      case 0:
        remedy = "a header from outside the tree: install the development package that provides it" +
                 std::string(guessed ? ", or " + flags_remedy : ", or build once if the build makes it");
        break;
      case 1:
        remedy = "a header of the tree these units cannot compile with: leave them out with " + leave_out +
                 (guessed ? ", or " + flags_remedy : "");
        break;
      default:
        remedy = (guessed ? flags_remedy : "fix the sources or " + flags_remedy) + ", or leave the units out with " +
                 leave_out;
        break;
    }
    lines.push_back("    " + remedy);
  }
  if (order.size() > shown) {
    std::size_t rest = 0;
    for (std::size_t g = shown; g < order.size(); ++g) rest += order[g]->units.size();
    lines.push_back("  " + count_of(rest) + " with " + std::to_string(order.size() - shown) + " other first errors");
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
  if (jobs.empty()) {
    report("no C or C++ source files under '" + root + "' (" + how + "); nothing was written");
    return ZUL_FAILED;
  }
  report(how);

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
  const bool guessed = how.rfind("no compile database", 0) == 0;
  for (const std::string& line : summarise_errors(indexed.errors, indexed.units, tree, guessed, options.verbose)) {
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
    for (UnitRecord& unit : harvest.units) unit.result = renumber_unit(unit.result, harvest.maps);
    write_record(context, pools, harvest.units, record_bytes);
    harvest.units.clear();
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
