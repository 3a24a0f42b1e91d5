#include "zul/zul.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "zul/advice.h"
#include "zul/collection.h"
#include "zul/files.h"
#include "zul/harvest.h"
#include "zul/options.h"
#include "zul/output.h"
#include "zul/record.h"
#include "zul/sources.h"
#include "zul/tables.h"

namespace kevo::zul {
namespace {

void report(const std::string& message) { std::fprintf(stderr, "zul: %s\n", message.c_str()); }

// The time each stage of the run took, printed at the end when the
// environment sets ZUL_TIMES (to see where an update spends its time): the
// wall time and the CPU time of the whole process (the parse threads
// included) since the stage before.
class StageTimes {
 public:
  StageTimes() : on_(std::getenv("ZUL_TIMES") != nullptr) { last_ = now(); }
  void mark(const char* stage) {
    if (!on_) return;
    const Point point = now();
    line_ += std::string(line_.empty() ? "" : ", ") + stage + " " + ms(point.wall - last_.wall) + "/" +
             ms(point.cpu - last_.cpu);
    last_ = point;
  }
  ~StageTimes() {
    if (on_) report("stage times in ms (wall/cpu): " + line_);
  }

 private:
  struct Point {
    double wall, cpu;
  };
  static Point now() {
    struct timespec wall {}, cpu {};
    ::clock_gettime(CLOCK_MONOTONIC, &wall);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return {wall.tv_sec * 1e3 + wall.tv_nsec / 1e6, cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6};
  }
  static std::string ms(double value) { return std::to_string(static_cast<long>(value + 0.5)); }
  bool on_;
  Point last_{};
  std::string line_;
};

}  // namespace

int run_zul(const std::vector<std::string>& args, Disk& disk) {
  const auto started = std::chrono::steady_clock::now();
  StageTimes times;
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
  TableOutput output(options.base, disk);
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
  // The last run's record is read while the compilers asked for their
  // standard run; what it says is told after the sources.
  std::optional<Record> last;
  std::string unusable;  // why the last record cannot be used
  auto read_last = [&] {
    if (!options.full) last = load_record(output.record_path(), unusable);
  };
  if (!find_compile_jobs(tree, options.compile_dir, listed, jobs, how, error, read_last)) {
    report(error + "; nothing was written");
    return ZUL_FAILED;
  }
  report(how);
  times.mark("sources");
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
  if (!options.full) {
    if (!unusable.empty()) {
      report("the record of the last run, '" + output.record_path() + "', is " + unusable +
             "; every unit is parsed again");
    }
    if (last && last->context != context) {
      report("the last run indexed another ROOT or left out other paths; every unit is parsed again");
      last.reset();
    }
  }
  times.mark("record");
  // Every unit joins the collection in the order of the jobs; the record
  // of this run is made from the collection.
  Collection collection;
  Harvest harvest;
  harvest_units(jobs, tree, threads, std::move(last), collection, harvest, nullptr, options.share_headers);
  IndexReport& indexed = harvest.indexed;
  times.mark("harvest");
  if (std::getenv("ZUL_TIMES") != nullptr && harvest.shared.headers > 0) {
    report(std::to_string(harvest.shared.units) + " of " + std::to_string(harvest.parsed) +
           " parsed units began with one of " + std::to_string(harvest.shared.headers) + " shared headers");
  }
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
  check_files(collection, root, options.library, file_messages, threads);
  for (const std::string& message : file_messages) report(message);
  times.mark("files");

  Tables tables;
  if (!build_tables(collection, tables, error)) {
    report(error + "; nothing was written");
    return ZUL_FAILED;
  }
  times.mark("tables");
  if (!tables.wide_because.empty()) {
    // A few causes tell the user why; a tree past the widths has many.
    std::string why;
    for (std::size_t i = 0; i < tables.wide_because.size() && i < 3; ++i) {
      why += (i == 0 ? "" : ", ") + tables.wide_because[i];
    }
    if (tables.wide_because.size() > 3) why += " and " + std::to_string(tables.wide_because.size() - 3) + " more";
    report("the tables are written with wide numeric fields (" + why + "), past the 5-digit fields of the "
           "specified schema; kevo and kevo-lsp read both");
  }
  // The record's bytes wait in a file beside the database, not in memory.
  RecordBytes record_bytes;
  SpillFile spill;
  spill.open(output.folder());
  // The last record's texts and runs, where the collection holds just them,
  // are its bytes again.
  const StoreBytes* same_store = harvest.unchanged_store ? &*harvest.unchanged_store : nullptr;
  if (!write_record(context, collection, harvest.units, record_bytes, &spill, same_store)) {
    report(std::string("cannot make the record: ") + std::strerror(errno) + "; nothing was written");
    return ZUL_FAILED;
  }
  collection = Collection{};
  harvest.units.clear();
  times.mark("record bytes");
  if (!output.commit(tables, record_bytes, error, threads)) {
    report("cannot write the database: " + error);
    return ZUL_FAILED;
  }
  times.mark("commit");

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
