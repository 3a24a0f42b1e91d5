#include "zul/zul.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "zul/clang_index.h"
#include "zul/collection.h"
#include "zul/files.h"
#include "zul/options.h"
#include "zul/output.h"
#include "zul/sources.h"
#include "zul/tables.h"

namespace kevo::zul {
namespace {

void report(const std::string& message) { std::fprintf(stderr, "zul: %s\n", message.c_str()); }

}  // namespace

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
  if (!output.prepare(error)) {
    report("cannot write the database: " + error + "; nothing was written");
    return ZUL_FAILED;
  }

  std::vector<CompileJob> jobs;
  std::string how;
  if (!find_compile_jobs(root, options.compile_dir, jobs, how, error)) {
    report(error + "; nothing was written");
    return ZUL_FAILED;
  }
  if (jobs.empty()) {
    report("no C or C++ source files under '" + root + "' (" + how + "); nothing was written");
    return ZUL_FAILED;
  }

  unsigned threads = options.jobs;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  Collection collection;
  IndexReport indexed = index_jobs(jobs, root, threads, isatty(STDERR_FILENO) != 0,
                                     [&](UnitResult&& unit) { add_unit(collection, std::move(unit)); });
  std::sort(indexed.messages.begin(), indexed.messages.end());
  for (const std::string& message : indexed.messages) report(message);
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
  if (!output.commit(tables, error)) {
    report("cannot write the database: " + error);
    return ZUL_FAILED;
  }

  const std::size_t errors = indexed.failures + file_messages.size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr,
               "zul: %u translation units, %zu files, %u definitions, %zu symbols, %zu references, %zu errors, "
               "%.2f s\n",
               indexed.units, tables.cf.size(), tables.entities, tables.cs.size(), tables.ce.size(), errors, seconds);
  return errors == 0 ? ZUL_OK : ZUL_FILE_ERRORS;
}

}  // namespace kevo::zul
